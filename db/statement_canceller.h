#pragma once

// Stopping a run from another thread (Ctrl-C in mendrake-cli, Cancel in the window). A statement
// that waits for a lock would otherwise go on on the server after the client has gone; libpq's
// cancel request stops it there, and every later statement of the run fails before it is sent.

#include <atomic>
#include <mutex>
#include <vector>

#include "db/db_errors.h"

namespace mendrake {

class PgConnection;

// Raised for a statement that a cancelled run would have sent.
class DbCancelledError : public DbError {
  public:
    DbCancelledError() : DbError("The statement was cancelled by the user") {}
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

  private:
    std::mutex mutex_;
    std::vector<PgConnection*> running_;
    std::atomic<bool> cancelled_{false};
};

}  // namespace mendrake
