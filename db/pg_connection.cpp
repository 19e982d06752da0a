#include "db/pg_connection.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <exception>
#include <limits>

#include "db/db_errors.h"
#include "db/pg_array_parameter.h"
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

// Fixed-width decimal text for a parameter, kept alive until the command has been sent.
struct BoundParams {
    std::vector<std::string> storage;
    std::vector<const char*> values;
    std::vector<int> lengths;
    std::vector<int> formats;
    std::vector<Oid> types;
};

bool IsTextType(FieldType type) {
    return type == FieldType::ftString || type == FieldType::ftWideString ||
           type == FieldType::ftMemo || type == FieldType::ftWideMemo;
}

// The server's type for a declared parameter type; 0 (let the server infer it) for ftUnknown.
Oid DeclaredOid(FieldType type) {
    switch (type) {
        case FieldType::ftString:
        case FieldType::ftWideString:
        case FieldType::ftMemo:
        case FieldType::ftWideMemo:
            return pg_type::kText;
        case FieldType::ftSmallint:
            return pg_type::kInt2;
        case FieldType::ftInteger:
            return pg_type::kInt4;
        case FieldType::ftLargeint:
            return pg_type::kInt8;
        case FieldType::ftBoolean:
            return pg_type::kBool;
        case FieldType::ftFloat:
            return pg_type::kFloat8;
        case FieldType::ftBlob:
        case FieldType::ftBytes:
            return pg_type::kBytea;
        case FieldType::ftGuid:
            return pg_type::kUuid;
        case FieldType::ftDate:
            return pg_type::kDate;
        case FieldType::ftDateTime:
            return pg_type::kTimestamp;
        case FieldType::ftUnknown:
            break;
    }
    return pg_type::kUnknown;
}

