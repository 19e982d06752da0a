// Which test runs each task of the catalogue and checks its effect from outside the task: the
// rows, the catalog or the files it leaves behind. A task added to the catalogue fails here until
// a test that runs it is named below, and a row here fails when its test file no longer names
// the task.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>

#include "support/build_paths.h"
#include "tasks/catalogue/task_registry.h"

namespace mendrake {
namespace {

struct Coverage {
    const char* task;
    const char* testFile;  // under tests/
    const char* effect;    // what that test checks
};

const Coverage kCoverage[] = {
    {"DumpADGroups", "db/assets_tasks_test.cpp", "the groups' file in Logs"},
    {"RemoveADGroups", "db/assets_tasks_test.cpp", "group items and their links gone"},
    {"UnusedNetworksCount", "db/network_tasks_test.cpp", "the count against the rows"},
    {"UnusedNetworksRemove", "db/network_tasks_test.cpp", "the networks left"},
    {"CleanupDuplicatedNetworksAndMaps", "db/network_tasks_test.cpp",
     "networks, maps, icons and lines after the merge; the rollback"},
    {"ResetHelpDesk", "db/helpdesk_tasks_test.cpp", "helpdesk tables emptied"},
    {"CleanHelpDesk1_3_v2", "db/helpdesk_tasks_test.cpp", "rows of the version's script"},
    {"CleanHelpDesk1_4_v2", "db/helpdesk_tasks_test.cpp", "rows of the version's script"},
    {"CleanHelpDesk1_5_Beta", "db/helpdesk_tasks_test.cpp", "rows of the version's script"},
    {"CleanHelpDesk10_3", "db/helpdesk_tasks_test.cpp", "rows of the version's script"},
    {"CleanHelpDesk10_5", "db/helpdesk_tasks_test.cpp", "rows of the version's script"},
    {"CleanHelpDesk11_0", "db/helpdesk_tasks_test.cpp", "rows of the version's script"},
    {"CleanHelpDesk11_5", "db/helpdesk_tasks_test.cpp", "rows of the version's script"},
    {"CleanHelpDesk12_0", "db/helpdesk_tasks_test.cpp", "rows of the version's script"},
    {"CleanHelpDesk12_1", "db/helpdesk_tasks_test.cpp", "rows of the version's script"},
    {"CleanHelpDesk12_5", "db/helpdesk_tasks_test.cpp", "rows of the version's script"},
    {"CleanHelpDesk13_0", "db/helpdesk_tasks_test.cpp", "rows of the version's script"},
    {"CleanHelpDesk13_5", "db/helpdesk_tasks_test.cpp", "rows of the version's script"},
    {"CleanHelpDesk14_0", "db/helpdesk_tasks_test.cpp", "rows of the version's script"},
    {"CleanHelpDesk14_5", "db/helpdesk_tasks_test.cpp", "rows of the version's script"},
    {"CleanHelpDesk15_0", "db/helpdesk_tasks_test.cpp", "rows of the version's script"},
    // The rebuilds never reach the database: services and folders of a stand-in installation.
    {"RebuildHelpDeskSearchIndex", "unit/search_index_rebuild_test.cpp",
     "service stops and starts, folders emptied, the program run"},
    {"RebuildWebSearchIndex", "unit/search_index_rebuild_test.cpp",
     "service stops and starts, folders emptied, the program run"},
    {"ResetZovirGUIDAndServerTLSCert", "db/settings_tasks_test.cpp", "the stored document"},
    {"ResetGlobalCredentials", "db/settings_tasks_test.cpp", "the stored document"},
    {"ShowGlobalCredentials", "db/settings_tasks_test.cpp", "the lines shown"},
    {"CleanDGAudit_AppData", "db/row_cleanup_tasks_test.cpp", "audit rows left; vacuum"},
    {"DBVacuum", "db/task_base_test.cpp", "last vacuum in the statistics"},
    {"DBVacuumFull", "db/task_base_test.cpp", "a new file of the table"},
    {"DBVacuumAnalyze", "db/task_base_test.cpp", "last analyze in the statistics"},
    {"DBHistoryCluster", "db/task_base_test.cpp", "clustered index, new file"},
    {"ReportsCleanup", "db/report_tasks_test.cpp", "report rows left"},
    {"DumpPrintCost", "db/table_dumps_test.cpp", "three stamped files and their content"},
    {"PrintCostCleanup", "db/row_cleanup_tasks_test.cpp", "dumps, then cost rows left"},
    {"ReportsRestoreForMaps", "db/report_tasks_test.cpp", "report definitions restored"},
    {"ReportsRestoreForHosts", "db/report_tasks_test.cpp", "report definitions restored"},
    {"ReportsRestoreForUsers", "db/report_tasks_test.cpp", "report definitions restored"},
    {"Truncate_SysLog", "db/task_base_test.cpp", "the table emptied"},
    {"Truncate_SnmpTraps", "db/task_base_test.cpp", "the table emptied"},
    {"Truncate_NtEventLogData", "db/task_base_test.cpp", "the table emptied"},
    {"CheckRole_SkyfoldView", "db/repair_tasks_test.cpp", "the role and its rights"},
    {"DumpHWInfo", "db/dump_tasks_test.cpp", "per-row files"},
    {"DumpSysInfo", "db/dump_tasks_test.cpp", "per-row files"},
    {"DumpMibSrc", "db/dump_tasks_test.cpp", "per-row files"},
    {"DumpSnapshots", "db/dump_tasks_test.cpp", "per-row files"},
    {"DumpHostsMiscProperties", "db/dump_tasks_test.cpp", "per-row files"},
    {"DumpReportDefinitions", "db/report_tasks_test.cpp", "per-row files"},
    {"RestoreReportDefinitions", "db/report_tasks_test.cpp", "rows restored from the files"},
    {"CleanupInventory", "db/row_cleanup_tasks_test.cpp", "inventory rows left; vacuum"},
    {"CleanupMapIcons", "db/row_cleanup_tasks_test.cpp", "icons left"},
    {"CleanupCustomFileDictionary_Old", "db/network_tasks_test.cpp", "entries and files left"},
    {"CleanupCustomFile_v2", "db/row_cleanup_tasks_test.cpp", "entries and files left; vacuum"},
    {"CleanupDGPrinters", "db/network_tasks_test.cpp", "devices left"},
    {"ReindexDatabase", "db/task_base_test.cpp", "a new file of an index"},
    {"RewriteOldHD", "db/repair_tasks_test.cpp", "helpdesk rows rewritten"},
    {"__TestGUID", "db/repair_tasks_test.cpp", "the GUIDs read"},
    {"CleanDuplicatedApplicationsTimeline", "db/network_tasks_test.cpp", "timeline rows left"},
    {"CleanDuplicatedPagesTimeline", "db/network_tasks_test.cpp", "timeline rows left"},
    {"CleanupFALicenseTemplates", "db/assets_tasks_test.cpp", "licence templates left"},
    {"RemoveADGroups_9_1", "db/assets_tasks_test.cpp", "group items left"},
    {"ServerConfigResetPorts", "db/settings_tasks_test.cpp", "the stored document"},
    {"DumpFATypes", "db/assets_tasks_test.cpp", "the file in Logs"},
    {"DumpFAFields", "db/assets_tasks_test.cpp", "the file in Logs"},
    {"DumpFAUserValues", "db/assets_tasks_test.cpp", "per-row files"},
    {"DumpFAGroupValues", "db/assets_tasks_test.cpp", "per-row files"},
    {"DumpUsers", "db/table_dumps_test.cpp", "the stamped file and its content"},
    {"DumpHosts", "db/table_dumps_test.cpp", "the stamped file and its content"},
    {"DumpMaps", "db/table_dumps_test.cpp", "the stamped file; a second run"},
    {"FixUnicodeNames", "db/repair_tasks_test.cpp", "names rewritten"},
    {"CheckFAUserSessions", "db/assets_tasks_test.cpp", "the sessions reported"},
    {"RemoveFAUserSessions", "db/assets_tasks_test.cpp", "session values removed"},
    {"ForceFAUsersRefresh", "db/assets_tasks_test.cpp", "refresh marks"},
    {"FixServicesList", "db/repair_tasks_test.cpp", "services list rows"},
    {"ResendPkg", "db/settings_tasks_test.cpp", "the stored document"},
    {"DumpUsers_UserRemoteAccess", "db/assets_tasks_test.cpp", "the file in Logs"},
    {"MigrationHistoryFix_v10", "db/repair_tasks_test.cpp", "history rows"},
    {"DisableDBPurge", "db/task_base_test.cpp", "purge switches off"},
    {"ResetLastDBPurge", "db/task_base_test.cpp", "last purge time"},
    {"RemoveDuplicatesInAgentDataImportQueue", "db/agent_queue_tasks_test.cpp", "queue rows left"},
    {"TryRemoveCorruptedAgentDataImportQueueStreams", "db/agent_queue_tasks_test.cpp",
     "queue rows left"},
    {"DumpApplication", "db/table_dumps_test.cpp", "the stamped file and its content"},
    {"DumpApplicationTemplate", "db/table_dumps_test.cpp", "the stamped file and its content"},
    {"DumpLicInst", "db/assets_tasks_test.cpp", "the file in Logs"},
    {"CleanupApplication", "db/network_tasks_test.cpp", "rows left; the dumps before and after"},
    {"PermanentlyDisableScreenshots", "db/settings_tasks_test.cpp", "the stored document"},
    {"EnableCustomCertificate", "db/settings_tasks_test.cpp", "the stored document"},
    {"DisableWebAccessAndAPIServer", "db/settings_tasks_test.cpp", "the stored document"},
    {"EnableWebAccessAndAPIServer", "db/settings_tasks_test.cpp", "the stored document"},
    {"MigrationWizard_v10", "db/settings_tasks_test.cpp", "the stored document"},
    {"BlockAgentConnections", "db/settings_tasks_test.cpp", "the stored document"},
    {"UnBlockAgentConnections", "db/settings_tasks_test.cpp", "the stored document"},
    {"AgentGUIDPolicy_Ban", "db/settings_tasks_test.cpp", "the stored document"},
    {"AgentGUIDPolicy_DisconnectOld", "db/settings_tasks_test.cpp", "the stored document"},
    {"AgentGUIDPolicy_DisconnectNew", "db/settings_tasks_test.cpp", "the stored document"},
    {"AgentGUIDPolicy_ResetNew", "db/settings_tasks_test.cpp", "the stored document"},
    {"AgentGUIDPolicy_ShowBanList", "db/settings_tasks_test.cpp", "the lines shown"},
    {"AgentGUIDPolicy_ClearBanList", "db/settings_tasks_test.cpp", "the stored document"},
};

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

TEST(TaskCoverageTest, EveryTaskOfTheCatalogueIsCoveredOnceAndNothingElse) {
    std::set<std::string> catalogue;
    for (const TaskDefinition& task : TaskCatalogue())
        catalogue.insert(std::string(task.name));
    std::map<std::string, int> listed;
    for (const Coverage& row : kCoverage)
        ++listed[row.task];
    for (const auto& [task, times] : listed) {
        EXPECT_EQ(times, 1) << task << " is listed more than once";
        EXPECT_TRUE(catalogue.contains(task)) << task << " is not a task of the catalogue";
    }
    for (const std::string& task : catalogue)
        EXPECT_TRUE(listed.contains(task)) << task << " has no test that runs it: add one here";
}

// The test file must run the task by its name (in any letter case, as the dispatcher takes it).
TEST(TaskCoverageTest, EachNamedTestFileRunsItsTask) {
    const std::filesystem::path tests = std::filesystem::path(test::SourceDir()) / "tests";
    std::map<std::string, std::string> texts;
    for (const Coverage& row : kCoverage) {
        SCOPED_TRACE(row.task);
        auto [text, added] = texts.try_emplace(row.testFile);
        if (added) {
            std::ifstream in(tests / row.testFile, std::ios::binary);
            ASSERT_TRUE(in) << "no test file " << row.testFile;
            text->second = Lower({std::istreambuf_iterator<char>(in), {}});
        }
        EXPECT_NE(text->second.find(Lower("\"" + std::string(row.task) + "\"")), std::string::npos)
            << row.testFile << " never names the task";
    }
}

}  // namespace
}  // namespace mendrake
