// CTest fixture: test_cluster

// mendrake-cli -DecryptServerConfig end to end: a throwaway installation around a cluster of this
// suite's own, whose Atlases row holds a server configuration encrypted with the installation's
// secrets.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "install/stored_secret_cipher.h"
#include "support/build_paths.h"
#include "support/cluster_installation.h"
#include "support/dedicated_cluster_test.h"
#include "support/hex_text.h"
#include "support/test_installation.h"

namespace mendrake {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kPassphrase = "e2e passphrase for settings!!!";
constexpr const char* kKeySuffix = "MnBvCxZaSdFg";

// The literals join into one line of JSON without blanks, so indentation in the output must come
// from the program. Private keys sit in an object and in an array, to cover both places for
// redaction, and "future" carries a non-ASCII character through encryption and printing.
const char* const kStored =
    R"({"defautCertificate":{"X509PEMChain":"CHAIN-D","privateKeyPEM":"KEY-D"},)"
    R"("customCertificates":[{"X509PEMChain":"CHAIN-1","privateKeyPEM":"KEY-1"}],)"
    R"("customConsolePort":4000,"customAgentAndroidPort":0,"future":"é"})";

// The ini file and the encrypted column are set up from the same passphrase and suffix, so the
// program can decrypt what the fixture stored. A test that changes one side alone gets a
// configuration that does not decrypt.
class CliDecryptServerConfigTest : public test::DedicatedClusterTest {
  protected:
    void SetUp() override {
        // Comes first because the port written to the ini file and the UPDATE below need a running
        // cluster.
        cluster->EnsureRunning();
        cli = installation.AddProgram(test::CliProgramPath());
        installation.AddSkyfoldExe();
        installation.WriteTkDBSrvrIni(test::TkDBSrvrIniText(cluster->Port()));
        installation.WriteMendrakeIni(test::DeploymentLines(kPassphrase, cluster->Password()) +
                                          "ServerConfigKeySuffix=" + kKeySuffix + "\n",
                                      "");
        // The encrypted bytes are binary, so they are sent as hex and decoded by the server.
        cluster->Exec("UPDATE atlases SET serverconfig = decode('" +
                      test::ToHex(EncryptBytes(kStored, kPassphrase, kKeySuffix)) + "', 'hex')");
    }

    test::ProgramOutput Run(const std::vector<std::string>& switches) const {
        std::vector<std::string> arguments = {cli};
        arguments.insert(arguments.end(), switches.begin(), switches.end());
        return test::RunProgram(arguments);
    }

    test::TestInstallation installation;
    std::string cli;
};

TEST_F(CliDecryptServerConfigTest, PrintsTheStoredDocumentIndentedWithPrivateKeysRedacted) {
    const auto run = Run({"-DecryptServerConfig"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    nlohmann::json expected = nlohmann::json::parse(kStored);
    expected["defautCertificate"]["privateKeyPEM"] = "<redacted>";
    expected["customCertificates"][0]["privateKeyPEM"] = "<redacted>";
    // Comparing parsed documents ignores layout and member order, so the indentation by two blanks
    // is checked separately on the raw output.
    EXPECT_EQ(nlohmann::json::parse(run.out), expected);
    EXPECT_THAT(run.out, HasSubstr("\n  \"customConsolePort\": 4000"));
    for (const char* secret : {"KEY-D", "KEY-1", kPassphrase, kKeySuffix})
        EXPECT_THAT(run.out + run.err, Not(HasSubstr(secret)));
}

TEST_F(CliDecryptServerConfigTest, ShowSecretsShowsThePrivateKeysButNeverTheDeploymentSecrets) {
    // The switch is given with a slash and in lower case, so this form of spelling is covered too.
    const auto run = Run({"-DecryptServerConfig", "/showsecrets"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(nlohmann::json::parse(run.out), nlohmann::json::parse(kStored));
    for (const char* secret : {kPassphrase, kKeySuffix})
        EXPECT_THAT(run.out + run.err, Not(HasSubstr(secret)));
}

TEST_F(CliDecryptServerConfigTest, AColumnThatDoesNotDecryptFailsWithoutShowingAnything) {
    // Replaces the column from SetUp with one encrypted under another suffix, while the ini file
    // keeps kKeySuffix.
    cluster->Exec("UPDATE atlases SET serverconfig = decode('" +
                  test::ToHex(EncryptBytes(kStored, kPassphrase, "OtherSuffixX")) + "', 'hex')");
    const auto run = Run({"-DecryptServerConfig"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(run.err, HasSubstr("does not decrypt to a JSON object"));
    EXPECT_THAT(run.err, Not(HasSubstr(kKeySuffix)));
}

}  // namespace
}  // namespace mendrake
