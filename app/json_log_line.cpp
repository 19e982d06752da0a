/*
 * Writes one log entry and its time as a single JSON object, with Iso8601LocalTime giving the time
 * text and JsonToText the final line.
 */
#include "app/json_log_line.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "config/json.h"
#include "config/json_writer.h"
#include "platform/local_time.h"

namespace mendrake {

std::string Iso8601LocalTime(std::chrono::system_clock::time_point when) {
    return FormatLocalIso8601Ms(when);
}

std::string JsonLogLine(std::chrono::system_clock::time_point when, const LogEntry& entry) {
    Json line = Json::object();
    line["time"] = Iso8601LocalTime(when);
    line["level"] = entry.level == LogLevel::Error ? "error" : "info";
    line["text"] = entry.text;
    // The three statement fields come together or not at all. The duration is rounded to three
    // decimals: 1.23456 becomes 1.235.
    if (entry.statement) {
        line["sql"] = entry.statement->sql;
        line["rows"] = entry.statement->rows;
        // Microseconds and below are the clock's noise, not the statement's.
        line["duration_ms"] = std::round(entry.statement->durationMs * 1000.0) / 1000.0;
    }
    return JsonToText(line);
}

}  // namespace mendrake
