#pragma once

// The run history: one entry per run of a task, window or mendrake-cli, trial runs too, in a
// SQLite store beside the program ("MendrakeHistory.sqlite"). The store is written ahead (WAL)
// and synced at each commit, so an entry that was begun survives the process being killed and
// the machine losing power; an entry whose process is gone without ending it reads as
// "interrupted". It holds what was run and how it ended, never a secret: statements are kept
// with their literals hidden.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/process_info.h"

struct sqlite3;

namespace mendrake {

class RunHistoryError : public Error {
  public:
    using Error::Error;
};

// Something other than a regular file where the store or a companion of it goes: a link, a
// folder, a FIFO. The program runs as root, so this refuses the start instead of being worked
// around.
class RunHistoryRefusedError : public RunHistoryError {
  public:
    using RunHistoryError::RunHistoryError;
};

// The file at the store's path is no SQLite database, or SQLite finds it malformed.
class RunHistoryCorruptError : public RunHistoryError {
  public:
    using RunHistoryError::RunHistoryError;
};

inline constexpr const char* kRunHistoryFileName = "MendrakeHistory.sqlite";

enum class RunOutcome {
    Running,
    Success,
    Error,
    Cancelled,
    LockTimeout,
    Refused,
    Interrupted,
    Unrecorded
};

// "running", "success", "error", "cancelled", "lock_timeout", "refused", "interrupted",
// "unrecorded": the same words in the store, the table, the JSON lines and the metrics' outcome
// label.
std::string_view OutcomeName(RunOutcome outcome);
std::optional<RunOutcome> OutcomeFromName(std::string_view name);

using HistoryClock = std::chrono::system_clock;

struct RunStart {
    std::string task;  // the catalogue's name, without the trial's "!"
    bool trial = false;
    std::string user;
    std::string version;
    HistoryClock::time_point started;
    ProcessIdentity process;
};

struct StatementRecord {
    std::string sql;  // literals hidden
    std::int64_t rows = 0;
    double durationMs = 0;
};

struct RunEnd {
    RunOutcome outcome = RunOutcome::Success;
    std::string error;  // the ERROR line's message; empty on success
    int exitStatus = 0;
    HistoryClock::time_point ended;
    // Every statement of the run with its rows and time, including those whose own records
    // could not be written: the entry's counts and sums become these where they are larger
    // than what the written records add up to.
    std::int64_t statementCount = 0;
    std::int64_t rows = 0;
    double statementMs = 0;
};

// A size in bytes read on the server, before and after a run; a read that was skipped (a lock
// held on the table, the connection gone) is absent.
struct SpaceBeforeAfter {
    std::optional<std::int64_t> before;
    std::optional<std::int64_t> after;
    // Before less after: what the run gave back, negative when it grew; absent without both.
    std::optional<std::int64_t> Freed() const {
        if (!before || !after)
            return std::nullopt;
        return *before - *after;
    }
};

struct TableSpace {
    std::string table;      // as the statements name it
    SpaceBeforeAfter size;  // pg_total_relation_size: the table with its indexes and TOAST
};

// The database's size (pg_database_size) around the run and that of each table the run's
// statements name.
struct RunSpace {
    SpaceBeforeAfter database;
    std::vector<TableSpace> tables;
};

struct RunEntry {
    std::int64_t id = 0;
    RunStart start;
    std::optional<HistoryClock::time_point> ended;
    RunOutcome outcome = RunOutcome::Running;
    std::string error;
    std::optional<int> exitStatus;
    std::int64_t statementCount = 0;          // every statement the run sent with its facts
    std::int64_t rows = 0;                    // their rows, summed
    double statementMs = 0;                   // their durations, summed
    std::vector<StatementRecord> statements;  // the first kStatementsKeptPerRun, when asked
    RunSpace space;
};

// One task's figures as the newest health survey found them (app/health_survey.h): the rows its
// statements would touch and the bytes its rewrite would give back, each counted exactly or
// estimated.
struct HealthFigure {
    std::string task;
    std::int64_t rows = 0;
    bool rowsEstimated = false;
    std::int64_t reclaimableBytes = 0;
    bool bytesEstimated = false;
};

// The newest health survey that ended: only it is kept, for the metrics written after the runs.
struct HealthSurveyFigures {
    HistoryClock::time_point surveyed;
    std::vector<HealthFigure> tasks;
};

// Which entries a reader asks for: the newest `count`, of one task (any letter case; empty: all),
// begun at `since` or later.
struct HistoryQuery {
    std::size_t count = 20;
    std::string task;
    std::optional<HistoryClock::time_point> since;
};

// Callable from any thread.
class RunHistory {
  public:
    // Statements kept one by one per run; the counts and sums cover all of them.
    static constexpr std::int64_t kStatementsKeptPerRun = 10000;
    // Entries kept; the oldest go as a new one begins.
    static constexpr std::int64_t kRunsKept = 1000;

