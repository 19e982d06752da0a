#include "tasks/catalogue/task_plan.h"

#include "platform/embedded_resource.h"
#include "platform/error.h"
#include "tasks/catalogue/task_registry.h"
#include "tasks/framework/statement_lock.h"
#include "tasks/framework/task_base.h"
#include "tasks/framework/task_transaction.h"

namespace mendrake {
namespace {

// Deeper than any chain of the catalogue; a loop of calls would otherwise never end.
constexpr int kMaxChainDepth = 16;

const TaskDefinition& Find(std::string_view name) {
    const TaskDefinition* task = FindTask(name);
    if (task == nullptr)
        throw TaskNotFoundError(TaskNotFoundMessage(name));
    return *task;
}

void AddSteps(const TaskDefinition& task, const std::string& from, int depth,
              std::vector<PlannedStep>& out) {
    if (depth > kMaxChainDepth)
        throw Error("DEV: the chain of task \"" + std::string(task.name) + "\" does not end");
    for (const PlanStep& step : task.plan) {
        PlannedStep planned{step, {}, from, {}};
        switch (step.kind) {
            case PlanStep::Kind::Sql:
                planned.lock = StatementLockLevel(step.text);
                out.push_back(std::move(planned));
                break;
            case PlanStep::Kind::TableDump:
            case PlanStep::Kind::FieldDump:
                planned.lock = StatementLockLevel(step.detail);
                out.push_back(std::move(planned));
                break;
            case PlanStep::Kind::Script:
                out.push_back(planned);
                for (std::string& statement : ScriptStatements(EmbeddedResource(step.text))) {
                    const std::string_view lock = StatementLockLevel(statement);
                    out.push_back({{PlanStep::Kind::Sql, std::move(statement)},
                                   std::string(lock),
                                   from,
                                   step.text});
                }
                break;
            case PlanStep::Kind::Call: {
                const TaskDefinition& callee = Find(step.text);
                planned.step.text = std::string(callee.name);
                out.push_back(std::move(planned));
                AddSteps(callee, std::string(callee.name), depth + 1, out);
                break;
            }
            default:
                out.push_back(std::move(planned));
                break;
        }
    }
}

}  // namespace

TaskPlan PlanOfTask(std::string_view name) {
    TaskPlan plan;
    plan.trialAsked = !name.empty() && name.front() == '!';
    const TaskDefinition& task = Find(plan.trialAsked ? name.substr(1) : name);
    plan.task = std::string(task.name);
    plan.trialRun = task.trialRun;
    plan.trialRefusedStatement = task.trialRefusedStatement;
    AddSteps(task, {}, 0, plan.steps);
    // Inside the trial's transaction a task transaction is a savepoint: the plan shows what is
    // sent.
    if (plan.trialAsked && plan.trialRun == TrialRun::Allowed) {
        for (PlannedStep& planned : plan.steps) {
            if (planned.step.kind == PlanStep::Kind::Sql)
                planned.step.text = std::string(SqlInsideTransaction(planned.step.text));
        }
    }
    return plan;
}

}  // namespace mendrake
