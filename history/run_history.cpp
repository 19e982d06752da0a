/*
 * Keeps a record of runs in an SQLite store, with their statements, table sizes and the newest
 * health survey. Begin adds a row as 'running' and returns its id; AddStatements, RecordSpace and
 * Finish fill that row in by id. A row whose process ended without Finish is recognised when it is
 * read, and EndInterruptedRuns later writes that outcome down. When an end cannot be written to
 * the store, an empty mark file beside it says so. Methods share one connection, mostly under
 * mutex_, and write several rows in one transaction. OpenRunHistoryForRuns wraps the constructor
 * and turns most failures into text for the caller.
 */
#include "history/run_history.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <iterator>
#include <limits>

namespace mendrake {
namespace {

// 1 << 20 is 1,048,576 bytes; the constructor hands it to SQLite as the step in which the store
// file grows.
constexpr int kStoreChunkBytes = 1 << 20;

// The layout of the first version, as it was made.
constexpr const char* kSchemaVersion1 = R"sql(
CREATE TABLE IF NOT EXISTS runs (
    id INTEGER PRIMARY KEY,
    task TEXT NOT NULL,
    trial INTEGER NOT NULL,
    user TEXT NOT NULL,
    version TEXT NOT NULL,
    started_us INTEGER NOT NULL,
    ended_us INTEGER,
    outcome TEXT NOT NULL,
    error TEXT NOT NULL DEFAULT '',
    exit_status INTEGER,
    statement_count INTEGER NOT NULL DEFAULT 0,
    affected_rows INTEGER NOT NULL DEFAULT 0,
    statement_ms REAL NOT NULL DEFAULT 0,
    pid INTEGER NOT NULL,
    process_start INTEGER NOT NULL,
    boot_id TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS runs_by_task ON runs (task, trial, id);
CREATE TABLE IF NOT EXISTS statements (
    run_id INTEGER NOT NULL REFERENCES runs (id) ON DELETE CASCADE,
    seq INTEGER NOT NULL,
    sql TEXT NOT NULL,
    rows INTEGER NOT NULL,
    duration_ms REAL NOT NULL,
    PRIMARY KEY (run_id, seq)) WITHOUT ROWID;
)sql";

// Each step brings a store of the version before to its own version. Steps are never changed
// once released: a store of any older version meets them in order.
struct MigrationStep {
    // The number the store carries in user_version once the step is done. Migrate walks the array
    // from front to back, so the versions must ascend.
    int version;
    const char* sql;
};
// A store of version 2 gets steps 3 and 4; a new, empty one has version 0 and gets them all.
constexpr MigrationStep kMigrationSteps[] = {
    {1, kSchemaVersion1},
    // One word for an outcome everywhere: the metrics label could not hold the space.
    {2, "UPDATE runs SET outcome = 'lock_timeout' WHERE outcome = 'lock timeout'"},
    // The sizes around a run: what it freed, and how the database grew between runs.
    {3, R"sql(
ALTER TABLE runs ADD COLUMN database_size_before INTEGER;
ALTER TABLE runs ADD COLUMN database_size_after INTEGER;
CREATE TABLE run_tables (
    run_id INTEGER NOT NULL REFERENCES runs (id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    size_before INTEGER,
    size_after INTEGER,
    PRIMARY KEY (run_id, name)) WITHOUT ROWID;
CREATE INDEX runs_by_start ON runs (started_us);
)sql"},
    // The newest health survey's figures, for the metrics: one row per task, all of one survey.
    {4, R"sql(
CREATE TABLE last_health_survey (
    task TEXT PRIMARY KEY,
    rows INTEGER NOT NULL,
    rows_estimated INTEGER NOT NULL,
    reclaimable_bytes INTEGER NOT NULL,
    bytes_estimated INTEGER NOT NULL,
    surveyed_us INTEGER NOT NULL) WITHOUT ROWID;
)sql"},
};
// Compares the number of steps with the newest version, which works as long as versions run from 1
// without a gap. Adding a step means raising kSchemaVersion too.
static_assert(std::size(kMigrationSteps) == RunHistory::kSchemaVersion);

// These names are stored in the runs table, so changing one needs a migration step such as step 2.
// 'running' and 'success' are also written out in the SQL of Begin, EndInterruptedRuns and
// LastOfEachTask and must stay equal to the names here.
constexpr std::array<std::pair<RunOutcome, std::string_view>, 8> kOutcomeNames{{
    {RunOutcome::Running, "running"},
    {RunOutcome::Success, "success"},
    {RunOutcome::Error, "error"},
    {RunOutcome::Cancelled, "cancelled"},
    {RunOutcome::LockTimeout, "lock_timeout"},
    {RunOutcome::Refused, "refused"},
    {RunOutcome::Interrupted, "interrupted"},
    {RunOutcome::Unrecorded, "unrecorded"},
}};

// Times are stored as whole microseconds since the clock's epoch; anything finer is cut off, so a
// time read back can differ slightly from the one given.
std::int64_t Micros(HistoryClock::time_point when) {
    return std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch()).count();
}

HistoryClock::time_point FromMicros(std::int64_t micros) {
    return HistoryClock::time_point(std::chrono::microseconds(micros));
}

// The store and its two companions must be regular files or absent: the program runs as root,
// and a link planted there would have SQLite write wherever it leads.
void RefuseAnythingButARegularFile(const std::string& path) {
    // lstat looks at a link itself, where stat would follow it and report the file it leads to.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        // No file yet is the normal case for a new store, and for companions that SQLite makes
        // when it needs them.
        if (errno == ENOENT)
            return;
        throw RunHistoryError("The run history " + path +
                              " cannot be read: " + std::strerror(errno));
    }
    // This has an error type of its own because OpenRunHistoryForRuns passes it on to its caller,
    // while a failed lstat above merely leaves the run unrecorded.
    if (!S_ISREG(st.st_mode)) {
        throw RunHistoryRefusedError(
            "The run history " + path +
            (S_ISLNK(st.st_mode) ? " is a symbolic link" : " is not a regular file") +
            "; move it away to start");
    }
}

// Made here rather than by SQLite: only the owner may read what was run, and the "-wal" and
// "-shm" files take the store's mode.
void MakeStoreFile(const std::string& path) {
    // O_EXCL makes creating and checking one step: either this call makes the file with mode 0600,
    // or it fails with EEXIST and the file already there keeps its content and mode. The empty
    // file is a valid new database for SQLite.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return;
    }
    if (errno != EEXIST) {
        throw RunHistoryError("The run history " + path +
                              " cannot be made: " + std::strerror(errno));
    }
}

