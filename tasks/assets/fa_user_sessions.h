#pragma once

#include <string>
#include <string_view>

namespace mendrake {

class TMendrakeTasksBase;

// The lookup of the sessions field that every pass sends first.
inline constexpr std::string_view kSessionsFieldSql =
    "SELECT Id FROM FAFields WHERE BuildIn ='{E96789B2-D0E9-4B8D-A196-B151538EBD87}'";

// User items per page, read and written (see PageBatch).
inline constexpr int kUsersPerPage = 500;

// The query of one page of user items that the pass sends for each page (":last", the last Id
// of the page before).
std::string FAUserPageSql();

// The sessions pass over every user item (FAItems, Category 1), in Id order: logs each user
// whose sessions list is long or malformed and the totals of Values length and sessions. With
// `remove` every user's sessions list becomes an empty list, written a page of users at a time
// (`usersPerPage`; one is row by row); a page the server refuses goes row by row. A row that
// cannot be rewritten is logged and left as it was, the pass goes on, and afterwards the task
// fails naming how many rows that were. A lost connection or a cancel ends the pass at once with
// its own error. The step "Saving Values to database" of a row written with its page times the
// page's one statement and is logged on the page's last written row.
void ProcessFAUserSessions(TMendrakeTasksBase& tasks, bool remove,
                           int usersPerPage = kUsersPerPage);

// The row message for a step that took `ms` milliseconds, "\"name\" took 123.46ms", with
// `decimalPoint` between the whole milliseconds and the two decimals.
std::string StepTookMessage(std::string_view step, double ms, char decimalPoint);

// The decimal separator of the user's locale (the environment's LC_NUMERIC), '.' when the
// environment names no usable locale.
char UserDecimalPoint();

}  // namespace mendrake
