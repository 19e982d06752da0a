/*
 * Turns time points into local date and time text, and wall-clock fields back into a time point.
 * The formatters rest on Split, which yields calendar fields and a millisecond part; the fixed
 * patterns print these with snprintf, while the locale ones leave the layout to strftime.
 */
#include "platform/local_time.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace mendrake {
namespace {

struct LocalFields {
    std::tm tm{};
    int millisecond = 0;
};

LocalFields Split(SystemTime when) {
    using namespace std::chrono;
    const auto ms = floor<milliseconds>(when.time_since_epoch()).count();
    // Rounds down before 1970 as well, which keeps the millisecond part within 0 to 999: -1 ms
    // becomes second -1 and 999 ms, where plain division would give second 0 and -1 ms.
    const auto secs = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    LocalFields fields;
    localtime_r(&secs, &fields.tm);
    fields.millisecond = static_cast<int>(ms - static_cast<long long>(secs) * 1000);
    return fields;
}

// "2024-08-22 07:49:56", the time's parts separated by `separator`.
std::string DateAndTime(SystemTime when, char separator) {
    const LocalFields f = Split(when);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d%c%02d%c%02d", f.tm.tm_year + 1900,
                  f.tm.tm_mon + 1, f.tm.tm_mday, f.tm.tm_hour, separator, f.tm.tm_min, separator,
                  f.tm.tm_sec);
    return text;
}

}  // namespace

std::string FormatLocalTimestampMs(SystemTime when) {
    const LocalFields f = Split(when);
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", f.tm.tm_year + 1900,
                  f.tm.tm_mon + 1, f.tm.tm_mday, f.tm.tm_hour, f.tm.tm_min, f.tm.tm_sec,
                  f.millisecond);
    return text;
}

std::string FormatLocalTimestamp(SystemTime when) {
    return DateAndTime(when, ':');
}

std::string FormatLocalIso8601Ms(SystemTime when) {
    const LocalFields f = Split(when);
    // The sign is printed on its own, so hours and minutes come from the absolute offset: -12600
    // seconds is 210 minutes and prints as "-03:30".
    const long minutes = std::labs(f.tm.tm_gmtoff) / 60;
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02ld:%02ld",
                  f.tm.tm_year + 1900, f.tm.tm_mon + 1, f.tm.tm_mday, f.tm.tm_hour, f.tm.tm_min,
                  f.tm.tm_sec, f.millisecond, f.tm.tm_gmtoff < 0 ? '-' : '+', minutes / 60,
                  minutes % 60);
    return text;
}

std::string FormatLocaleDateTime(SystemTime when) {
    const LocalFields f = Split(when);
    char text[128];
    // strftime returns 0 when the text does not fit and leaves the buffer unspecified; using the
    // count gives an empty string then.
    const std::size_t n = std::strftime(text, sizeof text, "%x %X", &f.tm);
    return std::string(text, n);
}

std::string FormatLocaleDateTimeMs(SystemTime when) {
    char millis[8];
    std::snprintf(millis, sizeof millis, ".%03d", Split(when).millisecond);
    return FormatLocaleDateTime(when) + millis;
}

std::string FormatLocalFileStamp(SystemTime when) {
    return DateAndTime(when, '-');
}

SystemTime MakeLocalTime(int year, int month, int day, int hour, int minute, int second,
                         int millisecond) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // A negative value lets mktime work out whether daylight saving time applies at that date.
    tm.tm_isdst = -1;
    const std::time_t secs = std::mktime(&tm);
    return std::chrono::system_clock::from_time_t(secs) + std::chrono::milliseconds(millisecond);
}

}  // namespace mendrake
