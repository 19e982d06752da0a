#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/run_recorder.h"
#include "db/statement_progress.h"
#include "install/preflight_setting.h"
#include "runtime/log_entry.h"
#include "runtime/log_proc.h"

namespace mendrake {

class ServiceControl;
class InstanceMarkers;
class TMendrakeTasks;
class StatementCanceller;
class StatementWatcher;
class TDBEngine_Config;
struct PreflightFinding;
struct TaskPlan;

// What a front end gives the runner.
struct TaskRunnerHooks {
    // Receives every window-format line "[date time] text" in order, on the logging thread.
    std::function<void(const std::string& line)> line;
    // The "DevForm" branch: runs the developer form with the connected task object. Without it
    // (mendrake-cli) "DevForm" fails with a message that it needs the window.
    std::function<void(TMendrakeTasks& tasks)> developerForm;
    // Called after "[END]", on the thread that ran the body.
    std::function<void()> finished;
    // What the running statement is doing (about once a second while one runs; nothing when it
    // ends), on the progress watcher's thread. For a status line, never for the log files.
    ProgressProc progress{};
    // Every line as `line` receives it, at the same moment and in the same order, with the time
    // the window line shows, its level and, on the line that ends a statement, the statement's
    // facts: for front ends that report a run to programs rather than to people.
    std::function<void(std::chrono::system_clock::time_point when, const LogEntry& entry)> entry{};
};

struct TaskRunnerOptions {
    // Only start the database service ("SkipCheckServiceStatus").
    bool skipServiceStops = false;
    // Asked at the start of each run: a debugger attached after start-up changes the next run
    // as one attached before (only the database service is started).
    std::function<bool()> debuggerPresent;
    // How long a statement may wait for a lock (0: as long as it takes), asked before the
    // service step; throws for a wrong setting or switch. Waits as today when empty.
    std::function<std::chrono::seconds()> lockTimeout;
    // The checks on the database before the task's first statement, asked before the service
    // step with the lock timeout; throws for a wrong setting. No checks when empty.
    std::function<PreflightSettings()> preflight;
    // Asked as each run begins: true cancels that run at once (mendrake-cli's Ctrl-C during
    // start-up, before the runner existed). A cancel of an earlier run never carries over.
    std::function<bool()> cancelledBeforeRun;
    // Where each run is recorded: its entry in the run history (none without a history) and
    // the metrics file ("[Run] MetricsFile"). The front end that opened the history sets it.
    RunRecorder::Target record{};
    // Makes the task object; the product connection when empty (tests point it elsewhere).
    std::function<std::unique_ptr<TMendrakeTasks>(TLogProc)> makeTasks;

    // The options of the program: from the command line and the debugger flag.
    static TaskRunnerOptions FromProgram();
};

// The body of one run, shared by the window and mendrake-cli. The front end decides on which
// thread RunTaskInThread runs; nothing here ever kills a thread: a run always ends by itself.
class TaskRunner {
  public:
    TaskRunner(const ServiceControl& services, InstanceMarkers& markers, TaskRunnerHooks hooks,
               TaskRunnerOptions options = TaskRunnerOptions::FromProgram());

    // Writes the text unchanged to the diagnostic log on the calling thread, then hands the
    // window-format line to the front end. Callable from any thread: the front end gets one
    // line at a time (the progress watcher logs from a thread of its own), never two at once.
    void DoLog(const std::string& text) const;
    // The same for a line with facts beside its text; only the text reaches the log files.
    void DoLog(const LogEntry& entry) const;

    // "[BEGIN]" (the run's entry in the run history begins), the build time, the checks that need
    // no database (the task name, the trial-run policy, the deployment settings: a run that cannot
    // succeed touches no service), the checks on a running database when the service step will
    // stop services (a refusal touches no service), the service step, the connection, the checks
    // on the database (tasks/catalogue/ preflight_checks.h: warnings as lines, a refusal ends the
    // run before the task's first statement), the task and "[END]"; an exception ends the run with
    // "[[[ ERROR message ]]]" (and its stack in the diagnostic log). The history entry ends and
    // the metrics file is written right before "[END]". True when the run ended without an
    // ERROR line.
    bool RunTaskInThread(const std::string& taskName);

    // Stops the run under way from any thread: the statement running on the server is
    // cancelled, an open transaction rolls back, the run ends with kCancelledMessage as its
    // ERROR line and "[END]". A run that has not reached the database yet ends before it does,
    // and touches no service more (a database already stopped is started again). A cancel
    // belongs to one run: the next run begins uncancelled.
    void Cancel();
    bool CancelRequested() const { return cancelRequested_.load(); }

    // True from the database's stop until its start is over: a program that ended now would
    // leave the database down. Any thread.
    bool DatabaseServiceDown() const { return databaseServiceDown_.load(); }

    static constexpr const char* kCancelledMessage = "The run was cancelled by the user";
    static constexpr const char* kCancelTooLateMessage =
        "Cancel not needed: the task had ended before the cancel took effect";

  private:
    void CheckNotCancelled() const;
    // The checks before the service step when the database runs: when one refuses, it logs the
    // warnings and throws, and no service was touched. Otherwise the session is closed again and
    // the warnings are left to the checks after the step. Returns the sentence a refusal after
    // the step ends with: why the checks could not spare the suite's service.
    std::string CheckBeforeServiceStep(TMendrakeTasks& tasks, const TaskPlan& plan,
                                       const PreflightSettings& settings,
                                       const TLogProc& log) const;
    // Logs the warnings of the checks before the task and throws when one refuses the run,
    // with `refusalNote` (when not empty) after the findings.
    void CheckBeforeTask(TMendrakeTasks& tasks, const TaskPlan& plan,
                         const PreflightSettings& settings, const std::string& refusalNote) const;
    void ReportFindings(const std::vector<PreflightFinding>& findings,
                        const std::string& refusalNote) const;
    std::unique_ptr<StatementWatcher> StartWatcher(const TDBEngine_Config& config,
                                                   const TLogProc& log) const;
    void SetCurrentCanceller(StatementCanceller* canceller);

    const ServiceControl& services_;
    InstanceMarkers& markers_;
    TaskRunnerHooks hooks_;
    TaskRunnerOptions options_;
    std::atomic<bool> cancelRequested_{false};
    std::atomic<bool> databaseServiceDown_{false};
    std::mutex cancelMutex_;
    mutable std::mutex outputMutex_;                  // one line at a time to the front end
    StatementCanceller* currentCanceller_ = nullptr;  // of the running task object, if any
    mutable RunRecorder recorder_;
};

// The local date and time in the user's short date and long time format (LC_TIME), as the
// window's log lines show them.
std::string FormatWindowDateTime(std::chrono::system_clock::time_point when);

// "[%s] %s": the current local date and time, then the text.
std::string WindowLogLine(const std::string& text);
// The same at a given time.
std::string WindowLogLine(const std::string& text, std::chrono::system_clock::time_point when);

// The program's build time (UTC, compiled in) in local time, in the same format.
std::string BuildDateText();

}  // namespace mendrake
