/*
 * Wraps one libpq connection: it opens and closes it, runs statements and turns their results into
 * a PgResult or an exception. Exec and ExecConverted first settle a cursor's outstanding FETCH,
 * then send through AsStatement, and Run judges what came back. Trace scrubs the password from a
 * text before the sink gets it. The cancel object has a mutex of its own, since RequestCancel may
 * come while another thread waits in libpq. CloseQuietly is the common end, reached from the
 * destructor, from failed connects and when the session is lost or stops conforming.
 */
#include "db/pg_connection.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <exception>
#include <limits>

#include "db/db_errors.h"
#include "db/pg_cursor_state.h"
#include "db/pg_parameter_binding.h"
#include "db/pg_types.h"
#include "db/sql_parameters.h"
#include "db/sql_state.h"
#include "db/sql_trace.h"
#include "runtime/diagnostic_log.h"

namespace mendrake {
namespace {

constexpr std::string_view kNonConformingMessage =
    "The database server has standard_conforming_strings off. Mendrake quotes SQL literals by "
    "doubling single quotes, which is only safe with that setting on; turn it on for the server "
    "or the database (ALTER DATABASE ... SET standard_conforming_strings = on)";

std::string TrimEnd(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.remove_suffix(1);
    return std::string(text);
}

std::string Field(const PGresult* res, int code) {
    const char* value = PQresultErrorField(res, code);
    return value == nullptr ? std::string() : std::string(value);
}

}  // namespace

// Where libpq delivers server notices: the diagnostic log and the trace, never stderr.
struct PgConnection::NoticeContext {
    PgConnection* connection;

