#include "cli/run_signals.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>

#include "runtime/diagnostic_log.h"

namespace mendrake::cli {
namespace {

sigset_t RunSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

const char* SignalName(int signal) {
    switch (signal) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "signal";
    }
}

// Straight to the terminal, past any buffer: the user sees it while the step is still running.
// On a terminal the line the cursor stands on is cleared first: a run's status line stands
// there (it is drawn again with the next report), and the line must not be glued to it. After a
// SIGHUP there may be no terminal any more; the diagnostic log has the line anyway.
void SayOnTerminal(const std::string& text) {
    const std::string line = (::isatty(STDERR_FILENO) == 1 ? "\r\033[K" : "") + text + "\n";
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
}

void SayAndLog(const std::string& text) {
    LogToFile(text);
    SayOnTerminal(text);
}

}  // namespace

RunSignals::RunSignals(std::function<void()> cancel, std::function<bool()> mustFinishStep)
    : cancel_(std::move(cancel)), mustFinishStep_(std::move(mustFinishStep)) {
    ::signal(SIGPIPE, SIG_IGN);
    const sigset_t set = RunSignalSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    waiter_ = std::thread([this] { Wait(); });
}

RunSignals::~RunSignals() {
    stop_.store(true);
    waiter_.join();
}

void RunSignals::Wait() {
    const sigset_t set = RunSignalSet();
    // A short timeout lets the destructor end the wait without a signal of its own.
    const timespec step{0, 200 * 1000 * 1000};
    while (!stop_.load()) {
        const int signal = ::sigtimedwait(&set, nullptr, &step);
        if (signal < 0)
            continue;  // timeout or EINTR
        if (++received_ > 1) {
            Again(signal);
            continue;
        }
        SayOnTerminal(kCancellingMessage);
        LogToFile(std::string(SignalName(signal)) + ": cancelling the run");
        if (cancel_)
            cancel_();
    }
}

void RunSignals::Again(int signal) {
    if (!warnedOfThird_ && mustFinishStep_ && mustFinishStep_()) {
        warnedOfThird_ = true;
        SayAndLog(std::string(SignalName(signal)) +
                  " again: the database service is being started again before the program "
                  "ends; one more signal ends the program at once and may leave it stopped");
        return;
    }
    SayAndLog(std::string(SignalName(signal)) + (warnedOfThird_ ? " a third time" : " again") +
              ": the program ends at once");
    std::_Exit(128 + signal);
}

}  // namespace mendrake::cli
