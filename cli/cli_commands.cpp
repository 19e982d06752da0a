/*
 * Carries out the commands that print the usage, the catalogue or a plan, handle stored secrets,
 * check a database or run one task. They write to the streams they are given, so standard output
 * can be kept for the answer alone. CheckTask and RunTask share one shape: signal handling is set
 * up first, then the program's lifetime and installation check, and only then the object a signal
 * has to cancel. That object is reached through a pointer guarded by a mutex, with an atomic flag
 * for signals that come before the pointer is set.
 */
#include "cli/cli_commands.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <istream>
#include <memory>
#include <mutex>
#include <ostream>
#include <string_view>

#include "app/crash_reporter.h"
#include "app/run_history_text.h"
#include "app/run_plan.h"
#include "app/services_left_stopped.h"
#include "app/startup.h"
#include "app/task_runner.h"
#include "build_info.h"
#include "cli/check_command.h"
#include "cli/check_connection.h"
#include "cli/plan_json.h"
#include "cli/run_output.h"
#include "cli/run_signals.h"
#include "config/json_writer.h"
#include "db/db_engine.h"
#include "db/engine_config.h"
#include "db/statement_canceller.h"
#include "db/statement_watcher.h"
#include "install/deployment_settings.h"
#include "install/lock_timeout_setting.h"
#include "install/program_settings.h"
#include "install/stored_secret_cipher.h"
#include "platform/ascii.h"
#include "platform/command_line.h"
#include "platform/near_names.h"
#include "platform/program_switches.h"
#include "runtime/build_stamp.h"
#include "runtime/diagnostic_log.h"
#include "services/service_control.h"
#include "tasks/catalogue/mendrake_tasks.h"
#include "tasks/catalogue/preflight_checks.h"
#include "tasks/catalogue/server_config_view.h"
#include "tasks/catalogue/task_plan.h"
#include "tasks/catalogue/task_registry.h"
#include "tasks/framework/task_base.h"

