// CTest fixture: test_server

// The tasks that read text against a database whose server encoding is SQL_ASCII, as an initdb
// under the C locale makes it: the server keeps the bytes of text as they came, UTF-8 or not,
// and counts them as characters of one byte each.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "db/engine_config.h"
#include "runtime/diagnostic_log.h"
#include "support/hex_text.h"
#include "support/test_connection.h"
#include "support/test_database.h"
#include "tasks/catalogue/mendrake_tasks.h"
#include "tasks/framework/data_dumps.h"

namespace mendrake {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string Repeat(const std::string& part, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i)
        out += part;
    return out;
}

class SqlAsciiDatabaseTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(db.Scalar("SELECT current_setting('server_encoding')"), "SQL_ASCII");
    }

    TMendrakeTasks& Tasks() {
        if (!tasks) {
            tasks = std::make_unique<TMendrakeTasks>(
                [this](const std::string& line) { lines.push_back(line); },
                test::TestEngineConfig(db, {.appName = "sql_ascii test"}));
        }
        return *tasks;
    }

    // Every byte of the rows the repairs read, as the server holds them.
    std::vector<std::vector<std::string>> RepairedRows() const {
        return db.Rows(
            "SELECT 'm', id, encode(textsend(name), 'hex') FROM maps UNION ALL "
            "SELECT 'h', id, encode(textsend(name), 'hex') FROM hosts UNION ALL "
            "SELECT 'l', hdticketactivitylogid, encode(textsend(message), 'hex') "
            "FROM hdticketactivitylog ORDER BY 1, 2");
    }

    test::TestDatabase db{test::ServerEncoding::SqlAscii};
    std::vector<std::string> lines;
    std::unique_ptr<TMendrakeTasks> tasks;
};

TEST_F(SqlAsciiDatabaseTest, TheTextRepairsRefuseBeforeChangingAnything) {
    // Latin-1 bytes, which are not UTF-8, behind what the repairs would rightly fix first.
    db.Exec(
        "INSERT INTO maps (id, name) VALUES (1, 'bell\x07'), (2, 'plain');"
        "INSERT INTO hosts (id, hostguid, name) VALUES (3, 'g3', 'Stra\xDF"
        "e');"
        "INSERT INTO hdticketactivitylog (hdticketactivitylogid, activitylogtype, message) "
        "VALUES (4, 1, '{\"a\":\"caf\xE9\"}'), (5, 1, '{ \"b\" : 1 }'), (6, 1, '[1]')");
    const auto before = RepairedRows();
    for (const std::string task : {"FixUnicodeNames", "RewriteOldHD", "!FixUnicodeNames"}) {
        SCOPED_TRACE(task);
        lines.clear();
        try {
            Tasks().RunTask(task);
            ADD_FAILURE() << "the task ran";
        } catch (const std::exception& e) {
            const std::string name = task.substr(task.rfind('!') + 1);
            EXPECT_THAT(e.what(), HasSubstr(name));
            EXPECT_THAT(e.what(), HasSubstr("UTF8"));
            EXPECT_THAT(e.what(), HasSubstr("SQL_ASCII"));
        }
        EXPECT_THAT(lines, ::testing::Not(::testing::Contains(HasSubstr("Fixing"))));
        EXPECT_THAT(lines, ::testing::Not(::testing::Contains(HasSubstr("RecordId="))));
        EXPECT_EQ(RepairedRows(), before);
    }
}

TEST_F(SqlAsciiDatabaseTest, ALongMultiByteTextIsDumpedWholeAndRestored) {
    // 300,000 bytes of characters of one to four bytes: the server cuts its blocks by bytes, so
    // blocks end inside characters and hold fewer characters than they were asked for.
    const std::string mixed = "a\xC5\xBC\xE6\x9D\xB1\xF0\x9F\x98\x80";  // a ż 東 😀
    const std::string text = Repeat(mixed, 30000);
    ASSERT_EQ(text.size(), 300000u);
    db.Exec("INSERT INTO hosts (id, hostguid, miscproperties) VALUES (31, 'g31', '" + text +
            "'), (32, 'g32', 'short \xC5\xBC')");
    const std::string folder = LogsDir() + "DBTableDump/Hosts/";
    std::filesystem::remove_all(folder);

    Tasks().RunTask("DumpHostsMiscProperties");
    const std::string written = ReadFile(folder + "ID_0000001F.txt");
    EXPECT_EQ(written.size(), text.size());
    EXPECT_TRUE(written == text);
    EXPECT_EQ(ReadFile(folder + "ID_00000020.txt"), "short \xC5\xBC");

    db.Exec("UPDATE hosts SET miscproperties = 'changed'");
    RestoreFieldFromFiles(Tasks(), {"Hosts", "hosts", "id", "MiscProperties"});
    EXPECT_TRUE(
        db.Scalar("SELECT encode(textsend(miscproperties), 'hex') FROM hosts WHERE id = 31") ==
        test::ToHex(text));
    EXPECT_EQ(db.Scalar("SELECT miscproperties FROM hosts WHERE id = 32"), "short \xC5\xBC");
    std::filesystem::remove_all(folder);
}

TEST_F(SqlAsciiDatabaseTest, TextThatIsNoUtf8IsRefusedByTheDumpRatherThanWrittenAsIs) {
    // Latin-1 "café": the dump promises UTF-8 text and cannot know what these bytes were meant
    // to be.
    db.Exec("INSERT INTO hosts (id, hostguid, miscproperties) VALUES (31, 'g31', 'caf\xE9')");
    const std::string folder = LogsDir() + "DBTableDump/Hosts/";
    std::filesystem::remove_all(folder);
    try {
        Tasks().RunTask("DumpHostsMiscProperties");
        ADD_FAILURE() << "the dump wrote text that is not UTF-8";
    } catch (const std::exception& e) {
        EXPECT_THAT(e.what(), HasSubstr("UTF8"));
    }
    EXPECT_FALSE(std::filesystem::exists(folder + "ID_0000001F.txt"));
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace mendrake
