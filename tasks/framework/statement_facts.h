#pragma once

// What one reading of a SQL statement tells every reader that needs it: the plan shown before a
// run, the trial policy (may it run inside the trial's transaction), the lock level, the checks
// before heavy work and the survey of what a DELETE or UPDATE would touch. Each statement is
// read once, by ParseStatement, and the readers look at the result instead of walking the words
// again. The reading is lexical: quoted texts, quoted names, dollar bodies and comments are
// skipped with the server's own rules (db/sql_lexer.h), so nothing inside them reads as a
// keyword; it is not a parser of the whole grammar, and a statement it cannot place gives empty
// facts rather than wrong ones.
//
// A plan names values only known at run time (the database of the connection, a document the
// task edits) with a placeholder made by PlanPlaceholder: "{{what}}". Braces never stand outside
// quotes in SQL, so a placeholder is never taken for an operator ("<", "<=", "<>") or any other
// part of a statement, and a reader can tell a statement that is sent as it stands (no
// placeholder) from one whose text completes at run time.
//
// (The name StatementFacts is taken by runtime/log_entry.h for what the log line after an
// executed statement carries; this header's type is ParsedStatement.)

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mendrake {

// A run of characters of ParsedStatement::sql, [begin, end).
struct TextSpan {
    std::size_t begin = 0;
    std::size_t end = 0;

    bool Empty() const { return end <= begin; }
    bool operator==(const TextSpan&) const = default;
};

// A table as the statement names it. Unquoted parts are folded to lower case as the server folds
// them; quoted parts keep their letters. `schema` is empty when the statement gives none.
struct TableName {
    std::string schema;
    std::string name;

    // "schema.name" or "name", as written back into SQL would need no quoting for plain names.
    std::string Qualified() const { return schema.empty() ? name : schema + "." + name; }
    bool operator==(const TableName&) const = default;
};

inline constexpr std::string_view kPlaceholderOpen = "{{";
inline constexpr std::string_view kPlaceholderClose = "}}";

// "{{what}}": a value of a plan statement that is only known at run time.
std::string PlanPlaceholder(std::string_view what);

struct ParsedStatement {
    // The first statement of the text (up to its ";", without it), as given.
    std::string sql;
    // The command in upper case: the first word ("SELECT", "DELETE", "VACUUM", ...); for a
    // WITH statement, the command after its parts ("WITH ... DELETE" gives "DELETE"). Empty for
    // a text without words.
    std::string verb;
    // The words (upper case) and parentheses of the statement; a quoted text, quoted name,
    // placeholder or parameter gives the word "\"" so that nothing inside it reads as a keyword.
    std::vector<std::string> words;
    // Every table the statement names where a table goes (after FROM, JOIN, INTO, UPDATE,
    // USING, TRUNCATE, VACUUM, CLUSTER, LOCK, REINDEX TABLE, ALTER/DROP TABLE, CREATE INDEX ...
    // ON), subqueries included; each once: the command's own tables first (what it changes,
    // then what it reads beside), then those its queries read, in the order they stand.
    std::vector<TableName> tables;
    // The table-level lock the server takes, named as its manual names the modes (see
    // statement_lock.h); empty when not known here.
    std::string_view lock;
    // The server refuses it inside a transaction block ("cannot run inside a transaction
    // block"), so a trial run, which runs in one, cannot send it.
    bool refusedInsideTransaction = false;

    // For a DELETE or UPDATE of its own (not inside WITH): the table it changes, the span of its
    // name as written ("HardwareInventory"), of that name with its alias ("HardwareInventory
    // hw"), of the other tables it reads (UPDATE ... FROM, DELETE ... USING; empty when none) and
    // of its WHERE condition without the keyword (empty when it has none: every row). For a
    // TRUNCATE of one table without CASCADE: that table and its name, every row. `target` is
    // empty for any other statement.
    std::optional<TableName> target;
    TextSpan targetNameSpan;
    TextSpan targetSpan;
    TextSpan otherTablesSpan;
    TextSpan whereSpan;
    bool whereCurrentOf = false;  // WHERE CURRENT OF a cursor: no condition to count with

    // The placeholders ("{{...}}" included) in `sql`, in order.
    std::vector<TextSpan> placeholders;
    // The parameters bound at run time (":name" as db/sql_parameters.h reads them, "$1"), in
    // order.
    std::vector<TextSpan> parameters;

    std::string_view Text(TextSpan span) const {
        return std::string_view(sql).substr(span.begin, span.end - span.begin);
    }
    bool HasPlaceholders() const { return !placeholders.empty(); }
    bool operator==(const ParsedStatement&) const = default;
};

// One reading of the first statement of `sql`.
ParsedStatement ParseStatement(std::string_view sql);

// "SELECT count(*) FROM <target> [WHERE <condition>]": the rows a DELETE, UPDATE or TRUNCATE
// would touch, as a read-only query; with other tables (USING, FROM) "... WHERE EXISTS (SELECT 1
// FROM <other tables> [WHERE <condition>])", since a row joined to several is still changed once.
// None for any other statement, a statement with placeholders or parameters (their values are the
// run's) or one WHERE CURRENT OF a cursor.
std::optional<std::string> TouchedRowsCountSql(const ParsedStatement& statement);

}  // namespace mendrake
