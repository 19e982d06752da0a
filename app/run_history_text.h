#pragma once

// The run history as people and programs read it: "mendrake-cli -History" prints a table or
// JSON lines, the window's History dialog shows the same columns.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "history/run_history.h"

namespace mendrake {

// The columns of a history table, and one entry's cells in the same order: when it began (local
// time), how long it took, the task ("!" in front of a trial run), who ran it, the outcome, the
// exit status, the statements and their rows, the space it freed, and the error.
std::vector<std::string> HistoryColumns();
std::vector<std::string> HistoryCells(const RunEntry& entry);

// Bytes for people: "512 B", "1.5 KiB", "-20.0 MiB" (negative: grown); empty when unknown.
std::string BytesText(std::optional<std::int64_t> bytes);

// The entries as a table with a heading line, in the order given; each column as wide as its
// widest cell, the error last and cut at 100 characters; text a terminal would act on is
// escaped.
std::string HistoryTable(const std::vector<RunEntry>& entries);

// The version of the JSON lines' fields, their first field "format": a reader that finds another
// number knows the fields changed meaning. Raised only when a field is removed or changes what
// it says; a new field keeps the number.
inline constexpr int kHistoryJsonFormat = 1;

// One run whole, for "mendrake-cli -History -Id=ID": its fields a line each, the error in full,
// the database's size and each table's before and after with what was freed, then every
// statement kept with its rows and duration.
std::string HistoryRunText(const RunEntry& entry);

// One JSON object, no line end: "format", "id", "task", "trial", "user", "version", "pid", "start"
// and "end" (ISO 8601 local time with the offset; "end" null while running or when interrupted),
// "duration_ms", "outcome", "error", "exit_status" (null when not ended), "statement_count",
// "rows", "statement_ms", "statements" ([{"sql", "rows", "duration_ms"}], literals hidden),
// "database_size_before", "database_size_after" and "freed_bytes" (bytes; null when not read)
// and "tables" ([{"table", "size_before", "size_after", "freed_bytes"}]).
std::string HistoryJsonLine(const RunEntry& entry);

}  // namespace mendrake
