#pragma once

// What a run leaves behind for later: its entry in the run history and, when Mendrake.ini asks
// for one ("[Run] MetricsFile=PATH"), the metrics file that node_exporter's textfile collector
// reads. A problem with either is a line of the run, never the run's failure.

#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "history/run_history.h"
#include "runtime/log_entry.h"

namespace mendrake {

// The outcome of a run that ended with an exception: cancelled when the user asked, refused by
// a check before the task, stopped by the lock timeout, else an error.
RunOutcome OutcomeOfFailure(const std::exception& error, bool cancelRequested);

// The run's line when it has no entry in the run history, before the cause.
inline constexpr const char* kNotRecordedLine = "this run is not recorded in the history: ";

class RunRecorder {
  public:
    struct Target {
        RunHistory* history = nullptr;  // none: no entry
        std::string metricsFile;        // absolute; empty: no metrics file
        std::string version;            // the program's four-number version
        std::string notRecorded{};      // without a history: why the runs are not recorded
        std::string notice{};           // a line for the first run (a store moved aside)
    };
    // `problem` receives a line for each thing that could not be recorded.
    RunRecorder(Target target, std::function<void(const std::string&)> problem);
    // Retries an end that could not be written (the program's exit): a disk that filled up
    // during the run may have room again once the run's own files are gone. An end still not
    // written stays marked unrecorded (RunHistory::MarkEndUnrecorded), never interrupted.
    ~RunRecorder();
    RunRecorder(const RunRecorder&) = delete;
    RunRecorder& operator=(const RunRecorder&) = delete;

    // The entry of the run of `taskName` as typed ("!" in front for a trial run). Without one,
    // the line "this run is not recorded in the history: " and the cause.
    void Begin(const std::string& taskName);
    // A statement the run sent; any thread.
    void Statement(const StatementFacts& facts);
    // The tables the run's statements so far name (app/run_space.h).
    std::set<std::string> TouchedTables();
    // The sizes read around the run, written with its end.
    void Space(RunSpace space);
    // Ends the entry and writes the metrics file, also when the run has no entry: the file then
    // says that the run was not recorded. An end that cannot be written is marked unrecorded
    // at once and tried again at the next run and at the exit.
    void End(RunOutcome outcome, const std::string& error, int exitStatus);

  private:
    void Flush();  // with mutex_ held
    // With mutex_ held: true once the pending end is written (or there is none).
    bool WritePendingEnd();
    void MarkPendingEndUnrecorded();  // with mutex_ held and an end pending
    void Problem(const std::string& what, const std::exception& e);

    Target target_;
    std::function<void(const std::string&)> problem_;
    std::mutex mutex_;
    bool noticeShown_ = false;
    std::optional<std::int64_t> run_;
    std::vector<StatementRecord> pending_;
    bool statementsMissing_ = false;  // a batch could not be written; said once per run
    // The store's write-ahead log starts over with room for the end (RunHistory::
    // KeepRoomForTheEnd); statement batches are written only while it does.
    bool roomForTheEnd_ = false;
    std::int64_t statementCount_ = 0;
    std::int64_t rows_ = 0;
    double statementMs_ = 0;
    std::set<std::string> touched_;
    std::optional<RunSpace> space_;
    // An end that could not be written yet, with its run.
    std::optional<std::pair<std::int64_t, RunEnd>> pendingEnd_;
};

// The metrics file from the history's newest entries of the catalogue's tasks (none without a
// history), replaced whole (a temporary file beside it, renamed) at an absolute path, mode 0644
// whatever the umask: node_exporter reads it as an account of its own. Throws naming the path.
void WriteRunMetricsFile(const RunHistory* history, const std::string& path, bool lastRunRecorded);

}  // namespace mendrake
