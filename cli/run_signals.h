#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include "runtime/stop_signals.h"

namespace mendrake::cli {

// Ctrl-C, SIGTERM and SIGHUP during a run or a check, as StopSignalReaction has them: one thread
// of this object reads them from a StopSignalSource and reacts, so its reaction may log, lock
// and print like any code. The lines go straight to standard error. Made before any other
// thread, so every later thread inherits the blocked signals.
class RunSignals {
  public:
    explicit RunSignals(std::function<void()> cancel, std::function<bool()> mustFinishStep = {});
    ~RunSignals();
    RunSignals(const RunSignals&) = delete;
    RunSignals& operator=(const RunSignals&) = delete;

    static constexpr const char* kCancellingMessage = StopSignalReaction::kCancellingMessage;

  private:
    void Wait();

    StopSignalSource source_;
    StopSignalReaction reaction_;
    std::atomic<bool> stop_{false};
    std::thread waiter_;
};

}  // namespace mendrake::cli