namespace mendrake::cli {
namespace {

// Turns off echo on a terminal for as long as it lives.
class EchoOff {
  public:
    EchoOff() {
        // Input from a pipe or file is left alone: active_ stays false, so there is no prompt and
        // nothing to restore.
        if (::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &saved_) == 0) {
            termios quiet = saved_;
            // Only ECHO is cleared, so line editing on the terminal stays as it was.
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            // TCSAFLUSH throws away input typed but not yet read, so keys pressed before the
            // prompt do not become part of the password.
            active_ = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
        }
    }
    ~EchoOff() {
        if (active_)
            ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;
    bool Active() const { return active_; }

  private:
    termios saved_{};
    bool active_ = false;
};

}  // namespace

std::string UsageNames(const SwitchRow& row) {
    std::string names = "-" + std::string(row.name) + std::string(row.valueText);
    if (!row.otherNames.empty())
        names += ", " + std::string(row.otherNames);
    return names;
}

// The text is written out by hand: it repeats the kExit constants as digits, so a changed constant
// or command form has to be changed here too. The switch lines in the middle come from the switch
// table.
void PrintUsage(std::ostream& out) {
    out << "Usage: mendrake-cli TASKNAME [switches]    run one task as the window does\n"
           "       mendrake-cli '!TASKNAME' [switches]  a trial run of it, rolled back\n"
           "       mendrake-cli -Plan TASKNAME [-Json] [switches]  what a run of it would do\n"
           "       mendrake-cli -Check TASKNAME [-Json] [switches]  whether the database is ready "
           "for it\n"
           "       mendrake-cli -History [N] [TASK] [-Since=WHEN] [-Id=ID] [-Json|-Svg=FILE]\n"
           "                                               the runs on this installation\n"
           "       mendrake-cli -Health [-Json]            which tasks the database needs now\n"
           "       mendrake-cli -List [WORD] [-Json]       the tasks, by family\n"
           "       mendrake-cli -EncryptDBPassword         a password for Mendrake.ini\n"
           "       mendrake-cli -DecryptServerConfig       the stored server configuration\n"
           "\n"
           "Runs one task of the catalogue headless in the suite's installation folder, with\n"
           "the window's start-up checks, service step and log lines. A trial run sends the\n"
           "task's statements in a transaction that is rolled back.\n"
           "\n"
           "Switches start with \"-\", \"/\" or \"--\"; their letter case is ignored:\n";
    std::size_t width = 0;
    for (const SwitchRow& row : SwitchTable()) {
        // Switches the command line does not take must not widen the column, so this loop filters
        // just as the next one does.
        if (TakenBy(row.users, SwitchUsers::Cli))
            width = std::max(width, UsageNames(row).size());
    }
    for (const SwitchRow& row : SwitchTable()) {
        if (!TakenBy(row.users, SwitchUsers::Cli))
            continue;
        const std::string names = UsageNames(row);
        // The subtraction cannot go below zero, as width is the largest of these same lengths.
        // With a width of 20, a name of 12 characters gets 10 blanks and the longest gets 2.
        out << "  " << names << std::string(width + 2 - names.size(), ' ') << row.help << '\n';
    }
    out << "\n"
           "Exit status: 0 the run ended without an ERROR line, 1 it ended with one,\n"
           "2 nothing ran (start-up refusal or wrong use: an unknown switch or task name,\n"
           "two task names). With -Check: 0 nothing in the way, 1 the run would be refused\n"
           "(or the checks could not be made), 3 warnings only. With -Health: 0 nothing\n"
           "recommended, 3 something is, 1 the survey failed. -List WORD: 1 when no task\n"
           "names or describes WORD.\n"
           "\n"
           "With -Json, standard output carries one JSON object per window line instead,\n"
           "in the same order, and nothing else: \"time\" (ISO 8601 with milliseconds and the\n"
           "offset from UTC), \"level\" (\"error\" on the ERROR line, else \"info\"), \"text\"\n"
           "(the line without its date) and, on the line that ends a statement, \"sql\",\n"
           "\"rows\" and \"duration_ms\". Start-up refusals and wrong use stay plain text on\n"
           "standard error; the log file is the same as without it.\n"
           "\n"
           "With -Plan or -Check, -Json prints one JSON object with \"format\": 1 instead of the\n"
           "text: the plan's steps with their kind, lock, text and tables; the checks made,\n"
           "their figures, their findings and the exit status. The fields are in the README.\n"
           "\n"
           "Files: TkDBSrvr.ini, Mendrake.ini and Skyfold.exe beside the program. The window\n"
           "lines go to standard output and, with every step, to Logs/bugreport_2.txt beside\n"
           "the program. Every run, window or command line, is recorded in the run history\n"
           "MendrakeHistory.sqlite beside the program; with \"[Run] MetricsFile=PATH\" in\n"
           "Mendrake.ini each run ends by writing its metrics there for node_exporter. -Health\n"
           "keeps its survey in the history, replacing the one before, and in the metrics.\n"
           "\n"
           "Examples:\n"
           "  mendrake-cli -List vacuum         the tasks whose name or description says vacuum\n"
           "  mendrake-cli -Plan DBVacuumFull   what its run would stop, send and lock\n"
           "  mendrake-cli -Check DBVacuumFull  free space, old snapshots, transaction ID age\n"
           "  mendrake-cli DBVacuumFull         the run itself\n"
           "  mendrake-cli -History 5           the newest five runs\n";
}

void PrintVersion(std::ostream& out) {
    out << "mendrake-cli " << VersionAndBuildText() << "\n";
}

void PrintTaskList(std::ostream& out) {
    std::size_t width = 0;
    for (const auto& task : TaskCatalogue())
        width = std::max(width, task.name.size());
    for (const auto& task : TaskCatalogue()) {
        out << task.name << std::string(width + 2 - task.name.size(), ' ') << task.description
            << '\n';
    }
}

// The prompt and the messages go to `err`, so `out` carries the encrypted text alone and can be
// redirected to a file. An empty password or an exception gives kExitRefused and leaves `out`
// empty.
int EncryptDBPassword(std::istream& in, std::ostream& out, std::ostream& err) {
    std::string password;
    {
        // The block ends right after the read, so echo is back before the password is used.
        EchoOff echoOff;
        if (echoOff.Active())
            err << "Database password: " << std::flush;
        std::getline(in, password);
        if (echoOff.Active())
            err << '\n';
    }
    // getline drops the newline but keeps a carriage return: "abc\r\n" from a pipe arrives as
    // "abc\r" and would be encrypted as such.
    if (!password.empty() && password.back() == '\r')
        password.pop_back();
    if (password.empty()) {
        err << "mendrake-cli: no password on standard input\n";
        return kExitRefused;
    }
    try {
        const DeploymentSettings settings;
        out << EncryptString(password, settings.CipherPassphrase(), "") << '\n';
        return kExitSuccess;
    } catch (const std::exception& e) {
        err << "mendrake-cli: " << e.what() << '\n';
        return kExitRefused;
    }
}

// Failure gives kExitRunFailed here, where EncryptDBPassword gives kExitRefused. An empty
// configuration is no failure: a note goes to `err`, the empty document is still printed and the
// status is 0.
int DecryptServerConfig(int argc, char** argv, const ProgramOptions& options, std::ostream& out,
                        std::ostream& err) {
    ProgramLifetime program(argc, argv);
    try {
        // Reading only: no services are stopped and the single-instance marker is not taken.
        TMendrakeTasks tasks([](const std::string& line) { LogToFile(line); });
        const Json document = StoredServerConfigForReading(tasks, options.Has(Switch::ShowSecrets)
                                                                      ? ServerSecrets::Shown
                                                                      : ServerSecrets::Redacted);
        if (document.empty())
            err << "mendrake-cli: the server configuration is empty; the suite uses its defaults\n";
        out << JsonToIndentedText(document) << '\n';
        return kExitSuccess;
    } catch (const std::exception& e) {
        LogExceptionToFile(e, "DecryptServerConfig");
        err << "mendrake-cli: " << e.what() << '\n';
        return kExitRunFailed;
    }
}

bool RefuseUnknownTask(const std::string& taskName, std::ostream& err) {
    const bool trial = taskName.starts_with('!');
    // The "!" is taken off for the lookup, as the catalogue has the bare names, and put back on
    // each suggestion, so a misspelt trial run is answered with trial runs.
    const std::string_view bare = std::string_view(taskName).substr(trial ? 1 : 0);
    if (ascii::EqualsIgnoreCase(bare, "DevForm") || FindTask(bare) != nullptr)
        return false;
    err << TaskNotFoundMessage(bare) << '\n';
    std::vector<std::string_view> names;
    for (const TaskDefinition& task : TaskCatalogue())
        names.push_back(task.name);
    const std::vector<std::string> near = NearNames(bare, names);
    if (near.empty()) {
        err << "see mendrake-cli -List\n";
        return true;
    }
    err << "did you mean ";
    for (std::size_t i = 0; i < near.size(); ++i) {
        // One name stands alone, two read "A or B", three "A, B or C": the last gets " or ", those
        // between get a comma.
        err << (i == 0                 ? ""
                : i + 1 == near.size() ? " or "
                                       : ", ")
            << (trial ? "!" : "") << near[i];
    }
    err << "?\n";
    return true;
}

// Both kinds of failure end in kExitRefused: planning runs nothing, so kExitRunFailed does not
// occur here.
int PrintPlan(const std::string& taskName, bool json, std::ostream& out, std::ostream& err) {
    try {
        const TaskPlan plan = PlanOfTask(taskName);
        if (json)
            out << JsonToText(PlanJson(plan, RunPlanSettings::FromProgram())) << '\n';
        else
            out << RunPlanText(plan, RunPlanSettings::FromProgram());
        return kExitSuccess;
    } catch (const TaskNotFoundError& e) {
        err << e.what() << '\n';
    } catch (const std::exception& e) {
        err << "mendrake-cli: " << e.what() << '\n';
    }
    return kExitRefused;
}

// Goes through signals, installation, plan, service, connection and checks in that order, and most
// of these can end the command. A refused start or an unknown task gives 2, a failure on the way
// 1, and otherwise the report decides. The database service is started when it is not running and
// is not stopped again here.
int CheckTask(int argc, char** argv, const std::string& taskName, bool json, std::ostream& out,
              std::ostream& err) {
    // With -Json standard output carries the document alone; what is said on the way goes to
    // standard error.
    std::ostream& said = json ? err : out;
    // As for a run (see RunTask): made before any thread; the first signal cancels the statement
    // the checks wait on, so no query of ours is left on the server.
    std::mutex checkingMutex;
    StatementCanceller* checking = nullptr;
    std::atomic<bool> stopAsked{false};
    // The flag is set before the pointer is looked at. CancelTarget sets the pointer and then
    // reads the flag under the same lock, so a signal either finds the canceller or is seen by
    // CancelTarget. Were the flag set last, a signal could be lost between the two.
    const RunSignals signals([&] {
        stopAsked.store(true);
        std::lock_guard lock(checkingMutex);
        if (checking != nullptr)
            checking->CancelAll();
    });
    ProgramLifetime program(argc, argv);
    if (const auto fatal = program.CheckInstallation()) {
        err << *fatal << '\n';
        return kExitRefused;
    }
    LogToFile("Check " + taskName);
    try {
        // An unknown task name throws here, before the service is started or a connection made.
        const TaskPlan plan = PlanOfTask(taskName);
        PreflightSettings settings = ProgramPreflightSettings();
        settings.enabled = true;  // asked for by name: -NoPreflight and the setting are for runs
        const std::chrono::seconds lockTimeout = CheckLockTimeout(ProgramLockTimeout());
        const ServiceControl& services = program.Services();
        if (services.GetDBServiceState() != TServiceState::ssRunning) {
            said << "Starting database service..." << std::endl;
            if (!services.StartDBService(services.Timings().dbStartSeconds))
                throw std::runtime_error("The database service did not start");
        }
        TMendrakeTasks tasks([](const std::string& line) { LogToFile(line); });
        StatementCanceller& canceller = tasks.Engine().Config().Canceller();
        // Set before the connection is checked, so the bound is in place for the statements that
        // follow.
        canceller.SetLockTimeout(lockTimeout);
        // Declared after tasks, whose engine the canceller comes from, so it is destroyed first
        // and the pointer is cleared while the canceller still exists. It stands before
        // CheckConnection so that a signal from then on finds a canceller.
        const CancelTarget target(checkingMutex, checking, canceller, stopAsked);
        tasks.CheckConnection();
        PreflightReport report;
        {
            // Its end line of a wait comes out when it goes, before the error below.
            const auto watcher =
                WatchStatements(tasks.Engine().Config(), [&said](const std::string& line) {
                    LogToFile(line);
                    said << line << std::endl;
                });
            report =
                RunPreflightChecks(tasks.Engine().Session(), plan, settings, &services.Manager());
        }
        // With json set, nothing has gone to `out` before this, so a failure above leaves it empty
        // rather than with half a document.
        if (json)
            out << JsonToText(CheckJson(plan, report)) << '\n';
        else
            PrintCheckText(out, plan, report);
        for (const PreflightFinding& finding : report.findings)
            LogToFile((finding.refuses ? "Check refuses: " : "Check warns: ") + finding.text);
        return CheckExitStatus(report);
    } catch (const TaskNotFoundError& e) {
        // A wrong name is wrong use (2); what the next handler catches means the checks could not
        // be made (1).
        err << e.what() << '\n';
        return kExitRefused;
    } catch (const std::exception& e) {
        LogExceptionToFile(e, "Check " + taskName);
        err << "mendrake-cli: " << e.what() << '\n';
        return kExitRunFailed;
    }
}

// For "A" and "B" this returns "A" and sets `error`, so the caller has to look at `error` before
// using the name. `error` is left untouched otherwise and should come in empty.
std::string TaskNameFromArguments(const std::vector<std::string>& arguments, std::string& error) {
    std::string name;
    int count = 0;
    for (const auto& argument : arguments) {
        if (LooksLikeSwitch(argument))
            continue;
        if (++count == 1)
            name = ascii::Trim(argument);
    }
    if (count > 1)
        error = "one task at a time, please";
    return name;
}

// The locals refer to each other and are destroyed in reverse order: the runner first, then the
// program, then the signal handling, last the flag, pointer and mutex that its handlers use.
// Moving a declaration can leave a handler with a dead object.
int RunTask(int argc, char** argv, const std::string& taskName, RunOutput& output,
            std::ostream& err) {
    // Before any thread exists (see RunSignals); the runner is not made yet, so the first signal
    // goes through this pointer. The signal thread uses it only under the lock, so the runner
    // never goes while a Cancel is under way on it.
    std::mutex runnerMutex;
    TaskRunner* running = nullptr;
    std::atomic<bool> stopAsked{false};
    const RunSignals signals(
        [&] {
            // Set first, and without the lock: a signal before the runner exists finds no pointer,
            // and the flag then reaches the runner through cancelledBeforeRun.
            stopAsked.store(true);
            std::lock_guard lock(runnerMutex);
            if (running != nullptr)
                running->Cancel();
        },
        [&] {
            // The answer is false before the runner is set and after it is cleared.
            std::lock_guard lock(runnerMutex);
            return running != nullptr && running->DatabaseServiceDown();
        });
    ProgramLifetime program(argc, argv);
    InstallCrashReporter(LogsDir());
    if (const auto fatal = program.CheckInstallation()) {
        err << *fatal << '\n';
        return kExitRefused;
    }
    LogToFile("Run");
    TaskRunnerOptions options = TaskRunnerOptions::FromProgram();
    options.cancelledBeforeRun = [&stopAsked] { return stopAsked.load(); };
    // Has to come before the options are moved into the runner below.
    program.AimRecorder(options.record);
    // line, developerForm and finished stay empty: the output is fed by entry and progress, and
    // the result is taken from RunTaskInThread.
    TaskRunner runner(program.Services(), program.Markers(),
                      {.line = {},
                       .developerForm = {},
                       .finished = {},
                       .progress =
                           [&output](const std::optional<StatementProgress>& progress) {
                               output.Progress(progress);
                           },
                       .entry = [&output](std::chrono::system_clock::time_point when,
                                          const LogEntry& entry) { output.Line(when, entry); }},
                      std::move(options));
    {
        // Set only once the runner is fully built, so the signal thread never sees a half-made
        // one.
        std::lock_guard lock(runnerMutex);
        running = &runner;
    }
    const bool succeeded = runner.RunTaskInThread(taskName);
    {
        // The signal handling outlives the runner, so the pointer is cleared first. Taking the
        // lock waits for a Cancel under way; a later signal finds null.
        std::lock_guard lock(runnerMutex);
        running = nullptr;
    }
    LogToFile("END");
    // On standard error, so the window lines (or the JSON objects) stay all of standard output.
    try {
        // Looked at after the run and apart from it: a failure here is logged and the exit status
        // stays that of the run.
        for (const std::string& line :
             ServicesLeftStoppedLines(program.Services(), ProgramSettings()))
            err << line << '\n';
    } catch (const std::exception& e) {
        LogExceptionToFile(e, "Services left stopped");
    }
    return succeeded ? kExitSuccess : kExitRunFailed;
}

}  // namespace mendrake::cli
