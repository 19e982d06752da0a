#pragma once

#include <vector>

#include "tasks/framework/task_definition.h"

namespace mendrake {

// Repairs of the queue in which agents' data messages wait for import: duplicated messages, and
// messages whose stored data the server can no longer read.
std::vector<TaskDefinition> AgentQueueTasks();

}  // namespace mendrake
