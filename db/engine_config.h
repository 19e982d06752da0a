#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "db/pg_connection.h"
#include "db/statement_canceller.h"
#include "platform/error.h"
#include "platform/program_switches.h"
#include "runtime/log_entry.h"

namespace mendrake {

class TraceSink;
class DeploymentSettings;
struct TTkDBSrvrConfig;

// How a connection asks the server for SSL. The order is part of the contract (stored values).
enum class TDBEngine_SSLMode : int {
    dbsDisableSSL,
    dbsAllowSSL,
    dbsPreferSSL,
    dbsPreferSSLWithCompression,
    dbsRequireSSL,
    dbsRequireSSLWithCompression,
};

using ConnectionOption = std::pair<std::string, std::string>;

// What libpq gets for "sslrootcert" and "sslcrl" when the configuration says none: a path below
// /dev/null, which is never a folder, so no file of that name can exist. (An empty value would
// send libpq to its defaults in the home folder.)
inline constexpr const char* kNoCertificateFile = "/dev/null/no-certificate-file";

// The libpq options of one SSL mode ("sslmode", and "sslcompression" unless SSL is disabled).
// A value outside the enumeration throws DbEngineConfigError "DEV: TODO".
ConnectionOptions SslModeOptions(TDBEngine_SSLMode mode);

// The command-line switches that shape a configuration. Taken from the process's parsed switches
// by default; tests pass their own.
struct DbEngineSwitches {
    bool sqlMonitor = false;
    bool sqlMonitorFull = false;
    bool monitorMainThreadHangs = false;
    bool enableSslRootCert = false;
    bool enableSslCrl = false;

    static DbEngineSwitches From(const ProgramOptions& options);
};

// Limits of the pool behind a definition whose sessions do not keep their connection.
struct DbPoolLimits {
    int maximumItems = 0;
    std::chrono::milliseconds cleanupTimeout{30000};
    std::chrono::milliseconds expireTimeout{45000};
};

// 2 x logical processors + 100.
int DefaultPoolMaximumItems();

class ConnectionPool;

class DbEngineConfigError : public Error {
  public:
    using Error::Error;
};

// A physical connection taken from a definition: from its pool (given back when this object
// goes, unless discarded), or opened for the caller alone (closed when this object goes).
class DbPhysicalConnection {
  public:
    virtual ~DbPhysicalConnection() = default;
    virtual PgConnection& Connection() = 0;
    // The connection is broken or in an unknown state: close it instead of pooling it.
    virtual void Discard() noexcept = 0;
};

// A registered connection definition: the parameters every session opens its connection with.
// Its name is unique in the process while it is registered.
class DbConnectionDef {
  public:
    // Every connection taken from the definition works for `canceller`'s run, when given: its
    // statements are registered there and it gets the run's lock_timeout backstop.
    DbConnectionDef(std::string baseName, std::vector<std::string> parameterTexts,
                    ConnectionOptions libpqOptions, bool pooled, DbPoolLimits poolLimits,
                    std::shared_ptr<TraceSink> trace, StatementCanceller* canceller = nullptr);
    ~DbConnectionDef();  // closes the pooled connections, unregisters the name
    DbConnectionDef(const DbConnectionDef&) = delete;
    DbConnectionDef& operator=(const DbConnectionDef&) = delete;

    const std::string& Name() const { return name_; }
    const std::vector<std::string>& ParameterTexts() const { return parameterTexts_; }
    const ConnectionOptions& LibpqOptions() const { return libpqOptions_; }
    bool Pooled() const { return pooled_; }
    const DbPoolLimits& PoolLimits() const { return poolLimits_; }
    const std::shared_ptr<TraceSink>& Trace() const { return trace_; }
    // The value of a parameter text "Key=value", or "" when absent.
    std::string ParameterValue(const std::string& key) const;

    // A physical connection, attached to the run's canceller with the run's lock_timeout. The
    // one door through which sessions, result sets and readers get their connections, so none
    // of them can miss either. Throws DbConnectError when none can be opened, DbCancelledError
    // once the run was cancelled. Safe from any thread.
    std::unique_ptr<DbPhysicalConnection> Acquire() const;

    // Whether a definition of that name is registered in this process.
    static bool IsRegistered(const std::string& name);

  private:
    std::string name_;
    std::vector<std::string> parameterTexts_;
    ConnectionOptions libpqOptions_;
    bool pooled_;
    DbPoolLimits poolLimits_;
    std::shared_ptr<TraceSink> trace_;
    StatementCanceller* canceller_;
    std::unique_ptr<ConnectionPool> pool_;  // when pooled
};

// How to reach one PostgreSQL database. Registers a uniquely named connection definition for as
// long as it lives; every session of the owning engine opens its connections from it.
class TDBEngine_Config {
  public:
    TDBEngine_Config(std::string libPq, TDBEngine_SSLMode sslMode, std::string database,
                     std::string userName, std::string password, std::string server, int port,
                     std::string appName, bool keepConnection, int loginTimeoutSeconds);
    TDBEngine_Config(std::string libPq, TDBEngine_SSLMode sslMode, std::string database,
                     std::string userName, std::string password, std::string server, int port,
                     std::string appName, bool keepConnection, int loginTimeoutSeconds,
                     const DbEngineSwitches& switches);
    ~TDBEngine_Config();
    TDBEngine_Config(const TDBEngine_Config&) = delete;
    TDBEngine_Config& operator=(const TDBEngine_Config&) = delete;

