#pragma once

#include <chrono>
#include <string>

namespace mendrake {

using SystemTime = std::chrono::system_clock::time_point;

// Local date and time in fixed patterns (independent of the user's locale):
// "2024-08-22 07:49:56.123", and for file names "2024-08-22 07-49-56".
std::string FormatLocalTimestampMs(SystemTime when);
std::string FormatLocalFileStamp(SystemTime when);

// The local time as a time point, for tests and callers that think in wall-clock fields.
SystemTime MakeLocalTime(int year, int month, int day, int hour, int minute, int second,
                         int millisecond = 0);

}  // namespace mendrake
