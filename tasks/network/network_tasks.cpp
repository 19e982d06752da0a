/*
 * Describes the network, inventory, custom-file, device-control and timeline cleanups as a list of
 * task definitions. Most are fixed chains of SQL steps whose text stands here or in network_sql;
 * two hand over to C++ functions, because their statements depend on rows read first. Those two
 * also carry a plan written out by hand, which must be changed together with the function it
 * describes. Where a chain vacuums a table, the step follows the deletes on that table, since
 * VACUUM FULL can give back only the space of rows already deleted.
 */
#include "tasks/network/network_tasks.h"

#include <string>
#include <string_view>

#include "tasks/framework/data_dumps.h"
#include "tasks/framework/task_base.h"
#include "tasks/framework/task_rows.h"
#include "tasks/framework/task_transaction.h"
#include "tasks/network/custom_file_cleanup.h"
#include "tasks/network/network_merge.h"
#include "tasks/network/network_sql.h"

namespace mendrake {
namespace {

// Selects application rows whose node id has no row in hosts. With hosts 1 and 2 and application
// rows for nodes 1, 7 and NULL, only the row for 7 is returned: NULL NOT IN a non-empty list is
// unknown, not true. The test is for the presence of a host row alone, so applications of a host
// that is merely marked deleted are not selected, unlike the host icons in CleanupMapIcons, which
// go in that case too.
constexpr std::string_view kApplicationsOfGoneHosts =
    "SELECT * FROM application a WHERE a.nodeid NOT IN (SELECT h.id FROM hosts h)";

// This dump has to be the first step of the chain. Once the delete has taken effect, the rows can
// no longer be read from the table, so a dump placed later would record nothing of them.
constexpr TableDumpFile kApplicationsBefore{"DumpAppNullHostBe - %s.txt", kApplicationsOfGoneHosts};
// Uses the same query as the first dump, so the two files can be compared directly, but has its
// own name pattern to keep the two apart. A row found here was not covered by the delete, for
// instance because it was added after that statement ran.
constexpr TableDumpFile kApplicationsAfter{"DumpAppNullHostAf - %s.txt", kApplicationsOfGoneHosts};
// The filter repeats the one in kApplicationsOfGoneHosts as a separate literal. Both must be
// changed together, or the first dump would no longer list the rows this statement removes. The
// NOT IN form also differs from the NOT EXISTS used in CleanupInventory when a node id is NULL:
// here such a row stays as long as hosts has any rows, while there it is deleted.
constexpr std::string_view kDeleteApplicationsOfGoneHosts =
    "DELETE FROM application WHERE nodeid NOT IN (SELECT h.id FROM hosts h)";
// VACUUM FULL writes a new copy of the table under an exclusive lock, so other sessions can
// neither read nor write it meanwhile, and the disk needs room for both copies. It cannot run
// inside a transaction block, so it stands as a step of its own after the delete.
constexpr std::string_view kVacuumApplication = "VACUUM FULL application";

}  // namespace

// Step order matters inside several chains. CleanupCustomFile_v2 deletes the files marked deleted
// first, so entries that only those files used are unreferenced by the second statement and go as
// well. PrintCostCleanup starts with the dump, which it refers to by name as plain text, so a
// rename must be repeated here. Its deletes number equal rows by id and keep number 1: of ids 4, 9
// and 11, 4 stays. COALESCE to -1 makes a missing format or size equal to a stored -1.
std::vector<TaskDefinition> NetworkTasks() {
    return {
        StepsTask("UnusedNetworksCount",
                  "Counts the networks that no address, map or child network uses (nothing is "
                  "changed).",
                  {LoggedValue(network_sql::kUnusedNetworksCount, "Unused networks")}),
        StepsTask("UnusedNetworksRemove",
                  "Deletes the networks that no address, map or child network uses, then vacuums "
                  "the networks table.",
                  {Sql(network_sql::kUnusedNetworksRemove), Sql(network_sql::kVacuumNetworks)}),
        WithSurveyCounts(
            CustomTask(
                "CleanupDuplicatedNetworksAndMaps",
                "In one transaction: merges top-level networks with equal address, mask and "
                "router flag into the oldest, moves their maps (pictures, shapes and texts of "
                "merged-away maps are deleted), removes empty maps across the whole database "
                "and unused networks; then vacuums the networks table.",
                CleanupDuplicatedNetworksAndMaps, TrialRun::Allowed,
                {PlanSql(kStartTransactionSql), PlanSql(network_sql::kCountNetworks),
                 PlanSql(network_sql::kCountMaps), PlanSql(network_sql::kTopLevelNetworks),
                 PlanVaries(
                     "reads the maps of the duplicates with their icon flags, then merges all "
                     "duplicates at once: UPDATE MapsIcons and MapsLines, DELETE on MapsLines, "
                     "MapsPictures, MapsShapes, MapsTexts and Maps, UPDATE Maps, Addresses "
                     "and Networks, DELETE FROM Networks, each once with its rows in one JSON "
                     "parameter"),
                 PlanVaries("deletes every map without icons, links or child maps, pass after "
                            "pass until a pass finds none, one query and six statements per pass"),
                 PlanSql(network_sql::kUnusedNetworksRemove), PlanSql(network_sql::kCountNetworks),
                 PlanSql(network_sql::kCountMaps), PlanSql(kCommitSql),
                 PlanSql(network_sql::kVacuumNetworks)}),
            // Each duplicate the merge reads is one network it deletes.
            {{"DELETE", "Networks",
              "FROM (" + std::string(network_sql::kTopLevelNetworks) + ") duplicates",
              "duplicate networks merged into the oldest"}}),
        StepsTask("CleanupMapIcons",
                  "Deletes host icons whose host is gone or marked deleted and map-link icons "
                  "placed on maps that are gone or marked deleted.",
                  {Sql("DELETE FROM MapsIcons WHERE IconType=0 AND NOT EXISTS (SELECT 1 FROM "
                       "Hosts h WHERE h.Id=host_id AND NOT Deleted)"),
                   Sql("DELETE FROM MapsIcons WHERE IconType=1 AND NOT EXISTS (SELECT 1 FROM "
                       "Maps m WHERE m.Id=map_id AND NOT Deleted)")}),
        StepsTask("CleanupInventory",
                  "Deletes hardware and system inventory rows of hosts that no longer exist, then "
                  "vacuums both tables.",
                  {Sql("DELETE FROM HardwareInventory hw WHERE NOT EXISTS (SELECT TRUE FROM Hosts "
                       "h WHERE hw.NodeId = h.ID)"),
                   Sql("DELETE FROM SystemInventory sys WHERE NOT EXISTS (SELECT TRUE FROM Hosts "
                       "h WHERE sys.NodeId = h.ID)"),
                   Sql("VACUUM FULL HardwareInventory"), Sql("VACUUM FULL SystemInventory")}),
        // The rows about to go are kept in a file first, and the same query is dumped again
        // afterwards (a header line only when the deletion took everything).
        StepsTask("CleanupApplication",
                  "Deletes the application rows of hosts that no longer exist, with a dump of "
                  "those rows to Logs before and after.",
                  {DumpTable(kApplicationsBefore), Sql(kDeleteApplicationsOfGoneHosts),
                   Sql(kVacuumApplication), DumpTable(kApplicationsAfter)}),
        CustomTask("CleanupCustomFileDictionary_Old",
                   "Merges duplicated custom-file dictionary entries and deletes duplicated "
                   "custom-file rows; deletes entries (and their files) with non-ASCII names or "
                   "sizes of 2 GiB and more.",
                   CleanupCustomFileDictionary_Old, TrialRun::Allowed,
                   {PlanVaries("reads the groups of duplicated dictionary entries and folds each "
                               "into its oldest entry: UPDATE CustomFile and DELETE FROM "
                               "CustomFileDictionary, two statements per group"),
                    PlanVaries("reads the groups of duplicated custom-file rows and deletes all "
                               "but the oldest: DELETE FROM CustomFile, one statement per group"),
                    PlanVaries("deletes the entries with non-ASCII names, then those of 2 GiB and "
                               "more, with their files: DELETE FROM CustomFile and DELETE FROM "
                               "CustomFileDictionary, two statements for each kind found")}),
        StepsTask("CleanupCustomFile_v2",
                  "Deletes custom-file rows marked deleted and dictionary entries no file refers "
                  "to, then vacuums both tables.",
                  {Sql("DELETE FROM CustomFile WHERE Deleted = True"),
                   Sql("DELETE FROM CustomFileDictionary cfd WHERE NOT EXISTS (SELECT 1 FROM "
                       "CustomFile cf WHERE cf.CustomFileDictionaryId=cfd.CustomFileDictionaryId)"),
                   Sql("VACUUM FULL CustomFile"), Sql("VACUUM FULL CustomFileDictionary")}),
        // The permission list leaves out NULLs: one NULL would make NOT IN unknown for every
        // device and keep them all.
        StepsTask("CleanupDGPrinters",
                  "Deletes device-control entries of printers redirected by remote-desktop "
                  "sessions that no permission refers to, then vacuums the device table.",
                  {Sql("DELETE FROM DGDevices WHERE DeviceType=6\r\n"
                       "AND DeviceClass='{1ED2BBF9-11F0-4084-B21F-AD83A8E6DCDC}'\r\n"
                       "AND (DisplayName LIKE '% (redirected %)' OR DisplayName LIKE '% "
                       "(przekierowana sesja: %)')\r\n"
                       "AND NOT Id IN (SELECT DeviceId FROM DGPermissions WHERE DeviceId IS NOT "
                       "NULL)"),
                   Sql("VACUUM FULL DGDevices")}),
        StepsTask("CleanDGAudit_AppData",
                  "Deletes device-control audit rows of paths inside user profile AppData "
                  "folders (Local, LocalLow, Roaming), then vacuums the audit table.",
                  {Sql("DELETE FROM DGAudit dg WHERE dg.pathid IN (SELECT Id FROM "
                       "dgpathdictionary WHERE name ~* "
                       "'(^|\\\\)AppData\\\\(Local|LocalLow|Roaming)($|\\\\)')"),
                   Sql("VACUUM FULL DGAudit")}),
        StatementTask(
            "CleanDuplicatedApplicationsTimeline",
            "Deletes duplicated application-usage timeline rows (same user, node, date and "
            "time), keeping the longest.",
            network_sql::DuplicatedTimelineDelete("ApplicationsTimeline")),
        StatementTask("CleanDuplicatedPagesTimeline",
                      "Deletes duplicated visited-pages timeline rows (same user, node, date and "
                      "time), keeping the longest.",
                      network_sql::DuplicatedTimelineDelete("PagesTimeline")),
        StepsTask(
            "PrintCostCleanup",
            "Dumps the print-cost tables to Logs, then deletes duplicated printer-cost and "
            "paper-cost rows, keeping the oldest of each.",
            {Then("DumpPrintCost"),
             Sql("DELETE FROM PrintCost WHERE PrintCostId IN (SELECT PrintCostId FROM (\r\n"
                 "  SELECT PrintCostId, ROW_NUMBER() OVER(PARTITION BY PrinterId, "
                 "COALESCE(PredefinedFormatIdent, -1), COALESCE(PaperWidth, -1), "
                 "COALESCE(PaperLength, -1) ORDER BY PrintCostId ASC) AS Rows FROM PrintCost\r\n"
                 ") PrintCostDups WHERE  PrintCostDups.Rows > 1)"),
             Sql("DELETE FROM PaperCost WHERE PaperCostId IN (SELECT PaperCostId FROM (\r\n"
                 "  SELECT PaperCostId, ROW_NUMBER() OVER(PARTITION BY "
                 "COALESCE(PredefinedFormatIdent, -1), COALESCE(PaperWidth, -1), "
                 "COALESCE(PaperLength, -1) ORDER BY PaperCostId ASC) AS Rows FROM PaperCost\r\n"
                 ") PaperCostDups WHERE  PaperCostDups.Rows > 1)")}),
    };
}

}  // namespace mendrake
