#pragma once

// ConnectionPool: physical connections to one database, shared by the sessions of all threads.
// A connection idle longer than the idle time-out is closed by a sweep that runs every sweep
// interval; at most `maxConnections` are open at once. A connection that the server dropped is
// never handed out again: it is tested before it leaves the pool and thrown away when it comes
// back broken (or inside a transaction that its user left open).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <thread>

#include "db/pg_connection.h"

namespace mendrake {

namespace pool_detail {
struct PoolState;
}

// The lease of one pooled connection. Gives it back when destroyed (or on Release). Move-only.
class PooledConnection {
  public:
    PooledConnection() = default;
    ~PooledConnection() { Release(); }
    PooledConnection(PooledConnection&& other) noexcept = default;
    PooledConnection& operator=(PooledConnection&& other) noexcept;
    PooledConnection(const PooledConnection&) = delete;
    PooledConnection& operator=(const PooledConnection&) = delete;

    explicit operator bool() const { return connection_ != nullptr; }
    PgConnection& operator*() const { return *connection_; }
    PgConnection* operator->() const { return connection_.get(); }
    PgConnection* Get() const { return connection_.get(); }

    // Gives the connection back now; the lease is empty afterwards.
    void Release() noexcept;

  private:
    friend class ConnectionPool;
    PooledConnection(std::shared_ptr<pool_detail::PoolState> pool,
                     std::unique_ptr<PgConnection> connection)
        : pool_(std::move(pool)), connection_(std::move(connection)) {}

    std::shared_ptr<pool_detail::PoolState> pool_;
    std::unique_ptr<PgConnection> connection_;
};

// 2 × the number of logical processors + 100.
std::size_t DefaultMaxPoolConnections();

struct ConnectionPoolSettings {
    std::size_t maxConnections = DefaultMaxPoolConnections();
    std::chrono::milliseconds idleTimeout{45000};
    std::chrono::milliseconds sweepInterval{30000};
};

class ConnectionPool {
  public:
    using Settings = ConnectionPoolSettings;

    explicit ConnectionPool(ConnectionOptions options, Settings settings = Settings{},
                            std::shared_ptr<TraceSink> trace = nullptr);
    // Closes the idle connections. Leases still out keep working; their connections are
    // closed when they come back.
    ~ConnectionPool();
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    // An idle connection that is still alive, or a new one. Throws DbConnectError when a new
    // connection cannot be opened, DbError when all `maxConnections` are in use.
    PooledConnection Acquire();

    std::size_t OpenCount() const;  // idle and leased
    std::size_t IdleCount() const;
    // Closes every idle connection now.
    void CloseIdle();

  private:
    void SweepLoop();

    std::shared_ptr<pool_detail::PoolState> state_;
    std::mutex sweepMutex_;
    std::condition_variable sweepWake_;
    bool stopping_ = false;
    std::thread sweeper_;
};

}  // namespace mendrake
