#pragma once

#include <vector>

#include "tasks/framework/task_definition.h"

namespace mendrake {

// Storage maintenance of the suite's database: vacuum, cluster, reindex, truncation of the large
// log tables and the switches of the suite's automatic purge. One statement each, sent in
// auto-commit mode (VACUUM and REINDEX DATABASE cannot run inside a transaction block).
std::vector<TaskDefinition> HousekeepingTasks();

}  // namespace mendrake
