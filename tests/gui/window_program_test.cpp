/*
 * Drives RunWindowProgram, and the application's handling of exceptions from event handlers,
 * inside the test process on its one qApp. A message box or the main loop holds the calling code
 * until something ends it, so the tests queue a timer that acts from within that loop: it answers
 * the box, signals the thread or closes the window. Windows are built on a scripted backend, so no
 * real run takes place. The application name and the quit-on-last-window setting belong to the
 * whole process, and a test that changes them puts them back for the next.
 */
#include "window/window_program.h"

#include <pthread.h>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/crash_reporter.h"
#include "gui_test_support.h"
#include "runtime/stop_signals.h"
#include "support/temp_folder.h"

namespace mendrake::window::test {
namespace {

// Answers the next modal message box with OK and records what it said.
struct MessageBoxAnswer {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString objectName;

    // Queues the first look and returns at once; the looking is done by whichever event loop runs
    // next, the box's own included. Call it before the code that opens the box. The timers hold a
    // bare pointer to this object, so it must outlive them.
    void ArmAndWaitForTheBox() {
        QTimer::singleShot(0, [this] { Answer(); });
    }
    void Answer() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // No modal widget yet, or one that is not a message box: look again in 10 ms, for as long
        // as it takes.
        if (box == nullptr) {
            QTimer::singleShot(10, [this] { Answer(); });
            return;
        }
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        objectName = box->objectName();
        // The click ends the box and lets its caller go on, perhaps destroying it, so everything
        // is copied first. The box must have an OK button.
        box->button(QMessageBox::Ok)->click();
    }
};

// Declared first in a test, so it is destroyed last and restores the name even when an ASSERT
// leaves the test early.
class ApplicationNameGuard {
  public:
    ApplicationNameGuard() : saved_(QCoreApplication::applicationName()) {}
    ~ApplicationNameGuard() { QCoreApplication::setApplicationName(saved_); }
    const QString& Saved() const { return saved_; }

  private:
    QString saved_;
};

std::unique_ptr<TfrmMain> MakeScriptedMainWindow() {
    return std::make_unique<TfrmMain>(MainWindowOptions{}, [](RunHooks hooks) {
        return std::make_unique<ScriptedBackend>(std::move(hooks));
    });
}

TEST(WindowProgram, AFatalStartUpErrorShowsItsBoxAndCreatesNoWindow) {
    ApplicationNameGuard name;
    bool windowCreated = false;
    MessageBoxAnswer answer;
    answer.ArmAndWaitForTheBox();

    const int exitCode = RunWindowProgram(
        *qApp, {[] { return std::optional<std::string>("Another instance is already running!"); },
                [&] {
                    windowCreated = true;
                    return MakeScriptedMainWindow();
                }});

    EXPECT_EQ(exitCode, 0);
    EXPECT_FALSE(windowCreated);
    EXPECT_EQ(answer.text, "Another instance is already running!");
    EXPECT_EQ(answer.icon, QMessageBox::Critical);
    // Before the checks pass the title is still the program's own name.
    EXPECT_EQ(answer.title, name.Saved());
    EXPECT_EQ(QCoreApplication::applicationName(), name.Saved());
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        // The flag above only shows that the factory was not called; this also finds a window made
        // some other way.
        EXPECT_EQ(qobject_cast<TfrmMain*>(widget), nullptr);
    }
}

// The stop signals are blocked from the program's start: one that comes while the fatal error
// box waits answers it, as `kill` would have ended the program before.
TEST(WindowProgram, AStopSignalAnswersTheFatalErrorBox) {
    StopSignalSource stopSignals;  // blocked in this thread; the signal is sent to it alone
    ApplicationNameGuard name;
    const pthread_t windowThread = ::pthread_self();
    QTimer::singleShot(50, [windowThread] { ::pthread_kill(windowThread, SIGTERM); });
    // Should the signal not answer it, the box goes after a while and the test fails.
    bool leftOpen = false;
    // A local timer rather than a static singleShot: it dies with the test, so its callback cannot
    // fire later on locals that are gone.
    QTimer giveUp;
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, [&] {
        leftOpen = true;
        if (QWidget* box = QApplication::activeModalWidget())
            box->close();
    });
    giveUp.start(30000);

    const int exitCode = RunWindowProgram(
        *qApp, {[] { return std::optional<std::string>("The installation is broken"); },
                [] { return MakeScriptedMainWindow(); }, &stopSignals});

    EXPECT_EQ(exitCode, 0);
    EXPECT_FALSE(leftOpen);
}

TEST(WindowProgram, AfterTheChecksTheTitleIsSetAndTheLoopRunsUntilTheWindowCloses) {
    ApplicationNameGuard name;
    QApplication::setQuitOnLastWindowClosed(true);
    TfrmMain* shown = nullptr;

    const int exitCode =
        RunWindowProgram(*qApp, {[] { return std::optional<std::string>(); },
                                 [&] {
                                     auto window = MakeScriptedMainWindow();
                                     shown = window.get();
                                     // Queued before the loop starts and fired by it 50 ms later.
                                     // With the window as context, the timer is dropped if the
                                     // window goes first.
                                     QTimer::singleShot(50, shown, [shown] { shown->close(); });
                                     return window;
                                 }});
    QApplication::setQuitOnLastWindowClosed(false);

    EXPECT_EQ(exitCode, 0);
    // Ownership went to RunWindowProgram, so the pointer may dangle by now: compare it with null,
    // never follow it.
    EXPECT_NE(shown, nullptr);
    EXPECT_EQ(QCoreApplication::applicationName(), "Talvek Skyfold - Mendrake");
}

// A control whose click handler fails the way a programming error would.
class FailingButton : public QPushButton {
  public:
    using QPushButton::QPushButton;

  protected:
    void mousePressEvent(QMouseEvent*) override { throw std::logic_error("handler failed"); }
};

TEST(GuardedApplication, AnExceptionFromAnEventHandlerIsReportedShownAndTheProgramGoesOn) {
    const mendrake::test::TempFolder folder("guarded_application");
    const std::string logs = folder.Path() + "Logs/";
    InstallCrashReporter(logs);
    FailingButton button("fail");
    button.show();
    MessageBoxAnswer answer;
    answer.ArmAndWaitForTheBox();

    QTest::mouseClick(&button, Qt::LeftButton);
    // Holds whether the box was answered during the click or comes up afterwards. The checks below
    // need the recorded answer, hence ASSERT.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !answer.text.isEmpty(); }, 5000));

    EXPECT_EQ(answer.objectName, "dlgError");
    EXPECT_EQ(answer.icon, QMessageBox::Critical);
    EXPECT_EQ(answer.text, "std::logic_error: handler failed");

    std::ifstream reportFile(logs + kCrashReportFileName);
    std::stringstream report;
    report << reportFile.rdbuf();
    EXPECT_NE(report.str().find("kind         : exception in event handler\n"), std::string::npos);
    EXPECT_NE(report.str().find("message      : std::logic_error: handler failed\n"),
              std::string::npos);

    // Still alive: events go on being delivered.
    bool delivered = false;
    QTimer::singleShot(0, [&] { delivered = true; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return delivered; }, 5000));
}

}  // namespace
}  // namespace mendrake::window::test
