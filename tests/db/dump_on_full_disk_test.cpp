// CTest fixture: test_server

// Per-row dumps onto a file system that fills up, and the restore that reads them back. The dump
// folder is a small tmpfs that the test mounts itself (database tests run as root); a dump file
// that does not fit must never be left cut short where the restore would take it for whole.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "db/engine_config.h"
#include "runtime/diagnostic_log.h"
#include "support/small_file_system.h"
#include "support/test_connection.h"
#include "support/test_database.h"
#include "tasks/catalogue/mendrake_tasks.h"

namespace mendrake {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class DumpOnFullDiskTest : public test::DatabaseTest {
  protected:
    TMendrakeTasks& Tasks() {
        if (!tasks) {
            tasks = std::make_unique<TMendrakeTasks>(
                [this](const std::string& line) { lines.push_back(line); },
                test::TestEngineConfig(db, {.appName = "full disk test"}));
        }
        return *tasks;
    }

    std::string Md5(int id) const {
        return db.Scalar("SELECT md5(definition) FROM reportdefinitions WHERE id = " +
                         std::to_string(id));
    }

    const std::string folder = LogsDir() + "DBTableDump/ReportDefinitions/";
    std::vector<std::string> lines;
    std::unique_ptr<TMendrakeTasks> tasks;
};

// 3,000,000 bytes do not fit into 2 MiB, however the file system counts.
constexpr const char* kTooLarge = "convert_to(repeat('<segment/>', 300000), 'UTF8')";

TEST_F(DumpOnFullDiskTest, ADefinitionThatDoesNotFitLeavesNoFileCutShortForTheRestore) {
    const struct {
        const char* what;
        bool earlierDump;  // a complete dump of row 2 is there before
    } cases[] = {{"first dump", false}, {"dump over an earlier one", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder);
        const test::SmallFileSystem disk(folder, "2m");
        ASSERT_TRUE(disk.Mounted())
            << "this test needs a 2 MiB tmpfs on " << folder
            << " and could not mount one (run the database tests as root, allowed to mount): "
            << disk.Error();
        db.Exec(
            "DELETE FROM reportdefinitions; DELETE FROM reportcategories;"
            "INSERT INTO reportcategories (id, reporttype, categoryname) VALUES (1, 1, 'Hosts');"
            "INSERT INTO reportdefinitions (id, reporttype, reportname, definition, categoryid) "
            "VALUES (1, 1, 'one', convert_to(repeat('1', 100000), 'UTF8'), 1),"
            " (2, 1, 'two', 'the definition before', 1)");
        if (c.earlierDump)
            Tasks().RunTask("DumpReportDefinitions");
        db.Exec(std::string("UPDATE reportdefinitions SET definition = ") + kTooLarge +
                " WHERE id = 2");
        const std::string large = Md5(2);

        try {
            Tasks().RunTask("DumpReportDefinitions");
            ADD_FAILURE() << "the dump did not fail";
        } catch (const std::exception& e) {
            EXPECT_THAT(e.what(), HasSubstr(folder + "ID_00000002.txt"));
            EXPECT_THAT(e.what(), HasSubstr(std::strerror(ENOSPC)));
        }
        // Only whole files: row 2's earlier one or none, and nothing half written beside them.
        if (c.earlierDump) {
            EXPECT_THAT(Names(folder), ElementsAre("ID_00000001.txt", "ID_00000002.txt"));
            EXPECT_EQ(ReadFile(folder + "ID_00000002.txt"), "the definition before");
        } else {
            EXPECT_THAT(Names(folder), ElementsAre("ID_00000001.txt"));
        }

        db.Exec("UPDATE reportdefinitions SET definition = 'changed' WHERE id = 1");
        Tasks().RunTask("RestoreReportDefinitions");
        EXPECT_EQ(db.Scalar("SELECT octet_length(definition) FROM reportdefinitions WHERE id = 1"),
                  "100000");
        if (c.earlierDump) {
            EXPECT_EQ(db.Scalar("SELECT encode(definition, 'escape') FROM reportdefinitions "
                                "WHERE id = 2"),
                      "the definition before");
        } else {
            EXPECT_EQ(Md5(2), large);
        }
    }
    fs::remove_all(folder);
}

}  // namespace
}  // namespace mendrake
