// CTest fixture: test_server

// The health survey against the test server. Its counts are compared with what the server itself
// says the statements and tasks do: every counted statement of the catalogue run and rolled back
// on the sample data by a connection of the test's own, and a cleanup task run after the survey
// with the rows counted before and after. The estimate path, the space figures with and without
// pgstattuple, and a survey held up by another session's lock are tried on data made for them.

#include "app/health_survey.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "app/count_query.h"
#include "db/db_engine.h"
#include "db/engine_config.h"
#include "db/statement_canceller.h"
#include "db/statement_watcher.h"
#include "platform/process_spawn.h"
#include "support/build_paths.h"
#include "support/own_session.h"
#include "support/test_connection.h"
#include "support/test_database.h"
#include "tasks/catalogue/mendrake_tasks.h"
#include "tasks/catalogue/task_plan.h"
#include "tasks/catalogue/task_registry.h"

namespace mendrake {
namespace {

using ::testing::HasSubstr;

void LoadSampleData(const test::TestDatabase& db) {
    const auto load = RunProcess({db.Server().pgBin + "/psql", "-X", "-q", "-v", "ON_ERROR_STOP=1",
                                  "-d", db.SuperuserConnInfo(), "-f",
                                  test::SourceDir() + "/scripts/sql/sample_data.sql"});
    ASSERT_EQ(load.exitCode, 0) << load.output;
}

std::optional<long long> ScalarOf(PGconn* conn, const std::string& sql) {
    PGresult* result = PQexec(conn, sql.c_str());
    std::optional<long long> value;
    if (PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) == 1)
        value = std::atoll(PQgetvalue(result, 0, 0));
    PQclear(result);
    return value;
}

// The rows the server reports for the statement, run in a transaction that is rolled back; none
// when the server refuses it (a table of another helpdesk version). TRUNCATE reports none: what
// it empties is the table's rows before it less those after, counted in the same transaction.
std::optional<long long> AffectedRowsRolledBack(const test::TestDatabase& db,
                                                const std::string& sql, const CountQuery& count) {
    PGconn* conn = PQconnectdb(db.SuperuserConnInfo().c_str());
    std::optional<long long> rows;
    PQclear(PQexec(conn, "BEGIN"));
    const auto before = ScalarOf(conn, "SELECT count(*) FROM " + count.table);
    PGresult* result = PQexec(conn, sql.c_str());
    const bool ran =
        PQresultStatus(result) == PGRES_COMMAND_OK || PQresultStatus(result) == PGRES_TUPLES_OK;
    if (ran)
        rows = std::atoll(PQcmdTuples(result));
    PQclear(result);
    if (ran && count.verb == "TRUNCATE") {
        const auto after = ScalarOf(conn, "SELECT count(*) FROM " + count.table);
        rows = before && after ? std::optional(*before - *after) : std::nullopt;
    }
    PQclear(PQexec(conn, "ROLLBACK"));
    PQfinish(conn);
    return rows;
}

HealthReport Survey(const test::TestDatabase& db, HealthSurveyOptions options = {}) {
    TMendrakeTasks tasks([](const std::string&) {},
                         test::TestEngineConfig(db, {.appName = "health survey test"}));
    tasks.CheckConnection();
    return SurveyHealth(tasks.Engine().Session(), options);
}

const HealthLine& LineOf(const HealthReport& report, const std::string& task) {
    const auto it = std::find_if(report.lines.begin(), report.lines.end(),
                                 [&](const HealthLine& line) { return line.task == task; });
    if (it == report.lines.end())
        throw std::runtime_error("no line for " + task);
    return *it;
}

// Every DELETE, UPDATE and TRUNCATE of the catalogue whose rows can be read from its text: the
// count is the number the server reports when it runs the statement itself.
TEST(HealthSurveyTest, EveryCountedStatementOfTheCatalogueCountsWhatTheServerThenTouches) {
    const test::TestDatabase db;
    LoadSampleData(db);
    int compared = 0, touching = 0;
    std::set<std::string> seen;
    for (const TaskDefinition& task : TaskCatalogue()) {
        for (const PlannedStep& planned : PlanOfTask(task.name).steps) {
            if (planned.step.kind != PlanStep::Kind::Sql || !seen.insert(planned.step.text).second)
                continue;
            const auto count = CountQueryFor(planned.step.text);
            if (!count)
                continue;
            const auto affected = AffectedRowsRolledBack(db, planned.step.text, *count);
            if (!affected)
                continue;
            ++compared;
            touching += *affected > 0 ? 1 : 0;
            EXPECT_EQ(db.Scalar(count->CountSql()), std::to_string(*affected))
                << task.name << ": " << planned.step.text;
        }
    }
    // The sample data holds what the cleanups look for: most counts are not zero.
    EXPECT_GE(compared, 40);
    EXPECT_GE(touching, 20);
}

// Shapes the catalogue does not use today, each against rows made for it.
TEST(HealthSurveyTest, OtherStatementShapesCountWhatTheServerThenTouches) {
    const test::TestDatabase db;
    db.Exec(
        "CREATE TABLE t (id int, k int, note text); CREATE TABLE u (k int, flag bool);"
        "INSERT INTO t SELECT g, g % 7, CASE WHEN g % 3 = 0 THEN 'x' END "
        "FROM generate_series(1, 200) g;"
        "INSERT INTO u SELECT g, g % 2 = 0 FROM generate_series(0, 6) g, generate_series(1, 3);"
        "GRANT ALL ON t, u TO PUBLIC");
    for (const std::string sql : {
             "DELETE FROM t WHERE note IS NULL RETURNING id",
             "DELETE FROM ONLY public.t AS x USING u WHERE u.k = x.k AND u.flag",
             "delete from \"t\" where id < 50 -- a comment that ends the text",
             "UPDATE t SET note = 'y' FROM u WHERE u.k = t.k AND NOT u.flag",
             "UPDATE t x SET note = (SELECT 'z' FROM u WHERE u.k = x.k LIMIT 1) WHERE x.id > 150;",
             "UPDATE t SET note = 'all'",
             "TRUNCATE TABLE ONLY t",
         }) {
        const auto count = CountQueryFor(sql);
        ASSERT_TRUE(count) << sql;
        const auto affected = AffectedRowsRolledBack(db, sql, *count);
        ASSERT_TRUE(affected) << sql;
        EXPECT_EQ(db.Scalar(count->CountSql()), std::to_string(*affected)) << sql;
    }
}

TEST(HealthSurveyTest, StatementsWhoseRowsCannotBeReadFromTheTextAreNotCounted) {
    for (const std::string sql : {
             "DELETE FROM t WHERE id = $1",
             "UPDATE t SET note = :note WHERE id = :id",
             "DELETE FROM t WHERE CURRENT OF c",
             "WITH gone AS (SELECT 1) DELETE FROM t",
             "TRUNCATE t, u",
             "TRUNCATE t CASCADE",
             "DELETE FROM t; DELETE FROM u",
             "SELECT count(*) FROM t",
             "VACUUM FULL t",
         }) {
        EXPECT_FALSE(CountQueryFor(sql)) << sql;
    }
}

// The survey first, then the task; the rows the task took are counted by the server before and
// after, through a connection of the test's own.
TEST(HealthSurveyTest, ACleanupsCountIsWhatTheTaskThenDeletes) {
    const test::TestDatabase db;
    LoadSampleData(db);
    const HealthReport report = Survey(db);
    for (const std::string task : {"CleanupInventory", "CleanupMapIcons", "CleanupCustomFile_v2"}) {
        const HealthLine& line = LineOf(report, task);
        std::vector<std::string> tables;
        std::vector<long long> before;
        for (const HealthStatementFigure& figure : line.statements) {
            ASSERT_TRUE(figure.rows) << task << " " << figure.table << ": " << figure.note;
            EXPECT_FALSE(figure.estimate);
            if (std::find(tables.begin(), tables.end(), figure.table) == tables.end()) {
                tables.push_back(figure.table);
                before.push_back(std::stoll(db.Scalar("SELECT count(*) FROM " + figure.table)));
            }
        }
        TMendrakeTasks tasks([](const std::string&) {},
                             test::TestEngineConfig(db, {.appName = "health survey test"}));
        tasks.RunTask(task);
        long long surveyed = 0, deleted = 0;
        for (const HealthStatementFigure& figure : line.statements)
            surveyed += *figure.rows;
        for (std::size_t i = 0; i < tables.size(); ++i)
            deleted += before[i] - std::stoll(db.Scalar("SELECT count(*) FROM " + tables[i]));
        EXPECT_GT(surveyed, 0) << task;
        EXPECT_EQ(line.rows, surveyed) << task;
        EXPECT_EQ(surveyed, deleted) << task;
        EXPECT_TRUE(line.recommended) << task;
    }
    // Surveyed again: the same tasks have nothing left to do.
    const HealthReport after = Survey(db);
    for (const std::string task : {"CleanupInventory", "CleanupMapIcons", "CleanupCustomFile_v2"}) {
        EXPECT_EQ(LineOf(after, task).rows, 0) << task;
        EXPECT_FALSE(LineOf(after, task).recommended) << task;
        EXPECT_THAT(LineOf(after, task).evidence, testing::StartsWith("nothing to do")) << task;
    }
}

// Orphaned inventory rows enough for a count to take longer than the tiniest limit; with a
// generous limit the same survey counts them exactly.
TEST(HealthSurveyTest, ACountPastTheTimeLimitGivesThePlannersEstimateMarkedAsSuch) {
    const test::TestDatabase db;
    db.Exec(
        "INSERT INTO hardwareinventory (nodeid) SELECT -g FROM generate_series(1, 300000) g;"
        "ANALYZE hardwareinventory");
    const auto hardware = [](const HealthReport& report) {
        for (const HealthStatementFigure& figure : LineOf(report, "CleanupInventory").statements) {
            if (figure.table == "HardwareInventory")
                return figure;
        }
        throw std::runtime_error("no HardwareInventory count");
    };
    const HealthStatementFigure exact =
        hardware(Survey(db, {.queryTimeout = std::chrono::seconds(60)}));
    ASSERT_TRUE(exact.rows);
    EXPECT_FALSE(exact.estimate);
    EXPECT_EQ(*exact.rows, 300000);

    const HealthReport hurried = Survey(db, {.queryTimeout = std::chrono::milliseconds(5)});
    const HealthStatementFigure estimated = hardware(hurried);
    ASSERT_TRUE(estimated.rows) << estimated.note;
    EXPECT_TRUE(estimated.estimate);
    EXPECT_TRUE(LineOf(hurried, "CleanupInventory").rowsEstimated);
    // The planner's figure, not a count: in the right order of magnitude.
    EXPECT_GT(*estimated.rows, 30000);
    EXPECT_LT(*estimated.rows, 3000000);
}

class HealthSpaceTest : public test::DatabaseTest {
  protected:
    // A table of which nine rows in ten were deleted and vacuumed: its pages stay, mostly empty.
    void SetUp() override {
        db.Exec(
            "CREATE TABLE bloated (id int, pad text) WITH (autovacuum_enabled = off);"
            "ALTER TABLE bloated OWNER TO \"Skyfold\";"
            "INSERT INTO bloated SELECT g, repeat('x', 300) FROM generate_series(1, 40000) g;"
            "DELETE FROM bloated WHERE id % 10 <> 0");
        db.Exec("VACUUM bloated");
        db.Exec("ANALYZE bloated");
    }
    long long ServerApprox() const {
        return std::stoll(db.Scalar(
            "SELECT approx_free_space + dead_tuple_len FROM pgstattuple_approx('bloated')"));
    }
};

TEST_F(HealthSpaceTest, WithoutPgstattupleTheSpaceIsAnEstimateAndTheExtensionIsNotMade) {
    const HealthLine line = LineOf(Survey(db), "DBVacuumFull");
    EXPECT_TRUE(line.recommended);
    EXPECT_TRUE(line.bytesEstimated);
    EXPECT_THAT(line.evidence, HasSubstr("estimate from statistics"));
    EXPECT_THAT(line.evidence, HasSubstr("bloated"));
    EXPECT_EQ(db.Scalar("SELECT count(*) FROM pg_extension WHERE extname = 'pgstattuple'"), "0");
    // Nine tenths of the table's pages are empty: the estimate is of that order.
    const long long size = std::stoll(db.Scalar("SELECT pg_relation_size('bloated')"));
    EXPECT_GT(static_cast<long long>(line.reclaimableBytes), size / 2);
    EXPECT_LE(static_cast<long long>(line.reclaimableBytes), size * 2);
}

TEST_F(HealthSpaceTest, WithPgstattupleInstalledItsMeasureIsUsed) {
    db.Exec("CREATE EXTENSION pgstattuple");
    // Not allowed to the suite user: the survey keeps its estimate rather than failing.
    EXPECT_TRUE(LineOf(Survey(db), "DBVacuumFull").bytesEstimated);

    db.Exec("GRANT EXECUTE ON FUNCTION pgstattuple_approx(regclass) TO \"Skyfold\"");
    const HealthLine line = LineOf(Survey(db), "DBVacuumFull");
    EXPECT_TRUE(line.recommended);
    EXPECT_FALSE(line.bytesEstimated);
    EXPECT_THAT(line.evidence, HasSubstr("pgstattuple_approx"));
    EXPECT_GE(static_cast<long long>(line.reclaimableBytes), ServerApprox());
    const long long all = std::stoll(db.Scalar(
        "SELECT sum(a.approx_free_space + a.dead_tuple_len) FROM pg_class c "
        "JOIN pg_namespace n ON n.oid = c.relnamespace, pgstattuple_approx(c.oid) a "
        "WHERE c.relkind = 'r' AND n.nspname NOT IN ('pg_catalog', 'information_schema')"));
    EXPECT_LE(static_cast<long long>(line.reclaimableBytes), all);
}

// A session holding ACCESS EXCLUSIVE on a table the survey reads: the survey stops at the lock
// timeout with the holder named by the lock-wait watcher, instead of waiting for its end.
TEST(HealthSurveyTest, ALockHeldByAnotherSessionStopsTheSurveyWithTheHolderNamed) {
    const test::TestDatabase db;
    test::OwnSession holder(db.SuperuserConnInfo());
    holder.Exec("SET application_name = 'nightly import'");
    holder.Exec("BEGIN");
    holder.Exec("LOCK TABLE hardwareinventory IN ACCESS EXCLUSIVE MODE");

    TMendrakeTasks tasks([](const std::string&) {},
                         test::TestEngineConfig(db, {.appName = "health survey test"}));
    tasks.Engine().Config().Canceller().SetLockTimeout(std::chrono::seconds(1));
    tasks.CheckConnection();
    std::string error;
    {
        StatementWatcher watcher(tasks.Engine().Config(), ProgressProc{},
                                 [](const std::string&) {});
        try {
            SurveyHealth(tasks.Engine().Session(), {});
        } catch (const DbLockTimeoutError& e) {
            error = e.what();
            ASSERT_TRUE(e.Blocker());
            EXPECT_EQ(e.Blocker()->pid, holder.Pid());
        }
    }
    EXPECT_THAT(error, HasSubstr("nightly import"));
    // Nothing of the survey stays behind on the server.
    EXPECT_EQ(
        db.Scalar("SELECT count(*) FROM pg_locks l JOIN pg_stat_activity a USING (pid) "
                  "WHERE a.application_name LIKE 'health survey test%' AND l.granted "
                  "AND l.locktype = 'relation' AND l.relation = 'hardwareinventory'::regclass"),
        "0");
}

}  // namespace
}  // namespace mendrake
