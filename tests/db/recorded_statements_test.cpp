// CTest fixture: test_server

// Every statement a task sends reaches its entry in the run history, whichever way the task
// sends it: through the logging helpers, a page of a row pass, a row of its replay, or straight
// to the session as the merge does. The store is read with the sqlite3 program; the rows it
// counts are checked against what changed in the database, read from a copy made beforehand.
// A page whose commit is unknown (the connection went during its statement) still logs its rows'
// old values, marked.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "app/run_recorder.h"
#include "db/db_engine.h"
#include "db/engine_config.h"
#include "history/run_history.h"
#include "support/duplicate_networks.h"
#include "support/history_store.h"
#include "support/prometheus_samples.h"
#include "support/small_file_system.h"
#include "support/temp_folder.h"
#include "support/test_connection.h"
#include "support/test_database.h"
#include "support/test_installation.h"
#include "tasks/catalogue/mendrake_tasks.h"
#include "tasks/framework/page_batch.h"

namespace mendrake {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class RecordedStatementsTest : public test::DatabaseTest {
  protected:
    // The task as the runner records it: the sessions hand each statement to the recorder.
    void RunRecorded(const std::string& task) {
        RunHistory history(store);
        RunRecorder recorder({.history = &history, .metricsFile = {}, .version = "test"},
                             [this](const std::string& line) { problems.push_back(line); });
        TMendrakeTasks tasks([this](const std::string& line) { lines.push_back(line); },
                             test::TestEngineConfig(db, {.appName = "recorded statements test"}));
        tasks.Engine().Config().SetStatementObserver(
            [&recorder](const StatementFacts& facts) { recorder.Statement(facts); });
        recorder.Begin(task);
        tasks.RunTask(task);
        recorder.End(RunOutcome::Success, "", 0);
    }

    // The rows the stored statements of a kind counted ("UPDATE", "DELETE").
    std::string StoredRows(const std::string& kind) const {
        const auto rows = test::HistoryRows(
            store, "SELECT coalesce(sum(rows), 0) FROM statements WHERE sql LIKE '" + kind + "%'");
        return rows.empty() ? "(none)" : rows[0];
    }

    // The entry's counts agree with the statements kept one by one.
    void ExpectTheEntryAddsUp() const {
        EXPECT_THAT(test::HistoryRows(store,
                                      "SELECT r.statement_count = count(s.seq), r.affected_rows = "
                                      "coalesce(sum(s.rows), 0), r.statement_count > 0 FROM runs r "
                                      "LEFT JOIN statements s ON s.run_id = r.id GROUP BY r.id"),
                    ElementsAre("1|1|1"));
    }

