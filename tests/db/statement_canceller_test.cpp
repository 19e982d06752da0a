// CTest fixture: test_server

// Every statement a run sends can be cancelled and is bounded by the lock timeout, whatever path
// it takes through the database layer: against the real server, with a second session holding
// the table the statement needs.
#include "db/statement_canceller.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "db/db_engine.h"
#include "db/engine_config.h"
#include "db/exec_sql_ext.h"
#include "db/query_ext.h"
#include "db/sql_state.h"
#include "db/statement_watcher.h"
#include "support/own_session.h"
#include "support/test_connection.h"
#include "support/test_database.h"
#include "support/wait_until.h"

namespace mendrake {
namespace {

using Session = test::OwnSession;

// What a path does before the lock is taken (open a result set, read it) and then the
// statement of that path that must wait for the table.
struct Path {
    const char* name;
    std::function<void(TDB_Engine& engine, const std::function<void()>& lockNow)> run;
};

const Path kPaths[] = {
    {"the session's ExecSQL",
     [](TDB_Engine& engine, const std::function<void()>& lockNow) {
         lockNow();
         engine.Session().ExecSQL("SELECT count(*) FROM locked");
     }},
    {"a result set's open",
     [](TDB_Engine& engine, const std::function<void()>& lockNow) {
         lockNow();
         engine.QueryExt("SELECT id FROM locked")->Open();
     }},
    {"a forward-only reader's open on a connection of its own",
     [](TDB_Engine& engine, const std::function<void()>& lockNow) {
         lockNow();
         auto query = engine.QueryExt("SELECT id FROM locked");
         query->SetUnidirectional(10);
         query->Open();
     }},
    {"a result set's count past its first page",
     [](TDB_Engine& engine, const std::function<void()>& lockNow) {
         auto query = engine.QueryExt("SELECT id FROM locked");
         query->Open();
         lockNow();
         (void)query->RecordCount();
     }},
    {"a result set's post",
     [](TDB_Engine& engine, const std::function<void()>& lockNow) {
         auto query = engine.QueryExt("SELECT id FROM locked WHERE id = 1");
         query->SetOptimalSettingForInitialLoad("id");
         query->Open();
         lockNow();
         query->Edit();
         query->FieldByName("id").SetValue(DbValue(std::int64_t{1}));
         query->Post();
     }},
    {"an executor's scalar query",
     [](TDB_Engine& engine, const std::function<void()>& lockNow) {
         lockNow();
         (void)engine.ExecSQLExt()->ExecSQLScalar("SELECT count(*) FROM locked");
     }},
};

class StatementCancellerTest : public test::DatabaseTest {
  protected:
    StatementCancellerTest() {
        // More rows than a first page of a result set read on demand.
        db.Exec(
            "CREATE TABLE locked (id int PRIMARY KEY);"
            "INSERT INTO locked SELECT generate_series(1, 5000);"
            "ALTER TABLE locked OWNER TO \"" +
            db.Server().user + "\"");
    }

    std::unique_ptr<TDB_Engine> MakeEngine(std::chrono::seconds lockTimeout,
                                           bool keepConnection = false) const {
        auto config = test::TestEngineConfig(
            db, {.keepConnection = keepConnection, .appName = "canceller test run"});
        config->Canceller().SetLockTimeout(lockTimeout);
        return std::make_unique<TDB_Engine>(std::move(config), false);
    }

    // The server processes whose statement waits for a lock on "locked".
    std::string WaitingPids() const {
        return db.Scalar(
            "SELECT string_agg(pid::text, ',') FROM pg_locks WHERE NOT granted AND "
            "relation = 'locked'::regclass AND database = (SELECT oid FROM pg_database WHERE "
            "datname = current_database())");
    }

    // Runs a path on a thread of its own (its engine's session belongs to that thread) until its
    // statement waits for the lock a second session takes when the path asks.
    std::future<void> Start(const Path& path, TDB_Engine& engine) {
        return std::async(std::launch::async, [this, &path, &engine] {
            const auto lockNow = [this] {
                std::lock_guard lock(mutex);
                holder = std::make_unique<Session>(db.UserConnInfo());
                holder->Exec("BEGIN");
                holder->Exec("LOCK TABLE locked IN ACCESS EXCLUSIVE MODE");
            };
            path.run(engine, lockNow);
        });
    }