// The type that a parameter is sent with, and its text (or bytes). A declared type is sent as
// declared, for NULL too, so that the server need not infer it (":p IS NULL" has nothing to
// infer from); a value without a declared type goes as its kind suggests, text untyped.
void BindOne(const DbValue& value, FieldType declared, BoundParams& out, std::size_t index) {
    out.storage[index].clear();
    if (value.IsEmpty()) {
        out.values[index] = nullptr;
        out.types[index] = DeclaredOid(declared);
        return;
    }
    std::string& text = out.storage[index];
    if (value.Kind() == DbValueKind::Array) {
        PgArrayParameter array = BindArrayParameter(value.AsArray(), declared);
        text = std::move(array.text);
        if (text.find('\0') != std::string::npos)
            throw DbDevError("An element of an array parameter holds a NUL character");
        out.types[index] = array.type;
        out.values[index] = text.data();
        out.lengths[index] = static_cast<int>(text.size());
        return;
    }
    Oid oid = pg_type::kUnknown;
    FieldType type = declared;
    if (type == FieldType::ftUnknown) {
        switch (value.Kind()) {
            case DbValueKind::Boolean:
                type = FieldType::ftBoolean;
                break;
            case DbValueKind::Integer: {
                std::int64_t i = value.AsInt64();
                // A number that fits 32 bits goes as int4, as a literal would.
                type = i >= std::numeric_limits<std::int32_t>::min() &&
                               i <= std::numeric_limits<std::int32_t>::max()
                           ? FieldType::ftInteger
                           : FieldType::ftLargeint;
                break;
            }
            case DbValueKind::Float:
                type = FieldType::ftFloat;
                break;
            case DbValueKind::Bytes:
                type = FieldType::ftBlob;
                break;
            case DbValueKind::Guid:
                type = FieldType::ftGuid;
                break;
            case DbValueKind::DateTime:
                type = FieldType::ftDateTime;
                break;
            default:
                type = FieldType::ftString;
                break;
        }
    }
    if (IsTextType(type)) {
        // Undeclared text goes untyped, so the server reads it as it would read a literal in
        // that place (json, citext, dates, ...); declared text is text.
        text = value.Kind() == DbValueKind::Bytes ? value.AsBytes().data : value.AsString();
        oid = DeclaredOid(declared);
    } else {
        switch (type) {
            case FieldType::ftSmallint:
                oid = pg_type::kInt2;
                text = std::to_string(value.AsInt64());
                break;
            case FieldType::ftInteger:
                oid = pg_type::kInt4;
                text = std::to_string(value.AsInt64());
                break;
            case FieldType::ftLargeint:
                oid = pg_type::kInt8;
                text = std::to_string(value.AsInt64());
                break;
            case FieldType::ftBoolean:
                oid = pg_type::kBool;
                text = value.AsBool() ? "t" : "f";
                break;
            case FieldType::ftFloat:
                oid = pg_type::kFloat8;
                text = DbValue(value.AsDouble()).ToText();
                break;
            case FieldType::ftGuid:
                oid = pg_type::kUuid;
                text = value.AsGuid().ToString();
                break;
            case FieldType::ftDate:
                oid = pg_type::kDate;
                text = FormatDbDateTime(value.AsDateTime()).substr(0, 10);
                break;
            case FieldType::ftDateTime:
                oid = pg_type::kTimestamp;
                text = FormatDbDateTime(value.AsDateTime());
                break;
            case FieldType::ftBlob:
            case FieldType::ftBytes:
                // Sent in binary: every byte value arrives as it is, no escaping involved.
                oid = pg_type::kBytea;
                text = value.AsBytes().data;
                out.formats[index] = 1;
                break;
            default:
                break;
        }
    }
    if (out.formats[index] == 0 && text.find('\0') != std::string::npos) {
        throw DbDevError("A text parameter holds a NUL character; send bytes as ftBlob");
    }
    out.types[index] = oid;
    out.values[index] = text.data();
    out.lengths[index] = static_cast<int>(text.size());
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

PgConnection::PgConnection(const ConnectionOptions& options, std::shared_ptr<TraceSink> trace)
    : trace_(std::move(trace)), notice_(std::make_unique<NoticeContext>(NoticeContext{this})) {
    std::vector<const char*> keywords;
    std::vector<const char*> values;
    std::string described;
    for (const auto& [key, value] : options) {
        keywords.push_back(key.c_str());
        values.push_back(value.c_str());
        if (key == "password") {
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

void PgConnection::RequestCancel() const noexcept {
    char error[256];
    {
        std::lock_guard lock(cancelMutex_);
        if (cancel_ == nullptr || PQcancel(cancel_, error, sizeof error) != 0)
            return;
    }
    LogToFile(std::string("Cancel request failed: ") + error);
}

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

std::string PgConnection::Scrub(std::string_view text) const {
    std::string out(text);
    if (password_.empty())
        return out;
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
        if (poll(&fd, 1, 0) <= 0)
            break;
        if (PQconsumeInput(conn_) == 0)
            break;
        while (PGnotify* notify = PQnotifies(conn_))
            PQfreemem(notify);
    }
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

void PgConnection::CheckStillConforming() {
    if (ParameterStatus("standard_conforming_strings") == "on")
        return;
    // A statement switched it off: quoting is no longer safe on this session, so it ends here.
    Trace(static_cast<int>(TraceEventKind::Error), kNonConformingMessage);
    CloseQuietly();
    throw DbError(std::string(kNonConformingMessage));
}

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

PgResult PgConnection::Run(std::string_view sql, const char* call, PGresult* raw) {
    PgResult result(raw);
    ExecStatusType status = raw == nullptr ? PGRES_FATAL_ERROR : PQresultStatus(raw);
    if (status == PGRES_COPY_IN || status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH) {
        // COPY from or to this program is not offered; end it and drain what the server sends.
        if (status == PGRES_COPY_IN)
            PQputCopyEnd(conn_, "COPY FROM STDIN is not supported");
        char* buffer = nullptr;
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
    if (conn_ == nullptr || PQstatus(conn_) == CONNECTION_BAD ||
        (raw != nullptr && sqlstate::MeansConnectionLost(Field(raw, PG_DIAG_SQLSTATE)))) {
        ThrowLost(TrimEnd(raw != nullptr ? PQresultErrorMessage(raw) : PQerrorMessage(conn_)));
    }
    std::string severity = raw != nullptr ? Field(raw, PG_DIAG_SEVERITY) : "";
    std::string primary = raw != nullptr ? Field(raw, PG_DIAG_MESSAGE_PRIMARY) : "";
    std::string message;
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
    const StatementCanceller::Running running(*canceller_, *this);
    try {
        return send();
    } catch (const DbServerError& e) {
        running.ThrowIfLockTimeout(e);
        throw;
    }
}

PgResult PgConnection::Exec(std::string_view sql) {
    SettleInFlight();
    if (!IsAlive())
        ThrowLost("");
    std::string text(sql);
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
    BoundParams bound;
    std::size_t n = params.size();
    bound.storage.resize(n);
    bound.values.resize(n);
    bound.lengths.resize(n);
    bound.formats.assign(n, 0);
    bound.types.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        BindOne(params[i], i < types.size() ? types[i] : FieldType::ftUnknown, bound, i);
    }
    PgTransactionState before = TransactionState();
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
    for (Oid type : bound.types)
        key += "\n" + std::to_string(type);
    auto found = prepared_.find(key);
    if (found == prepared_.end()) {
        std::string name = "mendrake_stmt_" + std::to_string(prepared_.size() + 1);
        Trace(static_cast<int>(TraceEventKind::ClientCall), "PGconn . PQprepare [" + sql + "]");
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

PgCursor PgConnection::OpenCursor(std::string_view sql, std::span<const DbValue> params,
                                  std::span<const FieldType> types, int rowsPerFetch) {
    if (rowsPerFetch < 1)
        throw DbDevError("A cursor needs at least one row per fetch");
    return OpenCursor(sql, params, types, PgCursorPaging{rowsPerFetch, rowsPerFetch, 0});
}

// The cursor's own state, on the heap so that the connection can point at it while a FETCH is in
// flight however often the PgCursor object is moved.
struct PgCursor::State {
    PgConnection* connection = nullptr;
    std::string name;
    PgCursorPaging paging;
    int nextRows = 0;      // rows the next FETCH asks for
    int inFlightRows = 0;  // rows the FETCH in flight asked for
    bool open = true;
    bool atEnd = false;
    bool inFlight = false;
    PGresult* arrived = nullptr;            // the in-flight page, collected before another command
    std::string arrivedError;               // libpq's message when the collection itself failed
    std::exception_ptr arrivedLockTimeout;  // the in-flight page was stopped for a lock timeout

    ~State() {
        if (arrived != nullptr)
            PQclear(arrived);
    }

    // Grows the page while pages stay under the byte budget: the next FETCH may ask for four
    // times the rows, but no more than the budget holds at the size of the rows just seen.
    void Adapt(const PgResult& page) {
        if (paging.maxRows <= paging.firstRows || page.RowCount() == 0 || paging.maxPageBytes == 0)
            return;
        std::size_t bytes = 0;
        for (int r = 0; r < page.RowCount(); ++r) {
            for (int c = 0; c < page.ColumnCount(); ++c)
                bytes += page.Text(r, c).size() + 8;
        }
        std::size_t perRow = std::max<std::size_t>(1, bytes / std::size_t(page.RowCount()));
        std::size_t fit = std::max<std::size_t>(1, paging.maxPageBytes / perRow);
        std::size_t grown = std::min<std::size_t>(std::size_t(nextRows) * 4, fit);
        nextRows = int(std::clamp<std::size_t>(grown, 1, std::size_t(paging.maxRows)));
    }
};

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
    if (first == nullptr)
        cursor->arrivedError = TrimEnd(PQerrorMessage(conn_));
    // Judged while the FETCH is still registered: only its registration knows whether the
    // watcher stopped it, and the page may be read much later, after other statements.
    if (first != nullptr && inFlightStatement_ && PQresultStatus(first) == PGRES_FATAL_ERROR) {
        try {
            inFlightStatement_->ThrowIfLockTimeout(
                DbServerError("", Field(first, PG_DIAG_SQLSTATE), ""));
        } catch (const DbLockTimeoutError&) {
            cursor->arrivedLockTimeout = std::current_exception();
        }
    }
    inFlightStatement_.reset();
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
