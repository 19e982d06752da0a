#pragma once

#include <string>
#include <vector>

#include "tasks/task_registry.h"

namespace mendrake {

// Storage maintenance of the suite's database: vacuum, cluster, reindex, truncation of the large
// log tables and the switches of the suite's automatic purge. One statement each, sent in
// auto-commit mode (VACUUM and REINDEX DATABASE cannot run inside a transaction block).
std::vector<TaskDefinition> HousekeepingTasks();

// The database name as REINDEX DATABASE gets it: a plain lower-case identifier goes in as it is;
// anything else is quoted as an identifier, so a name from the settings file can never change
// the statement.
std::string DatabaseIdentifier(const std::string& name);

}  // namespace mendrake
