#include "db/statement_canceller.h"

#include <algorithm>

#include "db/lock_wait_text.h"
#include "db/pg_connection.h"
#include "db/sql_state.h"

namespace mendrake {

DbLockTimeoutError::DbLockTimeoutError(std::chrono::seconds timeout,
                                       std::optional<LockBlocker> blocker)
    : DbError(LockTimeoutMessage(timeout, blocker)), blocker_(std::move(blocker)) {}

StatementCanceller::Running::Running(StatementCanceller& owner, PgConnection& connection)
    : owner_(owner), connection_(connection) {
    const int pid = connection_.BackendPid();
    std::lock_guard lock(owner_.mutex_);
    owner_.CheckNotCancelled();  // under the lock: CancelAll cannot slip in between
    owner_.running_.push_back({.connection = &connection_,
                               .backendPid = pid,
                               .lastBlocker = {},
                               .stoppedForLockTimeout = false});
}

StatementCanceller::Running::~Running() {
    std::lock_guard lock(owner_.mutex_);
    owner_.running_.erase(
        std::find_if(owner_.running_.begin(), owner_.running_.end(),
                     [this](const Entry& entry) { return entry.connection == &connection_; }));
}

void StatementCanceller::Running::ThrowIfLockTimeout(const DbServerError& error) const {
    const auto timeout = owner_.LockTimeout();
    if (timeout.count() <= 0)
        return;
    std::optional<LockBlocker> blocker;
    bool stopped = false;
    {
        std::lock_guard lock(owner_.mutex_);
        for (const Entry& entry : owner_.running_) {
            if (entry.connection == &connection_) {
                blocker = entry.lastBlocker;
                stopped = entry.stoppedForLockTimeout;
            }
        }
    }
    // A user's Cancel also ends in query_canceled; only the watcher's own stop is a timeout.
    // lock_not_available comes from the server's lock_timeout, the backstop for a watcher that
    // could not connect or came too late.
    if ((stopped && error.Is(sqlstate::kQueryCanceled)) || error.Is(sqlstate::kLockNotAvailable))
        throw DbLockTimeoutError(timeout, std::move(blocker));
}

void StatementCanceller::CheckNotCancelled() const {
    if (Cancelled())
        throw DbCancelledError();
}

void StatementCanceller::CancelAll() {
    std::lock_guard lock(mutex_);
    cancelled_.store(true, std::memory_order_release);
    for (const Entry& entry : running_)
        entry.connection->RequestCancel();
}

std::vector<int> StatementCanceller::RunningBackendPids() const {
    std::lock_guard lock(mutex_);
    std::vector<int> pids;
    pids.reserve(running_.size());
    for (const Entry& entry : running_)
        pids.push_back(entry.backendPid);
    return pids;
}

StatementCanceller::Entry* StatementCanceller::FindLocked(int backendPid) {
    const auto it = std::find_if(running_.begin(), running_.end(), [&](const Entry& entry) {
        return entry.backendPid == backendPid;
    });
    return it == running_.end() ? nullptr : &*it;
}

void StatementCanceller::NoteBlocker(int backendPid, const std::optional<LockBlocker>& blocker) {
    std::lock_guard lock(mutex_);
    if (Entry* entry = FindLocked(backendPid))
        entry->lastBlocker = blocker;
}

bool StatementCanceller::StopForLockTimeout(int backendPid, const LockBlocker& blocker) {
    std::lock_guard lock(mutex_);
    Entry* entry = FindLocked(backendPid);
    if (entry == nullptr)
        return false;
    entry->lastBlocker = blocker;
    entry->stoppedForLockTimeout = true;
    // Under the lock: the statement cannot end and another begin on the connection meanwhile.
    entry->connection->RequestCancel();
    return true;
}

}  // namespace mendrake
