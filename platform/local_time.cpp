#include "platform/local_time.h"

#include <cstdio>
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
    const auto secs = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    LocalFields fields;
    localtime_r(&secs, &fields.tm);
    fields.millisecond = static_cast<int>(ms - static_cast<long long>(secs) * 1000);
    return fields;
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

std::string FormatLocalFileStamp(SystemTime when) {
    const LocalFields f = Split(when);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d-%02d-%02d", f.tm.tm_year + 1900,
                  f.tm.tm_mon + 1, f.tm.tm_mday, f.tm.tm_hour, f.tm.tm_min, f.tm.tm_sec);
    return text;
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
    tm.tm_isdst = -1;
    const std::time_t secs = std::mktime(&tm);
    return std::chrono::system_clock::from_time_t(secs) + std::chrono::milliseconds(millisecond);
}

}  // namespace mendrake
