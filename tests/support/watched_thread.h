#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

namespace mendrake::test {

// What the kernel tells about one thread of this process (Linux /proc): whether it sleeps
// (blocked on a lock, a condition or a timed wait) and how often it has given up the processor
// of its own accord. A test proves that something waits, or that a loop went round while nothing
// happened, by watching these instead of sleeping for a guessed time.
bool ThreadSleeps(std::uint32_t threadId);
// The threads of this process: a thread made, even one that has not run yet, counts at once.
int ThreadCount();
long VoluntarySwitches(std::uint32_t threadId);

// Waits until the thread has blocked `times` more times than now (each block is one wait of its
// loop, one lock it waited for); false when it has not within the patience.
bool WaitForBlocks(std::uint32_t threadId, long times,
                   std::chrono::milliseconds patience = std::chrono::seconds(10));

// Runs `body` on a thread of its own and tells whether it has returned.
class WatchedThread {
  public:
    explicit WatchedThread(std::function<void()> body);
    ~WatchedThread();
    WatchedThread(const WatchedThread&) = delete;
    WatchedThread& operator=(const WatchedThread&) = delete;

    bool Returned() const { return returned_; }
    // Waits until the body has either returned (false) or is asleep inside it (true): a body
    // that must wait is seen waiting, a body that wrongly gets through is seen back.
    bool BlocksInsideBody(std::chrono::milliseconds patience = std::chrono::seconds(10));
    void Join();

  private:
    std::atomic<std::uint32_t> threadId_ = 0;
    std::atomic<bool> returned_ = false;
    std::thread thread_;
};

}  // namespace mendrake::test
