#include "tasks/catalogue/preflight_rules.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "install/preflight_setting.h"
#include "tasks/catalogue/task_plan.h"

namespace mendrake {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr std::uint64_t kMiB = 1 << 20;

// What the checks look at follows from the statements and steps of the catalogue's plans.
TEST(PreflightScope, FollowsFromTheStatementsOfThePlan) {
    const struct {
        const char* task;
        std::vector<PlannedRewrite> rewrites;
        std::vector<std::string> clusterIndexes;
        std::vector<std::string> checks;
    } cases[] = {
        {"DBVacuum", {}, {}, {"snapshots holding back cleanup", "transaction ID age"}},
        {"DBVacuumFull",
         {{"", false}},
         {},
         {"free space for table rewrites", "snapshots holding back cleanup", "transaction ID age"}},
        {"DBHistoryCluster",
         {{"HISTORY", false}},
         {"HISTORY_IDX_HOST_SERVICECOUNTER_TYPE"},
         {"free space for table rewrites", "invalid indexes", "transaction ID age"}},
        {"ReindexDatabase",
         {{"", true}},
         {},
         {"free space for table rewrites", "invalid indexes", "transaction ID age"}},
        {"Truncate_SysLog", {}, {}, {"transaction ID age"}},
    };
    for (const auto& c : cases) {
        const PreflightScope scope = ScopeOfPlan(PlanOfTask(c.task));
        EXPECT_EQ(scope.rewrites, c.rewrites) << c.task;
        EXPECT_EQ(scope.clusterIndexes, c.clusterIndexes) << c.task;
        EXPECT_THAT(scope.CheckNames(), ElementsAreArray(c.checks)) << c.task;
    }
    // The help-desk rebuild stops and starts its search service itself.
    EXPECT_THAT(ScopeOfPlan(PlanOfTask("CleanHelpDesk1_3_v2")).services,
                ElementsAre("TalvekHelpDeskSearch"));
    EXPECT_TRUE(ScopeOfPlan(PlanOfTask("RemoveFAUserSessions")).readsText);
}

// A rewrite needs its size again on every file system it writes, and leaves the margin free.
TEST(PreflightRules, ARewriteMustFitWithItsMarginOnEveryFileSystem) {
    const std::uint64_t rewrite = 40 * kMiB, margin = 64 * kMiB;
    const struct {
        std::uint64_t dataFree;
        std::uint64_t walFree;
        std::vector<std::string> refusedPaths;
    } cases[] = {
        {rewrite + margin, rewrite + margin, {}},                    // exactly enough
        {rewrite + margin - 1, rewrite + margin, {"/srv/pg/data"}},  // a byte short
        {rewrite + margin, rewrite - 1, {"/wal"}},                   // the WAL's disk
        {10 * kMiB, 10 * kMiB, {"/srv/pg/data", "/wal"}},            // neither
        {100 * kMiB * 1024, 100 * kMiB * 1024, {}},                  // plenty
    };
    for (const auto& c : cases) {
        const auto findings = RewriteSpaceFindings(
            "DBVacuumFull", "public.big", rewrite,
            {{"/srv/pg/data", "data directory", c.dataFree}, {"/wal", "WAL", c.walFree}}, margin);
        ASSERT_EQ(findings.size(), c.refusedPaths.size()) << c.dataFree << " " << c.walFree;
        for (std::size_t i = 0; i < findings.size(); ++i) {
            EXPECT_TRUE(findings[i].refuses);
            EXPECT_THAT(findings[i].text, HasSubstr("file system of " + c.refusedPaths[i]));
        }
    }
    const auto refused = RewriteSpaceFindings("DBVacuumFull", "public.big", rewrite,
                                              {{"/d", "data directory, WAL", 30 * kMiB}}, margin);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].text,
              "Not enough free space for DBVacuumFull: rewriting public.big needs 40.0 MiB and "
              "64.0 MiB kept free, but the file system of /d (data directory, WAL) has 30.0 MiB "
              "free");
}