    // The store's layout version (SQLite's user_version). Each version has one migration step
    // from the version before; a store is brought up step by step when it is opened.
    static constexpr int kSchemaVersion = 4;

    // Opens the store at `path`, making it (mode 0600) when it is missing. Throws naming the
    // path: RunHistoryRefusedError when it, or its "-wal" or "-shm" file, is a symbolic link or
    // anything but a regular file; RunHistoryCorruptError when it is no SQLite database or a
    // malformed one; RunHistoryError when it is a newer program's, or cannot be opened.
    explicit RunHistory(const std::string& path);
    ~RunHistory();
    RunHistory(const RunHistory&) = delete;
    RunHistory& operator=(const RunHistory&) = delete;

    const std::string& Path() const { return path_; }

    // Ends the entries left running by processes that are gone (for the program that starts a
    // run; a reader shows them so without writing): as "unrecorded" when the run's end was
    // marked so (MarkEndUnrecorded), else as "interrupted". Returns how many of each.
    struct EndedRuns {
        int interrupted = 0;
        int unrecorded = 0;
    };
    EndedRuns EndInterruptedRuns();

    // The entry of a run that begins now, written before anything of the run is done; its id.
    std::int64_t Begin(const RunStart& start);
    void AddStatements(std::int64_t run, const std::vector<StatementRecord>& statements);
    // The sizes read around the run, written before its end.
    void RecordSpace(std::int64_t run, const RunSpace& space);
    // Also takes away the run's unrecorded mark, if it has one.
    void Finish(std::int64_t run, const RunEnd& end);
    // For a run whose end is known but cannot be written (the disk is full): an empty file
    // beside the store, named after the run ("MendrakeHistory.sqlite-unrecorded-ID"), which
    // needs no room in the store and no data block on the disk. Until the end is written the
    // entry reads as "unrecorded", never as interrupted, and once its process is gone the next
    // start ends it so. Throws naming the file when it cannot be made.
    void MarkEndUnrecorded(std::int64_t run) const;
    // Folds the write-ahead log into the store and has the next write start at its beginning:
    // the log keeps its size, so the few pages that end a run fit in space already taken even
    // when the disk fills up during the run. False when that could not be done now.
    bool KeepRoomForTheEnd();

    // The newest `count` entries, newest first; a running entry whose end was marked unrecorded
    // reads so, one whose process is gone as interrupted.
    std::vector<RunEntry> Latest(std::size_t count, bool withStatements) const;
    // The same for the entries the query selects, newest first.
    std::vector<RunEntry> Find(const HistoryQuery& query, bool withStatements) const;
    // One entry with its statements, or none when the history has no such run (any more).
    std::optional<RunEntry> One(std::int64_t id) const;
    // For each task, its newest entry that is not a trial and has ended, or whose process is
    // gone (interrupted, whether or not a start has ended it so yet), and the end of its newest
    // successful one, by task name.
    struct TaskLast {
        RunEntry last;
        std::optional<HistoryClock::time_point> lastSuccess;
    };
    std::vector<TaskLast> LastOfEachTask() const;

    // Replaces the kept health survey with this one, whole or not at all.
    void KeepHealthSurvey(const HealthSurveyFigures& survey);
    // The kept survey, its tasks by name; none before the first.
    std::optional<HealthSurveyFigures> LastHealthSurvey() const;

  private:
    void Execute(const char* sql) const;
    void Migrate(std::int64_t found);
    std::vector<StatementRecord> StatementsOf(std::int64_t run) const;
    std::vector<TableSpace> TablesOf(std::int64_t run) const;

    std::string path_;
    sqlite3* db_ = nullptr;
    // One connection for the run's thread and the window's History dialog: a transaction of one
    // must not take in the statements of the other.
    mutable std::mutex mutex_;
};

// The store as a run opens it: history never keeps maintenance from running.
struct RunHistoryForRuns {
    std::unique_ptr<RunHistory> history;  // null: the runs of this process are not recorded
    std::string notRecorded;              // why not, when null
    std::string movedAside;               // the line saying a corrupt store was moved aside
};

// Opens the store for runs. A corrupt store is kept under a name with the time it was moved
// aside (its companions beside it) and a new one begun; a newer program's store, or one that
// cannot be opened or made (a full disk, another account's file), is left alone and the runs go
// unrecorded. Throws RunHistoryRefusedError only: something other than a regular file there.
RunHistoryForRuns OpenRunHistoryForRuns(const std::string& path, HistoryClock::time_point now);

}  // namespace mendrake
