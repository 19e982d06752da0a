#pragma once

// PgConnection: one physical connection to the PostgreSQL server, opened on construction and
// closed on destruction. Callers never see libpq's types: results come as PgResult, big
// results as PgCursor.
//
// Every connection
// - sends server notices to the diagnostic log (never to stderr or the window);
// - insists on standard_conforming_strings = on, because QuotedSQLStr only doubles quotes;
// - reports connects, commands, transactions and errors to its trace sink, if it has one;
// - keeps the password out of every message it throws or traces;
// - turns a broken link into DbConnectionLostError and stays dead afterwards.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "db/db_value.h"
#include "db/statement_canceller.h"

struct pg_conn;
struct pg_result;
struct pg_cancel;

namespace mendrake {

class TraceSink;

// libpq keyword/value pairs in the order given ("dbname", "user", "password", "host", "port",
// "application_name", "client_encoding", "sslmode", ...).
using ConnectionOptions = std::vector<std::pair<std::string, std::string>>;

using PgOid = unsigned int;

// The declared type of a parameter. ftUnknown leaves the type to the value.
enum class FieldType {
    ftUnknown,
    ftString,
    ftWideString,
    ftMemo,
    ftWideMemo,
    ftSmallint,
    ftInteger,
    ftLargeint,
    ftBoolean,
    ftFloat,
    ftBlob,
    ftBytes,
    ftGuid,
    ftDate,
    ftDateTime,
};

// The outcome of one command, rows in text format. Move-only; frees the libpq result.
class PgResult {
  public:
    PgResult() = default;
    ~PgResult();
    PgResult(PgResult&& other) noexcept
        : res_(std::exchange(other.res_, nullptr)), rows_(std::exchange(other.rows_, 0)) {}
    PgResult& operator=(PgResult&& other) noexcept;
    PgResult(const PgResult&) = delete;
    PgResult& operator=(const PgResult&) = delete;

    bool Empty() const { return res_ == nullptr; }
    // Asked for every field read of a result set: kept, not asked of libpq each time.
    int RowCount() const { return rows_; }
    int ColumnCount() const;
    std::string_view ColumnName(int column) const;
    PgOid ColumnType(int column) const;
    // The table (its oid) and the column number within it that a result column was read from;
    // 0 for a computed column.
    PgOid ColumnTable(int column) const;
    int ColumnTableColumn(int column) const;

    bool IsNull(int row, int column) const;
    // The server's text form; empty for NULL. Valid while the result lives.
    std::string_view Text(int row, int column) const;
    // Both at once: the call a reader makes for every field of every row.
    std::string_view Cell(int row, int column, bool& isNull) const;
    // The value typed by the column's type: bool → Boolean; int2/int4/int8/oid → Integer;
    // float4/float8 → Float; bytea → Bytes; uuid → GUID; date/timestamp/timestamptz →
    // DateTime (infinite and BC values as text); everything else (numeric included, so it
    // stays exact) → Text. NULL → Null.
    DbValue Value(int row, int column) const;

    // Rows touched by the command; 0 when the server reports no count.
    std::int64_t AffectedRows() const;
    std::string_view CommandStatus() const;

  private:
    friend class PgConnection;
    explicit PgResult(pg_result* res);
    pg_result* res_ = nullptr;
    int rows_ = 0;
};

// The bytes of a bytea value in the server's text form (hex, or the old escape form).
std::string DecodeByteaText(std::string_view text);

class PgConnection;

// How a cursor sizes its pages: fixed (the caller's row count every time) or adaptive (small at
// first, so a short result costs little, then growing towards `maxRows` while a page stays
// under `maxPageBytes` of row data).
struct PgCursorPaging {
    int firstRows = 1000;
    int maxRows = 1000;
    std::size_t maxPageBytes = 8u << 20;
};

// A forward-only reader of a big result: a server-side cursor read a page at a time, so memory
// in this process stays bounded whatever the row count. Outside a transaction the cursor is
// declared WITH HOLD, so the connection stays in auto-commit and other statements may run
// between pages; inside the caller's transaction it lives in that transaction.
//
// While the caller works on one page the FETCH of the next one is already on its way (one page
// in flight at most). Any other command on the connection first collects that page and keeps it
// for the next FetchNext, so statements between pages work as before. The connection must
// outlive the cursor.
class PgCursor {
  public:
    PgCursor(PgCursor&& other) noexcept;
    PgCursor& operator=(PgCursor&&) = delete;
    PgCursor(const PgCursor&) = delete;
    ~PgCursor();

