#pragma once

// What the commands that only read the database (-Check, -Health) share: a bound on their lock
// waits, the signal thread's way to their canceller, and the lock-wait watcher.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

#include "db/statement_watcher.h"
#include "runtime/log_proc.h"

namespace mendrake {
class StatementCanceller;
class TDBEngine_Config;
}  // namespace mendrake

namespace mendrake::cli {

// The statements of a reading command wait for a lock no longer than this when neither
// "[Run] LockTimeout" nor -LockTimeout bounds them: they only read, and a shell that asked must
// get its answer, not a wait behind somebody's open transaction.
inline constexpr std::chrono::seconds kCheckDefaultLockTimeout{30};

std::chrono::seconds CheckLockTimeout(std::chrono::seconds configured);

// Points the signal thread at the canceller of the checks while it lives, so the canceller never
// goes while a cancel is under way on it; a signal that came before cancels at once.
class CancelTarget {
  public:
    CancelTarget(std::mutex& mutex, StatementCanceller*& target, StatementCanceller& canceller,
                 const std::atomic<bool>& stopAsked);
    ~CancelTarget();
    CancelTarget(const CancelTarget&) = delete;
    CancelTarget& operator=(const CancelTarget&) = delete;

  private:
    std::mutex& mutex_;
    StatementCanceller*& target_;
};

// The lock-wait watcher of a reading command; none when its connection cannot be made (the
// server's own lock_timeout still bounds the waits then).
std::unique_ptr<StatementWatcher> WatchStatements(const TDBEngine_Config& config,
                                                  const TLogProc& log);

}  // namespace mendrake::cli
