#pragma once

#include <vector>

#include "tasks/framework/task_definition.h"

namespace mendrake {

// Copies of the suite's data into files under Logs, for support staff to inspect or to keep
// before a cleanup: CSV files that the server writes, and one file per row of a column.
std::vector<TaskDefinition> DumpTasks();

}  // namespace mendrake
