#pragma once

// The run history as people and programs read it: "mendrake-cli -History" prints a table or
// JSON lines, the window's History dialog shows the same columns.

#include <string>
#include <vector>

#include "history/run_history.h"

namespace mendrake {

// The columns of a history table, and one entry's cells in the same order: when it began (local
// time), how long it took, the task ("!" in front of a trial run), who ran it, the outcome, the
// exit status, the statements and their rows, and the error.
std::vector<std::string> HistoryColumns();
std::vector<std::string> HistoryCells(const RunEntry& entry);

// The entries as a table with a heading line, in the order given; each column as wide as its
// widest cell, the error last and cut at 100 characters; text a terminal would act on is
// escaped.
std::string HistoryTable(const std::vector<RunEntry>& entries);

// The version of the JSON lines' fields, their first field "format": a reader that finds another
// number knows the fields changed meaning. Raised only when a field is removed or changes what
// it says; a new field keeps the number.
inline constexpr int kHistoryJsonFormat = 1;

// One JSON object, no line end: "format", "id", "task", "trial", "user", "version", "pid", "start"
// and "end" (ISO 8601 local time with the offset; "end" null while running or when interrupted),
// "duration_ms", "outcome", "error", "exit_status" (null when not ended), "statement_count",
// "rows", "statement_ms" and "statements" ([{"sql", "rows", "duration_ms"}], literals hidden).
std::string HistoryJsonLine(const RunEntry& entry);

}  // namespace mendrake
