// CTest fixture: test_cluster

// The stop signals in the window end to end: SIGTERM (`kill`, a logout) and SIGHUP (the terminal
// that started the window goes) while the run's statement waits for a lock another session
// holds. The program finds its installation through /proc/self/exe, so this test program copies
// itself into the installation and runs there as a child with the window's own parts and signal
// handling; the parent holds the lock and signals the child. The server's pg_stat_activity and
// the run history read by sqlite3 are the witnesses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <thread>

#include "app/startup.h"
#include "gui_test_support.h"
#include "runtime/stop_signals.h"
#include "support/held_lock.h"
#include "support/history_store.h"
#include "support/installed_child_test.h"
#include "support/running_program.h"
#include "support/test_installation.h"
#include "support/wait_until.h"
#include "window/program_window.h"
#include "window/window_stop_signals.h"

namespace mendrake::window::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr const char* kCancelling = "Cancelling: waiting for the current step to stop...";

// --- the child: the window program's parts, its run started by keyboard ---

std::size_t ThreadsOfThisProcess() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

void RunTaskInTheWindow(const std::string& taskName) {
    // The signals are blocked only in threads made after this; one made before would take a
    // SIGTERM with its default action.
    if (ThreadsOfThisProcess() != 1) {
        std::cout << "FATAL: threads before the signals were blocked" << std::endl;
        return;
    }
    StopSignalSource stopSignals;
    static char name[] = "mendrake";
    static char skip[] = "-SkipCheckServiceStatus";
    static char* argv[] = {name, skip, nullptr};
    ProgramLifetime lifetime(2, argv);
    if (const auto fatal = lifetime.CheckInstallation()) {
        std::cout << "FATAL: " << *fatal << std::endl;
        return;
    }
    MainWindowOptions options = MainWindowOptions::FromProcess();
    options.confirmCancel = [](QWidget*) { return false; };  // only a signal may cancel
    const std::unique_ptr<TfrmMain> window = CreateProgramWindow(lifetime, options, {});
    const WindowStopSignals reader(stopSignals, *window);
    window->show();
    auto* edit = window->findChild<QLineEdit*>("edtTaskName");
    auto* log = window->findChild<QPlainTextEdit*>("mLog");
    edit->setText(QString::fromStdString(taskName));
    QTest::keyClick(edit, Qt::Key_Return);
    std::cout << "RUNNING: " << window->IsRunning() << std::endl;
    (void)QTest::qWaitFor([&] { return !window->IsRunning(); }, 120000);
    std::cout << "IDLE: " << !window->IsRunning() << std::endl;
    for (QTextBlock block = log->document()->begin(); block.isValid(); block = block.next())
        std::cout << "LOG: " << block.text().toStdString() << std::endl;
    // A signal with no run under way closes the window.
    ::kill(::getpid(), SIGTERM);
    (void)QTest::qWaitFor([&] { return !window->isVisible(); }, 10000);
    std::cout << "CLOSED: " << !window->isVisible() << std::endl;
}

// --- the parent: the installation, the lock, the signal and the checks ---

// The parent holds the lock and signals the child.
using WindowSignalsTest = mendrake::test::InstalledChildTest;

TEST_F(WindowSignalsTest, SigTermAndSigHupCancelAStatementWaitingForALock) {
    if (const char* task = ChildWork())
        return RunTaskInTheWindow(task);

    for (const int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(StopSignalName(signal));
        mendrake::test::HeldLock holder(*cluster, "syslog");

        mendrake::test::ProgramOutput output;
        std::atomic<bool> ended{false};
        std::thread child([&] {
            output = RunChild("Truncate_SysLog");
            ended.store(true);
        });
        const bool waited = mendrake::test::WaitUntil(
            [&] {
                return mendrake::test::StatementsWaitingForALock(*cluster) == "1" || ended.load();
            },
            60);
        const pid_t pid = mendrake::test::FindRunningProgram(program);
        if (waited && pid != 0)
            ::kill(pid, signal);
        const bool stopped = mendrake::test::WaitUntil([&] { return ended.load(); }, 30);
        const std::string leftWaiting = mendrake::test::StatementsWaitingForALock(*cluster);
        holder.Release();  // lets a run the signal did not reach go on
        child.join();

        ASSERT_TRUE(waited && pid != 0) << "the task never waited for the lock: " << output.out;
        EXPECT_TRUE(stopped) << "the signal did not stop the waiting statement";
        EXPECT_EQ(leftWaiting, "0");
        EXPECT_TRUE(mendrake::test::WaitUntil(
            [&] { return mendrake::test::SessionsOfTheSuiteLogin(*cluster, holder.Pid()) == "0"; },
            10))
            << "a session of the run stayed on the server";
        EXPECT_EQ(output.exitCode, 0) << output.out;
        EXPECT_THAT(output.out, HasSubstr("RUNNING: 1\nIDLE: 1\n"));
        EXPECT_THAT(output.out, HasSubstr("CLOSED: 1\n"));
        EXPECT_THAT(output.err, HasSubstr(kCancelling));
        EXPECT_THAT(output.out, HasSubstr(kCancelling));
        EXPECT_THAT(output.out, HasSubstr("] [[[ ERROR The run was cancelled by the user ]]]\n"));
        EXPECT_THAT(mendrake::test::HistoryRows(installation.Dir() + kRunHistoryFileName,
                                                "SELECT task, outcome FROM runs ORDER BY rowid "
                                                "DESC LIMIT 1"),
                    ElementsAre("Truncate_SysLog|cancelled"));
    }
}

}  // namespace
}  // namespace mendrake::window::test
