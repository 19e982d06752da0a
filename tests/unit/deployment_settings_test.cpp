// Deployment secrets: Mendrake.ini beside the program, environment overrides, the permission rule
// for a file that holds the passphrase, and messages that name settings but never values.
#include "install/deployment_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "support/temp_folder.h"

namespace mendrake {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

// SetUp and TearDown both clear exactly this list, so a variable that a new test sets must be
// added here, or it leaks into the tests that run after it in the same process.
constexpr const char* kVariables[] = {"MENDRAKE_CIPHER_PASSPHRASE",
                                      "MENDRAKE_ENCRYPTED_DB_PASSWORD",
                                      "MENDRAKE_SERVER_CONFIG_KEY_SUFFIX"};

class DeploymentSettingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : kVariables)
            unsetenv(name);
        // folder_ must end without a slash, because the tests append "/Mendrake.ini" themselves
        // and compare IniPath() with exactly that spelling.
        folder_ = scratch_.Path().substr(0, scratch_.Path().size() - 1);
    }
    void TearDown() override {
        for (const char* name : kVariables)
            unsetenv(name);
    }

    // The stream is a temporary, so the text is flushed and the file closed before chmod runs. The
    // mode is set explicitly because a newly created file gets its mode from the umask. A second
    // call truncates the file, which lets a loop rewrite it with another mode.
    void WriteIni(const std::string& text, mode_t mode) {
        const std::string path = folder_ + "/Mendrake.ini";
        std::ofstream(path) << text;
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
    }

    // Turns the expected exception into its text so that matchers can inspect it. A call that does
    // not throw records a failure and yields an empty string; an exception of another type passes
    // through to GoogleTest.
    std::string ErrorOf(const std::function<void()>& call) {
        try {
            call();
        } catch (const DeploymentSettingsError& e) {
            return e.what();
        }
        ADD_FAILURE() << "no DeploymentSettingsError";
        return {};
    }

    test::TempFolder scratch_{"mendrake_deploy"};
    std::string folder_;
};

TEST_F(DeploymentSettingsTest, ReadsTheDeploymentSection) {
    // The decoy under [Other] comes first, so taking the key from the wrong section would give
    // "wrong". The section and key are in lower case, one value has blanks around "=" and one is
    // quoted; none of this may show in the results.
    WriteIni(
        "[Other]\nCipherPassphrase=wrong\n"
        "[deployment]\ncipherpassphrase = pass phrase 30 chars long.....\n"
        "EncryptedDBPassword=\"AAAAAAAAAAAAAAAA\"\nServerConfigKeySuffix=AbCdEfGhIjKl\n",
        0600);
    DeploymentSettings settings(folder_);
    EXPECT_EQ(settings.IniPath(), folder_ + "/Mendrake.ini");
    EXPECT_EQ(settings.CipherPassphrase(), "pass phrase 30 chars long.....");
    EXPECT_EQ(settings.EncryptedDBPassword(), "AAAAAAAAAAAAAAAA");
    EXPECT_EQ(settings.ServerConfigKeySuffix(), "AbCdEfGhIjKl");
}

TEST_F(DeploymentSettingsTest, EnvironmentTakesPrecedence) {
    // The file has no ServerConfigKeySuffix, so "EnvSuffix" below can come from the environment
    // alone.
    WriteIni("[Deployment]\nCipherPassphrase=from-file\nEncryptedDBPassword=file-pw\n", 0600);
    setenv("MENDRAKE_CIPHER_PASSPHRASE", "from-env", 1);
    setenv("MENDRAKE_SERVER_CONFIG_KEY_SUFFIX", "EnvSuffix", 1);
    setenv("MENDRAKE_ENCRYPTED_DB_PASSWORD", "", 1);  // empty counts as not set
    DeploymentSettings settings(folder_);
    EXPECT_EQ(settings.CipherPassphrase(), "from-env");
    EXPECT_EQ(settings.ServerConfigKeySuffix(), "EnvSuffix");
    EXPECT_EQ(settings.EncryptedDBPassword(), "file-pw");
}

TEST_F(DeploymentSettingsTest, FileWithPassphraseReadableByOthersIsRefused) {
    // 0640 opens the file to the group, 0604 to others and 0644 to both; each bit has to be enough
    // for a refusal. SCOPED_TRACE prints the mode in decimal, so 0640 appears as 416.
    for (mode_t mode : {0640, 0604, 0644}) {
        SCOPED_TRACE(mode);
        WriteIni("[Deployment]\nCipherPassphrase=TopSecretPhrase\nEncryptedDBPassword=Enc0ded\n",
                 mode);
        // Construction stands outside ErrorOf: the refusal is expected when a value is read, not
        // here.
        DeploymentSettings settings(folder_);
        // Refused whichever setting is asked for; the message names the file, not the values.
        for (auto read :
             {&DeploymentSettings::CipherPassphrase, &DeploymentSettings::EncryptedDBPassword}) {
            const std::string message = ErrorOf([&] { (settings.*read)(); });
            EXPECT_THAT(message,
                        AllOf(HasSubstr(settings.IniPath()), HasSubstr("too open"),
                              Not(HasSubstr("TopSecretPhrase")), Not(HasSubstr("Enc0ded"))));
        }
    }
    // The environment does not need the file at all.
    setenv("MENDRAKE_CIPHER_PASSPHRASE", "from-env", 1);
    // The file from the last pass is still there with mode 0644, so this read succeeds only if the
    // refusal does not get in the way of a variable that is set.
    EXPECT_EQ(DeploymentSettings(folder_).CipherPassphrase(), "from-env");
}

TEST_F(DeploymentSettingsTest, FileWithoutPassphraseMayBeReadableByOthers) {
    // This is the mode refused in the test above; the difference is that the file holds no
    // passphrase.
    WriteIni("[Deployment]\nEncryptedDBPassword=Enc0ded\n[Services]\nBackend=command\n", 0644);
    EXPECT_EQ(DeploymentSettings(folder_).EncryptedDBPassword(), "Enc0ded");
}

TEST_F(DeploymentSettingsTest, MissingSettingIsNamed) {
    WriteIni("[Deployment]\nCipherPassphrase=TopSecretPhrase\nServerConfigKeySuffix=\n", 0600);
    DeploymentSettings settings(folder_);
    EXPECT_THAT(ErrorOf([&] { settings.EncryptedDBPassword(); }),
                AllOf(HasSubstr("EncryptedDBPassword"), HasSubstr("MENDRAKE_ENCRYPTED_DB_PASSWORD"),
                      Not(HasSubstr("TopSecretPhrase"))));
    // This key is in the file with nothing after "=", and counts as missing just like the absent
    // one above.
    EXPECT_THAT(ErrorOf([&] { settings.ServerConfigKeySuffix(); }),
                HasSubstr("ServerConfigKeySuffix"));

    // No file at all: the same message, nothing else fails earlier.
    DeploymentSettings nowhere(folder_ + "/absent");
    EXPECT_THAT(ErrorOf([&] { nowhere.CipherPassphrase(); }), HasSubstr("CipherPassphrase"));
}

}  // namespace
}  // namespace mendrake
