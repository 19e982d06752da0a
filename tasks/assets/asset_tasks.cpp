/*
 * Defines the tasks on the asset tables: reports to the log or to files, deletions of directory
 * groups and duplicated licence templates, and resets of data kept with the users. An item's field
 * values sit in one JSON column, keyed by the field's id, each an object with the value under "V",
 * as in {"17":{"V":"true"}}. The queries find that id through the field's BuildIn GUID instead of
 * fixing it in the text. AssetTasks ties each name to its SQL or routine and to the plan that
 * describes it.
 */
#include "tasks/assets/asset_tasks.h"

#include <string>

#include "db/db_engine.h"
#include "db/query_ext.h"
#include "runtime/diagnostic_log.h"
#include "tasks/assets/fa_user_sessions.h"
#include "tasks/framework/task_base.h"
#include "tasks/framework/task_rows.h"

namespace mendrake {
namespace {

// Directory groups whose "synchronised" flag is false or missing: the suite keeps them after the
// directory stopped listing them.
constexpr std::string_view kDirectoryGroupsSql =
    "SELECT fai.ID, fai.Name FROM faitems AS fai\n"
    "JOIN fatypes fat ON fat.id = fai.typeid AND fat.buildin = "
    "'{ED23AD99-58C7-40A7-A0C4-18598950BBB7}'\n"
    "JOIN fafields faf ON fat.id = faf.typeid AND faf.buildin = "
    "'{F7545699-BF90-4BD5-B796-5E170209BB2D}'\n"
    "WHERE COALESCE(((fai.values::json->>faf.id::text)::json->>'V')::boolean, false) = false\n"
    "ORDER By fai.Name ASC";

// Runs the group query and logs its rows in name order, changing nothing. The query's COALESCE
// decides who is listed: a field that is absent from the item's JSON, or has no "V", yields NULL
// and counts as false, so the group appears; only a value that casts to true keeps it out.
void DumpADGroups(TMendrakeTasksBase& tasks) {
    auto query = tasks.Engine().QueryExt(std::string(kDirectoryGroupsSql));
    query->Open();
    int count = 0;
    // With no matching group the loop is skipped, and the log still gets "Total count: 0".
    for (; !query->Eof(); query->Next()) {
        // Fields go by their place in the SELECT list, 0 the id and 1 the name, so a change of
        // that list must be followed here. A group "Sales" with id 42 is logged as "Sales (42)".
        tasks.DoLog(query->Fields(1).AsString() + " (" +
                    std::to_string(query->Fields(0).AsLargeInt()) + ")");
        ++count;
    }
    // Written after the last row, so an error while reading leaves the log without a total.
    tasks.DoLog("Total count: " + std::to_string(count));
}

// The users that have a remote-access host in their configuration document and are not marked
// deleted, with that host's name.
constexpr std::string_view kUserRemoteAccessSql =
    "SELECT x.Id, x.Name, x.cfg::json#>>'{\"settings\",\"userRemoteAccessHostGUID\"}' AS "
    "HostGUID, h.Name AS HostName FROM (\r\n"
    "SELECT *,\r\n"
    "COALESCE(NULLIF((Values::json->(SELECT Id::text FROM FAFields WHERE "
    "BuildIn='{FE03AF1A-A294-4AB6-B35A-3FDDA0B6B158}')::text->>'V'), ''), '{}')::json AS cfg,\r\n"
    "COALESCE(NULLIF((Values::json->(SELECT Id::text FROM FAFields WHERE "
    "BuildIn='{F042330D-5BF4-45B6-AFEB-F0A85F9C7992}')::text->>'V'), ''), 'false')::bool AS "
    "deleted\r\n"
    "FROM FAItems WHERE Category = 1\r\n"
    ") x\r\n"
    "INNER JOIN Hosts h ON h.HostGUID = "
    "x.cfg::json#>>'{\"settings\",\"userRemoteAccessHostGUID\"}'\r\n"
    "WHERE cfg::json#>>'{\"settings\",\"userRemoteAccessHostGUID\"}' <> '' AND not x.deleted\r\n"
    "ORDER BY x.Name";

// The installed applications with licence, user, template, category and serial number. The
// double blank before "AS AppVersion" is part of the text the suite's support knows.
constexpr std::string_view kLicenceInstallationsSql =
    "SELECT a.ApplicationId AS Id, a.LicenseId, l.Name AS LicenseName, "
    "a.UserId,COALESCE(NULLIF((u.Values::json->>urn.id::text)::json->>'V', ''), u.Name) AS "
    "UserName, a.ApplicationTemplateId,a.NodeId, a.Installed AS InstalledDate, "
    "a.ExcludeFromAudit, at.Name AS AppName, at.Version  AS AppVersion,at.TemplateType, "
    "at.Company AS AppCompany, at.CategoryId, at.Audited, ac.Name as "
    "CategoryName,a.SerialNumber AS SerialNumberAgent, a.SerialNumberId, "
    "COALESCE(NULLIF(sn.SerialNumber, ''), a.SerialNumber) AS SerialNumber,CASE WHEN "
    "a.ExcludeFromAudit THEN 2 ELSE at.Audited END AS AuditStatus FROM Application a INNER JOIN "
    "ApplicationTemplate at ON a.ApplicationTemplateId=at.ApplicationTemplateId LEFT JOIN "
    "FAItems l ON l.Id=a.LicenseId LEFT JOIN FAItems u ON u.Id=a.UserId LEFT JOIN FAFields urn "
    "ON urn.BuildIn='{A7D5453F-4928-4E0C-A73A-E2EC1700F273}'::citext LEFT JOIN FAAppCategories "
    "ac ON at.CategoryId=ac.Id LEFT JOIN FALicenseSerialNumbers sn ON a.SerialNumberId=sn.Id";

}  // namespace

// Some entries depend on each other. RemoveADGroups repeats the joins and the flag condition of
// kDirectoryGroupsSql in its own text, so a change to one must be made in both, or the dump no
// longer shows what the deletion will remove. RemoveADGroups_9_1 selects by Category instead and
// ignores the flag; its VACUUM FULL comes second because only then can it give back the space of
// the deleted rows, and it locks FAItems while it runs. The two sessions tasks call the same
// routine, and only the boolean decides whether it writes.
std::vector<TaskDefinition> AssetTasks() {
    // CleanupFALicenseTemplates tells equal rows apart by ctid, their physical place: of (0,1),
    // (0,4) and (2,1) with the same licence and template, (0,1) stays. ForceFAUsersRefresh joins
    // FAItems again as fai2, since PostgreSQL does not let the joins in FROM refer to the table
    // being updated; "faitems.id = fai2.id" ties both together, and without it rows would be
    // paired with other items' values. For field id 17 its path is {17, "V"}. The final "<> ''"
    // passes over values already empty and, being NULL there, missing ones.
    return {
        CustomTask("DumpADGroups",
                   "Lists the directory groups whose synchronised flag is false or missing.",
                   DumpADGroups, TrialRun::Allowed,
                   {PlanSql(kDirectoryGroupsSql),
                    PlanVaries("logs each group found by name and id, then the total count")}),
        StatementTask(
            "RemoveADGroups",
            "Deletes the directory groups that DumpADGroups lists (flag false or missing).",
            "DELETE FROM faitems  WHERE id IN (  SELECT fai.ID FROM faitems AS fai  JOIN fatypes "
            "fat ON fat.id = fai.typeid AND fat.buildin = '{ED23AD99-58C7-40A7-A0C4-18598950BBB7}'"
            "  JOIN fafields faf ON fat.id = faf.typeid AND faf.buildin = "
            "'{F7545699-BF90-4BD5-B796-5E170209BB2D}'  WHERE "
            "COALESCE(((fai.values::json->>faf.id::text)::json->>'V')::boolean, false) = false )"),
        StatementTask("CleanupFALicenseTemplates",
                      "Deletes duplicated licence templates, keeping the first row of each "
                      "licence and application template.",
                      "DELETE FROM FALicenseTemplates WHERE ctid NOT IN (SELECT min(ctid) FROM "
                      "FALicenseTemplates GROUP BY LicenseId, ApplicationTemplateId)"),
        StepsTask("RemoveADGroups_9_1",
                  "Deletes every directory group, whatever its flag, then compacts FAItems "
                  "(VACUUM FULL).",
                  {Sql("DELETE FROM FAItems WHERE Category=3"), Sql("VACUUM FULL FAItems")}),
        TableDumpTask("DumpFATypes", "Writes the asset types (FATypes) to Logs as a CSV file.",
                      {{"DumpFATypes - %s.txt", "SELECT * FROM FATypes"}}),
        TableDumpTask("DumpFAFields", "Writes the asset fields (FAFields) to Logs as a CSV file.",
                      {{"DumpFAFields - %s.txt", "SELECT * FROM FAFields"}}),
        FieldDumpTask("DumpFAUserValues",
                      "Writes the field values of every user item to "
                      "Logs/DBTableDump/FAItems-Users, one file per item.",
                      {"FAItems-Users", "FAItems", "Id", "Values", "Category = 1"}),
        FieldDumpTask("DumpFAGroupValues",
                      "Writes the field values of every directory group to "
                      "Logs/DBTableDump/FAItems-Groups, one file per item.",
                      {"FAItems-Groups", "FAItems", "Id", "Values", "Category = 3"}),
        CustomTask("CheckFAUserSessions",
                   "Reports the users with long or malformed sessions lists and the sessions "
                   "total; changes nothing.",
                   [](TMendrakeTasksBase& tasks) { ProcessFAUserSessions(tasks, false); },
                   TrialRun::Allowed,
                   {PlanSql(kSessionsFieldSql), PlanSql(FAUserPageSql()),
                    PlanVaries("reads the user items page by page and logs each one whose "
                               "sessions list is long or malformed, then the totals; nothing is "
                               "written")}),
        CustomTask("RemoveFAUserSessions", "Empties the sessions list of every user item.",
                   [](TMendrakeTasksBase& tasks) { ProcessFAUserSessions(tasks, true); },
                   TrialRun::Allowed,
                   {PlanSql(kSessionsFieldSql), PlanSql(FAUserPageSql()),
                    PlanVaries("writes the user items back with an empty sessions list, a "
                               "page at a time in one UPDATE FAItems SET Values=... FROM "
                               "jsonb_to_recordset(:rows), a refused page row by row (UPDATE "
                               "FAItems SET Values = :Values WHERE Id = :Id)")}),
        StatementTask(
            "ForceFAUsersRefresh",
            "Empties the stored directory data of every user, so the suite reads it afresh.",
            "UPDATE faitems\r\n"
            "SET values = jsonb_set(fai2.values::jsonb, CONCAT('{', faf.id::text, ', "
            "\"V\"}')::text[], '\"\"'::jsonb)\r\n"
            "FROM faitems AS fai2\r\n"
            "JOIN fatypes fat ON fat.id = fai2.typeid AND fat.buildin = "
            "'{4056F56B-82E1-4116-824B-C75FDE1AE546}'\r\n"
            "JOIN fafields faf ON fat.id = faf.typeid AND faf.buildin = "
            "'{479E08F9-F4CA-4ACE-BA4E-EB3DFC6A8859}'\r\n"
            "WHERE faitems.id = fai2.id AND (fai2.values::json->>faf.id::text)::json->>'V' <> ''"),
        TableDumpTask("DumpUsers_UserRemoteAccess",
                      "Writes the users with a remote-access host and that host's name to Logs as "
                      "a CSV file.",
                      {{.pattern = "DumpUsers_UserRemoteAccess - %s.txt",
                        .sql = kUserRemoteAccessSql,
                        .logPath = true}}),
        TableDumpTask("DumpLicInst",
                      "Writes every installed application with its licence, user and serial "
                      "number to Logs as a CSV file.",
                      {{"DumpLicInst - %s.txt", kLicenceInstallationsSql}}),
    };
}

}  // namespace mendrake
