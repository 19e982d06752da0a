/*
 * Builds catalogue rows, each pairing a function that does the work with a plan that describes it
 * beforehand. StepsTask derives both from one list of steps, and the statement and table dump rows
 * go through it; a custom row brings its own function and plan. The derived plan holds only if
 * planning and running open and commit transactions at the same points, so a change to one loop in
 * StepsTask needs the same change in the other.
 */
#include "tasks/framework/task_rows.h"

#include <memory>
#include <optional>

#include "tasks/framework/task_base.h"
#include "tasks/framework/task_transaction.h"

namespace mendrake {
namespace {

// A logged value is planned as its query alone, without its label. Call leaves the switch for the
// return at the end, which gives the function a result on every path.
PlanStep StepPlan(const TaskStep& step) {
    switch (step.kind) {
        case TaskStep::Kind::Sql:
        case TaskStep::Kind::LoggedValue:
            return PlanSql(step.text);
        case TaskStep::Kind::Script:
            return {PlanStep::Kind::Script, step.text};
        case TaskStep::Kind::TableDump:
            return {PlanStep::Kind::TableDump, step.text, step.detail};
        case TaskStep::Kind::Call:
            break;
    }
    return PlanCall(step.text);
}

// Sent within the task transaction of an atomic row; a call ends that transaction first.
void RunStep(TMendrakeTasksBase& tasks, const TaskStep& step) {
    switch (step.kind) {
        case TaskStep::Kind::Sql:
            tasks.DoExecSQL(step.text);
            return;
        case TaskStep::Kind::Script:
            tasks.DoExecSQLResource(step.text);
            return;
        case TaskStep::Kind::TableDump:
            DumpTableToLogs(tasks, {step.text, step.detail, step.logPath});
            return;
        case TaskStep::Kind::LoggedValue:
            tasks.DoExecSQLVal(step.text, step.detail);
            return;
        case TaskStep::Kind::Call:
            break;
    }
    tasks.CallTask(step.text);
}

}  // namespace

// Replaces any counts the row already had; the rest of the row passes through unchanged.
TaskDefinition WithSurveyCounts(TaskDefinition task, std::vector<SurveyCount> counts) {
    task.surveyCounts = std::move(counts);
    return task;
}

PlanStep PlanSql(std::string_view statement) {
    return {PlanStep::Kind::Sql, std::string(statement)};
}

PlanStep PlanVaries(std::string_view sentence) {
    return {PlanStep::Kind::Varies, std::string(sentence)};
}

PlanStep PlanTableDump(const TableDumpFile& file) {
    return {PlanStep::Kind::TableDump, std::string(file.pattern), std::string(file.sql)};
}

// The rows and the column the dump reads; the statement sent around it (the snapshot, the
// sizes of long values) follows from these.
PlanStep PlanFieldDump(const FieldDumpSpec& spec) {
    // With key "id", field "body", table "notes" and filter "size > 5" this gives "SELECT id, body
    // FROM notes WHERE size > 5"; an empty filter drops the WHERE part.
    std::string query = "SELECT " + std::string(spec.keyColumn) + ", " + std::string(spec.field) +
                        " FROM " + std::string(spec.table);
    if (!spec.filter.empty())
        query += " WHERE " + std::string(spec.filter);
    return {PlanStep::Kind::FieldDump, std::string(spec.folder), std::move(query)};
}

PlanStep PlanCall(std::string_view taskName) {
    return {PlanStep::Kind::Call, std::string(taskName)};
}

PlanStep PlanStopService(std::string_view service) {
    return {PlanStep::Kind::StopService, std::string(service)};
}

PlanStep PlanStartService(std::string_view service) {
    return {PlanStep::Kind::StartService, std::string(service)};
}

PlanStep PlanDeleteFolder(std::string_view folder) {
    return {PlanStep::Kind::DeleteFolder, std::string(folder)};
}

PlanStep PlanRunProgram(std::string_view program, std::string_view arguments) {
    return {PlanStep::Kind::RunProgram, std::string(program), std::string(arguments)};
}

TaskDefinition StepsTask(std::string_view name, std::string_view description,
                         std::vector<TaskStep> steps, RowOptions options) {
    std::vector<PlanStep> plan;
    bool inTransaction = false;  // as the run below opens and commits them
    TrialRun trialRun = options.trialRun;
    // For an atomic row with the steps Sql, Call, Sql the plan reads: start, Sql, commit, Call,
    // start, Sql, commit. Two calls in a row put nothing between them, and a row that is not
    // atomic gets no transaction steps.
    for (const TaskStep& step : steps) {
        if (step.kind == TaskStep::Kind::Call) {
            if (inTransaction)
                plan.push_back(PlanSql(kCommitSql));
            inTransaction = false;
        } else if (options.atomic && !inTransaction) {
            plan.push_back(PlanSql(kStartTransactionSql));
            inTransaction = true;
        }
        // Applied after the options were read, so a dump overrides a row that asked for
        // TrialRun::Allowed.
        if (step.kind == TaskStep::Kind::TableDump)
            trialRun = TrialRun::Refused;
        plan.push_back(StepPlan(step));
    }
    if (inTransaction)
        plan.push_back(PlanSql(kCommitSql));
    // The steps are moved into the function, so this must come after the loop that reads them for
    // the plan. The function then owns them and can run long after StepsTask has returned, and
    // more than once.
    auto run = [steps = std::move(steps), atomic = options.atomic](TMendrakeTasksBase& tasks) {
        // Local to one run: when a step raises, the transaction is destroyed without Commit having
        // been called.
        std::optional<TaskTransaction> transaction;
        for (const TaskStep& step : steps) {
            if (step.kind == TaskStep::Kind::Call && transaction) {
                transaction->Commit();
                // Emptying the optional is what lets the next step that is not a call open a new
                // transaction.
                transaction.reset();
            } else if (step.kind != TaskStep::Kind::Call && atomic && !transaction) {
                transaction.emplace(tasks);
            }
            RunStep(tasks, step);
        }
        if (transaction)
            transaction->Commit();
    };
    // The row keeps the name and description as views, so their text must live as long as the row;
    // literals do. The last value marks the plan as derived.
    return {name, description, std::move(run), trialRun, std::move(plan), false};
}

TaskDefinition StatementTask(std::string_view name, std::string_view description,
                             std::string_view sql) {
    // Default options: no task transaction, and a trial is allowed.
    return StepsTask(name, description, {Sql(sql)});
}

// The plan is stored as given and not compared with what `run` does, hence the mark as declared;
// whoever changes the function must update the plan too.
TaskDefinition CustomTask(std::string_view name, std::string_view description, TaskProc run,
                          TrialRun trialRun, std::vector<PlanStep> plan) {
    return {name, description, std::move(run), trialRun, std::move(plan), true};
}

TaskDefinition TableDumpTask(std::string_view name, std::string_view description,
                             std::vector<TableDumpFile> files) {
    std::vector<TaskStep> steps;
    for (const TableDumpFile& file : files)
        steps.push_back(DumpTable(file));
    return StepsTask(name, description, std::move(steps));
}

// The function keeps its own copy of the spec, and the plan is built from the same one, so the row
// counts as derived although it does not go through StepsTask.
TaskDefinition FieldDumpTask(std::string_view name, std::string_view description,
                             FieldDumpSpec spec) {
    return {name,
            description,
            [spec](TMendrakeTasksBase& tasks) { DumpFieldToFiles(tasks, spec); },
            TrialRun::Refused,
            {PlanFieldDump(spec)},
            false};
}

}  // namespace mendrake
