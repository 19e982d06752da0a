// CTest fixture: test_server

// The cleanup tasks that delete rows by a condition of their own (map icons, inventories, custom
// files, DG audit paths, print costs) against the test server. Which rows go and which stay
// follows from the documented statements, worked out by hand for each fixture; the rows are read
// back over the test database's own connection, and a VACUUM FULL shows in the catalog as a new
// file of the table.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "runtime/diagnostic_log.h"
#include "support/task_ends_seen.h"
#include "support/test_connection.h"
#include "support/test_database.h"
#include "tasks/catalogue/mendrake_tasks.h"

namespace mendrake {
namespace {

namespace fs = std::filesystem;
using ::testing::StartsWith;
using Column = std::vector<std::string>;

class RowCleanupTasksTest : public test::DatabaseTest {
  protected:
    void Run(const std::string& task) {
        TMendrakeTasks tasks(
            test::RecordingTaskEnds([this](const std::string& line) { lines.push_back(line); }),
            test::TestEngineConfig(db, {.appName = "row cleanup tasks test"}));
        tasks.RunTask(task);
    }

    Column ColumnOf(const std::string& sql) const {
        Column values;
        for (const auto& row : db.Rows(sql))
            values.push_back(row.at(0));
        return values;
    }

    // The table's data file: VACUUM FULL writes the table anew into another one.
    std::string FileNode(const std::string& table) const {
        return db.Scalar("SELECT relfilenode FROM pg_class WHERE relname = '" + table +
                         "' AND relkind = 'r'");
    }

    std::vector<std::string> lines;
};

TEST_F(RowCleanupTasksTest, MapIconsOfGoneOrDeletedHostsAndMapsGoAndOtherIconsStay) {
    db.Exec(R"sql(
INSERT INTO hosts (id, hostguid, deleted) VALUES (1, 'live', false), (2, 'marked', true);
INSERT INTO maps (id, deleted) VALUES (10, false), (11, true);
-- Host 3 and map 12 do not exist.
INSERT INTO mapsicons (id, icontype, host_id, map_id) VALUES
    (100, 0, 1, 12),     -- live host; the map column does not count for a host icon
    (101, 0, 2, 10),     -- host marked deleted
    (102, 0, 3, 10),     -- host gone
    (103, 0, NULL, 10),  -- no host at all
    (110, 1, 3, 10),     -- live map; the host column does not count for a map icon
    (111, 1, 1, 11),     -- map marked deleted
    (112, 1, 1, 12),     -- map gone
    (113, 1, 1, NULL),   -- no map at all
    (120, 2, 3, 12),     -- decorations are never touched
    (121, 2, 2, 11),
    (122, 3, 3, 12);
)sql");
    Run("CleanupMapIcons");
    EXPECT_EQ(ColumnOf("SELECT id FROM mapsicons ORDER BY id"),
              (Column{"100", "110", "120", "121", "122"}));
    // Hosts and maps themselves stay.
    EXPECT_EQ(db.Scalar("SELECT count(*) FROM hosts"), "2");
    EXPECT_EQ(db.Scalar("SELECT count(*) FROM maps"), "2");
}

TEST_F(RowCleanupTasksTest, InventoriesOfHostsThatNoLongerExistGoAndBothTablesAreVacuumed) {
    db.Exec(R"sql(
INSERT INTO hosts (id, hostguid, deleted) VALUES (1, 'live', false), (2, 'marked', true);
INSERT INTO hardwareinventory (hardwareinventoryid, nodeid, editversion) VALUES
    (1, 1, false), (2, 1, true), (3, 2, false), (4, 3, false), (5, 4, true);
INSERT INTO systeminventory (systeminformationid, nodeid) VALUES (1, 1), (2, 2), (3, 3);
)sql");
    const std::string hardwareFile = FileNode("hardwareinventory");
    const std::string systemFile = FileNode("systeminventory");
    Run("CleanupInventory");
    // A host marked deleted still exists: only rows of hosts 3 and 4 go.
    EXPECT_EQ(ColumnOf("SELECT hardwareinventoryid FROM hardwareinventory ORDER BY 1"),
              (Column{"1", "2", "3"}));
    EXPECT_EQ(ColumnOf("SELECT systeminformationid FROM systeminventory ORDER BY 1"),
              (Column{"1", "2"}));
    EXPECT_NE(FileNode("hardwareinventory"), hardwareFile);
    EXPECT_NE(FileNode("systeminventory"), systemFile);
}

TEST_F(RowCleanupTasksTest, CustomFilesMarkedDeletedAndTheEntriesNoLongerReferencedGo) {
    db.Exec(R"sql(
INSERT INTO customfiledictionary (customfiledictionaryid, name) VALUES
    (1, 'kept by a live row'), (2, 'only deleted rows'), (3, 'never referenced'),
    (4, 'live and deleted rows');
INSERT INTO customfile (customfileid, customfiledictionaryid, pathdictionaryid, nodeid, modified,
                        deleted) VALUES
    (10, 1, 1, 1, '2026-01-01', false), (11, 2, 1, 1, '2026-01-01', true),
    (12, 2, 1, 2, '2026-01-01', true), (13, 4, 1, 1, '2026-01-01', true),
    (14, 4, 1, 2, '2026-01-01', false);
)sql");
    const std::string fileFile = FileNode("customfile");
    const std::string dictionaryFile = FileNode("customfiledictionary");
    Run("CleanupCustomFile_v2");
    EXPECT_EQ(ColumnOf("SELECT customfileid FROM customfile ORDER BY 1"), (Column{"10", "14"}));
    EXPECT_EQ(ColumnOf("SELECT customfiledictionaryid FROM customfiledictionary ORDER BY 1"),
              (Column{"1", "4"}));
    EXPECT_NE(FileNode("customfile"), fileFile);
    EXPECT_NE(FileNode("customfiledictionary"), dictionaryFile);
}

TEST_F(RowCleanupTasksTest, AuditRowsOfPathsInsideAppDataFoldersGoAndLookalikesStay) {
    // A folder AppData followed by Local, LocalLow or Roaming, each a whole path component, in
    // any letter case; the path dictionary itself is left as it is.
    const struct {
        const char* path;
        bool deleted;
    } cases[] = {
        {R"(C:\Users\ann\AppData\Roaming\x)", true},
        {R"(c:\users\ann\appdata\roaming\x)", true},
        {R"(C:\Users\ann\APPDATA\LOCALLOW\y\z.dat)", true},
        {R"(C:\Users\ann\AppData\Local)", true},  // the component ends the path
        {R"(AppData\Local\x)", true},             // the folder starts the path
        {R"(C:\Users\ann\AppDataX\Local\x)", false},
        {R"(C:\Users\ann\MyAppData\Local\x)", false},
        {R"(C:\Users\ann\AppData\LocalLowX\y)", false},
        {R"(C:\Users\ann\AppData\Roamingx)", false},
        {R"(C:\Users\ann\AppData)", false},
        {R"(C:\Users\ann\AppData\Other\Local\x)", false},
        {"C:/Users/ann/AppData/Roaming/x", false},  // only backslashes separate components
        {R"(C:\Users\ann\Documents\x)", false},
    };
    Column kept;
    Column dictionary;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string id = std::to_string(i + 1);
        // Standard strings keep backslashes as they are.
        db.Exec("INSERT INTO dgpathdictionary (id, name) VALUES (" + id + ", $p$" + cases[i].path +
                "$p$); INSERT INTO dgaudit (id, pathid) VALUES (" + id + ", " + id + ")");
        dictionary.push_back(id);
        if (!cases[i].deleted)
            kept.push_back(cases[i].path);
    }
    const std::string auditFile = FileNode("dgaudit");
    Run("CleanDGAudit_AppData");
    EXPECT_EQ(ColumnOf("SELECT p.name FROM dgaudit a JOIN dgpathdictionary p ON p.id = a.pathid "
                       "ORDER BY a.id"),
              kept);
    EXPECT_EQ(ColumnOf("SELECT id FROM dgpathdictionary ORDER BY id"), dictionary);
    EXPECT_NE(FileNode("dgaudit"), auditFile);
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The one file of the Logs folder whose name starts with `prefix` and ends with `suffix`.
fs::path OnlyLog(const std::string& prefix, const std::string& suffix) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(LogsDir())) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(prefix) && name.ends_with(suffix))
            found.push_back(entry.path());
    }
    EXPECT_EQ(found.size(), 1u) << prefix << "..." << suffix;
    return found.empty() ? fs::path() : found.front();
}

