#pragma once

// Stopping a run from another thread (Ctrl-C in mendrake-cli, Cancel in the window). A statement
// that waits for a lock would otherwise go on on the server after the client has gone; libpq's
// cancel request stops it there, and every later statement of the run fails before it is sent.
//
// The connections of a run register every statement they send here themselves (PgConnection,
// from just before libpq sends it until its result is in), whatever path it came by: the
// session's statements, result sets, cursors and their prefetched pages. The same list tells the
// progress watcher which server processes to look at, and lets it stop one statement that waited
// longer than the run's lock timeout.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "db/db_errors.h"
#include "db/statement_progress.h"

namespace mendrake {

class PgConnection;

// Raised for a statement that a cancelled run would have sent.
class DbCancelledError : public DbError {
  public:
    DbCancelledError() : DbError("The statement was cancelled by the user") {}
};

// Raised for a statement stopped because it waited longer than the lock timeout; names the
// session that held the lock when it is known.
class DbLockTimeoutError : public DbError {
  public:
    DbLockTimeoutError(std::chrono::seconds timeout, std::optional<LockBlocker> blocker,
                       std::string sqlState);
    const std::optional<LockBlocker>& Blocker() const { return blocker_; }
    // Who stopped the wait: query_canceled (57014) when the progress watcher did, at the
    // timeout; lock_not_available (55P03) when the server's own lock_timeout did (the backstop).
    const std::string& SqlState() const { return sqlState_; }

  private:
    std::optional<LockBlocker> blocker_;
    std::string sqlState_;
};

class StatementCanceller {
  public:
    // One statement in the list of running statements, while it executes. Each gets a number of
    // its own, so what is said about one statement never reaches a later one on the same
    // connection.
    class Running {
      public:
        // Throws DbCancelledError once the run was cancelled: the statement is not sent.
        Running(StatementCanceller& owner, PgConnection& connection);
        ~Running();
        Running(const Running&) = delete;
        Running& operator=(const Running&) = delete;

        std::uint64_t Id() const { return id_; }

        // Called with the server's error of this statement: throws DbLockTimeoutError when the
        // error is the lock timeout's doing (the watcher's cancel request, or the server's own
        // lock_timeout), and returns otherwise so the caller rethrows the error unchanged.
        void ThrowIfLockTimeout(const DbServerError& error) const;

      private:
        StatementCanceller& owner_;
        std::uint64_t id_ = 0;
    };

    // A statement running now: its number and the server process running it.
    struct RunningStatement {
        std::uint64_t id = 0;
        int backendPid = 0;
    };

    // Throws DbCancelledError once the run was cancelled.
    void CheckNotCancelled() const;

    // Sends the server a cancel request for every statement running now and refuses every later
    // one. Callable from any thread, any number of times.
    void CancelAll();
    bool Cancelled() const { return cancelled_.load(std::memory_order_acquire); }
    // Sends the server a cancel request for every statement running now and leaves the next
    // ones alone: one statement stopped, the work goes on (the developer form's Cancel). Any
    // thread.
    void CancelRunning();

    // How long a statement may wait for a lock; 0 waits as long as it takes. Set before the run
    // connects: connections opened afterwards also get it as the server's lock_timeout.
    void SetLockTimeout(std::chrono::seconds timeout) { lockTimeout_.store(timeout.count()); }
    std::chrono::seconds LockTimeout() const { return std::chrono::seconds(lockTimeout_.load()); }
    // The server's lock_timeout for the run's connections (0: none): a backstop for a watcher
    // that could not connect. Half a second later than the watcher's stop, so a watcher that
    // works gets there first and names the blocker it read at the deadline.
    std::chrono::milliseconds ServerLockTimeout() const {
        const auto timeout = LockTimeout();
        return timeout.count() > 0 ? timeout + kServerLockTimeoutMargin
                                   : std::chrono::milliseconds(0);
    }
    static constexpr std::chrono::milliseconds kServerLockTimeoutMargin{500};

    // The statements running now (a snapshot; any thread).
    std::vector<RunningStatement> RunningStatements() const;

    // What the watcher last saw a running statement wait for (nothing: it waits for no lock).
    // The server's lock_timeout error names that session when the watcher was too late.
    void NoteBlocker(std::uint64_t statement, const std::optional<LockBlocker>& blocker);

    // Stops that statement for the lock timeout, naming the blocker in its error. False when it
    // runs no more (a poll that is already old never stops the statement that came after it).
    bool StopForLockTimeout(std::uint64_t statement, const LockBlocker& blocker);

  private:
    struct Entry {
        std::uint64_t id = 0;
        PgConnection* connection = nullptr;
        int backendPid = 0;
        std::optional<LockBlocker> lastBlocker;
        bool stoppedForLockTimeout = false;
    };
    Entry* FindLocked(std::uint64_t statement);

    mutable std::mutex mutex_;
    std::vector<Entry> running_;
    std::uint64_t lastId_ = 0;
    std::atomic<bool> cancelled_{false};
    std::atomic<long long> lockTimeout_{0};
};

}  // namespace mendrake
