#pragma once

// What a run leaves behind for later: its entry in the run history and, when Mendrake.ini asks
// for one ("[Run] MetricsFile=PATH"), the metrics file that node_exporter's textfile collector
// reads. A problem with either is a line of the run, never the run's failure.

#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "history/run_history.h"
#include "runtime/log_entry.h"

namespace mendrake {

// The outcome of a run that ended with an exception: cancelled when the user asked, refused by
// a check before the task, stopped by the lock timeout, else an error.
RunOutcome OutcomeOfFailure(const std::exception& error, bool cancelRequested);

class RunRecorder {
  public:
    struct Target {
        RunHistory* history = nullptr;  // none: no entry
        std::string metricsFile;        // absolute; empty: no metrics file
        std::string version;            // the program's four-number version
    };
    // `problem` receives a line for each thing that could not be recorded.
    RunRecorder(Target target, std::function<void(const std::string&)> problem);
    ~RunRecorder();
    RunRecorder(const RunRecorder&) = delete;
    RunRecorder& operator=(const RunRecorder&) = delete;

    // The entry of the run of `taskName` as typed ("!" in front for a trial run).
    void Begin(const std::string& taskName);
    // A statement the run sent; any thread.
    void Statement(const StatementFacts& facts);
    // Ends the entry and writes the metrics file.
    void End(RunOutcome outcome, const std::string& error, int exitStatus);

  private:
    void Flush();  // with mutex_ held
    void Problem(const std::string& what, const std::exception& e);

    Target target_;
    std::function<void(const std::string&)> problem_;
    std::mutex mutex_;
    std::optional<std::int64_t> run_;
    std::vector<StatementRecord> pending_;
};

// The metrics file from the history's newest entries of the catalogue's tasks, replaced whole (a temporary file beside
// it, renamed) at an absolute path. Throws naming the path.
void WriteRunMetricsFile(const RunHistory& history, const std::string& path);

}  // namespace mendrake
