#include "cli/run_signals.h"

#include <unistd.h>

#include <chrono>
#include <string>

namespace mendrake::cli {
namespace {

// Straight to the terminal, past any buffer: the user sees it while the step is still running.
// On a terminal the line the cursor stands on is cleared first: a run's status line stands
// there (it is drawn again with the next report), and the line must not be glued to it. After a
// SIGHUP there may be no terminal any more; the diagnostic log has the line anyway.
void SayOnTerminal(const std::string& text) {
    const std::string line = (::isatty(STDERR_FILENO) == 1 ? "\r\033[K" : "") + text + "\n";
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace

RunSignals::RunSignals(std::function<void()> cancel, std::function<bool()> mustFinishStep)
    : reaction_({.cancel = std::move(cancel),
                 .mustFinishStep = std::move(mustFinishStep),
                 .tell = SayOnTerminal,
                 .endProgram = {}}) {
    waiter_ = std::thread([this] { Wait(); });
}

RunSignals::~RunSignals() {
    stop_.store(true);
    waiter_.join();
}

void RunSignals::Wait() {
    // A short timeout lets the destructor end the wait without a signal of its own.
    while (!stop_.load()) {
        for (const int signal : source_.WaitAndTake(std::chrono::milliseconds(200)))
            reaction_.OnSignal(signal);
    }
}

}  // namespace mendrake::cli
