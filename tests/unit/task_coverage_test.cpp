// Which test runs each task of the catalogue and checks its effect from outside the task: the
// rows, the catalog or the files it leaves behind. A task added to the catalogue fails here until
// a test file that runs it is named below; and at the end of a CTest run a row fails when no test
// of its file saw the task end ("[Name - END]" of a run, not a trial) in this run.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/build_paths.h"
#include "support/task_ends_seen.h"
#include "tasks/catalogue/task_registry.h"

namespace mendrake {
namespace {

// The two tests below read task and testFile; effect goes into no check or message and is there
// for whoever looks up what a test proves. Keep it in step with the named test by hand, since
// nothing fails when it goes stale.
struct Coverage {
    // Must be spelled exactly as the catalogue spells it, upper and lower case included: it is
    // looked up as a plain string both in the catalogue's names and among the tasks recorded as
    // ended.
    const char* task;
    // Used in two ways: joined to the source folder's tests directory to see that the file exists,
    // and as the key into the recorded runs. It therefore has to equal the file name in those
    // records character for character, with forward slashes.
    const char* testFile;  // under tests/
    const char* effect;    // what that test checks
};

// One row per task, while many rows may name the same file. The order of the rows has no meaning,
// as both tests go by name. A task moved to another test file needs its row changed, or the check
// at the end of the run looks for its end in the wrong file.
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

// Compares table and catalogue in both directions by name alone, with no database and no recorded
// run, so it works in any call of the test program. The checks are EXPECTs, so one run lists every
// mismatch and not just the first.
TEST(TaskCoverageTest, EveryTaskOfTheCatalogueIsCoveredOnceAndNothingElse) {
    std::set<std::string> catalogue;
    for (const TaskDefinition& task : TaskCatalogue())
        catalogue.insert(std::string(task.name));
    // Counts rows per name, because a plain set would swallow a repeated row. A missing key starts
    // at 0, so a task listed twice ends at 2 and fails the check for exactly 1.
    std::map<std::string, int> listed;
    for (const Coverage& row : kCoverage)
        ++listed[row.task];
    // From table to catalogue: a row left behind after a task was renamed or removed shows up here
    // as a name the catalogue does not have.
    for (const auto& [task, times] : listed) {
        EXPECT_EQ(times, 1) << task << " is listed more than once";
        EXPECT_TRUE(catalogue.contains(task)) << task << " is not a task of the catalogue";
    }
    // From catalogue to table: this is where a newly added task fails until it has a row above.
    for (const std::string& task : catalogue)
        EXPECT_TRUE(listed.contains(task)) << task << " has no test that runs it: add one here";
}

// What the test processes of this CTest run saw (support/task_ends_seen.h): per test file, its
// tests, those that ran, and the tasks whose end line of a run (not a trial) they saw.
struct SeenInFile {
    // Sets, so a name recorded by several processes counts once. Their sorted order also matters:
    // std::includes further down needs both of its ranges sorted.
    std::set<std::string> tests;
    std::set<std::string> ran;
    // Gathered for the file as a whole, without the test that saw the end. One test that runs a
    // task to its end is enough for its row.
    std::set<std::string> ended;
};

// Merges the records of all files in the folder into one map keyed by test file, whichever process
// wrote them. A record is a line of fields parted by tabs: the kind, the test file, the test's
// name and, for "end", the task. So "end", "db/task_base_test.cpp", a test name and "DBVacuum"
// adds DBVacuum to the ended tasks of that file.
std::map<std::string, SeenInFile> ReadTaskEnds(const std::filesystem::path& folder) {
    std::map<std::string, SeenInFile> seen;
    // With an error code, opening a folder that does not exist gives an empty walk where the other
    // overload would throw. The caller then gets an empty map and judges no row.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        // An entry that cannot be opened yields no lines: the first getline fails and the walk
        // goes on to the next entry.
        std::ifstream in(entry.path());
        std::string line;
        while (std::getline(in, line)) {
            std::vector<std::string> fields;
            std::size_t at = 0;
            // "at" is the start of the current field and moves just past each tab found. Two tabs
            // in a row give an empty field, so the later fields keep their positions.
            for (std::size_t tab; (tab = line.find('\t', at)) != std::string::npos; at = tab + 1)
                fields.push_back(line.substr(at, tab - at));
            // What follows the last tab is a field too. A line without a tab becomes a single
            // field and is dropped by the size check below.
            fields.push_back(line.substr(at));
            // Guards the reads of fields 1 and 2 that follow; a line cut short is passed over and
            // does not fail the reading.
            if (fields.size() < 3)
                continue;
            // Creates the entry on first sight of the file, even if the kind of the line turns out
            // to be unknown. An entry can therefore exist with no tests in it, which the caller
            // has to tell apart from a file that ran.
            SeenInFile& file = seen[fields[1]];
            // A "case" line names a test the file has, a "ran" line one that was run; comparing
            // the two shows later whether the file ran whole. "end" alone reads a fourth field,
            // hence its own size check.
            if (fields[0] == "case")
                file.tests.insert(fields[2]);
            else if (fields[0] == "ran")
                file.ran.insert(fields[2]);
            else if (fields[0] == "end" && fields.size() == 4)
                file.ended.insert(fields[3]);
        }
    }
    return seen;
}

// Run by the coverage step after every test of a CTest run (task_coverage in
// tests/CMakeLists.txt); on its own it has nothing to read. A file whose tests did not all run
// (ctest -R) is not judged; a file that is gone, or that ran whole without its task ending in it,
// fails.
TEST(TaskCoverageTest, EachTaskEndsInATestOfItsFile) {
    // Just the presence of the variable counts, its value is not looked at. Without this stop, an
    // ordinary run would judge whatever records happen to lie in the folder.
    if (std::getenv("MENDRAKE_TASK_COVERAGE_STEP") == nullptr)
        GTEST_SKIP() << "only the coverage step at the end of a CTest run reads the task ends";
    const std::map<std::string, SeenInFile> seen = ReadTaskEnds(test::TaskEndsFolder());
    const std::filesystem::path tests = std::filesystem::path(test::SourceDir()) / "tests";
    // Counts rows, not files, and serves to tell a run that checked something from one in which
    // every row was passed over.
    int judged = 0;
    for (const Coverage& row : kCoverage) {
        // Adds the task and its file to each failure message of this pass; it ends with the pass,
        // so it does not leak into the next row.
        SCOPED_TRACE(std::string(row.task) + " in " + row.testFile);
        // Stands before the test for a whole run on purpose: a deleted or renamed file has no
        // records, so after the "continue" it would be passed over in silence.
        EXPECT_TRUE(std::filesystem::exists(tests / row.testFile)) << "no test file";
        const auto file = seen.find(row.testFile);
        // The row is judged if every known test of the file also ran: with tests {A, B}, ran {A}
        // is passed over and ran {A, B} is judged. The check for an empty set is needed because
        // std::includes is true for an empty second range, so a file with no known tests would
        // count as run whole.
        if (file == seen.end() || file->second.tests.empty() ||
            !std::includes(file->second.ran.begin(), file->second.ran.end(),
                           file->second.tests.begin(), file->second.tests.end()))
            continue;
        ++judged;
        // Looks in the row's own file alone. A task that ended in a test of some other file still
        // fails here, which keeps the table true about where each task is tested.
        EXPECT_TRUE(file->second.ended.contains(row.task))
            << "no test of the file ran the task to its end (trials do not count)";
    }
    // Reported as skipped and not as passed, so that nobody takes a run that judged nothing for
    // proof. A missing test file found in the loop still makes the test fail, since a recorded
    // failure outweighs the skip.
    if (judged == 0)
        GTEST_SKIP() << "no test file of the table ran whole in this run";
}

}  // namespace
}  // namespace mendrake
