// The run history store: what it keeps of a run, read back by the sqlite3 program; entries of
// processes that are gone; and the files it refuses to open, as everything the program opens
// where a link could be planted.
#include "history/run_history.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <sstream>

#include "support/history_store.h"
#include "support/temp_folder.h"

namespace mendrake {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

HistoryClock::time_point At(std::int64_t micros) {
    return HistoryClock::time_point(std::chrono::microseconds(micros));
}

RunStart StartOf(std::string task, bool trial = false, ProcessIdentity process = ThisProcess()) {
    return {.task = std::move(task),
            .trial = trial,
            .user = "alice (sudo)",
            .version = "1.2.3.4",
            .started = At(1'700'000'000'000'000),
            .process = std::move(process)};
}

// A process that has ended: a child, known by its identity while it ran, then killed and waited
// for.
ProcessIdentity GoneProcess() {
    const pid_t child = ::fork();
    if (child == 0) {
        ::pause();
        _exit(0);
    }
    ProcessIdentity identity = ThisProcess();
    identity.pid = child;
    const std::string stat = test::ReadTextFile("/proc/" + std::to_string(child) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 1));
    std::string field;
    for (int i = 3; i < 22; ++i)
        fields >> field;
    fields >> identity.startTicks;
    EXPECT_TRUE(IsStillRunning(identity));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return identity;
}

class RunHistoryTest : public ::testing::Test {
  protected:
    std::vector<std::string> Rows(const std::string& sql) const {
        return test::HistoryRows(store, sql);
    }

