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
                ElementsAre("lock timeout|The statement waited more than 2 s for a lock|1|"
                            "1700000004500000|3|7|6.75"));
    EXPECT_THAT(Rows("SELECT seq, sql, rows FROM statements ORDER BY seq"),
                ElementsAre("1|VACUUM|0", "2|DELETE FROM syslog WHERE id < '…'|7", "3|ANALYZE|0"));
    // Written ahead and synced: a crash loses no commit, and readers never wait for the run.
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

TEST_F(RunHistoryTest, AVeryLongRunKeepsItsFirstStatementsAndCountsAll) {
    RunHistory history(store);
    const std::int64_t id = history.Begin(StartOf("RemoveFAUserSessions"));
    std::vector<StatementRecord> page(RunHistory::kStatementsKeptPerRun / 2 + 1,
                                      StatementRecord{"UPDATE users SET …", 1, 0.5});
    history.AddStatements(id, page);
    history.AddStatements(id, page);
    const std::int64_t sent = 2 * static_cast<std::int64_t>(page.size());
    EXPECT_THAT(Rows("SELECT statement_count, affected_rows FROM runs"),
                ElementsAre(std::to_string(sent) + "|" + std::to_string(sent)));
    EXPECT_THAT(Rows("SELECT count(*), max(seq) FROM statements"),
                ElementsAre(std::to_string(RunHistory::kStatementsKeptPerRun) + "|" +
                            std::to_string(RunHistory::kStatementsKeptPerRun)));
}

TEST_F(RunHistoryTest, TheOldestEntriesGoWhenTheStoreIsFull) {
    RunHistory history(store);
    for (std::int64_t i = 0; i < RunHistory::kRunsKept + 2; ++i)
        history.Begin(StartOf("Run" + std::to_string(i)));
    EXPECT_THAT(Rows("SELECT count(*), min(task), max(id) FROM runs"),
                ElementsAre(std::to_string(RunHistory::kRunsKept) + "|Run10|" +
                            std::to_string(RunHistory::kRunsKept + 2)));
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

    EXPECT_EQ(history.EndInterruptedRuns(), 2);
    EXPECT_THAT(Rows("SELECT task, outcome FROM runs ORDER BY id"),
                ElementsAre("Killed|interrupted", "PowerLost|interrupted", "StillRunning|running"));
    EXPECT_EQ(history.EndInterruptedRuns(), 0);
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
    EXPECT_EQ(history.EndInterruptedRuns(), 1);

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
