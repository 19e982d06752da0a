// The task-name box driven through a real X server: the keys are typed with xdotool, so they
// reach the completion list the way a user's keys do (the list is a popup window that grabs
// the keyboard, which the offscreen tests never see). Run under `xvfb-run -a` with
// QT_QPA_PLATFORM=xcb; tests/CMakeLists.txt registers it that way.
#include <QAbstractItemView>
#include <QCompleter>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <cstdlib>
#include <string>
#include <vector>

#include "gui/gui_test_support.h"

namespace mendrake::window::test {
namespace {

// A small catalogue: "vacu" offers the three vacuum tasks in this order.
const QStringList kCatalogue = {"DBReindex", "DBVacuum", "DBVacuumFull", "DBVacuumAnalyze",
                                "FixUnicodeNames"};

// Sent after every sequence; once the window has seen it released, every key before it has
// been handled, so what the window did can be read without waiting for nothing to happen.
constexpr const char* kMarkerKey = "F12";

class MarkerWatch : public QObject {
  public:
    bool seen = false;

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::KeyRelease &&
            static_cast<QKeyEvent*>(event)->key() == Qt::Key_F12)
            seen = true;
        return false;
    }
};

// One xdotool command line; returns its error output when it fails.
std::string Xdotool(const QStringList& arguments) {
    QProcess xdotool;
    xdotool.start("xdotool", arguments);
    if (!xdotool.waitForFinished(10000) || xdotool.exitStatus() != QProcess::NormalExit ||
        xdotool.exitCode() != 0) {
        return "xdotool " + arguments.join(' ').toStdString() + ": " +
               xdotool.errorString().toStdString() + " " +
               xdotool.readAllStandardError().toStdString();
    }
    return {};
}

// What the user does: type a text, press a key (xdotool key names), click a row of the list.
struct Step {
    enum Kind { Type, Key, ClickRow } kind;
    QString what;
    int row = 0;
};
Step Typed(const char* text) {
    return {Step::Type, text};
}
Step Pressed(const char* key) {
    return {Step::Key, key};
}
Step Clicked(int row) {
    return {Step::ClickRow, {}, row};
}

class CompletionKeysTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(QGuiApplication::platformName(), "xcb")
            << "needs a real X display: run under `xvfb-run -a` with QT_QPA_PLATFORM=xcb";
        ASSERT_FALSE(QStandardPaths::findExecutable("xdotool").isEmpty())
            << "xdotool is missing: scripts/setup installs it";
        qApp->installEventFilter(&marker_);
    }
    void TearDown() override { qApp->removeEventFilter(&marker_); }

    // Shows the window and gives it the keyboard, as a user's click into it would.
    void ShowAndFocus(ScriptedWindow& w) {
        w.window->move(40, 40);
        w.window->show();
        w.window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w.window.get()));
        w.Control<QLineEdit>("edtTaskName")->setFocus();
    }

    void Do(ScriptedWindow& w, const Step& step) {
        std::string failure;
        switch (step.kind) {
            case Step::Type:
                failure = Xdotool({"type", "--delay", "30", step.what});
                break;
            case Step::Key:
                failure = Xdotool({"key", step.what});
                break;
            case Step::ClickRow: {
                QAbstractItemView* list = w.Control<QLineEdit>("edtTaskName")->completer()->popup();
                ASSERT_TRUE(WaitForMarker());  // the list shows what was typed before
                ASSERT_TRUE(list->isVisible()) << "no list to click in";
                const QModelIndex index = list->model()->index(step.row, 0);
                const QPoint at = list->viewport()->mapToGlobal(list->visualRect(index).center());
                failure = Xdotool({"mousemove", "--sync", QString::number(at.x()),
                                   QString::number(at.y()), "click", "1"});
                break;
            }
        }
        ASSERT_EQ(failure, "");
    }

    // Sends the marker and waits until the window has handled it.
    bool WaitForMarker() {
        marker_.seen = false;
        if (const std::string failure = Xdotool({"key", kMarkerKey}); !failure.empty()) {
            ADD_FAILURE() << failure;
            return false;
        }
        return QTest::qWaitFor([this] { return marker_.seen; }, 5000);
    }

    MarkerWatch marker_;
};

