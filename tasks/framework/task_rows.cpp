#include "tasks/framework/task_rows.h"

#include <memory>
#include <optional>

#include "tasks/framework/task_base.h"
#include "tasks/framework/task_transaction.h"

namespace mendrake {

TaskDefinition StepsTask(std::string_view name, std::string_view description,
                         std::vector<TaskStep> steps, RowOptions options) {
    std::vector<std::string_view> calls;
    for (const TaskStep& step : steps) {
        if (step.kind == TaskStep::Kind::Call)
            calls.push_back(step.text);
    }
    auto run = [steps = std::move(steps), atomic = options.atomic](TMendrakeTasksBase& tasks) {
        std::optional<TaskTransaction> transaction;
        for (const TaskStep& step : steps) {
            if (step.kind == TaskStep::Kind::Call) {
                if (transaction) {
                    transaction->Commit();
                    transaction.reset();
                }
                tasks.CallTask(step.text);
                continue;
            }
            if (atomic && !transaction)
                transaction.emplace(tasks);
            if (step.kind == TaskStep::Kind::Sql)
                tasks.DoExecSQL(step.text);
            else
                tasks.DoExecSQLResource(step.text);
        }
        if (transaction)
            transaction->Commit();
    };
    return {name, description, std::move(run), options.trialRun, std::move(calls)};
}

TaskDefinition StatementTask(std::string_view name, std::string_view sql,
                             std::string_view description) {
    return StepsTask(name, description, {Sql(sql)});
}

TaskDefinition CustomTask(std::string_view name, std::string_view description, TaskProc run,
                          TrialRun trialRun) {
    return {name, description, std::move(run), trialRun};
}

TaskDefinition TableDumpTask(std::string_view name, std::string_view description,
                             std::vector<TableDumpFile> files) {
    return {name, description,
            [files = std::move(files)](TMendrakeTasksBase& tasks) {
                for (const TableDumpFile& file : files)
                    DumpTableToLogs(tasks, file);
            },
            TrialRun::Refused};
}

TaskDefinition FieldDumpTask(std::string_view name, std::string_view description,
                             FieldDumpSpec spec) {
    return {name, description, [spec](TMendrakeTasksBase& tasks) { DumpFieldToFiles(tasks, spec); },
            TrialRun::Refused};
}

}  // namespace mendrake
