/*
 * Times steps in fractional milliseconds on the steady clock, which wall clock changes do not
 * affect.
 */
#include "runtime/stopwatch.h"

#include <chrono>

namespace mendrake {

namespace {
thread_local std::chrono::steady_clock::time_point stopwatchStart;
}

void PerformanceCounterStart() {
    // Overwrites the earlier start, so timings on one thread cannot nest.
    stopwatchStart = std::chrono::steady_clock::now();
}

double PerformanceCounterElapsedMS() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                     stopwatchStart)
        .count();
}

}  // namespace mendrake
