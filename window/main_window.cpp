#include "window/main_window.h"

#include <QAbstractItemView>
#include <QCloseEvent>
#include <QCompleter>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMovie>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <exception>

#include "app/task_runner.h"
#include "platform/display_text.h"
#include "runtime/diagnostic_log.h"
#include "window/log_line_queue.h"
#include "window/task_name_completer.h"
#include "window/task_thread.h"
#include "window/text_trim.h"

// The spinner lives in a resource of this static library; nothing else would keep it linked.
static void InitWindowResources() {
    Q_INIT_RESOURCE(window);
}

namespace mendrake::window {
namespace {

// The designed client area and the positions in the top strip, for a window of that width;
// the edit stretches and the button and spinner keep their distance to the right edge.
constexpr int kClientWidth = 624;
constexpr int kClientHeight = 441;
constexpr int kTopHeight = 35;
constexpr QRect kLabelAt{8, 11, 0, 0};
constexpr QRect kEditAt{69, 8, 461, 23};
constexpr QRect kButtonAt{536, 6, 80, 25};
constexpr QRect kSpinnerAt{592, 8, 16, 16};
constexpr QRect kCancelAt{536, 6, 52, 25};  // beside the spinner, during a run
constexpr int kProgressHeight = 18;         // the status line under the log

QFont WindowFont() {
    QFont font = QFontDatabase::hasFamily("Roboto") ? QFont("Roboto") : QFont();
    font.setPixelSize(11);
    return font;
}

}  // namespace

QString FormatBuildDate(long long epochSeconds) {
    // The same text as the run's "Build: " line.
    return QString::fromStdString(
        FormatWindowDateTime(std::chrono::system_clock::from_time_t(epochSeconds)));
}

TfrmMain::TfrmMain(MainWindowOptions options, const RunBackendFactory& backendFactory,
                   QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint |
                          Qt::WindowCloseButtonHint),
      options_(std::move(options)) {
    InitWindowResources();
    setObjectName("frmMain");
    setWindowTitle(kMainWindowCaption);
    setFont(WindowFont());
    CreateControls();
    resize(kClientWidth, kClientHeight);

    RunHooks hooks;
    hooks.showLine = [this](const std::string& line) { ShowLine(line); };
    hooks.runFinished = [this] { RunFinished(); };
    hooks.showProgress = [this](const std::optional<StatementProgress>& progress) {
        ShowProgress(progress);
    };
    hooks.runOnWindowThreadAndWait = [this](const std::function<void()>& work) {
        RunOnWindowThreadAndWait(work);
    };
    backend_ = backendFactory(std::move(hooks));
}

TfrmMain::~TfrmMain() {
    // Closing is refused during a run, so a thread can only be left when the program ends
    // some other way: let it finish before the window it reports to goes.
    FTaskThread.reset();
}

void TfrmMain::CreateControls() {
    panTop = new QWidget(this);
    panTop->setObjectName("panTop");

    lblTaks = new QLabel("Task name", panTop);
    lblTaks->setObjectName("lblTaks");

    edtTaskName = new QLineEdit(panTop);
    edtTaskName->setObjectName("edtTaskName");
    edtTaskName->setCompleter(CreateTaskNameCompleter(options_.taskNames, edtTaskName));
    edtTaskName->installEventFilter(this);
    // While the list is open it takes the keys, and the completer hands them to the box
    // past the box's filter: the list needs a filter of its own, installed after the
    // completer's so that it sees the keys first.
    completionList_ = edtTaskName->completer()->popup();
    completionList_->installEventFilter(this);
    connect(edtTaskName, &QLineEdit::textChanged, this, [this] { edtTaskNameChange(); });

    btnRun = new QPushButton("Run task", panTop);
    btnRun->setObjectName("btnRun");
    btnRun->setEnabled(false);
    connect(btnRun, &QPushButton::clicked, this, [this] { btnRunClick(); });

    btnCancel = new QPushButton("Cancel", panTop);
    btnCancel->setObjectName("btnCancel");
    btnCancel->setToolTip("Stops the running task (Esc)");
    btnCancel->hide();
    connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });

    imgBuzerator = new QLabel(panTop);
    imgBuzerator->setObjectName("imgBuzerator");
    spinner_ = new QMovie(":/mendrake/spinner.gif", QByteArray(), imgBuzerator);
    imgBuzerator->setMovie(spinner_);
    imgBuzerator->hide();

    mLog = new QPlainTextEdit(this);
    mLog->setObjectName("mLog");
    mLog->setReadOnly(true);
    mLog->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    mLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    logQueue_ = new LogLineQueue(mLog);
    // Escape asks to cancel wherever the focus is in the window (the log after a click, the
    // button): a shortcut of the window, not a key of the task box alone.
    auto* cancelKey = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    cancelKey->setContext(Qt::WindowShortcut);
    connect(cancelKey, &QShortcut::activated, this, [this] {
        // Under a window system the shortcut sees the key before the completion list does: the
        // open list still only closes, as its own Escape would.
        if (completionList_ != nullptr && completionList_->isVisible()) {
            CompletionListKeyDown(Qt::Key_Escape);
            return;
        }
        EscapePressed();
    });
    if (options_.surveyHealth) {
        auto* healthKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_H), this);
        connect(healthKey, &QShortcut::activated, this, [this] { ShowHealth(); });
    }
    if (options_.readHistory || options_.surveyHealth) {
        // The form's strip has no room for another button: the history is a key and a menu
        // entry away.
        if (options_.readHistory) {
            auto* historyKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_H), this);
            connect(historyKey, &QShortcut::activated, this, [this] { ShowHistory(); });
        }
        mLog->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(mLog, &QWidget::customContextMenuRequested, this,
                [this](const QPoint& at) { ShowLogMenu(at); });
    }

    lblProgress = new QLabel(this);
    lblProgress->setObjectName("lblProgress");
    lblProgress->setIndent(4);
    lblProgress->setTextFormat(Qt::PlainText);  // a query text is not markup
    lblProgress->hide();

    lblTaks->adjustSize();
    lblTaks->move(kLabelAt.topLeft());
    edtTaskName->setFocus();
}

