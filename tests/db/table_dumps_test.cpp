// CTest fixture: test_server

// The table dump tasks against the test server, whose server process writes the CSV files into
// this test process's Logs folder. Names and contents are read from the files on disk: a name
// carries the local time to the second, the content is the server's CSV with a header line.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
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
using ::testing::ElementsAre;

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The local time as the file names carry it: "yyyy-mm-dd hh-nn-ss", which sorts as it runs.
std::string LocalStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H-%M-%S", &local);
    return text;
}

// A dump file of the Logs folder: its time stamp and its content.
struct DumpFile {
    std::string stamp;
    std::string content;
};

// Every file of the Logs folder named `prefix` + time stamp + `suffix`, oldest first; a name
// that starts and ends so without a well-formed stamp between fails the test.
std::vector<DumpFile> DumpFiles(const std::string& prefix, const std::string& suffix) {
    static const std::regex kStamp(R"(\d{4}-\d\d-\d\d \d\d-\d\d-\d\d)");
    std::vector<DumpFile> files;
    for (const auto& entry : fs::directory_iterator(LogsDir())) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(prefix) || !name.ends_with(suffix))
            continue;
        const std::string stamp =
            name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
        EXPECT_TRUE(std::regex_match(stamp, kStamp)) << name;
        files.push_back({stamp, ReadFile(entry.path())});
    }
    std::sort(files.begin(), files.end(),
              [](const DumpFile& a, const DumpFile& b) { return a.stamp < b.stamp; });
    return files;
}

class TableDumpsTest : public test::DatabaseTest {
  protected:
    void SetUp() override {
        // The database server writes the files as its own user.
        fs::create_directories(LogsDir());
        ::chmod(LogsDir().c_str(), 0777);
        for (const auto& entry : fs::directory_iterator(LogsDir())) {
            if (entry.path().filename().string().starts_with("Dump"))
                fs::remove(entry.path());
        }
    }

    // The window lines of the run.
    std::vector<std::string> Run(const std::string& task) {
        std::vector<std::string> lines;
        TMendrakeTasks tasks(
            test::RecordingTaskEnds([&](const std::string& line) { lines.push_back(line); }),
            test::TestEngineConfig(db, {.appName = "table dumps test"}));
        tasks.RunTask(task);
        return lines;
    }
};

