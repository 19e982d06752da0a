#pragma once

#include <chrono>
#include <string>

namespace mendrake {

using SystemTime = std::chrono::system_clock::time_point;

// Local date and time in fixed patterns (independent of the user's locale):
// "2024-08-22 07:49:56.123", "2024-08-22 07:49:56", for file names "2024-08-22 07-49-56", and
// ISO 8601 with the UTC offset "2024-08-22T07:49:56.123+02:00" (for machine-read lines).
std::string FormatLocalTimestampMs(SystemTime when);
std::string FormatLocalTimestamp(SystemTime when);
std::string FormatLocalFileStamp(SystemTime when);
std::string FormatLocalIso8601Ms(SystemTime when);

// Local date and time in the user's locale (its short date and long time, "%x %X"), for people
// reading a window or a log; with a point and the milliseconds after it.
std::string FormatLocaleDateTime(SystemTime when);
std::string FormatLocaleDateTimeMs(SystemTime when);

// The local time as a time point, for tests and callers that think in wall-clock fields.
SystemTime MakeLocalTime(int year, int month, int day, int hour, int minute, int second,
                         int millisecond = 0);

}  // namespace mendrake
