/*
 * Renders run entries as an aligned table, a full listing of one run, or a JSON line. The table
 * and the listing both start from HistoryColumns and HistoryCells, which are matched by position,
 * with the error last because both treat that cell apart. HistoryJsonLine reads the entry itself,
 * so its numbers stay exact and unknown values become null. Text meant for a terminal goes through
 * EscapeForDisplay, while the JSON leaves escaping to JsonToText.
 */
#include "app/run_history_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "app/json_log_line.h"
#include "config/json.h"
#include "config/json_writer.h"
#include "platform/display_text.h"
#include "platform/local_time.h"
#include "platform/utf8.h"

namespace mendrake {
namespace {

constexpr std::size_t kErrorShown = 100;

double Milliseconds(HistoryClock::duration span) {
    return std::chrono::duration<double, std::milli>(span).count();
}

// Milliseconds to three decimals at most: below that is the clock's noise.
double RoundedMs(double ms) {
    return std::round(ms * 1000.0) / 1000.0;
}

// Empty while the run has no end. The unit stays seconds however long the run: an hour reads
// "3600.0 s".
std::string DurationText(const RunEntry& entry) {
    if (!entry.ended)
        return "";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s",
                  Milliseconds(*entry.ended - entry.start.started) / 1000.0);
    return text;
}

// Utf8PrefixBytes turns the character limit into a byte length, so the cut does not split a
// character. The ellipsis is added on top of the limit: a cut text is one character longer than
// asked for.
std::string CutAt(const std::string& text, std::size_t characters) {
    const std::size_t kept = Utf8PrefixBytes(text, characters);
    return kept < text.size() ? text.substr(0, kept) + "…" : text;
}

// Null keeps an unknown size apart from a real 0.
Json OptionalBytes(std::optional<std::int64_t> bytes) {
    return bytes ? Json(*bytes) : Json(nullptr);
}

}  // namespace

std::string BytesText(std::optional<std::int64_t> bytes) {
    if (!bytes)
        return "";
    // Used only to choose plain bytes or a larger unit; the printed figure is taken from *bytes,
    // which keeps its sign.
    const std::int64_t magnitude = *bytes < 0 ? -*bytes : *bytes;
    if (magnitude < 1024)
        return std::to_string(*bytes) + " B";
    static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(*bytes) / 1024.0;
    std::size_t unit = 0;
    // 1536 stays at 1.5 KiB; 1048576 is 1024.0 KiB and becomes 1.0 MiB. The test comes before
    // rounding, so 1048575 still prints as "1024.0 KiB". The loop stops at the last unit, so
    // larger sizes are just more TiB.
    while (unit + 1 < std::size(kUnits) && (value >= 1024.0 || value <= -1024.0)) {
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    return text;
}

std::vector<std::string> HistoryColumns() {
    return {"ID",   "Started",    "Duration", "Task",  "User", "Outcome",
            "Exit", "Statements", "Rows",     "Freed", "Error"};
}

// Must keep the order and number of HistoryColumns: HistoryRunText pairs the two by index, and
// RunMarkLabel in history_chart.cpp reads fixed positions. The cells are not escaped, so whoever
// prints them must do that.
std::vector<std::string> HistoryCells(const RunEntry& entry) {
    return {std::to_string(entry.id),
            FormatLocalTimestamp(entry.start.started),
            DurationText(entry),
            (entry.start.trial ? "!" : "") + entry.start.task,
            entry.start.user,
            std::string(OutcomeName(entry.outcome)),
            entry.exitStatus ? std::to_string(*entry.exitStatus) : "",
            std::to_string(entry.statementCount),
            std::to_string(entry.rows),
            BytesText(entry.space.database.Freed()),
            entry.error};
}

// Works in two passes: every cell takes its final form first, because a column's width is known
// only when all its cells are.
std::string HistoryTable(const std::vector<RunEntry>& entries) {
    std::vector<std::vector<std::string>> rows{HistoryColumns()};
    for (const RunEntry& entry : entries) {
        std::vector<std::string> cells = HistoryCells(entry);
        for (std::string& cell : cells) {
            // One line a run: a server's error may span several.
            for (char& c : cell) {
                if (c == '\n' || c == '\r' || c == '\t')
                    c = ' ';
            }
            cell = EscapeForDisplay(cell);
        }
        // Cut after escaping, so that the limit counts characters as printed, and before the
        // widths are measured.
        cells.back() = CutAt(cells.back(), kErrorShown);
        rows.push_back(std::move(cells));
    }
    // The heading row is there even without entries, so front() is valid and an empty history
    // prints the heading alone.
    std::vector<std::size_t> widths(rows.front().size(), 0);
    for (const auto& row : rows) {
        for (std::size_t i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], static_cast<std::size_t>(Utf8CharCount(row[i])));
    }
    std::string table;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            // Each width is the largest count in its column, so the unsigned subtraction cannot go
            // below zero. In a column 7 wide, a cell of 4 characters gets 3 + 2 = 5 spaces.
            // Counting characters rather than bytes keeps names with non-ASCII letters aligned.
            if (i + 1 < row.size())
                line += std::string(widths[i] - static_cast<std::size_t>(Utf8CharCount(row[i])) + 2,
                                    ' ');
        }
        // A run without an error ends in the padding of the column before; this drops it.
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        table += line + '\n';
    }
    return table;
}

