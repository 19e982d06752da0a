#pragma once

// Stopping a run from another thread (Ctrl-C in mendrake-cli, Cancel in the window). A statement
// that waits for a lock would otherwise go on on the server after the client has gone; libpq's
// cancel request stops it there, and every later statement of the run fails before it is sent.
//
// The same list of running statements tells the progress watcher which server processes to
// look at, and lets it stop one statement that waited longer than the run's lock timeout.

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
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
    DbLockTimeoutError(std::chrono::seconds timeout, std::optional<LockBlocker> blocker);
    const std::optional<LockBlocker>& Blocker() const { return blocker_; }

  private:
    std::optional<LockBlocker> blocker_;
};

class StatementCanceller {
  public:
    // Holds a connection in the list of running statements while it executes one.
    class Running {
      public:
        Running(StatementCanceller& owner, PgConnection& connection);
        ~Running();
        Running(const Running&) = delete;
        Running& operator=(const Running&) = delete;

        // Called with the server's error of this statement: throws DbLockTimeoutError when the
        // error is the lock timeout's doing (the watcher's cancel request, or the server's own
        // lock_timeout), and returns otherwise so the caller rethrows the error unchanged.
        void ThrowIfLockTimeout(const DbServerError& error) const;

      private:
        StatementCanceller& owner_;
        PgConnection& connection_;
    };

    // Throws DbCancelledError once the run was cancelled.
    void CheckNotCancelled() const;

    // Sends the server a cancel request for every statement running now and refuses every later
    // one. Callable from any thread, any number of times.
    void CancelAll();
    bool Cancelled() const { return cancelled_.load(std::memory_order_acquire); }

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

    // The server processes running a statement now (a snapshot; any thread).
    std::vector<int> RunningBackendPids() const;

    // What the watcher last saw a running statement wait for (nothing: it waits for no lock).
    // The server's lock_timeout error names that session when the watcher was too late.
    void NoteBlocker(int backendPid, const std::optional<LockBlocker>& blocker);

    // Stops the statement of that server process for the lock timeout, naming the blocker in its
    // error. False when that process runs no statement of the run any more.
    bool StopForLockTimeout(int backendPid, const LockBlocker& blocker);

  private:
    struct Entry {
        PgConnection* connection = nullptr;
        int backendPid = 0;
        std::optional<LockBlocker> lastBlocker;
        bool stoppedForLockTimeout = false;
    };
    Entry* FindLocked(int backendPid);

    mutable std::mutex mutex_;
    std::vector<Entry> running_;
    std::atomic<bool> cancelled_{false};
    std::atomic<long long> lockTimeout_{0};
};

}  // namespace mendrake
