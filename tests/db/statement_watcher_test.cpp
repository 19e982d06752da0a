// CTest fixture: test_server

// The watcher of a run's statements against the real server: progress of a slow VACUUM, the
// session a statement waits for, and the lock timeout that stops the wait.
#include "db/statement_watcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <future>
#include <mutex>
#include <set>

#include "db/db_engine.h"
#include "db/engine_config.h"
#include "db/statement_canceller.h"
#include "support/test_connection.h"
#include "support/test_database.h"
#include "support/wait_until.h"

namespace mendrake {
namespace {

using ::testing::HasSubstr;

constexpr const char* kHolderName = "watcher test holder";

// A session of the test's own that holds a lock: a channel the code under test does not control.
class LockHolder {
  public:
    // As the suite's user, or as the superuser: another login, whose query the run's login may
    // not see.
    explicit LockHolder(const test::TestDatabase& db, bool asSuperuser = false,
                        const std::string& table = "locked")
        : conn_(PQconnectdb(((asSuperuser ? db.SuperuserConnInfo() : db.UserConnInfo()) +
                             " application_name='" + kHolderName + "'")
                                .c_str())) {
        if (PQstatus(conn_) != CONNECTION_OK)
            throw std::runtime_error(PQerrorMessage(conn_));
        pid_ = PQbackendPID(conn_);
        Exec("BEGIN");
        Exec(("LOCK TABLE " + table + " IN ACCESS EXCLUSIVE MODE").c_str());
    }
    ~LockHolder() { PQfinish(conn_); }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    int Pid() const { return pid_; }
    void Release() { Exec("ROLLBACK"); }

    // Runs a statement that returns no rows while the lock is held: the holder's query is then
    // this one.
    void Exec(const char* sql) {
        PGresult* result = PQexec(conn_, sql);
        const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
        PQclear(result);
        if (!ok)
            throw std::runtime_error(PQerrorMessage(conn_));
    }

  private:
    PGconn* conn_;
    int pid_ = 0;
};

// The run's side: an engine on the test's database whose statements run on a thread of their
// own, a watcher on its configuration, and what the watcher reports and logs.
class StatementWatcherTest : public test::DatabaseTest {
  protected:
    StatementWatcherTest() {
        db.Exec(
            "CREATE TABLE locked (id int); INSERT INTO locked VALUES (1);"
            "ALTER TABLE locked OWNER TO \"" +
            db.Server().user + "\"");
    }

    // The lock timeout must be set before the run's connection opens, as the runner does.
    void StartRun(std::chrono::seconds lockTimeout, bool watcherConnects = true) {
        auto config =
            test::TestEngineConfig(db, {.keepConnection = true, .appName = "watcher test run"});
        config->Canceller().SetLockTimeout(lockTimeout);
        engine = std::make_unique<TDB_Engine>(std::move(config), false);
        ProgressProc progress = [this](const std::optional<StatementProgress>& p) {
            std::lock_guard lock(mutex);
            reports.push_back(p);
        };
        TLogProc log = [this](const std::string& line) {
            std::lock_guard lock(mutex);
            lines.push_back(line);
        };
        if (watcherConnects) {
            watcher = std::make_unique<StatementWatcher>(engine->Config(), progress, log);
        } else {
            auto options = test::TestConnectionOptions(db, {.port = 1});  // nobody listens
            watcher = std::make_unique<StatementWatcher>(engine->Config().Canceller(), options,
                                                         progress, log);
        }
    }

    std::future<void> Statement(std::string sql) {
        return std::async(std::launch::async, [this, sql] { engine->Session().ExecSQL(sql); });
    }

    // The server process whose statement waits for the lock on "locked", and since when.
    std::string WaitingPid() const {
        return db.Scalar(
            "SELECT min(pid) FROM pg_locks WHERE NOT granted AND waitstart IS NOT NULL AND "
            "relation = 'locked'::regclass AND database = (SELECT oid FROM pg_database WHERE "
            "datname = current_database())");
    }
    std::string WaitStart(const std::string& pid) const {
        return db.Scalar("SELECT min(waitstart) FROM pg_locks WHERE NOT granted AND pid = " + pid);
    }

    std::vector<std::optional<StatementProgress>> Reports() {
        std::lock_guard lock(mutex);
        return reports;
    }
    std::vector<std::string> Lines() {
        std::lock_guard lock(mutex);
        return lines;
    }
    bool ReportedBlocker() {
        for (const auto& r : Reports())
            if (r && r->blocker)
                return true;
        return false;
    }

