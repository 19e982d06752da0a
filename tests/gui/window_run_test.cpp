// CTest fixture: test_cluster

// The window end to end: the real window, runner and tasks in a throwaway installation whose
// database service is a PostgreSQL cluster of this suite's own, really stopped and started.
// The program finds its installation through /proc/self/exe, so this test program copies itself
// into the installation and runs there as a child that drives the window.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTextBlock>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <regex>
#include <set>

#include "app/startup.h"
#include "app/task_runner.h"
#include "gui_test_support.h"
#include "runtime/diagnostic_log.h"
#include "support/history_store.h"
#include "support/installed_child_test.h"
#include "support/run_logs.h"
#include "support/slow_vacuum.h"
#include "support/test_installation.h"
#include "window/main_window.h"
#include "window/program_window.h"

namespace mendrake::window::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// --- the child: the window program's own parts, driven by keyboard ---

void RunTasksInTheWindow(const std::string& taskNames) {
    static char name[] = "mendrake";
    static char* argv[] = {name, nullptr};
    ProgramLifetime lifetime(1, argv);
    if (const auto fatal = lifetime.CheckInstallation()) {
        std::cout << "FATAL: " << *fatal << std::endl;
        return;
    }
    MainWindowOptions options = MainWindowOptions::FromProcess();
    options.confirmCancel = [](QWidget*) { return true; };  // the engineer says Yes
    const std::unique_ptr<TfrmMain> made = CreateProgramWindow(lifetime, options, {});
    TfrmMain& window = *made;
    window.show();
    auto* edit = window.findChild<QLineEdit*>("edtTaskName");
    auto* button = window.findChild<QPushButton*>("btnRun");
    auto* spinner = window.findChild<QLabel*>("imgBuzerator");
    auto* log = window.findChild<QPlainTextEdit*>("mLog");
    auto* progress = window.findChild<QLabel*>("lblProgress");

    std::stringstream names(taskNames);
    for (std::string taskName; std::getline(names, taskName, ',');) {
        // "Cancel:NAME": Escape once the run has shown the suite's state.
        const std::string cancelPrefix = "Cancel:";
        const bool cancel = taskName.starts_with(cancelPrefix);
        if (cancel)
            taskName.erase(0, cancelPrefix.size());
        const int linesBefore = log->document()->blockCount();
        edit->setText(QString::fromStdString(taskName));
        QTest::keyClick(edit, Qt::Key_Return);
        std::cout << "RUNNING: " << window.IsRunning() << button->isHidden() << spinner->isVisible()
                  << std::endl;
        if (cancel) {
            (void)QTest::qWaitFor(
                [&] { return log->toPlainText().contains("Skyfold service status = "); }, 60000);
            QTest::keyClick(edit, Qt::Key_Escape);
        }
        // What the status line under the log shows during the run, each change once.
        QString status;
        (void)QTest::qWaitFor(
            [&] {
                const QString now = progress->text();
                if (now != status && !now.isEmpty())
                    std::cout << "STATUS: " << now.toStdString() << std::endl;
                status = now;
                return !window.IsRunning();
            },
            300000);
        std::cout << "IDLE: " << !window.IsRunning() << !button->isHidden() << spinner->isHidden()
                  << std::endl;
        QTextBlock block = log->document()->findBlockByNumber(linesBefore == 1 ? 0 : linesBefore);
        for (; block.isValid(); block = block.next()) {
            std::cout << "LOG: " << block.text().toStdString() << std::endl;
        }
    }
    // This process's diagnostic log (the test main puts it apart from the installation's).
    FlushLogFile(5, 50);
    for (const std::string& line : mendrake::test::SplitLines(
             mendrake::test::ReadTextFile(DiagnosticLog::Program().FilePath()))) {
        std::cout << "DIAGNOSTIC: " << line << std::endl;
    }
    // The runs as the History dialog shows them (Ctrl+H): task and outcome, newest first.
    window.activateWindow();
    (void)QTest::qWaitForWindowActive(&window);
    QTest::keyClick(&window, Qt::Key_H, Qt::ControlModifier);
    if (auto* table = window.findChild<QTableWidget*>("tblHistory")) {
        for (int row = 0; row < table->rowCount(); ++row) {
            std::cout << "HISTORY: " << table->item(row, 3)->text().toStdString() << " "
                      << table->item(row, 5)->text().toStdString() << std::endl;
        }
    }
    // The README's picture is taken this way, on a real display.
    if (const char* screenshot = std::getenv("MENDRAKE_WINDOW_SCREENSHOT")) {
        window.grab().save(screenshot);
    }
}

