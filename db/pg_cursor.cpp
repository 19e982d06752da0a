// Server-side cursors: declared on a connection, read a page at a time, the next page asked for
// while the caller reads the current one.
#include <libpq-fe.h>

#include <algorithm>
#include <exception>

#include "db/db_errors.h"
#include "db/pg_connection.h"
#include "db/pg_cursor_state.h"
#include "db/sql_trace.h"
#include "db/statement_canceller.h"
#include "runtime/diagnostic_log.h"

namespace mendrake {

PgCursor PgConnection::OpenCursor(std::string_view sql, std::span<const DbValue> params,
                                  std::span<const FieldType> types, int rowsPerFetch) {
    if (rowsPerFetch < 1)
        throw DbDevError("A cursor needs at least one row per fetch");
    return OpenCursor(sql, params, types, PgCursorPaging{rowsPerFetch, rowsPerFetch, 0});
}

PgCursor PgConnection::OpenCursor(std::string_view sql, std::span<const DbValue> params,
                                  std::span<const FieldType> types, const PgCursorPaging& paging) {
    if (paging.firstRows < 1 || paging.maxRows < paging.firstRows)
        throw DbDevError("A cursor needs at least one row per fetch");
    std::string name = "mendrake_cursor_" + std::to_string(++cursorCounter_);
    bool hold = TransactionState() == PgTransactionState::Idle;
    Exec("DECLARE " + name +
             (hold ? " NO SCROLL CURSOR WITH HOLD FOR " : " NO SCROLL CURSOR FOR ") +
             std::string(sql),
         params, types);
    auto state = std::make_unique<PgCursor::State>();
    state->connection = this;
    state->name = std::move(name);
    state->paging = paging;
    state->nextRows = paging.firstRows;
    return PgCursor(std::move(state));
}

void PgConnection::SendFetch(PgCursor::State& cursor) {
    SettleInFlight();
    std::string sql = "FETCH FORWARD " + std::to_string(cursor.nextRows) + " FROM " + cursor.name;
    if (!IsAlive())
        return;  // the next FetchNext reports the loss
    // Registered from here until its page is collected: it runs on the server meanwhile. A
    // cancelled run sends nothing more; the next FetchNext then fails in the ordinary way.
    std::unique_ptr<StatementCanceller::Running> running;
    if (canceller_ != nullptr) {
        try {
            running = std::make_unique<StatementCanceller::Running>(*canceller_, *this);
        } catch (const DbCancelledError&) {
            return;
        }
    }
    Trace(static_cast<int>(TraceEventKind::ClientCall), "PGconn . PQsendQuery [" + sql + "]");
    Trace(static_cast<int>(TraceEventKind::Execute), sql);
    if (PQsendQuery(conn_, sql.c_str()) != 1)
        return;  // nothing sent: FetchNext fetches in the ordinary way and reports the error
    inFlightStatement_ = std::move(running);
    cursor.inFlight = true;
    cursor.inFlightRows = cursor.nextRows;
    inFlight_ = &cursor;
}

PgCursor::PgCursor(std::unique_ptr<State> state) : state_(std::move(state)) {}

PgCursor::PgCursor(PgCursor&& other) noexcept : state_(std::move(other.state_)) {}

PgCursor::~PgCursor() {
    if (!state_)
        return;
    try {
        Close();
    } catch (const std::exception& e) {
        LogToFile(std::string("Closing a cursor: ") + e.what());
    }
    if (state_->connection->inFlight_ == state_.get()) {
        state_->connection->inFlight_ = nullptr;
        state_->connection->inFlightStatement_.reset();
    }
}

bool PgCursor::AtEnd() const {
    return !state_ || state_->atEnd;
}

int PgCursor::NextPageRows() const {
    return state_ ? state_->nextRows : 0;
}

PgResult PgCursor::FetchNext() {
    if (!state_ || !state_->open) {
        if (state_)
            state_->atEnd = true;
        return PgResult();
    }
    State& s = *state_;
    PgConnection& connection = *s.connection;
    PgResult page;
    int asked = 0;
    if (s.inFlight) {
        connection.SettleInFlight();
        s.inFlight = false;
        asked = s.inFlightRows;
        PGresult* raw = std::exchange(s.arrived, nullptr);
        std::string sql = "FETCH FORWARD " + std::to_string(asked) + " FROM " + s.name;
        if (raw == nullptr && !s.arrivedError.empty() && connection.IsAlive()) {
            throw DbError(connection.Scrub(s.arrivedError));
        }
        std::exception_ptr lockTimeout = std::exchange(s.arrivedLockTimeout, nullptr);
        try {
            page = connection.Run(sql, "PQsendQuery", raw);
        } catch (const DbServerError&) {
            if (lockTimeout)
                std::rethrow_exception(lockTimeout);
            throw;
        }
    } else {
        asked = s.nextRows;
        page = connection.Exec("FETCH FORWARD " + std::to_string(asked) + " FROM " + s.name);
    }
    if (page.RowCount() < asked) {
        s.atEnd = true;
        return page;
    }
    s.Adapt(page);
    // The server works on the next page while the caller reads this one.
    connection.SendFetch(s);
    return page;
}

void PgCursor::Close() {
    if (!state_ || !std::exchange(state_->open, false))
        return;
    State& s = *state_;
    PgConnection& connection = *s.connection;
    if (s.inFlight) {
        connection.SettleInFlight();
        s.inFlight = false;
    }
    // A cursor of a failed or ended transaction is gone already.
    if (!connection.IsAlive() || connection.TransactionState() == PgTransactionState::Failed) {
        return;
    }
    try {
        connection.Exec("CLOSE " + s.name);
    } catch (const DbServerError& e) {
        if (e.SqlState() != "34000")
            throw;  // invalid_cursor_name: ended with its transaction
    }
}

}  // namespace mendrake
