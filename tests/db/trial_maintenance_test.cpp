// CTest fixture: test_server

// A trial of a cleanup whose deletions are followed by maintenance: the deletions run in the
// rolled-back transaction and log the rows they took, the maintenance is named and not sent. The
// server says what the deletions would take (a count of the orphans through a connection of the
// test's own), that no table was rewritten (its data file is the same) and that no row changed.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/test_connection.h"
#include "support/test_database.h"
#include "tasks/catalogue/mendrake_tasks.h"
#include "tasks/framework/task_base.h"

namespace mendrake {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Every row of the two tables and of the hosts, as one digest each.
constexpr const char* kDigests =
    "SELECT 'h', md5(coalesce(string_agg(t::text, ',' ORDER BY t::text), '')) FROM "
    "hardwareinventory t UNION ALL SELECT 's', md5(coalesce(string_agg(t::text, ',' ORDER BY "
    "t::text), '')) FROM systeminventory t UNION ALL SELECT 'x', md5(coalesce(string_agg(t::text, "
    "',' ORDER BY t::text), '')) FROM hosts t";

TEST(TrialMaintenanceTest, ATrialOfCleanupInventoryShowsItsDeletionsAndLeavesTheVacuumOut) {
    const test::TestDatabase db;
    db.Exec(
        "INSERT INTO hosts (id, hostguid) VALUES (1, 'a'), (2, 'b');"
        "INSERT INTO hardwareinventory (nodeid) SELECT 1 + g % 5 FROM generate_series(1, 40) g;"
        "INSERT INTO systeminventory (nodeid) SELECT 2 + g % 3 FROM generate_series(1, 30) g");
    const std::string hardwareGone = db.Scalar(
        "SELECT count(*) FROM hardwareinventory hw WHERE hw.nodeid NOT IN (SELECT id FROM hosts)");
    const std::string systemGone = db.Scalar(
        "SELECT count(*) FROM systeminventory s WHERE s.nodeid NOT IN (SELECT id FROM hosts)");
    ASSERT_EQ(hardwareGone, "24");  // nodes 3, 4 and 5 of 1..5, eight rows each
    ASSERT_EQ(systemGone, "20");    // nodes 3 and 4 of 2..4, ten rows each
    const auto files = [&] {
        return db.Rows(
            "SELECT relname, relfilenode::text FROM pg_class WHERE relname IN "
            "('hardwareinventory', 'systeminventory') ORDER BY 1");
    };
    const auto filesBefore = files();
    const auto digestsBefore = db.Rows(kDigests);

    std::vector<std::string> lines;
    TMendrakeTasks tasks([&](const std::string& line) { lines.push_back(line); },
                         test::TestEngineConfig(db, {.appName = "trial maintenance test"}));
    tasks.RunTask("!CleanupInventory");

    std::vector<std::string> logged;
    for (const std::string& line : lines) {
        if (line.starts_with("Affected rows: ") || line.starts_with(kNotRunInTrialPrefix))
            logged.push_back(line);
    }
    EXPECT_THAT(logged,
                ElementsAre("Affected rows: " + hardwareGone, "Affected rows: " + systemGone,
                            "Not run in a trial: VACUUM FULL HardwareInventory",
                            "Not run in a trial: VACUUM FULL SystemInventory"));
    EXPECT_THAT(lines, Not(Contains(HasSubstr("SQL: VACUUM"))));
    EXPECT_THAT(lines, Contains("SQL: ROLLBACK TRANSACTION"));
    EXPECT_EQ(files(), filesBefore) << "a table was rewritten";
    EXPECT_EQ(db.Rows(kDigests), digestsBefore);

    // The same task as a run deletes what the trial showed, and rewrites the tables.
    tasks.RunTask("CleanupInventory");
    EXPECT_EQ(db.Scalar("SELECT count(*) FROM hardwareinventory"), "16");
    EXPECT_EQ(db.Scalar("SELECT count(*) FROM systeminventory"), "10");
    EXPECT_NE(files(), filesBefore);
}

// Maintenance alone has nothing to show in a trial: its trial stays refused.
TEST(TrialMaintenanceTest, ATaskOfMaintenanceAloneStillRefusesItsTrial) {
    const test::TestDatabase db;
    for (const char* task : {"!DBVacuum", "!DBVacuumFull", "!ReindexDatabase"}) {
        TMendrakeTasks tasks([](const std::string&) {},
                             test::TestEngineConfig(db, {.appName = "trial maintenance test"}));
        EXPECT_THROW(tasks.RunTask(task), TrialRunRefusedError) << task;
    }
}

}  // namespace
}  // namespace mendrake
