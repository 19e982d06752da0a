// CTest fixture: test_server

// The settings tasks against the real server. The stored columns are read back through the test
// database's own connection: the custom settings as JSON compared as trees, the server
// configuration decrypted here with the test's own call of the cipher.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "db/db_engine.h"
#include "db/db_value.h"
#include "db/engine_config.h"
#include "install/stored_secret_cipher.h"
#include "support/hex_text.h"
#include "support/task_ends_seen.h"
#include "support/test_connection.h"
#include "support/test_database.h"
#include "support/wait_until.h"
#include "tasks/catalogue/mendrake_tasks.h"
#include "tasks/catalogue/task_registry.h"
#include "tasks/settings/settings_storage.h"

namespace mendrake {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Tree = nlohmann::json;             // member order carries no meaning
using Ordered = nlohmann::ordered_json;  // member order as stored

constexpr const char* kPassphrase = "Vq7#pLm2@Rt9zXw4!Kd8sFh3&Nc6Yb";  // 30 printable characters
constexpr const char* kKeySuffix = "KpQrStUvWxYz";

constexpr const char* kUpperGuid = "{0B7C3F1A-5D2E-4C8B-9A61-7E4D2C1B0F93}";
constexpr const char* kLowerGuid = "{0b7c3f1a-5d2e-4c8b-9a61-7e4d2c1b0f93}";
constexpr const char* kBanListLine =
    "GUIDBanList = [{0B7C3F1A-5D2E-4C8B-9A61-7E4D2C1B0F93}, "
    "{0b7c3f1a-5d2e-4c8b-9a61-7e4d2c1b0f93}, abc]";

// Every member as the suite writes a complete document, plus one of a later version.
const char* const kBaseCustomSettings = R"({"customCertificate":false,
    "permanentSettings":{"disableScreenshots":false},"migrationWizard_v10":false,
    "blockAgentConnections":false,"taskAlert":{"adminCenterInfo":true,"webAccessInfo":false},
    "agentSplashLogoBase64":"iVBORw0KGgo=","hideWebAccessAndAPIServer":false,
    "agentGUIDPolicy":{"GUIDBanList":["{0B7C3F1A-5D2E-4C8B-9A61-7E4D2C1B0F93}",
        "{0b7c3f1a-5d2e-4c8b-9a61-7e4d2c1b0f93}","abc"],"policyType":1},"legacyTheme":"dark"})";

const char* const kDefaultCustomSettings = R"({"customCertificate":false,
    "permanentSettings":{"disableScreenshots":false},"migrationWizard_v10":false,
    "blockAgentConnections":false,"taskAlert":{"adminCenterInfo":false,"webAccessInfo":false},
    "agentSplashLogoBase64":"","hideWebAccessAndAPIServer":false,
    "agentGUIDPolicy":{"GUIDBanList":[],"policyType":0}})";

const char* const kDefaultServerConfig = R"({
    "defautCertificate":{"X509PEMChain":"","privateKeyPEM":""},
    "customCertificates":[],"customConsolePort":0,"customAgentAndroidPort":0})";

class SettingsTasksTest : public test::DatabaseTest {
  protected:
    void SetUp() override {
        ::setenv("MENDRAKE_CIPHER_PASSPHRASE", kPassphrase, 1);
        ::setenv("MENDRAKE_SERVER_CONFIG_KEY_SUFFIX", kKeySuffix, 1);
    }
    void TearDown() override {
        tasks.reset();
        ::unsetenv("MENDRAKE_CIPHER_PASSPHRASE");
        ::unsetenv("MENDRAKE_SERVER_CONFIG_KEY_SUFFIX");
    }