    static void Receive(void* arg, const PGresult* res) {
        auto* self = static_cast<NoticeContext*>(arg)->connection;
        std::string severity = Field(res, PG_DIAG_SEVERITY);
        std::string primary = Field(res, PG_DIAG_MESSAGE_PRIMARY);
        std::string text = primary.empty()
                               ? TrimEnd(PQresultErrorMessage(res))
                               : (severity.empty() ? "NOTICE" : severity) + ": " + primary;
        text = self->Scrub(text);
        LogToFile("Database server: " + text);
        self->Trace(static_cast<int>(TraceEventKind::Notice), text);
    }
};

// A throwing constructor runs no destructor, so each failure after the handle exists calls
// CloseQuietly itself. The notice context lives on the heap because libpq keeps its address for
// the life of the connection.
PgConnection::PgConnection(const ConnectionOptions& options, std::shared_ptr<TraceSink> trace)
    : trace_(std::move(trace)), notice_(std::make_unique<NoticeContext>(NoticeContext{this})) {
    std::vector<const char*> keywords;
    std::vector<const char*> values;
    std::string described;
    for (const auto& [key, value] : options) {
        // Only pointers into options are stored, so options must stay unchanged until
        // PQconnectdbParams returns.
        keywords.push_back(key.c_str());
        values.push_back(value.c_str());
        if (key == "password") {
            // Kept for Scrub, and skipped before it can join the text of the Connecting event.
            password_ = value;
            continue;
        }
        if (key == "dbname")
            database_ = value;
        if (!described.empty())
            described += ' ';
        described += key + "=" + value;
    }
    keywords.push_back(nullptr);
    values.push_back(nullptr);

    Trace(static_cast<int>(TraceEventKind::Connect), "Connecting: " + described);
    conn_ = PQconnectdbParams(keywords.data(), values.data(), 0);
    if (conn_ == nullptr)
        throw DbConnectError("Out of memory while connecting to the database");
    PQsetNoticeReceiver(conn_, &NoticeContext::Receive, notice_.get());
    if (PQstatus(conn_) != CONNECTION_OK) {
        // Copied out first: the text belongs to the handle that CloseQuietly frees.
        std::string message = Scrub(TrimEnd(PQerrorMessage(conn_)));
        Trace(static_cast<int>(TraceEventKind::Error), "Connect failed: " + message);
        CloseQuietly();
        throw DbConnectError(message.empty() ? "Cannot connect to the database server" : message);
    }
    backendPid_ = PQbackendPID(conn_);
    {
        std::lock_guard lock(cancelMutex_);
        cancel_ = PQgetCancel(conn_);
    }
    if (ParameterStatus("standard_conforming_strings") != "on") {
        Trace(static_cast<int>(TraceEventKind::Error), kNonConformingMessage);
        CloseQuietly();
        throw DbConnectError(std::string(kNonConformingMessage));
    }
    Trace(static_cast<int>(TraceEventKind::Connect),
          "Connected: server " + ParameterStatus("server_version") + ", database " + database_);
}

PgConnection::~PgConnection() {
    CloseQuietly();
}

// PQcancel opens a connection of its own and does not use conn_, so another thread may be waiting
// in a statement meanwhile. A request that was sent is no proof that the statement stops; the
// statement still ends through its own result.
void PgConnection::RequestCancel() const noexcept {
    char error[256];
    {
        // Held across PQcancel so that CloseQuietly cannot free the object in use; a failure is
        // logged after the lock is released.
        std::lock_guard lock(cancelMutex_);
        if (cancel_ == nullptr || PQcancel(cancel_, error, sizeof error) != 0)
            return;
    }
    LogToFile(std::string("Cancel request failed: ") + error);
}

// Can be called again, as each handle is set to null once freed. The cancel object goes first, so
// that a later RequestCancel finds null and returns.
void PgConnection::CloseQuietly() noexcept {
    {
        std::lock_guard lock(cancelMutex_);
        if (cancel_ != nullptr) {
            PQfreeCancel(cancel_);
            cancel_ = nullptr;
        }
    }
    inFlight_ = nullptr;  // its cursor finds the connection closed
    inFlightStatement_.reset();
    if (conn_ == nullptr)
        return;
    try {
        Trace(static_cast<int>(TraceEventKind::Disconnect), "Disconnected");
    } catch (...) {
    }
    PQfinish(conn_);
    conn_ = nullptr;
}

bool PgConnection::Traces(int kind) const {
    return trace_ != nullptr && trace_->Wants(static_cast<TraceEventKind>(kind));
}

void PgConnection::Trace(int kind, std::string_view text) const {
    if (!Traces(kind))
        return;
    std::string clean = Scrub(text);
    trace_->OnEvent(TraceEvent{static_cast<TraceEventKind>(kind), backendPid_, clean});
}

// Replaces each occurrence of the password with three asterisks. An empty password is left alone
// because find would match it at every position.
std::string PgConnection::Scrub(std::string_view text) const {
    std::string out(text);
    if (password_.empty())
        return out;
    // The search resumes behind the three asterisks just written; from the same position, a
    // password of "*" would keep matching its own replacement.
    for (std::size_t at = out.find(password_); at != std::string::npos;
         at = out.find(password_, at + 3)) {
        out.replace(at, password_.size(), "***");
    }
    return out;
}

bool PgConnection::IsAlive() const {
    return conn_ != nullptr && PQstatus(conn_) == CONNECTION_OK;
}

bool PgConnection::CheckAlive() {
    if (!IsAlive())
        return false;
    SettleInFlight();
    // A server that ended the session while it sat idle has sent its last words and closed the
    // socket; reading them makes libpq notice. Several reads, because the message and the end
    // of the stream may arrive apart.
    for (int attempt = 0; attempt < 4; ++attempt) {
        pollfd fd{PQsocket(conn_), POLLIN, 0};
        // A timeout of 0 only asks whether something has arrived, so the check does not wait on a
        // quiet socket.
        if (poll(&fd, 1, 0) <= 0)
            break;
        if (PQconsumeInput(conn_) == 0)
            break;
        while (PGnotify* notify = PQnotifies(conn_))
            PQfreemem(notify);
    }
    // Still active after settling means a command has not finished, so the connection is not ready
    // for another statement.
    return PQstatus(conn_) == CONNECTION_OK && PQtransactionStatus(conn_) != PQTRANS_ACTIVE;
}

void PgConnection::SetLockTimeout(std::chrono::milliseconds timeout) {
    if (timeout == lockTimeout_)
        return;
    Exec("SET lock_timeout = " + std::to_string(timeout.count()));
    lockTimeout_ = timeout;
}

int PgConnection::BackendPid() const {
    return backendPid_;
}

PgTransactionState PgConnection::TransactionState() const {
    if (conn_ == nullptr)
        return PgTransactionState::Unknown;
    // An uncollected FETCH would make libpq report an active command instead of the transaction's
    // state.
    SettleInFlight();
    switch (PQtransactionStatus(conn_)) {
        case PQTRANS_IDLE:
            return PgTransactionState::Idle;
        case PQTRANS_ACTIVE:
            return PgTransactionState::Active;
        case PQTRANS_INTRANS:
            return PgTransactionState::InTransaction;
        case PQTRANS_INERROR:
            return PgTransactionState::Failed;
        default:
            return PgTransactionState::Unknown;
    }
}

// Answers from the values the server has reported to libpq, so it costs no round trip; an unknown
// name or a closed connection gives an empty text.
std::string PgConnection::ParameterStatus(const char* name) const {
    const char* value = conn_ == nullptr ? nullptr : PQparameterStatus(conn_, name);
    return value == nullptr ? std::string() : std::string(value);
}

void PgConnection::ThrowLost(std::string_view what) {
    std::string message = "The connection to the database server was lost";
    if (!what.empty())
        message += ": " + Scrub(what);
    Trace(static_cast<int>(TraceEventKind::Error), message);
    CloseQuietly();
    throw DbConnectionLostError(message);
}

// The server reports a change of this setting along with the statement that made it, so testing
// after each successful result needs no query.
void PgConnection::CheckStillConforming() {
    if (ParameterStatus("standard_conforming_strings") == "on")
        return;
    // A statement switched it off: quoting is no longer safe on this session, so it ends here.
    Trace(static_cast<int>(TraceEventKind::Error), kNonConformingMessage);
    CloseQuietly();
    throw DbError(std::string(kNonConformingMessage));
}

// Compares the state from before a statement with the present one: Idle to InTransaction is
// "Started", InTransaction to Idle is "Ended". A change from Failed back to InTransaction, as
// after ROLLBACK TO SAVEPOINT, writes nothing.
void PgConnection::NoteTransactionChange(PgTransactionState before) {
    PgTransactionState after = TransactionState();
    if (before == after || !Traces(static_cast<int>(TraceEventKind::Transaction)))
        return;
    if (before == PgTransactionState::Idle) {
        Trace(static_cast<int>(TraceEventKind::Transaction), "Started");
    } else if (after == PgTransactionState::Idle) {
        Trace(static_cast<int>(TraceEventKind::Transaction), "Ended");
    } else if (after == PgTransactionState::Failed) {
        Trace(static_cast<int>(TraceEventKind::Transaction), "Failed, waiting for ROLLBACK");
    }
}

// Judges the result of each libpq call made by Exec and ExecConverted. A null result counts as a
// fatal error, and the text then comes from the connection instead of the result.
PgResult PgConnection::Run(std::string_view sql, const char* call, PGresult* raw) {
    PgResult result(raw);
    ExecStatusType status = raw == nullptr ? PGRES_FATAL_ERROR : PQresultStatus(raw);
    if (status == PGRES_COPY_IN || status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH) {
        // COPY from or to this program is not offered; end it and drain what the server sends.
        if (status == PGRES_COPY_IN)
            PQputCopyEnd(conn_, "COPY FROM STDIN is not supported");
        char* buffer = nullptr;
        // PQgetCopyData gives a positive length per row and a negative value at the end or on
        // failure, so a failed copy ends the loop too. The results behind it must be read up to
        // the null before libpq is ready for another command.
        while (status != PGRES_COPY_IN && PQgetCopyData(conn_, &buffer, 0) > 0)
            PQfreemem(buffer);
        while (PGresult* rest = PQgetResult(conn_))
            PQclear(rest);
        throw DbDevError("COPY to or from the client is not supported; COPY to a server file");
    }
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_EMPTY_QUERY) {
        if (Traces(static_cast<int>(TraceEventKind::RowData))) {
            for (int row = 0; row < result.RowCount(); ++row) {
                std::string line = "Row " + std::to_string(row + 1) + ":";
                for (int column = 0; column < result.ColumnCount(); ++column) {
                    line += column == 0 ? " " : " | ";
                    line += result.Value(row, column).ToText();
                }
                Trace(static_cast<int>(TraceEventKind::RowData), line);
            }
        }
        if (status == PGRES_COMMAND_OK) {
            Trace(static_cast<int>(TraceEventKind::Execute),
                  "Affected rows: " + std::to_string(result.AffectedRows()));
        }
        CheckStillConforming();
        return result;
    }
    // The SQLSTATE is tested as well, because the server can announce the end of a session in an
    // ordinary error while libpq still counts the connection as good.
    if (conn_ == nullptr || PQstatus(conn_) == CONNECTION_BAD ||
        (raw != nullptr && sqlstate::MeansConnectionLost(Field(raw, PG_DIAG_SQLSTATE)))) {
        ThrowLost(TrimEnd(raw != nullptr ? PQresultErrorMessage(raw) : PQerrorMessage(conn_)));
    }
    std::string severity = raw != nullptr ? Field(raw, PG_DIAG_SEVERITY) : "";
    std::string primary = raw != nullptr ? Field(raw, PG_DIAG_MESSAGE_PRIMARY) : "";
    std::string message;
    // Errors raised by libpq itself carry no primary field, so the whole text is taken. Otherwise
    // the parts are joined: "ERROR: text", then DETAIL and HINT on lines of their own when
    // present.
    if (primary.empty()) {
        message = TrimEnd(raw != nullptr ? PQresultErrorMessage(raw) : PQerrorMessage(conn_));
    } else {
        message = (severity.empty() ? "ERROR" : severity) + ": " + primary;
        if (auto detail = Field(raw, PG_DIAG_MESSAGE_DETAIL); !detail.empty()) {
            message += "\nDETAIL: " + detail;
        }
        if (auto hint = Field(raw, PG_DIAG_MESSAGE_HINT); !hint.empty()) {
            message += "\nHINT: " + hint;
        }
    }
    message = Scrub(message);
    Trace(static_cast<int>(TraceEventKind::Error),
          message + " [" + std::string(call) + ": " + std::string(sql.substr(0, 2000)) + "]");
    throw DbServerError(message, raw != nullptr ? Field(raw, PG_DIAG_SQLSTATE) : "",
                        Scrub(primary));
}

