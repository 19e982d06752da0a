#include "db/statement_canceller.h"

#include <algorithm>

#include "db/pg_connection.h"

namespace mendrake {

StatementCanceller::Running::Running(StatementCanceller& owner, PgConnection& connection)
    : owner_(owner), connection_(connection) {
    std::lock_guard lock(owner_.mutex_);
    owner_.CheckNotCancelled();  // under the lock: CancelAll cannot slip in between
    owner_.running_.push_back(&connection_);
}

StatementCanceller::Running::~Running() {
    std::lock_guard lock(owner_.mutex_);
    owner_.running_.erase(std::find(owner_.running_.begin(), owner_.running_.end(), &connection_));
}

void StatementCanceller::CheckNotCancelled() const {
    if (Cancelled())
        throw DbCancelledError();
}

void StatementCanceller::CancelAll() {
    std::lock_guard lock(mutex_);
    cancelled_.store(true, std::memory_order_release);
    for (PgConnection* connection : running_)
        connection->RequestCancel();
}

}  // namespace mendrake
