/*
 * Drives the main window with simulated keys, clicks and resizes, and checks its geometry, log,
 * run button, captions and dialogs. A run started here goes to the scripted backend, which logs
 * "[BEGIN]" and then blocks until the test calls Release or a cancel does; the lines come back
 * through the hooks into the log, and the end of the run turns IsRunning false. Between those two
 * points a test can look at the window while the run is held. In the usual mode the run works on
 * another thread, so its effects have to be waited for with the event loop turning, while effects
 * of a click itself are checked at once. A run still held at the end of a test is released by the
 * destructor of ScriptedWindow.
 */
#include "window/main_window.h"
#include "window/window_switches.h"

#include <QCompleter>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMovie>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "gui_test_support.h"
#include "tasks/catalogue/task_registry.h"

namespace mendrake::window::test {
namespace {

// The wait keeps processing events while it polls, which is what lets lines queued by a run's
// thread reach the log; a plain sleep would hold them back. It returns as soon as the condition
// holds, and false after 5000 ms, so callers must check the result.
bool WaitFor(const std::function<bool()>& condition) {
    return QTest::qWaitFor(condition, 5000);
}

TEST(MainWindowLayout, HasEveryControlWhereTheFormPutsIt) {
    ScriptedWindow w;
    w.window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.window.get()));

