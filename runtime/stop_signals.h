#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace mendrake {

// SIGINT (Ctrl-C), SIGTERM (`kill`, a service manager's stop, a logout) and SIGHUP (a dropped
// SSH session) as a file descriptor: the three are blocked in the calling thread and read from a
// signalfd, so no work is ever done in a handler and the reaction may log, lock and print like
// any code. Made before any other thread of the program, so every later thread inherits the
// blocked signals; they stay blocked after it goes (a late signal is dropped with the process,
// it never ends it half-way). Programs started through platform/ get an empty mask of their own.
// SIGPIPE is ignored: when an output goes away the run goes on.
class StopSignalSource {
  public:
    StopSignalSource();
    ~StopSignalSource();
    StopSignalSource(const StopSignalSource&) = delete;
    StopSignalSource& operator=(const StopSignalSource&) = delete;

    // Readable while a stop signal is pending: for an event loop's notifier or poll.
    int Fd() const { return fd_; }
    // The signals pending now, never blocks. The kernel keeps one of each number pending and
    // hands them out lowest number first, not in the order they came.
    std::vector<int> Take();
    // Waits up to `timeout` for a signal, then takes what is pending (for a thread without an
    // event loop).
    std::vector<int> WaitAndTake(std::chrono::milliseconds timeout);

  private:
    int fd_ = -1;
};

// What the stop signals of one run do, the same in both front ends. The first says at once that
// the run is being cancelled (a silent first Ctrl-C invites a second) and cancels it. A second
// ends the program, unless `mustFinishStep` says that ending now would leave the database
// service down: then it says so and the program goes on, and only a third one ends it. Every
// line goes to `tell` (the terminal, the window's log) and to the diagnostic log; the end is
// `endProgram` with the signal's exit code (128 + signal), std::_Exit unless a test says
// otherwise. One object per run, used on one thread.
class StopSignalReaction {
  public:
    struct Hooks {
        std::function<void()> cancel;
        std::function<bool()> mustFinishStep;
        std::function<void(const std::string& line)> tell;
        std::function<void(int exitCode)> endProgram;
    };
    explicit StopSignalReaction(Hooks hooks);

    void OnSignal(int signal);
    int Received() const { return received_; }

    static constexpr const char* kCancellingMessage =
        "Cancelling: waiting for the current step to stop...";

  private:
    void Tell(const std::string& line) const;
    void TellAndLog(const std::string& line) const;

    Hooks hooks_;
    int received_ = 0;
    bool warnedOfThird_ = false;
};

// "SIGINT", "SIGTERM", "SIGHUP"; "signal" for any other.
const char* StopSignalName(int signal);

}  // namespace mendrake
