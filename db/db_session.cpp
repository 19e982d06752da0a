/*
 * Runs a thread's SQL on a physical connection that is borrowed on demand and given back once
 * nothing needs it. Statements go through WithConnection, which checks the thread and the
 * canceller, obtains the connection, and afterwards releases it or sets a broken one aside. Result
 * sets, executors and an open transaction register in TDBConnectionObjects, which turns however
 * many registrations there are into a single hold on the session. A connection dropped while a
 * hold remains is parked in lost_, so that pointers to it stay valid until the last hold goes.
 */
#include "db/db_session.h"

#include <atomic>
#include <chrono>
#include <utility>

#include "db/db_errors.h"
#include "db/engine_config.h"
#include "db/quoted_sql.h"
#include "platform/thread_identity.h"
#include "runtime/diagnostic_log.h"

namespace mendrake {
namespace {

// Per thread, so silencing the check on one thread leaves it active on the others.
thread_local bool tSessionCheckSilenced = false;
std::atomic<bool> gSessionCheckShutdown{false};

// When the program ends, whatever is still alive is freed from wherever static destruction runs.
struct SilenceAtShutdown {
    // The atomic has a trivial destructor, so sessions destroyed later in static destruction can
    // still read it.
    ~SilenceAtShutdown() { gSessionCheckShutdown = true; }
} gSilenceAtShutdown;

// The object that a transaction holds the connection for.
const char kTransactionHolder = 0;

// A result without rows or columns gives a default DbValue instead of reading a cell that does not
// exist.
DbValue FirstValue(const PgResult& result) {
    if (result.RowCount() == 0 || result.ColumnCount() == 0)
        return DbValue();
    return result.Value(0, 0);
}

}  // namespace

// The earlier state is saved and put back, so an inner silencer that ends does not switch the
// check on again inside an outer one.
SessionCheckSilencer::SessionCheckSilencer() : previous_(tSessionCheckSilenced) {
    tSessionCheckSilenced = true;
}

SessionCheckSilencer::~SessionCheckSilencer() {
    tSessionCheckSilenced = previous_;
}

void SetSessionCheckShutdown(bool shutdown) {
    gSessionCheckShutdown = shutdown;
}

// --- TDBConnectionObjects ---------------------------------------------------------------------

TDBConnectionObjects::~TDBConnectionObjects() {
    DetachAll();
}

// Cuts the remaining objects loose from the session, then drops the hold they shared. It must run
// before the session closes, because Close refuses while result sets are registered.
void TDBConnectionObjects::DetachAll() noexcept {
    if (dict_.empty())
        return;
    std::size_t resultSets = ResultSetCount();
    if (resultSets > 0) {
        LogWithStackToFile("DEV: the session of thread " + connection_.ThreadName() +
                           " is destroyed while " + std::to_string(resultSets) +
                           " result set(s) or executor(s) still hold its connection");
    }
    // The callbacks are moved out first because one may call ReleaseConnectionFor, which erases
    // from onSessionGone_ and would upset a loop over that map.
    auto callbacks = std::move(onSessionGone_);
    onSessionGone_.clear();
    for (auto& [object, callback] : callbacks) {
        try {
            callback();
        } catch (const std::exception& e) {
            LogExceptionToFile(e, "Detaching a result set from its session");
        }
    }
    dict_.clear();
    // If the callbacks released the last entry themselves, the flag is already false and the hold
    // is not dropped twice.
    if (std::exchange(acquiredConnection_, false))
        connection_.UnholdConnection();
}

// Counts objects, not their nested acquisitions, and leaves out the transaction: two queries and
// an open transaction make three entries, so the answer is 2.
std::size_t TDBConnectionObjects::ResultSetCount() const {
    return dict_.size() - dict_.count(&kTransactionHolder);
}

void TDBConnectionObjects::AcquireConnectionFor(const void* object,
                                                std::function<void()> onSessionGone) {
    // Acquiring comes first: when no connection can be opened this throws and no callback stays
    // behind. A later call for the same object replaces its callback.
    AcquireConnectionFor(object);
    onSessionGone_[object] = std::move(onSessionGone);
}

// Only the first object takes the session's hold; later ones just count. Object A acquired twice
// and B once give the counts 2 and 1, but the session's holds_ rises by 1. Each acquisition needs
// its own release.
void TDBConnectionObjects::AcquireConnectionFor(const void* object) {
    if (dict_.empty() && !acquiredConnection_) {
        connection_.HoldConnection();
        acquiredConnection_ = true;
    }
    ++dict_[object];
}

// Undoes one acquisition. An unknown object gives false and changes nothing, so a release after
// DetachAll has emptied the map does no harm.
bool TDBConnectionObjects::ReleaseConnectionFor(const void* object) {
    auto it = dict_.find(object);
    if (it == dict_.end())
        return false;
    if (--it->second <= 0) {
        dict_.erase(it);
        onSessionGone_.erase(object);
    }
    if (dict_.empty() && acquiredConnection_) {
        acquiredConnection_ = false;
        connection_.UnholdConnection();
    }
    return true;
}

bool TDBConnectionObjects::ReleaseAllFor(const void* object) {
    auto it = dict_.find(object);
    if (it == dict_.end())
        return false;
    // Cutting the count to 1 makes the single release below remove the entry: a count of 3 becomes
    // 1, then 0.
    it->second = 1;
    return ReleaseConnectionFor(object);
}

std::int32_t TDBConnectionObjects::HoldCount(const void* object) const {
    auto it = dict_.find(object);
    return it == dict_.end() ? 0 : it->second;
}

// --- TDB_Engine_Session_Base ------------------------------------------------------------------

TDB_Engine_Session_Base::TDB_Engine_Session_Base(const TDBEngine_Config& config)
    : threadId_(CurrentThreadId()),
      threadName_(CurrentThreadName()),
      disableSesssionAppName_(!config.SesssionAppName()),
      connectionObjects_(std::make_unique<TDBConnectionObjects>(*this)),
      config_(config) {}

// The order matters: holds go first, since Close throws while result sets are registered, and
// lost_ is emptied last, when no detached object needs its connections. A connection still inside
// a transaction is discarded by Close, not pooled.
TDB_Engine_Session_Base::~TDB_Engine_Session_Base() {
    if (inTransaction_)
        connectionObjects_->ReleaseAllFor(&kTransactionHolder);
    inTransaction_ = false;
    connectionObjects_->DetachAll();
    try {
        Close();
    } catch (const std::exception& e) {
        LogExceptionToFile(e, "Closing a session");
    }
    lost_.clear();
}

// Only logs a call from the wrong thread; it does not throw, so the caller's work goes on.
void TDB_Engine_Session_Base::SessionChecker(std::string_view what) const {
    (void)what;
    if (tSessionCheckSilenced || gSessionCheckShutdown)
        return;
    if (CurrentThreadId() == threadId_)
        return;
    LogWithStackToFile("SESSION_CHECKER: incorrect session!!! CurrentThread: " +
                       CurrentThreadName() + ", SessionThread: " + threadName_);
}

std::string TDB_Engine_Session_Base::GetSessionAppName() {
    if (defAppName_.empty())
        defAppName_ = config_.ApplicationNameFull();
    // Called from another thread, this falls back on the name stored at construction, so the
    // connection still carries its owner's name and not the caller's.
    const std::string threadName =
        CurrentThreadId() == threadId_ ? CurrentThreadName() : threadName_;
    return defAppName_ + "/" + threadName;
}

// Obtains a connection at once, so that a failure shows here and not at the first statement.
// Unless the configuration keeps connections, it is given back straight away and the session still
// counts as connected.
void TDB_Engine_Session_Base::Connect() {
    if (connected_)
        return;
    SessionChecker("BeforeConnect");
    connected_ = true;
    try {
        EnsurePhysical();
    } catch (...) {
        connected_ = false;
        throw;
    }
    SessionChecker("AfterConnect");
    ReleaseIfIdle();
}

void TDB_Engine_Session_Base::Close() {
    // The spare reader goes before the early return, since it can exist while the session has no
    // main connection.
    spareReader_.reset();
    if (!connected_ && physical_ == nullptr)
        return;
    if (std::size_t open = connectionObjects_->ResultSetCount(); open > 0) {
        throw DbDevError("DEV: the session cannot close while " + std::to_string(open) +
                         " result set(s) or executor(s) hold its connection; close them first");
    }
    SessionChecker("BeforeDisconnect");
    if (inTransaction_) {
        // Closing ends the transaction the way the server does when a connection goes: the
        // connection is not pooled in the middle of it.
        inTransaction_ = false;
        connectionObjects_->ReleaseAllFor(&kTransactionHolder);
    }
    // After an open transaction the connection's state is not Idle, which makes ReleasePhysical
    // discard it.
    ReleasePhysical();
    connected_ = false;
    SessionChecker("AfterDisconnect");
}

// Every path to the main connection comes through here, so one that was released or lost is
// replaced at the next use. The settings below are applied after each acquisition, because the
// connection may differ from the last one.
PgConnection& TDB_Engine_Session_Base::EnsurePhysical() {
    if (physical_ != nullptr)
        return physical_->Connection();
    connected_ = true;
    physical_ = config_.Definition().Acquire();
    ++physicalConnects_;
    physical_->Connection().SetPrepareStatements(!config_.DirectExecute());
    SetSessionAppName(false);
    return physical_->Connection();
}

// Gives the connection back only when nothing holds it, the configuration does not keep it and the
// server is outside a transaction. It is called after each statement and each dropped hold.
void TDB_Engine_Session_Base::ReleaseIfIdle() {
    if (physical_ == nullptr || holds_ > 0 || config_.KeepConnection())
        return;
    // A script may have opened a transaction of its own; its connection stays until it ends.
    const auto state = physical_->Connection().TransactionState();
    if (state != PgTransactionState::Idle)
        return;
    ReleasePhysical();
}

void TDB_Engine_Session_Base::ReleasePhysical() {
    if (physical_ == nullptr)
        return;
    if (physical_->Connection().IsAlive()) {
        // The idle name has to be sent while the connection is still ours. A failure to set it is
        // logged and does not stop the release.
        SetSessionAppName(true);
        // A connection in an open or failed transaction is discarded, or its next user would
        // inherit that transaction.
        if (physical_->Connection().TransactionState() != PgTransactionState::Idle) {
            physical_->Discard();
        }
    } else {
        physical_->Discard();
    }
    physical_.reset();
}

// Hands out a connection apart from the session's main one. The spare is moved out, so a second
// reader taken meanwhile gets a connection of its own.
std::unique_ptr<DbPhysicalConnection> TDB_Engine_Session_Base::TakeReaderConnection() {
    std::unique_ptr<DbPhysicalConnection> reader = std::move(spareReader_);
    if (reader != nullptr && reader->Connection().IsAlive() &&
        reader->Connection().TransactionState() == PgTransactionState::Idle) {
        return reader;
    }
    if (reader != nullptr)
        reader->Discard();
    // The unusable spare is freed before a new connection is acquired, so the two are not occupied
    // at once.
    reader.reset();
    return config_.Definition().Acquire();
}

void TDB_Engine_Session_Base::GiveBackReaderConnection(
    std::unique_ptr<DbPhysicalConnection> reader) noexcept {
    if (reader == nullptr)
        return;
    // A reader is kept only if the next TakeReaderConnection could use it: still alive, outside a
    // transaction and not part of a cancelled run. One spare is stored; a second one given back
    // replaces it.
    const bool reusable = config_.KeepConnection() && !config_.Canceller().Cancelled() &&
                          reader->Connection().IsAlive() &&
                          reader->Connection().TransactionState() == PgTransactionState::Idle;
    if (!reusable) {
        reader->Discard();
        return;
    }
    spareReader_ = std::move(reader);
}

// Shows on the server which thread uses the connection. With application name App and thread
// Worker it is "App/Worker" in use and "[IDLE]/App/Worker" before release.
void TDB_Engine_Session_Base::SetSessionAppName(bool idle) {
    // A cancelled run sends nothing more, this name included.
    if (disableSesssionAppName_ || physical_ == nullptr || config_.Canceller().Cancelled())
        return;
    try {
        PgConnection& connection = physical_->Connection();
        if (!connection.IsAlive())
            return;
        const std::string name = (idle ? "[IDLE]/" : "") + GetSessionAppName();
        // SET takes no bound parameters, so the name is quoted into the statement; a thread name
        // may contain a quote.
        connection.Exec("SET application_name TO " + QuotedSQLStr(name));
    } catch (const std::exception& e) {
        LogExceptionToFile(e, "SetSessionAppName");
    }
}

// Does nothing while the connection is alive. Otherwise physical_ becomes null, so the next
// statement acquires a new connection, and an open transaction is ended here because it died with
// the old one.
void TDB_Engine_Session_Base::DropLostConnection() noexcept {
    if (physical_ == nullptr || physical_->Connection().IsAlive())
        return;
    physical_->Discard();
    // Parked, not destroyed: result sets that hold the session may still point at it.
    lost_.push_back(std::move(physical_));
    if (inTransaction_) {
        inTransaction_ = false;
        connectionObjects_->ReleaseAllFor(&kTransactionHolder);
    }
    if (holds_ == 0)
        lost_.clear();
}

// Used when ending a transaction did not succeed. In a failed transaction the server refuses
// ordinary statements until a rollback, so keeping the connection would make the session's next
// ones fail too.
void TDB_Engine_Session_Base::DropConnectionLeftInFailedTransaction() noexcept {
    if (physical_ == nullptr)
        return;
    try {
        if (physical_->Connection().TransactionState() != PgTransactionState::Failed)
            return;
    } catch (const std::exception&) {
        // A connection whose state cannot be read is no better: it goes too.
    }
    physical_->Discard();
    lost_.push_back(std::move(physical_));
    if (holds_ == 0)
        lost_.clear();
}

void TDB_Engine_Session_Base::HoldConnection() {
    // Comes before the count, so that a failed connection attempt leaves no hold behind.
    EnsurePhysical();
    ++holds_;
}

void TDB_Engine_Session_Base::UnholdConnection() {
    if (holds_ > 0)
        --holds_;
    if (holds_ == 0)
        lost_.clear();  // nobody points at a lost connection any more
    ReleaseIfIdle();
}

// Nothing is released here, so the caller must already be registered through AcquireConnectionFor;
// otherwise the next statement could give the connection back while the reference is in use. After
// a loss this is a new connection without the old one's server-side state.
PgConnection& TDB_Engine_Session_Base::HeldConnection() {
    SessionChecker("HeldConnection");
    config_.Canceller().CheckNotCancelled();
    return EnsurePhysical();
}

// The connection registers each statement with the run's canceller itself (PgConnection), as
// it does for every other path a statement takes.
template <class F>
auto TDB_Engine_Session_Base::WithConnection(std::string_view what, F&& work) {
    SessionChecker(what);
    // Checked outside the try block: a cancelled run throws before a connection is acquired or
    // touched.
    config_.Canceller().CheckNotCancelled();
    PgConnection& connection = EnsurePhysical();
    try {
        // The result is held by value because the connection may be gone after ReleaseIfIdle; work
        // must not return anything that points into it.
        auto result = work(connection);
        ReleaseIfIdle();
        return result;
    } catch (const DbConnectionLostError&) {
        DropLostConnection();
        throw;
    } catch (...) {
        // An error other than a lost connection leaves it usable, so it is released under the same
        // conditions as after success.
        ReleaseIfIdle();
        throw;
    }
}

// Wraps WithConnection to report a statement's facts. The work returns a pair: the row count for
// the observer and the value for the caller.
template <class F>
auto TDB_Engine_Session_Base::Observed(std::string_view what, std::string_view sql, F&& work) {
    const TDBEngine_Config::StatementObserver& observer = config_.Observer();
    if (!observer)
        return WithConnection(what, [&](PgConnection& c) { return work(c).second; });
    // The clock starts before WithConnection, so the reported time includes waiting for a
    // connection.
    const auto started = std::chrono::steady_clock::now();
    std::int64_t rows = 0;
    auto value = WithConnection(what, [&](PgConnection& c) {
        auto [counted, result] = work(c);
        rows = counted;
        return result;
    });
    // Reached only on success, since an exception leaves before it. By now the connection may
    // already have been given back.
    observer(StatementFacts{.sql = std::string(sql),
                            .rows = rows,
                            .durationMs = std::chrono::duration<double, std::milli>(
                                              std::chrono::steady_clock::now() - started)
                                              .count()});
    return value;
}

std::int64_t TDB_Engine_Session_Base::ExecSQL(std::string_view sql) {
    return Observed("ExecSQL", sql, [&](PgConnection& c) {
        const std::int64_t rows = c.Exec(sql).AffectedRows();
        // The row count is both the observer's figure and the caller's value.
        return std::pair(rows, rows);
    });
}

std::int64_t TDB_Engine_Session_Base::ExecSQL(std::string_view sql, std::span<const DbValue> params,
                                              std::span<const FieldType> types) {
    return Observed("ExecSQL", sql, [&](PgConnection& c) {
        const std::int64_t rows = c.Exec(sql, params, types).AffectedRows();
        return std::pair(rows, rows);
    });
}

DbValue TDB_Engine_Session_Base::ExecSQLScalar(std::string_view sql) {
    return Observed("ExecSQLScalar", sql, [&](PgConnection& c) {
        const PgResult result = c.Exec(sql);
        return std::pair(result.AffectedRows(), FirstValue(result));
    });
}

DbValue TDB_Engine_Session_Base::ExecSQLScalar(std::string_view sql, std::int64_t& rows) {
    return Observed("ExecSQLScalar", sql, [&](PgConnection& c) {
        const PgResult result = c.Exec(sql);
        // Set only after the statement succeeds; when it throws, the caller's variable keeps its
        // old value.
        rows = result.AffectedRows();
        return std::pair(rows, FirstValue(result));
    });
}

DbValue TDB_Engine_Session_Base::ExecSQLScalar(std::string_view sql,
                                               std::span<const DbValue> params,
                                               std::span<const FieldType> types) {
    return Observed("ExecSQLScalar", sql, [&](PgConnection& c) {
        const PgResult result = c.Exec(sql, params, types);
        return std::pair(result.AffectedRows(), FirstValue(result));
    });
}

void TDB_Engine_Session_Base::StartTransaction() {
    SessionChecker("BeforeStartTransaction");
    if (inTransaction_)
        throw DbDevError("DEV: a transaction is already active");
    // The hold is taken before BEGIN so that the transaction's statements stay on one connection,
    // even when no result set is open.
    connectionObjects_->AcquireConnectionFor(&kTransactionHolder);
    try {
        // Empty() is returned only because WithConnection stores a result and so cannot take work
        // that returns void.
        WithConnection("StartTransaction", [](PgConnection& c) { return c.Exec("BEGIN").Empty(); });
        inTransaction_ = true;
    } catch (...) {
        // If BEGIN lost the connection, DropLostConnection left this hold alone because
        // inTransaction_ was still false, so it is dropped once, here.
        connectionObjects_->ReleaseConnectionFor(&kTransactionHolder);
        throw;
    }
    SessionChecker("AfterStartTransaction");
}

void TDB_Engine_Session_Base::Commit() {
    EndTransaction("Commit", "COMMIT");
}

void TDB_Engine_Session_Base::Rollback() {
    EndTransaction("Rollback", "ROLLBACK");
}

void TDB_Engine_Session_Base::EndTransaction(std::string_view step, std::string_view statement) {
    SessionChecker("Before" + std::string(step));
    if (!inTransaction_) {
        throw DbDevError(step == "Commit" ? "DEV: no transaction to commit"
                                          : "DEV: no transaction to roll back");
    }
    // The transaction ends whatever the server answers (a failed one commits as a rollback).
    struct Release {
        TDB_Engine_Session_Base& session;
        bool sent = false;
        // Runs on success and on exceptions alike. If the connection broke, DropLostConnection has
        // already cleared inTransaction_ and released the hold, and the test keeps it from being
        // released twice.
        ~Release() {
            if (session.inTransaction_) {
                session.inTransaction_ = false;
                session.connectionObjects_->ReleaseConnectionFor(&kTransactionHolder);
            }
            if (!sent)
                session.DropConnectionLeftInFailedTransaction();
        }
    } release{*this};
    WithConnection(step, [statement](PgConnection& c) { return c.Exec(statement).Empty(); });
    // Stays false if the statement threw or a cancelled run stopped it before sending; the
    // destructor then looks for a failed transaction.
    release.sent = true;
    SessionChecker("After" + std::string(step));
}

std::vector<std::string> TDB_Engine_Session_Base::GetTableNames() {
    // Lists relations owned by the current user. Those in the current schema appear bare and
    // others qualified, such as "orders" and "archive.orders"; without a current schema the
    // comparison is null and all are qualified. The escaped underscores match literally instead of
    // as LIKE wildcards.
    static constexpr std::string_view kSql =
        "SELECT CASE WHEN n.nspname = current_schema() THEN c.relname "
        "ELSE n.nspname || '.' || c.relname END "
        "FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
        "WHERE c.relkind IN ('r', 'p', 'v', 'm', 'f') "
        "AND n.nspname NOT IN ('pg_catalog', 'information_schema') "
        "AND n.nspname NOT LIKE 'pg\\_toast%' AND n.nspname NOT LIKE 'pg\\_temp\\_%' "
        "AND pg_catalog.pg_get_userbyid(c.relowner) = current_user "
        "ORDER BY 1";
    // Goes straight to WithConnection, so the statement observer is not told of this query.
    return WithConnection("GetTableNames", [](PgConnection& c) {
        PgResult result = c.Exec(kSql);
        std::vector<std::string> names;
        names.reserve(static_cast<std::size_t>(result.RowCount()));
        for (int row = 0; row < result.RowCount(); ++row) {
            names.emplace_back(result.Text(row, 0));
        }
        return names;
    });
}

// Without an owner the hold's own address is the key, so separate holds count separately. With
// one, it adds to that owner's count.
SessionConnectionHold::SessionConnectionHold(TDB_Engine_Session_Base& session, const void* owner)
    : session_(session), owner_(owner != nullptr ? owner : this) {
    session_.ConnectionObjects().AcquireConnectionFor(owner_);
}

// Takes back one acquisition only, leaving the owner's others in place. The session must outlive
// this object.
SessionConnectionHold::~SessionConnectionHold() {
    session_.ConnectionObjects().ReleaseConnectionFor(owner_);
}

}  // namespace mendrake