// One prepared statement, finalized with its owner.
class Statement {
  public:
    // If preparing fails, the exception leaves the constructor and the destructor does not run;
    // SQLite has then left stmt_ null, so nothing needs finalizing.
    Statement(sqlite3* db, const char* sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK)
            Fail();
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    // A copy would finalize the same sqlite3_stmt a second time.
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Parameters count from 1, while the columns read below count from 0. Each Bind returns the
    // statement, so that binding and Step can be chained.
    Statement& Bind(int index, std::int64_t value) {
        Check(sqlite3_bind_int64(stmt_, index, value));
        return *this;
    }
    Statement& Bind(int index, double value) {
        Check(sqlite3_bind_double(stmt_, index, value));
        return *this;
    }
    Statement& Bind(int index, std::string_view value) {
        // SQLITE_TRANSIENT has SQLite take its own copy of the text during the call, so the view
        // need not outlive it.
        Check(sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()),
                                SQLITE_TRANSIENT));
        return *this;
    }
    // True while there is a row to read.
    bool Step() {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW)
            return true;
        // SQLITE_DONE is the normal end, both of a query and of a statement that gives no rows.
        // Any other result raises, a lock still held after the busy timeout included.
        if (rc != SQLITE_DONE)
            Fail();
        return false;
    }
    // Makes the statement ready for the next round of a loop. Clearing the bindings matters as
    // well: a parameter not bound again is then NULL, not the value of the round before, and
    // RecordSpace relies on that for unknown sizes.
    void Reset() {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    std::int64_t Int(int column) const { return sqlite3_column_int64(stmt_, column); }
    double Real(int column) const { return sqlite3_column_double(stmt_, column); }
    bool IsNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
    // NULL reads as an empty string. The length is asked for after the text, since fetching the
    // text may convert the value, and using it keeps zero bytes inside the text.
    std::string Text(int column) const {
        const auto* text = sqlite3_column_text(stmt_, column);
        return text == nullptr
                   ? std::string()
                   : std::string(reinterpret_cast<const char*>(text),
                                 static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
    }

  private:
    void Check(int rc) const {
        if (rc != SQLITE_OK)
            Fail();
    }
    // sqlite3_errmsg describes the connection's latest call, so this must run before another call
    // on db_ replaces the message.
    [[noreturn]] void Fail() const {
        throw RunHistoryError(std::string("The run history failed: ") + sqlite3_errmsg(db_));
    }

    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

// A transaction that rolls back unless committed.
class Transaction {
  public:
    explicit Transaction(const std::function<void(const char*)>& execute) : execute_(execute) {
        // IMMEDIATE takes the write lock at once. What is read inside the transaction, such as the
        // version in Migrate or the count in AddStatements, therefore cannot be changed by another
        // process before the write that depends on it.
        execute_("BEGIN IMMEDIATE");
    }
    ~Transaction() {
        if (!committed_) {
            // The destructor may run while another exception is on its way, and a second one
            // leaving it would end the program. ROLLBACK can also fail simply because SQLite has
            // already rolled back by itself.
            try {
                execute_("ROLLBACK");
            } catch (...) {
            }
        }
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void Commit() {
        execute_("COMMIT");
        // Set after COMMIT has succeeded, so that a COMMIT that throws is still followed by a
        // ROLLBACK.
        committed_ = true;
    }

  private:
    std::function<void(const char*)> execute_;
    bool committed_ = false;
};

// ReadEntry takes these columns by position, 0 to 17. A new one belongs at the end, with ReadEntry
// and kAfterEntryColumns changed to match.
constexpr const char* kEntryColumns =
    "id, task, trial, user, version, started_us, ended_us, outcome, error, exit_status, "
    "statement_count, affected_rows, statement_ms, pid, process_start, boot_id, "
    "database_size_before, database_size_after";
// The first column after kEntryColumns.
constexpr int kAfterEntryColumns = 18;

// Keeps an unknown size, stored as NULL, apart from a size of 0.
std::optional<std::int64_t> OptionalInt(const auto& row, int column) {
    if (row.IsNull(column))
        return std::nullopt;
    return row.Int(column);
}

// For a store "history.db" and run 42 this is "history.db-unrecorded-42", in the store's own
// folder.
std::string UnrecordedEndMark(const std::string& store, std::int64_t run) {
    return store + "-unrecorded-" + std::to_string(run);
}

// Only a regular file counts: anything else there was not made by the program.
bool HasUnrecordedEndMark(const std::string& store, std::int64_t run) {
    struct stat st {};
    return ::lstat(UnrecordedEndMark(store, run).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void RemoveUnrecordedEndMark(const std::string& store, std::int64_t run) {
    ::unlink(UnrecordedEndMark(store, run).c_str());
}

// Builds an entry from a row that selects kEntryColumns, leaving the statements and table sizes to
// the caller. For a row stored as running, the outcome is worked out from the mark file and the
// process. That changes the returned entry alone; the row stays as it is until EndInterruptedRuns.
RunEntry ReadEntry(const Statement& row, const std::string& store) {
    RunEntry entry;
    entry.id = row.Int(0);
    entry.start.task = row.Text(1);
    entry.start.trial = row.Int(2) != 0;
    entry.start.user = row.Text(3);
    entry.start.version = row.Text(4);
    entry.start.started = FromMicros(row.Int(5));
    if (!row.IsNull(6))
        entry.ended = FromMicros(row.Int(6));
    // A name that is not in kOutcomeNames reads as an error instead of making the whole history
    // unreadable.
    entry.outcome = OutcomeFromName(row.Text(7)).value_or(RunOutcome::Error);
    entry.error = row.Text(8);
    if (!row.IsNull(9))
        entry.exitStatus = static_cast<int>(row.Int(9));
    entry.statementCount = row.Int(10);
    entry.rows = row.Int(11);
    entry.statementMs = row.Real(12);
    entry.start.process = {
        .pid = static_cast<int>(row.Int(13)), .startTicks = row.Int(14), .bootId = row.Text(15)};
    entry.space.database = {OptionalInt(row, 16), OptionalInt(row, 17)};
    // The mark is looked at first: it says that the run did end, so it counts even while the
    // process is alive. Without a mark, a process that is gone means the run was interrupted.
    if (entry.outcome == RunOutcome::Running) {
        if (HasUnrecordedEndMark(store, entry.id))
            entry.outcome = RunOutcome::Unrecorded;
        else if (!IsStillRunning(entry.start.process))
            entry.outcome = RunOutcome::Interrupted;
    }
    return entry;
}

}  // namespace

std::string_view OutcomeName(RunOutcome outcome) {
    for (const auto& [value, name] : kOutcomeNames) {
        if (value == outcome)
            return name;
    }
    return "error";
}

std::optional<RunOutcome> OutcomeFromName(std::string_view name) {
    for (const auto& [value, known] : kOutcomeNames) {
        if (known == name)
            return value;
    }
    return std::nullopt;
}

// The order matters: the paths are checked, the file is made with its mode, SQLite opens it, and
// its version is read before anything in it is changed. On a failure the connection is closed
// here, because the destructor does not run for an object whose constructor threw.
RunHistory::RunHistory(const std::string& path) : path_(path) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        RefuseAnythingButARegularFile(path + suffix);
    MakeStoreFile(path);
    // Without SQLITE_OPEN_CREATE a store that has vanished since MakeStoreFile is an error, and
    // SQLite does not make one with a mode of its own. NOFOLLOW repeats the refusal of links at
    // the moment of opening.
    const int rc = sqlite3_open_v2(
        path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_FULLMUTEX,
        nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually gives a handle even when opening fails. It holds the message, so it is
        // read first and closed afterwards; the handle is null when there was no memory for it.
        const std::string why = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        sqlite3_close(db_);
        db_ = nullptr;
        throw RunHistoryError("The run history " + path + " cannot be opened: " + why);
    }
    try {
        // With extended codes off, every kind of corruption is reported as plain SQLITE_CORRUPT,
        // which the comparison in the handler below needs.
        sqlite3_extended_result_codes(db_, 0);
        // Waits up to 10,000 ms for another process's lock before a call fails as busy.
        sqlite3_busy_timeout(db_, 10000);
        std::int64_t found = 0;
        {
            // The inner scope finalizes this statement early, as SQLite does not switch to WAL
            // while another statement is still reading.
            Statement version(db_, "PRAGMA user_version");
            version.Step();
            found = version.Int(0);
        }
        if (found > kSchemaVersion) {
            throw RunHistoryError("The run history " + path +
                                  " was written by a newer Mendrake; it is left as it is");
        }
        // The store grows a chunk at a time, while there is room: the pages that fold the
        // write-ahead log back into it then rarely need the disk to have any left.
        int chunk = kStoreChunkBytes;
        sqlite3_file_control(db_, "main", SQLITE_FCNTL_CHUNK_SIZE, &chunk);
        Execute("PRAGMA journal_mode=WAL");
        // In WAL mode FULL syncs the log at each commit, so a committed entry outlives a power
        // loss.
        Execute("PRAGMA synchronous=FULL");
        // SQLite sets this per connection and ignores it inside a transaction. Without it the
        // deletion of old runs in Begin would leave their statements and table sizes behind.
        Execute("PRAGMA foreign_keys=ON");
        if (found < kSchemaVersion)
            Migrate(found);
    } catch (const RunHistoryError& e) {
        // The code must be read before the connection is closed. It decides whether
        // OpenRunHistoryForRuns moves the store aside; a store of a newer version has no
        // corruption code and stays in place.
        const int code = sqlite3_errcode(db_);
        sqlite3_close(db_);
        db_ = nullptr;
        std::string what = e.what();
        // SQLite's own words for a file that is no database say nothing of which file.
        if (what.find(path) == std::string::npos)
            what = "The run history " + path + " cannot be used: " + what;
        if (code == SQLITE_CORRUPT || code == SQLITE_NOTADB)
            throw RunHistoryCorruptError(what);
        throw RunHistoryError(what);
    }
}

// Takes each step in a transaction of its own, so a failure keeps the steps already done and the
// next start goes on from there. With found 2, steps 1 and 2 are skipped and step 3 comes first.
void RunHistory::Migrate(std::int64_t found) {
    for (const MigrationStep& step : kMigrationSteps) {
        if (step.version <= found)
            continue;
        Transaction transaction([this](const char* sql) { Execute(sql); });
        // Another process may have taken the step while this one waited for the lock.
        Statement version(db_, "PRAGMA user_version");
        version.Step();
        // Leaving the round here ends the transaction without a commit, which rolls back a
        // transaction that changed nothing.
        if (version.Int(0) >= step.version)
            continue;
        version.Reset();
        Execute(step.sql);
        Execute(("PRAGMA user_version=" + std::to_string(step.version)).c_str());
        transaction.Commit();
    }
}

RunHistory::~RunHistory() {
    sqlite3_close(db_);
}

// For SQL without parameters or results. It takes no lock itself; the methods call it with mutex_
// held.
void RunHistory::Execute(const char* sql) const {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        // The message is copied before it is freed; it is null when SQLite had no memory for one.
        const std::string why = message != nullptr ? message : sqlite3_errmsg(db_);
        sqlite3_free(message);
        throw RunHistoryError("The run history failed: " + why);
    }
}

// Writes down the outcome of runs that can no longer finish and counts them by kind. Their end
// time stays NULL, since nobody knows it.
RunHistory::EndedRuns RunHistory::EndInterruptedRuns() {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<std::int64_t, RunOutcome>> gone;
    {
        Statement running(
            db_, ("SELECT " + std::string(kEntryColumns) + " FROM runs WHERE outcome = 'running'")
                     .c_str());
        // The ids are collected first and updated after this statement is finalized, so the query
        // does not walk over rows that are changing under it.
        while (running.Step()) {
            const RunEntry entry = ReadEntry(running, path_);
            // A marked run whose process still lives is left alone, as that process may yet call
            // Finish.
            if (entry.outcome == RunOutcome::Interrupted ||
                (entry.outcome == RunOutcome::Unrecorded && !IsStillRunning(entry.start.process)))
                gone.emplace_back(entry.id, entry.outcome);
        }
    }
    EndedRuns ended;
    Statement end(db_, "UPDATE runs SET outcome = ? WHERE id = ?");
    for (const auto& [id, outcome] : gone) {
        end.Bind(1, OutcomeName(outcome)).Bind(2, id).Step();
        end.Reset();
        if (outcome == RunOutcome::Unrecorded) {
            // The mark goes after the row has its outcome. The other way round, a stop between the
            // two would turn an unrecorded end into an interrupted one.
            RemoveUnrecordedEndMark(path_, id);
            ++ended.unrecorded;
        } else {
            ++ended.interrupted;
        }
    }
    return ended;
}

// Adds the run and drops the oldest ones in one transaction, and returns the id that the later
// calls need.
std::int64_t RunHistory::Begin(const RunStart& start) {
    std::lock_guard lock(mutex_);
    Transaction transaction([this](const char* sql) { Execute(sql); });
    Statement insert(db_,
                     "INSERT INTO runs (task, trial, user, version, started_us, outcome, pid, "
                     "process_start, boot_id) VALUES (?, ?, ?, ?, ?, 'running', ?, ?, ?)");
    insert.Bind(1, start.task)
        .Bind(2, std::int64_t{start.trial ? 1 : 0})
        .Bind(3, start.user)
        .Bind(4, start.version)
        .Bind(5, Micros(start.started))
        .Bind(6, std::int64_t{start.process.pid})
        .Bind(7, std::int64_t{start.process.startTicks})
        .Bind(8, start.process.bootId)
        .Step();
    const std::int64_t id = sqlite3_last_insert_rowid(db_);
    Statement prune(db_, "DELETE FROM runs WHERE id <= ?");
    // Counts by id: if 100 were kept, run 250 would delete ids up to 150 and leave 151 to 250. The
    // foreign keys delete the statements and table sizes of those runs with them.
    prune.Bind(1, id - kRunsKept).Step();
    transaction.Commit();
    // A mark of the same number may be left from a store that was moved aside: it is not this
    // run's.
    RemoveUnrecordedEndMark(path_, id);
    return id;
}

// Appends statements to a run and adds them to its totals; it can be called several times for one
// run. An unknown run raises, and then nothing is written.
void RunHistory::AddStatements(std::int64_t run, const std::vector<StatementRecord>& statements) {
    std::lock_guard lock(mutex_);
    if (statements.empty())
        return;
    Transaction transaction([this](const char* sql) { Execute(sql); });
    std::int64_t seq = 0;
    {
        Statement count(db_, "SELECT statement_count FROM runs WHERE id = ?");
        count.Bind(1, run);
        if (!count.Step())
            throw RunHistoryError("The run history has no run " + std::to_string(run));
        // Numbering goes on from the stored count: after 3 statements the next batch starts at 4,
        // which keeps (run_id, seq) unique.
        seq = count.Int(0);
    }
    Statement insert(db_,
                     "INSERT INTO statements (run_id, seq, sql, rows, duration_ms) "
                     "VALUES (?, ?, ?, ?, ?)");
    std::int64_t rows = 0;
    double ms = 0;
    for (const StatementRecord& statement : statements) {
        ++seq;
        rows += statement.rows;
        ms += statement.durationMs;
        // Statements past the limit are not stored one by one, but their rows and time are in the
        // sums already and seq still counts them.
        if (seq > kStatementsKeptPerRun)
            continue;
        insert.Bind(1, run)
            .Bind(2, seq)
            .Bind(3, statement.sql)
            .Bind(4, statement.rows)
            .Bind(5, statement.durationMs)
            .Step();
        insert.Reset();
    }
    Statement totals(db_,
                     "UPDATE runs SET statement_count = ?, affected_rows = affected_rows + ?, "
                     "statement_ms = statement_ms + ? WHERE id = ?");
    // The count is set outright because seq started from the stored one, while rows and time hold
    // this batch alone and are added.
    totals.Bind(1, seq).Bind(2, rows).Bind(3, ms).Bind(4, run).Step();
    transaction.Commit();
}

// Writes the end of a run. For each total the larger of the stored and the given value stays, so
// an end that knows fewer statements than AddStatements recorded lowers nothing. An id without a
// row changes nothing and raises no error.
void RunHistory::Finish(std::int64_t run, const RunEnd& end) {
    std::lock_guard lock(mutex_);
    Statement update(
        db_,
        "UPDATE runs SET ended_us = ?, outcome = ?, error = ?, exit_status = ?, "
        "statement_count = max(statement_count, ?), affected_rows = max(affected_rows, ?), "
        "statement_ms = max(statement_ms, ?) WHERE id = ?");
    update.Bind(1, Micros(end.ended))
        .Bind(2, OutcomeName(end.outcome))
        .Bind(3, end.error)
        .Bind(4, std::int64_t{end.exitStatus})
        .Bind(5, end.statementCount)
        .Bind(6, end.rows)
        .Bind(7, end.statementMs)
        .Bind(8, run)
        .Step();
    // Removed once the update has gone through; until then the mark is the sole sign that the run
    // ended.
    RemoveUnrecordedEndMark(path_, run);
}

// Leaves a sign of the end without touching the database, for when the store cannot take the
// entry. ReadEntry then shows the run as unrecorded. Calling it again for the same run does no
// harm.
void RunHistory::MarkEndUnrecorded(std::int64_t run) const {
    const std::string mark = UnrecordedEndMark(path_, run);
    // Empty: a name and an inode, which a disk without a free block still gives.
    const int fd = ::open(mark.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        // errno is saved because the check on the next line makes a system call that may change
        // it.
        const int why = errno;
        if (why == EEXIST && HasUnrecordedEndMark(path_, run))
            return;
        throw RunHistoryError("The run history's mark " + mark +
                              " cannot be made: " + std::strerror(why));
    }
    ::close(fd);
    // The mark must outlive a power loss as the entry does.
    const auto slash = path_.rfind('/');
    // "/var/x/h.db" gives "/var/x/", and a path without a slash means the current folder. The new
    // name is an entry in that folder, so it is the folder that has to be synced.
    const std::string folder = slash == std::string::npos ? "." : path_.substr(0, slash + 1);
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

// Copies the write-ahead log into the store and has the next writer start the log from its
// beginning, so that later entries can reuse space the log file already has. Readers or a writer
// in the way are waited for up to the busy timeout; any failure returns false and raises nothing.
bool RunHistory::KeepRoomForTheEnd() {
    std::lock_guard lock(mutex_);
    return sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_RESTART, nullptr, nullptr) ==
           SQLITE_OK;
}

// Takes no lock and begins no transaction; Find and One call it, and TablesOf, with both in place,
// so the parts of an entry belong together.
std::vector<StatementRecord> RunHistory::StatementsOf(std::int64_t run) const {
    Statement select(db_,
                     "SELECT sql, rows, duration_ms FROM statements WHERE run_id = ? ORDER BY seq");
    select.Bind(1, run);
    std::vector<StatementRecord> statements;
    while (select.Step())
        statements.push_back({select.Text(0), select.Int(1), select.Real(2)});
    return statements;
}

std::vector<TableSpace> RunHistory::TablesOf(std::int64_t run) const {
    Statement select(db_,
                     "SELECT name, size_before, size_after FROM run_tables WHERE run_id = ? "
                     "ORDER BY name");
    select.Bind(1, run);
    std::vector<TableSpace> tables;
    while (select.Step())
        tables.push_back({select.Text(0), {OptionalInt(select, 1), OptionalInt(select, 2)}});
    return tables;
}

// Stores the sizes for one run in one transaction. A second call overwrites both database sizes
// and replaces the rows of the tables it names; other tables of the run keep theirs.
void RunHistory::RecordSpace(std::int64_t run, const RunSpace& space) {
    std::lock_guard lock(mutex_);
    Transaction transaction([this](const char* sql) { Execute(sql); });
    // An unknown size is simply not bound, which SQLite takes as NULL. This works because the
    // statement is either new or was cleared by Reset.
    const auto bindOptional = [](Statement& statement, int index,
                                 const std::optional<std::int64_t>& value) {
        if (value)
            statement.Bind(index, *value);
    };
    Statement database(
        db_, "UPDATE runs SET database_size_before = ?, database_size_after = ? WHERE id = ?");
    bindOptional(database, 1, space.database.before);
    bindOptional(database, 2, space.database.after);
    database.Bind(3, run).Step();
    Statement table(db_,
                    "INSERT OR REPLACE INTO run_tables (run_id, name, size_before, size_after) "
                    "VALUES (?, ?, ?, ?)");
    for (const TableSpace& one : space.tables) {
        table.Bind(1, run).Bind(2, one.table);
        bindOptional(table, 3, one.size.before);
        bindOptional(table, 4, one.size.after);
        table.Step();
        table.Reset();
    }
    transaction.Commit();
}

std::vector<RunEntry> RunHistory::Latest(std::size_t count, bool withStatements) const {
    return Find({.count = count, .task = {}, .since = std::nullopt}, withStatements);
}

// Returns the newest entries first. Task names match in any case of ASCII letters, and the limit
// counts entries after both filters.
std::vector<RunEntry> RunHistory::Find(const HistoryQuery& query, bool withStatements) const {
    std::lock_guard lock(mutex_);
    // One snapshot for the entries and their statements.
    Execute("BEGIN");
    std::vector<RunEntry> entries;
    try {
        // An empty task and the earliest time select every entry.
        Statement select(db_, ("SELECT " + std::string(kEntryColumns) +
                               " FROM runs WHERE (? = '' OR task = ? COLLATE NOCASE) AND "
                               "started_us >= ? ORDER BY id DESC LIMIT ?")
                                  .c_str());
        select.Bind(1, query.task)
            .Bind(2, query.task)
            .Bind(3, query.since ? Micros(*query.since) : std::numeric_limits<std::int64_t>::min())
            .Bind(4, static_cast<std::int64_t>(query.count));
        // All rows are read before the statements and table sizes are fetched with queries of
        // their own in the same transaction.
        while (select.Step())
            entries.push_back(ReadEntry(select, path_));
        for (RunEntry& entry : entries) {
            entry.space.tables = TablesOf(entry.id);
            if (withStatements)
                entry.statements = StatementsOf(entry.id);
        }
    } catch (...) {
        // The query is already finalized here, as it lives inside the try block. Without the
        // rollback the shared connection would stay in the transaction and the next BEGIN would
        // fail.
        Execute("ROLLBACK");
        throw;
    }
    Execute("COMMIT");
    return entries;
}

std::optional<RunEntry> RunHistory::One(std::int64_t id) const {
    std::lock_guard lock(mutex_);
    Execute("BEGIN");
    std::optional<RunEntry> entry;
    try {
        Statement select(
            db_, ("SELECT " + std::string(kEntryColumns) + " FROM runs WHERE id = ?").c_str());
        select.Bind(1, id);
        // The id is the primary key, so one step is enough; without a row the result stays empty.
        if (select.Step()) {
            entry = ReadEntry(select, path_);
            entry->space.tables = TablesOf(id);
            entry->statements = StatementsOf(id);
        }
    } catch (...) {
        Execute("ROLLBACK");
        throw;
    }
    Execute("COMMIT");
    return entry;
}

// Gives the newest entry of each task together with the end of its last success, leaving trial
// runs out of both. If run 5 failed and run 7 is still under way, run 5 is returned; if the
// process of run 7 is gone, run 7 is returned as interrupted.
std::vector<RunHistory::TaskLast> RunHistory::LastOfEachTask() const {
    std::lock_guard lock(mutex_);
    const std::string lastSuccess =
        ", (SELECT max(s.ended_us) FROM runs s WHERE s.task = r.task AND s.trial = 0 AND "
        "s.outcome = 'success') FROM runs r ";
    // Both queries below select the same columns in the same order, with the last success behind
    // the entry, so one reader serves both. A task that never succeeded has NULL there.
    const auto read = [this](const Statement& row) {
        TaskLast task{.last = ReadEntry(row, path_), .lastSuccess = std::nullopt};
        if (!row.IsNull(kAfterEntryColumns))
            task.lastSuccess = FromMicros(row.Int(kAfterEntryColumns));
        return task;
    };
    // The newest entry of each task, running ones included: one whose process is gone reads as
    // interrupted here even before a start has ended it so, and one still under way gives way
    // to the newest that ended.
    Statement select(db_, ("SELECT " + std::string(kEntryColumns) + lastSuccess +
                           "WHERE r.id IN (SELECT max(id) FROM runs WHERE trial = 0 GROUP BY "
                           "task) ORDER BY task")
                              .c_str());
    Statement ended(db_, ("SELECT " + std::string(kEntryColumns) + lastSuccess +
                          "WHERE r.task = ? AND r.trial = 0 AND r.outcome <> 'running' "
                          "ORDER BY r.id DESC LIMIT 1")
                             .c_str());
    std::vector<TaskLast> tasks;
    while (select.Step()) {
        TaskLast task = read(select);
        if (task.last.outcome == RunOutcome::Running) {
            ended.Bind(1, task.last.start.task);
            // Only rows stored with an end are searched. A task whose first run is still under way
            // has none and is left out of the result.
            const bool found = ended.Step();
            if (found)
                task = read(ended);
            ended.Reset();
            if (!found)
                continue;
        }
        tasks.push_back(std::move(task));
    }
    return tasks;
}

// Replaces the survey before it as a whole. Deletion and inserts share a transaction, so a failure
// halfway, such as a task listed twice, leaves the old survey standing.
void RunHistory::KeepHealthSurvey(const HealthSurveyFigures& survey) {
    std::lock_guard lock(mutex_);
    Transaction transaction([this](const char* sql) { Execute(sql); });
    Execute("DELETE FROM last_health_survey");
    Statement insert(db_,
                     "INSERT INTO last_health_survey (task, rows, rows_estimated, "
                     "reclaimable_bytes, bytes_estimated, surveyed_us) VALUES (?, ?, ?, ?, ?, ?)");
    for (const HealthFigure& figure : survey.tasks) {
        insert.Bind(1, figure.task)
            .Bind(2, figure.rows)
            .Bind(3, std::int64_t{figure.rowsEstimated ? 1 : 0})
            .Bind(4, figure.reclaimableBytes)
            .Bind(5, std::int64_t{figure.bytesEstimated ? 1 : 0})
            .Bind(6, Micros(survey.surveyed))
            .Step();
        insert.Reset();
    }
    transaction.Commit();
}

// Gives nothing when the table is empty, which is also the case after a survey without tasks was
// kept.
std::optional<HealthSurveyFigures> RunHistory::LastHealthSurvey() const {
    std::lock_guard lock(mutex_);
    Statement select(db_,
                     "SELECT task, rows, rows_estimated, reclaimable_bytes, bytes_estimated, "
                     "surveyed_us FROM last_health_survey ORDER BY task");
    std::optional<HealthSurveyFigures> survey;
    while (select.Step()) {
        // KeepHealthSurvey writes the same time into every row, so the first one speaks for all.
        if (!survey)
            survey.emplace(HealthSurveyFigures{.surveyed = FromMicros(select.Int(5)), .tasks = {}});
        survey->tasks.push_back({.task = select.Text(0),
                                 .rows = select.Int(1),
                                 .rowsEstimated = select.Int(2) != 0,
                                 .reclaimableBytes = select.Int(3),
                                 .bytesEstimated = select.Int(4) != 0});
    }
    return survey;
}

namespace {

// Gives a form such as 20300102T030405Z: UTC, whole seconds, no colons, and sorted by name the
// files stand in order of time.
std::string UtcStamp(HistoryClock::time_point when) {
    const std::time_t seconds = HistoryClock::to_time_t(when);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return text;
}

// The store and its companions under the new name, each only if there is one and nothing is
// at the new name yet.
void MoveStoreAside(const std::string& path, const std::string& aside) {
    // The companions have to go along: SQLite would take an old log or journal left beside the new
    // store as belonging to it.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        const std::string from = path + suffix;
        struct stat st {};
        if (::lstat(from.c_str(), &st) != 0)
            continue;
        const std::string to = aside + suffix;
        // RENAME_NOREPLACE fails if the target exists, so an earlier store moved aside within the
        // same second is not overwritten.
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
            throw RunHistoryError("it could not be moved aside to " + to + ": " +
                                  std::strerror(errno));
        }
    }
}

}  // namespace

