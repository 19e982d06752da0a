#pragma once

#include <vector>

#include "tasks/framework/task_definition.h"

namespace mendrake {

// Removal of orphaned, duplicated or unwanted rows: unused and duplicated networks and their
// maps, map icons of vanished hosts and maps, inventory and application rows of vanished hosts,
// custom files, redirected printers and AppData audit rows of device control, duplicated
// timeline and print-cost rows.
std::vector<TaskDefinition> NetworkTasks();

}  // namespace mendrake
