#pragma once

// The lines of "mendrake-cli -Json": one JSON object per window line, for programs that watch a
// run (Ansible, cron, a monitoring system, the journal).

#include <chrono>
#include <string>

#include "runtime/log_entry.h"

namespace mendrake {

// "2026-12-15T09:31:02.123+01:00": the local date and time (TZ rules) with milliseconds and the
// offset from UTC, so that lines from machines in other zones still sort and compare.
std::string Iso8601LocalTime(std::chrono::system_clock::time_point when);

// One object without a line end: "time" (Iso8601LocalTime), "level" ("info" or "error"),
// "text" (the window line without its date), and on a line that ends a statement "sql", "rows"
// (an integer) and "duration_ms" (a number with up to three decimals). The text is written with
// the escapes of config/json_writer.h: pure ASCII, control characters escaped, bytes that are
// not UTF-8 (a line may carry the database's) as U+FFFD, so every line is valid JSON.
std::string JsonLogLine(std::chrono::system_clock::time_point when, const LogEntry& entry);

}  // namespace mendrake
