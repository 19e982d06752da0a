// CTest fixture: test_server

// The checks before a task against the test server: a second session's snapshot before a
// VACUUM (of the same login, of another one, and an idle transaction with an ID), an index a
// failed CREATE INDEX CONCURRENTLY left invalid before CLUSTER and REINDEX, the server's encoding
// before a pass over text, and the free space of a small tablespace that a REINDEX writes to and
// a CLUSTER does not.

#include "tasks/catalogue/preflight_checks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "db/db_engine.h"
#include "db/engine_config.h"
#include "support/own_session.h"
#include "support/small_file_system.h"
#include "support/test_connection.h"
#include "support/test_database.h"
#include "tasks/catalogue/mendrake_tasks.h"

namespace mendrake {

void PrintTo(const PreflightFinding& finding, std::ostream* out) {
    *out << (finding.refuses ? "refusal: " : "warning: ") << finding.text;
}

namespace {

using ::testing::AllOf;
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

// The number before " transactions back" in the finding for `holder`; -1 when there is none.
long long TransactionsBack(const std::vector<PreflightFinding>& findings,
                           const std::string& holder) {
    const std::regex number(" ([0-9]+) transactions back");
    for (const PreflightFinding& finding : findings) {
        std::smatch match;
        if (finding.text.find(holder) != std::string::npos &&
            std::regex_search(finding.text, match, number)) {
            return std::stoll(match[1]);
        }
    }
    return -1;
}

// Without pg_read_all_stats the suite's login sees of another login's session only its PID and
// transaction IDs: the session is still reported, said to be hidden, with how to see more. An
// idle transaction that has an ID and no snapshot holds back cleanup as well. The ages in
// transaction IDs are the server's own, read before and after the check.
TEST(PreflightChecksTest, AnotherLoginsSnapshotAndAnIdleTransactionAreNamedWithPidAndAge) {
    const test::TestDatabase db;
    ASSERT_EQ(
        db.Scalar("SELECT pg_has_role('" + db.Server().user + "', 'pg_read_all_stats', 'MEMBER')"),
        "f");
    test::OwnSession other(db.SuperuserConnInfo() + " application_name='admin report'");
    other.Exec("BEGIN ISOLATION LEVEL REPEATABLE READ");
    other.Exec("SELECT count(*) FROM hosts");
    test::OwnSession idle(db.UserConnInfo());
    idle.Exec("BEGIN");
    idle.Exec("SELECT pg_current_xact_id()");
    const std::string ages =
        "SELECT string_agg(coalesce(age(backend_xmin), age(backend_xid))::text, ',' ORDER BY "
        "pid = " +
        std::to_string(idle.Pid()) + ") FROM pg_stat_activity WHERE pid IN (" +
        std::to_string(other.Pid()) + ", " + std::to_string(idle.Pid()) + ")";
    ASSERT_EQ(db.Scalar("SELECT backend_xmin IS NULL AND backend_xid IS NOT NULL "
                        "FROM pg_stat_activity WHERE pid = " +
                        std::to_string(idle.Pid())),
              "t");
    const std::string before = db.Scalar(ages);

    PreflightSettings settings;
    settings.snapshotAge = std::chrono::seconds(0);
    const auto findings = Findings(db, "DBVacuum", settings);
    const std::string after = db.Scalar(ages);

    const std::string hidden = "A session PID " + std::to_string(other.Pid()) +
                               " (another login; PID and age only) holds a snapshot ";
    const std::string writer =
        "A session PID " + std::to_string(idle.Pid()) + " holds a transaction ID for ";
    EXPECT_THAT(findings, Contains(Warning(hidden)));
    EXPECT_THAT(findings, Contains(Warning(writer)));
    EXPECT_THAT(findings, Contains(Warning("grant it pg_read_all_stats")));
    EXPECT_THAT(findings, Not(Contains(Field(&PreflightFinding::text, HasSubstr("admin report")))));
    // Ages only grow while the check runs: each reported age lies between the two readings.
    const auto age = [](const std::string& list, std::size_t index) {
        return std::stoll(list.substr(index == 0 ? 0 : list.find(',') + 1));
    };
    ASSERT_NE(before.find(','), std::string::npos) << before;
    const long long hiddenAge = TransactionsBack(findings, hidden);
    const long long writerAge = TransactionsBack(findings, writer);
    EXPECT_GE(hiddenAge, age(before, 0));
    EXPECT_LE(hiddenAge, age(after, 0));
    EXPECT_GE(writerAge, age(before, 1));
    EXPECT_LE(writerAge, age(after, 1));

    // Another login's session shows no time, so no age limit makes it young enough to leave out.
    settings.snapshotAge = std::chrono::seconds(3600);
    EXPECT_THAT(Findings(db, "DBVacuum", settings), Contains(Warning(hidden)));
    EXPECT_THAT(Findings(db, "DBVacuum", settings), Not(Contains(Warning(writer))));

    other.Exec("COMMIT");
    idle.Exec("ROLLBACK");
    settings.snapshotAge = std::chrono::seconds(0);
    EXPECT_THAT(Findings(db, "DBVacuum", settings),
                Not(Contains(Field(&PreflightFinding::text, HasSubstr("holds a")))));
}

// A tablespace of its own on a small file system of the test's, for the server's account.
class SmallTablespace {
  public:
    SmallTablespace(const test::TestDatabase& db, std::uint64_t bytes)
        : db_(db),
          name_("mendrake_ts_" + std::to_string(::getpid())),
          folder_(db.Server().dir + "/" + name_),
          disk_(folder_, std::to_string((bytes + 4095) / 4096 * 4096)) {
        if (!disk_.Mounted())
            return;
        const passwd* account = ::getpwnam("postgres");
        if (account == nullptr || ::chown(folder_.c_str(), account->pw_uid, account->pw_gid) != 0)
            return;
        db_.Exec("CREATE TABLESPACE " + name_ + " LOCATION '" + folder_ + "'");
        created_ = true;
    }
    // Whatever the test left in it moves out first: a tablespace in use cannot be dropped.
    ~SmallTablespace() {
        if (!created_)
            return;
        try {
            db_.Exec("ALTER TABLE ALL IN TABLESPACE " + name_ + " SET TABLESPACE pg_default");
            db_.Exec("ALTER INDEX ALL IN TABLESPACE " + name_ + " SET TABLESPACE pg_default");
            db_.Exec("DROP TABLESPACE " + name_);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "tablespace " << name_ << " stays: " << e.what();
        }
    }
    SmallTablespace(const SmallTablespace&) = delete;
    SmallTablespace& operator=(const SmallTablespace&) = delete;

