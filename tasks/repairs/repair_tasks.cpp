/*
 * Builds the task list for the data repairs, tying each task's action to the description and plan
 * steps shown for it. The longer repairs are lambdas that first check the server encoding and then
 * hand a column description to the shared repair passes; the shorter ones are plain SQL steps.
 * Column lists, filters and statements are constants at the top, and several feed both the action
 * and its plan or survey, so that changing one changes both. The plan texts given to PlanVaries
 * are written by hand and must be kept in step with the passes.
 */
#include "tasks/repairs/repair_tasks.h"

#include <array>
#include <string>

#include "db/db_engine.h"
#include "db/db_session.h"
#include "tasks/framework/data_dumps.h"
#include "tasks/framework/task_base.h"
#include "tasks/framework/task_rows.h"
#include "tasks/framework/task_transaction.h"
#include "tasks/repairs/repair_passes.h"
#include "tasks/repairs/skyfold_view_role.h"

namespace mendrake {
namespace {

// The name and description columns that the suite's XML exports choke on, in repair order.
const std::array<RepairColumn, 12> kUnicodeColumns = {{
    {"Maps", "Id", "Name"},
    {"Alerts", "Id", "Name"},
    {"Actions", "Id", "Name"},
    {"Events", "Id", "Name"},
    {"Hosts", "Id", "Name"},
    {"Hosts", "Id", "Info1"},
    {"Hosts", "Id", "Info2"},
    {"Hosts", "Id", "snmpname"},
    {"Hosts", "Id", "snmpsystem"},
    {"Hosts", "Id", "snmplocation"},
    {"Hosts", "Id", "snmpsystemdescription"},
    {"Hosts", "Id", "description"},
}};

// The old helpdesk's activity messages; the other kinds of row hold no JSON.
const RepairColumn kOldHelpDeskMessages{"hdticketactivitylog", "hdticketactivitylogid", "message"};
// Limits both the pass and its plan query to rows with a type above 0; a type of 0, a negative one
// or NULL is neither read nor deleted. Without it, rows of the other kinds would fail to parse as
// JSON and be deleted.
const std::string kOldHelpDeskMessagesFilter = "activitylogtype > 0";

// Shared by both dumps, so that they show the same columns and can be compared.
constexpr std::string_view kServicesListQuery = "SELECT * FROM ServicesList";

constexpr TableDumpFile kServicesListBefore{"DumpServicesList-A - %s.txt", kServicesListQuery};
constexpr TableDumpFile kServicesListAfter{"DumpServicesList-B - %s.txt", kServicesListQuery};
// TRIM puts names that differ only in outer spaces into one group, and MAX(Id) picks one row of
// each group per run. With Ids 3, 7 and 9 all named "DNS", a run deletes 9 and keeps 3 and 7; the
// next run deletes 7.
constexpr std::string_view kDeleteDuplicatedServices =
    "DELETE FROM ServicesList WHERE Id IN (SELECT MAX(Id) FROM ServicesList GROUP BY "
    "TRIM(Name) HAVING COUNT(*)>1)";

constexpr std::string_view kTestGuid = "{EE965B19-2029-43B5-8B6A-88CCD5F7A398}";
constexpr std::string_view kTestGuidLookup = "SELECT 1 FROM test WHERE guid=:guid";
constexpr std::string_view kTestGuidInsert = "INSERT INTO test (guid) VALUES (:guid)";

// Needs a row with the GUID to be there already: the lookup comes first, and the exception on an
// empty result skips the insert. Each successful run leaves one more row with the same GUID, so a
// unique constraint on guid would make the insert fail.
void TestGuid(TMendrakeTasksBase& tasks) {
    auto& session = tasks.Engine().Session();
    const std::array<DbValue, 1> guid = {DbValue(kTestGuid)};
    InTaskTransaction(tasks, [&] {
        if (session.ExecSQLScalar(kTestGuidLookup, guid).IsEmpty()) {
            throw Error("Row with guid " + std::string(kTestGuid) + " not found in table \"test\"");
        }
        session.ExecSQL(kTestGuidInsert, guid);
    });
}

}  // namespace

// The column constants above are built at program start, so this must not be called from the
// initializer of a global in another source file, where they may still be empty.
std::vector<TaskDefinition> RepairTasks() {
    return {
        WithSurveyCounts(
            CustomTask(
                "FixUnicodeNames",
                "Removes characters that XML does not allow from the names and descriptions "
                "of maps, alerts, actions, events and hosts.",
                [](TMendrakeTasksBase& tasks) {
                    // Must come first: it throws on any other encoding, before a row is read or
                    // changed.
                    RequireUtf8Server(tasks, "FixUnicodeNames");
                    // Only neighbouring entries of the same table are searched together, so the
                    // twelve columns make five groups: four of one column and one of the eight
                    // Hosts columns. An entry of another table placed among the Hosts lines would
                    // split that group and cost a further scan of Hosts.
                    FixUnicodeColumns(tasks, kUnicodeColumns);
                },
                TrialRun::Allowed,
                {PlanSql(kServerEncodingSql),
                 PlanVaries("refuses to go on unless the server encoding is UTF8"),
                 PlanVaries(
                     "finds the rows of Maps, Alerts, Actions, Events and Hosts whose "
                     "names or descriptions hold characters XML does not allow (one search "
                     "per table, the server matching the characters), reads those values "
                     "column by column and writes back each changed value a page at a time "
                     "in one UPDATE table SET column=... FROM jsonb_to_recordset(:rows), a "
                     "refused page row by row (UPDATE table SET column=:value WHERE Id=...)")}),
            SuspectRowCounts(kUnicodeColumns)),
        StepsTask("FixServicesList",
                  "Deletes the newest of each group of services with the same trimmed name, with "
                  "dumps of the list before and after.",
                  {DumpTable(kServicesListBefore), Sql(kDeleteDuplicatedServices),
                   DumpTable(kServicesListAfter)}),
        CustomTask("RewriteOldHD",
                   "Rewrites the old helpdesk activity messages as compact JSON and deletes those "
                   "that are not a JSON object.",
                   [](TMendrakeTasksBase& tasks) {
                       RequireUtf8Server(tasks, "RewriteOldHD");
                       // Only objects are kept. A message {"a": 1} is written back as {"a":1}, one
                       // that is already compact is left alone, and [1,2] parses but is an array,
                       // so its row is logged and deleted after all the rewrites.
                       RewriteJsonColumn(tasks, kOldHelpDeskMessages, kOldHelpDeskMessagesFilter,
                                         {JsonKind::stObject});
                   },
                   TrialRun::Allowed,
                   {PlanSql(kServerEncodingSql),
                    PlanVaries("refuses to go on unless the server encoding is UTF8"),
                    PlanSql(RepairPageSql(kOldHelpDeskMessages, kOldHelpDeskMessagesFilter)),
                    PlanVaries("sends the query above once per page of rows, in the order of "
                               "hdticketactivitylogid"),
                    PlanVaries("writes back each message that is not compact JSON, a page "
                               "at a time in one UPDATE hdticketactivitylog SET message=... FROM "
                               "jsonb_to_recordset(:rows), a refused page row by row (UPDATE "
                               "hdticketactivitylog SET message=:value WHERE "
                               "hdticketactivitylogid=...)"),
                    PlanVaries("deletes the rows whose message is not a JSON object, in one "
                               "DELETE FROM hdticketactivitylog WHERE hdticketactivitylogid IN "
                               "(...) when there are any")}),
        StatementTask("MigrationHistoryFix_v10",
                      "Corrects the misspelt date of one entry of the migration history.",
                      "UPDATE __migrationhistory SET "
                      "migrationname='201801121511_hdancmtresult_idx_datetime' WHERE "
                      "migrationname='201812011511_hdancmtresult_idx_datetime'"),
        CustomTask("CheckRole_SkyfoldView",
                   "Creates or updates the read-only login role SkyfoldView with a new random "
                   "password.",
                   CheckRoleSkyfoldView, TrialRun::Allowed, CheckRoleSkyfoldViewPlan()),
        CustomTask("__TestGUID",
                   "Developer self-test: finds the test GUID row in the table \"test\" and adds "
                   "another row with the same GUID.",
                   TestGuid, TrialRun::Allowed,
                   {PlanSql(kStartTransactionSql), PlanSql(kTestGuidLookup),
                    PlanSql(kTestGuidInsert), PlanSql(kCommitSql)}),
    };
}

}  // namespace mendrake