// --- the parent: the installation and the checks ---

struct WindowRun {
    std::vector<std::string> states;              // RUNNING/IDLE lines
    std::vector<std::vector<std::string>> logs;   // per run, the texts without date and time
    std::vector<std::vector<std::string>> notes;  // per run, its notes after "[END]"
    std::vector<std::string> statuses;            // the status line's texts, in order
    std::vector<std::string> history;             // the History dialog's rows at the end
    std::vector<std::string> diagnostic;          // the child's diagnostic log at the end
    std::string out;
};

class WindowRunTest : public mendrake::test::InstalledChildTest {
  protected:
    // The child drives the window in the installation its parent made.
    WindowRun Run(const std::string& taskNames) {
        const auto output = RunChild(taskNames);

        WindowRun run;
        run.out = output.out;
        static const std::regex stamped(R"(^LOG: \[([^\]]+)\] (.*)$)");
        for (const auto& line : mendrake::test::SplitLines(output.out)) {
            std::smatch m;
            if (line.rfind("RUNNING: ", 0) == 0) {
                run.states.push_back(line);
                run.logs.emplace_back();
                run.notes.emplace_back();
            } else if (line.rfind("IDLE: ", 0) == 0 || line.rfind("FATAL: ", 0) == 0) {
                run.states.push_back(line);
            } else if (line.rfind("HISTORY: ", 0) == 0) {
                run.history.push_back(line.substr(9));
            } else if (line.rfind("DIAGNOSTIC: ", 0) == 0) {
                run.diagnostic.push_back(line.substr(12));
            } else if (line.rfind("STATUS: ", 0) == 0) {
                run.statuses.push_back(line.substr(8));
            } else if (std::regex_match(line, m, stamped) && !run.logs.empty()) {
                // Only the note on services left stopped may follow "[END]": any other line
                // there stays in the run's log, where the checks of its end see it.
                const bool note = !run.logs.back().empty() && run.logs.back().back() == "[END]" &&
                                  m[2].str().starts_with("The run left ");
                (note ? run.notes : run.logs).back().push_back(m[2]);
            }
        }
        return run;
    }
};

TEST_F(WindowRunTest, ATaskTypedAndRunInTheWindowShowsTheSameLinesAsTheCommandLine) {
    if (const char* tasks = ChildWork())
        return RunTasksInTheWindow(tasks);

    const std::string startedBefore = cluster->Scalar("SELECT pg_postmaster_start_time()");
    const WindowRun run = Run("dbvacuum");

    ASSERT_EQ(run.logs.size(), 1u) << run.out;
    // During the run: running, button hidden, spinner shown; afterwards the reverse.
    EXPECT_THAT(run.states, ElementsAre("RUNNING: 111", "IDLE: 111")) << run.out;
    EXPECT_THAT(run.logs[0],
                ::testing::ElementsAreArray(mendrake::test::VacuumRunLog(BuildDateText())))
        << run.out;
    EXPECT_NE(cluster->Scalar("SELECT pg_postmaster_start_time()"), startedBefore);
    EXPECT_EQ(services.State("TalvekSkyfold"), "stopped");
}

