/*
 * Turns pending stop signals into actions on the main window from its event loop. The notifier
 * fires when the source's descriptor is readable, and SignalsPending takes the waiting signals and
 * either closes the idle window or passes them to the current run's reaction.
 */
#include "window/window_stop_signals.h"

#include <unistd.h>

#include <QSocketNotifier>
#include <string>

#include "runtime/diagnostic_log.h"
#include "window/main_window.h"

namespace mendrake::window {
namespace {

// The terminal that started the window, if any; after a SIGHUP there may be none.
void SayOnTerminal(const std::string& text) {
    const std::string line = text + "\n";
    // A failed write is ignored, since the terminal may be gone.
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace

WindowStopSignals::WindowStopSignals(StopSignalSource& source, TfrmMain& window)
    : source_(source), window_(window) {
    notifier_ = new QSocketNotifier(source_.Fd(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { SignalsPending(); });
}

WindowStopSignals::~WindowStopSignals() = default;

void WindowStopSignals::SignalsPending() {
    for (const int signal : source_.Take()) {
        if (!window_.IsRunning()) {
            reaction_.reset();
            LogToFile(std::string(StopSignalName(signal)) + ": closing the window");
            window_.close();
            continue;
        }
        // The reaction lives across signals of one run so that it can tell a second from a first.
        // A signal in run 4 after one in run 3 starts a new reaction.
        if (!reaction_ || reactionRun_ != window_.RunNumber()) {
            reactionRun_ = window_.RunNumber();
            reaction_.emplace(StopSignalReaction::Hooks{
                .cancel = [this] { window_.CancelWithoutAsking(); },
                .mustFinishStep = [this] { return window_.DatabaseServiceDown(); },
                .tell =
                    [this](const std::string& line) {
                        SayOnTerminal(line);
                        window_.ShowNotice(line);
                    },
                .endProgram = {}});
        }
        reaction_->OnSignal(signal);
    }
}

}  // namespace mendrake::window