    // What the watcher reports into outlives it: the watcher goes first, then the engine.
    std::mutex mutex;
    std::vector<std::optional<StatementProgress>> reports;
    std::vector<std::string> lines;
    std::unique_ptr<TDB_Engine> engine;
    std::unique_ptr<StatementWatcher> watcher;
};

TEST_F(StatementWatcherTest, ASlowVacuumReportsItsProgressAsItGoes) {
    // A few thousand pages that a vacuum sleeps after each of: far longer than the test waits.
    db.Exec(
        "CREATE TABLE big (id int, filler text) WITH (autovacuum_enabled = off);"
        "INSERT INTO big SELECT g, repeat('x', 500) FROM generate_series(1, 30000) g");
    const long long pages = std::stoll(
        db.Scalar("SELECT pg_relation_size('big') / current_setting('block_size')::int"));
    ASSERT_GT(pages, 1000);
    StartRun(std::chrono::seconds(0));
    auto vacuum = std::async(std::launch::async, [this] {
        auto& session = engine->Session();
        session.ExecSQL("SET vacuum_cost_delay = 10");
        session.ExecSQL("SET vacuum_cost_limit = 1");
        session.ExecSQL("VACUUM big");
    });
    const auto distinctDone = [&] {
        std::set<std::int64_t> done;
        for (const auto& r : Reports()) {
            if (r && r->command == "VACUUM")
                done.insert(r->done);
        }
        return done.size();
    };
    EXPECT_TRUE(test::WaitUntil([&] { return distinctDone() >= 2; }, 20)) << distinctDone();
    engine->Config().Canceller().CancelAll();
    EXPECT_THROW(vacuum.get(), DbServerError);

    for (const auto& r : Reports()) {
        if (!r || r->command.empty())
            continue;
        EXPECT_EQ(r->command, "VACUUM");
        EXPECT_EQ(r->relation, "public.big");
        EXPECT_EQ(r->phase, "scanning heap");
        EXPECT_EQ(r->unit, "blocks");
        EXPECT_EQ(r->total, pages);
        EXPECT_LE(r->done, r->total);
        EXPECT_FALSE(r->blocker);
    }
    // Once the statement is over the front end is told so.
    EXPECT_TRUE(test::WaitUntil([&] { return !Reports().back().has_value(); }, 5));
    EXPECT_TRUE(Lines().empty()) << Lines().front();  // progress never goes into the log
}

TEST_F(StatementWatcherTest, AStatementWaitingForALockNamesTheSessionHoldingIt) {
    // The holder goes first, so a failed check never leaves the statement waiting for it.
    std::future<void> statement;
    LockHolder holder(db);
    StartRun(std::chrono::seconds(0));
    statement = Statement("SELECT count(*) FROM locked");
    ASSERT_TRUE(test::WaitUntil([&] { return !WaitingPid().empty(); }));
    const std::string waiting = WaitingPid();
    ASSERT_TRUE(test::WaitUntil([&] { return ReportedBlocker(); }, 10));

    std::optional<StatementProgress> shown;
    for (const auto& r : Reports())
        if (r && r->blocker)
            shown = r;
    EXPECT_EQ(std::to_string(shown->backendPid), waiting);
    EXPECT_EQ(shown->blocker->pid, holder.Pid());
    EXPECT_EQ(shown->blocker->applicationName, kHolderName);
    EXPECT_EQ(shown->blocker->queryStart, "LOCK TABLE locked IN ACCESS EXCLUSIVE MODE");

    holder.Release();
    statement.get();
    ASSERT_TRUE(test::WaitUntil([&] { return Lines().size() >= 2; }, 5));
    watcher.reset();
    EXPECT_THAT(Lines(), testing::ElementsAre(
                             "Lock wait began: PID " + waiting + " waits for a lock held by PID " +
                                 std::to_string(holder.Pid()) + " (" + kHolderName +
                                 "): LOCK TABLE locked IN ACCESS EXCLUSIVE MODE",
                             testing::MatchesRegex("Lock wait ended: PID " + waiting +
                                                   " waited [0-9]+ s for the lock")));
}

// Another session's query can hold a secret in a literal: the lines and the status name the
// statement and its objects, never the literal.
TEST_F(StatementWatcherTest, ALiteralInTheBlockersQueryIsNeverShown) {
    std::future<void> statement;
    LockHolder holder(db);
    holder.Exec("COMMENT ON TABLE locked IS 'password hunter2'");
    StartRun(std::chrono::seconds(0));
    statement = Statement("SELECT count(*) FROM locked");
    ASSERT_TRUE(test::WaitUntil([&] { return ReportedBlocker(); }, 10));
    holder.Release();
    statement.get();
    ASSERT_TRUE(test::WaitUntil([&] { return Lines().size() >= 2; }, 5));
    watcher.reset();
    EXPECT_THAT(Lines().front(), testing::EndsWith("): COMMENT ON TABLE locked IS '\u2026'"));
    for (const auto& line : Lines())
        EXPECT_THAT(line, testing::Not(HasSubstr("hunter2")));
    for (const auto& r : Reports()) {
        if (r && r->blocker) {
            EXPECT_THAT(ProgressStatusText(*r), testing::EndsWith("IS '\u2026'"));
        }
    }
}

TEST_F(StatementWatcherTest, ABlockerOfAnotherLoginIsNamedWithoutItsHiddenQuery) {
    std::future<void> statement;
    LockHolder holder(db, true);
    StartRun(std::chrono::seconds(0));
    statement = Statement("SELECT count(*) FROM locked");
    ASSERT_TRUE(test::WaitUntil([&] { return ReportedBlocker(); }, 10));
    std::optional<StatementProgress> shown;
    for (const auto& r : Reports())
        if (r && r->blocker)
            shown = r;
    EXPECT_EQ(shown->blocker->pid, holder.Pid());
    EXPECT_EQ(shown->blocker->applicationName, kHolderName);
    // The server hides the query of another login behind "<insufficient privilege>".
    EXPECT_EQ(shown->blocker->queryStart, "its query is hidden from this login");
    holder.Release();
    statement.get();
}

// With a timeout the statement waits that long and no longer, then fails naming the session that
// holds the lock; a lock given up in time lets it go on; without a timeout it waits as long as
// it takes. Durations are the server's: from the wait's start to the statement's end.
TEST_F(StatementWatcherTest, TheLockTimeoutStopsAWaitThatLastsTooLong) {
    enum class Release { Never, OnceReported, AfterThreeSeconds };
    const struct {
        const char* name;
        int timeout;
        Release release;
        bool succeeds;
    } cases[] = {
        {"timeout, lock held", 2, Release::Never, false},
        {"timeout, lock released in time", 2, Release::OnceReported, true},
        {"no timeout", 0, Release::AfterThreeSeconds, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reports.clear();
        lines.clear();
        // The holder goes first, so a failed check never leaves the statement waiting for it.
        std::future<void> statement;
        LockHolder holder(db);
        StartRun(std::chrono::seconds(c.timeout));
        statement = Statement("SELECT count(*) FROM locked");
        ASSERT_TRUE(test::WaitUntil([&] { return !WaitingPid().empty(); }));
        const std::string waiting = WaitingPid();
        const std::string waitStart = WaitStart(waiting);
        if (c.release == Release::OnceReported) {
            ASSERT_TRUE(test::WaitUntil([&] { return ReportedBlocker(); }, 10));
            holder.Release();
        } else if (c.release == Release::AfterThreeSeconds) {
            ASSERT_TRUE(test::WaitUntil(
                [&] {
                    return db.Scalar("SELECT clock_timestamp() - '" + waitStart +
                                     "'::timestamptz > interval '3 s' AND EXISTS (SELECT 1 FROM "
                                     "pg_locks WHERE NOT granted AND pid = " +
                                     waiting + ")") == "t";
                },
                10));
            holder.Release();
        }
        if (c.succeeds) {
            EXPECT_NO_THROW(statement.get());
        } else {
            try {
                statement.get();
                ADD_FAILURE() << "the statement ended without an error";
            } catch (const DbLockTimeoutError& e) {
                EXPECT_THAT(e.what(), HasSubstr("The statement waited more than 2 s for a lock "
                                                "held by PID " +
                                                std::to_string(holder.Pid()) + " (" + kHolderName +
                                                "): LOCK TABLE locked"));
                // The watcher's cancel request stopped it, not the server's backstop
                // (lock_not_available) half a second later.
                EXPECT_EQ(e.SqlState(), "57014");
            }
            const double waited = std::stod(
                db.Scalar("SELECT EXTRACT(EPOCH FROM state_change - '" + waitStart +
                          "'::timestamptz) FROM pg_stat_activity WHERE pid = " + waiting));
            EXPECT_GE(waited, c.timeout);
            EXPECT_LE(waited, c.timeout + 1);
        }
        watcher.reset();
        engine.reset();
        const auto logged = Lines();
        EXPECT_EQ(
            std::count_if(logged.begin(), logged.end(),
                          [](const std::string& l) { return l.starts_with("Lock wait began: "); }),
            1);
        EXPECT_EQ(
            std::count_if(logged.begin(), logged.end(),
                          [](const std::string& l) { return l.starts_with("Lock wait ended: "); }),
            1);
    }
}

// A statement that got its lock and a later one on the same connection that waits again: each
// wait has its own lines, the first ending before the second begins, and the lock timeout
// bounds the second as it did the first.
TEST_F(StatementWatcherTest, ASecondWaitOnTheSameConnectionHasLinesOfItsOwn) {
    db.Exec("CREATE TABLE locked2 (id int); ALTER TABLE locked2 OWNER TO \"" + db.Server().user +
            "\"");
    std::future<void> statements;
    LockHolder first(db);
    auto second = std::make_unique<LockHolder>(db, false, "locked2");
    StartRun(std::chrono::seconds(0));
    statements = std::async(std::launch::async, [this] {
        engine->Session().ExecSQL("SELECT count(*) FROM locked");
        engine->Session().ExecSQL("SELECT count(*) FROM locked2");
    });
    ASSERT_TRUE(test::WaitUntil([&] { return Lines().size() == 1; }, 10));
    const std::string pid = WaitingPid();
    // The next statement waits at once: no poll of the watcher falls between the two waits.
    first.Release();
    ASSERT_TRUE(test::WaitUntil([&] { return Lines().size() == 3; }, 10)) << Lines().size();
    second->Release();
    statements.get();
    ASSERT_TRUE(test::WaitUntil([&] { return Lines().size() == 4; }, 10));
    watcher.reset();
    EXPECT_THAT(
        Lines(),
        testing::ElementsAre(
            testing::EndsWith("held by PID " + std::to_string(first.Pid()) + " (" + kHolderName +
                              "): LOCK TABLE locked IN ACCESS EXCLUSIVE MODE"),
            testing::MatchesRegex("Lock wait ended: PID " + pid + " waited [0-9]+ s for the lock"),
            "Lock wait began: PID " + pid + " waits for a lock held by PID " +
                std::to_string(second->Pid()) + " (" + kHolderName +
                "): LOCK TABLE locked2 IN ACCESS EXCLUSIVE MODE",
            testing::MatchesRegex("Lock wait ended: PID " + pid +
                                  " waited [0-9]+ s for the lock")));
}

// A watcher without a connection says so once; the server's own lock_timeout still ends the wait,
// without a name for the blocker.
TEST_F(StatementWatcherTest, WithoutItsConnectionTheServerStillBoundsTheWait) {
    // The holder goes first, so a failed check never leaves the statement waiting for it.
    std::future<void> statement;
    LockHolder holder(db);
    StartRun(std::chrono::seconds(1), false);
    statement = Statement("SELECT count(*) FROM locked");
    ASSERT_TRUE(test::WaitUntil([&] { return !WaitingPid().empty(); }));
    const std::string waiting = WaitingPid();
    const std::string waitStart = WaitStart(waiting);
    try {
        statement.get();
        ADD_FAILURE() << "the statement ended without an error";
    } catch (const DbLockTimeoutError& e) {
        EXPECT_STREQ(e.what(),
                     "The statement waited more than 1 s for a lock; the session holding it "
                     "could not be determined");
        EXPECT_EQ(e.SqlState(), "55P03");
    }
    const double waited =
        std::stod(db.Scalar("SELECT EXTRACT(EPOCH FROM state_change - '" + waitStart +
                            "'::timestamptz) FROM pg_stat_activity WHERE pid = " + waiting));
    EXPECT_GE(waited, 1);
    EXPECT_LE(waited, 2);
    watcher.reset();
    const auto logged = Lines();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_THAT(logged[0], testing::StartsWith("Progress watcher could not connect; the run goes "
                                               "on without progress and lock-wait lines: "));
}

// A user's Cancel during a lock wait stays the user's, with a lock timeout set or not.
TEST_F(StatementWatcherTest, ACancelDuringALockWaitIsNoLockTimeout) {
    // The holder goes first, so a failed check never leaves the statement waiting for it.
    std::future<void> statement;
    LockHolder holder(db);
    StartRun(std::chrono::seconds(30));
    statement = Statement("SELECT count(*) FROM locked");
    ASSERT_TRUE(test::WaitUntil([&] { return !WaitingPid().empty(); }));
    engine->Config().Canceller().CancelAll();
    try {
        statement.get();
        ADD_FAILURE() << "the statement ended without an error";
    } catch (const DbLockTimeoutError& e) {
        ADD_FAILURE() << e.what();
    } catch (const DbServerError& e) {
        EXPECT_EQ(e.SqlState(), "57014") << e.what();
    }
}

}  // namespace
}  // namespace mendrake
