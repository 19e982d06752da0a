#pragma once

// The kinds of catalogue rows. Most tasks are data: a list of statements, an embedded script, a
// chain to other tasks, a table dump or a per-row field dump; only the rest is a function.
// A family file returns its rows as a vector of TaskDefinition built with these.

#include <string>
#include <string_view>
#include <vector>

#include "tasks/framework/data_dumps.h"
#include "tasks/framework/task_definition.h"

namespace mendrake {

// One step of a row. A step owns its text, so a statement built by code (a table name put into
// a fixed shape) is as safe in a row as a literal.
struct TaskStep {
    enum class Kind {
        Sql,          // `text`: a statement sent as it stands
        Script,       // `text`: a compiled-in script, sent as one command
        Call,         // `text`: another catalogue task, run in place
        TableDump,    // the server writes the result of `detail` to Logs/`text` (a pattern, %s
                      // the time stamp); with `logPath` the file's path is logged after it
        LoggedValue,  // `text`: a query of one value, logged as "`detail`: value"
    };
    Kind kind;
    std::string text;
    std::string detail = {};
    bool logPath = false;
};

inline TaskStep Sql(std::string_view statement) {
    return {TaskStep::Kind::Sql, std::string(statement)};
}
inline TaskStep Script(std::string_view resourceName) {
    return {TaskStep::Kind::Script, std::string(resourceName)};
}
inline TaskStep Then(std::string_view taskName) {
    return {TaskStep::Kind::Call, std::string(taskName)};
}
// A dump to Logs writes a file no rollback takes back, so a row with one refuses a trial run.
inline TaskStep DumpTable(const TableDumpFile& file) {
    return {TaskStep::Kind::TableDump, std::string(file.pattern), std::string(file.sql),
            file.logPath};
}
inline TaskStep LoggedValue(std::string_view query, std::string_view label) {
    return {TaskStep::Kind::LoggedValue, std::string(query), std::string(label)};
}

struct RowOptions {
    TrialRun trialRun = TrialRun::Allowed;
    // Runs each unbroken run of statements and scripts in one task transaction, so a failure
    // part-way leaves none of it; a chained task runs after the transaction before it commits.
    bool atomic = false;
};

// Every row kind takes its name, then its description, then what it runs.

// The steps in order, each logged as the task helpers log them ("SQL: ...", "Affected rows"). A
// row with a table dump refuses a trial run whatever `options` say.
TaskDefinition StepsTask(std::string_view name, std::string_view description,
                         std::vector<TaskStep> steps, RowOptions options = {});

// One statement, sent in auto-commit mode.
TaskDefinition StatementTask(std::string_view name, std::string_view description,
                             std::string_view sql);

// A row whose operation is code of its own. Its plan is declared beside it: the statements it
// always sends, what it writes, runs or deletes, and a sentence for what depends on the data.
TaskDefinition CustomTask(std::string_view name, std::string_view description, TaskProc run,
                          TrialRun trialRun = TrialRun::Allowed, std::vector<PlanStep> plan = {});

// The row with the health survey's counts of what its pass over the data would find.
TaskDefinition WithSurveyCounts(TaskDefinition task, std::vector<SurveyCount> counts);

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
