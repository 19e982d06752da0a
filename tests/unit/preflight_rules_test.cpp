/*
 * Tests the preflight rules on made-up values, with no database. A task's plan gives a scope, and
 * the scope names the checks to run. The rules then turn measured values into findings, whose
 * refuses flag separates a refusal from a warning, and into figures that are shown whether or not
 * a limit is passed. The last test covers the settings that switch the checks on or off and set
 * two of their limits.
 */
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

// 1048576 bytes. It turns the margins given in MiB into the bytes that the settings hold, and
// gives the slots round amounts of WAL.
constexpr std::uint64_t kMiB = 1 << 20;

// What the checks look at follows from the statements and steps of the catalogue's plans.
TEST(PreflightScope, FollowsFromTheStatementsOfThePlan) {
    // The free space check appears in just the cases with a rewrite, the transaction ID check in
    // all of them. The order of the names counts too, since ElementsAreArray compares them in
    // sequence.
    const struct {
        const char* task;
        std::vector<PlannedRewrite> rewrites;
        std::vector<std::string> clusterIndexes;
        std::vector<std::string> checks;
    } cases[] = {
        {"DBVacuum",
         {},
         {},
         {"snapshots holding back cleanup", "transaction ID and multixact age"}},
        {"DBVacuumFull",
         {{"", false}},
         {},
         {"free space for table rewrites", "snapshots holding back cleanup",
          "transaction ID and multixact age"}},
        {"DBHistoryCluster",
         {{"HISTORY", false, true}},
         {"HISTORY_IDX_HOST_SERVICECOUNTER_TYPE"},
         {"free space for table rewrites", "invalid indexes", "transaction ID and multixact age"}},
        {"ReindexDatabase",
         {{"", true}},
         {},
         {"free space for table rewrites", "invalid indexes", "transaction ID and multixact age"}},
        {"Truncate_SysLog", {}, {}, {"transaction ID and multixact age"}},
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

TEST(PreflightRules, WarningsOnEachSideOfTheirLimits) {
    using std::chrono::seconds;
    // The fields left out keep their defaults: no transaction count appears in the text, and what
    // is held reads "a snapshot".
    const HeldSnapshot session{"session PID 4711 (psql)", seconds(60), "2026-12-17 08:00:00",
                               "SELECT * FROM big WHERE name = '…'"};
    // The limit itself counts as too old: an age of 60 s gives nothing against 61 s but a finding
    // against 60 s.
    EXPECT_FALSE(SnapshotFinding(session, seconds(61)).has_value());
    const auto old = SnapshotFinding(session, seconds(60));
    // Without a finding the lines below would read an empty optional, so the test stops here.
    ASSERT_TRUE(old.has_value());
    EXPECT_FALSE(old->refuses);
    EXPECT_EQ(old->text,
              "A session PID 4711 (psql) holds a snapshot for 1 min 0 s (since 2026-12-17 "
              "08:00:00): SELECT * FROM big WHERE name = '…'; until it ends, cleanup cannot "
              "remove rows that became dead after it began");
    // An idle transaction with an ID and no snapshot, by its age in time and in IDs.
    HeldSnapshot idle{"session PID 4712", seconds(75), {}, {}, 12, "a transaction ID"};
    // 75 s is written as 1 min 15 s. The empty start time and query leave no brackets or colon
    // behind, and the last field replaces "a snapshot".
    EXPECT_EQ(SnapshotFinding(idle, seconds(60))->text,
              "A session PID 4712 holds a transaction ID for 1 min 15 s, 12 transactions back; "
              "until it ends, cleanup cannot remove rows that became dead after it began");
    // Another login's session shows no time: it may be as old as any, so it is always reported.
    const HeldSnapshot hidden{HiddenSessionHolder(4713), std::nullopt, {}, {}, 3};
    // Reported even against a limit of an hour, because the age is unknown. The text then leaves
    // out "for" and gives only the distance in transactions.
    const auto hiddenFinding = SnapshotFinding(hidden, seconds(3600));
    ASSERT_TRUE(hiddenFinding.has_value());
    EXPECT_THAT(hiddenFinding->text,
                testing::StartsWith("A session PID 4713 (another login; PID and age only) holds "
                                    "a snapshot 3 transactions back;"));
    EXPECT_THAT(HiddenSessionsFinding("Skyfold").text,
                HasSubstr("GRANT pg_read_all_stats TO Skyfold"));

    // A slot: by xmin, by catalog_xmin and by the WAL it keeps; one that holds nothing is not
    // named.
    const struct {
        // The fields are the name, the ages of xmin and catalog_xmin, the WAL kept in bytes and
        // the restart_lsn. A part that is absent is left out of the text, and so is WAL of 0
        // bytes: 'decoder' has a restart_lsn but its text doesn't mention it.
        SlotHold slot;
        const char* text;  // none: no finding
    } slots[] = {
        {{"standby", 12, std::nullopt, 3 * kMiB, "0/3000000"},
         "The replication slot 'standby' holds back cleanup: its xmin is 12 transactions back; "
         "keeps 3.0 MiB of WAL from its restart_lsn 0/3000000 until its consumer reads on or the "
         "slot is dropped"},
        {{"decoder", std::nullopt, 30, 0, "0/3000000"},
         "The replication slot 'decoder' holds back cleanup: its catalog_xmin 30 transactions "
         "back (the system catalogs' cleanup) until its consumer reads on or the slot is "
         "dropped"},
        {{"archive", std::nullopt, std::nullopt, 5 * kMiB, "0/1000000"},
         "The replication slot 'archive' keeps 5.0 MiB of WAL from its restart_lsn 0/1000000 "
         "until its consumer reads on or the slot is dropped"},
        {{"unused", std::nullopt, std::nullopt, std::nullopt, ""}, nullptr},
    };
    for (const auto& c : slots) {
        const auto finding = SlotFinding(c.slot);
        // A row without a text expects no finding, so there is nothing more to compare.
        if (c.text == nullptr) {
            EXPECT_FALSE(finding.has_value()) << c.slot.name;
            continue;
        }
        ASSERT_TRUE(finding.has_value()) << c.slot.name;
        EXPECT_FALSE(finding->refuses);
        EXPECT_EQ(finding->text, c.text);
    }

    // Unlike the snapshot age, a value equal to the limit gives no warning here; the first one
    // reported is 400000001. The transaction ID check below keeps the same rule.
    EXPECT_FALSE(MultixactWraparoundFinding("sf_zovir", 400000000, 400000000).has_value());
    EXPECT_THAT(MultixactWraparoundFinding("sf_zovir", 400000001, 400000000)->text,
                HasSubstr("autovacuum_multixact_freeze_max_age (400000000)"));

    EXPECT_FALSE(WraparoundFinding("sf_zovir", 200000000, 200000000).has_value());
    const auto wraparound = WraparoundFinding("sf_zovir", 200000001, 200000000);
    ASSERT_TRUE(wraparound.has_value());
    EXPECT_THAT(wraparound->text, HasSubstr("DBVacuum"));

    EXPECT_FALSE(EncodingFinding("UTF8").has_value());
    EXPECT_THAT(EncodingFinding("SQL_ASCII")->text, HasSubstr("SQL_ASCII, not UTF8"));

    // This rule returns a finding for every call, so only the flags are tested: true and false
    // refuse, false and true merely warn.
    EXPECT_TRUE(InvalidIndexFinding("i", "t", true, false).refuses);
    EXPECT_FALSE(InvalidIndexFinding("i", "t", false, true).refuses);
    const PreflightFinding service = UnknownServiceFinding("CleanHelpDesk1_3_v2", "Search");
    EXPECT_TRUE(service.refuses);
    // The message names the section with the service's own name in it, so the reader can see which
    // one is meant.
    EXPECT_THAT(service.text, HasSubstr("[Service Search]"));
}

// The figures -Check shows beside the findings: the oldest holder of cleanup by time (a holder
// whose time the server hides has none) and by transaction IDs (slots' xmin included, their
// catalog_xmin not: that holds back the catalogs alone).
TEST(PreflightFigures, TheOldestHolderByTimeAndByTransactionIds) {
    using std::chrono::seconds;
    // The two sessions are chosen so that the orders disagree: the first is younger in time (5 s
    // against 3700 s) but further back in transactions (40 against 7). A figure that used the
    // wrong measure would name the wrong session.
    const HeldSnapshot young{"session PID 1", seconds(5), {}, {}, 40};
    const HeldSnapshot old{"session PID 2", seconds(3700), {}, {}, 7};
    const HeldSnapshot hidden{HiddenSessionHolder(3), std::nullopt, {}, {}, 90};
    // The catalog_xmin of 500 is far larger than any other distance here, so counting it by
    // mistake would show at once. The expected answer is the xmin's 60.
    const SlotHold slot{"standby", 60, 500, std::nullopt, ""};
    const struct {
        const char* name;
        std::vector<HeldSnapshot> held;
        std::vector<SlotHold> slots;
        const char* oldest;   // its value
        const char* horizon;  // its value
    } cases[] = {
        {"nothing held", {}, {}, "none", "not held back"},
        {"two sessions",
         {young, old},
         {},
         "1 h 1 min (session PID 2)",
         "40 transactions back (session PID 1)"},
        {"a hidden session is furthest back",
         {young, hidden},
         {},
         "5 s (session PID 1)",
         "90 transactions back (session PID 3 (another login; PID and age only))"},
        {"a slot's xmin, not its catalog_xmin",
         {young, old},
         {slot},
         "1 h 1 min (session PID 2)",
         "60 transactions back (replication slot 'standby')"},
    };
    for (const auto& c : cases) {
        // The limit doesn't filter the figure: session PID 1 is shown with its 5 s although the
        // limit is 60 s. For 3700 s the text is 1 h 1 min, with the remaining 40 s dropped.
        EXPECT_EQ(OldestSnapshotFigure(c.held, seconds(60)).value, c.oldest) << c.name;
        EXPECT_EQ(CleanupHorizonFigure(c.held, c.slots).value, c.horizon) << c.name;
    }
    // The number keeps the full seconds that the text drops. With no holder it is empty and not 0,
    // so that it can't be taken for an age of zero.
    EXPECT_EQ(OldestSnapshotFigure({old}, seconds(3600)).number, 3700);
    EXPECT_EQ(OldestSnapshotFigure({}, seconds(3600)).number, std::nullopt);

    // The line joins the name, the value and, where there is one, the limit; the count of invalid
    // indexes below has none.
    EXPECT_EQ(PreflightFigureLine(WraparoundFigure(1520, 200000000)),
              "Transaction ID age (age of datfrozenxid): 1520 transactions, warned of beyond "
              "autovacuum_freeze_max_age (200000000)");
    EXPECT_EQ(PreflightFigureLine(InvalidIndexesFigure(0)), "Invalid indexes: 0");
}

TEST(PreflightSetting, ReadsTheSettingsAndTheSwitchAndRefusesWrongValues) {
    // The first row shows the defaults: checks on, a margin of 64 MiB and a snapshot age of 60 s.
    // In rows with a refusal the expected values are never read.
    const struct {
        const char* ini;
        std::vector<std::string> arguments;
        bool enabled;
        // 64 bits are needed for the product with kMiB: the largest margin accepted, 1048576 MiB,
        // is 2 to the power of 40 bytes. One MiB more is refused.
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
        // Switches win over the file: /nopreflight turns the checks off although the setting says
        // on.
        if (c.refusal == nullptr) {
            const PreflightSettings settings =
                ResolvePreflightSettings(ini, ParseProgramOptions(c.arguments, SwitchUsers::Both));
            EXPECT_EQ(settings.enabled, c.enabled) << c.ini;
            EXPECT_EQ(settings.spaceMarginBytes, c.marginMiB * kMiB) << c.ini;
            EXPECT_EQ(settings.snapshotAge, std::chrono::seconds(c.snapshotSeconds)) << c.ini;
            continue;
        }
        try {
            // Returning normally is the failure here. An exception of another type isn't caught
            // below, and gtest reports it as a failure of the whole test.
            ResolvePreflightSettings(ini, ParseProgramOptions(c.arguments, SwitchUsers::Both));
            ADD_FAILURE() << c.ini << ": taken";
        } catch (const PreflightSettingError& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.refusal)) << c.ini;
        }
    }
}

}  // namespace
}  // namespace mendrake
