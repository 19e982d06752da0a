#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace mendrake::cli {

// Ctrl-C, SIGTERM and SIGHUP (a dropped SSH session) during a run or a check. No work is done in
// a handler: the signals are blocked in every thread and one thread of this object takes them
// with sigwait, so its reaction may log, lock and print like any code.
//
// The first one says on standard error that the run is being cancelled (a silent first Ctrl-C
// invites a second) and calls `cancel`. A second one ends the program at once, unless
// `mustFinishStep` says that ending now would leave the database service down: then the program
// says so and goes on, and only a third one ends it. SIGPIPE is ignored: when standard output
// goes away the run goes on, and the diagnostic log keeps every line. Made before any other
// thread, so every later thread inherits the blocked signals.
class RunSignals {
  public:
    explicit RunSignals(std::function<void()> cancel, std::function<bool()> mustFinishStep = {});
    ~RunSignals();
    RunSignals(const RunSignals&) = delete;
    RunSignals& operator=(const RunSignals&) = delete;

    static constexpr const char* kCancellingMessage =
        "Cancelling: waiting for the current step to stop...";

  private:
    void Wait();
    // What a signal after the first does; ends the program unless the database must come back.
    void Again(int signal);

    std::function<void()> cancel_;
    std::function<bool()> mustFinishStep_;
    std::atomic<bool> stop_{false};
    int received_ = 0;
    bool warnedOfThird_ = false;
    std::thread waiter_;
};

}  // namespace mendrake::cli