void TfrmMain::ShowHistory() {
    if (history_ == nullptr)
        history_ = new HistoryDialog(options_.readHistory, this, options_.readRun);
    history_->Refresh();
    history_->show();
    history_->raise();
    history_->activateWindow();
}

// Choosing a task there fills the task box only: a run still needs "Run task".
void TfrmMain::ShowHealth() {
    if (health_ == nullptr) {
        health_ = new HealthDialog(
            options_.surveyHealth,
            [this](const QString& task) {
                if (!running_)
                    edtTaskName->setText(task);
            },
            this);
    }
    health_->Refresh();
    health_->show();
    health_->raise();
    health_->activateWindow();
}

void TfrmMain::ShowLogMenu(const QPoint& at) {
    QMenu* menu = mLog->createStandardContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addSeparator();
    if (options_.readHistory) {
        QAction* history = menu->addAction("History...");
        history->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
        connect(history, &QAction::triggered, this, [this] { ShowHistory(); });
    }
    if (options_.surveyHealth) {
        QAction* health = menu->addAction("Health...");
        health->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_H));
        connect(health, &QAction::triggered, this, [this] { ShowHealth(); });
    }
    menu->popup(mLog->viewport()->mapToGlobal(at));
}

void TfrmMain::PlaceControls() {
    const int width = this->width();
    const int stretch = width - kClientWidth;
    panTop->setGeometry(0, 0, width, kTopHeight);
    edtTaskName->setGeometry(kEditAt.x(), kEditAt.y(), std::max(0, kEditAt.width() + stretch),
                             kEditAt.height());
    btnRun->setGeometry(kButtonAt.translated(stretch, 0));
    imgBuzerator->setGeometry(kSpinnerAt.translated(stretch, 0));
    btnCancel->setGeometry(kCancelAt.translated(stretch, 0));
    // The status line takes its room from the log during a run only; idle, the log fills the
    // window as the form has it.
    const int statusHeight = lblProgress->isHidden() ? 0 : kProgressHeight;
    const int logHeight = std::max(0, height() - kTopHeight - statusHeight);
    mLog->setGeometry(0, kTopHeight, width, logHeight);
    lblProgress->setGeometry(0, kTopHeight + logHeight, width, statusHeight);
}

