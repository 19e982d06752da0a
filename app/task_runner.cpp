#include "app/task_runner.h"

#include <algorithm>
#include <ctime>
#include <optional>

#include "app/run_space.h"
#include "build_info.h"
#include "db/db_engine.h"
#include "db/engine_config.h"
#include "db/statement_watcher.h"
#include "install/lock_timeout_setting.h"
#include "install/metrics_setting.h"
#include "install/preflight_setting.h"
#include "install/program_settings.h"
#include "platform/ascii.h"
#include "platform/command_line.h"
#include "platform/debugger.h"
#include "platform/local_time.h"
#include "runtime/build_stamp.h"
#include "runtime/diagnostic_log.h"
#include "services/service_control.h"
#include "tasks/catalogue/mendrake_tasks.h"
#include "tasks/catalogue/preflight_checks.h"
#include "tasks/catalogue/task_plan.h"
#include "tasks/catalogue/task_registry.h"

namespace mendrake {
namespace {

// The line that ends a failed run.
LogEntry ErrorEntry(const std::string& message) {
    return {.text = "[[[ ERROR " + message + " ]]]", .level = LogLevel::Error, .statement = {}};
}

}  // namespace

std::string FormatWindowDateTime(std::chrono::system_clock::time_point when) {
    return FormatLocaleDateTime(when);
}

std::string WindowLogLine(const std::string& text) {
    return WindowLogLine(text, std::chrono::system_clock::now());
}

std::string WindowLogLine(const std::string& text, std::chrono::system_clock::time_point when) {
    return "[" + FormatWindowDateTime(when) + "] " + text;
}

std::string BuildDateText() {
    return FormatWindowDateTime(
        std::chrono::system_clock::time_point(std::chrono::seconds(BuildEpochSeconds())));
}

TaskRunnerOptions TaskRunnerOptions::FromProgram() {
    TaskRunnerOptions options;
    options.skipServiceStops = ProcessOptions().Has(Switch::SkipCheckServiceStatus);
    options.debuggerPresent = [] { return IsDebuggerPresent(); };
    options.lockTimeout = [] { return ProgramLockTimeout(); };
    options.preflight = [] { return ProgramPreflightSettings(); };
    options.record.metricsFile = ProgramMetricsFile();
    options.record.version = build_info::kVersionText;
    return options;
}

TaskRunner::TaskRunner(const ServiceControl& services, InstanceMarkers& markers,
                       TaskRunnerHooks hooks, TaskRunnerOptions options)
    : services_(services),
      markers_(markers),
      hooks_(std::move(hooks)),
      options_(std::move(options)),
      recorder_(options_.record, [this](const std::string& problem) { DoLog(problem); }) {}

void TaskRunner::DoLog(const std::string& text) const {
    DoLog(LogEntry{.text = text, .level = LogLevel::Info, .statement = {}});
}

void TaskRunner::DoLog(const LogEntry& entry) const {
    LogToFile(entry.text);
    // One time for both forms, so a line and its entry never disagree on the second.
    const auto now = std::chrono::system_clock::now();
    std::lock_guard lock(outputMutex_);
    if (hooks_.line)
        hooks_.line(WindowLogLine(entry.text, now));
    if (hooks_.entry)
        hooks_.entry(now, entry);
}

bool TaskRunner::RunTaskInThread(const std::string& taskName) {
    bool succeeded = true;
    RunOutcome outcome = RunOutcome::Success;
    std::string error;
    // A Cancel of the run before (the window keeps one runner) is no cancel of this one.
    {
        std::lock_guard lock(cancelMutex_);
        cancelRequested_.store(options_.cancelledBeforeRun && options_.cancelledBeforeRun());
    }
    DoLog("[BEGIN]");
    recorder_.Begin(taskName);
    try {
        DoLog("Build: " + BuildDateText());
        std::unique_ptr<TMendrakeTasks> tasks;
        std::optional<RunSpaceReader> space;
        try {
            const bool developerForm = ascii::EqualsIgnoreCase(taskName, "DevForm");
            if (developerForm && !hooks_.developerForm) {
                throw std::runtime_error(
                    "DevForm needs the window: open the developer form in mendrake");
            }
            // Everything that can fail without the database fails here, before the suite's
            // service is stopped: the task object reads the installation and deployment settings
            // (and decrypts the password), the name and the trial-run policy are looked up.
            TLogProc log = [this](const std::string& s) { DoLog(s); };
            tasks = options_.makeTasks ? options_.makeTasks(log)
                                       : std::make_unique<TMendrakeTasks>(log);
            tasks->SetLogEntryProc([this](const LogEntry& entry) { DoLog(entry); });
            if (!developerForm)
                tasks->CheckRunnable(taskName);
            StatementCanceller& canceller = tasks->Engine().Config().Canceller();
            canceller.SetLockTimeout(options_.lockTimeout ? options_.lockTimeout()
                                                          : std::chrono::seconds(0));
            SetCurrentCanceller(&canceller);
            const PreflightSettings preflight =
                options_.preflight ? options_.preflight() : PreflightSettings{.enabled = false};

            const bool debugger = options_.debuggerPresent && options_.debuggerPresent();
            const bool skipStops = options_.skipServiceStops || debugger;
            const bool checks = preflight.enabled && !developerForm;
            CheckNotCancelled();
            // Read once for both rounds of checks and the sizes read before the task. Without
            // checks a plan that cannot be made only leaves the sizes to the run's own statements.
            std::optional<TaskPlan> plan;
            try {
                if (!developerForm)
                    plan = PlanOfTask(taskName);
            } catch (const std::exception&) {
                if (checks)
                    throw;
            }
            // With stops ahead, a running database is checked first: a refusal then touches no
            // service. Without them the step restarts nothing, and the checks after it suffice.
            const std::string refusalNote =
                checks && !skipStops ? CheckBeforeServiceStep(*tasks, *plan, preflight, log)
                                     : std::string();
            CheckNotCancelled();
            PrepareServices(
                services_, markers_, [this](const std::string& s) { DoLog(s); }, skipStops,
                [this] { CheckNotCancelled(); },
                {.cancelled = [this] { return CancelRequested(); },
                 .databaseDown = [this](bool down) { databaseServiceDown_.store(down); }});
            CheckNotCancelled();
            tasks->SetServices(&services_);
            tasks->SetSettings(&ProgramSettings());
            tasks->CheckConnection();
            // Goes before the catch below writes the ERROR line, so a lock wait's end line
            // stands before it; and before the checks, whose reads of sizes wait for the
            // tables' locks as any statement does.
            const auto watcher = StartWatcher(tasks->Engine().Config(), log);
            // Again in full when they ran before the step: a restart ends every session with its
            // snapshot and transaction ID, applies settings only a restart applies (wal_level,
            // which the space rule counts with) and removes temporary files. The other findings
            // cannot change, but the checks are read-only and quick: running them all again is
            // safer than trusting that.
            if (checks)
                CheckBeforeTask(*tasks, *plan, preflight, refusalNote);
            // Its skips go to the diagnostic log alone: a run's window lines end as documented.
            space.emplace(tasks->Engine().Config().LibpqOptions(),
                          [](const std::string& line) { LogToFile(line); });
            space->ReadBefore(plan ? PlannedTables(*plan) : std::vector<std::string>());
            // From here on, not before: the checks' own queries are no statements of the task.
            tasks->Engine().Config().SetStatementObserver(
                [this](const StatementFacts& facts) { recorder_.Statement(facts); });
            if (developerForm)
                hooks_.developerForm(*tasks);
            else
                tasks->RunTask(taskName);
            // Every step of the task had run before the cancel stopped one: the run did what
            // it was asked, and says why a confirmed cancel changed nothing.
            if (CancelRequested())
                DoLog(kCancelTooLateMessage);
        } catch (const std::exception& e) {
            succeeded = false;
            LogExceptionToFile(e);
            outcome = OutcomeOfFailure(e, CancelRequested());
            error = CancelRequested() ? kCancelledMessage : e.what();
            DoLog(ErrorEntry(error));
        } catch (...) {
            succeeded = false;
            LogWithStackToFile("Unknown exception");
            outcome = RunOutcome::Error;
            error = "Unknown exception";
            DoLog(ErrorEntry(error));
        }
        // Not after a cancel: the user wants the run over, not more waits on the server.
        if (space && !CancelRequested())
            recorder_.Space(space->ReadAfter(recorder_.TouchedTables()));
        SetCurrentCanceller(nullptr);
        tasks.reset();  // closes every connection of the run before "[END]"
    } catch (...) {
        // Only the logging above can get here; the run still ends properly.
        succeeded = false;
        outcome = RunOutcome::Error;
        SetCurrentCanceller(nullptr);
    }
    try {
        recorder_.End(outcome, error, succeeded ? 0 : 1);
    } catch (...) {
        // Recording is never the run's failure; the recorder reports its own problems.
    }
    try {
        DoLog("[END]");
    } catch (...) {
        succeeded = false;
    }
    if (hooks_.finished)
        hooks_.finished();
    return succeeded;
}

std::unique_ptr<StatementWatcher> TaskRunner::StartWatcher(const TDBEngine_Config& config,
                                                           const TLogProc& log) const {
    try {
        return std::make_unique<StatementWatcher>(config, hooks_.progress, log);
    } catch (const std::exception& e) {
        // No thread for it: the run goes on without progress, as without its connection.
        LogExceptionToFile(e, "Starting the progress watcher");
        return nullptr;
    }
}

void TaskRunner::Cancel() {
    cancelRequested_.store(true);
    std::lock_guard lock(cancelMutex_);
    if (currentCanceller_ != nullptr)
        currentCanceller_->CancelAll();
}

void TaskRunner::SetCurrentCanceller(StatementCanceller* canceller) {
    std::lock_guard lock(cancelMutex_);
    currentCanceller_ = canceller;
    if (canceller != nullptr && cancelRequested_.load())
        canceller->CancelAll();
}

std::string TaskRunner::CheckBeforeServiceStep(TMendrakeTasks& tasks, const TaskPlan& plan,
                                               const PreflightSettings& settings,
                                               const TLogProc& log) const {
    if (services_.GetDBServiceState() != TServiceState::ssRunning) {
        LogToFile("Pre-flight checks after the service step: the database service is not running");
        return "The suite's service was already stopped: the database was not running, so the "
               "checks could only run after its start.";
    }
    try {
        tasks.Engine().Session();
    } catch (const std::exception& e) {
        // The service step may be what brings the database back: the checks wait for it, as
        // for a stopped database, and the connection after the step reports what still fails.
        LogExceptionToFile(e, "Pre-flight checks before the service step");
        return "The suite's service was already stopped: the database could not be reached "
               "before the service step.";
    }
    PreflightReport report;
    {
        // As after the step: the checks' reads wait for locks under the watcher and the lock
        // timeout. It goes before a refusal's ERROR line, and with its connection before the
        // database stops.
        const auto watcher = StartWatcher(tasks.Engine().Config(), log);
        report = RunPreflightChecks(tasks.Engine().Session(), plan, settings, &services_.Manager());
    }
    const std::vector<PreflightFinding>& findings = report.findings;
    const bool refused = std::any_of(findings.begin(), findings.end(),
                                     [](const PreflightFinding& f) { return f.refuses; });
    if (refused)
        ReportFindings(findings, {});
    // The warnings wait for the checks after the restart, which describe what the task meets.
    // The session goes now: "Connecting to database..." after the restart then really connects
    // (a pooled connection the restart dropped is never handed out again).
    tasks.Engine().RemoveComponentsForThread(0);
    LogToFile("Pre-flight checks before the service step: nothing refuses the run");
    return "The suite's service was already stopped: what refuses the run was found after the "
           "database's restart.";
}

void TaskRunner::CheckBeforeTask(TMendrakeTasks& tasks, const TaskPlan& plan,
                                 const PreflightSettings& settings,
                                 const std::string& refusalNote) const {
    ReportFindings(
        RunPreflightChecks(tasks.Engine().Session(), plan, settings, &services_.Manager()).findings,
        refusalNote);
}

void TaskRunner::ReportFindings(const std::vector<PreflightFinding>& findings,
                                const std::string& refusalNote) const {
    std::string refusals;
    for (const PreflightFinding& finding : findings) {
        if (!finding.refuses)
            DoLog(std::string(kPreflightWarningPrefix) + finding.text);
        else
            refusals += (refusals.empty() ? "" : "; ") + finding.text;
    }
    if (!refusals.empty())
        throw PreflightRefusedError(refusalNote.empty() ? refusals : refusals + ". " + refusalNote);
}

void TaskRunner::CheckNotCancelled() const {
    if (CancelRequested())
        throw std::runtime_error(kCancelledMessage);
}

}  // namespace mendrake