    bool Created() const { return created_; }
    const std::string& Name() const { return name_; }
    const std::string& Folder() const { return folder_; }
    // Measured by the test itself, as an unprivileged writer may use it.
    std::uint64_t FreeBytes() const {
        struct statvfs space {};
        ::statvfs(folder_.c_str(), &space);
        return static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize;
    }

  private:
    const test::TestDatabase& db_;
    std::string name_;
    std::string folder_;
    test::SmallFileSystem disk_;
    bool created_ = false;
};

std::string Mebibytes(std::uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1 << 20));
    return text;
}

// A REINDEX keeps all old index files of a table until it commits: two indexes in a tablespace
// with room for one more of them, not two, refuse the REINDEX. A CLUSTER that writes nothing
// there does not name that tablespace, however full it is.
TEST(PreflightChecksTest, AReindexRefusesWhenTheTablesIndexesTogetherDoNotFitInTheirTablespace) {
    const test::TestDatabase db;
    std::unique_ptr<SmallTablespace> tablespace;
    db.Exec("CREATE TABLE pair AS SELECT g AS id FROM generate_series(1, 20000) g");
    db.Exec("CREATE INDEX pair_a ON pair (id)");
    const std::uint64_t one = std::stoull(db.Scalar("SELECT pg_relation_size('pair_a')"));
    // Room for three and a half: once both are in, one more fits and two do not.
    tablespace = std::make_unique<SmallTablespace>(db, one * 7 / 2);
    ASSERT_TRUE(tablespace->Created());
    db.Exec("ALTER INDEX pair_a SET TABLESPACE " + tablespace->Name());
    db.Exec("CREATE INDEX pair_b ON pair (id) TABLESPACE " + tablespace->Name());
    const std::uint64_t both =
        std::stoull(db.Scalar("SELECT pg_relation_size('pair_a') + pg_relation_size('pair_b')"));
    ASSERT_GE(tablespace->FreeBytes(), both / 2);
    ASSERT_LT(tablespace->FreeBytes(), both);

    PreflightSettings noMargin;
    noMargin.spaceMarginBytes = 0;
    const auto findings = Findings(db, "ReindexDatabase", noMargin);
    EXPECT_THAT(findings,
                Contains(Refusal("rewriting the indexes of pair needs an estimated " +
                                 Mebibytes(both) + " there (new copy " + Mebibytes(both) + ")")));
    EXPECT_THAT(findings, Contains(Refusal("the file system of " + tablespace->Folder() +
                                           " (tablespace " + tablespace->Name() + ") has ")));
    EXPECT_THAT(findings,
                Not(Contains(Field(&PreflightFinding::text, HasSubstr("could not be checked")))));

    // A CLUSTER of another table writes nothing there: the full tablespace is not named even
    // with the whole margin asked of every file system it does write to.
    EXPECT_THAT(Findings(db, "DBHistoryCluster"),
                Not(Contains(Field(&PreflightFinding::text, HasSubstr(tablespace->Name())))));

    // One index alone fits.
    db.Exec("DROP INDEX pair_b");
    EXPECT_THAT(Findings(db, "ReindexDatabase", noMargin),
                Not(Contains(Field(&PreflightFinding::text, HasSubstr(tablespace->Name())))));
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
