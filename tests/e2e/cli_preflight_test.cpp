// CTest fixture: test_cluster

// The checks before a task, end to end with mendrake-cli: a cluster of this suite's own on a small
// disk, where a table larger than the free space refuses DBVacuumFull before its first statement
// and one that fits once but not with its WAL is refused too, an installation that does not know
// the help-desk search service, which the help-desk rebuild would stop after committing its
// deletions, and the sessions that hold back a VACUUM. A refusal on a running database comes
// before the service step; the stand-in suite service's record of requests is the witness.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "config/json.h"
#include "config/json_reader.h"
#include "platform/free_space.h"
#include "support/build_paths.h"
#include "support/cli_run.h"
#include "support/cluster_installation.h"
#include "support/own_session.h"
#include "support/test_installation.h"

namespace mendrake {
namespace {

using test::CliRun;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

constexpr std::uint64_t kMargin = 64ULL << 20;  // the setting's default

class CliPreflightTest : public test::CliTest {
  protected:
    static void SetUpTestSuite() {
        cluster = new test::DedicatedCluster(test::SourceDir(), "256m");
    }
    static void TearDownTestSuite() {
        delete cluster;
        cluster = nullptr;
    }

    void SetUp() override {
        cli = test::InstallAroundCluster(installation, services, *cluster, test::CliProgramPath(),
                                         test::kCliPassphrase);
    }

    static std::uint64_t FreeBytes() { return SpaceOfFileSystem(cluster->Dir())->freeBytes; }

    // As df counts it for an unprivileged user, read here without Mendrake's helpers.
    static std::int64_t StatvfsFreeBytes() {
        struct statvfs space {};
        if (::statvfs((cluster->Dir() + "data").c_str(), &space) != 0)
            ADD_FAILURE() << "statvfs of the data directory";
        return static_cast<std::int64_t>(space.f_bavail) *
               static_cast<std::int64_t>(space.f_frsize);
    }

    // -Check TASK -Json: one document on standard output and nothing else.
    Json CheckJson(const std::string& task, int exitCode) const {
        const CliRun run = Run({"-Check", task, "-Json"});
        EXPECT_EQ(run.exitCode, exitCode) << run.out << run.err;
        const auto document = ParseJson(run.out);
        if (!document) {
            ADD_FAILURE() << "not JSON: " << run.out;
            return Json::object();
        }
        EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << "one line: " << run.out;
        EXPECT_EQ(document->value("format", 0), 1);
        EXPECT_EQ(document->value("task", ""), task);
        EXPECT_EQ(document->value("exit_status", -1), exitCode);
        return *document;
    }

    static const Json* Figure(const Json& document, const std::string& namePrefix) {
        for (const Json& figure : document.at("figures")) {
            if (figure.at("name").get<std::string>().starts_with(namePrefix))
                return &figure;
        }
        ADD_FAILURE() << "no figure " << namePrefix << " in " << document.dump();
        return nullptr;
    }

