// Queries sent without waiting: the server reads while the caller works, as for a cursor's next
// page, and the rows are collected with the same machinery (db/pg_cursor_state.h).
#include <libpq-fe.h>

#include <exception>

#include "db/db_errors.h"
#include "db/pg_connection.h"
#include "db/pg_cursor_state.h"
#include "db/pg_parameter_binding.h"
#include "db/sql_parameters.h"
#include "db/sql_trace.h"
#include "db/statement_canceller.h"
#include "runtime/diagnostic_log.h"

namespace mendrake {

// The returned object carries the text and values besides the state, so that Take() can still run
// the statement from the start when it never left here. Each early return leaves inFlight false,
// and Take() goes by that flag.
PgPendingQuery PgConnection::SendQuery(std::string_view sql, std::span<const DbValue> params) {
    const ConvertedSql converted = ConvertNamedParameters(sql);
    if (converted.names.size() != params.size()) {
        throw DbDevError("The SQL text has " + std::to_string(converted.names.size()) +
                         " parameter(s) but " + std::to_string(params.size()) +
                         " value(s) were given: " + std::string(sql.substr(0, 255)));
    }
    auto state = std::make_unique<PgCursor::State>();
    state->connection = this;
    PgPendingQuery pending(std::move(state), std::string(sql),
                           std::vector<DbValue>(params.begin(), params.end()));
    // A libpq connection carries one command at a time, so an earlier query still in flight is
    // collected into its own state before this one is sent.
    SettleInFlight();
    // Whatever keeps the query from leaving now, Take() sends it the ordinary way, which
    // reports the lost connection, the cancelled run or the refusal as every statement does.
    if (!IsAlive() || converted.text.find('\0') != std::string::npos)
        return pending;
    // Held locally until the send succeeds: an early return or an exception drops it, and only a
    // query that is really under way hands it to the connection.
    std::unique_ptr<StatementCanceller::Running> running;
    if (canceller_ != nullptr) {
        try {
            running = std::make_unique<StatementCanceller::Running>(*canceller_, *this);
        } catch (const DbCancelledError&) {
            return pending;
        }
    }
    const BoundParams bound = BindParameters(params, {});
    Trace(static_cast<int>(TraceEventKind::ClientCall),
          "PGconn . PQsendQueryParams [" + converted.text + "]");
    Trace(static_cast<int>(TraceEventKind::Execute), converted.text);
    // The last argument, 0, asks for the rows as text, which PgResult::Value() parses. libpq has
    // put the values into its own message when the call returns, so `bound` may end with this
    // function.
    if (PQsendQueryParams(conn_, converted.text.c_str(), static_cast<int>(params.size()),
                          bound.types.data(), bound.values.data(), bound.lengths.data(),
                          bound.formats.data(), 0) != 1) {
        return pending;
    }
    inFlightStatement_ = std::move(running);
    pending.state_->inFlight = true;
    // A raw pointer into the heap state, which stays put when the PgPendingQuery is moved. It has
    // to be cleared before that state is freed.
    inFlight_ = pending.state_.get();
    return pending;
}

PgPendingQuery::PgPendingQuery(std::unique_ptr<PgCursor::State> state, std::string sql,
                               std::vector<DbValue> params)
    : state_(std::move(state)), sql_(std::move(sql)), params_(std::move(params)) {}

// The source keeps a null state_, so its destructor does nothing and its Take() throws.
PgPendingQuery::PgPendingQuery(PgPendingQuery&& other) noexcept
    : state_(std::move(other.state_)),
      sql_(std::move(other.sql_)),
      params_(std::move(other.params_)) {}

PgPendingQuery::~PgPendingQuery() {
    if (!state_ || !state_->inFlight)
        return;
    PgConnection& connection = *state_->connection;
    if (connection.inFlight_ != state_.get())
        return;  // collected already, its rows are freed with the state
    try {
        // The rows are collected even though nobody wants them: the connection still points at
        // this state and cannot take another command before the result is read.
        connection.SettleInFlight();
    } catch (const std::exception& e) {
        LogToFile(std::string("Collecting a query nobody read: ") + e.what());
        // An exception may not leave the destructor, so the pointer to the state about to be freed
        // is cleared by hand.
        connection.inFlight_ = nullptr;
        connection.inFlightStatement_.reset();
    }
}

void PgPendingQuery::ReadArrived() {
    if (!state_ || !state_->inFlight || state_->connection->inFlight_ != state_.get())
        return;
    // A failure here is the connection's: Take() meets it and reports it.
    PQconsumeInput(state_->connection->conn_);
}

PgResult PgPendingQuery::Take() {
    if (!state_)
        throw DbDevError("The rows of a sent query were taken already");
    // Moving the state out makes Take() work once only, and frees the state on every way out,
    // exceptions included.
    const std::unique_ptr<PgCursor::State> state = std::move(state_);
    PgConnection& connection = *state->connection;
    if (!state->inFlight)
        return connection.Exec(sql_, params_);
    connection.SettleInFlight();
    state->inFlight = false;
    // Taken out of the state so that ~State does not clear the result that goes on to Run().
    PGresult* raw = std::exchange(state->arrived, nullptr);
    if (raw == nullptr && !state->arrivedError.empty() && connection.IsAlive())
        throw DbError(connection.Scrub(state->arrivedError));
    const std::exception_ptr lockTimeout = std::exchange(state->arrivedLockTimeout, nullptr);
    try {
        return connection.Run(sql_, "PQsendQueryParams", raw);
    } catch (const DbServerError&) {
        // A lock timeout noted while the page was collected replaces the server error; without one
        // the server error goes on unchanged.
        if (lockTimeout)
            std::rethrow_exception(lockTimeout);
        throw;
    }
}

}  // namespace mendrake