// The one place where a statement leaves for the server: whatever path it came by, a run's
// statement is registered while it runs, so a Cancel reaches it, the watcher sees it and a lock
// timeout names what it waited for.
template <class Send>
PgResult PgConnection::AsStatement(Send&& send) {
    if (canceller_ == nullptr)
        return send();
    // Declared outside the try block, so the registration still stands when the handler asks it
    // whether the error was a lock timeout. If it was not, the server error goes on unchanged.
    const StatementCanceller::Running running(*canceller_, *this);
    try {
        return send();
    } catch (const DbServerError& e) {
        running.ThrowIfLockTimeout(e);
        throw;
    }
}

PgResult PgConnection::Exec(std::string_view sql) {
    // PQexec throws away unread results, so the page of an outstanding FETCH is collected for its
    // cursor first.
    SettleInFlight();
    if (!IsAlive())
        ThrowLost("");
    std::string text(sql);
    // The C call would stop at the NUL and run only the beginning of the text.
    if (text.find('\0') != std::string::npos) {
        throw DbDevError("An SQL text holds a NUL character");
    }
    Trace(static_cast<int>(TraceEventKind::ClientCall), "PGconn . PQexec [" + text + "]");
    Trace(static_cast<int>(TraceEventKind::Execute), text);
    PgTransactionState before = TransactionState();
    PgResult result = AsStatement([&] { return Run(text, "PQexec", PQexec(conn_, text.c_str())); });
    NoteTransactionChange(before);
    return result;
}