    test::TempFolder folder;
    std::string store = folder.Path() + kRunHistoryFileName;
    std::vector<std::string> lines;
    std::vector<std::string> problems;
};

// FixUnicodeNames: three host names go as one page statement, the one map name as the row's own
// statement.
TEST_F(RecordedStatementsTest, FixUnicodeNamesRecordsItsPageAndRowWrites) {
    db.Exec(
        "INSERT INTO maps (id, name) VALUES (1, E'Floor\\u0001 2'), (2, 'Clean');"
        "INSERT INTO hosts (id, hostguid, name) VALUES (1, 'g1', E'A\\u0001'), (2, 'g2', 'B'),"
        " (3, 'g3', E'C\\u0002'), (4, 'g4', E'D\\uFFFE');"
        "CREATE TABLE maps_before AS SELECT id, name FROM maps;"
        "CREATE TABLE hosts_before AS SELECT id, name FROM hosts");
    RunRecorded("FixUnicodeNames");
    const std::string changed = db.Scalar(
        "SELECT (SELECT count(*) FROM maps m JOIN maps_before b USING (id) WHERE m.name <> "
        "b.name) + (SELECT count(*) FROM hosts h JOIN hosts_before b USING (id) WHERE h.name <> "
        "b.name)");
    ASSERT_EQ(changed, "4");
    EXPECT_EQ(StoredRows("UPDATE"), changed);
    ExpectTheEntryAddsUp();
    EXPECT_THAT(problems, ElementsAre());
}

// RewriteOldHD: one message rewritten, two that are no object deleted.
TEST_F(RecordedStatementsTest, RewriteOldHDRecordsItsRewritesAndItsDelete) {
    db.Exec(
        "INSERT INTO hdticketactivitylog (hdticketactivitylogid, activitylogtype, message) VALUES"
        " (1, 1, '{a: 1}'), (2, 1, '{\"a\":1}'), (3, 1, '[1]'), (4, 1, 'plain'), (5, 1, '{b: 2}');"
        "CREATE TABLE log_before AS SELECT * FROM hdticketactivitylog");
    RunRecorded("RewriteOldHD");
    EXPECT_EQ(StoredRows("UPDATE"),
              db.Scalar("SELECT count(*) FROM hdticketactivitylog l JOIN log_before b USING "
                        "(hdticketactivitylogid) WHERE l.message <> b.message"));
    EXPECT_EQ(StoredRows("DELETE"),
              db.Scalar("SELECT (SELECT count(*) FROM log_before) - (SELECT count(*) FROM "
                        "hdticketactivitylog)"));
    EXPECT_EQ(StoredRows("DELETE"), "2");
    ExpectTheEntryAddsUp();
}

// The merge sends its statements straight to the session, in a transaction of its own.
TEST_F(RecordedStatementsTest, TheNetworkMergeRecordsWhatItDeletes) {
    const std::string tables[] = {"networks",  "addresses",    "maps",       "mapsicons",
                                  "mapslines", "mapspictures", "mapsshapes", "mapstexts"};
    db.Exec(test::kDuplicateNetworksWithMaps);
    std::string sumOfRows = "SELECT 0";
    for (const std::string& table : tables)
        sumOfRows += " + (SELECT count(*) FROM " + table + ")";
    const long before = std::stol(db.Scalar(sumOfRows));
    RunRecorded("CleanupDuplicatedNetworksAndMaps");
    const long gone = before - std::stol(db.Scalar(sumOfRows));
    ASSERT_GT(gone, 0);
    EXPECT_EQ(StoredRows("DELETE"), std::to_string(gone));
    EXPECT_NE(StoredRows("UPDATE"), "0");  // addresses and maps moved to the surviving network
    ExpectTheEntryAddsUp();
}

// The connection goes while the page statement runs (its own trigger ends its session): outside
// a transaction the page may have committed, so the rows' lines, with their old values, are
// logged marked before the error.
TEST_F(RecordedStatementsTest, APageWhoseCommitIsUnknownLogsItsRowsMarked) {
    db.Exec(
        "INSERT INTO hosts (id, hostguid, name) VALUES (1, 'g1', E'A\\u0001'),"
        " (2, 'g2', E'B\\u0002');"
        "CREATE FUNCTION cut_connection() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
        "PERFORM pg_terminate_backend(pg_backend_pid()); RETURN NEW; END $$;"
        "CREATE TRIGGER cut BEFORE UPDATE ON hosts FOR EACH ROW EXECUTE FUNCTION "
        "cut_connection()");
    TMendrakeTasks tasks([this](const std::string& line) { lines.push_back(line); },
                         test::TestEngineConfig(db, {.appName = "recorded statements test"}));
    EXPECT_ANY_THROW(tasks.RunTask("FixUnicodeNames"));
    const std::string marker = std::string(" ") + kCommitUnknownMarker;
    EXPECT_THAT(lines, Contains("Fixing Hosts.Id=1 Old=\"A\x01\" New=\"A\"" + marker));
    EXPECT_THAT(lines, Contains("Fixing Hosts.Id=2 Old=\"B\x02\" New=\"B\"" + marker));
    // The trigger ran before the row changed: nothing was written, as the marker allowed.
    EXPECT_EQ(db.Scalar("SELECT count(*) FROM hosts WHERE name IN ('A', 'B')"), "0");
}

// Fills the file system that holds `folder` up to its last byte.
void FillTheDisk(const std::string& folder) {
    const int fd = ::open((folder + "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    const int why = errno;
    ::close(fd);
    ASSERT_EQ(why, ENOSPC);
}

// The history beside the program on a disk that fills up: a run it cannot record still runs,
// with a line that says so; a run during which the disk fills keeps its end and its counts, or,
// when not even its end can be written, is unrecorded, never interrupted.
class HistoryOnAFullDiskTest : public RecordedStatementsTest {
  protected:
    void SetUp() override {
        RecordedStatementsTest::SetUp();
        ASSERT_TRUE(disk.Mounted())
            << "this test needs a small tmpfs on " << diskFolder
            << " and could not mount one (run the database tests as root, allowed to mount): "
            << disk.Error();
    }

    std::string diskFolder = folder.Path() + "disk/";
    test::SmallFileSystem disk{diskFolder, "4m"};
    std::string diskStore = diskFolder + kRunHistoryFileName;
};

// The metrics file, on another disk, is written all the same and says the run went unrecorded.
TEST_F(HistoryOnAFullDiskTest, ARunThatCannotBeRecordedRunsWithALineSayingSo) {
    FillTheDisk(diskFolder);
    RunHistoryForRuns opened = OpenRunHistoryForRuns(diskStore, HistoryClock::now());
    ASSERT_EQ(opened.history, nullptr);
    const std::string metricsFile = folder.Path() + "mendrake.prom";
    RunRecorder recorder({.history = nullptr,
                          .metricsFile = metricsFile,
                          .version = "test",
                          .notRecorded = opened.notRecorded,
                          .notice = {}},
                         [this](const std::string& line) { problems.push_back(line); });
    recorder.Begin("ResetLastDBPurge");
    TMendrakeTasks tasks([this](const std::string& line) { lines.push_back(line); },
                         test::TestEngineConfig(db, {.appName = "recorded statements test"}));
    tasks.RunTask("ResetLastDBPurge");
    recorder.End(RunOutcome::Success, "", 0);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_THAT(problems[0], ::testing::StartsWith(std::string(kNotRecordedLine) +
                                                   "The run history " + diskStore));
    EXPECT_THAT(lines, Contains("[ResetLastDBPurge - END]"));
    const std::string text = test::ReadTextFile(metricsFile);
    const test::ProgramOutput check =
        test::RunProgram({"/usr/bin/promtool", "check", "metrics"}, text);
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err << text;
    EXPECT_EQ(test::PrometheusSamples(text)["mendrake_history_last_run_recorded"], "0");
}

TEST_F(HistoryOnAFullDiskTest, ADiskThatFillsDuringTheRunLeavesItsEndAndCounts) {
    RunHistory history(diskStore);
    RunRecorder recorder({.history = &history, .metricsFile = {}, .version = "test"},
                         [this](const std::string& line) { problems.push_back(line); });
    recorder.Begin("FixUnicodeNames");
    FillTheDisk(diskFolder);
    // Long statements, more than the room the store keeps: some batches cannot be written.
    const int sent = 1000;
    for (int i = 0; i < sent; ++i) {
        recorder.Statement({.sql = "UPDATE hosts SET name = '…' WHERE id = " + std::to_string(i) +
                                   " AND " + std::string(3000, 'x') + " IS NULL",
                            .rows = 1,
                            .durationMs = 0.5});
    }
    recorder.End(RunOutcome::Success, "", 0);
    EXPECT_THAT(problems, Contains(HasSubstr("Statements are missing in the run history")));
    // Read by another reader: ended, not left running for the next start to call interrupted.
    EXPECT_THAT(test::HistoryRows(diskStore,
                                  "SELECT outcome, statement_count, affected_rows, "
                                  "ended_us IS NOT NULL FROM runs"),
                ElementsAre("success|" + std::to_string(sent) + "|" + std::to_string(sent) + "|1"));
}

// The disk fills during the run, and its end (an ERROR line longer than the room the store kept
// for the end) cannot be written, not even at the program's exit. The run's process, a child
// here so that it can be gone as a finished program is, leaves the run marked: the next start
// ends the entry as unrecorded, never as interrupted. The metrics file, on another disk, says so
// in a form promtool accepts.
TEST_F(HistoryOnAFullDiskTest, AnEndThatCannotBeWrittenEvenAtTheExitIsUnrecorded) {
    const std::string metricsFile = folder.Path() + "mendrake.prom";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int status = 0;
        try {
            RunHistory history(diskStore);
            RunRecorder recorder({.history = &history, .metricsFile = metricsFile, .version = "t"},
                                 {});
            recorder.Begin("ResetLastDBPurge");
            FillTheDisk(diskFolder);
            if (::testing::Test::HasFatalFailure())
                ::_exit(3);
            recorder.End(RunOutcome::Error, "ERROR: " + std::string(256 * 1024, 'e'), 1);
        } catch (...) {
            status = 4;
        }
        ::_exit(status);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the run's process: " << status;
    // A cleanup makes room before anything reads the store again: a reader needs the shared
    // memory file, which the writer removes as it closes the store.
    std::filesystem::remove(diskFolder + "filler");
    EXPECT_THAT(test::HistoryRows(diskStore, "SELECT outcome, ended_us IS NULL FROM runs"),
                ElementsAre("running|1"))
        << "the end was written after all: this test no longer shows an end that cannot be";

    const std::string text = test::ReadTextFile(metricsFile);
    const test::ProgramOutput check =
        test::RunProgram({"/usr/bin/promtool", "check", "metrics"}, text);
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err << text;
    auto samples = test::PrometheusSamples(text);
    EXPECT_EQ(samples["mendrake_history_last_run_recorded"], "0");
    EXPECT_EQ(
        samples[R"(mendrake_task_last_run_outcome{task="ResetLastDBPurge",outcome="unrecorded"})"],
        "1");
    EXPECT_EQ(
        samples[R"(mendrake_task_last_run_outcome{task="ResetLastDBPurge",outcome="interrupted"})"],
        "0");

    // The next start.
    RunHistory next(diskStore);
    const RunHistory::EndedRuns ended = next.EndInterruptedRuns();
    EXPECT_EQ(ended.unrecorded, 1);
    EXPECT_EQ(ended.interrupted, 0);
    EXPECT_THAT(test::HistoryRows(diskStore, "SELECT task, outcome FROM runs"),
                ElementsAre("ResetLastDBPurge|unrecorded"));
    EXPECT_FALSE(std::filesystem::exists(diskStore + "-unrecorded-1"));
}

}  // namespace
}  // namespace mendrake
