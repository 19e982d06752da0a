// CTest fixture: test_server

// The survey's own counts for the tasks whose work depends on a pass over the data: the
// duplicate networks the merge removes and the suspect rows the Unicode repair reads. Each is
// checked twice: against the number the seeded rows were made to hold, and against what the task
// then really does, as the server shows it to a connection of the test's own.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "app/health_report_text.h"
#include "app/health_survey.h"
#include "db/db_engine.h"
#include "support/test_connection.h"
#include "support/test_database.h"
#include "tasks/catalogue/mendrake_tasks.h"

namespace mendrake {
namespace {

HealthReport Survey(const test::TestDatabase& db) {
    TMendrakeTasks tasks([](const std::string&) {},
                         test::TestEngineConfig(db, {.appName = "health counts test"}));
    tasks.CheckConnection();
    return SurveyHealth(tasks.Engine().Session(), {});
}

void RunTask(const test::TestDatabase& db, const std::string& task) {
    TMendrakeTasks tasks([](const std::string&) {},
                         test::TestEngineConfig(db, {.appName = "health counts test"}));
    tasks.RunTask(task);
}

const HealthLine& LineOf(const HealthReport& report, const std::string& task) {
    const auto it = std::find_if(report.lines.begin(), report.lines.end(),
                                 [&](const HealthLine& line) { return line.task == task; });
    if (it == report.lines.end())
        throw std::runtime_error("no line for " + task);
    return *it;
}

const HealthStatementFigure& FigureOf(const HealthLine& line, const std::string& table,
                                      const std::string& what) {
    const auto it = std::find_if(line.statements.begin(), line.statements.end(),
                                 [&](auto& f) { return f.table == table && f.what == what; });
    if (it == line.statements.end())
        throw std::runtime_error("no figure for " + table + " (" + what + ") of " + line.task);
    return *it;
}

long long Count(const test::TestDatabase& db, const std::string& sql) {
    return std::stoll(db.Scalar(sql));
}

// Top-level networks keyed by start address, mask and router flag: two groups of three and two
// (three duplicates), beside networks that only look alike (another router flag, a deleted one,
// a child network). Every network has an address, so the merge's removal of unused networks
// takes none and the networks that go are the duplicates.
TEST(HealthCountsTest, TheMergeCountsTheDuplicateNetworksItThenRemoves) {
    const test::TestDatabase db;
    db.Exec(
        "INSERT INTO networks (id, name, startaddress, networkmask, behindrouter, "
        "parentnetwork_id, deleted) VALUES "
        "(1, 'a', '10.0.1.0', '255.255.255.0', false, -1, false),"
        "(2, 'a copy', '10.0.1.0', '255.255.255.0', false, 0, false),"
        "(3, 'a copy', '10.0.1.0', '255.255.255.0', false, NULL, false),"
        "(4, 'b', '10.0.2.0', '255.255.255.0', true, -1, false),"
        "(5, 'b copy', '10.0.2.0', '255.255.255.0', true, -1, false),"
        "(6, 'c', '10.0.3.0', '255.255.255.0', false, -1, false),"
        "(7, 'a behind a router', '10.0.1.0', '255.255.255.0', true, -1, false),"
        "(8, 'a deleted', '10.0.1.0', '255.255.255.0', false, -1, true),"
        "(9, 'a child', '10.0.1.0', '255.255.255.0', false, 6, false);"
        "INSERT INTO addresses (network_id, address) SELECT id, '10.0.0.' || id FROM networks");
    constexpr long long kDuplicates = 3;

    const HealthLine line = LineOf(Survey(db), "CleanupDuplicatedNetworksAndMaps");
    const HealthStatementFigure& figure =
        FigureOf(line, "Networks", "duplicate networks merged into the oldest");
    ASSERT_TRUE(figure.rows) << figure.note;
    EXPECT_FALSE(figure.estimate);
    EXPECT_EQ(*figure.rows, kDuplicates);
    EXPECT_TRUE(line.recommended);
    EXPECT_NE(line.evidence.find("duplicate networks"), std::string::npos) << line.evidence;

    const long long before = Count(db, "SELECT count(*) FROM networks");
    RunTask(db, "CleanupDuplicatedNetworksAndMaps");
    EXPECT_EQ(before - Count(db, "SELECT count(*) FROM networks"), *figure.rows);
    EXPECT_EQ(Count(db, "SELECT count(*) FROM networks WHERE id IN (2, 3, 5)"), 0);

    const HealthLine after = LineOf(Survey(db), "CleanupDuplicatedNetworksAndMaps");
    EXPECT_EQ(FigureOf(after, "Networks", "duplicate networks merged into the oldest").rows, 0);
}

// More suspect rows than one search of the repair lists (20,000 keys) and than one of its pages
// (10,000 rows), in a table searched by its columns together (Hosts) and one searched by a single
// column (Maps); beside them rows that hold only what XML allows (tab, line feed, other letters).
TEST(HealthCountsTest, TheUnicodeRepairCountsTheSuspectRowsItThenReads) {
    const test::TestDatabase db;
    constexpr long long kSuspectHosts = 20'003, kSuspectMaps = 10'002;
    db.Exec(
        "INSERT INTO hosts (id, hostguid, name, info1, description) "
        "SELECT i, 'guid-' || i, CASE i % 3 WHEN 0 THEN 'h' || chr(1) ELSE 'h' END, "
        "CASE i % 3 WHEN 1 THEN 'i' || chr(65535) ELSE NULL END, "
        "CASE i % 3 WHEN 2 THEN 'd' || chr(11) || chr(31) ELSE 'd' END "
        "FROM generate_series(1, 20003) i;"
        "INSERT INTO hosts (id, hostguid, name, info1) SELECT i, 'guid-' || i, "
        "'clean' || chr(9) || chr(10) || chr(13), 'Zażółć' FROM generate_series(30001, 30050) i;"
        "INSERT INTO maps (id, name, network_id, parentmap_id) "
        "SELECT i, 'm' || chr(8), 0, -1 FROM generate_series(1, 10002) i;"
        "INSERT INTO maps (id, name, network_id, parentmap_id) "
        "SELECT i, 'map ' || i, 0, -1 FROM generate_series(20001, 20040) i;"
        "CREATE TABLE hosts_before AS SELECT * FROM hosts;"
        "CREATE TABLE maps_before AS SELECT * FROM maps");

    const HealthReport report = Survey(db);
    const HealthLine& line = LineOf(report, "FixUnicodeNames");
    const HealthStatementFigure& hosts = FigureOf(line, "Hosts", "suspect rows");
    const HealthStatementFigure& maps = FigureOf(line, "Maps", "suspect rows");
    ASSERT_TRUE(hosts.rows && maps.rows) << hosts.note << maps.note;
    EXPECT_EQ(*hosts.rows, kSuspectHosts);
    EXPECT_EQ(*maps.rows, kSuspectMaps);
    EXPECT_EQ(line.rows, kSuspectHosts + kSuspectMaps);
    EXPECT_EQ(line.rowsWhat, "suspect rows");
    EXPECT_TRUE(line.recommended);
    EXPECT_NE(HealthReportText(report).find(std::to_string(line.rows) + " suspect rows: "),
              std::string::npos);

    RunTask(db, "FixUnicodeNames");
    // Every suspect row here holds a character the repair removes: each was written back.
    EXPECT_EQ(Count(db,
                    "SELECT count(*) FROM hosts h JOIN hosts_before b USING (id) WHERE "
                    "(h.name, h.info1, h.description) IS DISTINCT FROM "
                    "(b.name, b.info1, b.description)"),
              *hosts.rows);
    EXPECT_EQ(Count(db,
                    "SELECT count(*) FROM maps m JOIN maps_before b USING (id) "
                    "WHERE m.name IS DISTINCT FROM b.name"),
              *maps.rows);

    const HealthLine after = LineOf(Survey(db), "FixUnicodeNames");
    EXPECT_EQ(after.rows, 0);
    EXPECT_FALSE(after.recommended);
}

// The counts go on a second connection beside the survey's own; a database that allows no more
// than the survey's own (and the test's, which stays open) leaves them all to the first, and the
// survey still counts every statement.
TEST(HealthCountsTest, ADatabaseThatAllowsNoSecondConnectionIsSurveyedOnOne) {
    const test::TestDatabase db;
    db.Exec("INSERT INTO hardwareinventory (nodeid) SELECT -1 FROM generate_series(1, 7)");
    db.Exec("ALTER DATABASE " + db.Name() + " CONNECTION LIMIT 2");
    TMendrakeTasks tasks(
        [](const std::string&) {},
        test::TestEngineConfig(db, {.keepConnection = true, .appName = "health counts test"}));
    tasks.CheckConnection();
    const HealthReport report = SurveyHealth(tasks.Engine().Session(), {});
    const HealthLine& line = LineOf(report, "CleanupInventory");
    EXPECT_EQ(line.rows, 7) << line.evidence;
    for (const HealthLine& each : report.lines) {
        for (const HealthStatementFigure& figure : each.statements)
            EXPECT_TRUE(figure.rows || !figure.note.empty()) << each.task << " " << figure.table;
    }
}

}  // namespace
}  // namespace mendrake