TEST_F(CompletionKeysTest, EnterReturnKeypadEnterClickAndEscapeOnTheCompletionList) {
    const struct {
        const char* what;
        std::vector<Step> steps;
        const char* box;                // the box's text afterwards
        std::vector<std::string> runs;  // the runs started, by the names they were given
        bool listOpen;                  // the completion list is still open
    } cases[] = {
        {"Return on a highlighted name takes it without a run",
         {Typed("vacu"), Pressed("Down"), Pressed("Return")},
         "DBVacuum",
         {},
         false},
        {"keypad Enter on a highlighted name takes it without a run",
         {Typed("vacu"), Pressed("Down"), Pressed("Down"), Pressed("KP_Enter")},
         "DBVacuumFull",
         {},
         false},
        {"a click on a name takes it without a run",
         {Typed("vacu"), Clicked(2)},
         "DBVacuumAnalyze",
         {},
         false},
        {"the next Return runs the name taken",
         {Typed("vacu"), Pressed("Down"), Pressed("Return"), Pressed("Return")},
         "DBVacuum",
         {"DBVacuum"},
         false},
        {"the next keypad Enter runs the name taken",
         {Typed("vacu"), Pressed("Down"), Pressed("KP_Enter"), Pressed("KP_Enter")},
         "DBVacuum",
         {"DBVacuum"},
         false},
        {"Return with the list open and nothing highlighted runs the name in the box",
         {Typed("DBVacuumFull"), Pressed("Return")},
         "DBVacuumFull",
         {"DBVacuumFull"},
         false},
        {"keypad Enter with the list open and nothing highlighted runs the name in the box",
         {Typed("vacuumanalyze"), Pressed("KP_Enter")},
         "vacuumanalyze",
         {"vacuumanalyze"},
         false},
        {"the list stays open while typing", {Typed("vacu")}, "vacu", {}, true},
        {"Escape closes the list and keeps the typed text",
         {Typed("vacu"), Pressed("Escape")},
         "vacu",
         {},
         false},
        {"Escape keeps the highlighted name the box shows",
         {Typed("vacu"), Pressed("Down"), Pressed("Escape")},
         "DBVacuum",
         {},
         false},
        {"a name not in the catalogue goes to the run, which refuses it, and stays in the box",
         {Typed("vacu"), Pressed("Escape"), Pressed("Return")},
         "vacu",
         {"vacu"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MainWindowOptions options;
        options.taskNames = kCatalogue;
        ScriptedWindow w(options);
        ASSERT_NO_FATAL_FAILURE(ShowAndFocus(w));
        auto* box = w.Control<QLineEdit>("edtTaskName");
        for (const Step& step : c.steps)
            ASSERT_NO_FATAL_FAILURE(Do(w, step));
        ASSERT_TRUE(WaitForMarker()) << "the window never saw the keys";

        EXPECT_EQ(box->text(), c.box);
        EXPECT_EQ(box->completer()->popup()->isVisible(), c.listOpen);
        EXPECT_EQ(w.window->IsRunning(), !c.runs.empty());
        if (!c.runs.empty()) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return w.backend->TaskNames() == c.runs; }, 5000));
        }
        EXPECT_EQ(w.backend->TaskNames(), c.runs);
    }
}

TEST_F(CompletionKeysTest, EscapeWithoutTheListCancelsTheRunAndWithTheListOnlyClosesIt) {
    const struct {
        const char* what;
        std::vector<Step> steps;  // after a run of "DBVacuum" was started with Return
        int asked;                // times the window asked whether to cancel
    } cases[] = {
        {"Escape with no list open asks to cancel the run", {Pressed("Escape")}, 1},
        {"Escape with the list open closes the list only",
         {Typed("x"), Pressed("BackSpace"), Pressed("Escape")},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MainWindowOptions options;
        options.taskNames = kCatalogue;
        int asked = 0;
        options.confirmCancel = [&](QWidget*) {
            ++asked;
            return false;
        };
        ScriptedWindow w(options);
        ASSERT_NO_FATAL_FAILURE(ShowAndFocus(w));
        auto* box = w.Control<QLineEdit>("edtTaskName");
        ASSERT_NO_FATAL_FAILURE(Do(w, Typed("DBVacuum")));
        ASSERT_NO_FATAL_FAILURE(Do(w, Pressed("Escape")));
        ASSERT_NO_FATAL_FAILURE(Do(w, Pressed("Return")));
        ASSERT_TRUE(WaitForMarker());
        ASSERT_TRUE(w.window->IsRunning());
        for (const Step& step : c.steps)
            ASSERT_NO_FATAL_FAILURE(Do(w, step));
        ASSERT_TRUE(WaitForMarker());

        EXPECT_EQ(asked, c.asked);
        EXPECT_FALSE(box->completer()->popup()->isVisible());
        EXPECT_TRUE(w.window->IsRunning());
    }
}

// The picture of the README: the list open under "vacu". Saved when
// MENDRAKE_COMPLETION_SCREENSHOT names a PNG file.
TEST_F(CompletionKeysTest, TheListOpensUnderTheBoxWithTheMatchingNames) {
    MainWindowOptions options;
    options.taskNames = kCatalogue;
    ScriptedWindow w(options);
    ASSERT_NO_FATAL_FAILURE(ShowAndFocus(w));
    ASSERT_NO_FATAL_FAILURE(Do(w, Typed("vacu")));
    ASSERT_TRUE(WaitForMarker());

    QAbstractItemView* list = w.Control<QLineEdit>("edtTaskName")->completer()->popup();
    ASSERT_TRUE(list->isVisible());
    QStringList shown;
    for (int row = 0; row < list->model()->rowCount(); ++row)
        shown.append(list->model()->index(row, 0).data().toString());
    EXPECT_EQ(shown, (QStringList{"DBVacuum", "DBVacuumFull", "DBVacuumAnalyze"}));

    if (const char* path = std::getenv("MENDRAKE_COMPLETION_SCREENSHOT")) {
        // Painted now and on the server, not when the event loop next gets to it.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(list));
        w.window->repaint();
        list->repaint();
        QGuiApplication::sync();
        const QRect area = w.window->frameGeometry().united(list->frameGeometry());
        const QPixmap screen =
            w.window->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
        EXPECT_TRUE(screen.save(path)) << path;
    }
}

}  // namespace
}  // namespace mendrake::window::test
