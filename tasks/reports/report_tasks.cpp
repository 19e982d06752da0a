#include "tasks/reports/report_tasks.h"

#include <array>
#include <cstdint>
#include <string>

#include "db/db_engine.h"
#include "platform/error.h"
#include "tasks/framework/data_dumps.h"
#include "tasks/framework/task_base.h"
#include "tasks/framework/task_rows.h"
#include "tasks/framework/task_transaction.h"
#include "tasks/reports/default_reports.h"

namespace mendrake {
namespace {

constexpr FieldDumpSpec kDefinitionsDump{"ReportDefinitions", "ReportDefinitions", "id",
                                         "definition", ""};

constexpr std::string_view kDatabaseLanguageQuery = "SELECT DBLang FROM Atlases";

std::string DatabaseLanguage(TDB_Engine_Session_Base& session) {
    const DbValue language = session.ExecSQLScalar(kDatabaseLanguageQuery);
    if (language.IsEmpty()) {
        throw Error(
            "The report dump has no definitions for the database language NULL "
            "(Atlases.DBLang); nothing restored");
    }
    return language.AsString();
}

std::int64_t CategoryId(TMendrakeTasksBase& tasks, const DefaultReportCategory& category) {
    TDB_Engine_Session_Base& session = tasks.Engine().Session();
    const std::array<DbValue, 2> params{DbValue(category.reportType),
                                        DbValue(category.categoryName)};
    const DbValue found = session.ExecSQLScalar(
        "SELECT Id FROM reportcategories WHERE reporttype=:t AND categoryname=:n AND NOT deleted",
        params);
    if (!found.IsEmpty())
        return found.AsInt64();
    const DbValue inserted = session.ExecSQLScalar(
        "INSERT INTO reportcategories(reporttype, categoryname, deleted) VALUES(:t, :n, False) "
        "RETURNING ID",
        params);
    tasks.DoLog("Restored category: " + category.categoryName);
    return inserted.AsInt64();
}

void RestoreDefinition(TMendrakeTasksBase& tasks, std::int64_t categoryId,
                       const DefaultReportDefinition& definition) {
    TDB_Engine_Session_Base& session = tasks.Engine().Session();
    const std::array<DbValue, 3> lookup{DbValue(categoryId), DbValue(definition.reportType),
                                        DbValue(definition.reportName)};
    if (session
            .ExecSQLScalar("SELECT EXISTS (SELECT 1 FROM reportdefinitions WHERE categoryid=:c "
                           "AND reporttype=:t AND reportname=:n AND NOT deleted)",
                           lookup)
            .AsBool()) {
        return;
    }
    const std::array<DbValue, 4> insert{DbValue(definition.reportType),
                                        DbValue(definition.reportName),
                                        DbValue(definition.definition), DbValue(categoryId)};
    session.ExecSQL(
        "INSERT INTO reportdefinitions(reporttype, reportname, definition, categoryid, deleted) "
        "VALUES(:t, :n, convert_to(:d, 'UTF8'), :c, False)",
        insert);
    tasks.DoLog("Restored report definition: " + definition.reportName);
}

TaskDefinition RestoreTask(std::string_view name, std::string_view description, int reportType) {
    return CustomTask(
        name, description,
        [reportType](TMendrakeTasksBase& tasks) { RestoreReportsOfType(tasks, reportType); },
        TrialRun::Allowed,
        {PlanSql(kDatabaseLanguageQuery), PlanSql(kBeginSql),
         PlanVaries("for each default category of the type in the report dump for "
                    "that language: SELECT Id FROM reportcategories WHERE ..., and "
                    "INSERT INTO reportcategories ... when it is missing; for each of "
                    "its definitions: SELECT EXISTS (...), and INSERT INTO "
                    "reportdefinitions ... when it is missing"),
         PlanSql(kCommitSql)});
}

}  // namespace

void RestoreReportsOfType(TMendrakeTasksBase& tasks, int reportType) {
    const std::string language = DatabaseLanguage(tasks.Engine().Session());
    const std::vector<DefaultReportCategory> categories = DefaultReportsFor(language);
    // One transaction, so a restore is whole or not at all; the documented log shows only what
    // was restored, so its statements are not logged.
    TaskTransaction transaction(tasks, TransactionLines::Unlogged);
    for (const DefaultReportCategory& category : categories) {
        if (category.reportType != reportType)
            continue;
        const std::int64_t categoryId = CategoryId(tasks, category);
        for (const DefaultReportDefinition& definition : category.definitions) {
            if (definition.reportType == reportType)
                RestoreDefinition(tasks, categoryId, definition);
        }
    }
    transaction.Commit();
}

std::vector<TaskDefinition> ReportTasks() {
    return {
        StepsTask("ReportsCleanup",
                  "Deletes every generated report and compacts the Reports table.",
                  {Sql("DELETE FROM Reports"), Sql("VACUUM FULL Reports")}),
        RestoreTask("ReportsRestoreForMaps",
                    "Puts back the missing default report categories and definitions for maps.", 0),
        RestoreTask("ReportsRestoreForHosts",
                    "Puts back the missing default report categories and definitions for hosts.",
                    1),
        RestoreTask("ReportsRestoreForUsers",
                    "Puts back the missing default report categories and definitions for users.",
                    2),
        FieldDumpTask("DumpReportDefinitions",
                      "Writes every report definition to a file per row in "
                      "Logs/DBTableDump/ReportDefinitions.",
                      kDefinitionsDump),
        CustomTask("RestoreReportDefinitions",
                   "Writes the files of Logs/DBTableDump/ReportDefinitions back into the report "
                   "definitions they were dumped from.",
                   [](TMendrakeTasksBase& tasks) {
                       RestoreFieldFromFiles(tasks,
                                             {kDefinitionsDump.folder, kDefinitionsDump.table,
                                              kDefinitionsDump.keyColumn, kDefinitionsDump.field});
                   },
                   TrialRun::Allowed,
                   {PlanVaries("reads the files ID_*.txt of Logs/DBTableDump/ReportDefinitions "
                               "(the task fails before anything is sent when the folder is "
                               "missing)"),
                    PlanSql(kBeginSql),
                    PlanVaries("writes each file into its row: UPDATE ReportDefinitions SET "
                               "definition = :v WHERE id = :k, one statement per file"),
                    PlanSql(kCommitSql)}),
    };
}

}  // namespace mendrake
