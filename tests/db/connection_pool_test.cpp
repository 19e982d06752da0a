// CTest fixture: test_server

// The pool against the real server, with short times: reuse, limits, idle expiry, and
// connections that the server dropped.
#include "db/connection_pool.h"

#include <gmock/gmock.h>

#include <atomic>
#include <thread>

#include "db/db_errors.h"
#include "support/test_connection.h"
#include "support/test_database.h"

namespace mendrake::test {
namespace {

using namespace std::chrono_literals;

// Each test builds its own pool over the fixture's database. The pool's counters show what the
// pool believes, while ServerConnections asks through db, so a test can also check that a
// connection has really gone from the server.
class ConnectionPoolTest : public DatabaseTest {
  protected:
    ConnectionOptions Options() const { return TestConnectionOptions(db); }

    int ServerConnections() const { return db.OtherConnections(); }
};

TEST_F(ConnectionPoolTest, ReturnedConnectionIsReusedAndLimitHolds) {
    // With both times at 60s, expiry should not interfere, so the counts below change only through
    // Acquire and Release.
    ConnectionPool pool(Options(), {.maxConnections = 2, .idleTimeout = 60s, .sweepInterval = 60s});
    int firstPid;
    {
        PooledConnection lease = pool.Acquire();
        firstPid = lease->BackendPid();
        EXPECT_EQ(pool.OpenCount(), 1u);
        EXPECT_EQ(pool.IdleCount(), 0u);
    }
    EXPECT_EQ(pool.IdleCount(), 1u);
    // This takes the single idle connection, so b has to open a second one. That reaches the limit
    // of 2, and the third Acquire throws DbError.
    PooledConnection a = pool.Acquire();
    EXPECT_EQ(a->BackendPid(), firstPid);
    PooledConnection b = pool.Acquire();
    EXPECT_NE(b->BackendPid(), firstPid);
    EXPECT_THROW(pool.Acquire(), DbError);
    b.Release();
    EXPECT_FALSE(b);
    PooledConnection c = pool.Acquire();  // the returned place is free again
    EXPECT_EQ(pool.OpenCount(), 2u);
}

TEST_F(ConnectionPoolTest, DefaultLimitFollowsTheProcessorCount) {
    // With 8 processors this is 2 * 8 + 100 = 116. hardware_concurrency may return 0 when the
    // count is unknown, and max then makes the result 102.
    EXPECT_EQ(DefaultMaxPoolConnections(),
              2 * std::max(1u, std::thread::hardware_concurrency()) + 100);
}

TEST_F(ConnectionPoolTest, IdleConnectionsExpireAfterTheirTime) {
    ConnectionPool pool(Options(),
                        {.maxConnections = 4, .idleTimeout = 100ms, .sweepInterval = 20ms});
    {
        PooledConnection a = pool.Acquire();
        PooledConnection b = pool.Acquire();
    }
    // One of the two idle connections is leased again, so the open count of 2 is one in use and
    // one idle. Only the idle one may expire.
    PooledConnection kept = pool.Acquire();  // in use: never expires
    EXPECT_EQ(pool.OpenCount(), 2u);
    // Polls for up to 200 * 10ms = 2s and stops as soon as the count drops, since expiry depends
    // on when a sweep runs.
    for (int i = 0; i < 200 && pool.OpenCount() > 1; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(pool.OpenCount(), 1u);
    EXPECT_EQ(pool.IdleCount(), 0u);
    EXPECT_TRUE(kept->CheckAlive());
    kept.Release();
    for (int i = 0; i < 200 && ServerConnections() > 0; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(ServerConnections(), 0);
}

TEST_F(ConnectionPoolTest, ConnectionDroppedByTheServerIsNeverHandedOutAgain) {
    ConnectionPool pool(Options(), {.maxConnections = 4, .idleTimeout = 60s, .sweepInterval = 60s});
    // Dropped while idle in the pool: found dead at the next Acquire.
    int idlePid;
    {
        PooledConnection lease = pool.Acquire();
        idlePid = lease->BackendPid();
    }
    // Sent through db, not the pool. The 5000 lets the server wait up to 5 seconds for the backend
    // to end, so the next Acquire meets a connection that is already dead.
    db.Exec("SELECT pg_terminate_backend(" + std::to_string(idlePid) + ", 5000)");
    {
        PooledConnection lease = pool.Acquire();
        EXPECT_NE(lease->BackendPid(), idlePid);
        EXPECT_EQ(lease->Exec("SELECT 1").Text(0, 0), "1");
    }
    EXPECT_EQ(pool.OpenCount(), 1u);

    // Dropped while in use: the user gets the lost-connection error, and the pool discards it.
    int usedPid;
    {
        // Reuses the replacement left idle by the block above. It is the only open connection, so
        // discarding it brings OpenCount to 0.
        PooledConnection lease = pool.Acquire();
        usedPid = lease->BackendPid();
        db.Exec("SELECT pg_terminate_backend(" + std::to_string(usedPid) + ", 5000)");
        EXPECT_THROW(lease->Exec("SELECT 1"), DbConnectionLostError);
    }
    EXPECT_EQ(pool.OpenCount(), 0u);
    PooledConnection fresh = pool.Acquire();
    EXPECT_NE(fresh->BackendPid(), usedPid);
}

TEST_F(ConnectionPoolTest, ConnectionLeftInATransactionIsNotPooled) {
    ConnectionPool pool(Options(), {.maxConnections = 4, .idleTimeout = 60s, .sweepInterval = 60s});
    {
        PooledConnection lease = pool.Acquire();
        // The lease ends with the transaction still open. A later user of that connection would
        // run inside it, so the pool must close it, not merely keep it out of the idle count.
        lease->Exec("BEGIN");
    }
    EXPECT_EQ(pool.OpenCount(), 0u);
}

TEST_F(ConnectionPoolTest, ConcurrentAcquireAndRelease) {
    // Six threads hold at most one lease each, so the limit of 6 is enough and any exception
    // counts as a failure. The 5ms sweep runs alongside this traffic.
    ConnectionPool pool(Options(), {.maxConnections = 6, .idleTimeout = 60s, .sweepInterval = 5ms});
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 30; ++i) {
                // An exception that left the thread function would end the whole process through
                // std::terminate, so it is counted instead.
                try {
                    PooledConnection lease = pool.Acquire();
                    if (lease->Exec("SELECT 41 + 1").Text(0, 0) != "42")
                        ++failures;
                } catch (const std::exception&) {
                    ++failures;
                }
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_LE(pool.OpenCount(), 6u);
    // After the joins every lease is destroyed, so each connection still open must be idle.
    EXPECT_EQ(pool.OpenCount(), pool.IdleCount());
}

TEST_F(ConnectionPoolTest, LeaseOutlivingThePoolClosesItsConnection) {
    // Declared outside the inner block so that the pool is destroyed first. The connection must
    // keep working after that, and Release then has to close it, as there is no pool to take it
    // back.
    PooledConnection lease;
    {
        ConnectionPool pool(Options(),
                            {.maxConnections = 2, .idleTimeout = 60s, .sweepInterval = 60s});
        lease = pool.Acquire();
    }
    EXPECT_EQ(lease->Exec("SELECT 1").Text(0, 0), "1");
    lease.Release();
    // The server's backend ends a moment after the client closed; on a loaded machine, later.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (ServerConnections() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(ServerConnections(), 0);
}

}  // namespace
}  // namespace mendrake::test
