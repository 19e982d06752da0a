#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db/db_value.h"
#include "db/pg_connection.h"

namespace mendrake {

class TDBEngine_Config;
class TDB_Engine_Session_Base;
class DbPhysicalConnection;

// The session check: a session and everything bound to it belong to the thread that created it.
// Use from another thread is written to the diagnostic log with a call stack, not refused.
// Silenced for the current thread while a SessionCheckSilencer lives (the garbage collector and
// engine destruction free other threads' sessions on purpose), and everywhere after shutdown.
class SessionCheckSilencer {
  public:
    SessionCheckSilencer();
    ~SessionCheckSilencer();
    SessionCheckSilencer(const SessionCheckSilencer&) = delete;
    SessionCheckSilencer& operator=(const SessionCheckSilencer&) = delete;

  private:
    bool previous_;
};
void SetSessionCheckShutdown(bool shutdown);

// The objects that keep a session's physical connection while they are active: transactions
// and bound result sets. While any object holds, the session keeps one physical connection;
// when the last one lets go, a pooled session gives its connection back.
class TDBConnectionObjects {
  public:
    explicit TDBConnectionObjects(TDB_Engine_Session_Base& connection) : connection_(connection) {}
    ~TDBConnectionObjects();
    TDBConnectionObjects(const TDBConnectionObjects&) = delete;
    TDBConnectionObjects& operator=(const TDBConnectionObjects&) = delete;

    void AcquireConnectionFor(const void* object);
    // The same for a result set: `onSessionGone` is called when the session is destroyed while
    // the object still holds, so the object lets go of the connection instead of using it
    // after it was freed.
    void AcquireConnectionFor(const void* object, std::function<void()> onSessionGone);
    // False for an object that held nothing.
    bool ReleaseConnectionFor(const void* object);
    // Drops every hold of the object (its destruction); false when it held nothing.
    bool ReleaseAllFor(const void* object);

    bool Empty() const { return dict_.empty(); }
    // Holders other than the session's own transaction: open result sets and executors.
    std::size_t ResultSetCount() const;
    // The session goes while objects still hold it: a programming error of theirs. It is
    // written to the diagnostic log as a "DEV: " error, and every holder is told to let go.
    void DetachAll() noexcept;
    std::int32_t HoldCount(const void* object) const;

  private:
    std::unordered_map<const void*, std::int32_t> dict_;
    std::unordered_map<const void*, std::function<void()>> onSessionGone_;
    TDB_Engine_Session_Base& connection_;
    bool acquiredConnection_ = false;
};

// One thread's database session: one logical connection opened from the configuration's
// definition. With keep-connection on it owns one physical connection from connect to close;
// otherwise it takes a pooled connection for each statement (or for as long as a transaction or
// a bound result set holds it) and gives it back when nothing is active.
class TDB_Engine_Session_Base {
  public:
    explicit TDB_Engine_Session_Base(const TDBEngine_Config& config);
    ~TDB_Engine_Session_Base();
    TDB_Engine_Session_Base(const TDB_Engine_Session_Base&) = delete;
    TDB_Engine_Session_Base& operator=(const TDB_Engine_Session_Base&) = delete;

    // Opens the session: takes a physical connection at once, so a failure to connect reaches
    // the caller here. Nothing happens when already connected.
    void Connect();
    // Closes the session; the next statement connects again. Refused with a "DEV: " error while
    // a result set or executor of the session still holds its connection (their cursors and
    // rows live on it): close them first.
    void Close();
    bool Connected() const { return connected_; }

    // Affected rows of the (last) statement; 0 for a command without a count. A text without
    // values goes through the simple query protocol, so a whole script runs as one command.
    std::int64_t ExecSQL(std::string_view sql);
    std::int64_t ExecSQL(std::string_view sql, std::span<const DbValue> params,
                         std::span<const FieldType> types = {});

    // The first column of the first row: Null for SQL NULL, unassigned when there is no row.
    DbValue ExecSQLScalar(std::string_view sql);
    DbValue ExecSQLScalar(std::string_view sql, std::span<const DbValue> params,
                          std::span<const FieldType> types = {});
    // The same, with the rows the server counts for the statement in `rows` (for a query, the
    // rows it returned), for a log that reports them beside the value.
    DbValue ExecSQLScalar(std::string_view sql, std::int64_t& rows);

