#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace mendrake::cli {

// Ctrl-C and SIGTERM during a run. The first one calls `onFirst` (which cancels the run, so it
// ends with its ERROR line and "[END]"); a second one ends the program at once. SIGPIPE is
// ignored: when standard output goes away the run goes on, and the diagnostic log keeps every
// line. Made before any other thread, so every later thread inherits the blocked signals and only
// the waiting thread here receives them.
class RunSignals {
  public:
    explicit RunSignals(std::function<void()> onFirst);
    ~RunSignals();
    RunSignals(const RunSignals&) = delete;
    RunSignals& operator=(const RunSignals&) = delete;

  private:
    void Wait();

    std::function<void()> onFirst_;
    std::atomic<bool> stop_{false};
    std::thread waiter_;
};

}  // namespace mendrake::cli
