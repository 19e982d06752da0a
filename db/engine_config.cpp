/*
 * Turns connection settings into a registered connection definition from which physical
 * connections are taken. CreateProductDBConfig fills gaps in its arguments from the settings,
 * decrypts the password and builds a TDBEngine_Config, whose constructor describes the connection
 * twice: as readable texts for diagnostics and as the options libpq connects with. Both go into a
 * DbConnectionDef, which reserves a unique name in the process-wide DefinitionRegistry and creates
 * a ConnectionPool unless the connection is to be kept. Acquire then hands out a pool lease or a
 * separate connection behind the same interface, with the canceller attached when there is one.
 */
#include "db/engine_config.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

#include "db/connection_pool.h"
#include "db/main_thread_hang_monitor.h"
#include "db/sql_trace.h"
#include "install/db_server_settings.h"
#include "install/deployment_settings.h"
#include "install/stored_secret_cipher.h"
#include "platform/ascii.h"
#include "platform/command_line.h"
#include "platform/program_path.h"
#include "platform/thread_identity.h"

namespace mendrake {
namespace {

// The names of the registered connection definitions of this process.
class DefinitionRegistry {
  public:
    static DefinitionRegistry& Instance() {
        // Created on first use; the language makes the initialisation of a local static safe when
        // several threads arrive at once.
        static DefinitionRegistry registry;
        return registry;
    }

    // "<base>", else "<base>_2", "<base>_3", ... whichever is free first; registered at once.
    std::string RegisterUnique(const std::string& base) {
        // One lock covers both the search and the insertion. Were they locked separately, two
        // threads could find the same name free and both take it.
        std::lock_guard lock(mutex_);
        std::string name = base;
        // With PG_sales_Connection and PG_sales_Connection_2 taken, the loop ends at n = 4 with
        // PG_sales_Connection_3. Names given back by Unregister are found free again, so a number
        // says nothing about age.
        for (int n = 2; names_.count(name) != 0; ++n)
            name = base + "_" + std::to_string(n);
        names_.insert(name);
        return name;
    }
    void Unregister(const std::string& name) {
        std::lock_guard lock(mutex_);
        names_.erase(name);
    }
    bool Contains(const std::string& name) {
        std::lock_guard lock(mutex_);
        return names_.count(name) != 0;
    }

  private:
    std::mutex mutex_;
    std::set<std::string> names_;
};

// A connection opened for one caller alone and closed when it is given back.
class OwnPhysicalConnection final : public DbPhysicalConnection {
  public:
    OwnPhysicalConnection(const ConnectionOptions& options, std::shared_ptr<TraceSink> trace)
        : connection_(options, std::move(trace)) {}
    PgConnection& Connection() override { return connection_; }
    // Nothing to do early: the connection closes when this object is destroyed.
    void Discard() noexcept override {}

  private:
    PgConnection connection_;
};

// A lease of a pooled connection. The pool itself throws away a connection that comes back
// broken or inside a transaction, so discarding is giving it back.
class PooledPhysicalConnection final : public DbPhysicalConnection {
  public:
    explicit PooledPhysicalConnection(PooledConnection lease) : lease_(std::move(lease)) {}
    PgConnection& Connection() override { return *lease_; }
    void Discard() noexcept override { lease_.Release(); }