    // The next page of rows; an empty page (RowCount() == 0) means the end. Column
    // information is in every page fetched from an open cursor.
    PgResult FetchNext();
    // True once a page came back shorter than asked: the next FetchNext gives no rows.
    bool AtEnd() const;
    // Closes the cursor on the server; also done by the destructor.
    void Close();
    // The rows asked for by the next FETCH (tests and benchmarks).
    int NextPageRows() const;

    struct State;

  private:
    friend class PgConnection;
    explicit PgCursor(std::unique_ptr<State> state);

    std::unique_ptr<State> state_;
};

// A query sent without waiting for its rows (PgConnection::SendQuery): the server works on it
// while the caller does something else. Like a cursor's FETCH in flight, it is collected by
// Take(), or by the connection before any other command, which keeps it for Take(). The
// connection must outlive it.
class PgPendingQuery {
  public:
    PgPendingQuery(PgPendingQuery&& other) noexcept;
    PgPendingQuery& operator=(PgPendingQuery&&) = delete;
    PgPendingQuery(const PgPendingQuery&) = delete;
    // A query still in flight is collected and its rows dropped, so the connection is free.
    ~PgPendingQuery();

    // The query's rows, waiting for them if need be; fails as Exec would. Once only.
    PgResult Take();
    // Takes in what has arrived of the rows so far, without waiting: a big result fills the
    // socket's buffers, and the server stops until they are read.
    void ReadArrived();

  private:
    friend class PgConnection;
    PgPendingQuery(std::unique_ptr<PgCursor::State> state, std::string sql,
                   std::vector<DbValue> params);

    std::unique_ptr<PgCursor::State> state_;
    std::string sql_;
    std::vector<DbValue> params_;  // to send it the ordinary way when it could not be sent
};

enum class PgTransactionState { Idle, Active, InTransaction, Failed, Unknown };

class PgConnection {
  public:
    // Connects at once. Throws DbConnectError with the server's or libpq's message (never the
    // password), and DbError when standard_conforming_strings is off.
    explicit PgConnection(const ConnectionOptions& options,
                          std::shared_ptr<TraceSink> trace = nullptr);
    ~PgConnection();
    PgConnection(const PgConnection&) = delete;
    PgConnection& operator=(const PgConnection&) = delete;

    // Sends the text as it stands through the simple query protocol, so a script of many
    // statements runs as one command; the result is that of its last statement.
    PgResult Exec(std::string_view sql);

    // Converts ":name" markers to positions and binds `params` to them in the order in which
    // the names first appear; `types` (optional, by position) declares their types. A text
    // without markers and without values goes through Exec above. A count mismatch is a
    // DbDevError. An Array value goes as a bigint[] or text[] (db/pg_array_parameter.h).
    PgResult Exec(std::string_view sql, std::span<const DbValue> params,
                  std::span<const FieldType> types = {});

    // Streams the rows of a query (see PgCursor). The text takes markers as Exec does.
    PgCursor OpenCursor(std::string_view sql, std::span<const DbValue> params = {},
                        std::span<const FieldType> types = {}, int rowsPerFetch = 1000);
    PgCursor OpenCursor(std::string_view sql, std::span<const DbValue> params,
                        std::span<const FieldType> types, const PgCursorPaging& paging);

