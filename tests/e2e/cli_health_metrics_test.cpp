// CTest fixture: test_cluster

// "mendrake-cli -Health" with a metrics file set, end to end on the dedicated cluster: the survey
// is kept in the installation's run history (read back by the sqlite3 program) and the file on
// disk carries its figures, also after a task's run rewrites it; a survey that fails keeps
// nothing and leaves the file as it was; a history that cannot be opened does not fail the
// survey.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "history/run_history.h"
#include "support/cluster_installation.h"
#include "support/dedicated_cluster_test.h"
#include "support/history_store.h"
#include "support/prometheus_samples.h"
#include "support/test_installation.h"

namespace mendrake {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr const char* kPassphrase = "e2e passphrase, not a real one";
constexpr const char* kInventoryRows =
    R"(mendrake_health_rows{task="CleanupInventory",estimate="false"})";
constexpr const char* kSurveyed = "mendrake_health_surveyed_timestamp_seconds";

double Seconds(std::chrono::system_clock::time_point when) {
    return std::chrono::duration<double>(when.time_since_epoch()).count();
}

class CliHealthMetricsTest : public test::DedicatedClusterTest {
  protected:
    void SetUp() override {
        cli = test::InstallAroundCluster(installation, services, *cluster, test::CliProgramPath(),
                                         kPassphrase);
        std::filesystem::create_directory(installation.Dir() + "metrics");
        WriteMendrakeIni(cluster->Password());
    }

    void WriteMendrakeIni(const std::string& password) {
        installation.WriteMendrakeIni(test::DeploymentLines(kPassphrase, password),
                                      services.IniSections() +
                                          test::DatabaseServiceSection(*cluster) +
                                          "[Run]\nMetricsFile=metrics/mendrake.prom\n");
    }

    test::ProgramOutput Run(std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(), cli);
        return test::RunProgram(arguments);
    }

    // The file's samples, once promtool has accepted it.
    std::map<std::string, std::string> Samples(const char* when) const {
        const std::string text = test::ReadTextFile(metricsFile);
        const test::ProgramOutput check =
            test::RunProgram({"/usr/bin/promtool", "check", "metrics"}, text);
        EXPECT_EQ(check.exitCode, 0) << when << "\n" << check.out << check.err << text;
        return test::PrometheusSamples(text);
    }

    std::vector<std::string> KeptSurvey() const {
        return test::HistoryRows(installation.Dir() + kRunHistoryFileName,
                                 "SELECT task, rows, rows_estimated, surveyed_us FROM "
                                 "last_health_survey WHERE task = 'CleanupInventory'");
    }

    test::TestInstallation installation;
    test::StandInServices services{installation.Dir()};
    std::string cli;
    std::string metricsFile = installation.Dir() + "metrics/mendrake.prom";
};

TEST_F(CliHealthMetricsTest, TheSurveyIsKeptAndEveryLaterMetricsFileCarriesIt) {
    // Seven inventory rows of a host that is not there: an exact count the survey must find.
    cluster->Exec("TRUNCATE hardwareinventory, systeminventory");
    cluster->Exec("INSERT INTO hardwareinventory (nodeid) SELECT -1 FROM generate_series(1, 7)");

    const auto before = std::chrono::system_clock::now();
    const test::ProgramOutput surveyed = Run({"-Health", "-Json"});
    const auto after = std::chrono::system_clock::now();
    ASSERT_EQ(surveyed.exitCode, 3) << surveyed.out << surveyed.err;
    auto samples = Samples("after the survey");
    EXPECT_EQ(samples[kInventoryRows], "7");
    const double at = std::stod(samples[kSurveyed]);
    EXPECT_GE(at, Seconds(before) - 0.001);
    EXPECT_LE(at, Seconds(after) + 0.001);
    // The history keeps what the file says, to the microsecond the file rounds to the millisecond.
    const std::vector<std::string> kept = KeptSurvey();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_THAT(kept[0], testing::StartsWith("CleanupInventory|7|0|"));
    EXPECT_NEAR(std::stod(kept[0].substr(kept[0].rfind('|') + 1)) / 1e6, at, 0.001);

    // A task's run writes the file again, with its own series and the survey's unchanged.
    const test::ProgramOutput run = Run({"ResetLastDBPurge", "-SkipCheckServiceStatus"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    samples = Samples("after a task's run");
    EXPECT_EQ(
        samples[R"(mendrake_task_last_run_outcome{task="ResetLastDBPurge",outcome="success"})"],
        "1");
    EXPECT_GT(std::stod(samples["mendrake_metrics_written_timestamp_seconds"]), at);
    EXPECT_EQ(samples[kInventoryRows], "7");
    EXPECT_EQ(std::stod(samples[kSurveyed]), at);

    // A survey that fails (its connection refused) keeps nothing: the history and the file hold
    // the survey before it.
    const std::string fileBefore = test::ReadTextFile(metricsFile);
    cluster->Exec("INSERT INTO hardwareinventory (nodeid) VALUES (-1)");
    WriteMendrakeIni("not the password");
    const test::ProgramOutput failed = Run({"-Health"});
    EXPECT_EQ(failed.exitCode, 1) << failed.out << failed.err;
    EXPECT_THAT(failed.err, HasSubstr("the health survey failed"));
    EXPECT_EQ(KeptSurvey(), kept);
    EXPECT_EQ(test::ReadTextFile(metricsFile), fileBefore);

    // A history a newer Mendrake wrote is left alone, and the survey is made all the same.
    WriteMendrakeIni(cluster->Password());
    const test::ProgramOutput newer = test::RunProgram(
        {"/usr/bin/sqlite3", installation.Dir() + kRunHistoryFileName, "PRAGMA user_version = 99"});
    ASSERT_EQ(newer.exitCode, 0) << newer.err;
    const test::ProgramOutput unkept = Run({"-Health"});
    EXPECT_EQ(unkept.exitCode, 3) << unkept.out << unkept.err;
    EXPECT_THAT(unkept.out, HasSubstr("8 rows: DELETE HardwareInventory 8"));
    EXPECT_THAT(test::HistoryRows(installation.Dir() + kRunHistoryFileName,
                                  "SELECT rows FROM last_health_survey WHERE task = "
                                  "'CleanupInventory'"),
                ElementsAre("7"));
    EXPECT_EQ(test::ReadTextFile(metricsFile), fileBefore);
}

}  // namespace
}  // namespace mendrake
