/*
 * Keeps the list of statements in flight and sends cancel requests for them. A Running object adds
 * its entry when built and removes it when destroyed; the other calls work on entries under the
 * same mutex_, so an entry they find belongs to a statement whose Running still exists.
 * NoteBlocker and StopForLockTimeout leave marks on an entry, and ThrowIfLockTimeout reads them
 * once the statement has failed, so it must be called before Running goes away.
 */
#include "db/statement_canceller.h"

#include <algorithm>

#include "db/lock_wait_text.h"
#include "db/pg_connection.h"
#include "db/sql_state.h"

namespace mendrake {

// The base class is initialized first, so the message reads the blocker before it is moved from.
DbLockTimeoutError::DbLockTimeoutError(std::chrono::seconds timeout,
                                       std::optional<LockBlocker> blocker, std::string sqlState)
    : DbError(LockTimeoutMessage(timeout, blocker)),
      blocker_(std::move(blocker)),
      sqlState_(std::move(sqlState)) {}

StatementCanceller::Running::Running(StatementCanceller& owner, PgConnection& connection)
    : owner_(owner) {
    const int pid = connection.BackendPid();
    std::lock_guard lock(owner_.mutex_);
    owner_.CheckNotCancelled();  // under the lock: CancelAll cannot slip in between
    // Numbers start at 1, so 0 never matches an entry. If the check above throws, no entry exists
    // and the destructor does not run.
    id_ = ++owner_.lastId_;
    owner_.running_.push_back({.id = id_,
                               .connection = &connection,
                               .backendPid = pid,
                               .lastBlocker = {},
                               .stoppedForLockTimeout = false});
}

StatementCanceller::Running::~Running() {
    std::lock_guard lock(owner_.mutex_);
    // Entries shift as others are erased, so the number identifies this one, not a position.
    std::erase_if(owner_.running_, [this](const Entry& entry) { return entry.id == id_; });
}

void StatementCanceller::Running::ThrowIfLockTimeout(const DbServerError& error) const {
    const auto timeout = owner_.LockTimeout();
    if (timeout.count() <= 0)
        return;
    std::optional<LockBlocker> blocker;
    bool stopped = false;
    {
        // The marks are copied out because another thread may still change the entry, and the
        // throw happens after the lock is released.
        std::lock_guard lock(owner_.mutex_);
        if (const Entry* entry = owner_.FindLocked(id_)) {
            blocker = entry->lastBlocker;
            stopped = entry->stoppedForLockTimeout;
        }
    }
    // A user's Cancel also ends in query_canceled; only the watcher's own stop is a timeout.
    // lock_not_available comes from the server's lock_timeout, the backstop for a watcher that
    // could not connect or came too late.
    if ((stopped && error.Is(sqlstate::kQueryCanceled)) || error.Is(sqlstate::kLockNotAvailable))
        throw DbLockTimeoutError(timeout, std::move(blocker), error.SqlState());
}

// Outside the lock this is only an early test, since a cancel may follow at once; the call in
// Running's constructor is the one that decides.
void StatementCanceller::CheckNotCancelled() const {
    if (Cancelled())
        throw DbCancelledError();
}

void StatementCanceller::CancelAll() {
    std::lock_guard lock(mutex_);
    // A statement is either listed already and gets a request below, or finds the flag set when it
    // tries to register. Nothing resets the flag.
    cancelled_.store(true, std::memory_order_release);
    for (const Entry& entry : running_)
        entry.connection->RequestCancel();
}

void StatementCanceller::CancelRunning() {
    std::lock_guard lock(mutex_);
    for (const Entry& entry : running_)
        entry.connection->RequestCancel();
}

std::vector<StatementCanceller::RunningStatement> StatementCanceller::RunningStatements() const {
    std::lock_guard lock(mutex_);
    std::vector<RunningStatement> statements;
    statements.reserve(running_.size());
    for (const Entry& entry : running_)
        statements.push_back({.id = entry.id, .backendPid = entry.backendPid});
    return statements;
}

// The caller must hold mutex_ and drop the pointer before releasing it, because adding or erasing
// entries can move them.
StatementCanceller::Entry* StatementCanceller::FindLocked(std::uint64_t statement) {
    const auto it = std::find_if(running_.begin(), running_.end(),
                                 [&](const Entry& entry) { return entry.id == statement; });
    return it == running_.end() ? nullptr : &*it;
}

void StatementCanceller::NoteBlocker(std::uint64_t statement,
                                     const std::optional<LockBlocker>& blocker) {
    std::lock_guard lock(mutex_);
    // An empty blocker overwrites the earlier one, so a wait that has ended is not blamed later.
    if (Entry* entry = FindLocked(statement))
        entry->lastBlocker = blocker;
}

bool StatementCanceller::StopForLockTimeout(std::uint64_t statement, const LockBlocker& blocker) {
    std::lock_guard lock(mutex_);
    Entry* entry = FindLocked(statement);
    if (entry == nullptr)
        return false;
    // Both marks are in place before the request goes out, so the query_canceled error it causes
    // is recognized as a lock timeout.
    entry->lastBlocker = blocker;
    entry->stoppedForLockTimeout = true;
    // Under the lock: the statement cannot end and another begin on the connection meanwhile.
    entry->connection->RequestCancel();
    return true;
}

}  // namespace mendrake
