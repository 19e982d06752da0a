#pragma once

#include <string>
#include <vector>

#include "tasks/framework/task_definition.h"

namespace mendrake {

// The helpdesk: emptying the old helpdesk's tables, the ticket cleanup of each helpdesk version
// (a list of statements, or one of the compiled-in CLEANDB scripts, then a rebuild of the search
// index where that version has one), and the two search-index rebuilds. The rebuilds work on the
// installation in the program's folder.
std::vector<TaskDefinition> HelpDeskTasks();

// The same rows with the search indexes of the installation in `installDir` (tests).
std::vector<TaskDefinition> HelpDeskTasksFor(const std::string& installDir);

}  // namespace mendrake
