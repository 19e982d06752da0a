#pragma once

// How many rows a row-changing statement of a task would touch, asked of the server without
// changing anything: the statement's own target and condition put into a count. Read from the
// statement's facts (tasks/framework/statement_facts.h), so the figure is the one the task's
// statement would report, not a guess of ours about what the task means.

#include <optional>
#include <string>

namespace mendrake {

struct CountQuery {
    std::string verb;   // "DELETE", "UPDATE" or "TRUNCATE"
    std::string table;  // the target as the statement writes it
    // "FROM target [alias] [WHERE ...]": the rows the statement touches, each once.
    std::string rows;
    bool wholeTable = false;  // no condition: every row of the table
    // Set for a task's own count of what its pass over the data finds (not a statement's rows):
    // what they are ("duplicate networks", "suspect rows").
    std::string what = {};
    bool suspects = false;  // the pass may leave some of them as they are

    // The exact count, and the planner's estimate of the same rows (EXPLAIN (FORMAT JSON)).
    std::string CountSql() const { return "SELECT count(*) " + rows; }
    std::string EstimateSql() const { return "EXPLAIN (FORMAT JSON) SELECT 1 " + rows; }
};

// None for a statement that touches no rows of a table, or whose rows cannot be read from its
// text: parameters, WITH, WHERE CURRENT OF, several tables in one TRUNCATE, several statements.
std::optional<CountQuery> CountQueryFor(const std::string& sql);

}  // namespace mendrake