    // Stops the statements of every session opened from this configuration (another thread may
    // call it while a run goes on).
    StatementCanceller& Canceller() const { return *canceller_; }

    // Receives the facts of every command and scalar query that a session of this configuration
    // completed, from the session's own thread: the one place all of a task's statements pass,
    // whether a task sends them through its logging helpers or straight to the session. Set it
    // before the statements to count are sent, and keep it callable from any thread.
    using StatementObserver = std::function<void(const StatementFacts&)>;
    void SetStatementObserver(StatementObserver observer) { observer_ = std::move(observer); }
    const StatementObserver& Observer() const { return observer_; }

    // The first owner recorded stays; later calls change nothing.
    void SetOwner(const void* owner);
    bool OwnObject(const void* object) const { return owner_ != nullptr && owner_ == object; }

    const std::string& ApplicationNameFull() const { return applicationNameFull_; }
    const std::string& DatabaseName() const { return databaseName_; }
    // The database the connection opens: the name in lower case, as libpq gets it.
    std::string ConnectDatabaseName() const;
    const std::string& ConnectionDefName() const { return definition_->Name(); }
    const std::string& UserName() const { return userName_; }
    const std::string& Password() const { return password_; }
    bool KeepConnection() const { return keepConnection_; }

    bool SesssionAppName() const { return sesssionAppName_; }
    void SetSesssionAppName(bool value) { sesssionAppName_ = value; }
    bool DirectExecute() const { return directExecute_; }
    void SetDirectExecute(bool value) { directExecute_ = value; }

    // The client library that the installation names; recorded only, the system libpq is linked.
    const std::string& DriverId() const { return driverId_; }
    const std::string& ClientLibraryPath() const { return libPq_; }

    // The definition's parameter texts ("DriverID=...", "Database=...", ...). The password entry
    // is masked: this list is for diagnostics and must never carry the secret.
    const std::vector<std::string>& ParameterTexts() const { return definition_->ParameterTexts(); }
    // The options handed to libpq (the password in clear: never log these).
    const ConnectionOptions& LibpqOptions() const { return definition_->LibpqOptions(); }

    // The flat-file trace when "SQLMonitor" or "SQLMonitorFull" was given, else the main-thread
    // hang monitor when "MonitorMainThreadHangs" was.
    TraceSink* Monitor() const { return definition_->Trace().get(); }
    // "MonitorMainThreadHangs" without a file trace: Monitor() is the hang monitor.
    bool HangMonitorRequested() const { return hangMonitorRequested_; }

    // Wait cursors do not exist in this build; the provider name is kept for diagnostics.
    void SetWaitCursor(std::string provider) { waitCursor_ = std::move(provider); }
    const std::string& WaitCursor() const { return waitCursor_; }

    DbConnectionDef& Definition() const { return *definition_; }

  private:
    const void* owner_ = nullptr;
    std::unique_ptr<StatementCanceller> canceller_ = std::make_unique<StatementCanceller>();
    StatementObserver observer_;
    std::string libPq_;
    std::string driverId_;
    std::string databaseName_;
    std::string applicationNameFull_;
    std::string waitCursor_ = "Console";
    bool hangMonitorRequested_ = false;
    std::string userName_;
    std::string password_;
    bool keepConnection_ = false;
    bool sesssionAppName_ = false;
    bool directExecute_ = true;
    std::unique_ptr<DbConnectionDef> definition_;
};

// The product's own connection: installation settings, the deployment password, user "Skyfold".
// Empty database, server and application name and port 0 take the installation's values.
std::unique_ptr<TDBEngine_Config> CreateProductDBConfig(TDBEngine_SSLMode sslMode,
                                                        const std::string& database, int port,
                                                        const std::string& server,
                                                        const std::string& appName,
                                                        bool keepConnection);

// The same with its sources given: the installation settings, the deployment settings and the
// command-line switches (tests and tools that are not the installed program).
std::unique_ptr<TDBEngine_Config> CreateProductDBConfig(
    TDBEngine_SSLMode sslMode, const std::string& database, int port, const std::string& server,
    const std::string& appName, bool keepConnection, const TTkDBSrvrConfig& settings,
    const DeploymentSettings& deployment, const DbEngineSwitches& switches);

// The user of the product database and the application name when none is given.
inline constexpr const char* kProductDBUser = "Skyfold";
inline constexpr const char* kProductApplicationTitle = "Talvek Skyfold - Mendrake";

}  // namespace mendrake
