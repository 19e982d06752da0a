#pragma once

#include <string>
#include <string_view>

namespace mendrake {

class TMendrakeTasksBase;

// The sessions pass over every user item (FAItems, Category 1), in Id order: logs each user
// whose sessions list is long or malformed and the totals of Values length and sessions. With
// `remove` every user's sessions list becomes an empty list, one row at a time, each committed
// on its own. A row that cannot be rewritten is logged and left as it was, the pass goes on, and
// afterwards the task fails naming how many rows that were.
void ProcessFAUserSessions(TMendrakeTasksBase& tasks, bool remove);

// The row message for a step that took `ms` milliseconds, "\"name\" took 123.46ms", with
// `decimalPoint` between the whole milliseconds and the two decimals.
std::string StepTookMessage(std::string_view step, double ms, char decimalPoint);

// The decimal separator of the user's locale (the environment's LC_NUMERIC), '.' when the
// environment names no usable locale.
char UserDecimalPoint();

}  // namespace mendrake
