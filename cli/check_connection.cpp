/*
 * Bounds the lock waits of a reading command and lets another thread cancel its statements.
 * CancelTarget sets the shared pointer when it is made and clears it when it goes, both under the
 * caller's mutex.
 */
#include "cli/check_connection.h"

#include "db/engine_config.h"
#include "db/statement_canceller.h"
#include "runtime/diagnostic_log.h"

namespace mendrake::cli {

// Zero or less means not set: 0 gives 30 seconds, while 5 and 120 stay as they are.
std::chrono::seconds CheckLockTimeout(std::chrono::seconds configured) {
    return configured.count() > 0 ? configured : kCheckDefaultLockTimeout;
}

CancelTarget::CancelTarget(std::mutex& mutex, StatementCanceller*& target,
                           StatementCanceller& canceller, const std::atomic<bool>& stopAsked)
    : mutex_(mutex), target_(target) {
    // Asked under the lock: a signal that found no target yet has set the flag by now.
    std::lock_guard lock(mutex_);
    target_ = &canceller;
    if (stopAsked.load())
        canceller.CancelAll();
}

CancelTarget::~CancelTarget() {
    // Waits here for a cancel that holds the lock, so the canceller outlives it.
    std::lock_guard lock(mutex_);
    target_ = nullptr;
}

std::unique_ptr<StatementWatcher> WatchStatements(const TDBEngine_Config& config,
                                                  const TLogProc& log) {
    try {
        return std::make_unique<StatementWatcher>(config, ProgressProc{}, log);
    } catch (const std::exception& e) {
        LogExceptionToFile(e, "Starting the lock-wait watcher of -Check");
        return nullptr;
    }
}

}  // namespace mendrake::cli