TEST_F(RowCleanupTasksTest, PrintCostsAreDumpedAsTheyWereThenDuplicatesGoTheLowestIdStaying) {
    // The database server writes the dumps as its own user.
    fs::create_directories(LogsDir());
    ::chmod(LogsDir().c_str(), 0777);
    db.Exec(R"sql(
INSERT INTO printers (printerid, name) VALUES (1, 'p1'), (2, 'p2');
INSERT INTO printcost (printcostid, printerid, predefinedformatident, paperwidth, paperlength,
                       cost) VALUES
    (10, 1, 9, NULL, NULL, 1), (11, 1, 9, -1, -1, 2),   -- a missing size counts as -1
    (12, 1, 9, NULL, NULL, 3),                          -- twice the same row
    (13, 2, 9, NULL, NULL, 4),                          -- another printer
    (14, 1, NULL, 210, 297, 5), (15, 1, -1, 210, 297, 6),
    (16, 1, 8, 210, 297, 7), (17, 1, 8, 210, 298, 8);
INSERT INTO papercost (papercostid, predefinedformatident, paperwidth, paperlength, cost) VALUES
    (22, 9, NULL, NULL, 1), (20, 9, -1, NULL, 2), (21, 9, NULL, -1, 3),
    (23, NULL, 210, 297, 4), (24, 8, 210, 297, 5), (25, -1, 210, 297, 6);
)sql");
    Run("PrintCostCleanup");
    EXPECT_EQ(ColumnOf("SELECT printcostid FROM printcost ORDER BY 1"),
              (Column{"10", "13", "14", "16", "17"}));
    EXPECT_EQ(ColumnOf("SELECT papercostid FROM papercost ORDER BY 1"), (Column{"20", "23", "24"}));
    EXPECT_EQ(db.Scalar("SELECT count(*) FROM printers"), "2");

    // The dumps were written before the deletions: they hold every row.
    auto dataLines = [](const fs::path& file) {
        const std::string text = ReadFile(file);
        return std::count(text.begin(), text.end(), '\n') - 1;
    };
    EXPECT_EQ(dataLines(OnlyLog("DumpPrintCost - ", " - Printers.txt")), 2);
    EXPECT_EQ(dataLines(OnlyLog("DumpPrintCost - ", " - PrintCost.txt")), 8);
    EXPECT_EQ(dataLines(OnlyLog("DumpPrintCost - ", " - PaperCost.txt")), 6);
    EXPECT_THAT(ReadFile(OnlyLog("DumpPrintCost - ", " - PaperCost.txt")),
                StartsWith("papercostid,predefinedformatident,paperwidth,paperlength,cost\n"));
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Affected rows: 3"), 2)
        << ::testing::PrintToString(lines);
}

}  // namespace
}  // namespace mendrake
