// CTest fixture: test_server

// The checks before a task against the test server: a second session's snapshot before a
// VACUUM, an index a failed CREATE INDEX CONCURRENTLY left invalid before CLUSTER and REINDEX, and
// the server's encoding before a pass over text.

#include "tasks/catalogue/preflight_checks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "db/db_engine.h"
#include "db/engine_config.h"
#include "support/own_session.h"
#include "support/test_connection.h"
#include "support/test_database.h"
#include "tasks/catalogue/mendrake_tasks.h"

namespace mendrake {

void PrintTo(const PreflightFinding& finding, std::ostream* out) {
    *out << (finding.refuses ? "refusal: " : "warning: ") << finding.text;
}

namespace {

using ::testing::Contains;
using ::testing::Field;
using ::testing::HasSubstr;
using ::testing::Not;

std::vector<PreflightFinding> Findings(const test::TestDatabase& db, const std::string& task,
                                       PreflightSettings settings = {}) {
    TMendrakeTasks tasks([](const std::string&) {},
                         test::TestEngineConfig(db, {.appName = "preflight test"}));
    tasks.CheckConnection();
    return RunPreflightChecks(tasks.Engine().Session(), task, settings, nullptr);
}

auto Warning(const std::string& part) {
    return testing::AllOf(Field(&PreflightFinding::refuses, false),
                          Field(&PreflightFinding::text, HasSubstr(part)));
}

auto Refusal(const std::string& part) {
    return testing::AllOf(Field(&PreflightFinding::refuses, true),
                          Field(&PreflightFinding::text, HasSubstr(part)));
}

// A clean database: nothing in the way of the heaviest tasks.
TEST(PreflightChecksTest, ACleanDatabaseHasNoFinding) {
    const test::TestDatabase db;
    for (const char* task : {"DBVacuumFull", "DBHistoryCluster", "ReindexDatabase",
                             "RemoveFAUserSessions", "Truncate_SysLog"}) {
        EXPECT_THAT(Findings(db, task), testing::IsEmpty()) << task;
    }
}

// The session's snapshot is reported once it is as old as the setting says, with its PID and
// application: the limit is the test's clock.
TEST(PreflightChecksTest, ASnapshotHeldByAnotherSessionIsNamedBeforeAVacuum) {
    const test::TestDatabase db;
    test::OwnSession holder(db.UserConnInfo());
    holder.Exec("SET application_name = 'forgotten report'");
    holder.Exec("BEGIN ISOLATION LEVEL REPEATABLE READ");
    holder.Exec("SELECT count(*) FROM hosts WHERE name <> 'secret'");
    const std::string who =
        "session PID " + std::to_string(holder.Pid()) + " (forgotten report) holds a snapshot";

    PreflightSettings settings;
    settings.snapshotAge = std::chrono::seconds(0);
    const auto findings = Findings(db, "DBVacuum", settings);
    EXPECT_THAT(findings, Contains(Warning(who)));
    EXPECT_THAT(findings, Contains(Warning("WHERE name <> '…'")));
    EXPECT_THAT(findings, Not(Contains(Field(&PreflightFinding::text, HasSubstr("secret")))));
    // Not yet as old as an hour; and a task that cleans nothing up does not ask.
    settings.snapshotAge = std::chrono::seconds(3600);
    EXPECT_THAT(Findings(db, "DBVacuum", settings), Not(Contains(Warning(who))));
    settings.snapshotAge = std::chrono::seconds(0);
    EXPECT_THAT(Findings(db, "Truncate_SysLog", settings), Not(Contains(Warning(who))));

    holder.Exec("COMMIT");
    EXPECT_THAT(Findings(db, "DBVacuum", settings), Not(Contains(Warning(who))));
}

TEST(PreflightChecksTest, AnInvalidIndexRefusesTheClusterOnItAndIsNamedBeforeAReindex) {
    const test::TestDatabase db;
    db.Exec(
        "INSERT INTO history (host, servicecounter, type, datetime) VALUES "
        "(1, 1, 1, now()), (1, 1, 1, now())");
    db.Exec("DROP INDEX history_idx_host_servicecounter_type");
    // The duplicates make the unique build fail, which leaves the index behind, invalid.
    EXPECT_ANY_THROW(
        db.Exec("CREATE UNIQUE INDEX CONCURRENTLY history_idx_host_servicecounter_type "
                "ON history (host, servicecounter, type)"));
    ASSERT_EQ(db.Scalar("SELECT count(*) FROM pg_index WHERE NOT indisvalid"), "1");

    EXPECT_THAT(Findings(db, "DBHistoryCluster"),
                Contains(Refusal("The index history_idx_host_servicecounter_type on history is "
                                 "invalid")));
    EXPECT_THAT(Findings(db, "ReindexDatabase"),
                Contains(Warning("history_idx_host_servicecounter_type on history is invalid")));
    // A VACUUM does not ask.
    EXPECT_THAT(Findings(db, "DBVacuum"), testing::IsEmpty());
}

TEST(PreflightChecksTest, AServerEncodingOtherThanUtf8IsWarnedOfBeforeAPassOverText) {
    const test::TestDatabase ascii{test::ServerEncoding::SqlAscii};
    EXPECT_THAT(Findings(ascii, "RemoveFAUserSessions"),
                Contains(Warning("The server's encoding is SQL_ASCII, not UTF8")));
    EXPECT_THAT(Findings(ascii, "DBVacuum"), testing::IsEmpty());
}

}  // namespace
}  // namespace mendrake
