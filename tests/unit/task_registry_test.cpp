/*
 * Pins down the task catalogue, the lookup of a task by name, and the text that two SQL helpers
 * build. The declared names are compared with a list written out here, and the catalogue is then
 * compared with the declared names, so a wrong name or order shows up in one of the two steps. The
 * last two tests involve no task: they feed fixed inputs to DatabaseIdentifier and SqlLogLine and
 * compare the whole result.
 */
#include "tasks/catalogue/task_registry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "db/quoted_sql.h"
#include "tasks/catalogue/mendrake_tasks.h"
#include "tasks/housekeeping/housekeeping_tasks.h"

namespace mendrake {
namespace {

// The task catalogue as the suite's documentation lists it, in its declared order.
constexpr std::string_view kDocumentedTaskNames[] = {
    "DumpADGroups",
    "RemoveADGroups",
    "UnusedNetworksCount",
    "UnusedNetworksRemove",
    "CleanupDuplicatedNetworksAndMaps",
    "ResetHelpDesk",
    "CleanHelpDesk1_3_v2",
    "CleanHelpDesk1_4_v2",
    "CleanHelpDesk1_5_Beta",
    "CleanHelpDesk10_3",
    "CleanHelpDesk10_5",
    "CleanHelpDesk11_0",
    "CleanHelpDesk11_5",
    "CleanHelpDesk12_0",
    "CleanHelpDesk12_1",
    "CleanHelpDesk12_5",
    "CleanHelpDesk13_0",
    "CleanHelpDesk13_5",
    "CleanHelpDesk14_0",
    "CleanHelpDesk14_5",
    "CleanHelpDesk15_0",
    "RebuildHelpDeskSearchIndex",
    "RebuildWebSearchIndex",
    "ResetZovirGUIDAndServerTLSCert",
    "ResetGlobalCredentials",
    "ShowGlobalCredentials",
    "CleanDGAudit_AppData",
    "DBVacuum",
    "DBVacuumFull",
    "DBVacuumAnalyze",
    "DBHistoryCluster",
    "ReportsCleanup",
    "DumpPrintCost",
    "PrintCostCleanup",
    "ReportsRestoreForMaps",
    "ReportsRestoreForHosts",
    "ReportsRestoreForUsers",
    "Truncate_SysLog",
    "Truncate_SnmpTraps",
    "Truncate_NtEventLogData",
    "CheckRole_SkyfoldView",
    "DumpHWInfo",
    "DumpSysInfo",
    "DumpMibSrc",
    "DumpSnapshots",
    "DumpHostsMiscProperties",
    "DumpReportDefinitions",
    "RestoreReportDefinitions",
    "CleanupInventory",
    "CleanupMapIcons",
    "CleanupCustomFileDictionary_Old",
    "CleanupCustomFile_v2",
    "CleanupDGPrinters",
    "ReindexDatabase",
    "RewriteOldHD",
    "__TestGUID",
    "CleanDuplicatedApplicationsTimeline",
    "CleanDuplicatedPagesTimeline",
    "CleanupFALicenseTemplates",
    "RemoveADGroups_9_1",
    "ServerConfigResetPorts",
    "DumpFATypes",
    "DumpFAFields",
    "DumpFAUserValues",
    "DumpFAGroupValues",
    "DumpUsers",
    "DumpHosts",
    "DumpMaps",
    "FixUnicodeNames",
    "CheckFAUserSessions",
    "RemoveFAUserSessions",
    "ForceFAUsersRefresh",
    "FixServicesList",
    "ResendPkg",
    "DumpUsers_UserRemoteAccess",
    "MigrationHistoryFix_v10",
    "DisableDBPurge",
    "ResetLastDBPurge",
    "RemoveDuplicatesInAgentDataImportQueue",
    "TryRemoveCorruptedAgentDataImportQueueStreams",
    "DumpApplication",
    "DumpApplicationTemplate",
    "DumpLicInst",
    "CleanupApplication",
    "PermanentlyDisableScreenshots",
    "EnableCustomCertificate",
    "DisableWebAccessAndAPIServer",
    "EnableWebAccessAndAPIServer",
    "MigrationWizard_v10",
    "BlockAgentConnections",
    "UnBlockAgentConnections",
    "AgentGUIDPolicy_Ban",
    "AgentGUIDPolicy_DisconnectOld",
    "AgentGUIDPolicy_DisconnectNew",
    "AgentGUIDPolicy_ResetNew",
    "AgentGUIDPolicy_ShowBanList",
    "AgentGUIDPolicy_ClearBanList",
};

// A set drops repeats, so a size of 97 there means that no name occurs twice. ElementsAreArray
// compares place by place, so adding, renaming or moving a task needs the same edit in
// kDocumentedTaskNames, and adding one also changes both counts.
TEST(TaskRegistry, DeclaresNinetySevenUniqueNames) {
    const auto names = DeclaredTaskNames();
    EXPECT_EQ(names.size(), 97u);
    EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()).size(), 97u);
    EXPECT_EQ(names.front(), "DumpADGroups");
    EXPECT_EQ(names.back(), "AgentGUIDPolicy_ClearBanList");
    EXPECT_THAT(std::vector<std::string_view>(names.begin(), names.end()),
                ::testing::ElementsAreArray(kDocumentedTaskNames));
}

