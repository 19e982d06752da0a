#pragma once

// The kinds of catalogue rows. Most tasks are data: a list of statements, an embedded script, a
// chain to other tasks, a table dump or a per-row field dump; only the rest is a function.
// A family file returns its rows as a vector of TaskDefinition built with these.

#include <string_view>
#include <vector>

#include "tasks/framework/data_dumps.h"
#include "tasks/framework/task_definition.h"

namespace mendrake {

// One step of a row: a statement, a compiled-in script (one command), or another catalogue task.
struct TaskStep {
    enum class Kind { Sql, Script, Call };
    Kind kind;
    std::string_view text;
};

constexpr TaskStep Sql(std::string_view statement) {
    return {TaskStep::Kind::Sql, statement};
}
constexpr TaskStep Script(std::string_view resourceName) {
    return {TaskStep::Kind::Script, resourceName};
}
constexpr TaskStep Then(std::string_view taskName) {
    return {TaskStep::Kind::Call, taskName};
}

struct RowOptions {
    TrialRun trialRun = TrialRun::Allowed;
    // Runs each unbroken run of statements and scripts in one task transaction, so a failure
    // part-way leaves none of it; a chained task runs after the transaction before it commits.
    bool atomic = false;
};

// The steps in order, each logged as the task helpers log them ("SQL: ...", "Affected rows").
TaskDefinition StepsTask(std::string_view name, std::string_view description,
                         std::vector<TaskStep> steps, RowOptions options = {});

// One fixed statement, sent in auto-commit mode.
TaskDefinition StatementTask(std::string_view name, std::string_view sql,
                             std::string_view description);

// A row whose operation is code of its own. Its plan is declared beside it: the statements it
// always sends, what it writes, runs or deletes, and a sentence for what depends on the data.
TaskDefinition CustomTask(std::string_view name, std::string_view description, TaskProc run,
                          TrialRun trialRun = TrialRun::Allowed, std::vector<PlanStep> plan = {});

// The steps of a declared plan.
PlanStep PlanSql(std::string_view statement);
PlanStep PlanVaries(std::string_view sentence);
PlanStep PlanTableDump(const TableDumpFile& file);
PlanStep PlanFieldDump(const FieldDumpSpec& spec);
PlanStep PlanCall(std::string_view taskName);
PlanStep PlanStopService(std::string_view service);
PlanStep PlanStartService(std::string_view service);
// `folder` and `program` relative to the installation folder.
PlanStep PlanDeleteFolder(std::string_view folder);
PlanStep PlanRunProgram(std::string_view program, std::string_view arguments);

// Server-written CSV files under Logs, one per query, in order. Files are written outside any
// transaction's reach, so such a row refuses a trial run.
TaskDefinition TableDumpTask(std::string_view name, std::string_view description,
                             std::vector<TableDumpFile> files);

// One file per row of a column under Logs/DBTableDump/<folder> (refuses a trial run: it writes
// files).
TaskDefinition FieldDumpTask(std::string_view name, std::string_view description,
                             FieldDumpSpec spec);

}  // namespace mendrake