    void StartTransaction();
    void Commit();
    void Rollback();
    bool InTransaction() const { return inTransaction_; }

    // The tables and views that the user owns; names outside the default schema carry their
    // schema.
    std::vector<std::string> GetTableNames();

    // The physical connection for objects that hold it through ConnectionObjects (result sets).
    // Connects when needed. Valid until the last hold is released.
    PgConnection& HeldConnection();

    TDBConnectionObjects& ConnectionObjects() { return *connectionObjects_; }

    // The connection of a forward-only reader outside a transaction. With keep-connection on, the
    // session keeps the last reader's connection (idle, its transaction ended) for the next one:
    // connecting costs a fork on the server and a password exchange each time, as much as
    // reading several thousand rows. Closed with the session.
    std::unique_ptr<DbPhysicalConnection> TakeReaderConnection();
    void GiveBackReaderConnection(std::unique_ptr<DbPhysicalConnection> reader) noexcept;

    // After DbConnectionLostError on the held connection: the dead connection leaves the
    // session at once, so the next statement gets a working one (as on the pooled path). The
    // holders that still point at it keep it allocated, dead, until the last of them lets go.
    void DropLostConnection() noexcept;

    // After a COMMIT or ROLLBACK the server refused (a statement_timeout small enough to stop the
    // ROLLBACK itself): the connection is still in its failed transaction, where every statement
    // is refused, so it leaves the session instead of serving the next one.
    void DropConnectionLeftInFailedTransaction() noexcept;

    // Logs a use from another thread than the creating one (see SessionCheckSilencer).
    void SessionChecker(std::string_view what) const;

    bool DisableSesssionAppName() const { return disableSesssionAppName_; }
    void SetDisableSesssionAppName(bool value) { disableSesssionAppName_ = value; }
    // The definition's application name, a slash and the thread's display name.
    std::string GetSessionAppName();

    std::uint32_t ThreadId() const { return threadId_; }
    const std::string& ThreadName() const { return threadName_; }
    const TDBEngine_Config& Config() const { return config_; }
    // Physical connections taken so far (tests: a reused session does not connect again).
    std::uint64_t PhysicalConnectCount() const { return physicalConnects_; }
    bool HoldsPhysicalConnection() const { return physical_ != nullptr; }

  private:
    friend class TDBConnectionObjects;

    template <class F>
    auto WithConnection(std::string_view what, F&& work);
    // WithConnection for a statement of a task: `work` returns the rows the server counted
    // beside its value, which the configuration's statement observer receives.
    template <class F>
    auto Observed(std::string_view what, std::string_view sql, F&& work);
    // Commit and Rollback: the statement, then the transaction's connection hold released
    // whatever the server answered.
    void EndTransaction(std::string_view step, std::string_view statement);

    PgConnection& EnsurePhysical();
    void ReleaseIfIdle();
    void ReleasePhysical();
    void SetSessionAppName(bool idle);
    void HoldConnection();
    void UnholdConnection();

    std::uint32_t threadId_;
    std::string threadName_;
    std::string defAppName_;
    bool disableSesssionAppName_;
    std::unique_ptr<TDBConnectionObjects> connectionObjects_;

    const TDBEngine_Config& config_;
    std::unique_ptr<DbPhysicalConnection> physical_;
    std::vector<std::unique_ptr<DbPhysicalConnection>> lost_;
    std::unique_ptr<DbPhysicalConnection> spareReader_;
    bool connected_ = false;
    bool inTransaction_ = false;
    int holds_ = 0;
    std::uint64_t physicalConnects_ = 0;
};

// Keeps the session on one physical connection while it lives, for work that must not change
// connections between its statements or calls (a scalar query and its result, a page and its
// savepoints, a secret computed with the connection's own settings). The hold is counted for
// `owner` (this object when none is given).
class SessionConnectionHold {
  public:
    explicit SessionConnectionHold(TDB_Engine_Session_Base& session, const void* owner = nullptr);
    ~SessionConnectionHold();
    SessionConnectionHold(const SessionConnectionHold&) = delete;
    SessionConnectionHold& operator=(const SessionConnectionHold&) = delete;

  private:
    TDB_Engine_Session_Base& session_;
    const void* owner_;
};

}  // namespace mendrake