TEST_F(WindowRunTest, ASlowVacuumShowsItsProgressInTheStatusLineAndNotInTheLog) {
    if (const char* tasks = ChildWork())
        return RunTasksInTheWindow(tasks);

    const mendrake::test::SlowVacuumTable big(*cluster);
    const std::string pages = big.Pages();
    const WindowRun run = Run("DBVacuum");

    ASSERT_EQ(run.logs.size(), 1u) << run.out;
    EXPECT_THAT(run.logs[0], ::testing::Contains("[DBVacuum - END]"));
    std::set<std::string> vacuumOfBig;
    for (const std::string& text : run.statuses) {
        if (text.rfind("VACUUM public.big: ", 0) == 0)
            vacuumOfBig.insert(text);
    }
    EXPECT_GE(vacuumOfBig.size(), 2u) << run.out;
    const std::regex shown("VACUUM public\\.big: [a-z ]+( \\d+% \\(\\d+ of " + pages +
                           " blocks\\))?");
    for (const std::string& text : vacuumOfBig)
        EXPECT_TRUE(std::regex_match(text, shown)) << text;
    for (const std::string& line : run.logs[0])
        EXPECT_THAT(line, ::testing::Not(HasSubstr("public.big")));
}

TEST_F(WindowRunTest, AFailedRunEndsWithItsErrorLineAndTheWindowTakesTheNextTask) {
    if (const char* tasks = ChildWork())
        return RunTasksInTheWindow(tasks);

    const WindowRun run = Run("NoSuchTask,DBVacuum");

    ASSERT_EQ(run.logs.size(), 2u) << run.out;
    EXPECT_THAT(run.states, ElementsAre("RUNNING: 111", "IDLE: 111", "RUNNING: 111", "IDLE: 111"));
    ASSERT_GE(run.logs[0].size(), 2u);
    EXPECT_THAT(run.logs[0].front(), "[BEGIN]");
    EXPECT_THAT(run.logs[0][run.logs[0].size() - 2], StartsWith("[[[ ERROR "));
    EXPECT_THAT(run.logs[0][run.logs[0].size() - 2], HasSubstr("NoSuchTask"));
    EXPECT_EQ(run.logs[0].back(), "[END]");
    ASSERT_FALSE(run.logs[1].empty());
    EXPECT_EQ(run.logs[1].back(), "[END]");
    EXPECT_THAT(run.logs[1], ::testing::Contains("[DBVacuum - END]"));

    // Both runs are in the run history, as the window's History dialog shows it and as any
    // reader of the store finds them.
    EXPECT_THAT(run.history, ElementsAre("DBVacuum success", "NoSuchTask error")) << run.out;
    EXPECT_THAT(mendrake::test::HistoryRows(installation.Dir() + kRunHistoryFileName,
                                            "SELECT task, outcome, exit_status FROM runs"),
                ElementsAre("NoSuchTask|error|1", "DBVacuum|success|0"));
}

// A run leaves the suite's service stopped by design: the window says so after "[END]", with the
// command that starts it again, as mendrake-cli does on standard error. The stand-in service's
// own state file and the cluster's pg_ctl are the witnesses; the note is for the user, so the
// diagnostic log does not have it.
TEST_F(WindowRunTest, ARunEndsWithTheServicesItLeftStoppedAndTheCommandThatStartsThem) {
    if (const char* tasks = ChildWork())
        return RunTasksInTheWindow(tasks);

    const WindowRun run = Run("NoSuchTask,DBVacuum");

    ASSERT_EQ(run.logs.size(), 2u) << run.out;
    ASSERT_FALSE(run.logs[0].empty() || run.logs[1].empty()) << run.out;
    // The first run fails before the service step: nothing stopped, nothing to say.
    EXPECT_EQ(run.logs[0].back(), "[END]");
    EXPECT_THAT(run.notes[0], ::testing::IsEmpty()) << run.out;
    EXPECT_EQ(run.logs[1].back(), "[END]");
    const std::string start = services.CommandLine("TalvekSkyfold", "start");
    EXPECT_THAT(run.notes[1],
                ElementsAre("The run left TalvekSkyfold stopped; start it again with: " + start))
        << run.out;
    EXPECT_EQ(services.State("TalvekSkyfold"), "stopped");
    EXPECT_TRUE(cluster->Running()) << "the database service was left stopped, unmentioned";
    EXPECT_THAT(run.diagnostic, ::testing::Contains(::testing::EndsWith(") [END]"))) << run.out;
    EXPECT_THAT(run.diagnostic, ::testing::Not(::testing::Contains(HasSubstr("The run left"))));

    // The command the note gives does start the service.
    EXPECT_EQ(mendrake::test::RunProgram({"/bin/sh", "-c", start}).exitCode, 0);
    EXPECT_EQ(services.State("TalvekSkyfold"), "running");
}