TEST(PreflightRules, WarningsOnEachSideOfTheirLimits) {
    using std::chrono::seconds;
    const HeldSnapshot session{"session PID 4711 (psql)", seconds(60), "2026-12-17 08:00:00",
                               "SELECT * FROM big WHERE name = '…'"};
    EXPECT_FALSE(SnapshotFinding(session, seconds(61)).has_value());
    const auto old = SnapshotFinding(session, seconds(60));
    ASSERT_TRUE(old.has_value());
    EXPECT_FALSE(old->refuses);
    EXPECT_EQ(old->text,
              "A session PID 4711 (psql) holds a snapshot for 1 min 0 s (since 2026-12-17 "
              "08:00:00): SELECT * FROM big WHERE name = '…'; until it ends, cleanup cannot "
              "remove rows that became dead after it began");
    // A slot keeps no time: it is always reported.
    EXPECT_TRUE(
        SnapshotFinding({"replication slot 's' (12 transactions back)", std::nullopt, {}, {}},
                        seconds(3600))
            .has_value());

    EXPECT_FALSE(WraparoundFinding("sf_zovir", 200000000, 200000000).has_value());
    const auto wraparound = WraparoundFinding("sf_zovir", 200000001, 200000000);
    ASSERT_TRUE(wraparound.has_value());
    EXPECT_THAT(wraparound->text, HasSubstr("DBVacuum"));

    EXPECT_FALSE(EncodingFinding("UTF8").has_value());
    EXPECT_THAT(EncodingFinding("SQL_ASCII")->text, HasSubstr("SQL_ASCII, not UTF8"));

    EXPECT_TRUE(InvalidIndexFinding("i", "t", true, false).refuses);
    EXPECT_FALSE(InvalidIndexFinding("i", "t", false, true).refuses);
    const PreflightFinding service = UnknownServiceFinding("CleanHelpDesk1_3_v2", "Search");
    EXPECT_TRUE(service.refuses);
    EXPECT_THAT(service.text, HasSubstr("[Service Search]"));
}

TEST(PreflightSetting, ReadsTheSettingsAndTheSwitchAndRefusesWrongValues) {
    const struct {
        const char* ini;
        std::vector<std::string> arguments;
        bool enabled;
        std::uint64_t marginMiB;
        int snapshotSeconds;
        const char* refusal;  // part of the message when refused
    } cases[] = {
        {"", {"DBVacuum"}, true, 64, 60, nullptr},
        {"[Run]\nPreflightChecks=off\n", {}, false, 64, 60, nullptr},
        {"[run]\npreflightchecks = On\n", {}, true, 64, 60, nullptr},
        {"", {"DBVacuum", "-NoPreflight"}, false, 64, 60, nullptr},
        {"[Run]\nPreflightChecks=on\n", {"/nopreflight"}, false, 64, 60, nullptr},
        {"[Run]\nPreflightSpaceMargin=0\nPreflightSnapshotAge=0\n", {}, true, 0, 0, nullptr},
        {"[Run]\nPreflightSpaceMargin=1048576\n", {}, true, 1048576, 60, nullptr},
        {"[Run]\nPreflightChecks=maybe\n",
         {},
         true,
         0,
         0,
         "PreflightChecks=maybe in section [Run]"},
        {"[Run]\nPreflightSpaceMargin=1048577\n", {}, true, 0, 0, "PreflightSpaceMargin=1048577"},
        {"[Run]\nPreflightSpaceMargin=-1\n", {}, true, 0, 0, "PreflightSpaceMargin=-1"},
        {"[Run]\nPreflightSnapshotAge=1m\n", {}, true, 0, 0, "PreflightSnapshotAge=1m"},
    };
    for (const auto& c : cases) {
        const IniFile ini = IniFile::Parse(c.ini);
        if (c.refusal == nullptr) {
            const PreflightSettings settings = ResolvePreflightSettings(ini, c.arguments);
            EXPECT_EQ(settings.enabled, c.enabled) << c.ini;
            EXPECT_EQ(settings.spaceMarginBytes, c.marginMiB * kMiB) << c.ini;
            EXPECT_EQ(settings.snapshotAge, std::chrono::seconds(c.snapshotSeconds)) << c.ini;
            continue;
        }
        try {
            ResolvePreflightSettings(ini, c.arguments);
            ADD_FAILURE() << c.ini << ": taken";
        } catch (const PreflightSettingError& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.refusal)) << c.ini;
        }
    }
}

}  // namespace
}  // namespace mendrake
