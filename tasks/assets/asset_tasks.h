#pragma once

#include <vector>

#include "tasks/framework/task_definition.h"

namespace mendrake {

// The suite's asset management: users, directory groups, licences and their fields, all kept in
// FAItems with one JSON document of field values per item. Dumps of that data for support,
// removal of directory groups, a forced refresh of user data, cleanup of duplicated licence
// templates, and the check and removal of the per-user sessions lists.
std::vector<TaskDefinition> AssetTasks();

}  // namespace mendrake