// The window keeps one runner for its whole life: a run cancelled with Escape ends with the
// cancel message, and the next task runs as if there had been no cancel.
TEST_F(WindowRunTest, ACancelledRunLeavesTheNextRunAlone) {
    if (const char* tasks = ChildWork())
        return RunTasksInTheWindow(tasks);

    const WindowRun run = Run("Cancel:DBVacuum,DBVacuum");

    ASSERT_EQ(run.logs.size(), 2u) << run.out;
    EXPECT_THAT(run.states, ElementsAre("RUNNING: 111", "IDLE: 111", "RUNNING: 111", "IDLE: 111"));
    ASSERT_GE(run.logs[0].size(), 2u) << run.out;
    EXPECT_THAT(std::vector<std::string>(run.logs[0].end() - 2, run.logs[0].end()),
                ElementsAre("[[[ ERROR The run was cancelled by the user ]]]", "[END]"))
        << run.out;
    // Escape lands before or after the run stopped the suite's service, as the machine's speed
    // has it; a run leaves that service stopped, so the next run finds it running or stopped.
    const std::vector<std::string> full = mendrake::test::VacuumRunLog(BuildDateText());
    std::vector<std::string> suiteStopped = full;
    suiteStopped[2] = "Skyfold service status = ssStopped";
    suiteStopped.erase(suiteStopped.begin() + 3, suiteStopped.begin() + 5);
    EXPECT_THAT(run.logs[1], ::testing::AnyOf(::testing::ElementsAreArray(full),
                                              ::testing::ElementsAreArray(suiteStopped)))
        << run.out;
}

TEST_F(WindowRunTest, TheProgramPassesItsChecksInTheInstallationAndOpensItsWindow) {
    if (ChildWork() != nullptr)
        return;
    const std::string window =
        installation.AddProgram(std::string(QT_TESTCASE_BUILDDIR) + "/../window/mendrake");

    // The window program runs until its window closes: SIGTERM with no run under way closes it
    // as its close button does, once it has logged what it logs as its window is shown. A switch
    // it does not know is logged and changes nothing; its own and Qt's are taken without a word.
    mendrake::test::BackgroundProgram program(
        {window, "-Frobnicate", "-platform", "offscreen", "/skipcheckservicestatus"});
    const auto log = [&] { return mendrake::test::ReadTextFile(installation.DiagnosticLogPath()); };
    EXPECT_TRUE(mendrake::test::WaitUntil(
        [&] {
            const std::string text = log();
            return text.find(") Unknown switch ignored: -Frobnicate\r\n") != std::string::npos ||
                   text.find("Application must be run") != std::string::npos;
        },
        60))
        << log();
    program.Signal(SIGTERM);

    EXPECT_EQ(program.Wait(), 0);
    EXPECT_THAT(log(), HasSubstr(") Create\r\n"));
    EXPECT_THAT(log(), HasSubstr(") Run\r\n"));
    EXPECT_THAT(log(), HasSubstr(") SIGTERM: closing the window\r\n"));
    EXPECT_THAT(log(), HasSubstr(") END\r\n"));
    EXPECT_THAT(log(), ::testing::Not(HasSubstr("Application must be run")));
    EXPECT_THAT(log(), ::testing::Not(HasSubstr("Unknown switch ignored: -platform")));
    EXPECT_THAT(log(), ::testing::Not(HasSubstr("Unknown switch ignored: offscreen")));
    EXPECT_THAT(log(), ::testing::Not(HasSubstr("Unknown switch ignored: /skip")));
}

}  // namespace
}  // namespace mendrake::window::test
