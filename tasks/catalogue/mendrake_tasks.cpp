/*
 * Ties the shared task base to the catalogue: both constructors hand their arguments to
 * TMendrakeTasksBase, and FindDefinition answers name lookups from the registry through FindTask.
 */
#include "tasks/catalogue/mendrake_tasks.h"

#include "db/engine_config.h"
#include "tasks/catalogue/task_registry.h"

namespace mendrake {

TMendrakeTasks::TMendrakeTasks(TLogProc logProc) : TMendrakeTasksBase(std::move(logProc)) {}

TMendrakeTasks::TMendrakeTasks(TLogProc logProc, std::unique_ptr<TDBEngine_Config> config)
    : TMendrakeTasksBase(std::move(logProc), std::move(config)) {}

TMendrakeTasks::~TMendrakeTasks() = default;

const TaskDefinition* TMendrakeTasks::FindDefinition(std::string_view name) const {
    return FindTask(name);
}

}  // namespace mendrake
