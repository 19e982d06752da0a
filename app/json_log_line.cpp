#include "app/json_log_line.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "config/json.h"
#include "config/json_writer.h"

namespace mendrake {

std::string Iso8601LocalTime(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    // Whole seconds towards the past, so that a time before 1970 keeps a positive fraction.
    const auto seconds = floor<std::chrono::seconds>(when);
    const auto millis = duration_cast<milliseconds>(when - seconds).count();
    const std::time_t t = system_clock::to_time_t(seconds);
    std::tm local{};
    localtime_r(&t, &local);
    char date[32];
    const std::size_t n = std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    const long offset = local.tm_gmtoff;
    const long minutes = std::labs(offset) / 60;
    char rest[48];
    std::snprintf(rest, sizeof rest, ".%03d%c%02ld:%02ld", static_cast<int>(millis),
                  offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return std::string(date, n) + rest;
}

std::string JsonLogLine(std::chrono::system_clock::time_point when, const LogEntry& entry) {
    Json line = Json::object();
    line["time"] = Iso8601LocalTime(when);
    line["level"] = entry.level == LogLevel::Error ? "error" : "info";
    line["text"] = entry.text;
    if (entry.statement) {
        line["sql"] = entry.statement->sql;
        line["rows"] = entry.statement->rows;
        // Microseconds and below are the clock's noise, not the statement's.
        line["duration_ms"] = std::round(entry.statement->durationMs * 1000.0) / 1000.0;
    }
    return JsonToText(line);
}

}  // namespace mendrake