    // Sends a query (markers as Exec) and returns at once; its rows come with Take(). One
    // command in flight at most: sending another first collects the one before.
    PgPendingQuery SendQuery(std::string_view sql, std::span<const DbValue> params);

    // Off (the default): parameterised statements go unprepared, each parsed and planned anew.
    // On: each distinct text is prepared once on this connection and executed by name after.
    void SetPrepareStatements(bool prepare) { prepareStatements_ = prepare; }
    bool PrepareStatements() const { return prepareStatements_; }

    // Open and not known to be broken (PQstatus). Cheap; sends nothing.
    bool IsAlive() const;
    // IsAlive, and also reads whatever the server sent since the last command, so a connection
    // that the server closed while it sat idle is found dead. For pools, before handing out.
    bool CheckAlive();

    // Asks the server to cancel the statement this connection runs now (libpq's cancel request,
    // on a connection of its own). Safe from another thread, also while the connection closes;
    // does nothing when nothing runs.
    void RequestCancel() const noexcept;

    // The run this connection works for: every statement it sends from now on is registered with
    // the canceller while it runs (refused once the run is cancelled), so it can be cancelled and
    // watched, and its lock-timeout stop is reported as such. Nothing (the default): statements
    // go unregistered. The canceller must outlive the connection.
    void SetCanceller(StatementCanceller* canceller) { canceller_ = canceller; }

    // The server's lock_timeout for the statements of this connection (0: none); sent only when
    // it differs from what this connection was last given.
    void SetLockTimeout(std::chrono::milliseconds timeout);

    int BackendPid() const;
    PgTransactionState TransactionState() const;
    // A setting that the server reports (server_version, application_name, ...); "" if none.
    std::string ParameterStatus(const char* name) const;
    const std::string& Database() const { return database_; }

    // Replaces the password (when not empty) with "***" in a text from libpq or the server.
    std::string Scrub(std::string_view text) const;

  private:
    friend class PgCursor;
    friend class PgPendingQuery;
    friend class PasswordVerifierAccess;  // db/password_verifier.cpp: PQencryptPasswordConn
    struct NoticeContext;

    // Collects the page of the cursor whose FETCH is in flight, so the connection is free for
    // another command. Const because every reader of the connection's state needs it first.
    void SettleInFlight() const;
    void SendFetch(PgCursor::State& cursor);

    PgResult Run(std::string_view sql, const char* call, pg_result* raw);
    // Sends one statement (`send` calls libpq and Run) registered with the run's canceller.
    template <class Send>
    PgResult AsStatement(Send&& send);
    PgResult ExecConverted(const std::string& sql, std::span<const DbValue> params,
                           std::span<const FieldType> types);
    void Trace(int kind, std::string_view text) const;
    bool Traces(int kind) const;
    void CheckStillConforming();
    void NoteTransactionChange(PgTransactionState before);
    [[noreturn]] void ThrowLost(std::string_view what);
    void CloseQuietly() noexcept;

    pg_conn* conn_ = nullptr;
    // Made once on the owning thread, used from any thread; freed by the owning thread under
    // the mutex, so a cancel request from another thread never uses it freed.
    pg_cancel* cancel_ = nullptr;
    mutable std::mutex cancelMutex_;
    StatementCanceller* canceller_ = nullptr;
    // The registration of the FETCH in flight: it runs on the server until its page is collected.
    mutable std::unique_ptr<StatementCanceller::Running> inFlightStatement_;
    std::shared_ptr<TraceSink> trace_;
    std::unique_ptr<NoticeContext> notice_;
    std::string password_;
    std::string database_;
    int backendPid_ = 0;
    unsigned cursorCounter_ = 0;
    mutable PgCursor::State* inFlight_ = nullptr;
    bool prepareStatements_ = false;
    std::chrono::milliseconds lockTimeout_{0};
    std::unordered_map<std::string, std::string> prepared_;  // SQL text -> statement name
};

}  // namespace mendrake
