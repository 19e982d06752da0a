#pragma once

namespace mendrake {

// A stopwatch per thread on the steady clock: the start is kept in a slot of the calling thread,
// so threads time their own steps without disturbing each other.
void PerformanceCounterStart();
// Milliseconds since the calling thread's last PerformanceCounterStart.
double PerformanceCounterElapsedMS();

}  // namespace mendrake
