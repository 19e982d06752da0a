#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/json.h"
#include "tasks/framework/page_batch.h"
#include "tasks/framework/task_definition.h"

namespace mendrake {

class TMendrakeTasksBase;

// The names of one per-row repair: program constants, never user input.
struct RepairColumn {
    std::string table;
    std::string keyColumn;  // an integer column, unique and not null
    std::string column;
};

// The question RequireUtf8Server asks the server.
inline constexpr std::string_view kServerEncodingSql = "SELECT current_setting('server_encoding')";

// Refuses the repair `task` unless the server keeps its text as UTF8. Under another encoding
// (SQL_ASCII in particular, which keeps bytes as they came) a value need not be UTF-8 at all, and
// the repairs, which read text as UTF-8, would replace or delete what they cannot read. Sends no
// statement that changes anything.
void RequireUtf8Server(TMendrakeTasksBase& tasks, std::string_view task);

// A regular expression of the server's that matches every value RemoveInvalidXmlChars changes
// in a UTF8 database: the control characters other than tab, line feed and carriage return, and
// U+FFFE and U+FFFF (such a database holds no surrogates). Written for an E'' literal, so it
// reads the same whatever standard_conforming_strings says.
inline constexpr std::string_view kInvalidXmlCharsPattern =
    "E'[\\x01-\\x08\\x0B\\x0C\\x0E-\\x1F\\uFFFE\\uFFFF]'";

// Rows per page of FixUnicodeColumn. Each page of suspects costs the server a scan of the whole
// table (they are few and anywhere), so the pages are large.
inline constexpr int kSuspectRowsPerPage = 10000;

// Removes the characters that XML does not allow from every value of the column, each changed row
// logged ("Fixing ...") as it is written. Only the rows the server finds holding such characters
// are read; the changes go a page at a time (`rowsPerPage`, see PageBatch), and a page the server
// refuses goes row by row, so a row that fails stops the pass with the rows before it written.
// NULL stays NULL.
void FixUnicodeColumn(TMendrakeTasksBase& tasks, const RepairColumn& target,
                      int rowsPerPage = kSuspectRowsPerPage);

// FixUnicodeColumn of each column, in order. The columns of one table are searched for suspects
// by one scan of that table, so a table is read once rather than once per column; only when that
// search fails (a missing column) or finds too many does each column search on its own, so the
// pass still stops at the missing column with the columns before it repaired.
void FixUnicodeColumns(TMendrakeTasksBase& tasks, std::span<const RepairColumn> columns);

// The condition by which the server picks the rows FixUnicodeColumns reads of `columns` (all of
// one table): the columns run together for several, the column itself for one.
std::string SuspectRowsCondition(std::span<const RepairColumn> columns);

// The survey's count of those rows, one per table of `columns` (in the order of
// FixUnicodeColumns): every one is read, and written back only when its own check changes it.
std::vector<SurveyCount> SuspectRowCounts(std::span<const RepairColumn> columns);

// Rewrites every JSON value of the column (rows matching `filter`, when given) in compact form.
// Text that the lenient reader cannot read, and values of a kind outside `allowed` (empty: every
// kind), delete their rows at the end. A value whose numbers the rewrite would change is left as
// it is and logged. Rewrites go a page at a time as in FixUnicodeColumn.
void RewriteJsonColumn(TMendrakeTasksBase& tasks, const RepairColumn& target,
                       const std::string& filter, const std::vector<JsonKind>& allowed,
                       int rowsPerPage = kRowsPerPage);

// The query of one page of rows that both passes send for each page (":last", the last key of
// the page before); `filter` as for RewriteJsonColumn.
std::string RepairPageSql(const RepairColumn& target, const std::string& filter);

}  // namespace mendrake
