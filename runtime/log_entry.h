#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace mendrake {

// How a line reads to a program that watches a run. The window and the log files show the text
// alone; an ERROR line is the run's "[[[ ERROR … ]]]" line.
enum class LogLevel { Info, Error };

// What the line that ends a statement knows beyond its text: "Affected rows: N" after a command,
// the value line after a scalar query with a label.
struct StatementFacts {
    std::string sql;        // the statement as sent, whole (the log line shows its start only)
    std::int64_t rows = 0;  // as the server counts them: affected, or returned by a query
    double durationMs = 0;  // around the execution, on the steady clock
};

// One line of a run with the facts that travel beside its text, for front ends that need more
// than the text (mendrake-cli -Json). The text is exactly the line the window shows.
struct LogEntry {
    std::string text;
    LogLevel level = LogLevel::Info;
    std::optional<StatementFacts> statement;
};

// Where entries go; callable from any thread, may be empty.
using LogEntryProc = std::function<void(const LogEntry&)>;

}  // namespace mendrake
