// CTest fixture: test_server

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <functional>
#include <memory>

#include "db/db_engine.h"
#include "db/db_errors.h"
#include "db/db_session.h"
#include "db/engine_config.h"
#include "db/sql_state.h"
#include "support/task_ends_seen.h"
#include "support/test_connection.h"
#include "support/test_database.h"
#include "tasks/agent_queue/corrupted_streams.h"
#include "tasks/catalogue/mendrake_tasks.h"

namespace mendrake {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;
using Rows = std::vector<std::vector<std::string>>;

constexpr const char* kTask = "TryRemoveCorruptedAgentDataImportQueueStreams";

class AgentQueueTasksTest : public test::DatabaseTest {
  protected:
    // `onLine` runs after each log line is recorded: the moment between two statements of the
    // task, for the tests that change the queue while the task walks it.
    TMendrakeTasks& Tasks(bool keepConnection = false) {
        tasks = std::make_unique<TMendrakeTasks>(
            test::RecordingTaskEnds([this](const std::string& line) {
                lines.push_back(line);
                if (onLine)
                    onLine(line);
            }),
            test::TestEngineConfig(
                db, {.keepConnection = keepConnection, .appName = "agent queue test"}));
        return *tasks;
    }

    std::vector<std::string> ColumnOf(const std::string& sql) const {
        std::vector<std::string> values;
        for (const auto& row : db.Rows(sql))
            values.push_back(row.at(0));
        return values;
    }

