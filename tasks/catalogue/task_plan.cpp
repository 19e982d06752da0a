/*
 * Flattens a catalogue task into an ordered list of steps without running any. PlanOfTask looks
 * the task up, AddSteps walks its plan and recurses into called tasks, and Statement parses each
 * SQL text so that the lock and the stored reading agree. For a trial the task allows, a last pass
 * swaps in the text sent inside a transaction.
 */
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

// A statement with its one reading, the lock shown from it.
PlannedStep Statement(PlanStep step, std::string_view sql, std::string from, std::string script) {
    ParsedStatement statement = ParseStatement(sql);
    // The lock is copied out before the statement is moved into the result.
    std::string lock(statement.lock);
    return {std::move(step), std::move(lock), std::move(from), std::move(script),
            std::move(statement)};
}

void AddSteps(const TaskDefinition& task, const std::string& from, int depth,
              std::vector<PlannedStep>& out) {
    // The named task has depth 0, so 16 nested calls pass and the 17th throws.
    if (depth > kMaxChainDepth)
        throw Error("DEV: the chain of task \"" + std::string(task.name) + "\" does not end");
    for (const PlanStep& step : task.plan) {
        switch (step.kind) {
            case PlanStep::Kind::Sql:
                out.push_back(Statement(step, step.text, from, {}));
                break;
            case PlanStep::Kind::TableDump:
            case PlanStep::Kind::FieldDump:
                out.push_back(Statement(step, step.detail, from, {}));
                break;
            case PlanStep::Kind::Script:
                out.push_back({step, {}, from, {}});
                for (std::string& statement : ScriptStatements(EmbeddedResource(step.text))) {
                    PlanStep sql{PlanStep::Kind::Sql, std::move(statement)};
                    // The copy is needed because `sql` is moved in the same call, and a view of
                    // its text could be left on a moved-from string.
                    const std::string text = sql.text;
                    out.push_back(Statement(std::move(sql), text, from, step.text));
                }
                break;
            case PlanStep::Kind::Call: {
                const TaskDefinition& callee = Find(step.text);
                PlannedStep planned{step, {}, from, {}};
                // The step carries the same declared name as the `from` of the steps that follow
                // it, so the two can be matched.
                planned.step.text = std::string(callee.name);
                out.push_back(std::move(planned));
                AddSteps(callee, std::string(callee.name), depth + 1, out);
                break;
            }
            default:
                out.push_back({step, {}, from, {}});
                break;
        }
    }
}

}  // namespace

TaskPlan PlanOfTask(std::string_view name) {
    TaskPlan plan;
    plan.trialAsked = !name.empty() && name.front() == '!';
    // One "!" is taken off before the lookup; an empty name goes to Find as it is and throws
    // there.
    const TaskDefinition& task = Find(plan.trialAsked ? name.substr(1) : name);
    plan.task = std::string(task.name);
    plan.trialRun = task.trialRun;
    plan.trialRefusedStatement = task.trialRefusedStatement;
    AddSteps(task, {}, 0, plan.steps);
    // Inside the trial's transaction a task transaction is a savepoint: the plan shows what is
    // sent.
    if (plan.trialAsked && plan.trialRun == TrialRun::Allowed) {
        for (PlannedStep& planned : plan.steps) {
            if (planned.step.kind != PlanStep::Kind::Sql)
                continue;
            const std::string_view sent = SqlInsideTransaction(planned.step.text);
            // A changed text is parsed again, since the lock and the reading must describe what is
            // sent. The new string is complete before it is assigned, so `sent` may view the old
            // one.
            if (sent != planned.step.text) {
                planned.step.text = std::string(sent);
                planned.statement = ParseStatement(planned.step.text);
                planned.lock = std::string(planned.statement.lock);
            }
        }
    }
    return plan;
}

}  // namespace mendrake
