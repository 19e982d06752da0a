#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "config/json.h"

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

// Removes the characters that XML does not allow from every value of the column, one row at a
// time, each changed row logged ("Fixing ...") and committed on its own. NULL stays NULL.
void FixUnicodeColumn(TMendrakeTasksBase& tasks, const RepairColumn& target);

// Rewrites every JSON value of the column (rows matching `filter`, when given) in compact form.
// Text that the lenient reader cannot read, and values of a kind outside `allowed` (empty: every
// kind), delete their rows at the end. A value whose numbers the rewrite would change is left as
// it is and logged.
void RewriteJsonColumn(TMendrakeTasksBase& tasks, const RepairColumn& target,
                       const std::string& filter, const std::vector<JsonKind>& allowed);

// The query of one page of rows that both passes send for each page (":last", the last key of
// the page before); `filter` as for RewriteJsonColumn.
std::string RepairPageSql(const RepairColumn& target, const std::string& filter);

}  // namespace mendrake