  private:
    PooledConnection lease_;
};

std::string ComputerName() {
    // A COMPUTERNAME that is set but empty counts as missing, so the host name is used instead.
    if (const char* name = std::getenv("COMPUTERNAME"); name != nullptr && *name != '\0') {
        return name;
    }
    char host[256] = {};
    // The buffer starts zeroed and its last byte is kept out of the call, so the name is
    // terminated even if gethostname cuts it short. A failure gives an empty name, and the
    // application name then begins with the slash.
    if (gethostname(host, sizeof host - 1) != 0)
        return {};
    return host;
}

std::string HexPid() {
    char buffer[16];
    // The precision pads to at least four hex digits without cutting longer ones: process 255
    // gives 00FF, process 70000 gives 11170.
    std::snprintf(buffer, sizeof buffer, "%.4X", static_cast<unsigned>(ProcessId()));
    return buffer;
}

// Joins pairs as key=value with semicolons, for the PGAdvanced diagnostic text only. Values are
// not escaped; libpq receives the pairs themselves.
std::string JoinOptions(const ConnectionOptions& options) {
    std::string joined;
    for (const auto& [key, value] : options) {
        if (!joined.empty())
            joined += ';';
        joined += key + "=" + value;
    }
    return joined;
}

}  // namespace

// Translates the mode into libpq keywords. Compression is stated explicitly for every mode that
// may use SSL, so libpq's own default does not decide it. A value outside the listed modes ends in
// the exception.
ConnectionOptions SslModeOptions(TDBEngine_SSLMode mode) {
    switch (mode) {
        case TDBEngine_SSLMode::dbsDisableSSL:
            return {{"sslmode", "disable"}};
        case TDBEngine_SSLMode::dbsAllowSSL:
            return {{"sslmode", "allow"}, {"sslcompression", "0"}};
        case TDBEngine_SSLMode::dbsPreferSSL:
            return {{"sslmode", "prefer"}, {"sslcompression", "0"}};
        case TDBEngine_SSLMode::dbsPreferSSLWithCompression:
            return {{"sslmode", "prefer"}, {"sslcompression", "1"}};
        case TDBEngine_SSLMode::dbsRequireSSL:
            return {{"sslmode", "require"}, {"sslcompression", "0"}};
        case TDBEngine_SSLMode::dbsRequireSSLWithCompression:
            return {{"sslmode", "require"}, {"sslcompression", "1"}};
    }
    throw DbEngineConfigError("DEV: TODO");
}

DbEngineSwitches DbEngineSwitches::From(const ProgramOptions& options) {
    DbEngineSwitches s;
    s.sqlMonitor = options.Has(Switch::SQLMonitor);
    s.sqlMonitorFull = options.Has(Switch::SQLMonitorFull);
    s.monitorMainThreadHangs = options.Has(Switch::MonitorMainThreadHangs);
    s.enableSslRootCert = options.Has(Switch::DBEnable_sslrootcert);
    s.enableSslCrl = options.Has(Switch::DBEnable_sslcrl);
    return s;
}

int DefaultPoolMaximumItems() {
    unsigned processors = std::thread::hardware_concurrency();
    // Two connections per processor plus 100, so 8 processors give 116. hardware_concurrency may
    // return 0 when the number is unknown; it is then counted as one, giving 102.
    return 2 * static_cast<int>(processors == 0 ? 1 : processors) + 100;
}

DbConnectionDef::DbConnectionDef(std::string baseName, std::vector<std::string> parameterTexts,
                                 ConnectionOptions libpqOptions, bool pooled,
                                 DbPoolLimits poolLimits, std::shared_ptr<TraceSink> trace,
                                 StatementCanceller* canceller)
    : name_(DefinitionRegistry::Instance().RegisterUnique(baseName)),
      parameterTexts_(std::move(parameterTexts)),
      libpqOptions_(std::move(libpqOptions)),
      pooled_(pooled),
      poolLimits_(poolLimits),
      trace_(std::move(trace)),
      canceller_(canceller) {
    // Only a pooled definition gets a pool, and Acquire decides by whether pool_ is set. For a
    // kept connection the limits have no effect.
    if (pooled_) {
        ConnectionPool::Settings settings;
        settings.maxConnections = static_cast<std::size_t>(poolLimits_.maximumItems);
        settings.idleTimeout = poolLimits_.expireTimeout;
        settings.sweepInterval = poolLimits_.cleanupTimeout;
        pool_ = std::make_unique<ConnectionPool>(libpqOptions_, settings, trace_);
    }
}

DbConnectionDef::~DbConnectionDef() {
    // The pool goes first, so the name stays reserved until this definition's pool is gone and no
    // other definition can take it before then.
    pool_.reset();
    DefinitionRegistry::Instance().Unregister(name_);
}

std::string DbConnectionDef::ParameterValue(const std::string& key) const {
    // Including the equals sign in the prefix keeps a key from matching a longer one: "Pool" does
    // not find "Pooled=True". The first match wins, and a missing key gives the same empty result
    // as an empty value. For the password only the masked text can be found.
    const std::string prefix = key + "=";
    for (const auto& text : parameterTexts_) {
        if (text.compare(0, prefix.size(), prefix) == 0)
            return text.substr(prefix.size());
    }
    return {};
}

std::unique_ptr<DbPhysicalConnection> DbConnectionDef::Acquire() const {
    if (canceller_ != nullptr)
        canceller_->CheckNotCancelled();  // a cancelled run opens nothing more
    std::unique_ptr<DbPhysicalConnection> physical;
    if (pool_)
        physical = std::make_unique<PooledPhysicalConnection>(pool_->Acquire());
    else
        physical = std::make_unique<OwnPhysicalConnection>(libpqOptions_, trace_);
    // Applied on every call, to leased connections as well as new ones, because a pooled
    // connection may come from an earlier user. The canceller is a plain pointer that this
    // definition does not own, so it must outlive the connections that carry it.
    if (canceller_ != nullptr) {
        PgConnection& connection = physical->Connection();
        connection.SetCanceller(canceller_);
        connection.SetLockTimeout(canceller_->ServerLockTimeout());
    }
    return physical;
}

bool DbConnectionDef::IsRegistered(const std::string& name) {
    return DefinitionRegistry::Instance().Contains(name);
}

// Takes the engine switches from the process's command line; all the work is in the constructor
// below, which accepts them as an argument.
TDBEngine_Config::TDBEngine_Config(std::string libPq, TDBEngine_SSLMode sslMode,
                                   std::string database, std::string userName, std::string password,
                                   std::string server, int port, std::string appName,
                                   bool keepConnection, int loginTimeoutSeconds)
    : TDBEngine_Config(std::move(libPq), sslMode, std::move(database), std::move(userName),
                       std::move(password), std::move(server), port, std::move(appName),
                       keepConnection, loginTimeoutSeconds,
                       DbEngineSwitches::From(ProcessOptions())) {}

// Members are initialised in the order the class declares them, so driverId_ must stay declared
// before databaseName_: it reads database, which databaseName_ then moves from. The driver id
// keeps the given spelling while the connection uses the lower-case name, so "Sales" gives
// PG_Sales but connects to sales.
TDBEngine_Config::TDBEngine_Config(std::string libPq, TDBEngine_SSLMode sslMode,
                                   std::string database, std::string userName, std::string password,
                                   std::string server, int port, std::string appName,
                                   bool keepConnection, int loginTimeoutSeconds,
                                   const DbEngineSwitches& switches)
    : libPq_(std::move(libPq)),
      driverId_("PG_" + database),
      databaseName_(std::move(database)),
      userName_(std::move(userName)),
      password_(std::move(password)),
      keepConnection_(keepConnection) {
    // Refuse an unknown SSL mode before anything is created or registered.
    ConnectionOptions sslOptions = SslModeOptions(sslMode);
    // With the switch off, an empty entry is added, which the loop further down replaces by
    // kNoCertificateFile. With it on, no entry is added and libpq follows its own default lookup.
    if (!switches.enableSslRootCert)
        sslOptions.emplace_back("sslrootcert", "");
    if (!switches.enableSslCrl)
        sslOptions.emplace_back("sslcrl", "");

    if (appName.empty())
        appName = ProgramFileName();
    // Produces computer/process/application, such as HOST1/00FF/App, so that a connection seen on
    // the server can be traced to its process.
    applicationNameFull_ = ComputerName() + "/" + HexPid() + "/" + appName;

    std::shared_ptr<TraceSink> trace;
    // Only one trace can be attached. SQL monitoring takes precedence over the hang monitor, and
    // the full detail wins when both monitor switches are given. Without any of them trace stays
    // null.
    if (switches.sqlMonitor || switches.sqlMonitorFull) {
        trace = std::make_shared<SqlFileTrace>(
            SqlFileTrace::DefaultFile(),
            switches.sqlMonitorFull ? SqlFileTrace::Detail::Full : SqlFileTrace::Detail::Basic);
    } else if (switches.monitorMainThreadHangs) {
        hangMonitorRequested_ = true;
        trace = MainThreadHangMonitorHost::CreateMonitor();
    }

    const std::string dbName = ConnectDatabaseName();
    const DbPoolLimits poolLimits{DefaultPoolMaximumItems()};

    // These texts only describe the connection and are what ParameterValue searches. Changing one
    // does not change how libpq connects, so a parameter present in both lists has to be changed
    // in both.
    std::vector<std::string> texts = {
        "DriverID=" + driverId_,
        "Database=" + dbName,
        "User_Name=" + userName_,
    };
    // The secret never enters the diagnostic list; libpq gets it below.
    if (!password_.empty())
        texts.push_back("Password=*****");
    texts.push_back("Server=" + server);
    texts.push_back("Port=" + std::to_string(port));
    texts.push_back("ApplicationName=" + applicationNameFull_);
    texts.push_back("CharacterSet=UTF8");
    texts.push_back("UnknownFormat=TEXT");
    texts.push_back("ExtendedMetadata=True");
    // Reports the pooling; what switches it on is the !keepConnection_ argument given to
    // DbConnectionDef below.
    if (!keepConnection_) {
        texts.push_back("Pooled=True");
        texts.push_back("POOL_MaximumItems=" + std::to_string(poolLimits.maximumItems));
        texts.push_back("POOL_CleanupTimeout=" + std::to_string(poolLimits.cleanupTimeout.count()));
        texts.push_back("POOL_ExpireTimeout=" + std::to_string(poolLimits.expireTimeout.count()));
    }
    texts.push_back("GUIDEndian=Big");
    if (!sslOptions.empty())
        texts.push_back("PGAdvanced=" + JoinOptions(sslOptions));
    // hangMonitorRequested_ is tested first because the hang monitor also sets trace, and would
    // otherwise be reported as a flat file.
    if (hangMonitorRequested_)
        texts.push_back("MonitorBy=Custom");
    else if (trace)
        texts.push_back("MonitorBy=FlatFile");

    ConnectionOptions libpq = {
        {"dbname", dbName},
        {"user", userName_},
    };
    // An empty password is left out altogether; libpq then turns to its own sources, such as the
    // PGPASSWORD variable or a password file.
    if (!password_.empty())
        libpq.emplace_back("password", password_);
    libpq.emplace_back("host", server);
    libpq.emplace_back("port", std::to_string(port));
    libpq.emplace_back("application_name", applicationNameFull_);
    libpq.emplace_back("client_encoding", "UTF8");
    // Without a connect timeout a server that does not answer would hang a run for ever.
    if (loginTimeoutSeconds > 0) {
        libpq.emplace_back("connect_timeout", std::to_string(loginTimeoutSeconds));
    }
    // libpq reads an empty value as "not set" and then looks for ~/.postgresql/root.crt and
    // root.crl, so "no root certificate" goes to libpq as a path that never names a file.
    for (const auto& [key, value] : sslOptions) {
        bool certificateFile = key == "sslrootcert" || key == "sslcrl";
        libpq.emplace_back(key, certificateFile && value.empty() ? kNoCertificateFile : value);
    }

    // Built last, since this registers the name and, when pooled, creates the pool. A second live
    // configuration for the same database gets the suffix _2.
    definition_ = std::make_unique<DbConnectionDef>(driverId_ + "_Connection", std::move(texts),
                                                    std::move(libpq), !keepConnection_, poolLimits,
                                                    std::move(trace), canceller_.get());
}

TDBEngine_Config::~TDBEngine_Config() = default;

void TDBEngine_Config::SetOwner(const void* owner) {
    // The first owner that is not null stays; later calls change nothing.
    if (owner_ == nullptr)
        owner_ = owner;
}

// Supplies the process's own settings, deployment values and switches; the overload below takes
// them as arguments and so can run with others.
std::unique_ptr<TDBEngine_Config> CreateProductDBConfig(TDBEngine_SSLMode sslMode,
                                                        const std::string& database, int port,
                                                        const std::string& server,
                                                        const std::string& appName,
                                                        bool keepConnection) {
    return CreateProductDBConfig(sslMode, database, port, server, appName, keepConnection,
                                 GetDBSrvrConfig(false), DeploymentSettings(),
                                 DbEngineSwitches::From(ProcessOptions()));
}

std::unique_ptr<TDBEngine_Config> CreateProductDBConfig(
    TDBEngine_SSLMode sslMode, const std::string& database, int port, const std::string& server,
    const std::string& appName, bool keepConnection, const TTkDBSrvrConfig& settings,
    const DeploymentSettings& deployment, const DbEngineSwitches& switches) {
    // Empty texts and port 0 mean "not given". Database and port then come from the settings, the
    // server becomes the local machine, and the application name becomes the product title.
    const std::string databaseName = database.empty() ? settings.SF.DatabaseName : database;
    const std::string serverName = server.empty() ? "127.0.0.1" : server;
    const int serverPort = port == 0 ? settings.PG.Port : static_cast<std::uint16_t>(port);
    const std::string applicationName = appName.empty() ? kProductApplicationTitle : appName;
    const std::string libPq = settings.PG.BinPath + kPostgresClientLibrary;

    // Text is UTF-8 throughout, so the decrypted bytes are the password as they stand.
    std::string password;
    // Only a format error is translated, into a message naming the setting and where it can come
    // from. Other exceptions from the decryption pass through unchanged.
    try {
        password =
            DecryptString(deployment.EncryptedDBPassword(), deployment.CipherPassphrase(), "");
    } catch (const StoredSecretFormatError&) {
        // Say which setting is wrong, never what it holds.
        throw DeploymentSettingsError(
            "The deployment setting EncryptedDBPassword is not valid Base64 (" +
            deployment.IniPath() + " or MENDRAKE_ENCRYPTED_DB_PASSWORD)");
    }

    // The 15 is the login timeout in seconds and reaches libpq as connect_timeout.
    auto config = std::make_unique<TDBEngine_Config>(libPq, sslMode, databaseName, kProductDBUser,
                                                     std::move(password), serverName, serverPort,
                                                     applicationName, keepConnection, 15, switches);
    config->SetSesssionAppName(settings.SF.SessionAppName);
    config->SetDirectExecute(settings.SF.DirectExecute);
    return config;
}

std::string TDBEngine_Config::ConnectDatabaseName() const {
    // PostgreSQL folds unquoted names to lower case when a database is created but compares the
    // name in a connection request exactly, so "Sales" has to be requested as "sales".
    return ascii::ToLower(databaseName_);
}

}  // namespace mendrake
