#include "db/lock_wait_text.h"

namespace mendrake {

std::string LockBlockerText(const LockBlocker& blocker) {
    std::string text = "PID " + std::to_string(blocker.pid);
    if (!blocker.applicationName.empty())
        text += " (" + blocker.applicationName + ")";
    if (!blocker.queryStart.empty())
        text += ": " + blocker.queryStart;
    return text;
}

std::string LockWaitBeganLine(int waitingPid, const LockBlocker& blocker) {
    return "Lock wait began: PID " + std::to_string(waitingPid) + " waits for a lock held by " +
           LockBlockerText(blocker);
}

std::string LockWaitEndedLine(int waitingPid, std::chrono::seconds waited) {
    return "Lock wait ended: PID " + std::to_string(waitingPid) + " waited " +
           std::to_string(waited.count()) + " s for the lock";
}

std::string LockTimeoutMessage(std::chrono::seconds timeout,
                               const std::optional<LockBlocker>& blocker) {
    const std::string waited =
        "The statement waited more than " + std::to_string(timeout.count()) + " s for a lock";
    if (!blocker)
        return waited + "; the session holding it could not be determined";
    return waited + " held by " + LockBlockerText(*blocker);
}

}  // namespace mendrake
