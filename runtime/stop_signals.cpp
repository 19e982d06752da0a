/*
 * Turns stop signals into data read from a descriptor, and decides what each one does to a run.
 * The source blocks the signals and drains them in a loop; the caller passes each number to the
 * reaction, which counts them and moves from cancelling, through an optional warning, to ending
 * the program.
 */
#include "runtime/stop_signals.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "runtime/diagnostic_log.h"

namespace mendrake {
namespace {

sigset_t StopSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

const char* StopSignalName(int signal) {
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

StopSignalSource::StopSignalSource() {
    ::signal(SIGPIPE, SIG_IGN);
    const sigset_t set = StopSignalSet();
    // Blocking comes before signalfd, since an unblocked signal would still get its default
    // action, which ends the process.
    if (const int error = pthread_sigmask(SIG_BLOCK, &set, nullptr); error != 0)
        throw std::system_error(error, std::generic_category(), "blocking the stop signals");
    // Non-blocking lets Take read until nothing is left; close-on-exec keeps the descriptor out of
    // programs started later.
    fd_ = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd_ < 0)
        throw std::system_error(errno, std::generic_category(), "signalfd for the stop signals");
}

StopSignalSource::~StopSignalSource() {
    ::close(fd_);
}

std::vector<int> StopSignalSource::Take() {
    std::vector<int> signals;
    signalfd_siginfo info{};
    while (true) {
        const ssize_t got = ::read(fd_, &info, sizeof info);
        if (got == static_cast<ssize_t>(sizeof info)) {
            signals.push_back(static_cast<int>(info.ssi_signo));
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        return signals;  // EAGAIN: nothing more pending
    }
}

std::vector<int> StopSignalSource::WaitAndTake(std::chrono::milliseconds timeout) {
    pollfd readable{fd_, POLLIN, 0};
    // A timeout and an interrupted poll both give an empty result, so empty does not prove that
    // the full time passed.
    if (::poll(&readable, 1, static_cast<int>(timeout.count())) <= 0)
        return {};
    return Take();
}

StopSignalReaction::StopSignalReaction(Hooks hooks) : hooks_(std::move(hooks)) {
    // Filled in here so that OnSignal can call it unchecked; the other hooks may stay empty and
    // are tested before use.
    if (!hooks_.endProgram)
        hooks_.endProgram = [](int exitCode) { std::_Exit(exitCode); };
}

void StopSignalReaction::Tell(const std::string& line) const {
    if (hooks_.tell)
        hooks_.tell(line);
}

void StopSignalReaction::TellAndLog(const std::string& line) const {
    LogToFile(line);
    Tell(line);
}

void StopSignalReaction::OnSignal(int signal) {
    const std::string name = StopSignalName(signal);
    if (++received_ == 1) {
        Tell(kCancellingMessage);
        LogToFile(name + ": cancelling the run");
        if (hooks_.cancel)
            hooks_.cancel();
        return;
    }
    // Once the warning is given the hook is not asked again, so the next signal ends the program
    // even if the step is still running.
    if (!warnedOfThird_ && hooks_.mustFinishStep && hooks_.mustFinishStep()) {
        warnedOfThird_ = true;
        TellAndLog(name +
                   " again: the database service is being started again before the program "
                   "ends; one more signal ends the program at once and may leave it stopped");
        return;
    }
    TellAndLog(name + (warnedOfThird_ ? " a third time" : " again") + ": the program ends at once");
    // SIGINT is 2, so it ends with 130; SIGTERM, 15, gives 143.
    hooks_.endProgram(128 + signal);
}

}  // namespace mendrake