    std::vector<std::string> lines;
    std::function<void(const std::string&)> onLine;
    std::unique_ptr<TMendrakeTasks> tasks;
};

TEST_F(AgentQueueTasksTest, DuplicatesGoExceptTheLowestIdOfEachGroup) {
    db.Exec(
        "INSERT INTO agentdataimportqueue (id, hostguid, datamessagetype, stream) VALUES"
        " (1, 'A', 1, 'abc'), (2, 'A', 1, 'abc'), (3, 'A', 1, 'abc'),"
        " (4, 'A', 1, 'abd'),"  // same length, other content
        " (5, 'B', 1, 'abc'), (6, 'A', 2, 'abc'), (7, 'B', 1, 'abc')");
    auto& t = Tasks();
    t.RunTask("RemoveDuplicatesInAgentDataImportQueue");
    const std::string statement =
        "DELETE FROM AgentDataImportQueue WHERE id IN (   SELECT id FROM (     SELECT       id, "
        "hostguid, datamessagetype, length(stream), md5(stream),       ROW_NUMBER() OVER( "
        "PARTITION BY hostguid, datamessagetype, length(stream), md5(stream) ORDER BY id) AS "
        "row_num       FROM AgentDataImportQueue   ) t   WHERE t.row_num > 1 )";
    EXPECT_THAT(lines, ElementsAre("[RemoveDuplicatesInAgentDataImportQueue - BEGIN]",
                                   "SQL: " + statement.substr(0, 255) + "...", "Affected rows: 3",
                                   "[RemoveDuplicatesInAgentDataImportQueue - END]"));
    EXPECT_EQ(db.Rows("SELECT id FROM agentdataimportqueue ORDER BY id"),
              (Rows{{"1"}, {"4"}, {"5"}, {"6"}}));

    lines.clear();
    t.RunTask("RemoveDuplicatesInAgentDataImportQueue");
    EXPECT_THAT(lines, Contains("Affected rows: 0"));
}

TEST_F(AgentQueueTasksTest, AnEmptyQueueIsReindexedAndCompacted) {
    Tasks().RunTask(kTask);
    EXPECT_THAT(lines, ElementsAre("[" + std::string(kTask) + " - BEGIN]",
                                   "SQL: REINDEX TABLE AgentDataImportQueue", "Affected rows: 0",
                                   "SQL: VACUUM FULL AgentDataImportQueue", "Affected rows: 0",
                                   "[" + std::string(kTask) + " - END]"));
}

// The walk probes a page of messages with one statement. Each case runs with pages of one
// message (a probe per message, as a page the server cannot read is probed again), of a few
// messages (so the page boundaries fall among the interesting rows) and of the task's own size:
// the log and the rows left must be the same.
class CorruptedStreamWalkTest : public AgentQueueTasksTest,
                                public ::testing::WithParamInterface<int> {
  protected:
    void Walk(TMendrakeTasks& t) { TryRemoveCorruptedStreamsInPages(t, GetParam()); }
    void Walk() { Walk(Tasks()); }
};

INSTANTIATE_TEST_SUITE_P(ProbePages, CorruptedStreamWalkTest,
                         ::testing::Values(1, 2, 3, kCorruptedStreamProbePage),
                         [](const auto& info) { return "Page" + std::to_string(info.param); });

// Cases that need a statement between two probes: pages that split the messages concerned.
class SmallProbePageWalkTest : public CorruptedStreamWalkTest {};

INSTANTIATE_TEST_SUITE_P(ProbePages, SmallProbePageWalkTest, ::testing::Values(1, 2),
                         [](const auto& info) { return "Page" + std::to_string(info.param); });

TEST_P(CorruptedStreamWalkTest, NullStreamsAreDeletedSoundOnesOfEverySizeStay) {
    db.Exec(
        "INSERT INTO agentdataimportqueue (id, hostguid, datamessagetype, stream) VALUES"
        " (1, 'A', 1, 'one'), (2, 'A', 1, NULL), (3, 'A', 1, 'three'), (4, 'A', 1, NULL),"
        " (5, 'A', 1, ''), (6, 'A', 1, decode(repeat('ab', 100000), 'hex')), (7, 'A', 1, NULL)");
    Walk();
    EXPECT_THAT(
        lines,
        ElementsAre("SQL: REINDEX TABLE AgentDataImportQueue", "Affected rows: 0",
                    "Invalid Stream Id=2", "SQL: DELETE FROM AgentDataImportQueue WHERE Id=2",
                    "Affected rows: 1", "Invalid Stream Id=4",
                    "SQL: DELETE FROM AgentDataImportQueue WHERE Id=4", "Affected rows: 1",
                    "Invalid Stream Id=7", "SQL: DELETE FROM AgentDataImportQueue WHERE Id=7",
                    "Affected rows: 1", "SQL: VACUUM FULL AgentDataImportQueue",
                    "Affected rows: 0"));
    EXPECT_EQ(db.Rows("SELECT id, length(stream) FROM agentdataimportqueue ORDER BY id"),
              (Rows{{"1", "3"}, {"3", "5"}, {"5", "0"}, {"6", "100000"}}));
}

TEST_P(SmallProbePageWalkTest, AMessageDeletedBetweenTheScanAndItsProbeIsReportedAndDeleted) {
    // The page probe reads all its messages before the first deletion of the page, so someone
    // else's deletion must come after the probe of message 2's page and before that of 4's.
    db.Exec(
        "INSERT INTO agentdataimportqueue (id, hostguid, datamessagetype, stream) VALUES"
        " (1, 'A', 1, 'one'), (2, 'A', 1, NULL), (3, 'A', 1, 'three'), (4, 'A', 1, 'four'),"
        " (5, 'A', 1, 'five'), (6, 'A', 1, 'six')");
    onLine = [this](const std::string& line) {
        if (line == "SQL: DELETE FROM AgentDataImportQueue WHERE Id=2")
            db.Exec("DELETE FROM agentdataimportqueue WHERE id = 4");
    };
    Walk();
    EXPECT_THAT(
        lines,
        ElementsAre("SQL: REINDEX TABLE AgentDataImportQueue", "Affected rows: 0",
                    "Invalid Stream Id=2", "SQL: DELETE FROM AgentDataImportQueue WHERE Id=2",
                    "Affected rows: 1", "Invalid Stream Id=4",
                    "SQL: DELETE FROM AgentDataImportQueue WHERE Id=4", "Affected rows: 0",
                    "SQL: VACUUM FULL AgentDataImportQueue", "Affected rows: 0"));
    EXPECT_EQ(db.Rows("SELECT id FROM agentdataimportqueue ORDER BY id"),
              (Rows{{"1"}, {"3"}, {"5"}, {"6"}}));
}

TEST_P(SmallProbePageWalkTest, AStatementTimeoutDuringAProbeEndsTheTaskAndDeletesNoSoundMessage) {
    db.Exec(
        "INSERT INTO agentdataimportqueue (id, hostguid, datamessagetype, stream) VALUES"
        " (1, 'A', 1, NULL), (2, 'A', 1, 'two'), (3, 'A', 1, 'three'), (4, 'A', 1, 'four')");
    std::unique_ptr<PGconn, void (*)(PGconn*)> locker(PQconnectdb(db.SuperuserConnInfo().c_str()),
                                                      PQfinish);
    ASSERT_EQ(PQstatus(locker.get()), CONNECTION_OK);
    auto exec = [&](const char* sql) {
        std::unique_ptr<PGresult, void (*)(PGresult*)> res(PQexec(locker.get(), sql), PQclear);
        ASSERT_EQ(PQresultStatus(res.get()), PGRES_COMMAND_OK) << PQerrorMessage(locker.get());
    };
    // After the first deletion the table is locked by someone else and the task's session gets
    // a short statement timeout, so the next probe (of message 2, or of the page of 3 and 4) is
    // cancelled.
    auto& t = Tasks(true);
    onLine = [&](const std::string& line) {
        if (line != "Affected rows: 1")
            return;
        exec("BEGIN");
        exec("LOCK TABLE agentdataimportqueue IN ACCESS EXCLUSIVE MODE");
        t.Engine().Session().ExecSQL("SET statement_timeout = 200");
    };
    try {
        Walk(t);
        FAIL() << "no exception";
    } catch (const DbServerError& e) {
        EXPECT_TRUE(e.Is(sqlstate::kQueryCanceled)) << e.what();
    }
    exec("ROLLBACK");
    EXPECT_THAT(lines, Contains("Invalid Stream Id=1"));
    for (const char* sound : {"Invalid Stream Id=2", "Invalid Stream Id=3", "Invalid Stream Id=4"})
        EXPECT_THAT(lines, Not(Contains(sound)));
    EXPECT_THAT(lines, Not(Contains("SQL: VACUUM FULL AgentDataImportQueue")));
    EXPECT_EQ(db.Rows("SELECT id FROM agentdataimportqueue ORDER BY id"),
              (Rows{{"2"}, {"3"}, {"4"}}));
}

// A page whose probe the server refuses for a reason other than damage (here the session's
// statement_timeout, which a page of large messages may exceed where each message alone does
// not) is probed message by message: its damaged messages are still deleted and the walk goes
// on. The page probe is made to outlast the timeout for certain by a function of the same name
// that sleeps, ahead of pg_catalog on the task session's search path; the single probes do not
// call it.
TEST_P(CorruptedStreamWalkTest, APageProbeRefusedByTheStatementTimeoutFallsBackToSingleProbes) {
    db.Exec(
        "INSERT INTO agentdataimportqueue (id, hostguid, datamessagetype, stream) VALUES"
        " (1, 'A', 1, 'one'), (2, 'A', 1, NULL), (3, 'A', 1, 'three'), (4, 'A', 1, NULL);"
        "CREATE SCHEMA slow_page;"
        "GRANT USAGE ON SCHEMA slow_page TO PUBLIC;"
        "CREATE FUNCTION slow_page.jsonb_array_elements_text(jsonb) RETURNS SETOF text"
        " LANGUAGE sql AS $$SELECT pg_catalog.jsonb_array_elements_text($1)"
        " FROM pg_catalog.pg_sleep(600)$$");
    auto& t = Tasks(true);
    t.Engine().Session().ExecSQL("SET search_path = slow_page, pg_catalog, public");
    t.Engine().Session().ExecSQL("SET statement_timeout = 300");
    lines.clear();
    Walk(t);
    EXPECT_THAT(
        lines,
        ElementsAre("SQL: REINDEX TABLE AgentDataImportQueue", "Affected rows: 0",
                    "Invalid Stream Id=2", "SQL: DELETE FROM AgentDataImportQueue WHERE Id=2",
                    "Affected rows: 1", "Invalid Stream Id=4",
                    "SQL: DELETE FROM AgentDataImportQueue WHERE Id=4", "Affected rows: 1",
                    "SQL: VACUUM FULL AgentDataImportQueue", "Affected rows: 0"));
    EXPECT_EQ(db.Rows("SELECT id FROM agentdataimportqueue ORDER BY id"), (Rows{{"1"}, {"3"}}));
}

TEST_P(CorruptedStreamWalkTest, AFailedDeletionIsShownTheWalkGoesOnAndTheTaskFailsAfterTheVacuum) {
    // Message 3, inside the page, cannot be deleted: 2 before it is gone already, 5 after it
    // goes all the same.
    db.Exec(
        "INSERT INTO agentdataimportqueue (id, hostguid, datamessagetype, stream) VALUES"
        " (1, 'A', 1, 'one'), (2, 'A', 1, NULL), (3, 'A', 1, NULL), (4, 'A', 1, 'four'),"
        " (5, 'A', 1, NULL);"
        "CREATE FUNCTION keep_message() RETURNS trigger LANGUAGE plpgsql AS"
        " $$BEGIN RAISE EXCEPTION 'message % is kept', OLD.id; END$$;"
        "CREATE TRIGGER keep_third BEFORE DELETE ON agentdataimportqueue FOR EACH ROW"
        " WHEN (OLD.id = 3) EXECUTE FUNCTION keep_message()");
    std::vector<std::string> rowsAtTheFailure;
    onLine = [&](const std::string& line) {
        if (line.find("message 3 is kept") != std::string::npos)
            rowsAtTheFailure = ColumnOf("SELECT id FROM agentdataimportqueue ORDER BY id");
    };
    try {
        Walk();
        FAIL() << "no exception";
    } catch (const std::exception& e) {
        EXPECT_THAT(e.what(), ::testing::HasSubstr("could not be deleted"));
    }
    ASSERT_EQ(lines.size(), 13u);
    EXPECT_THAT(
        std::vector<std::string>(lines.begin(), lines.begin() + 7),
        ElementsAre("SQL: REINDEX TABLE AgentDataImportQueue", "Affected rows: 0",
                    "Invalid Stream Id=2", "SQL: DELETE FROM AgentDataImportQueue WHERE Id=2",
                    "Affected rows: 1", "Invalid Stream Id=3",
                    "SQL: DELETE FROM AgentDataImportQueue WHERE Id=3"));
    EXPECT_THAT(lines[7], ::testing::HasSubstr("message 3 is kept"));
    EXPECT_THAT(std::vector<std::string>(lines.begin() + 8, lines.end()),
                ElementsAre("Invalid Stream Id=5",
                            "SQL: DELETE FROM AgentDataImportQueue WHERE Id=5", "Affected rows: 1",
                            "SQL: VACUUM FULL AgentDataImportQueue", "Affected rows: 0"));
    EXPECT_EQ(rowsAtTheFailure, (std::vector<std::string>{"1", "3", "4", "5"}));
    EXPECT_EQ(db.Rows("SELECT id FROM agentdataimportqueue ORDER BY id"),
              (Rows{{"1"}, {"3"}, {"4"}}));
}

TEST_F(AgentQueueTasksTest, TheCorruptedStreamTaskRefusesATrialRun) {
    db.Exec("INSERT INTO agentdataimportqueue (id, hostguid, datamessagetype) VALUES (1, 'A', 1)");
    EXPECT_THROW(Tasks().RunTask(std::string("!") + kTask), TrialRunRefusedError);
    EXPECT_EQ(db.Scalar("SELECT count(*) FROM agentdataimportqueue"), "1");
}

}  // namespace
}  // namespace mendrake