// Values belong to names by position: the first value goes with the first entry of
// converted.names. Fewer types than values are accepted, more are refused.
PgResult PgConnection::Exec(std::string_view sql, std::span<const DbValue> params,
                            std::span<const FieldType> types) {
    ConvertedSql converted = ConvertNamedParameters(sql);
    if (converted.names.size() != params.size()) {
        throw DbDevError("The SQL text has " + std::to_string(converted.names.size()) +
                         " parameter(s) but " + std::to_string(params.size()) +
                         " value(s) were given: " + std::string(sql.substr(0, 255)));
    }
    if (types.size() > params.size()) {
        throw DbDevError("More parameter types (" + std::to_string(types.size()) +
                         ") than parameter values (" + std::to_string(params.size()) + ")");
    }
    // Goes out through PQexec with the original text, which unlike PQexecParams may hold several
    // statements.
    if (params.empty())
        return Exec(sql);
    if (Traces(static_cast<int>(TraceEventKind::Prepare))) {
        Trace(static_cast<int>(TraceEventKind::Prepare), converted.text);
    }
    if (Traces(static_cast<int>(TraceEventKind::ParamValues))) {
        std::string line;
        for (std::size_t i = 0; i < params.size(); ++i) {
            if (i > 0)
                line += ", ";
            line += ":" + converted.names[i] + "=" + params[i].ToText();
        }
        Trace(static_cast<int>(TraceEventKind::ParamValues), line);
    }
    return ExecConverted(converted.text, params, types);
}

