#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "tasks/framework/task_definition.h"

namespace mendrake {

// The 97 declared task names in their declared order, filled or not.
std::span<const std::string_view> DeclaredTaskNames();

// The tasks that exist, in declared order. Built once from every family's rows; a row whose
// name is not declared, a name defined twice or a chain to an unknown task is a programming
// error ("DEV: ...") found the first time the catalogue is used.
const std::vector<TaskDefinition>& TaskCatalogue();

// The rows in the order of `declared`, checked: a name not declared, a name defined twice or a
// chain to a task not among the rows is a "DEV: " error; a row whose plan holds a statement the
// server refuses inside a transaction block refuses a trial run (maintenance after a row's own
// row changes excepted: the trial leaves it out), and so does a row that runs a task that
// refuses one.
std::vector<TaskDefinition> BuildTaskCatalogue(std::vector<TaskDefinition> rows,
                                               std::span<const std::string_view> declared);

// The families of the catalogue, each with a heading ("Housekeeping: vacuum, reindex, ...") and
// its tasks in declared order, pointing into TaskCatalogue().
struct TaskFamily {
    std::string_view heading;
    std::vector<const TaskDefinition*> tasks;
};
std::vector<TaskFamily> TaskFamilies();

// The task of that name, ignoring the letter case of ASCII letters (otherwise exact), or null.
const TaskDefinition* FindTask(std::string_view name);

}  // namespace mendrake