    TMendrakeTasks& Tasks() {
        if (!tasks) {
            tasks = std::make_unique<TMendrakeTasks>(
                test::RecordingTaskEnds([this](const std::string& line) { lines.push_back(line); }),
                test::TestEngineConfig(db, {.appName = "settings tasks test"}));
        }
        return *tasks;
    }
    void Run(const std::string& name) {
        lines.clear();
        Tasks().RunTask(name);
    }
    // The message of the error a run ends with, "" when it ends well.
    std::string RunError(const std::string& name) {
        try {
            Run(name);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
    }

    void StoreCustomSettings(const std::optional<std::string>& text) {
        db.Exec("UPDATE atlases SET customsettings = " +
                (text ? "$doc$" + *text + "$doc$" : std::string("NULL")));
    }
    std::string StoredCustomSettingsText() {
        return db.Scalar("SELECT customsettings FROM atlases");
    }
    Tree StoredCustomSettings() { return Tree::parse(StoredCustomSettingsText()); }

    void StoreServerConfigBytes(const std::string& bytes) {
        db.Exec("UPDATE atlases SET serverconfig = decode('" + test::ToHex(bytes) + "', 'hex')");
    }
    std::string StoredServerConfigHex() {
        return db.Scalar("SELECT encode(serverconfig, 'hex') FROM atlases");
    }
    std::string DecryptedServerConfigText() {
        return DecryptBytes(test::FromHex(StoredServerConfigHex()), kPassphrase, kKeySuffix);
    }

    std::vector<std::string> lines;
    std::unique_ptr<TMendrakeTasks> tasks;
};

// ---- Custom settings ---------------------------------------------------------------------------

struct CustomSettingsCase {
    const char* task;
    const char* before;  // merged into the base document before the run
    const char* after;   // merged into the stored document to give the expected one
    bool logsBanList;
};

TEST_F(SettingsTasksTest, EachCustomSettingsTaskMakesItsOneChangeAndKeepsEverythingElse) {
    const CustomSettingsCase cases[] = {
        {"EnableCustomCertificate", "{}", R"({"customCertificate":true})", false},
        {"EnableWebAccessAndAPIServer", R"({"hideWebAccessAndAPIServer":true})",
         R"({"hideWebAccessAndAPIServer":false})", false},
        {"DisableWebAccessAndAPIServer", "{}", R"({"hideWebAccessAndAPIServer":true})", false},
        {"PermanentlyDisableScreenshots", "{}",
         R"({"permanentSettings":{"disableScreenshots":true}})", false},
        {"BlockAgentConnections", "{}", R"({"blockAgentConnections":true})", false},
        {"UnBlockAgentConnections", R"({"blockAgentConnections":true,"migrationWizard_v10":true})",
         R"({"blockAgentConnections":false})", false},
        {"MigrationWizard_v10", "{}",
         R"({"migrationWizard_v10":true,"blockAgentConnections":true})", false},
        {"AgentGUIDPolicy_Ban", "{}", R"({"agentGUIDPolicy":{"policyType":0}})", true},
        {"AgentGUIDPolicy_DisconnectOld", R"({"agentGUIDPolicy":{"policyType":3}})",
         R"({"agentGUIDPolicy":{"policyType":1}})", false},
        {"AgentGUIDPolicy_DisconnectNew", "{}", R"({"agentGUIDPolicy":{"policyType":2}})", false},
        {"AgentGUIDPolicy_ResetNew", "{}", R"({"agentGUIDPolicy":{"policyType":3}})", false},
        {"AgentGUIDPolicy_ShowBanList", "{}", "{}", true},
        {"AgentGUIDPolicy_ClearBanList", R"({"agentGUIDPolicy":{"policyType":2}})",
         R"({"agentGUIDPolicy":{"GUIDBanList":[]}})", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.task);
        Ordered stored = Ordered::parse(kBaseCustomSettings);
        stored.merge_patch(Ordered::parse(c.before));
        StoreCustomSettings(stored.dump());
        Tree expected = Tree::parse(stored.dump());
        expected.merge_patch(Tree::parse(c.after));

        Run(c.task);
        EXPECT_EQ(StoredCustomSettings(), expected);
        // The task's own transaction shows no lines: the log is the documented one.
        std::vector<std::string> expectedStart = {"[" + std::string(c.task) + " - BEGIN]"};
        if (c.logsBanList)
            expectedStart.push_back(kBanListLine);
        ASSERT_EQ(lines.size(), expectedStart.size() + 3);
        EXPECT_TRUE(std::equal(expectedStart.begin(), expectedStart.end(), lines.begin()));
        EXPECT_THAT(lines[expectedStart.size()],
                    StartsWith("SQL: UPDATE Atlases SET CustomSettings='{"));
        EXPECT_THAT(std::vector<std::string>(lines.end() - 2, lines.end()),
                    ElementsAre("Affected rows: 1", "[" + std::string(c.task) + " - END]"));
        // The member of a later version stays where it was: last.
        EXPECT_EQ(Ordered::parse(StoredCustomSettingsText()).items().begin().key(),
                  "customCertificate");
        EXPECT_EQ(std::prev(Ordered::parse(StoredCustomSettingsText()).end()).key(), "legacyTheme");

        // A second run leaves the same text as the first.
        const std::string once = StoredCustomSettingsText();
        Run(c.task);
        EXPECT_EQ(StoredCustomSettingsText(), once);
    }
}

TEST_F(SettingsTasksTest, TheStoredTextIsCompactAsciiWithNonAsciiEscaped) {
    StoreCustomSettings(R"({"agentSplashLogoBase64":"Grüße \"/'","customCertificate":false})");
    Run("EnableCustomCertificate");
    const std::string text = StoredCustomSettingsText();
    EXPECT_THAT(text, StartsWith(R"({"agentSplashLogoBase64":"Gr\u00fc\u00dfe \"\/'",)"));
    EXPECT_EQ(std::count(text.begin(), text.end(), ' '), 1);  // the one inside the string
    EXPECT_TRUE(std::all_of(text.begin(), text.end(),
                            [](char c) { return c >= 32 && static_cast<unsigned char>(c) < 127; }));
    EXPECT_EQ(StoredCustomSettings()["agentSplashLogoBase64"], "Grüße \"/'");
}

TEST_F(SettingsTasksTest, AMissingOrEmptyDocumentStartsFromDefaults) {
    for (const std::optional<std::string>& stored :
         {std::optional<std::string>(), std::optional<std::string>("")}) {
        StoreCustomSettings(stored);
        Run("EnableCustomCertificate");
        Tree expected = Tree::parse(kDefaultCustomSettings);
        expected["customCertificate"] = true;
        EXPECT_EQ(StoredCustomSettings(), expected);
        for (const auto& line : lines)
            EXPECT_THAT(line, ::testing::Not(HasSubstr("saved to")));
    }
}

TEST_F(SettingsTasksTest, ATextThatIsNoJsonObjectIsSavedUnderLogsBeforeItIsReplaced) {
    for (const std::string stored : {"not json at all {", R"(["an","array"])", "42"}) {
        SCOPED_TRACE(stored);
        StoreCustomSettings(stored);
        Run("AgentGUIDPolicy_ShowBanList");
        Tree expected = Tree::parse(kDefaultCustomSettings);
        EXPECT_EQ(StoredCustomSettings(), expected);

        const std::string prefix = "CustomSettings is not a JSON object; the old text is saved to ";
        ASSERT_GE(lines.size(), 3u);
        ASSERT_THAT(lines[1], StartsWith(prefix));
        EXPECT_EQ(lines[2], "GUIDBanList = []");
        const std::string path = lines[1].substr(prefix.size());
        EXPECT_THAT(path, HasSubstr("/Logs/CustomSettings - "));
        struct stat st {};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        std::ifstream file(path, std::ios::binary);
        std::stringstream content;
        content << file.rdbuf();
        EXPECT_EQ(content.str(), stored);
    }
}

// Nothing written is no success: every task that writes a settings document ends with an error
// that names the table when the write changes no row.
TEST_F(SettingsTasksTest, WithoutAnAtlasesRowEverySettingsWriteFailsNamingTheTable) {
    db.Exec("DELETE FROM atlases");
    for (const char* task :
         {"EnableCustomCertificate", "EnableWebAccessAndAPIServer", "DisableWebAccessAndAPIServer",
          "PermanentlyDisableScreenshots", "BlockAgentConnections", "UnBlockAgentConnections",
          "MigrationWizard_v10", "AgentGUIDPolicy_Ban", "AgentGUIDPolicy_DisconnectOld",
          "AgentGUIDPolicy_DisconnectNew", "AgentGUIDPolicy_ResetNew",
          "AgentGUIDPolicy_ShowBanList", "AgentGUIDPolicy_ClearBanList", "ServerConfigResetPorts",
          "ResetZovirGUIDAndServerTLSCert"}) {
        SCOPED_TRACE(task);
        EXPECT_THAT(RunError(task), HasSubstr("Atlases table has no row"));
        EXPECT_THAT(lines, ::testing::Not(::testing::Contains(HasSubstr(" - END]"))));
    }
    EXPECT_EQ(db.Scalar("SELECT count(*) FROM atlases"), "0");
}

// A member the task does not change keeps its stored value, also one the class cannot hold
// (policyType 4 loads as 0, a text where a flag belongs loads as false).
TEST_F(SettingsTasksTest, AStoredValueTheTaskDidNotChangeIsKeptAsStored) {
    const struct {
        const char* task;
        const char* before;
        const char* after;
    } cases[] = {
        {"EnableCustomCertificate", R"({"agentGUIDPolicy":{"policyType":4}})",
         R"({"customCertificate":true})"},
        {"AgentGUIDPolicy_ClearBanList",
         R"({"agentGUIDPolicy":{"policyType":-1},"blockAgentConnections":"yes"})",
         R"({"agentGUIDPolicy":{"GUIDBanList":[]}})"},
        {"PermanentlyDisableScreenshots", R"({"taskAlert":{"adminCenterInfo":2}})",
         R"({"permanentSettings":{"disableScreenshots":true}})"},
        // The member the task sets is written, whatever was stored in it.
        {"AgentGUIDPolicy_ResetNew", R"({"agentGUIDPolicy":{"policyType":"x"}})",
         R"({"agentGUIDPolicy":{"policyType":3}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.task);
        Ordered stored = Ordered::parse(kBaseCustomSettings);
        stored.merge_patch(Ordered::parse(c.before));
        StoreCustomSettings(stored.dump());
        Tree expected = Tree::parse(stored.dump());
        expected.merge_patch(Tree::parse(c.after));
        Run(c.task);
        EXPECT_EQ(StoredCustomSettings(), expected);
    }
}

// The suite keeps running under -SkipCheckServiceStatus: a write of its own between the task's
// read and its write back must wait for the task, not be lost. The second writer changes one
// member with the server's JSON functions, so its change lands on whatever the row holds when it
// gets the row.
TEST_F(SettingsTasksTest, ASettingsDocumentIsLockedFromTheReadToTheWriteBack) {
    StoreCustomSettings(kBaseCustomSettings);
    StoreServerConfigBytes(EncryptBytes(R"({"customConsolePort":4000})", kPassphrase, kKeySuffix));
    PgConnection suite(test::TestConnectionOptions(db, {.appName = "suite"}));
    const std::string suitePid(suite.Exec("SELECT pg_backend_pid()").Text(0, 0));
    // Whether the suite's statement waits for a lock or is already done.
    const auto waitsOrIsDone = [&](std::future<void>& write) {
        return write.wait_for(std::chrono::seconds(0)) == std::future_status::ready ||
               db.Scalar("SELECT count(*) FROM pg_locks WHERE NOT granted AND pid = " + suitePid) !=
                   "0";
    };
    const struct {
        const char* document;
        std::function<void(std::function<void()>)> modify;
        const char* suiteWrite;
    } cases[] = {
        {"custom settings",
         [&](std::function<void()> between) {
             ModifyCustomSettings(Tasks(), [&](TSfAtlases_CustomSettings& settings) {
                 between();
                 settings.CustomCertificate = true;
             });
         },
         "UPDATE atlases SET customsettings = jsonb_set(customsettings::jsonb, "
         "'{taskAlert,webAccessInfo}', 'true')::text"},
        {"server configuration",
         [&](std::function<void()> between) {
             ModifyServerConfig(Tasks(), [&](TTkTCPServerConfig& config) {
                 between();
                 config.CustomConsolePort = 0;
             });
         },
         "UPDATE atlases SET zovirguid = '{00000000-0000-0000-0000-000000000001}'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        std::future<void> write;
        bool waited = false;
        c.modify([&] {
            write = std::async(std::launch::async, [&] { suite.Exec(c.suiteWrite); });
            ASSERT_TRUE(test::WaitUntil([&] { return waitsOrIsDone(write); }, 10));
            waited = write.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
        });
        write.get();
        EXPECT_TRUE(waited) << "the suite's write went through while the task held the document";
    }
    // Both changes of the custom settings are there: the task's, then the suite's on top of it.
    const Tree stored = StoredCustomSettings();
    EXPECT_EQ(stored["customCertificate"], true);
    EXPECT_EQ(stored["taskAlert"]["webAccessInfo"], true);
    EXPECT_EQ(Tree::parse(DecryptedServerConfigText())["customConsolePort"], 0);
}

TEST_F(SettingsTasksTest, ATrialRunRollsTheCustomSettingsBack) {
    StoreCustomSettings(kBaseCustomSettings);
    const std::string before = StoredCustomSettingsText();
    Run("!EnableCustomCertificate");
    EXPECT_EQ(StoredCustomSettingsText(), before);
    EXPECT_THAT(lines, ::testing::Contains(StartsWith("SQL: UPDATE Atlases SET CustomSettings=")));
}

// ---- Server configuration ----------------------------------------------------------------------

TEST_F(SettingsTasksTest, AnEmptyServerConfigIsWrittenAsACompleteEncryptedDocument) {
    for (const char* stored : {"''::bytea", "NULL"}) {
        SCOPED_TRACE(stored);
        db.Exec(std::string("UPDATE atlases SET serverconfig = ") + stored);
        Run("ServerConfigResetPorts");
        EXPECT_THAT(lines,
                    ElementsAre("[ServerConfigResetPorts - BEGIN]", "CustomConsolePort = 0",
                                "CustomAgentAndroidPort = 0", "[ServerConfigResetPorts - END]"));
        const std::string text = DecryptedServerConfigText();
        EXPECT_EQ(Tree::parse(text), Tree::parse(kDefaultServerConfig));
        // No framing: the ciphertext has the length of the JSON text.
        EXPECT_EQ(db.Scalar("SELECT octet_length(serverconfig) FROM atlases"),
                  std::to_string(text.size()));
    }
}

TEST_F(SettingsTasksTest, ResetPortsKeepsTheCertificatesInOrderAndMembersOfLaterVersions) {
    const std::string stored =
        R"({"defautCertificate":{"X509PEMChain":"-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n","privateKeyPEM":"-----BEGIN PRIVATE KEY-----\nMIIE\n-----END PRIVATE KEY-----\n"},)"
        R"("customCertificates":[{"X509PEMChain":"C1","privateKeyPEM":"K1"},)"
        R"({"X509PEMChain":"C2","privateKeyPEM":"K2"}],)"
        R"("customConsolePort":4000,"customAgentAndroidPort":-5,"http2":true})";
    StoreServerConfigBytes(EncryptBytes(stored, kPassphrase, kKeySuffix));
    Run("ServerConfigResetPorts");
    EXPECT_THAT(lines,
                ElementsAre("[ServerConfigResetPorts - BEGIN]", "CustomConsolePort = 4000",
                            "CustomAgentAndroidPort = -5", "[ServerConfigResetPorts - END]"));
    Ordered expected = Ordered::parse(stored);
    expected["customConsolePort"] = 0;
    expected["customAgentAndroidPort"] = 0;
    const Ordered written = Ordered::parse(DecryptedServerConfigText());
    EXPECT_EQ(Tree::parse(written.dump()), Tree::parse(expected.dump()));
    EXPECT_EQ(std::prev(written.end()).key(), "http2");
    EXPECT_EQ(written["customCertificates"][0]["X509PEMChain"], "C1");
    EXPECT_EQ(written["customCertificates"][1]["X509PEMChain"], "C2");
}

TEST_F(SettingsTasksTest, AServerConfigThatDoesNotDecryptToAnObjectIsNeverOverwritten) {
    const std::string document = R"({"customConsolePort":4000,"customCertificates":[]})";
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"wrong passphrase", EncryptBytes(document, "another passphrase of thirty!!", kKeySuffix)},
        {"wrong key suffix", EncryptBytes(document, kPassphrase, "AbCdEfGhIjKl")},
        {"damaged column", std::string("\x00\x27\x5c\xff garbage \x01\x02", 16)},
        {"an array", EncryptBytes("[1,2,3]", kPassphrase, kKeySuffix)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StoreServerConfigBytes(c.bytes);
        const std::string before = StoredServerConfigHex();
        EXPECT_THAT(RunError("ServerConfigResetPorts"),
                    HasSubstr("does not decrypt to a JSON object"));
        EXPECT_EQ(StoredServerConfigHex(), before);
        EXPECT_EQ(before, test::ToHex(c.bytes));
        for (const auto& line : lines)
            EXPECT_THAT(line, ::testing::Not(HasSubstr("CustomConsolePort")));
    }
}

TEST_F(SettingsTasksTest, WithoutAnAtlasesRowTheServerConfigTaskFailsClearly) {
    db.Exec("DELETE FROM atlases");
    EXPECT_THAT(RunError("ServerConfigResetPorts"), HasSubstr("Atlases table has no row"));
    EXPECT_EQ(db.Scalar("SELECT count(*) FROM atlases"), "0");
}

TEST_F(SettingsTasksTest, ATrialRunRollsTheServerConfigBack) {
    StoreServerConfigBytes(EncryptBytes(R"({"customConsolePort":4000})", kPassphrase, kKeySuffix));
    const std::string before = StoredServerConfigHex();
    Run("!ServerConfigResetPorts");
    EXPECT_THAT(lines, ::testing::Contains("CustomConsolePort = 4000"));
    EXPECT_EQ(StoredServerConfigHex(), before);
}

// The write sends the ciphertext as a bound bytea; every byte value must arrive as it is.
TEST_F(SettingsTasksTest, ABoundByteaParameterArrivesByteForByte) {
    std::string everyByte;
    for (int i = 0; i < 256; ++i)
        everyByte += static_cast<char>(i);
    everyByte += everyByte;
    const DbValue params[] = {DbBytes{everyByte}, DbValue(1)};
    EXPECT_EQ(Tasks().Engine().Session().ExecSQL(
                  "UPDATE Atlases SET ServerConfig=:ServerConfig WHERE Id=:Id", params),
              1);
    EXPECT_EQ(StoredServerConfigHex(), test::ToHex(everyByte));
}

// ---- Statement tasks ---------------------------------------------------------------------------

TEST_F(SettingsTasksTest, ShowGlobalCredentialsShowsTheValueAsStored) {
    struct Case {
        const char* setup;
        const char* line;
    };
    const Case cases[] = {
        {R"(UPDATE atlases SET credentials = 'DOMAIN\svc-skyfold')",
         R"(Credentials = DOMAIN\svc-skyfold)"},
        {"UPDATE atlases SET credentials = NULL", ""},
        {"DELETE FROM atlases", "Credentials = "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setup);
        db.Exec(c.setup);
        Run("ShowGlobalCredentials");
        EXPECT_THAT(lines, ElementsAre("[ShowGlobalCredentials - BEGIN]", c.line,
                                       "[ShowGlobalCredentials - END]"));
    }
}

TEST_F(SettingsTasksTest, ResetGlobalCredentialsClearsThem) {
    db.Exec("UPDATE atlases SET credentials = 'secret'");
    Run("ResetGlobalCredentials");
    EXPECT_EQ(db.Scalar("SELECT credentials IS NULL FROM atlases"), "t");
    EXPECT_THAT(lines, ElementsAre("[ResetGlobalCredentials - BEGIN]",
                                   "SQL: UPDATE Atlases SET Credentials=NULL", "Affected rows: 1",
                                   "[ResetGlobalCredentials - END]"));
}

TEST_F(SettingsTasksTest, ResendPkgTouchesDeletedNodesAndRewindsTables7And8) {
    db.Exec("DELETE FROM pkgnodes");
    db.Exec("DELETE FROM tabledistribution");
    db.Exec(
        "INSERT INTO pkgnodes (id, deleted, _modified) VALUES "
        "(1, true, '2020-01-01 00:00:00+00'), (2, false, '2020-01-01 00:00:00+00'), "
        "(3, true, '2020-01-01 00:00:00+00')");
    db.Exec(
        "INSERT INTO tabledistribution (table_, modified) VALUES "
        "(6, '2026-01-01 06:00'), (7, '2026-01-01 07:00'), (8, '2026-01-01 08:00'), "
        "(9, '2026-01-01 09:00')");
    Run("ResendPkg");
    EXPECT_THAT(lines, ElementsAre("[ResendPkg - BEGIN]",
                                   "SQL: UPDATE PkgNodes SET Deleted=true, "
                                   "_Modified=CLOCK_TIMESTAMP()::timestamptz(3) WHERE Deleted=true",
                                   "Affected rows: 2",
                                   "SQL: UPDATE TableDistribution SET Modified='1900-01-01' WHERE "
                                   "table_ IN (7, 8)",
                                   "Affected rows: 2", "[ResendPkg - END]"));
    EXPECT_EQ(
        db.Rows("SELECT id, deleted, _modified > now() - interval '1 hour' FROM pkgnodes "
                "ORDER BY id"),
        (std::vector<std::vector<std::string>>{{"1", "t", "t"}, {"2", "f", "f"}, {"3", "t", "t"}}));
    EXPECT_EQ(db.Rows("SELECT table_, modified FROM tabledistribution ORDER BY table_"),
              (std::vector<std::vector<std::string>>{{"6", "2026-01-01 06:00:00"},
                                                     {"7", "1900-01-01 00:00:00"},
                                                     {"8", "1900-01-01 00:00:00"},
                                                     {"9", "2026-01-01 09:00:00"}}));

    db.Exec("UPDATE pkgnodes SET deleted = false");
    Run("ResendPkg");
    EXPECT_EQ(lines[2], "Affected rows: 0");
    EXPECT_EQ(lines.size(), 6u);
}

TEST_F(SettingsTasksTest, ResetZovirGUIDGivesANewGUIDEachRunAndEmptiesTheServerConfig) {
    const std::regex braced("\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}");
    std::vector<std::string> guids = {db.Scalar("SELECT zovirguid FROM atlases")};
    for (int run = 0; run < 2; ++run) {
        StoreServerConfigBytes(EncryptBytes(R"({"customConsolePort":1})", kPassphrase, kKeySuffix));
        Run("ResetZovirGUIDAndServerTLSCert");
        const std::string guid = db.Scalar("SELECT zovirguid FROM atlases");
        EXPECT_TRUE(std::regex_match(guid, braced)) << guid;
        EXPECT_THAT(guids, ::testing::Not(::testing::Contains(guid)));
        guids.push_back(guid);
        EXPECT_EQ(db.Scalar("SELECT octet_length(serverconfig) FROM atlases"), "0");
        EXPECT_THAT(
            lines, ElementsAre(
                       "[ResetZovirGUIDAndServerTLSCert - BEGIN]",
                       "SQL: UPDATE Atlases SET ZovirGUID = '" + guid + "', ServerConfig=''::bytea",
                       "Affected rows: 1", "[ResetZovirGUIDAndServerTLSCert - END]"));
    }
    // The next load of the server configuration finds defaults.
    Run("ServerConfigResetPorts");
    EXPECT_EQ(Tree::parse(DecryptedServerConfigText()), Tree::parse(kDefaultServerConfig));
}

TEST(SettingsTaskCatalogue, TheEighteenTasksAreInTheCatalogueWithADescription) {
    const char* names[] = {"EnableCustomCertificate",
                           "EnableWebAccessAndAPIServer",
                           "DisableWebAccessAndAPIServer",
                           "PermanentlyDisableScreenshots",
                           "BlockAgentConnections",
                           "UnBlockAgentConnections",
                           "MigrationWizard_v10",
                           "AgentGUIDPolicy_Ban",
                           "AgentGUIDPolicy_DisconnectOld",
                           "AgentGUIDPolicy_DisconnectNew",
                           "AgentGUIDPolicy_ResetNew",
                           "AgentGUIDPolicy_ShowBanList",
                           "AgentGUIDPolicy_ClearBanList",
                           "ServerConfigResetPorts",
                           "ShowGlobalCredentials",
                           "ResetGlobalCredentials",
                           "ResendPkg",
                           "ResetZovirGUIDAndServerTLSCert"};
    for (const char* name : names) {
        const TaskDefinition* task = FindTask(name);
        ASSERT_NE(task, nullptr) << name;
        EXPECT_EQ(task->name, name);
        EXPECT_FALSE(task->description.empty()) << name;
    }
}

// What -DecryptServerConfig shows support: every private key hidden, everything else as stored.
TEST(ServerConfigForPeople, PrivateKeysAreRedactedWhereverTheyAre) {
    const Json stored =
        Json::parse(R"({"defautCertificate":{"X509PEMChain":"D","privateKeyPEM":"KD"},
        "customCertificates":[{"X509PEMChain":"C1","privateKeyPEM":"K1"},
                              {"X509PEMChain":"C2","privateKeyPEM":""}],
        "acme":{"accountPrivateKey":"KA"},"customConsolePort":4000,
        "tls":{"keyPair":"-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n-----BEGIN EC PRIVATE KEY-----\nMHc\n-----END EC PRIVATE KEY-----\n",
               "pending":["-----BEGIN ENCRYPTED PRIVATE KEY-----\nMIIF\n-----END ENCRYPTED PRIVATE KEY-----"],
               "chain":"-----BEGIN CERTIFICATE-----\nMIIC\n-----END CERTIFICATE-----",
               "note":"-----BEGIN PRIVATE KEY is what we do not keep"}})");
    const Tree shown = Tree::parse(RedactServerConfigSecrets(stored).dump());
    EXPECT_EQ(shown,
              Tree::parse(R"({"defautCertificate":{"X509PEMChain":"D","privateKeyPEM":"<redacted>"},
        "customCertificates":[{"X509PEMChain":"C1","privateKeyPEM":"<redacted>"},
                              {"X509PEMChain":"C2","privateKeyPEM":""}],
        "acme":{"accountPrivateKey":"<redacted>"},"customConsolePort":4000,
        "tls":{"keyPair":"<redacted>","pending":["<redacted>"],
               "chain":"-----BEGIN CERTIFICATE-----\nMIIC\n-----END CERTIFICATE-----",
               "note":"-----BEGIN PRIVATE KEY is what we do not keep"}})"));
}

TEST(ServerConfigForPeople, OnlyAnObjectDecryptsToADocument) {
    EXPECT_EQ(DecryptServerConfigDocument("", kPassphrase, kKeySuffix), Json::object());
    const std::string document = R"({"customConsolePort":4000})";
    EXPECT_EQ(DecryptServerConfigDocument(EncryptBytes(document, kPassphrase, kKeySuffix),
                                          kPassphrase, kKeySuffix),
              Json::parse(document));
    for (const std::string& bytes : {EncryptBytes("null", kPassphrase, kKeySuffix),
                                     EncryptBytes(document, kPassphrase, "OtherSuffixX")}) {
        try {
            DecryptServerConfigDocument(bytes, kPassphrase, kKeySuffix);
            ADD_FAILURE() << "no error";
        } catch (const ServerConfigUnreadableError& e) {
            EXPECT_THAT(e.what(), HasSubstr("does not decrypt to a JSON object"));
            EXPECT_THAT(e.what(), ::testing::Not(HasSubstr(kPassphrase)));
            EXPECT_THAT(e.what(), ::testing::Not(HasSubstr(kKeySuffix)));
        }
    }
}

}  // namespace
}  // namespace mendrake
