// Connection configuration: the parameter list, the libpq options derived from it and the
// registry of definition names.
#include "db/engine_config.h"
#include "db/main_thread_hang_monitor.h"
#include "db/sql_trace.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

namespace mendrake {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The values fixed here, such as the user, host, port 12032 and timeout 15, come back in the
// expected lists below, so a change has to be made in both places. The pointer lets a test end a
// configuration, and with it its registered name, at a chosen moment.
std::unique_ptr<TDBEngine_Config> MakeConfig(const std::string& database,
                                             const std::string& password, bool keepConnection,
                                             DbEngineSwitches switches = {},
                                             const std::string& appName = "tool") {
    return std::make_unique<TDBEngine_Config>(
        "/opt/pg/bin/libpq.so.5", TDBEngine_SSLMode::dbsAllowSSL, database, "Skyfold", password,
        "127.0.0.1", 12032, appName, keepConnection, 15, switches);
}

// A missing key gives nullopt and so stays distinct from a key with an empty value.
std::optional<std::string> LibpqValue(const TDBEngine_Config& config, const std::string& key) {
    for (const auto& [k, v] : config.LibpqOptions()) {
        if (k == key)
            return v;
    }
    return std::nullopt;
}

// rfind with position 0 can match at the start of the text only, so a prefix found further inside
// does not count.
bool HasTextStartingWith(const TDBEngine_Config& config, const std::string& prefix) {
    const auto& texts = config.ParameterTexts();
    return std::any_of(texts.begin(), texts.end(),
                       [&](const std::string& t) { return t.rfind(prefix, 0) == 0; });
}

// A name belongs to a configuration for as long as that object lives. The first gets the plain
// name and later ones for the same database get "_2", "_3" and so on.
TEST(EngineConfigTest, DefinitionNamesAreUniqueWhileRegistered) {
    auto first = MakeConfig("sf_zovir", "pw", false);
    auto second = MakeConfig("sf_zovir", "pw", false);
    EXPECT_EQ(first->ConnectionDefName(), "PG_sf_zovir_Connection");
    EXPECT_EQ(second->ConnectionDefName(), "PG_sf_zovir_Connection_2");
    {
        // The inner block ends the life of the third configuration, which must free its name.
        auto third = MakeConfig("sf_zovir", "pw", false);
        EXPECT_EQ(third->ConnectionDefName(), "PG_sf_zovir_Connection_3");
    }
    EXPECT_FALSE(DbConnectionDef::IsRegistered("PG_sf_zovir_Connection_3"));
    first.reset();
    EXPECT_FALSE(DbConnectionDef::IsRegistered("PG_sf_zovir_Connection"));
    // The plain name is given out again although "_2" is still in use: the lowest free name is
    // taken, not the next number.
    EXPECT_EQ(MakeConfig("sf_zovir", "pw", false)->ConnectionDefName(), "PG_sf_zovir_Connection");
}

TEST(EngineConfigTest, MixedCaseDatabaseKeepsCaseExceptInTheDatabaseEntry) {
    auto config = MakeConfig("SF_Zovir", "pw", false);
    EXPECT_EQ(config->DatabaseName(), "SF_Zovir");
    EXPECT_EQ(config->ConnectionDefName(), "PG_SF_Zovir_Connection");
    EXPECT_THAT(config->ParameterTexts(), Contains("DriverID=PG_SF_Zovir"));
    // Lower case applies to the database entry and to libpq's "dbname"; the driver id and the
    // definition name keep the spelling that was passed in.
    EXPECT_THAT(config->ParameterTexts(), Contains("Database=sf_zovir"));
    EXPECT_EQ(LibpqValue(*config, "dbname"), "sf_zovir");
}

TEST(EngineConfigTest, PasswordEntryOnlyWhenNotEmptyAndNeverInTheTexts) {
    auto without = MakeConfig("db", "", false);
    EXPECT_FALSE(HasTextStartingWith(*without, "Password="));
    EXPECT_EQ(LibpqValue(*without, "password"), std::nullopt);

    auto with = MakeConfig("db", "s3cret-Value", false);
    // The entry is listed, but the loop below makes sure that its text does not contain the
    // password. The real value is available through LibpqOptions alone, so the texts can be shown
    // and the options cannot.
    EXPECT_TRUE(HasTextStartingWith(*with, "Password="));
    EXPECT_EQ(LibpqValue(*with, "password"), "s3cret-Value");
    for (const auto& text : with->ParameterTexts())
        EXPECT_THAT(text, Not(HasSubstr("s3cret")));
}

TEST(EngineConfigTest, PoolingEntriesOnlyWithoutKeepConnection) {
    // Twice the processors plus 100, a machine that reports none counting as one.
    const std::string maxItems =
        "POOL_MaximumItems=" +
        std::to_string(2 * std::max(1u, std::thread::hardware_concurrency()) + 100);
    // Passing false for keepConnection turns pooling on. With 8 processors the expected maximum is
    // 2 * 8 + 100 = 116.
    auto pooled = MakeConfig("db", "pw", false);
    EXPECT_TRUE(pooled->Definition().Pooled());
    for (const std::string& entry :
         {std::string("Pooled=True"), maxItems, std::string("POOL_CleanupTimeout=30000"),
          std::string("POOL_ExpireTimeout=45000")}) {
        EXPECT_THAT(pooled->ParameterTexts(), Contains(entry));
    }

    // A kept connection must have none of the pool entries, not merely "Pooled=False".
    auto kept = MakeConfig("db", "pw", true);
    EXPECT_FALSE(kept->Definition().Pooled());
    EXPECT_FALSE(HasTextStartingWith(*kept, "Pooled="));
    EXPECT_FALSE(HasTextStartingWith(*kept, "POOL_"));
}

// Comparing whole vectors fixes the order as well as the content, so a new parameter needs its
// exact place here. keepConnection is true, which leaves the pool entries out of the list.
TEST(EngineConfigTest, ParameterListInOrder) {
    auto config = MakeConfig("sf_zovir", "pw", true);
    const std::vector<std::string> expected = {
        "DriverID=PG_sf_zovir",
        "Database=sf_zovir",
        "User_Name=Skyfold",
        "Password=*****",
        "Server=127.0.0.1",
        "Port=12032",
        "ApplicationName=" + config->ApplicationNameFull(),
        "CharacterSet=UTF8",
        "UnknownFormat=TEXT",
        "ExtendedMetadata=True",
        "GUIDEndian=Big",
        "PGAdvanced=sslmode=allow;sslcompression=0;sslrootcert=;sslcrl=",
    };
    EXPECT_EQ(config->ParameterTexts(), expected);
    // The same settings under libpq's names, with the real password and the four parts of
    // PGAdvanced as separate options. The empty certificate entries become kNoCertificateFile, and
    // the timeout of 15 appears here without an entry in the texts. UnknownFormat,
    // ExtendedMetadata and GUIDEndian have no counterpart.
    const ConnectionOptions libpq = {
        {"dbname", "sf_zovir"},
        {"user", "Skyfold"},
        {"password", "pw"},
        {"host", "127.0.0.1"},
        {"port", "12032"},
        {"application_name", config->ApplicationNameFull()},
        {"client_encoding", "UTF8"},
        {"connect_timeout", "15"},
        {"sslmode", "allow"},
        {"sslcompression", "0"},
        {"sslrootcert", kNoCertificateFile},
        {"sslcrl", kNoCertificateFile},
    };
    EXPECT_EQ(config->LibpqOptions(), libpq);
}

TEST(EngineConfigTest, SwitchesShapeSslOptionsAndTracing) {
    // An empty pgAdvanced means that the row does not check that value, not that the value is
    // expected to be empty.
    struct Case {
        const char* name;
        DbEngineSwitches switches;
        std::string pgAdvanced;
        std::vector<std::string> monitorBy;
    };
    // Enabling a certificate switch removes the matching empty entry from PGAdvanced. When file
    // tracing and hang monitoring are both requested, the file trace wins.
    const Case cases[] = {
        {"none", {}, "sslmode=allow;sslcompression=0;sslrootcert=;sslcrl=", {}},
        {"sslrootcert", {.enableSslRootCert = true}, "sslmode=allow;sslcompression=0;sslcrl=", {}},
        {"sslcrl", {.enableSslCrl = true}, "sslmode=allow;sslcompression=0;sslrootcert=", {}},
        {"both ssl",
         {.enableSslRootCert = true, .enableSslCrl = true},
         "sslmode=allow;sslcompression=0",
         {}},
        {"hangs only", {.monitorMainThreadHangs = true}, "", {"MonitorBy=Custom"}},
        {"file and hangs",
         {.sqlMonitor = true, .monitorMainThreadHangs = true},
         "",
         {"MonitorBy=FlatFile"}},
        {"full", {.sqlMonitorFull = true}, "", {"MonitorBy=FlatFile"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto config = MakeConfig("db", "pw", false, c.switches);
        if (!c.pgAdvanced.empty()) {
            EXPECT_EQ(config->Definition().ParameterValue("PGAdvanced"), c.pgAdvanced);
        }
        // Collects every MonitorBy entry, so a configuration with two of them fails even if one is
        // right.
        std::vector<std::string> monitorBy;
        for (const auto& text : config->ParameterTexts()) {
            if (text.rfind("MonitorBy=", 0) == 0)
                monitorBy.push_back(text);
        }
        EXPECT_EQ(monitorBy, c.monitorBy);
        // The monitor object has to agree with the text entry. Without a monitor the pointer is
        // null, and dynamic_cast on null gives null, so rows with no entry expect false in both
        // casts.
        EXPECT_EQ(dynamic_cast<SqlFileTrace*>(config->Monitor()) != nullptr,
                  c.monitorBy == std::vector<std::string>{"MonitorBy=FlatFile"});
        EXPECT_EQ(dynamic_cast<TTkFDMoniMainThreadHangClientLink*>(config->Monitor()) != nullptr,
                  c.monitorBy == std::vector<std::string>{"MonitorBy=Custom"});
        EXPECT_EQ(config->Monitor() != nullptr, !c.monitorBy.empty());
        // With both switches on this is false, because it reflects the monitor chosen and not the
        // switch itself.
        EXPECT_EQ(config->HangMonitorRequested(),
                  c.monitorBy == std::vector<std::string>{"MonitorBy=Custom"});
    }
}

// The plain disable mode has no compression option at all; the other modes state it as "0" or "1".
TEST(EngineConfigTest, SslModeTableAndUnknownMode) {
    const std::pair<TDBEngine_SSLMode, ConnectionOptions> table[] = {
        {TDBEngine_SSLMode::dbsDisableSSL, {{"sslmode", "disable"}}},
        {TDBEngine_SSLMode::dbsAllowSSL, {{"sslmode", "allow"}, {"sslcompression", "0"}}},
        {TDBEngine_SSLMode::dbsPreferSSL, {{"sslmode", "prefer"}, {"sslcompression", "0"}}},
        {TDBEngine_SSLMode::dbsPreferSSLWithCompression,
         {{"sslmode", "prefer"}, {"sslcompression", "1"}}},
        {TDBEngine_SSLMode::dbsRequireSSL, {{"sslmode", "require"}, {"sslcompression", "0"}}},
        {TDBEngine_SSLMode::dbsRequireSSLWithCompression,
         {{"sslmode", "require"}, {"sslcompression", "1"}}},
    };
    for (const auto& [mode, options] : table)
        EXPECT_EQ(SslModeOptions(mode), options);

    // The table above lists six modes, and this value stands for none of them.
    const auto unknown = static_cast<TDBEngine_SSLMode>(6);
    try {
        TDBEngine_Config config("", unknown, "ssl_unknown", "u", "", "h", 1, "a", true, 15, {});
        FAIL() << "an unknown SSL mode was accepted";
    } catch (const DbEngineConfigError& e) {
        EXPECT_STREQ(e.what(), "DEV: TODO");
    }
    // A constructor that throws must leave no name registered, because no object remains whose
    // destructor could release it.
    EXPECT_FALSE(DbConnectionDef::IsRegistered("PG_ssl_unknown_Connection"));
}

TEST(EngineConfigTest, ApplicationNameIsComputerPidAndProgram) {
    char pid[16];
    // "%.4X" pads to at least four upper-case digits: process id 300 becomes "012C".
    std::snprintf(pid, sizeof pid, "%.4X", static_cast<unsigned>(getpid()));
    const char* saved = std::getenv("COMPUTERNAME");
    // Copied at once, because the pointer from getenv may no longer be valid after the setenv
    // below.
    const std::string savedValue = saved ? saved : "";

    setenv("COMPUTERNAME", "SRV01", 1);
    EXPECT_EQ(MakeConfig("db", "", true, {}, "tool.exe")->ApplicationNameFull(),
              std::string("SRV01/") + pid + "/tool.exe");

    unsetenv("COMPUTERNAME");
    // The zeroed buffer and the size reduced by one keep the name terminated even if gethostname
    // has to cut it.
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    auto config = MakeConfig("db", "", true, {}, "");
    // An empty application name stands for the program file's name.
    EXPECT_THAT(config->ApplicationNameFull(), StartsWith(std::string(host) + "/" + pid + "/"));
    const std::string program = std::filesystem::read_symlink("/proc/self/exe").filename();
    EXPECT_EQ(config->ApplicationNameFull(), std::string(host) + "/" + pid + "/" + program);

    // If the variable was not set at the start, the unsetenv above has already restored that
    // state.
    if (saved)
        setenv("COMPUTERNAME", savedValue.c_str(), 1);
}

// The first SetOwner decides and the second has no effect. Before any owner is set no object
// matches, and a null pointer does not count as the owner afterwards either.
TEST(EngineConfigTest, FirstOwnerStays) {
    auto config = MakeConfig("db", "", true);
    int engineA = 0;
    int engineB = 0;
    EXPECT_FALSE(config->OwnObject(&engineA));
    config->SetOwner(&engineA);
    config->SetOwner(&engineB);
    EXPECT_TRUE(config->OwnObject(&engineA));
    EXPECT_FALSE(config->OwnObject(&engineB));
    EXPECT_FALSE(config->OwnObject(nullptr));
}

}  // namespace
}  // namespace mendrake