    // Ends the test's hold so a statement that was not stopped can finish, and says whether the
    // statement ended before that.
    bool EndsWithoutTheHolder(std::future<void>& statement, double seconds) {
        const bool ended = test::WaitUntil(
            [&] {
                return statement.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
            },
            seconds);
        std::lock_guard lock(mutex);
        holder.reset();
        return ended;
    }

    std::mutex mutex;
    std::unique_ptr<Session> holder;
};

// A Cancel reaches the statement on the server wherever it was sent from: it ends at once with
// the server's query_canceled, the watcher would have seen it, and nothing of it stays behind.
TEST_F(StatementCancellerTest, ACancelStopsAWaitingStatementOfEveryPath) {
    for (const Path& path : kPaths) {
        SCOPED_TRACE(path.name);
        auto engine = MakeEngine(std::chrono::seconds(0));
        StatementCanceller& canceller = engine->Config().Canceller();
        auto statement = Start(path, *engine);
        ASSERT_TRUE(test::WaitUntil([&] { return !WaitingPids().empty(); }));
        const std::string waiting = WaitingPids();
        std::vector<std::string> registered;
        for (const auto& running : canceller.RunningStatements())
            registered.push_back(std::to_string(running.backendPid));
        EXPECT_THAT(registered, testing::Contains(waiting));

        canceller.CancelAll();
        EXPECT_TRUE(EndsWithoutTheHolder(statement, 20)) << "the cancel did not reach it";
        try {
            statement.get();
            ADD_FAILURE() << "the statement ended without an error";
        } catch (const DbServerError& e) {
            EXPECT_EQ(e.SqlState(), sqlstate::kQueryCanceled) << e.what();
        }
        EXPECT_EQ(WaitingPids(), "");
        engine.reset();
    }
}

// Without a watcher the server's own lock_timeout ends the wait of every path, on the session's
// connection and on a reader's own alike.
TEST_F(StatementCancellerTest, TheServersLockTimeoutBoundsTheWaitOfEveryPath) {
    for (const Path& path : kPaths) {
        SCOPED_TRACE(path.name);
        auto engine = MakeEngine(std::chrono::seconds(1));
        auto statement = Start(path, *engine);
        EXPECT_TRUE(EndsWithoutTheHolder(statement, 20)) << "no lock_timeout on its connection";
        try {
            statement.get();
            ADD_FAILURE() << "the statement ended without an error";
        } catch (const DbLockTimeoutError& e) {
            EXPECT_EQ(e.SqlState(), sqlstate::kLockNotAvailable) << e.what();
        }
        engine.reset();
    }
}

// The lock timeout's stop is addressed to one statement: once it has ended, the stop reaches
// nothing, also not the next statement of the same connection that waits for the same lock.
TEST_F(StatementCancellerTest, AStopForAStatementThatEndedNeverReachesTheNextOne) {
    auto engine = MakeEngine(std::chrono::seconds(30), true);
    StatementCanceller& canceller = engine->Config().Canceller();
    auto holder = std::make_unique<Session>(db.UserConnInfo());
    holder->Exec("BEGIN");
    holder->Exec("LOCK TABLE locked IN ACCESS EXCLUSIVE MODE");
    std::promise<void> firstDone;
    std::promise<void> lockedAgain;
    auto statements = std::async(std::launch::async, [&] {
        auto& session = engine->Session();
        session.ExecSQL("SELECT count(*) FROM locked");
        firstDone.set_value();
        lockedAgain.get_future().wait();
        session.ExecSQL("SELECT count(*) FROM locked");
    });
    ASSERT_TRUE(test::WaitUntil([&] { return !WaitingPids().empty(); }));
    const auto first = canceller.RunningStatements();
    ASSERT_EQ(first.size(), 1u);
    const LockBlocker blocker{.pid = holder->Pid(), .applicationName = "", .queryStart = ""};

    holder->Exec("ROLLBACK");
    firstDone.get_future().wait();
    holder->Exec("BEGIN");
    holder->Exec("LOCK TABLE locked IN ACCESS EXCLUSIVE MODE");
    lockedAgain.set_value();
    ASSERT_TRUE(test::WaitUntil([&] { return !WaitingPids().empty(); }));
    EXPECT_EQ(WaitingPids(), std::to_string(first.front().backendPid));  // the same connection
    EXPECT_FALSE(canceller.StopForLockTimeout(first.front().id, blocker));

    holder.reset();
    EXPECT_NO_THROW(statements.get());
}

// A forward-only reader's later page is fetched while the caller still reads the one before:
// that FETCH too is stopped by a Cancel, and by the lock timeout as a lock timeout, here while it
// waits for a row that another session holds (the first two pages pass, the third waits).
TEST_F(StatementCancellerTest, ALaterPageOfAForwardOnlyReaderIsStoppedLikeAnyStatement) {
    const struct {
        const char* name;
        bool cancel;  // else the server's lock_timeout stops it
    } cases[] = {{"a cancel", true}, {"the lock timeout", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto engine = MakeEngine(std::chrono::seconds(c.cancel ? 0 : 1));
        Session rowHolder(db.UserConnInfo());
        rowHolder.Exec("BEGIN");
        rowHolder.Exec("SELECT id FROM locked WHERE id = 120 FOR UPDATE");
        std::atomic<int> rowsRead{0};
        auto reading = std::async(std::launch::async, [&] {
            auto query = engine->QueryExt("SELECT id FROM locked ORDER BY id FOR SHARE");
            query->SetUnidirectional(50);
            query->Open();
            for (; !query->Eof(); query->Next())
                ++rowsRead;
        });
        const auto waitsForTheRow = [&] {
            return db.Scalar(
                       "SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND "
                       "application_name LIKE '%canceller test run%' AND "
                       "datname = current_database()") == "1";
        };
        if (c.cancel) {
            ASSERT_TRUE(test::WaitUntil(waitsForTheRow));
            engine->Config().Canceller().CancelAll();
        }
        const bool ended = test::WaitUntil(
            [&] { return reading.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
            20);
        rowHolder.Exec("ROLLBACK");
        ASSERT_TRUE(ended) << "the FETCH was not stopped";
        EXPECT_EQ(rowsRead.load(), 100);
        try {
            reading.get();
            ADD_FAILURE() << "the reader ended without an error";
        } catch (const DbLockTimeoutError& e) {
            EXPECT_FALSE(c.cancel) << e.what();
            EXPECT_EQ(e.SqlState(), sqlstate::kLockNotAvailable) << e.what();
        } catch (const DbServerError& e) {
            EXPECT_TRUE(c.cancel) << e.what();
            EXPECT_EQ(e.SqlState(), sqlstate::kQueryCanceled) << e.what();
        }
        engine.reset();
    }
}

// Cancels from one thread, server processes ended by a second and a watcher polling from a
// third, while the run's thread sends statement after statement on a pooled and a reader's
// connection: every run ends with an error of its own kind and nothing is left behind.
// (ThreadSanitizer runs this.)
TEST_F(StatementCancellerTest, CancelsAndEndedServerProcessesDuringStatementsLeaveNothingBehind) {
    Session admin(db.SuperuserConnInfo());
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        auto engine = MakeEngine(std::chrono::seconds(1));
        StatementCanceller& canceller = engine->Config().Canceller();
        StatementWatcher watcher(engine->Config(), {}, {});
        std::atomic<int> statementsSent{0};
        auto run = std::async(std::launch::async, [&] {
            try {
                for (;;) {
                    auto query = engine->QueryExt("SELECT id, pg_sleep(0.001) FROM locked");
                    query->SetUnidirectional(50);
                    query->Open();
                    for (int i = 0; i < 3 && !query->Eof(); ++i)
                        query->Next();
                    engine->Session().ExecSQL("SELECT pg_sleep(0.01)");
                    ++statementsSent;
                }
            } catch (const DbError&) {
                // cancelled, refused, or the connection ended: all expected here
            }
        });
        ASSERT_TRUE(test::WaitUntil([&] { return statementsSent.load() > round % 3; }));
        std::thread terminator([&] {
            for (const auto& running : canceller.RunningStatements())
                admin.Exec("SELECT pg_terminate_backend(" + std::to_string(running.backendPid) +
                           ")");
        });
        canceller.CancelAll();
        terminator.join();
        EXPECT_TRUE(test::WaitUntil(
            [&] { return run.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
            30));
        run.get();
        EXPECT_TRUE(canceller.RunningStatements().empty());
        EXPECT_THROW(engine->Session().ExecSQL("SELECT 1"), DbCancelledError);
    }
    // A server process whose client closed the connection mid-statement ends a moment later,
    // when it next talks to the client: it is waited for, never expected gone at once.
    EXPECT_TRUE(test::WaitUntil([&] {
        return db.Scalar(
                   "SELECT count(*) FROM pg_stat_activity WHERE application_name LIKE "
                   "'%canceller test run%' AND state = 'active' AND "
                   "datname = current_database()") == "0";
    }));
}

}  // namespace
}  // namespace mendrake
