#pragma once

#include <vector>

#include "tasks/framework/task_definition.h"

namespace mendrake {

// Repairs of damaged data: characters that XML does not allow in names, duplicated service
// names, old helpdesk messages in relaxed JSON, a misspelt migration entry, the read-only login
// role, and the developer's GUID lookup self-test.
std::vector<TaskDefinition> RepairTasks();

}  // namespace mendrake
