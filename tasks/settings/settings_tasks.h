#pragma once

#include <vector>

#include "tasks/framework/task_definition.h"

namespace mendrake {

// The settings tasks: flags and the agent GUID policy of the custom settings, the custom ports of
// the server configuration, and a few values of the Atlases row and the package tables.
std::vector<TaskDefinition> SettingsTasks();

}  // namespace mendrake