    // The numbers of this form fit together: the top panel's 35 and the log's 406 make the height
    // of 441, and the button ends at 536 + 80 = 616, which leaves 8 pixels to the right edge.
    EXPECT_EQ(w.window->size(), QSize(624, 441));
    EXPECT_EQ(w.Control<QWidget>("panTop")->geometry(), QRect(0, 0, 624, 35));
    EXPECT_EQ(w.Control<QLabel>("lblTaks")->pos(), QPoint(8, 11));
    EXPECT_EQ(w.Control<QLabel>("lblTaks")->text(), "Task name");
    EXPECT_EQ(w.Control<QLineEdit>("edtTaskName")->geometry(), QRect(69, 8, 461, 23));
    EXPECT_EQ(w.Control<QPushButton>("btnRun")->geometry(), QRect(536, 6, 80, 25));
    EXPECT_EQ(w.Control<QPushButton>("btnRun")->text(), "Run task");
    EXPECT_FALSE(w.Control<QPushButton>("btnRun")->isEnabled());
    // The spinner's place, x from 592 to 608, lies inside the button's, 536 to 616. The two share
    // the spot, so only one of them is meant to be seen at a time.
    EXPECT_EQ(w.Control<QLabel>("imgBuzerator")->geometry(), QRect(592, 8, 16, 16));
    EXPECT_TRUE(w.Control<QLabel>("imgBuzerator")->isHidden());
    EXPECT_EQ(w.Control<QPlainTextEdit>("mLog")->geometry(), QRect(0, 35, 624, 406));
    EXPECT_TRUE(w.Control<QPlainTextEdit>("mLog")->isReadOnly());
    EXPECT_EQ(w.Control<QPlainTextEdit>("mLog")->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_EQ(w.Control<QPlainTextEdit>("mLog")->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);

    // Qt gives -1 here for a font whose size was set in points, so this also holds the form to a
    // size in pixels, which the fixed geometry above depends on.
    EXPECT_EQ(w.window->font().pixelSize(), 11);
    EXPECT_EQ(w.window->font().family(), "Roboto");  // scripts/setup installs the font
    EXPECT_FALSE(w.window->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(w.window->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(w.window->windowFlags() & Qt::WindowSystemMenuHint);

    // The movie is asserted, not just expected, because the lines below go through the pointer.
    const QMovie* spinner = w.Control<QLabel>("imgBuzerator")->movie();
    ASSERT_NE(spinner, nullptr);
    EXPECT_TRUE(spinner->isValid());
    EXPECT_EQ(spinner->frameCount(), 8);

    // The picture itself: 16 x 16, 8 frames of 100 ms, looping for ever.
    QImageReader gif(spinner->fileName());
    EXPECT_EQ(gif.format(), "gif");
    EXPECT_EQ(gif.size(), QSize(16, 16));
    EXPECT_EQ(gif.imageCount(), 8);
    // Qt answers -1 for an endless loop but also after an error; the eight successful reads that
    // follow rule out the second meaning.
    EXPECT_EQ(gif.loopCount(), -1);
    // Each read moves the reader on by one frame, so the delay is asked for after the read and
    // belongs to the frame just taken.
    for (int frame = 0; frame < 8; ++frame) {
        ASSERT_FALSE(gif.read().isNull()) << frame;
        EXPECT_EQ(gif.nextImageDelay(), 100) << frame;
    }
}

// The window grows by 200 x 100 from its 624 x 441. The edit takes the whole extra width, 461 +
// 200 = 661, the button and the spinner move right by 200 with their sizes kept, and the log grows
// both ways to 824 x 506.
TEST(MainWindowLayout, TheEditStretchesAndTheButtonAndSpinnerKeepToTheRight) {
    ScriptedWindow w;
    w.window->show();
    w.window->resize(824, 541);

    EXPECT_EQ(w.Control<QLineEdit>("edtTaskName")->geometry(), QRect(69, 8, 661, 23));
    EXPECT_EQ(w.Control<QPushButton>("btnRun")->geometry(), QRect(736, 6, 80, 25));
    EXPECT_EQ(w.Control<QLabel>("imgBuzerator")->geometry(), QRect(792, 8, 16, 16));
    EXPECT_EQ(w.Control<QPlainTextEdit>("mLog")->geometry(), QRect(0, 35, 824, 506));
}

TEST(MainWindowTaskName, TheButtonFollowsTheTrimmedText) {
    // Blank means more than spaces: a text of control characters alone, 0x7F included, must leave
    // the button disabled too. A leading "!" is part of the name and is not trimmed away.
    const struct {
        const char* text;
        bool enabled;
    } cases[] = {
        {"", false},        {"   ", false},  {"\t \r\n", false},     {"\x01\x1f\x7f", false},
        {"DBVacuum", true}, {"  x  ", true}, {"\tDBVacuum\n", true}, {"!DBVacuum", true},
    };
    ScriptedWindow w;
    auto* edit = w.Control<QLineEdit>("edtTaskName");
    auto* button = w.Control<QPushButton>("btnRun");
    for (const auto& c : cases) {
        edit->setText(QString::fromUtf8(c.text));
        EXPECT_EQ(button->isEnabled(), c.enabled) << '"' << c.text << '"';
    }
}

TEST(MainWindowTaskName, EnterRunsTheTrimmedNameOnlyWhenTheButtonIsEnabledAndVisible) {
    ScriptedWindow w;
    w.window->show();
    auto* edit = w.Control<QLineEdit>("edtTaskName");

    edit->setText("   ");
    QTest::keyClick(edit, Qt::Key_Return);
    // Qt has separate key codes for the main Return key and the keypad's Enter, and both must be
    // refused for a blank name.
    QTest::keyClick(edit, Qt::Key_Enter);
    // A task name is recorded on the run's own thread, so a run started by mistake would not show
    // at once. The short wait gives it time to appear before the list is checked.
    QTest::qWait(20);
    EXPECT_TRUE(w.backend->TaskNames().empty()) << "blank name";

    edit->setText("  DBVacuum \t");
    QTest::keyClick(edit, Qt::Key_Return);
    // The backend notes the name before it blocks, so the count reaches 1 while the run is still
    // held, and the next Enter falls in the middle of a run.
    ASSERT_TRUE(WaitFor([&] { return w.backend->TaskNames().size() == 1; }));
    EXPECT_EQ(w.backend->TaskNames().front(), "DBVacuum");

    // The button is hidden while the run goes on: Enter does nothing.
    QTest::keyClick(edit, Qt::Key_Enter);
    QTest::qWait(20);
    EXPECT_EQ(w.backend->TaskNames().size(), 1u);

    w.backend->Release();
    ASSERT_TRUE(WaitFor([&] { return !w.window->IsRunning(); }));
    QTest::keyClick(edit, Qt::Key_Enter);
    // The first run used up its release, so this second one blocks in turn; it is left for the
    // window's destructor to let go.
    ASSERT_TRUE(WaitFor([&] { return w.backend->TaskNames().size() == 2; }));
}

TEST(MainWindowRun, HidesTheButtonFillsTheLogInOrderAndRestoresTheButtonOnlyAfterEnd) {
    ScriptedWindow w;
    w.window->show();
    auto* edit = w.Control<QLineEdit>("edtTaskName");
    auto* button = w.Control<QPushButton>("btnRun");
    auto* spinner = w.Control<QLabel>("imgBuzerator");
    auto* log = w.Control<QPlainTextEdit>("mLog");

    // What the log holds at the moment the button comes back.
    QStringList logWhenButtonReturned;
    // Qt sends a Show event to the button at the moment it reappears, and the filter copies the
    // log right then. A check made after the run could not tell whether the button came back
    // before the last lines. Returning false passes the event on to the button as usual.
    struct ShowWatcher : QObject {
        std::function<void()> onShow;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Show)
                onShow();
            return false;
        }
    } watcher;
    watcher.onShow = [&] { logWhenButtonReturned = LogTexts(log); };
    // The filter goes in after the window has been shown, so the button's first appearance is not
    // recorded. If the button never returned, the copy would stay empty and the comparison at the
    // end would fail.
    button->installEventFilter(&watcher);

    edit->setText("DBVacuum");
    QTest::mouseClick(button, Qt::LeftButton);
    // No wait stands between the click and these checks: the button, the spinner and the running
    // state must change inside the click, before the run's thread has had anything delivered.
    EXPECT_TRUE(button->isHidden());
    EXPECT_TRUE(spinner->isVisible());
    EXPECT_EQ(spinner->movie()->state(), QMovie::Running);
    EXPECT_TRUE(w.window->IsRunning());
    ASSERT_TRUE(WaitFor([&] { return LogTexts(log) == QStringList{"[BEGIN]"}; }));

    std::vector<std::string> lines;
    QStringList expected{"[BEGIN]"};
    // With this many lines an end of run that overtakes queued lines would show up. The log must
    // hold 1 + 5000 + 1 = 5002 entries, in order.
    for (int i = 0; i < 5000; ++i) {
        lines.push_back("line " + std::to_string(i));
        expected.append(QString::fromStdString(lines.back()));
    }
    expected.append("[END]");
    w.backend->Release(lines);

    ASSERT_TRUE(WaitFor([&] { return !w.window->IsRunning(); }));
    EXPECT_EQ(LogTexts(log), expected);
    EXPECT_EQ(logWhenButtonReturned, expected);
    EXPECT_FALSE(button->isHidden());
    EXPECT_TRUE(spinner->isHidden());
    EXPECT_EQ(spinner->movie()->state(), QMovie::NotRunning);
    // One entry means one run, and false means that it did not work on the window's thread.
    EXPECT_EQ(w.backend->OnWindowThread(), std::vector<bool>{false});
}

TEST(MainWindowRun, AStatusLineUnderTheLogShowsProgressFromAnyThreadDuringARunOnly) {
    ScriptedWindow w;
    w.window->show();
    auto* status = w.Control<QLabel>("lblProgress");
    auto* log = w.Control<QPlainTextEdit>("mLog");
    EXPECT_TRUE(status->isHidden());

    w.Control<QLineEdit>("edtTaskName")->setText("DBVacuumFull");
    QTest::mouseClick(w.Control<QPushButton>("btnRun"), Qt::LeftButton);
    EXPECT_TRUE(status->isVisible());
    // The status line takes its 18 pixels from the log: 406 - 18 = 388, and 35 + 388 = 423 is
    // where the line starts.
    EXPECT_EQ(status->geometry(), QRect(0, 423, 624, 18));
    EXPECT_EQ(log->geometry(), QRect(0, 35, 624, 388));

    StatementProgress vacuum;
    vacuum.command = "VACUUM FULL";
    vacuum.relation = "public.<b>big</b>";  // shown as it is, never as markup
    vacuum.phase = "seq scanning heap";
    vacuum.done = 10;
    vacuum.total = 40;
    vacuum.unit = "blocks";
    // From a thread of its own, as the watcher reports.
    std::thread([&] { w.backend->Hooks().showProgress(vacuum); }).join();
    // The join only says that the hook has returned; the label changes once the window's event
    // loop has handled the report, hence the wait.
    ASSERT_TRUE(WaitFor([&] { return !status->text().isEmpty(); }));
    // The percentage comes from the two counts: 10 of 40 is 25%.
    EXPECT_EQ(status->text(),
              "VACUUM FULL public.<b>big</b>: seq scanning heap 25% (10 of 40 blocks)");
    EXPECT_EQ(status->textFormat(), Qt::PlainText);

    // An empty report clears the line while the run goes on, as between two statements that have
    // progress to show.
    std::thread([&] { w.backend->Hooks().showProgress(std::nullopt); }).join();
    ASSERT_TRUE(WaitFor([&] { return status->text().isEmpty(); }));

    // The line is filled again just before the run ends, so that the last check of this test has
    // an old text to find if the next run did not clear it.
    std::thread([&] { w.backend->Hooks().showProgress(vacuum); }).join();
    ASSERT_TRUE(WaitFor([&] { return !status->text().isEmpty(); }));
    w.backend->Release();
    ASSERT_TRUE(WaitFor([&] { return !w.window->IsRunning(); }));
    // Idle, the log fills the window again and the next run starts with an empty line.
    EXPECT_TRUE(status->isHidden());
    EXPECT_EQ(log->geometry(), QRect(0, 35, 624, 406));
    QTest::mouseClick(w.Control<QPushButton>("btnRun"), Qt::LeftButton);
    EXPECT_TRUE(status->text().isEmpty());
}

TEST(MainWindowRun, CloseIsRefusedDuringARunAndAllowedAfter) {
    ScriptedWindow w;
    w.window->show();
    w.Control<QLineEdit>("edtTaskName")->setText("DBVacuum");
    QTest::mouseClick(w.Control<QPushButton>("btnRun"), Qt::LeftButton);

    EXPECT_FALSE(w.window->close());
    EXPECT_TRUE(w.window->isVisible());

    w.backend->Release();
    ASSERT_TRUE(WaitFor([&] { return !w.window->IsRunning(); }));
    // The test environment has switched off quitting on the last closed window, so this close does
    // not ask the application shared by all tests to quit.
    EXPECT_TRUE(w.window->close());
    EXPECT_FALSE(w.window->isVisible());
}

// Where the engineer asks for the cancel: the button, or Escape wherever the focus is in the
// window (the task box, the log after a click into it).
enum class CancelAsked { ByButton, ByEscapeInTaskBox, ByEscapeInLog };

// Both answers are tried with each of the three ways to ask, six windows in all. Each round builds
// its own window, so no run or count carries over.
TEST(MainWindowRun, CancelAsksFirstAndThenStopsTheRun) {
    for (const bool answer : {false, true}) {
        for (const CancelAsked how :
             {CancelAsked::ByButton, CancelAsked::ByEscapeInTaskBox, CancelAsked::ByEscapeInLog}) {
            SCOPED_TRACE(static_cast<int>(how));
            MainWindowOptions options;
            int asked = 0;
            // This callback stands for the question to the user, so no dialog blocks the test. It
            // holds references to the counter and the answer, which are declared before the window
            // and so outlive it.
            options.confirmCancel = [&](QWidget*) {
                ++asked;
                return answer;
            };
            ScriptedWindow w(options);
            w.window->show();
            w.window->activateWindow();
            // Keyboard focus needs an active window; without this wait the focus check in the
            // log's case could fail for reasons that have nothing to do with the cancel.
            ASSERT_TRUE(QTest::qWaitForWindowActive(w.window.get()));
            auto* cancel = w.Control<QPushButton>("btnCancel");
            auto* log = w.Control<QPlainTextEdit>("mLog");
            EXPECT_TRUE(cancel->isHidden());
            w.Control<QLineEdit>("edtTaskName")->setText("DBVacuumFull");
            QTest::mouseClick(w.Control<QPushButton>("btnRun"), Qt::LeftButton);
            ASSERT_FALSE(cancel->isHidden());
            switch (how) {
                case CancelAsked::ByButton:
                    QTest::mouseClick(cancel, Qt::LeftButton);
                    break;
                case CancelAsked::ByEscapeInTaskBox:
                    QTest::keyClick(w.Control<QLineEdit>("edtTaskName"), Qt::Key_Escape);
                    break;
                case CancelAsked::ByEscapeInLog:
                    // A text edit takes its mouse events on the viewport, so the click goes there,
                    // while the focus and the key belong to the log itself.
                    QTest::mouseClick(log->viewport(), Qt::LeftButton);
                    ASSERT_TRUE(log->hasFocus());
                    QTest::keyClick(log, Qt::Key_Escape);
                    break;
            }
            EXPECT_EQ(asked, 1);
            // With "yes" the backend's Cancel also releases the held run, so no Release is needed
            // to see it end. With "no" nothing may reach the backend, and the run stays held.
            EXPECT_EQ(w.backend->Cancels(), answer ? 1 : 0) << answer;
            if (answer) {
                ASSERT_TRUE(WaitFor([&] { return !w.window->IsRunning(); }));
                EXPECT_TRUE(
                    LogTexts(log).contains("[[[ ERROR The run was cancelled by the user ]]]"));
                EXPECT_TRUE(cancel->isHidden());
                // Idle, Escape in the log asks nothing.
                QTest::keyClick(log, Qt::Key_Escape);
                EXPECT_EQ(asked, 1);
                EXPECT_TRUE(w.window->close());
            } else {
                EXPECT_TRUE(w.window->IsRunning());
                EXPECT_FALSE(w.window->close());
            }
        }
    }
}

TEST(MainWindowRun, TheButtonAndTheCloseComeBackWhenTheEndOfARunFails) {
    ScriptedWindow w;
    w.window->show();
    // From here the backend throws after "[END]" and never calls runFinished. The window must
    // therefore leave its running state by another way than the hook, or it could never be closed
    // again.
    w.backend->FailAfterEnd();
    w.Control<QLineEdit>("edtTaskName")->setText("DBVacuum");
    QTest::mouseClick(w.Control<QPushButton>("btnRun"), Qt::LeftButton);
    w.backend->Release();
    ASSERT_TRUE(WaitFor([&] { return !w.window->IsRunning(); }));
    EXPECT_FALSE(w.Control<QPushButton>("btnRun")->isHidden());
    EXPECT_TRUE(w.window->close());
}

TEST(MainWindowRun, TheHangMonitorSwitchRunsOnTheWindowThreadAndEndsIdle) {
    MainWindowOptions options;
    options.monitorMainThreadHangs = true;
    ScriptedWindow w(options);
    w.window->show();
    // The release has to come before the click. In this mode the run blocks the window's own
    // thread, so a later Release in this test would never be reached. The backend keeps the
    // go-ahead until a run takes it.
    w.backend->Release({"inside"});  // let the run through at once

    w.Control<QLineEdit>("edtTaskName")->setText("DBVacuum");
    QTest::mouseClick(w.Control<QPushButton>("btnRun"), Qt::LeftButton);

    // Everything happened inside the click: no thread, no queue.
    EXPECT_EQ(w.backend->OnWindowThread(), std::vector<bool>{true});
    EXPECT_EQ(LogTexts(w.Control<QPlainTextEdit>("mLog")),
              (QStringList{"[BEGIN]", "inside", "[END]"}));
    EXPECT_FALSE(w.window->IsRunning());
    EXPECT_FALSE(w.Control<QPushButton>("btnRun")->isHidden());
    EXPECT_TRUE(w.Control<QLabel>("imgBuzerator")->isHidden());
}

TEST(MainWindowLog, LinesFromAnyThreadArriveInOrderAndTheWindowThreadsAtOnce) {
    ScriptedWindow w;
    auto* log = w.Control<QPlainTextEdit>("mLog");

    std::thread worker([&] {
        for (int i = 0; i < 3; ++i)
            w.window->DoLog("queued " + std::to_string(i));
    });
    // Joining blocks the window's thread with no event loop turning, so DoLog must return without
    // waiting for the window. After the join all three lines are queued and none is shown.
    worker.join();
    EXPECT_TRUE(LogTexts(log).isEmpty()) << "queued lines wait for the event loop";

    // On the window thread the line goes in at once, behind what was queued before it.
    w.window->DoLog("direct");
    EXPECT_EQ(LogTexts(log), (QStringList{"queued 0", "queued 1", "queued 2", "direct"}));
    QCoreApplication::processEvents();
    // The direct call had to bring in the queued lines first. Processing events now must not add
    // them a second time, so the count stays at 4.
    EXPECT_EQ(LogTexts(log).size(), 4);
}

// Lines carry values from the database; the log shows their control characters and broken
// UTF-8 as escapes, never as they are.
TEST(MainWindowLog, ControlCharactersAreShownEscaped) {
    ScriptedWindow w;
    auto* log = w.Control<QPlainTextEdit>("mLog");
    // The byte 0x1B must come out as the four characters \x1B, and 0xFF, which cannot occur in
    // valid UTF-8, as \xFF. Raw, such bytes could be taken for terminal commands wherever the
    // log's text is pasted.
    w.window->DoLog("Fixing Hosts.Id=1 Old=\"\x1b]0;pwned\x07\x1b[2J \xff\" New=\"x\"");
    EXPECT_EQ(
        LogTexts(log),
        (QStringList{"Fixing Hosts.Id=1 Old=\"\\x1B]0;pwned\\x07\\x1B[2J \\xFF\" New=\"x\""}));
    // Line feeds are let through because toPlainText puts them between the log's lines.
    for (const QChar c : log->toPlainText())
        EXPECT_FALSE(c.category() == QChar::Other_Control && c != u'\n')
            << static_cast<int>(c.unicode());
}

TEST(MainWindowCaption, ShowsTheBuildTimeInLocalTime) {
    // 2024-08-22 05:49:56 UTC on a machine two hours east of UTC.
    const char* savedZone = std::getenv("TZ");
    // The value is copied because the pointer from getenv may no longer be valid after setenv;
    // later the pointer serves only to tell whether TZ was set.
    const std::string restore = savedZone != nullptr ? savedZone : "";
    // In this notation the sign is reversed: -2 means two hours ahead of UTC.
    setenv("TZ", "XST-2", 1);
    tzset();

    MainWindowOptions options;
    options.buildEpochSeconds = 1724305796;
    ScriptedWindow w(options);
    // Before the first show the caption has no build time yet; showing the window adds it.
    EXPECT_EQ(w.window->windowTitle(), "Talvek Skyfold - MendrakePG");
    w.window->show();

    // The expected text is worked out without the zone setting: the two hours are added by hand
    // and the result is read as UTC, so 05:49:56 becomes 07:49:56. The literal time checked below
    // keeps both sides from being wrong in the same way.
    std::time_t shifted = 1724305796 + 2 * 3600;
    std::tm fields{};
    gmtime_r(&shifted, &fields);
    char expected[128];
    std::strftime(expected, sizeof expected, "%x %X", &fields);
    EXPECT_EQ(w.window->windowTitle(),
              QString("Talvek Skyfold - MendrakePG (%1)").arg(QString::fromLocal8Bit(expected)));
    EXPECT_TRUE(w.window->windowTitle().contains("07:49:56"))
        << w.window->windowTitle().toStdString();
    EXPECT_EQ(w.window->BuildDate(), QString::fromLocal8Bit(expected));

    // An unset TZ and an empty one are different states, so each is put back as it was. The
    // restore lies at the end of the test: a fatal assertion added above it would return early and
    // leave the changed zone to later tests.
    if (savedZone != nullptr) {
        setenv("TZ", restore.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

TEST(MainWindowCaption, UnderADebuggerFixUnicodeNamesStartsByItself) {
    MainWindowOptions options;
    options.debuggerPresent = true;
    ScriptedWindow w(options);
    w.window->show();

    // Nothing is typed or clicked here; showing the window must fill the task box and start the
    // run, which then stays held by the backend.
    ASSERT_TRUE(WaitFor([&] { return w.backend->TaskNames().size() == 1; }));
    EXPECT_EQ(w.backend->TaskNames().front(), "FixUnicodeNames");
    EXPECT_EQ(w.Control<QLineEdit>("edtTaskName")->text(), "FixUnicodeNames");
    EXPECT_TRUE(w.window->IsRunning());
}

// The window runs on with a switch it does not know, as it always has, but a mistyped one must
// not go unnoticed: the run it meant to change would stop the suite's service all the same.
TEST(MainWindowSwitches, EachUnknownSwitchIsLoggedOnceWhenTheWindowIsShown) {
    // Known switches pass with "-" or "/", in any case, and with or without a value after "=". A
    // word without either sign, such as a task name, is not a switch at all.
    EXPECT_EQ(UnknownWindowSwitches({"-MonitorMainThreadHangs", "/skipcheckservicestatus",
                                     "-SKIPCLEARPOSTGRESENVVARIABLES", "-SQLMonitor",
                                     "/SQLMonitorFull", "-DBEnable_sslrootcert", "-dbenable_sslcrl",
                                     "-LockTimeout=30", "-LockTimeout", "DBVacuum"}),
              std::vector<std::string>{});
    // Names are compared whole: "-LockTimeouts=3" is not taken for "-LockTimeout", nor
    // "-SQLMonitorFul" for either of its neighbours. A lone "-" counts as unknown, and the order
    // given is kept.
    EXPECT_EQ(UnknownWindowSwitches({"-SkipCheckServiceStatsu", "DBVacuum", "/Frobnicate",
                                     "-LockTimeouts=3", "-SQLMonitorFul", "-"}),
              (std::vector<std::string>{"-SkipCheckServiceStatsu", "/Frobnicate", "-LockTimeouts=3",
                                        "-SQLMonitorFul", "-"}));

    MainWindowOptions options;
    options.unknownSwitches = {"-SkipCheckServiceStatsu", "/Frobnicate"};
    ScriptedWindow w(options);
    w.window->show();
    // The second show would log the same lines again if the logging were tied to every show.
    w.window->hide();
    w.window->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(LogTexts(w.Control<QPlainTextEdit>("mLog")),
              (QStringList{"Unknown switch ignored: -SkipCheckServiceStatsu",
                           "Unknown switch ignored: /Frobnicate"}));
    EXPECT_FALSE(w.window->IsRunning());
}

TEST(MainWindowTaskName, TheCompleterOffersTheDeclaredSpellingsForAnyCase) {
    MainWindowOptions options;
    options.taskNames = {"DBVacuum", "DBVacuumAnalyze", "DBReindex", "FixUnicodeNames"};
    ScriptedWindow w(options);
    QCompleter* completer = w.Control<QLineEdit>("edtTaskName")->completer();
    ASSERT_NE(completer, nullptr);

    // Sets the typed text and walks the matches row by row; setCurrentRow returns false past the
    // last one, which ends the loop, at once when nothing matches.
    const auto offered = [&](const QString& typed) {
        completer->setCompletionPrefix(typed);
        QStringList names;
        for (int row = 0; completer->setCurrentRow(row); ++row)
            names.append(completer->currentCompletion());
        return names;
    };
    EXPECT_EQ(offered("dbvac"), (QStringList{"DBVacuum", "DBVacuumAnalyze"}));
    // The match may lie anywhere in the name, not just at its start, and the answer has the
    // declared spelling, not the typed one.
    EXPECT_EQ(offered("INDEX"), (QStringList{"DBReindex"}));
    EXPECT_EQ(offered("unicode"), (QStringList{"FixUnicodeNames"}));
    EXPECT_TRUE(offered("nothing like it").isEmpty());
}

TEST(MainWindowTaskName, TheProgramsCompleterKnowsTheWholeCatalogue) {
    const MainWindowOptions options = MainWindowOptions::FromProcess();
    QStringList catalogue;
    for (const TaskDefinition& task : TaskCatalogue()) {
        catalogue.append(
            QString::fromUtf8(task.name.data(), static_cast<qsizetype>(task.name.size())));
    }
    ASSERT_FALSE(catalogue.isEmpty());
    // The comparison covers the order as well as the names, so a task added to the catalogue is
    // offered without a second list to keep up.
    EXPECT_EQ(options.taskNames, catalogue);

    ScriptedWindow w(options);
    QCompleter* completer = w.Control<QLineEdit>("edtTaskName")->completer();
    completer->setCompletionPrefix("dbvacuum");
    QStringList offered;
    for (int row = 0; completer->setCurrentRow(row); ++row)
        offered.append(completer->currentCompletion());
    // Asked for first because the loop below would pass on an empty list.
    EXPECT_TRUE(offered.contains("DBVacuum")) << offered.join(", ").toStdString();
    for (const QString& name : offered) {
        EXPECT_TRUE(catalogue.contains(name)) << name.toStdString();
        EXPECT_TRUE(name.contains("dbvacuum", Qt::CaseInsensitive)) << name.toStdString();
    }
}

}  // namespace
}  // namespace mendrake::window::test

namespace mendrake::window::test {
namespace {

// Ctrl+H opens the History dialog on what the reader gives; a store that cannot be read is said
// in the dialog instead of rows, and a window without a history has no dialog to open.
TEST(MainWindowHistory, CtrlHShowsTheRunsOrWhyThereAreNone) {
    RunEntry entry;
    entry.id = 7;
    entry.start.task = "DBVacuum";
    // A trial run is shown with "!" before its task name, as the table's cell is checked to say
    // below.
    entry.start.trial = true;
    entry.outcome = RunOutcome::Cancelled;
    entry.error = "The run was cancelled by the user";
    bool readable = true;
    MainWindowOptions options;
    // The reader looks at the flag on each call, so the test can make the same store unreadable
    // while the dialog is open.
    options.readHistory = [&]() -> std::vector<RunEntry> {
        if (!readable)
            throw RunHistoryError("The run history /x/MendrakeHistory.sqlite cannot be read");
        return {entry};
    };
    ScriptedWindow w(options);
    w.window->show();
    w.window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.window.get()));

    QTest::keyClick(w.window.get(), Qt::Key_H, Qt::ControlModifier);
    auto* table = w.Control<QTableWidget>("tblHistory");
    ASSERT_NE(table, nullptr);
    EXPECT_TRUE(table->isVisible());
    ASSERT_EQ(table->rowCount(), 1);
    EXPECT_EQ(table->item(0, 3)->text(), "!DBVacuum");
    EXPECT_EQ(table->item(0, 5)->text(), "cancelled");
    EXPECT_EQ(table->item(0, 10)->text(), "The run was cancelled by the user");

    readable = false;
    // The refresh must call the reader again. Its error is caught in the window, the old row goes,
    // so that stale runs do not stand beside the message, and the message appears word for word.
    QTest::mouseClick(w.Control<QPushButton>("btnHistoryRefresh"), Qt::LeftButton);
    EXPECT_EQ(table->rowCount(), 0);
    EXPECT_EQ(w.Control<QLabel>("lblHistoryStatus")->text(),
              "The run history /x/MendrakeHistory.sqlite cannot be read");

    ScriptedWindow without;
    without.window->show();
    without.window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(without.window.get()));
    QTest::keyClick(without.window.get(), Qt::Key_H, Qt::ControlModifier);
    // The lookup is made directly because Control reports a missing widget as a failure, and here
    // the missing widget is what is expected.
    EXPECT_EQ(without.window->findChild<QTableWidget*>("tblHistory"), nullptr);
}

}  // namespace
}  // namespace mendrake::window::test