TEST_F(TableDumpsTest, EachTableGoesToAStampedFileOfItsOwnAndNothingIsLogged) {
    db.Exec(R"sql(
INSERT INTO users (id, login, name, email, isadmin) VALUES (7, 'jdoe', 'Doe, Jane', NULL, true);
INSERT INTO hosts (id, hostguid, name) VALUES (7, '{G7}', 'pc "seven"');
INSERT INTO maps (id, name, network_id) VALUES (7, 'floor' || chr(10) || 'one', NULL);
INSERT INTO application (applicationid, nodeid, applicationtemplateid, installed, serialnumber)
    VALUES (7, 1, 2, '2026-01-02 03:04:05', '');
INSERT INTO applicationtemplate (applicationtemplateid, name, company, audited)
    VALUES (7, 'Writer', 'Docs Inc', 1);
)sql");
    const struct {
        const char* task;
        std::string content;
    } cases[] = {
        {"DumpUsers",
         "id,login,name,email,isadmin,deleted\n"
         "7,jdoe,\"Doe, Jane\",,t,f\n"},
        {"DumpHosts",
         "id,hostguid,name,info1,info2,snmpname,snmpsystem,snmplocation,snmpsystemdescription,"
         "description,miscproperties,deleted\n"
         "7,{G7},\"pc \"\"seven\"\"\",,,,,,,,,f\n"},
        {"DumpMaps",
         "id,name,network_id,parentmap_id,deleted\n"
         "7,\"floor\none\",,-1,f\n"},
        {"DumpApplication",
         "applicationid,nodeid,applicationtemplateid,licenseid,userid,installed,excludefromaudit,"
         "serialnumber,serialnumberid\n"
         "7,1,2,,,2026-01-02 03:04:05,f,\"\",\n"},
        {"DumpApplicationTemplate",
         "applicationtemplateid,name,version,company,templatetype,categoryid,audited\n"
         "7,Writer,\"\",Docs Inc,0,,1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.task);
        const std::string before = LocalStamp();
        EXPECT_THAT(Run(c.task), ElementsAre("[" + std::string(c.task) + " - BEGIN]",
                                             "[" + std::string(c.task) + " - END]"));
        const std::string after = LocalStamp();
        const auto files = DumpFiles(std::string(c.task) + " - ", ".txt");
        ASSERT_EQ(files.size(), 1u);
        EXPECT_LE(before, files[0].stamp);
        EXPECT_LE(files[0].stamp, after);
        EXPECT_EQ(files[0].content, c.content);
    }
}

TEST_F(TableDumpsTest, ThePrintCostTablesGoToThreeFilesEachStampedWhenItsTurnCame) {
    db.Exec(R"sql(
INSERT INTO printers (printerid, name, nodeid) VALUES (1, 'Laser', 3);
INSERT INTO printcost (printcostid, printerid, predefinedformatident, cost) VALUES (10, 1, 9, 0.5);
INSERT INTO papercost (papercostid, paperwidth, paperlength, cost) VALUES (20, 210, 297, 0.25);
-- Reading the print costs takes more than a second, so the next name is due a later stamp.
CREATE FUNCTION slow_row() RETURNS boolean LANGUAGE sql VOLATILE
    AS 'SELECT pg_sleep(1.2); SELECT true';
ALTER TABLE printcost ENABLE ROW LEVEL SECURITY;
ALTER TABLE printcost FORCE ROW LEVEL SECURITY;
CREATE POLICY slow_read ON printcost USING (slow_row());
)sql");
    const std::string before = LocalStamp();
    EXPECT_THAT(Run("DumpPrintCost"),
                ElementsAre("[DumpPrintCost - BEGIN]", "[DumpPrintCost - END]"));
    const std::string after = LocalStamp();

    const auto printers = DumpFiles("DumpPrintCost - ", " - Printers.txt");
    const auto printCost = DumpFiles("DumpPrintCost - ", " - PrintCost.txt");
    const auto paperCost = DumpFiles("DumpPrintCost - ", " - PaperCost.txt");
    ASSERT_EQ(printers.size(), 1u);
    ASSERT_EQ(printCost.size(), 1u);
    ASSERT_EQ(paperCost.size(), 1u);
    EXPECT_EQ(printers[0].content, "printerid,name,nodeid\n1,Laser,3\n");
    EXPECT_EQ(printCost[0].content,
              "printcostid,printerid,predefinedformatident,paperwidth,paperlength,cost\n"
              "10,1,9,,,0.5000\n");
    EXPECT_EQ(paperCost[0].content,
              "papercostid,predefinedformatident,paperwidth,paperlength,cost\n"
              "20,,210,297,0.2500\n");
    EXPECT_LE(before, printers[0].stamp);
    EXPECT_LE(printers[0].stamp, printCost[0].stamp);
    EXPECT_LT(printCost[0].stamp, paperCost[0].stamp);
    EXPECT_LE(paperCost[0].stamp, after);
}

TEST_F(TableDumpsTest, ASecondRunWithinTheSameSecondReplacesTheFirstFile) {
    db.Exec("INSERT INTO maps (id, name) VALUES (1, 'first')");
    // Two runs land in the same second nearly always; a run that crosses into the next second
    // leaves two files and is tried again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        db.Exec("UPDATE maps SET name = 'first'");
        Run("DumpMaps");
        db.Exec("UPDATE maps SET name = 'second'");
        Run("DumpMaps");
        const auto files = DumpFiles("DumpMaps - ", ".txt");
        if (files.size() == 1) {
            EXPECT_EQ(files[0].content,
                      "id,name,network_id,parentmap_id,deleted\n1,second,,-1,f\n");
            return;
        }
        ASSERT_EQ(files.size(), 2u);
        EXPECT_LT(files[0].stamp, files[1].stamp);
        EXPECT_EQ(files[0].content, "id,name,network_id,parentmap_id,deleted\n1,first,,-1,f\n");
        for (const auto& entry : fs::directory_iterator(LogsDir())) {
            if (entry.path().filename().string().starts_with("DumpMaps - "))
                fs::remove(entry.path());
        }
    }
    FAIL() << "no two runs within one second in five attempts";
}

}  // namespace
}  // namespace mendrake