std::string HistoryRunText(const RunEntry& entry) {
    const std::vector<std::string> columns = HistoryColumns();
    const std::vector<std::string> cells = HistoryCells(entry);
    std::string text;
    // Escapes the value but not the label: a label that holds text from the entry must be escaped
    // by the caller, as the table names below are.
    const auto add = [&text](const std::string& label, const std::string& value) {
        text += label + ": " + EscapeForDisplay(value) + "\n";
    };
    // The error is the last cell: given whole, its own lines kept.
    for (std::size_t i = 0; i + 1 < columns.size(); ++i)
        add(columns[i], cells[i]);
    add("Version", entry.start.version);
    add("PID", std::to_string(entry.start.process.pid));
    text += "Error:";
    if (entry.error.empty()) {
        text += "\n";
    } else {
        // Splits the error at its line feeds so that each line is indented and escaped on its own.
        // On the last line find gives npos, which min turns into the text's size; start then
        // passes the size and the loop ends. For "a\nb" start goes 0, 2, 4. A final line feed
        // gives one more line, blank but for the indent.
        std::size_t start = 0;
        while (start <= entry.error.size()) {
            const auto end = std::min(entry.error.find('\n', start), entry.error.size());
            text += "\n  " + EscapeForDisplay(entry.error.substr(start, end - start));
            start = end + 1;
        }
        text += "\n";
    }
    // Prints both sizes, "not read" for a missing one, and adds what was freed only when that is
    // known.
    const auto sizes = [](const SpaceBeforeAfter& size) {
        const auto shown = [](std::optional<std::int64_t> bytes) {
            return bytes ? std::to_string(*bytes) : std::string("not read");
        };
        std::string line = shown(size.before) + " -> " + shown(size.after) + " bytes";
        if (const auto freed = size.Freed())
            line += ", freed " + BytesText(freed);
        return line;
    };
    add("Database size", sizes(entry.space.database));
    for (const TableSpace& table : entry.space.tables)
        add("Table " + EscapeForDisplay(table.table), sizes(table.size));
    text += "Statements (" + std::to_string(entry.statementCount) + "):\n";
    for (const StatementRecord& statement : entry.statements) {
        char facts[64];
        // The fixed buffer holds only the two figures; the SQL is appended as a string, so its
        // length has no limit here.
        std::snprintf(facts, sizeof facts,
                      "  %lld rows, %.1f ms: ", static_cast<long long>(statement.rows),
                      statement.durationMs);
        text += facts + EscapeForDisplay(statement.sql) + "\n";
    }
    // The count may exceed the statements kept: with 500 counted and 200 kept, the note says 300
    // more.
    if (static_cast<std::int64_t>(entry.statements.size()) < entry.statementCount) {
        text += "  (" +
                std::to_string(entry.statementCount -
                               static_cast<std::int64_t>(entry.statements.size())) +
                " more not kept one by one)\n";
    }
    return text;
}

std::string HistoryJsonLine(const RunEntry& entry) {
    Json line = Json::object();
    line["format"] = kHistoryJsonFormat;
    line["id"] = entry.id;
    line["task"] = entry.start.task;
    line["trial"] = entry.start.trial;
    line["user"] = entry.start.user;
    line["version"] = entry.start.version;
    line["pid"] = entry.start.process.pid;
    line["start"] = Iso8601LocalTime(entry.start.started);
    // Both branches are wrapped in Json because the conditional needs one common type. The end and
    // the duration are null together.
    line["end"] = entry.ended ? Json(Iso8601LocalTime(*entry.ended)) : Json(nullptr);
    line["duration_ms"] = entry.ended
                              ? Json(RoundedMs(Milliseconds(*entry.ended - entry.start.started)))
                              : Json(nullptr);
    line["outcome"] = std::string(OutcomeName(entry.outcome));
    line["error"] = entry.error;
    line["exit_status"] = entry.exitStatus ? Json(*entry.exitStatus) : Json(nullptr);
    line["statement_count"] = entry.statementCount;
    line["rows"] = entry.rows;
    line["statement_ms"] = RoundedMs(entry.statementMs);
    Json statements = Json::array();
    for (const StatementRecord& statement : entry.statements) {
        Json one = Json::object();
        one["sql"] = statement.sql;
        one["rows"] = statement.rows;
        one["duration_ms"] = RoundedMs(statement.durationMs);
        statements.push_back(std::move(one));
    }
    line["statements"] = std::move(statements);
    line["database_size_before"] = OptionalBytes(entry.space.database.before);
    line["database_size_after"] = OptionalBytes(entry.space.database.after);
    line["freed_bytes"] = OptionalBytes(entry.space.database.Freed());
    Json tables = Json::array();
    for (const TableSpace& table : entry.space.tables) {
        Json one = Json::object();
        one["table"] = table.table;
        one["size_before"] = OptionalBytes(table.size.before);
        one["size_after"] = OptionalBytes(table.size.after);
        one["freed_bytes"] = OptionalBytes(table.size.Freed());
        tables.push_back(std::move(one));
    }
    line["tables"] = std::move(tables);
    return JsonToText(line);
}

}  // namespace mendrake
