// CTest fixture: test_server

// The database layer's own threads against the real server, for ThreadSanitizer as much as for
// the outcome: the pool's sweeper closing idle connections while other threads lease them and
// the main thread reads the pool's counts, and connections that close (at their owner's end, or
// because the server ended their process) while another thread's cancel requests are under way
// on them. The server's pg_stat_activity is the witness that nothing is left behind. And the stop
// signals' path: sent from another thread, read from the descriptor, reacted to.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "db/connection_pool.h"
#include "db/pg_connection.h"
#include "db/statement_canceller.h"
#include "runtime/stop_signals.h"
#include "support/test_connection.h"
#include "support/test_database.h"
#include "support/wait_until.h"

namespace mendrake::test {
namespace {

using namespace std::chrono_literals;

class ThreadCrossingsTest : public DatabaseTest {
  protected:
    bool NoConnectionLeft() const {
        return WaitUntil([this] { return db.OtherConnections() == 0; }, 10);
    }
};

TEST_F(ThreadCrossingsTest, ThePoolsSweeperClosesIdleConnectionsWhileOtherThreadsLeaseThem) {
    constexpr int kThreads = 4;
    constexpr int kLeases = 25;
    std::atomic<int> answered{0};
    std::atomic<int> running{kThreads};
    {
        // Idle for longer than the time-out between two leases: the sweeper takes connections
        // from under the threads all the time.
        ConnectionPool pool(TestConnectionOptions(db),
                            {.maxConnections = 8, .idleTimeout = 2ms, .sweepInterval = 1ms});
        std::vector<std::jthread> users;
        for (int t = 0; t < kThreads; ++t) {
            users.emplace_back([&] {
                for (int i = 0; i < kLeases; ++i) {
                    PooledConnection lease = pool.Acquire();
                    if (lease->Exec("SELECT 1").Text(0, 0) == "1")
                        ++answered;
                    lease.Release();
                    std::this_thread::sleep_for(3ms);
                }
                --running;
            });
        }
        std::size_t mostOpen = 0;
        while (running.load() > 0) {
            mostOpen = std::max(mostOpen, pool.OpenCount());
            EXPECT_LE(pool.IdleCount(), pool.OpenCount() + kThreads);
            std::this_thread::sleep_for(1ms);
        }
        EXPECT_LE(mostOpen, 8u);
    }
    EXPECT_EQ(answered.load(), kThreads * kLeases);
    EXPECT_TRUE(NoConnectionLeft());
}

// Each statement waits until it is stopped: by a cancel request, or by the server ending its
// process while cancel requests go on. Its connection is closed right after, on its own thread,
// while the other thread may still be sending one.
TEST_F(ThreadCrossingsTest, AConnectionClosedWhileACancelRequestIsInFlight) {
    constexpr int kStatements = 12;
    StatementCanceller canceller;
    std::atomic<int> stopped{0};
    std::atomic<bool> done{false};
    std::jthread statements([&] {
        for (int i = 0; i < kStatements; ++i) {
            auto connection = std::make_unique<PgConnection>(TestConnectionOptions(db));
            connection->SetCanceller(&canceller);
            try {
                connection->Exec("SELECT pg_sleep(30)");
                ADD_FAILURE() << "statement " << i << " was not stopped";
            } catch (const DbError&) {
                ++stopped;
            }
            connection.reset();
        }
        done.store(true);
    });
    int round = 0;
    while (!done.load()) {
        const auto running = canceller.RunningStatements();
        if (!running.empty()) {
            if (++round % 2 == 0) {
                db.Exec("SELECT pg_terminate_backend(" +
                        std::to_string(running.front().backendPid) + ")");
            }
            canceller.CancelRunning();
        }
        std::this_thread::sleep_for(2ms);
    }
    statements.join();
    EXPECT_EQ(stopped.load(), kStatements);
    EXPECT_FALSE(canceller.Cancelled()) << "stopping the statements refuses no later one";
    EXPECT_TRUE(NoConnectionLeft());
}

// The rule both front ends keep, with real signals sent from another thread to the thread that
// reads them: the first cancels and says so; a second ends the program (128 + its number) unless
// the database service is down, and then only a third one does, each end said before it comes.
TEST(StopSignalsTest, TheFirstCancelsASecondEndsUnlessTheDatabaseIsDownThenAThirdDoes) {
    StopSignalSource source;  // blocks them in this thread only: they are sent to it alone
    const pthread_t reader = ::pthread_self();
    for (const bool databaseDown : {false, true}) {
        SCOPED_TRACE(databaseDown ? "database down" : "database running");
        int cancels = 0;
        std::vector<std::string> told;
        std::vector<int> ends;
        std::vector<std::size_t> toldBeforeEnd;
        StopSignalReaction reaction({.cancel = [&] { ++cancels; },
                                     .mustFinishStep = [&] { return databaseDown; },
                                     .tell = [&](const std::string& line) { told.push_back(line); },
                                     .endProgram =
                                         [&](int code) {
                                             ends.push_back(code);
                                             toldBeforeEnd.push_back(told.size());
                                         }});
        std::vector<int> received;
        for (const int signal : {SIGINT, SIGHUP, SIGTERM}) {
            std::jthread([&] { ::pthread_kill(reader, signal); }).join();
            const std::vector<int> taken = source.WaitAndTake(10s);
            ASSERT_EQ(taken, std::vector<int>{signal});
            reaction.OnSignal(signal);
            received.push_back(signal);
            if (received.size() == 1) {
                EXPECT_EQ(cancels, 1);
                EXPECT_THAT(told, ::testing::ElementsAre(
                                      "Cancelling: waiting for the current step to stop..."));
                EXPECT_TRUE(ends.empty());
            }
        }
        EXPECT_EQ(cancels, 1);
        if (databaseDown) {
            EXPECT_EQ(ends, std::vector<int>{128 + SIGTERM});
            ASSERT_EQ(toldBeforeEnd.size(), 1u);
            EXPECT_EQ(toldBeforeEnd[0], 3u);  // the warning after the second, the end's line
        } else {
            ASSERT_FALSE(ends.empty());
            EXPECT_EQ(ends.front(), 128 + SIGHUP);
            EXPECT_EQ(toldBeforeEnd.front(), 2u);
        }
        EXPECT_TRUE(source.Take().empty());
    }
}

}  // namespace
}  // namespace mendrake::test
