/*
 * Polls against a steady clock, so that changing the system time neither shortens nor stretches
 * the wait.
 */
#include "support/wait_until.h"

#include <chrono>
#include <thread>

namespace mendrake::test {

bool WaitUntil(const std::function<bool()>& condition, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(seconds));
    while (!condition()) {
        // Asks once more, as the condition may have come true since the check above.
        if (std::chrono::steady_clock::now() >= deadline)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace mendrake::test