    test::TempFolder folder;
    std::string store = folder.Path() + kRunHistoryFileName;
};

TEST_F(RunHistoryTest, ARunIsKeptWithItsStatementsAndHowItEnded) {
    RunHistory history(store);
    const std::int64_t id = history.Begin(StartOf("DBVacuum"));
    // Begun is on disk before the run does anything: another reader sees it running.
    EXPECT_THAT(Rows("SELECT task, trial, user, version, outcome, ended_us IS NULL FROM runs"),
                ElementsAre("DBVacuum|0|alice (sudo)|1.2.3.4|running|1"));
    history.AddStatements(id, {{"VACUUM", 0, 1.5}, {"DELETE FROM syslog WHERE id < '…'", 7, 2.25}});
    history.AddStatements(id, {{"ANALYZE", 0, 3}});
    history.Finish(id, {.outcome = RunOutcome::LockTimeout,
                        .error = "The statement waited more than 2 s for a lock",
                        .exitStatus = 1,
                        .ended = At(1'700'000'004'500'000)});

    EXPECT_THAT(Rows("SELECT outcome, error, exit_status, ended_us, statement_count, "
                     "affected_rows, statement_ms FROM runs"),
                ElementsAre("lock_timeout|The statement waited more than 2 s for a lock|1|"
                            "1700000004500000|3|7|6.75"));
    EXPECT_THAT(Rows("SELECT seq, sql, rows FROM statements ORDER BY seq"),
                ElementsAre("1|VACUUM|0", "2|DELETE FROM syslog WHERE id < '…'|7", "3|ANALYZE|0"));
    // Written ahead: readers never wait for the run. (The sync at every commit is a setting of
    // the writer's connection, not of the file, so no reader of the file can see it.)
    EXPECT_THAT(Rows("PRAGMA journal_mode"), ElementsAre("wal"));
    struct stat st {};
    ASSERT_EQ(::stat(store.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    const std::vector<RunEntry> read = RunHistory(store).Latest(10, true);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].outcome, RunOutcome::LockTimeout);
    EXPECT_EQ(read[0].ended, At(1'700'000'004'500'000));
    EXPECT_EQ(read[0].statements.size(), 3u);
}

// The limits the README gives: "The first 10,000 statements of a run are kept one by one, the
// count and sums cover all; the newest 1000 runs are kept."
constexpr std::int64_t kDocumentedStatementsKept = 10'000;
constexpr std::int64_t kDocumentedRunsKept = 1000;

TEST_F(RunHistoryTest, AVeryLongRunKeepsItsFirstStatementsAndCountsAll) {
    RunHistory history(store);
    const std::int64_t id = history.Begin(StartOf("RemoveFAUserSessions"));
    std::vector<StatementRecord> page(kDocumentedStatementsKept / 2 + 1,
                                      StatementRecord{"UPDATE users SET …", 1, 0.5});
    history.AddStatements(id, page);
    history.AddStatements(id, page);
    const std::int64_t sent = 2 * static_cast<std::int64_t>(page.size());
    EXPECT_THAT(Rows("SELECT statement_count, affected_rows FROM runs"),
                ElementsAre(std::to_string(sent) + "|" + std::to_string(sent)));
    EXPECT_THAT(Rows("SELECT count(*), max(seq) FROM statements"),
                ElementsAre(std::to_string(kDocumentedStatementsKept) + "|" +
                            std::to_string(kDocumentedStatementsKept)));
}

TEST_F(RunHistoryTest, TheOldestEntriesGoWhenTheStoreIsFull) {
    RunHistory history(store);
    for (std::int64_t i = 0; i < kDocumentedRunsKept + 2; ++i)
        history.Begin(StartOf("Run" + std::to_string(i)));
    EXPECT_THAT(Rows("SELECT count(*), min(task), max(id) FROM runs"),
                ElementsAre(std::to_string(kDocumentedRunsKept) + "|Run10|" +
                            std::to_string(kDocumentedRunsKept + 2)));
}

// A run whose process was killed, or whose machine lost power, never ended its entry. A reader
// shows it interrupted without writing; the program that starts the next run ends it so. An
// entry of a process that still runs stays running for both.
TEST_F(RunHistoryTest, AnEntryOfAProcessThatIsGoneIsInterrupted) {
    ProcessIdentity otherBoot = ThisProcess();
    otherBoot.bootId = "00000000-0000-0000-0000-000000000000";
    RunHistory history(store);
    history.Begin(StartOf("Killed", false, GoneProcess()));
    history.Begin(StartOf("PowerLost", false, otherBoot));
    history.Begin(StartOf("StillRunning"));

    std::vector<std::string> shown;
    for (const RunEntry& entry : history.Latest(10, false))
        shown.push_back(entry.start.task + " " + std::string(OutcomeName(entry.outcome)));
    EXPECT_THAT(shown,
                ElementsAre("StillRunning running", "PowerLost interrupted", "Killed interrupted"));
    EXPECT_THAT(Rows("SELECT DISTINCT outcome FROM runs"), ElementsAre("running"));

    EXPECT_EQ(history.EndInterruptedRuns().interrupted, 2);
    EXPECT_THAT(Rows("SELECT task, outcome FROM runs ORDER BY id"),
                ElementsAre("Killed|interrupted", "PowerLost|interrupted", "StillRunning|running"));
    EXPECT_EQ(history.EndInterruptedRuns().interrupted, 0);
}

// A run whose end was known but could not be written (the disk was full) leaves a mark beside
// the store: it reads as unrecorded, never interrupted, to a reader and to the metrics, and the
// next start ends it so once its process is gone. A run still going keeps its entry running, and
// its end, once written, takes the mark away. A link planted where a mark goes is no mark.
TEST_F(RunHistoryTest, AnEndThatCouldNotBeWrittenIsUnrecordedNeverInterrupted) {
    RunHistory history(store);
    const std::int64_t gone = history.Begin(StartOf("DBVacuumAnalyze", false, GoneProcess()));
    const std::int64_t alive = history.Begin(StartOf("FixUnicodeNames"));
    const std::int64_t written = history.Begin(StartOf("Truncate_SysLog"));
    const std::int64_t linked = history.Begin(StartOf("RewriteOldHD", false, GoneProcess()));
    for (const std::int64_t run : {gone, alive, written})
        history.MarkEndUnrecorded(run);
    history.MarkEndUnrecorded(gone);  // the exit marks it again
    std::filesystem::create_symlink(folder.Path() + "elsewhere",
                                    store + "-unrecorded-" + std::to_string(linked));
    history.Finish(written, {.outcome = RunOutcome::Success, .error = {}, .ended = At(10)});

    struct stat st {};
    ASSERT_EQ(::lstat((store + "-unrecorded-" + std::to_string(gone)).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_FALSE(std::filesystem::exists(store + "-unrecorded-" + std::to_string(written)));

    std::vector<std::string> shown;
    for (const RunEntry& entry : history.Latest(10, false))
        shown.push_back(entry.start.task + " " + std::string(OutcomeName(entry.outcome)));
    EXPECT_THAT(shown, ElementsAre("RewriteOldHD interrupted", "Truncate_SysLog success",
                                   "FixUnicodeNames unrecorded", "DBVacuumAnalyze unrecorded"));
    std::vector<std::string> last;
    for (const auto& task : history.LastOfEachTask())
        last.push_back(task.last.start.task + " " + std::string(OutcomeName(task.last.outcome)));
    EXPECT_THAT(last, ElementsAre("DBVacuumAnalyze unrecorded", "FixUnicodeNames unrecorded",
                                  "RewriteOldHD interrupted", "Truncate_SysLog success"));

    const RunHistory::EndedRuns ended = history.EndInterruptedRuns();
    EXPECT_EQ(ended.unrecorded, 1);
    EXPECT_EQ(ended.interrupted, 1);
    EXPECT_THAT(Rows("SELECT task, outcome, ended_us IS NULL FROM runs ORDER BY id"),
                ElementsAre("DBVacuumAnalyze|unrecorded|1", "FixUnicodeNames|running|1",
                            "Truncate_SysLog|success|0", "RewriteOldHD|interrupted|1"));
    EXPECT_FALSE(std::filesystem::exists(store + "-unrecorded-" + std::to_string(gone)));
    EXPECT_TRUE(std::filesystem::exists(store + "-unrecorded-" + std::to_string(alive)));
    EXPECT_TRUE(std::filesystem::is_symlink(store + "-unrecorded-" + std::to_string(linked)));
}

TEST_F(RunHistoryTest, TheLastRunOfEachTaskLeavesTrialsAndRunningEntriesOut) {
    RunHistory history(store);
    const auto run = [&](const std::string& task, bool trial, RunOutcome outcome,
                         std::int64_t endMicros) {
        const std::int64_t id = history.Begin(StartOf(task, trial));
        if (outcome != RunOutcome::Running)
            history.Finish(
                id, {.outcome = outcome, .error = {}, .exitStatus = 0, .ended = At(endMicros)});
    };
    run("DBVacuum", false, RunOutcome::Success, 10);
    run("DBVacuum", false, RunOutcome::Error, 20);
    run("DBVacuum", true, RunOutcome::Success, 30);
    run("DBVacuum", false, RunOutcome::Running, 0);
    run("Truncate_SysLog", false, RunOutcome::Cancelled, 40);
    run("FixUnicodeNames", false, RunOutcome::Success, 50);
    history.Begin(StartOf("FixUnicodeNames", false, GoneProcess()));
    EXPECT_EQ(history.EndInterruptedRuns().interrupted, 1);

    const auto tasks = history.LastOfEachTask();
    ASSERT_EQ(tasks.size(), 3u);
    EXPECT_EQ(tasks[0].last.start.task, "DBVacuum");
    EXPECT_EQ(tasks[0].last.outcome, RunOutcome::Error);
    EXPECT_EQ(tasks[0].lastSuccess, At(10));
    // An interrupted run is the task's last run, with no end; the success before it stays.
    EXPECT_EQ(tasks[1].last.start.task, "FixUnicodeNames");
    EXPECT_EQ(tasks[1].last.outcome, RunOutcome::Interrupted);
    EXPECT_EQ(tasks[1].last.ended, std::nullopt);
    EXPECT_EQ(tasks[1].lastSuccess, At(50));
    EXPECT_EQ(tasks[2].last.start.task, "Truncate_SysLog");
    EXPECT_EQ(tasks[2].lastSuccess, std::nullopt);
}

// The program runs as root beside files another account could have placed: a link where the
// store or one of SQLite's companions goes, or anything but a regular file there, refuses the
// store (and so the start) with the path named, and what a link leads to is left alone.
TEST_F(RunHistoryTest, AnythingButARegularFileWhereTheStoreGoesIsRefused) {
    const std::string target = folder.Path() + "precious";
    struct Case {
        const char* what;
        std::string path;
        std::function<void(const std::string&)> plant;
        const char* says;
    };
    const auto link = [&](const std::string& path) {
        std::filesystem::create_symlink(target, path);
    };
    const Case cases[] = {
        {"a link as the store", store, link, "is a symbolic link"},
        {"a link as its write-ahead log", store + "-wal", link, "is a symbolic link"},
        {"a link as its shared memory", store + "-shm", link, "is a symbolic link"},
        {"a folder as the store", store,
         [](const std::string& path) { std::filesystem::create_directory(path); },
         "is not a regular file"},
        {"a FIFO as the store", store,
         [](const std::string& path) { ::mkfifo(path.c_str(), 0600); }, "is not a regular file"},
    };
    for (const Case& c : cases) {
        test::WriteTextFile(target, "keep");
        c.plant(c.path);
        try {
            RunHistory history(store);
            ADD_FAILURE() << c.what << " was opened";
        } catch (const RunHistoryError& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.path + " " + c.says)) << c.what;
        }
        EXPECT_EQ(test::ReadTextFile(target), "keep") << c.what;
        std::filesystem::remove(c.path);
        std::filesystem::remove(store);
    }
}

TEST_F(RunHistoryTest, AFileThatIsNoStoreOfOursIsRefusedAndLeftAlone) {
    const struct {
        const char* what;
        std::function<void()> make;
        const char* says;
    } cases[] = {
        {"text", [&] { test::WriteTextFile(store, "not a database, just words\n", 0600); },
         "cannot be used"},
        {"a newer program's store",
         [&] {
             test::RunProgram({"/usr/bin/sqlite3", store, "PRAGMA user_version = 99"});
         },
         "was written by a newer Mendrake"},
    };
    for (const auto& c : cases) {
        c.make();
        const std::string before = test::ReadTextFile(store);
        try {
            RunHistory history(store);
            ADD_FAILURE() << c.what << " was opened";
        } catch (const RunHistoryError& e) {
            EXPECT_THAT(e.what(), HasSubstr(store)) << c.what;
            EXPECT_THAT(e.what(), HasSubstr(c.says)) << c.what;
        }
        EXPECT_EQ(test::ReadTextFile(store), before) << c.what;
        std::filesystem::remove(store);
    }
}

}  // namespace
}  // namespace mendrake

namespace mendrake {
namespace {

// The metrics read the last run of each task from here: a run killed hard must show as
// interrupted before any start has ended its entry so, or the previous success would stand.
TEST_F(RunHistoryTest, AnEntryLeftRunningByAProcessThatIsGoneIsTheTasksLastRun) {
    RunHistory history(store);
    const std::int64_t done = history.Begin(StartOf("DBVacuumAnalyze"));
    history.Finish(done, {.outcome = RunOutcome::Success, .error = {}, .ended = At(10)});
    history.Begin(StartOf("DBVacuumAnalyze", false, GoneProcess()));

    const auto tasks = history.LastOfEachTask();
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0].last.outcome, RunOutcome::Interrupted);
    EXPECT_EQ(tasks[0].lastSuccess, At(10));
    EXPECT_THAT(Rows("SELECT outcome FROM runs ORDER BY id"), ElementsAre("success", "running"));
}

// The layout of the first released store, as that version made it: the step to each later
// version must take a store of the version before, with its entries.
constexpr const char* kVersion1Store = R"sql(
CREATE TABLE runs (id INTEGER PRIMARY KEY, task TEXT NOT NULL, trial INTEGER NOT NULL,
    user TEXT NOT NULL, version TEXT NOT NULL, started_us INTEGER NOT NULL, ended_us INTEGER,
    outcome TEXT NOT NULL, error TEXT NOT NULL DEFAULT '', exit_status INTEGER,
    statement_count INTEGER NOT NULL DEFAULT 0, affected_rows INTEGER NOT NULL DEFAULT 0,
    statement_ms REAL NOT NULL DEFAULT 0, pid INTEGER NOT NULL, process_start INTEGER NOT NULL,
    boot_id TEXT NOT NULL);
CREATE INDEX runs_by_task ON runs (task, trial, id);
CREATE TABLE statements (run_id INTEGER NOT NULL REFERENCES runs (id) ON DELETE CASCADE,
    seq INTEGER NOT NULL, sql TEXT NOT NULL, rows INTEGER NOT NULL, duration_ms REAL NOT NULL,
    PRIMARY KEY (run_id, seq)) WITHOUT ROWID;
INSERT INTO runs VALUES
    (1, 'Truncate_SysLog', 0, 'root', '1.0.0.1', 10, 20, 'lock timeout', 'waited', 1, 1, 0, 2, 1,
     1, 'b'),
    (2, 'DBVacuum', 0, 'root', '1.0.0.1', 30, 40, 'success', '', 0, 1, 5, 3, 1, 1, 'b');
INSERT INTO statements VALUES (2, 1, 'VACUUM', 5, 3);
PRAGMA user_version = 1;
)sql";

TEST_F(RunHistoryTest, AStoreOfEachEarlierVersionIsBroughtUpStepByStep) {
    const struct {
        const char* from;
        std::function<void()> make;
        std::vector<std::string> outcomes;
    } cases[] = {
        {"an empty file (version 0)", [&] { test::WriteTextFile(store, "", 0600); }, {}},
        {"version 1",
         [&] {
             const test::ProgramOutput made =
                 test::RunProgram({"/usr/bin/sqlite3", store}, kVersion1Store);
             ASSERT_EQ(made.exitCode, 0) << made.err;
         },
         {"1|lock_timeout|waited", "2|success|"}},
    };
    for (const auto& c : cases) {
        c.make();
        {
            RunHistory history(store);
            // The new version's words are read back as the outcome they name.
            for (const RunEntry& entry : history.Latest(10, true)) {
                if (entry.id == 1) {
                    EXPECT_EQ(entry.outcome, RunOutcome::LockTimeout) << c.from;
                }
                if (entry.id == 2) {
                    EXPECT_EQ(entry.statements.size(), 1u) << c.from;
                }
            }
        }
        EXPECT_THAT(Rows("PRAGMA user_version"),
                    ElementsAre(std::to_string(RunHistory::kSchemaVersion)))
            << c.from;
        EXPECT_EQ(Rows("SELECT id, outcome, error FROM runs ORDER BY id"), c.outcomes) << c.from;
        // The upgraded store takes a run as a new one does.
        RunHistory history(store);
        const std::int64_t id = history.Begin(StartOf("DBVacuum"));
        history.Finish(id, {.outcome = RunOutcome::LockTimeout, .error = {}, .ended = At(50)});
        EXPECT_THAT(Rows("SELECT outcome FROM runs WHERE id = " + std::to_string(id)),
                    ElementsAre("lock_timeout"))
            << c.from;
        for (const char* suffix : {"", "-wal", "-shm"})
            std::filesystem::remove(store + suffix);
    }
}

// The sizes around a run are kept with it, absent ones as absent, and read back by the readers
// of one entry and of many.
TEST_F(RunHistoryTest, TheSizesAroundARunAreKeptWithIt) {
    RunHistory history(store);
    const std::int64_t id = history.Begin(StartOf("Truncate_SysLog"));
    history.RecordSpace(
        id, {.database = {900'000, 800'000},
             .tables = {{"syslog", {120'000, 8'192}}, {"\"Odd\"", {std::nullopt, 16'384}}}});
    history.Finish(id, {.outcome = RunOutcome::Success, .error = {}, .ended = At(2)});
    EXPECT_THAT(Rows("SELECT database_size_before, database_size_after FROM runs"),
                ElementsAre("900000|800000"));
    EXPECT_THAT(Rows("SELECT name, size_before, size_after FROM run_tables ORDER BY name"),
                ElementsAre("\"Odd\"||16384", "syslog|120000|8192"));
    for (const RunEntry& entry : {*history.One(id), history.Latest(1, false).at(0)}) {
        EXPECT_EQ(entry.space.database.Freed(), 100'000);
        ASSERT_EQ(entry.space.tables.size(), 2u);
        EXPECT_EQ(entry.space.tables[1].table, "syslog");
        EXPECT_EQ(entry.space.tables[1].size.Freed(), 111'808);
        EXPECT_EQ(entry.space.tables[0].size.before, std::nullopt);
        EXPECT_EQ(entry.space.tables[0].size.Freed(), std::nullopt);
    }
    EXPECT_EQ(history.One(id + 1), std::nullopt);
    // A run whose sizes were never read has none, not zero.
    const std::int64_t unread = history.Begin(StartOf("DBVacuum"));
    EXPECT_EQ(history.One(unread)->space.database.before, std::nullopt);
}

// History never keeps maintenance from running: only something other than a regular file where
// the store goes stops a start; a corrupt store is kept aside and a new one begun; a newer
// program's store is left as it is and the runs go unrecorded.
TEST_F(RunHistoryTest, OpenedForRunsOnlyALinkOrSuchRefuses) {
    const auto now = HistoryClock::time_point(std::chrono::seconds(1'766'030'400));  // 2025-12-18
    const std::string aside = store + ".corrupt-20251218T040000Z";
    const std::string garbage = "not a database, just words\n";

    test::WriteTextFile(store, garbage, 0600);
    RunHistoryForRuns opened = OpenRunHistoryForRuns(store, now);
    ASSERT_NE(opened.history, nullptr);
    EXPECT_EQ(opened.notRecorded, "");
    EXPECT_THAT(opened.movedAside, HasSubstr(store + " cannot be used"));
    EXPECT_THAT(opened.movedAside, HasSubstr("moved aside to " + aside + " and a new one begun"));
    EXPECT_EQ(test::ReadTextFile(aside), garbage);
    opened.history->Begin(StartOf("DBVacuum"));
    EXPECT_THAT(Rows("SELECT task FROM runs"), ElementsAre("DBVacuum"));
    opened.history.reset();

    // A newer program's store: not touched, not moved, no run recorded in it.
    test::RunProgram({"/usr/bin/sqlite3", store, "PRAGMA user_version = 99"});
    const std::string newer = test::ReadTextFile(store);
    opened = OpenRunHistoryForRuns(store, now + std::chrono::hours(1));
    EXPECT_EQ(opened.history, nullptr);
    EXPECT_THAT(opened.notRecorded, HasSubstr("was written by a newer Mendrake"));
    EXPECT_EQ(opened.movedAside, "");
    EXPECT_EQ(test::ReadTextFile(store), newer);
    EXPECT_FALSE(std::filesystem::exists(store + ".corrupt-20251218T050000Z"));

    // A link still refuses, and nothing is moved.
    for (const char* suffix : {"", "-wal", "-shm"})
        std::filesystem::remove(store + suffix);
    std::filesystem::create_symlink(aside, store);
    EXPECT_THROW(OpenRunHistoryForRuns(store, now), RunHistoryRefusedError);
    EXPECT_TRUE(std::filesystem::is_symlink(store));
    EXPECT_EQ(test::ReadTextFile(aside), garbage);
}

}  // namespace
}  // namespace mendrake
