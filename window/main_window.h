#pragma once

#include <QStringList>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "window/health_dialog.h"
#include "window/history_dialog.h"
#include "window/run_backend.h"

class QAbstractItemView;
class QLabel;
class QLineEdit;
class QMovie;
class QPlainTextEdit;
class QPushButton;

namespace mendrake::window {

class LogLineQueue;
class TTaskThread;

inline constexpr const char* kMainWindowCaption = "Talvek Skyfold - MendrakePG";
// Started by itself when a debugger of the development environment is attached.
inline constexpr const char* kDebuggerAutoStartTask = "FixUnicodeNames";

struct MainWindowOptions {
    long long buildEpochSeconds = 0;      // the program's build time, UTC
    bool monitorMainThreadHangs = false;  // the switch: runs go on the window thread
    bool debuggerPresent = false;
    QStringList taskNames;  // the catalogue, in declared order, for completion
    // Switches on the command line that the window does not read; each is logged when the
    // window is first shown.
    std::vector<std::string> unknownSwitches;
    // Asks whether to cancel the run under way (default: a question box, answer No by default).
    std::function<bool(QWidget* parent)> confirmCancel;
    // Reads the newest runs for the History dialog (Ctrl+H, or the log's context menu); no
    // dialog without it.
    HistoryReader readHistory;
    // Reads one run whole for its details in the History dialog.
    RunReader readRun;
    // Surveys the database for the Health dialog (Ctrl+Shift+H, or the log's context menu); no
    // dialog without it.
    HealthSurveyor surveyHealth;

    // What the running process says: build time, command line, debugger, task registry.
    static MainWindowOptions FromProcess();
};

// The build time as the window shows it: local time in the user's short date and long time
// format.
QString FormatBuildDate(long long epochSeconds);

// The main window: a task-name box, "Run task", a busy spinner and the log of the run.
class TfrmMain : public QWidget {
    Q_OBJECT
  public:
    TfrmMain(MainWindowOptions options, const RunBackendFactory& backendFactory,
             QWidget* parent = nullptr);
    ~TfrmMain() override;

    // The window's log procedure; callable from any thread.
    void DoLog(const std::string& text);

    bool IsRunning() const { return running_; }
    // Counts the runs begun; tells one run from the next (a stop signal's count is per run).
    int RunNumber() const { return runNumber_; }
    // A stop signal's cancel: no question asked, the signal was the answer.
    void CancelWithoutAsking();
    // True while ending the program would leave the database service down.
    bool DatabaseServiceDown() const;
    // A line for the user in the window's log only, not in the diagnostic log (the stop signals
    // log their own line there).
    void ShowNotice(const std::string& text);
    const QString& BuildDate() const { return FBuildDate; }

  protected:
    void showEvent(QShowEvent* event) override;    // FormShow
    void closeEvent(QCloseEvent* event) override;  // FormCloseQuery
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void CreateControls();
    void PlaceControls();
    void FormShow();
    void edtTaskNameChange();
    bool edtTaskNameKeyDown(int key);
    bool CompletionListKeyDown(int key);
    void btnRunClick();
    void btnCancelClick();
    void ShowLine(const std::string& line);
    void ShowProgress(const std::optional<StatementProgress>& progress);  // any thread
    void RunFinished();
    void EscapePressed();
    void CleanUpRun();  // window thread, after the last line of a run
    void RunOnWindowThreadAndWait(const std::function<void()>& work);
    void ShowHistory();
    void ShowHealth();
    void ShowLogMenu(const QPoint& at);

    MainWindowOptions options_;
    std::unique_ptr<RunBackend> backend_;
    std::unique_ptr<TTaskThread> FTaskThread;
    QString FBuildDate;
    bool shown_ = false;
    bool running_ = false;
    int runNumber_ = 0;
    std::atomic<bool> finishQueued_{false};  // the run's end was reported (once per run)

    QWidget* panTop = nullptr;
    QLabel* lblTaks = nullptr;
    QLineEdit* edtTaskName = nullptr;
    QAbstractItemView* completionList_ = nullptr;  // the completer's popup
    QPushButton* btnRun = nullptr;
    QPushButton* btnCancel = nullptr;
    QLabel* imgBuzerator = nullptr;
    QMovie* spinner_ = nullptr;
    QPlainTextEdit* mLog = nullptr;
    QLabel* lblProgress = nullptr;  // what the running statement does, under the log
    LogLineQueue* logQueue_ = nullptr;
    HistoryDialog* history_ = nullptr;  // made when first asked for
    HealthDialog* health_ = nullptr;    // made when first asked for
};

}  // namespace mendrake::window
