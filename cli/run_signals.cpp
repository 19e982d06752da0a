#include "cli/run_signals.h"

#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "runtime/diagnostic_log.h"

namespace mendrake::cli {
namespace {

sigset_t RunSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

RunSignals::RunSignals(std::function<void()> onFirst) : onFirst_(std::move(onFirst)) {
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
    bool first = true;
    while (!stop_.load()) {
        const int sig = ::sigtimedwait(&set, nullptr, &step);
        if (sig < 0)
            continue;  // timeout or EINTR
        if (!first) {
            LogToFile("Second stop signal: the program ends at once");
            std::_Exit(128 + sig);
        }
        first = false;
        LogToFile(sig == SIGINT ? "SIGINT: cancelling the run" : "SIGTERM: cancelling the run");
        if (onFirst_)
            onFirst_();
    }
}

}  // namespace mendrake::cli