// A declared name without a task in the catalogue passes here. What must hold is that the tasks'
// places in the declared list strictly rise, which rules out both a wrong order and a task listed
// twice.
TEST(TaskRegistry, CatalogueKeepsTheDeclaredOrderAndDescribesEveryTask) {
    const auto names = DeclaredTaskNames();
    std::size_t lastIndex = 0;
    for (const auto& task : TaskCatalogue()) {
        const auto it = std::find(names.begin(), names.end(), task.name);
        // Stops the test at an undeclared name; the end iterator would otherwise give place 98 and
        // pass as a rising index.
        ASSERT_NE(it, names.end()) << task.name;
        // Places count from 1, so the first declared name gets 1 and lies above the starting
        // lastIndex of 0.
        const auto index = static_cast<std::size_t>(it - names.begin()) + 1;
        EXPECT_GT(index, lastIndex) << task.name;
        lastIndex = index;
        EXPECT_FALSE(task.description.empty()) << task.name;
        EXPECT_EQ(task.description.find('\n'), std::string_view::npos) << task.name;
        EXPECT_TRUE(task.run) << task.name;
    }
}

// Looks these up one by one because the order check above accepts a catalogue that lacks them.
TEST(TaskRegistry, HousekeepingTasksAreAllThere) {
    for (const char* name : {"DBVacuum", "DBVacuumFull", "DBVacuumAnalyze", "DBHistoryCluster",
                             "ReindexDatabase", "Truncate_SysLog", "Truncate_SnmpTraps",
                             "Truncate_NtEventLogData", "DisableDBPurge", "ResetLastDBPurge"}) {
        EXPECT_NE(FindTask(name), nullptr) << name;
    }
}

// Blanks around a name are not trimmed, a name one letter short is not completed, and extra bytes
// outside ASCII are not dropped: each of these gives null, as does the empty name.
TEST(TaskRegistry, LookupIgnoresAsciiCaseOnly) {
    const struct {
        const char* asked;
        const char* found;  // null: not found
    } cases[] = {
        {"DBVacuum", "DBVacuum"},
        {"DBVACUUM", "DBVacuum"},
        {"dbvacuum", "DBVacuum"},
        {"truncate_syslog", "Truncate_SysLog"},
        {"DBVacuum ", nullptr},
        {" DBVacuum", nullptr},
        {"", nullptr},
        {"!DBVacuum", nullptr},
        {"DevForm", nullptr},
        {"DBVacuu", nullptr},
        {"DBVACUUM\xC4\xB0", nullptr},
    };
    for (const auto& c : cases) {
        const TaskDefinition* task = FindTask(c.asked);
        if (c.found == nullptr) {
            EXPECT_EQ(task, nullptr) << c.asked;
        } else {
            ASSERT_NE(task, nullptr) << c.asked;
            EXPECT_EQ(task->name, c.found);
        }
    }
}

// The names left bare start with a lower-case letter and go on with lower-case letters, digits or
// underscores: db2 stays bare, while 2db is quoted for its leading digit. Inside the quotes a
// quote is doubled, and a semicolon is part of the name instead of ending the statement.
TEST(ReindexDatabase, PlainNamesGoInAsTheyAreOthersAreQuoted) {
    const struct {
        const char* name;
        const char* sql;
    } cases[] = {
        {"sf_zovir", "sf_zovir"},     {"db2", "db2"},
        {"Sf_Zovir", "\"Sf_Zovir\""}, {"sf-zovir", "\"sf-zovir\""},
        {"2db", "\"2db\""},           {"x; DROP TABLE atlases", "\"x; DROP TABLE atlases\""},
        {"a\"b", "\"a\"\"b\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DatabaseIdentifier(c.name), c.sql) << c.name;
}

// The limit is 255 characters, not bytes: 254 x and one two-byte letter take 256 bytes and still
// fit. The cut comes before LF turns into CR LF: 250 x, the LF and 4 y make 255, whereas cutting
// afterwards would leave only 3 y. A text with a line break starts on its own line below "SQL:".
TEST(SqlLogLine, CutsLongStatementsAndShowsLinesWithCrLf) {
    const std::string s255(255, 'x');
    const std::string umlauts255 = std::string(254, 'x') + "\xC3\xA4";  // 255 characters
    const struct {
        std::string sql;
        std::string line;
    } cases[] = {
        {"VACUUM", "SQL: VACUUM"},
        {"", "SQL: "},
        {s255, "SQL: " + s255},
        {s255 + "y", "SQL: " + s255 + "..."},
        {umlauts255 + "\xC3\xB6", "SQL: " + umlauts255 + "..."},
        {"SELECT 1;\nSELECT 2;\n", "SQL:\r\nSELECT 1;\r\nSELECT 2;\r\n"},
        {"SELECT 1;\r\nSELECT 2;", "SQL:\r\nSELECT 1;\r\nSELECT 2;"},
        // A text that already holds CR LF keeps its lone LFs.
        {"a\r\nb\nc", "SQL:\r\na\r\nb\nc"},
        {std::string(250, 'x') + "\n" + std::string(10, 'y'),
         "SQL:\r\n" + std::string(250, 'x') + "\r\n" + std::string(4, 'y') + "..."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SqlLogLine(c.sql), c.line) << c.sql;
}

}  // namespace
}  // namespace mendrake