void TfrmMain::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    PlaceControls();
}

void TfrmMain::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!shown_) {
        shown_ = true;
        FormShow();
    }
}

void TfrmMain::FormShow() {
    FBuildDate = FormatBuildDate(options_.buildEpochSeconds);
    setWindowTitle(QString("%1 (%2)").arg(kMainWindowCaption, FBuildDate));
    for (const std::string& unknown : options_.unknownSwitches)
        DoLog("Unknown switch ignored: " + unknown);
    if (options_.debuggerPresent) {
        // Behind the show, so the window is on screen before the task begins.
        QTimer::singleShot(0, this, [this] {
            edtTaskName->setText(kDebuggerAutoStartTask);
            btnRunClick();
        });
    }
}

void TfrmMain::closeEvent(QCloseEvent* event) {
    // Refused without a word while a task runs; "Cancel" (or Esc) stops a run.
    if (running_) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void TfrmMain::edtTaskNameChange() {
    btnRun->setEnabled(!TrimBlanksAndControls(edtTaskName->text()).isEmpty());
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
    if (watched == edtTaskName && event->type() == QEvent::KeyPress) {
        return edtTaskNameKeyDown(static_cast<QKeyEvent*>(event)->key());
    }
    if (watched == completionList_ && event->type() == QEvent::KeyPress) {
        return CompletionListKeyDown(static_cast<QKeyEvent*>(event)->key());
    }
    return QWidget::eventFilter(watched, event);
}

bool TfrmMain::edtTaskNameKeyDown(int key) {
    if (key == Qt::Key_Escape && running_) {
        EscapePressed();
        return true;
    }
    if (key != Qt::Key_Return && key != Qt::Key_Enter)
        return false;
    if (btnRun->isEnabled() && !btnRun->isHidden())
        btnRunClick();
    return true;
}

bool TfrmMain::CompletionListKeyDown(int key) {
    // Escape here only closes the list: it must not reach the box, where it cancels a run.
    if (key == Qt::Key_Escape) {
        completionList_->hide();
        return true;
    }
    if (key != Qt::Key_Return && key != Qt::Key_Enter)
        return false;
    const QModelIndex chosen = completionList_->currentIndex();
    completionList_->hide();
    if (chosen.isValid()) {
        // Choosing a name is not yet asking for its run: the next Enter runs it.
        edtTaskName->setText(chosen.data(edtTaskName->completer()->completionRole()).toString());
        return true;
    }
    // Nothing chosen: the list was only in the way of the Enter that runs the box's name.
    return edtTaskNameKeyDown(key);
}

void TfrmMain::btnRunClick() {
    if (running_)
        return;
    running_ = true;
    ++runNumber_;
    finishQueued_ = false;
    btnRun->hide();
    imgBuzerator->show();
    spinner_->start();
    lblProgress->clear();
    lblProgress->show();
    PlaceControls();
    // No cancel where the run blocks this thread: nothing could click it.
    btnCancel->setVisible(!options_.monitorMainThreadHangs);

    const std::string taskName = TrimBlanksAndControls(edtTaskName->text()).toStdString();
    // Whatever happens after the task (a failing end-of-run hook included), the run's end is
    // reported, so the button and the close come back.
    auto runAndFinish = [this, backend = backend_.get(), taskName] {
        struct Finish {
            TfrmMain* window;
            ~Finish() { window->RunFinished(); }
        } finish{this};
        backend->RunTaskInThread(taskName);
    };
    if (options_.monitorMainThreadHangs) {
        // The switch's mode: the run goes on this thread, so the hang monitor watches it; the
        // window does not answer until it returns.
        try {
            runAndFinish();
        } catch (const std::exception& e) {
            LogExceptionToFile(e, "Run on the window thread");
        }
        return;
    }
    FTaskThread = std::make_unique<TTaskThread>(std::move(runAndFinish));
}

void TfrmMain::DoLog(const std::string& text) {
    backend_->DoLog(text);
}

void TfrmMain::ShowLine(const std::string& line) {
    // Values from the database reach the log as they are; the widget gets them escaped.
    logQueue_->Push(QString::fromStdString(EscapeForDisplay(line)));
}

void TfrmMain::ShowProgress(const std::optional<StatementProgress>& progress) {
    // The watcher reports from a thread of its own; the label belongs to this one. The watcher
    // stops before the run's end is reported, so no report arrives after CleanUpRun.
    const QString text =
        progress ? QString::fromStdString(EscapeForDisplay(ProgressStatusText(*progress)))
                 : QString();
    QMetaObject::invokeMethod(
        this,
        [this, text] {
            if (running_)
                lblProgress->setText(text);
        },
        Qt::AutoConnection);
}

void TfrmMain::CancelWithoutAsking() {
    if (running_ && !options_.monitorMainThreadHangs)
        backend_->Cancel();
}

bool TfrmMain::DatabaseServiceDown() const {
    return running_ && backend_->DatabaseServiceDown();
}

void TfrmMain::ShowNotice(const std::string& text) {
    ShowLine(WindowLogLine(text));
}

void TfrmMain::EscapePressed() {
    // The completion list and a dialog of their own take their Escape first; everywhere else in
    // the window it asks to cancel the run.
    if (running_)
        btnCancelClick();
}

void TfrmMain::btnCancelClick() {
    if (!running_ || options_.monitorMainThreadHangs)
        return;
    const bool confirmed =
        options_.confirmCancel
            ? options_.confirmCancel(this)
            : QMessageBox::question(this, "Cancel the task",
                                    "Cancel the running task? The statement running now is "
                                    "stopped on the server and an open transaction is rolled "
                                    "back.",
                                    QMessageBox::Yes | QMessageBox::No,
                                    QMessageBox::No) == QMessageBox::Yes;
    if (confirmed && running_)
        backend_->Cancel();
}

void TfrmMain::RunFinished() {
    if (finishQueued_.exchange(true))
        return;  // already reported by the run itself
    if (QThread::currentThread() == thread()) {
        CleanUpRun();
        return;
    }
    // Queued behind the run's lines, so "[END]" is in the log before the button comes back.
    QMetaObject::invokeMethod(this, &TfrmMain::CleanUpRun, Qt::QueuedConnection);
}

void TfrmMain::CleanUpRun() {
    logQueue_->Flush();
    std::unique_ptr<TTaskThread> finished = std::move(FTaskThread);
    finished.reset();  // the thread is at its very end; this waits for it
    running_ = false;
    spinner_->stop();
    imgBuzerator->hide();
    btnCancel->hide();
    lblProgress->hide();
    PlaceControls();
    btnRun->show();
}

void TfrmMain::RunOnWindowThreadAndWait(const std::function<void()>& work) {
    if (QThread::currentThread() == thread()) {
        work();
        return;
    }
    // The lines logged before the work stay ahead of it; its failure goes back to the caller.
    std::exception_ptr failure;
    QMetaObject::invokeMethod(
        this,
        [this, &work, &failure] {
            logQueue_->Flush();
            try {
                work();
            } catch (...) {
                failure = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (failure)
        std::rethrow_exception(failure);
}

}  // namespace mendrake::window
