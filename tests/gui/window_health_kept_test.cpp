// CTest fixture: test_cluster

// The window's Health dialog keeps its survey as "mendrake-cli -Health" does: the real window
// in a throwaway installation around the dedicated cluster, with a metrics file set; the run
// history (read by the sqlite3 program) and the file on disk carry the survey's figures. As in
// the window run tests, this program copies itself into the installation and drives the window
// as a child there.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "app/startup.h"
#include "gui_test_support.h"
#include "history/run_history.h"
#include "platform/program_path.h"
#include "support/cluster_installation.h"
#include "support/dedicated_cluster_test.h"
#include "support/history_store.h"
#include "support/prometheus_samples.h"
#include "support/test_installation.h"
#include "window/main_window.h"
#include "window/program_window.h"

namespace mendrake::window::test {
namespace {

constexpr const char* kChild = "MENDRAKE_WINDOW_HEALTH_CHILD";
constexpr const char* kPassphrase = "window health passphrase, not a real one";

// The child: opens the Health dialog with its keys and prints its status once the survey ended.
void SurveyInTheWindow() {
    static char name[] = "mendrake";
    static char* argv[] = {name, nullptr};
    ProgramLifetime lifetime(1, argv);
    if (const auto fatal = lifetime.CheckInstallation()) {
        std::cout << "FATAL: " << *fatal << std::endl;
        return;
    }
    const std::unique_ptr<TfrmMain> window =
        CreateProgramWindow(lifetime, MainWindowOptions::FromProcess(), {});
    window->show();
    window->activateWindow();
    (void)QTest::qWaitForWindowActive(window.get());
    QTest::keyClick(window.get(), Qt::Key_H, Qt::ControlModifier | Qt::ShiftModifier);
    auto* status = window->findChild<QLabel*>("lblHealthStatus");
    if (status == nullptr) {
        std::cout << "NO DIALOG" << std::endl;
        return;
    }
    (void)QTest::qWaitFor(
        [&] { return status->text().contains("recommended") || status->text().contains("failed"); },
        120000);
    std::cout << "STATUS: " << status->text().toStdString() << std::endl;
}

class WindowHealthKeptTest : public mendrake::test::DedicatedClusterTest {
  protected:
    // The child surveys the installation its parent made: it needs no cluster of its own.
    static void SetUpTestSuite() {
        if (std::getenv(kChild) == nullptr)
            DedicatedClusterTest::SetUpTestSuite();
    }

    void SetUp() override {
        if (cluster == nullptr)
            return;
        program = mendrake::test::InstallAroundCluster(installation, services, *cluster,
                                                       ProgramFilePath(), kPassphrase);
        std::filesystem::create_directory(installation.Dir() + "metrics");
        installation.WriteMendrakeIni(
            mendrake::test::DeploymentLines(kPassphrase, cluster->Password()),
            services.IniSections() + mendrake::test::DatabaseServiceSection(*cluster) +
                "[Run]\nMetricsFile=metrics/mendrake.prom\n");
    }

    mendrake::test::TestInstallation installation;
    mendrake::test::StandInServices services{installation.Dir()};
    std::string program;
};

TEST_F(WindowHealthKeptTest, TheDialogsSurveyIsKeptInTheHistoryAndTheMetricsFile) {
    if (std::getenv(kChild) != nullptr)
        return SurveyInTheWindow();

    cluster->Exec("TRUNCATE hardwareinventory, systeminventory");
    cluster->Exec("INSERT INTO hardwareinventory (nodeid) SELECT -1 FROM generate_series(1, 7)");
    setenv(kChild, "1", 1);
    const auto output = mendrake::test::RunProgram(
        {program,
         "--gtest_filter=WindowHealthKeptTest.TheDialogsSurveyIsKeptInTheHistoryAndTheMetr"
         "icsFile"});
    unsetenv(kChild);
    ASSERT_THAT(output.out, ::testing::HasSubstr("STATUS: ")) << output.out << output.err;
    ASSERT_THAT(output.out, ::testing::HasSubstr("tasks recommended")) << output.out;

    EXPECT_THAT(mendrake::test::HistoryRows(installation.Dir() + kRunHistoryFileName,
                                            "SELECT rows, rows_estimated FROM last_health_survey "
                                            "WHERE task = 'CleanupInventory'"),
                ::testing::ElementsAre("7|0"));
    const std::string text =
        mendrake::test::ReadTextFile(installation.Dir() + "metrics/mendrake.prom");
    const auto check = mendrake::test::RunProgram({"/usr/bin/promtool", "check", "metrics"}, text);
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err << text;
    const auto samples = mendrake::test::PrometheusSamples(text);
    const auto rows =
        samples.find(R"(mendrake_health_rows{task="CleanupInventory",estimate="false"})");
    ASSERT_NE(rows, samples.end()) << text;
    EXPECT_EQ(rows->second, "7");
    EXPECT_EQ(samples.count("mendrake_health_surveyed_timestamp_seconds"), 1u) << text;
}

}  // namespace
}  // namespace mendrake::window::test