// Opens the history for a program that should run even without one. On success history is set;
// otherwise it is null and notRecorded says why. A corrupt store is moved aside and a new one
// tried once. A refused path is the exception: it reaches the caller as an error.
RunHistoryForRuns OpenRunHistoryForRuns(const std::string& path, HistoryClock::time_point now) {
    RunHistoryForRuns opened;
    try {
        opened.history = std::make_unique<RunHistory>(path);
        return opened;
    } catch (const RunHistoryRefusedError&) {
        throw;
    } catch (const RunHistoryCorruptError& e) {
        const std::string aside = path + ".corrupt-" + UtcStamp(now);
        try {
            MoveStoreAside(path, aside);
        } catch (const RunHistoryError& notMoved) {
            // Both reasons are kept, what is wrong with the store and why it could not be moved.
            // No new store is tried, since the old one may still be in its place.
            opened.notRecorded = std::string(e.what()) + "; " + notMoved.what();
            return opened;
        }
        opened.movedAside =
            std::string(e.what()) + "; it was moved aside to " + aside + " and a new one begun";
    } catch (const RunHistoryError& e) {
        opened.notRecorded = e.what();
        return opened;
    }
    try {
        opened.history = std::make_unique<RunHistory>(path);
    } catch (const RunHistoryRefusedError&) {
        throw;
    } catch (const RunHistoryError& e) {
        // movedAside stays set in this case, so the caller learns both that the old store was
        // moved and that the new one failed.
        opened.notRecorded = e.what();
    }
    return opened;
}

}  // namespace mendrake
