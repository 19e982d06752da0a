/*
 * Keeps a bounded set of open database connections in a PoolState shared by the pool, its sweeper
 * thread and the leases. Acquire takes the most recently returned idle connection, or reserves a
 * place and opens a new one; a lease hands its connection back through GiveBack. `open` is the
 * figure held against maxConnections, so each path that drops a connection also lowers it under
 * the state's mutex. Opening, testing and closing happen outside that mutex, so a slow server does
 * not hold up other threads.
 */
#include "db/connection_pool.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "db/db_errors.h"

namespace mendrake {
namespace pool_detail {

using Clock = std::chrono::steady_clock;

struct IdleConnection {
    std::unique_ptr<PgConnection> connection;
    Clock::time_point since;
};

// Owned jointly by the pool and its leases, so a lease can still give its connection back after
// the pool is destroyed.
struct PoolState {
    ConnectionOptions options;
    ConnectionPoolSettings settings;
    std::shared_ptr<TraceSink> trace;

    mutable std::mutex mutex;
    std::vector<IdleConnection> idle;  // most recently returned last
    std::size_t open = 0;              // idle + leased + being opened
    bool closed = false;

    void GiveBack(std::unique_ptr<PgConnection> connection) noexcept {
        bool reusable =
            connection->IsAlive() && connection->TransactionState() == PgTransactionState::Idle;
        {
            std::lock_guard lock(mutex);
            // `closed` is read under the lock that guards `idle`: once the destructor has set it,
            // no connection can join the idle list.
            if (reusable && !closed) {
                idle.push_back({std::move(connection), Clock::now()});
                return;
            }
            --open;
        }
        connection.reset();  // closes outside the lock
    }

    // Closes first and lowers the count second, so the place is not reused while the connection is
    // still open.
    void Forget(std::unique_ptr<PgConnection> connection) noexcept {
        connection.reset();
        std::lock_guard lock(mutex);
        --open;
    }
};

}  // namespace pool_detail

using pool_detail::Clock;

PooledConnection& PooledConnection::operator=(PooledConnection&& other) noexcept {
    if (this != &other) {
        Release();
        pool_ = std::move(other.pool_);
        connection_ = std::move(other.connection_);
    }
    return *this;
}

void PooledConnection::Release() noexcept {
    if (connection_ == nullptr)
        return;
    pool_->GiveBack(std::move(connection_));
    pool_.reset();
}

// hardware_concurrency may return 0 for "unknown"; that counts as 1 and gives 102. Eight
// processors give 116.
std::size_t DefaultMaxPoolConnections() {
    unsigned processors = std::max(1u, std::thread::hardware_concurrency());
    return 2 * std::size_t{processors} + 100;
}

ConnectionPool::ConnectionPool(ConnectionOptions options, Settings settings,
                               std::shared_ptr<TraceSink> trace)
    : state_(std::make_shared<pool_detail::PoolState>()) {
    if (settings.maxConnections == 0)
        throw DbDevError("A connection pool needs room for one");
    state_->options = std::move(options);
    state_->settings = settings;
    state_->trace = std::move(trace);
    // Started last, because SweepLoop reads the settings as soon as it runs.
    sweeper_ = std::thread([this] { SweepLoop(); });
}

ConnectionPool::~ConnectionPool() {
    {
        std::lock_guard lock(sweepMutex_);
        // Set under sweepMutex_, so the sweeper cannot miss the wake-up between testing the flag
        // and going to sleep.
        stopping_ = true;
    }
    sweepWake_.notify_all();
    sweeper_.join();
    {
        std::lock_guard lock(state_->mutex);
        state_->closed = true;
    }
    CloseIdle();
}

PooledConnection ConnectionPool::Acquire() {
    auto& s = *state_;
    for (;;) {
        std::unique_ptr<PgConnection> candidate;
        {
            std::lock_guard lock(s.mutex);
            if (s.closed)
                throw DbDevError("The connection pool is closed");
            if (s.idle.empty()) {
                if (s.open >= s.settings.maxConnections) {
                    throw DbError("All " + std::to_string(s.settings.maxConnections) +
                                  " connections of the pool are in use");
                }
                ++s.open;  // reserve the place, connect outside the lock
                break;
            }
            // Taking from the back lets the connections at the front grow old enough for the
            // sweep. The candidate still counts in `open` while it is tested.
            candidate = std::move(s.idle.back().connection);
            s.idle.pop_back();
        }
        if (candidate->CheckAlive())
            return PooledConnection(state_, std::move(candidate));
        s.Forget(std::move(candidate));  // dropped by the server while idle
    }
    try {
        return PooledConnection(state_, std::make_unique<PgConnection>(s.options, s.trace));
    } catch (...) {
        // The place reserved above is given up again, or each failed connect would shrink the pool
        // for good.
        std::lock_guard lock(s.mutex);
        --s.open;
        throw;
    }
}

std::size_t ConnectionPool::OpenCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->open;
}

std::size_t ConnectionPool::IdleCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->idle.size();
}

void ConnectionPool::CloseIdle() {
    std::vector<pool_detail::IdleConnection> closing;
    {
        std::lock_guard lock(state_->mutex);
        closing.swap(state_->idle);
        state_->open -= closing.size();
    }
    closing.clear();
}

void ConnectionPool::SweepLoop() {
    std::unique_lock wait(sweepMutex_);
    // wait_for returns false on a time-out, which runs a sweep, and true once stopping_ is set.
    // With the default 45 s time-out and 30 s interval, a connection is closed after some 45 to 75
    // s idle.
    while (
        !sweepWake_.wait_for(wait, state_->settings.sweepInterval, [this] { return stopping_; })) {
        std::vector<pool_detail::IdleConnection> expired;
        {
            std::lock_guard lock(state_->mutex);
            auto deadline = Clock::now() - state_->settings.idleTimeout;
            // Moves the expired entries to the front; being stable, it keeps the others in order,
            // with the most recently returned last.
            auto firstKept = std::stable_partition(
                state_->idle.begin(), state_->idle.end(),
                [&](const pool_detail::IdleConnection& c) { return c.since <= deadline; });
            std::move(state_->idle.begin(), firstKept, std::back_inserter(expired));
            state_->idle.erase(state_->idle.begin(), firstKept);
            state_->open -= expired.size();
        }
        expired.clear();  // closes them outside the pool's lock
    }
}

}  // namespace mendrake