PgResult PgConnection::ExecConverted(const std::string& sql, std::span<const DbValue> params,
                                     std::span<const FieldType> types) {
    SettleInFlight();
    if (!IsAlive())
        ThrowLost("");
    if (sql.find('\0') != std::string::npos)
        throw DbDevError("An SQL text holds a NUL character");
    const std::size_t n = params.size();
    BoundParams bound = BindParameters(params, types);
    PgTransactionState before = TransactionState();
    // PQexecParams sends text, types and values in one call; its last argument, 0, asks for
    // results in text form. The path below it prepares a text once per set of types and then sends
    // only the values.
    if (!prepareStatements_) {
        Trace(static_cast<int>(TraceEventKind::ClientCall), "PGconn . PQexecParams [" + sql + "]");
        Trace(static_cast<int>(TraceEventKind::Execute), sql);
        PgResult result = AsStatement([&] {
            return Run(
                sql, "PQexecParams",
                PQexecParams(conn_, sql.c_str(), static_cast<int>(n), bound.types.data(),
                             bound.values.data(), bound.lengths.data(), bound.formats.data(), 0));
        });
        NoteTransactionChange(before);
        return result;
    }
    // The statement is prepared with the types of its first call; a later call whose values
    // need other types gets a statement of its own.
    std::string key = sql;
    // A text with parameter type OIDs 20 and 25 gets "\n20\n25" added to its key; the same text
    // with 20 and 20 is another statement.
    for (Oid type : bound.types)
        key += "\n" + std::to_string(type);
    auto found = prepared_.find(key);
    if (found == prepared_.end()) {
        std::string name = "mendrake_stmt_" + std::to_string(prepared_.size() + 1);
        Trace(static_cast<int>(TraceEventKind::ClientCall), "PGconn . PQprepare [" + sql + "]");
        // A refused PQprepare throws out of Run, so a name is stored only for a statement the
        // server has accepted.
        AsStatement([&] {
            return Run(sql, "PQprepare",
                       PQprepare(conn_, name.c_str(), sql.c_str(), static_cast<int>(n),
                                 bound.types.data()));
        });
        found = prepared_.emplace(std::move(key), std::move(name)).first;
    }
    Trace(static_cast<int>(TraceEventKind::ClientCall),
          "PGconn . PQexecPrepared [" + found->second + ": " + sql + "]");
    Trace(static_cast<int>(TraceEventKind::Execute), sql);
    PgResult result = AsStatement([&] {
        return Run(
            sql, "PQexecPrepared",
            PQexecPrepared(conn_, found->second.c_str(), static_cast<int>(n), bound.values.data(),
                           bound.lengths.data(), bound.formats.data(), 0));
    });
    NoteTransactionChange(before);
    return result;
}

// Collects the answer of a cursor's outstanding FETCH and leaves it with that cursor, so that the
// connection is free for another command. It waits for the server if the answer has not arrived
// yet.
void PgConnection::SettleInFlight() const {
    PgCursor::State* cursor = std::exchange(inFlight_, nullptr);
    if (cursor == nullptr)
        return;
    // The result of one FETCH, then the null that ends the command.
    PGresult* first = nullptr;
    while (PGresult* res = PQgetResult(conn_)) {
        if (first == nullptr)
            first = res;
        else
            PQclear(res);
    }
    cursor->arrived = first;
    // The message is copied now, as the next command on the connection overwrites it.
    if (first == nullptr)
        cursor->arrivedError = TrimEnd(PQerrorMessage(conn_));
    // Judged while the FETCH is still registered: only its registration knows whether the
    // watcher stopped it, and the page may be read much later, after other statements.
    if (first != nullptr && inFlightStatement_ && PQresultStatus(first) == PGRES_FATAL_ERROR) {
        try {
            inFlightStatement_->ThrowIfLockTimeout(
                DbServerError("", Field(first, PG_DIAG_SQLSTATE), ""));
        } catch (const DbLockTimeoutError&) {
            // Kept instead of thrown: the caller that settles here may be running another
            // statement, and the error belongs to the cursor's page.
            cursor->arrivedLockTimeout = std::current_exception();
        }
    }
    inFlightStatement_.reset();
}

}  // namespace mendrake
