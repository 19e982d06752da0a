#pragma once

#include <memory>
#include <string_view>

#include "tasks/framework/task_base.h"

namespace mendrake {

// The task catalogue object: a task base whose names are the catalogue's (task_registry.h).
class TMendrakeTasks : public TMendrakeTasksBase {
  public:
    explicit TMendrakeTasks(TLogProc logProc);
    TMendrakeTasks(TLogProc logProc, std::unique_ptr<TDBEngine_Config> config);
    ~TMendrakeTasks() override;

    const TaskDefinition* FindDefinition(std::string_view name) const override;
};

}  // namespace mendrake