    static inline test::DedicatedCluster* cluster = nullptr;
};

TEST_F(CliPreflightTest, ATableLargerThanTheFreeSpaceRefusesAFullVacuumBeforeItsFirstStatement) {
    // Unlogged, so that filling it writes no WAL onto the small disk; large enough that a copy of
    // it and the margin no longer fit beside it.
    const std::uint64_t before = FreeBytes();
    cluster->Exec(
        "CREATE UNLOGGED TABLE big AS SELECT g AS id, repeat('x', 1000) AS filler "
        "FROM generate_series(1, " +
        std::to_string(before * 6 / 10 / 1200) + ") g");
    const std::uint64_t size = std::stoull(cluster->Scalar("SELECT pg_total_relation_size('big')"));
    ASSERT_LT(FreeBytes(), size + kMargin) << "the table does not fill the disk enough";
    const std::string file = cluster->Scalar("SELECT pg_relation_filenode('big')");

    const CliRun check = Run({"-Check", "DBVacuumFull"});
    EXPECT_EQ(check.exitCode, 1) << check.out << check.err;
    EXPECT_THAT(check.out, HasSubstr("Checks before DBVacuumFull: free space for table rewrites"));
    EXPECT_THAT(check.out, HasSubstr("ERROR: Not enough free space for DBVacuumFull: rewriting "
                                     "big needs "));
    EXPECT_THAT(check.out, HasSubstr("(data directory, WAL) has "));
    EXPECT_EQ(services.State("TalvekSkyfold"), "running");  // -Check touches no other service

    // The same as JSON: the refusal with the free space it was measured against, which statvfs
    // on the data directory confirms (the idle server writes little in between).
    const std::int64_t freeBefore = StatvfsFreeBytes();
    const Json refusal = CheckJson("DBVacuumFull", 1);
    const std::int64_t freeAfter = StatvfsFreeBytes();
    EXPECT_EQ(refusal.value("outcome", ""), "refused");
    ASSERT_EQ(refusal.at("findings").size(), 1u) << refusal.dump();
    EXPECT_EQ(refusal.at("findings")[0].value("refuses", false), true);
    EXPECT_THAT(refusal.at("findings")[0].value("text", ""),
                StartsWith("Not enough free space for DBVacuumFull: rewriting big needs "));
    if (const Json* space = Figure(refusal, "Free space on ")) {
        const std::int64_t measured = space->value("number", std::int64_t{-1});
        EXPECT_GE(measured, std::min(freeBefore, freeAfter) - (1 << 20)) << space->dump();
        EXPECT_LE(measured, std::max(freeBefore, freeAfter) + (1 << 20)) << space->dump();
        EXPECT_EQ(space->value("unit", ""), "bytes");
        EXPECT_EQ(space->value("estimate", false), true);
        EXPECT_THAT(space->value("limit", ""), HasSubstr("an estimate"));
    }

    const CliRun run = Run({"DBVacuumFull"});
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_THAT(run.texts, Contains(StartsWith("[[[ ERROR Not enough free space for DBVacuumFull: "
                                               "rewriting big needs ")));
    EXPECT_THAT(run.texts, Not(Contains(StartsWith("SQL:"))));
    // The server's own record: the table was not rewritten; and the database ran, so the refusal
    // came before the suite's service was asked to stop.
    EXPECT_EQ(cluster->Scalar("SELECT pg_relation_filenode('big')"), file);
    EXPECT_THAT(services.Actions(), IsEmpty());

    // -NoPreflight is for runs: asked for by name, the checks still run and still refuse.
    const CliRun named = Run({"-Check", "DBVacuumFull", "-NoPreflight"});
    EXPECT_EQ(named.exitCode, 1) << named.out << named.err;
    EXPECT_THAT(named.out, HasSubstr("ERROR: Not enough free space for DBVacuumFull: rewriting "
                                     "big needs "));

    // Without the table in the way the same check finds nothing.
    cluster->Exec("TRUNCATE big");
    const CliRun clear = Run({"-Check", "DBVacuumFull"});
    EXPECT_EQ(clear.exitCode, 0) << clear.out << clear.err;
    EXPECT_THAT(clear.out, HasSubstr("Nothing in the way."));
    cluster->Exec("DROP TABLE big");
}

// Data and pg_wal on one small disk: a logged table whose new copy fits but not with the WAL its
// rewrite writes beside it is refused. The table grows until the free space, as the test measures
// it after the server settled its WAL, lies between once and twice the table's size.
TEST_F(CliPreflightTest, ATableWhoseRewriteFitsOnceButNotWithItsWalRefusesAFullVacuum) {
    installation.WriteMendrakeIni(test::DeploymentLines(test::kCliPassphrase, cluster->Password()),
                                  services.IniSections() + test::DatabaseServiceSection(*cluster) +
                                      "\n[Run]\nPreflightSpaceMargin=0\n");
    ASSERT_EQ(cluster->Scalar("SELECT current_setting('wal_level')"), "replica");
    cluster->Exec("CREATE TABLE big (id integer, filler text)");
    const auto settle = [] {
        cluster->Exec("CHECKPOINT");
        cluster->Exec("CHECKPOINT");
    };
    const std::uint64_t step = FreeBytes() / 50;
    std::uint64_t size = 0;
    std::uint64_t free = FreeBytes();
    while (free >= 2 * size) {
        cluster->Exec("INSERT INTO big SELECT g, repeat('x', 1000) FROM generate_series(1, " +
                      std::to_string(step / 1100) + ") g");
        settle();
        size = std::stoull(cluster->Scalar("SELECT pg_total_relation_size('big')"));
        free = FreeBytes();
    }
    ASSERT_GE(free, size) << "the last step filled the disk past the table's own size";

    const CliRun check = Run({"-Check", "DBVacuumFull"});
    EXPECT_EQ(check.exitCode, 1) << check.out << check.err;
    EXPECT_THAT(check.out, HasSubstr("ERROR: Not enough free space for DBVacuumFull: rewriting "
                                     "big needs an estimated "));
    EXPECT_THAT(check.out, HasSubstr(" there (new copy "));
    EXPECT_THAT(check.out, HasSubstr(" + WAL "));
    EXPECT_THAT(check.out, HasSubstr("(data directory, WAL) has "));
    cluster->Exec("DROP TABLE big");
}

// -Check shows the figures it measured even when nothing is in the way, in its text and as JSON;
// each is read again here on a connection of the test's own (or with statvfs) and must agree.
// A snapshot held by another session is below the age that warns, but is the oldest.
TEST_F(CliPreflightTest, TheFiguresOfACheckAgreeWithTheServerInTextAndJson) {
    // An hour: the holder stays below the age that warns however long the runs take.
    installation.WriteMendrakeIni(test::DeploymentLines(test::kCliPassphrase, cluster->Password()),
                                  services.IniSections() + test::DatabaseServiceSection(*cluster) +
                                      "\n[Run]\nPreflightSnapshotAge=3600\n");
    test::OwnSession holder("host=127.0.0.1 port=" + std::to_string(cluster->Port()) +
                            " dbname=sf_zovir user=Skyfold password=" + cluster->Password() +
                            " application_name='nightly report'");
    holder.Exec("BEGIN ISOLATION LEVEL REPEATABLE READ");
    holder.Exec("SELECT count(*) FROM hosts");
    const std::string dataDirectory = cluster->Scalar("SHOW data_directory");
    const std::string freezeMaxAge = cluster->Scalar("SHOW autovacuum_freeze_max_age");
    const auto xidAge = [] {
        return std::stoll(cluster->Scalar(
            "SELECT age(datfrozenxid) FROM pg_database WHERE datname = current_database()"));
    };
    const auto mxidAge = [] {
        return std::stoll(cluster->Scalar(
            "SELECT mxid_age(datminmxid) FROM pg_database WHERE datname = current_database()"));
    };

    const struct {
        const char* task;
        std::vector<std::string> figures;  // the start of each figure's name, in order
    } cases[] = {
        {"DBVacuumFull",
         {"Free space on " + dataDirectory + " (data directory, WAL)",
          "Oldest snapshot or transaction ID of a session", "Cleanup horizon (xmin)",
          "Transaction ID age", "Multixact ID age"}},
        {"DBVacuum",
         {"Oldest snapshot or transaction ID of a session", "Cleanup horizon (xmin)",
          "Transaction ID age", "Multixact ID age"}},
        {"DumpUsers", {"Transaction ID age", "Multixact ID age", "Server encoding"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.task);
        const std::int64_t xidBefore = xidAge();
        const std::int64_t mxidBefore = mxidAge();
        const std::int64_t freeBefore = StatvfsFreeBytes();
        const CliRun text = Run({"-Check", c.task});
        const Json json = CheckJson(c.task, 0);
        const std::int64_t freeAfter = StatvfsFreeBytes();
        EXPECT_EQ(text.exitCode, 0) << text.out << text.err;
        EXPECT_EQ(json.value("outcome", ""), "clear");
        EXPECT_THAT(json.at("findings"), IsEmpty());

        // The text: the checks, one line a figure in the order of the JSON, then "Nothing in the
        // way.".
        const std::vector<std::string> lines = test::SplitLines(text.out);
        ASSERT_EQ(lines.size(), c.figures.size() + 2) << text.out;
        EXPECT_THAT(lines.front(), StartsWith("Checks before " + std::string(c.task) + ": "));
        EXPECT_EQ(lines.back(), "Nothing in the way.");
        ASSERT_EQ(json.at("figures").size(), c.figures.size()) << json.dump();
        for (std::size_t i = 0; i < c.figures.size(); ++i) {
            const Json& figure = json.at("figures")[i];
            const std::string name = figure.value("name", "");
            EXPECT_THAT(name, StartsWith(c.figures[i]));
            // Two runs apart: a time or a free space may have moved on, the name has not.
            EXPECT_THAT(lines[i + 1], StartsWith(name + ": "));
        }

        // The figures against the server's own.
        if (const Json* xid = Figure(json, "Transaction ID age")) {
            EXPECT_GE(xid->value("number", std::int64_t{-1}), xidBefore);
            EXPECT_LE(xid->value("number", std::int64_t{-1}), xidAge());
            EXPECT_THAT(xid->value("limit", ""), HasSubstr("(" + freezeMaxAge + ")"));
            EXPECT_EQ(xid->value("estimate", true), false);
        }
        if (const Json* mxid = Figure(json, "Multixact ID age")) {
            EXPECT_GE(mxid->value("number", std::int64_t{-1}), mxidBefore);
            EXPECT_LE(mxid->value("number", std::int64_t{-1}), mxidAge());
        }
        if (c.figures.front().starts_with("Free space")) {
            const Json* space = Figure(json, "Free space on ");
            ASSERT_NE(space, nullptr);
            const std::int64_t measured = space->value("number", std::int64_t{-1});
            EXPECT_GE(measured, std::min(freeBefore, freeAfter) - (1 << 20));
            EXPECT_LE(measured, std::max(freeBefore, freeAfter) + (1 << 20));
            EXPECT_THAT(lines[1], HasSubstr("an estimate"));
        }
        if (c.figures.front().starts_with("Oldest")) {
            const Json* oldest = Figure(json, "Oldest snapshot");
            ASSERT_NE(oldest, nullptr);
            EXPECT_THAT(
                oldest->value("value", ""),
                HasSubstr("(session PID " + std::to_string(holder.Pid()) + " (nightly report))"));
        }
        if (c.figures.back() == "Server encoding") {
            const Json* encoding = Figure(json, "Server encoding");
            ASSERT_NE(encoding, nullptr);
            EXPECT_EQ(encoding->value("value", ""), cluster->Scalar("SHOW server_encoding"));
        }
    }
    holder.Exec("COMMIT");
}

TEST_F(CliPreflightTest, AServiceTheTaskStopsThatNobodyKnowsRefusesTheRunBeforeItsDeletions) {
    const CliRun run = Run({"CleanHelpDesk1_3_v2"});
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_THAT(run.texts,
                Contains(AllOf(StartsWith("[[[ ERROR CleanHelpDesk1_3_v2 stops and starts the "
                                          "service TalvekHelpDeskSearch"),
                               HasSubstr("[Service TalvekHelpDeskSearch]"))));
    EXPECT_THAT(run.texts, Not(Contains(StartsWith("SQL:"))));

    // The plan says which checks the run makes; the switch turns them off for a run.
    const CliRun plan = Run({"-Plan", "CleanHelpDesk1_3_v2"});
    EXPECT_THAT(plan.out, HasSubstr("Checks on the database before the first statement:\n"
                                    "  snapshots holding back cleanup\n"));
    EXPECT_THAT(plan.out, HasSubstr("  services known to the service manager\n"));
    EXPECT_THAT(plan.out, HasSubstr("1. when the database runs, the checks below first"));
    const CliRun off = Run({"-Plan", "CleanHelpDesk1_3_v2", "-NoPreflight"});
    EXPECT_THAT(off.out, HasSubstr("none: off by [Run] PreflightChecks=off or -NoPreflight"));
    EXPECT_THAT(off.out, Not(HasSubstr("the checks below first")));
}

// A refusal that can be known while the database runs comes before the service step: the suite's
// stand-in service gets no request and the server keeps running as it was. With the database
// stopped the checks can only follow its start, after the suite's service was stopped, and the
// refusal says so.
TEST_F(CliPreflightTest, ARefusalOnARunningDatabaseTouchesNoServiceAndOnAStoppedOneSaysWhy) {
    struct Case {
        const char* what;
        bool databaseRunning;
        std::vector<std::string> actions;  // the stand-in's record of the requests it got
        const char* suiteState;
    };
    const Case cases[] = {
        {"running database", true, {}, "running"},
        {"stopped database", false, {"TalvekSkyfold stop"}, "stopped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cluster->EnsureRunning();
        services.Add("TalvekSkyfold", "running");
        services.ClearActions();
        const std::string startedBefore = cluster->Scalar("SELECT pg_postmaster_start_time()");
        if (!c.databaseRunning) {
            ASSERT_EQ(test::RunProgram({"/bin/sh", "-c", cluster->ServiceCommand("stop")}).exitCode,
                      0);
        }

        const CliRun run = Run({"CleanHelpDesk1_3_v2"});
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        using TextMatcher = ::testing::Matcher<const std::string&>;
        const TextMatcher why = c.databaseRunning
                                    ? TextMatcher(Not(HasSubstr("already stopped")))
                                    : TextMatcher(HasSubstr("suite's service was already stopped"));
        const auto refusal = AllOf(StartsWith("[[[ ERROR CleanHelpDesk1_3_v2 stops and starts the "
                                              "service TalvekHelpDeskSearch"),
                                   why);
        EXPECT_THAT(run.texts, Contains(refusal));
        EXPECT_EQ(services.Actions(), c.actions);
        EXPECT_EQ(services.State("TalvekSkyfold"), c.suiteState);
        ASSERT_TRUE(cluster->Running()) << "the run left the database down";
        const std::string startedAfter = cluster->Scalar("SELECT pg_postmaster_start_time()");
        if (c.databaseRunning)
            EXPECT_EQ(startedAfter, startedBefore) << "the database was restarted";
        else
            EXPECT_NE(startedAfter, startedBefore);
    }
}

// A session of the suite's login holding an old snapshot survives a run that only starts the
// database: the run warns of it with its PID and goes on.
TEST_F(CliPreflightTest, ASnapshotHeldBeforeAVacuumIsWarnedOfAndTheRunGoesOn) {
    installation.WriteMendrakeIni(test::DeploymentLines(test::kCliPassphrase, cluster->Password()),
                                  services.IniSections() + test::DatabaseServiceSection(*cluster) +
                                      "\n[Run]\nPreflightSnapshotAge=0\n");
    test::OwnSession holder("host=127.0.0.1 port=" + std::to_string(cluster->Port()) +
                            " dbname=sf_zovir user=Skyfold password=" + cluster->Password() +
                            " application_name='nightly report'");
    holder.Exec("BEGIN ISOLATION LEVEL REPEATABLE READ");
    holder.Exec("SELECT count(*) FROM hosts");

    const CliRun run = Run({"DBVacuum", "-SkipCheckServiceStatus"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_THAT(run.texts, Contains(StartsWith("Pre-flight warning: A session PID " +
                                               std::to_string(holder.Pid()) +
                                               " (nightly report) holds a snapshot for ")));
    EXPECT_THAT(run.texts, Contains("[DBVacuum - END]"));
    holder.Exec("COMMIT");
}

// Without pg_read_all_stats the suite's login sees a session of another login only by its PID
// and transaction IDs; an idle transaction that wrote holds a transaction ID and no snapshot.
// Both hold back a VACUUM, and -Check says so instead of "Nothing in the way.".
TEST_F(CliPreflightTest, ACheckBeforeAVacuumWarnsOfAnotherLoginsSnapshotAndOfAnIdleWriter) {
    installation.WriteMendrakeIni(test::DeploymentLines(test::kCliPassphrase, cluster->Password()),
                                  services.IniSections() + test::DatabaseServiceSection(*cluster) +
                                      "\n[Run]\nPreflightSnapshotAge=0\n");
    ASSERT_EQ(cluster->Scalar("SELECT pg_has_role('Skyfold', 'pg_read_all_stats', 'MEMBER')"), "f");
    test::OwnSession other("host='" + cluster->Dir() + "socket' port=" +
                           std::to_string(cluster->Port()) + " user=postgres dbname=sf_zovir");
    other.Exec("BEGIN ISOLATION LEVEL REPEATABLE READ");
    other.Exec("SELECT count(*) FROM hosts");
    test::OwnSession writer("host=127.0.0.1 port=" + std::to_string(cluster->Port()) +
                            " dbname=sf_zovir user=Skyfold password=" + cluster->Password());
    writer.Exec("BEGIN");
    writer.Exec("SELECT pg_current_xact_id()");
    ASSERT_EQ(cluster->Scalar("SELECT backend_xmin IS NULL AND backend_xid IS NOT NULL FROM "
                              "pg_stat_activity WHERE pid = " +
                              std::to_string(writer.Pid())),
              "t");

    const CliRun check = Run({"-Check", "DBVacuum"});
    EXPECT_EQ(check.exitCode, 3) << check.out << check.err;
    EXPECT_THAT(check.out, HasSubstr("WARNING: A session PID " + std::to_string(other.Pid()) +
                                     " (another login; PID and age only) holds a snapshot "));
    EXPECT_THAT(check.out, HasSubstr("WARNING: A session PID " + std::to_string(writer.Pid()) +
                                     " holds a transaction ID for "));
    EXPECT_THAT(check.out, HasSubstr("grant it pg_read_all_stats"));
    EXPECT_THAT(check.out, Not(HasSubstr("Nothing in the way.")));
    // As JSON: warnings only, none of which refuses; the horizon is held furthest back by one
    // of the two sessions.
    const Json warned = CheckJson("DBVacuum", 3);
    EXPECT_EQ(warned.value("outcome", ""), "warnings");
    EXPECT_GE(warned.at("findings").size(), 3u) << warned.dump();
    for (const Json& finding : warned.at("findings"))
        EXPECT_EQ(finding.value("refuses", true), false) << finding.dump();
    if (const Json* horizon = Figure(warned, "Cleanup horizon")) {
        EXPECT_THAT(horizon->value("value", ""),
                    ::testing::AnyOf(HasSubstr("session PID " + std::to_string(other.Pid())),
                                     HasSubstr("session PID " + std::to_string(writer.Pid()))));
    }
    other.Exec("COMMIT");
    writer.Exec("ROLLBACK");
}

// A replication slot nobody reads keeps the WAL from its restart_lsn on: -Check DBVacuum names it
// with the slot's restart_lsn as the server gives it.
TEST_F(CliPreflightTest, ACheckBeforeAVacuumNamesASlotThatKeepsWal) {
    struct Slot {
        Slot() { cluster->Exec("SELECT pg_create_physical_replication_slot('forgotten', true)"); }
        ~Slot() {
            try {
                cluster->Exec("SELECT pg_drop_replication_slot('forgotten')");
            } catch (const std::exception& e) {
                ADD_FAILURE() << "the slot 'forgotten' stays: " << e.what();
            }
        }
    } slot;
    cluster->Exec("CREATE TABLE wal_maker AS SELECT g FROM generate_series(1, 100000) g");
    const std::string restartLsn = cluster->Scalar(
        "SELECT restart_lsn FROM pg_replication_slots WHERE slot_name = 'forgotten'");
    ASSERT_EQ(cluster->Scalar("SELECT pg_current_wal_lsn() > '" + restartLsn + "'::pg_lsn"), "t");

    const CliRun check = Run({"-Check", "DBVacuum"});
    EXPECT_EQ(check.exitCode, 3) << check.out << check.err;
    EXPECT_THAT(check.out, HasSubstr("WARNING: The replication slot 'forgotten' keeps "));
    EXPECT_THAT(check.out, HasSubstr(" MiB of WAL from its restart_lsn " + restartLsn + " "));
    cluster->Exec("DROP TABLE wal_maker");
}

}  // namespace
}  // namespace mendrake
