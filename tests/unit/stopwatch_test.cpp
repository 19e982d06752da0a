/*
 * Checks that PerformanceCounterStart and PerformanceCounterElapsedMS keep a separate start time
 * for each thread, and that starting again discards the time measured so far.
 */
#include "runtime/stopwatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace mendrake {
namespace {

using namespace std::chrono_literals;

TEST(Stopwatch, MeasuresMillisecondsPerThread) {
    PerformanceCounterStart();
    std::this_thread::sleep_for(20ms);

    // Another thread starting its own stopwatch does not reset this one.
    double otherElapsed = -1;
    // Joined at once, so otherElapsed is written before this thread reads it.
    std::thread([&] {
        PerformanceCounterStart();
        otherElapsed = PerformanceCounterElapsedMS();
    }).join();

    const double elapsed = PerformanceCounterElapsedMS();
    EXPECT_GE(elapsed, 20.0);
    EXPECT_GE(otherElapsed, 0.0);
    EXPECT_LT(otherElapsed, elapsed);

    PerformanceCounterStart();
    EXPECT_LT(PerformanceCounterElapsedMS(), elapsed);
}

}  // namespace
}  // namespace mendrake
