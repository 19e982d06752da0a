#pragma once

#include <QObject>
#include <optional>

#include "runtime/stop_signals.h"

class QSocketNotifier;

namespace mendrake::window {

class TfrmMain;

// The stop signals (SIGINT, SIGTERM, SIGHUP) for the window, read in its event loop: the
// source's descriptor wakes a notifier, so nothing is done in a handler. During a run they do
// what they do in mendrake-cli (StopSignalReaction): the first cancels the run without a
// question and says so in the log and on the terminal that started the program, a second never
// leaves the database service down. With no run under way the window is closed as by its close
// button, and the program ends as it always does. A run on the window thread
// (-MonitorMainThreadHangs) sees its signals once it is over.
class WindowStopSignals : public QObject {
    Q_OBJECT
  public:
    WindowStopSignals(StopSignalSource& source, TfrmMain& window);
    ~WindowStopSignals() override;

  private:
    void SignalsPending();

    StopSignalSource& source_;
    TfrmMain& window_;
    QSocketNotifier* notifier_ = nullptr;
    std::optional<StopSignalReaction> reaction_;  // of the run it counts for
    int reactionRun_ = 0;
};

}  // namespace mendrake::window
