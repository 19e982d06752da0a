#pragma once

#include <vector>

#include "tasks/framework/task_definition.h"

namespace mendrake {

class TMendrakeTasksBase;

// Report definitions: removing generated reports, putting back the suite's default categories
// and definitions from the compiled-in dump, and a copy of every definition in files.
std::vector<TaskDefinition> ReportTasks();

// Puts back the default categories and definitions of one report type (0 maps, 1 hosts, 2 users)
// in the database's language that are missing, matched by type and name among the rows not
// marked deleted; existing rows are never changed. Whole: in one task transaction, and stopped
// before anything is written when the dump has no member for the language.
void RestoreReportsOfType(TMendrakeTasksBase& tasks, int reportType);

}  // namespace mendrake
