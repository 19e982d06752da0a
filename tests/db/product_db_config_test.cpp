// CTest fixture: test_server

// The product connection: installation settings, the deployment's encrypted password and the
// fixed user, against the real server; a wrong passphrase ends in a refusal that shows no secret.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "db/db_engine.h"
#include "install/db_server_settings.h"
#include "install/deployment_settings.h"
#include "install/stored_secret_cipher.h"
#include "support/temp_folder.h"
#include "support/test_database.h"

namespace mendrake::test {
namespace {

using ::testing::AllOf;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

// This passphrase encrypts the password in the tests below; kOtherPassphrase differs so that a
// deployment file can name one that does not match.
constexpr const char* kPassphrase = "Thirty chars of deploy phrase!";
constexpr const char* kOtherPassphrase = "Thirty chars of other phrase!!";

// Each test writes its own Mendrake.ini into a temporary folder with WriteDeployment, then calls
// Create, which combines that file with settings_, where SetUp has put the test server's port and
// database name.
class ProductDBConfigTest : public DatabaseTest {
  protected:
    void SetUp() override {
        // Values inherited from the environment are removed from the whole process, so what the
        // tests see depends on the file they write and not on the shell that started them.
        for (const char* name : {"MENDRAKE_CIPHER_PASSPHRASE", "MENDRAKE_ENCRYPTED_DB_PASSWORD",
                                 "MENDRAKE_SERVER_CONFIG_KEY_SUFFIX"}) {
            unsetenv(name);
        }
        // Path() ends with a separator; it is cut here because WriteDeployment puts its own "/"
        // before the file name.
        folder_ = scratch_.Path().substr(0, scratch_.Path().size() - 1);
        settings_.PG.BinPath = "/opt/skyfold/PostgreSQL/15/bin/";
        settings_.PG.Port = static_cast<std::uint16_t>(db.Server().port);
        settings_.SF.DatabaseName = db.Name();
        settings_.SF.SessionAppName = true;
        settings_.SF.DirectExecute = false;
    }

    // The stream is a temporary, so the file is flushed and closed at the end of that statement,
    // before chmod and before any reader. Opening truncates, so a second call in the same test
    // replaces the earlier settings.
    void WriteDeployment(const std::string& passphrase, const std::string& encryptedPassword) {
        const std::string path = folder_ + "/Mendrake.ini";
        std::ofstream(path) << "[Deployment]\nCipherPassphrase=" << passphrase
                            << "\nEncryptedDBPassword=" << encryptedPassword << "\n";
        chmod(path.c_str(), 0600);
    }

    // Constructs a new DeploymentSettings on each call, so a test can rewrite the file and call
    // again.
    std::unique_ptr<TDBEngine_Config> Create() {
        return CreateProductDBConfig(TDBEngine_SSLMode::dbsAllowSSL, "", 0, "", "", false,
                                     settings_, DeploymentSettings(folder_), DbEngineSwitches{});
    }

    TempFolder scratch_{"mendrake_product"};
    std::string folder_;
    TTkDBSrvrConfig settings_;
};

TEST_F(ProductDBConfigTest, ConnectsWithTheDecryptedDeploymentPassword) {
    const std::string password = db.Server().password;
    WriteDeployment(kPassphrase, EncryptString(password, kPassphrase, ""));
    auto config = Create();
    EXPECT_EQ(config->ClientLibraryPath(), "/opt/skyfold/PostgreSQL/15/bin/libpq.so.5");
    EXPECT_EQ(config->DatabaseName(), db.Name());
    EXPECT_EQ(config->UserName(), "Skyfold");
    EXPECT_THAT(config->ApplicationNameFull(), EndsWith("/Talvek Skyfold - Mendrake"));
    EXPECT_THAT(config->ParameterTexts(), ::testing::Contains("Server=127.0.0.1"));
    EXPECT_THAT(config->ParameterTexts(),
                ::testing::Contains("Port=" + std::to_string(db.Server().port)));
    EXPECT_TRUE(config->SesssionAppName());
    EXPECT_FALSE(config->DirectExecute());

    // The engine takes over the configuration and leaves config null, so every check on it has to
    // come before this line.
    TDB_Engine engine(std::move(config), false);
    // Asking the server for its current user proves the login itself, not just what the
    // configuration reports.
    EXPECT_EQ(engine.Session().ExecSQLScalar("SELECT current_user"), DbValue("Skyfold"));
}

TEST_F(ProductDBConfigTest, WrongPassphraseIsRefusedByTheServerWithoutSecrets) {
    const std::string password = db.Server().password;
    WriteDeployment(kOtherPassphrase, EncryptString(password, kPassphrase, ""));
    // Create stands outside the try block: a wrong passphrase must still yield a configuration,
    // and the refusal has to come from Session(), when the server checks the password.
    TDB_Engine engine(Create(), false);
    try {
        engine.Session();
        FAIL() << "a wrongly decrypted password was accepted";
    } catch (const DbConnectError& e) {
        EXPECT_THAT(e.what(),
                    AllOf(HasSubstr("password authentication failed"), Not(HasSubstr(password)),
                          Not(HasSubstr(kPassphrase)), Not(HasSubstr(kOtherPassphrase))));
    }
}

TEST_F(ProductDBConfigTest, BadOrMissingDeploymentSettingsAreNamed) {
    // Returns the error's text for matching. FAIL() returns without a value and cannot be used in
    // a lambda that returns a string, hence ADD_FAILURE and an empty result.
    const auto messageOf = [&]() -> std::string {
        try {
            Create();
        } catch (const DeploymentSettingsError& e) {
            return e.what();
        }
        ADD_FAILURE() << "no DeploymentSettingsError";
        return {};
    };
    // An asterisk is outside the base64 alphabet, so the value cannot be decoded; the message must
    // name the setting without repeating its value.
    WriteDeployment(kPassphrase, "not*base64*at*all");
    EXPECT_THAT(messageOf(), AllOf(HasSubstr("EncryptedDBPassword"), Not(HasSubstr("not*base64")),
                                   Not(HasSubstr(kPassphrase))));

    // These sixteen characters are well-formed base64, which leaves the empty passphrase as the
    // setting to be named.
    WriteDeployment("", "AAAAAAAAAAAAAAAA");
    EXPECT_THAT(messageOf(), HasSubstr("CipherPassphrase"));
}

}  // namespace
}  // namespace mendrake::test
