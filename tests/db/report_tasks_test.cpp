// CTest fixture: test_server

// The report definition tasks against the test server: the default categories and definitions
// put back from the compiled-in dump, generated reports removed, definitions dumped to files and
// back. Effects are read from the tables as the superuser.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "db/engine_config.h"
#include "runtime/diagnostic_log.h"
#include "support/task_ends_seen.h"
#include "support/test_connection.h"
#include "support/test_database.h"
#include "support/test_installation.h"
#include "tasks/catalogue/mendrake_tasks.h"

namespace mendrake {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The shortest default definition, "Most often events" of the "Top 10 rankings" of hosts, in
// English, as the suite documents it.
constexpr const char* kMostOftenEvents =
    "<report name=\"Most often events\" description=\"\"><segment name=\"Report details\">"
    "<component type=\"2\"/><source type=\"2\"/></segment><segment name=\"Top 10 most often "
    "events\" header=\"The following table lists the most often events.\"><component "
    "type=\"1\"/><source type=\"5\" limit=\"10\" sorted=\"True\"/></segment></report>\r\n";

// One restore task with the value it uses in the reporttype column and the totals expected for
// that type when none of its rows existed before. For example, ReportsRestoreForHosts works on
// type 1 and leaves 4 categories with 21 definitions.
struct RestoreCase {
    const char* task;
    int type;
    int categories;
    int definitions;
};

// Per report type: the documented numbers of default categories and definitions.
const RestoreCase kRestoreCases[] = {
    {"ReportsRestoreForMaps", 0, 5, 15},
    {"ReportsRestoreForHosts", 1, 4, 21},
    {"ReportsRestoreForUsers", 2, 1, 3},
};

// Fixture for the report tasks. Each test starts with one atlases row set to English, because the
// restore tasks choose their texts by that language. Tests then seed or break the report tables,
// run a task and compare counts, contents or logged lines.
class ReportTasksTest : public test::DatabaseTest {
  protected:
    void SetUp() override { SetLanguage("'EN'"); }

    // Leaves exactly one atlases row with the given language. The argument is pasted into the
    // statement as an SQL literal, so text needs its own quotes, as in "'EN'", while a bare NULL
    // is possible too.
    void SetLanguage(const std::string& literal) const {
        db.Exec("DELETE FROM atlases");
        // Needed for the NULL case. PostgreSQL accepts this again on a column that is already
        // nullable, so repeated calls do no harm.
        db.Exec("ALTER TABLE atlases ALTER COLUMN dblang DROP NOT NULL");
        db.Exec(
            "INSERT INTO atlases (id, zovirguid, dblang) VALUES (1, "
            "'{00000000-0000-0000-0000-000000000001}', " +
            literal + ")");
    }

    // Builds the task object on first use and returns the same one afterwards. Its settings stay
    // fixed for the test, so a language changed between two runs takes effect only if the task
    // reads it again.
    TMendrakeTasks& Tasks() {
        if (!tasks) {
            tasks = std::make_unique<TMendrakeTasks>(
                test::RecordingTaskEnds([this](const std::string& line) { lines.push_back(line); }),
                test::TestEngineConfig(db, {.appName = "report tasks test"}));
        }
        return *tasks;
    }

    // Expects a single whole number from the query; std::stoi throws on an empty or non-numeric
    // result.
    int Count(const std::string& sql) const { return std::stoi(db.Scalar(sql)); }
    // Counts rows marked deleted as well, as does Definitions(). That is why a test that seeds a
    // deleted definition expects 22 and not 21.
    int Categories(int type) const {
        return Count("SELECT count(*) FROM reportcategories WHERE reporttype = " +
                     std::to_string(type));
    }
    int Definitions(int type) const {
        return Count("SELECT count(*) FROM reportdefinitions WHERE reporttype = " +
                     std::to_string(type));
    }
    // Everything of the two tables, to compare before and after.
    std::vector<std::vector<std::string>> Contents() const {
        // The leading 'c' or 'd' tells the two kinds of row apart in the joined list. Ids are
        // included, so a row deleted and added again under a new id counts as a change.
        auto rows = db.Rows(
            "SELECT 'c', id::text, reporttype::text, categoryname, deleted::text "
            "FROM reportcategories ORDER BY id");
        // The md5 stands in for the content: it keeps failure output short, yet a change of one
        // byte still shows.
        auto definitions = db.Rows(
            "SELECT 'd', id::text, categoryid::text, reportname, md5(definition) "
            "FROM reportdefinitions ORDER BY id");
        rows.insert(rows.end(), definitions.begin(), definitions.end());
        return rows;
    }

    // Must stay ahead of tasks, whose recorder writes here, so that it is destroyed after it.
    std::vector<std::string> lines;
    std::unique_ptr<TMendrakeTasks> tasks;
};

TEST_F(ReportTasksTest, EachRestoreTaskPutsBackItsTypeOnAnEmptyDatabaseAndNothingTwice) {
    // The types pile up in the same database. The counts filter by type, so rows from an earlier
    // round do not disturb a later one.
    for (const RestoreCase& c : kRestoreCases) {
        SCOPED_TRACE(c.task);
        Tasks().RunTask(c.task);
        EXPECT_EQ(Categories(c.type), c.categories);
        EXPECT_EQ(Definitions(c.type), c.definitions);
        // Every definition in a category of its own type.
        EXPECT_EQ(Count("SELECT count(*) FROM reportdefinitions d JOIN reportcategories c ON "
                        "c.id = d.categoryid WHERE c.reporttype <> d.reporttype"),
                  0);

        // Taken after the first run. The second run has to leave the same ids and contents, which
        // rules out both duplicates and a delete followed by a new insert.
        const auto before = Contents();
        lines.clear();
        Tasks().RunTask(c.task);
        EXPECT_EQ(Contents(), before);
        // Nothing between the begin and the end: the restore's transaction has no lines.
        EXPECT_THAT(lines, ElementsAre("[" + std::string(c.task) + " - BEGIN]",
                                       "[" + std::string(c.task) + " - END]"));
    }
}

TEST_F(ReportTasksTest, TheRestoreLogsEachCategoryAndDefinitionItPutsBack) {
    Tasks().RunTask("ReportsRestoreForUsers");
    // Begin line, one category, three definitions and end line make six. This has to be an ASSERT,
    // because the code below indexes up to lines[4].
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[1], "Restored category: User activity reports");
    for (std::size_t i = 2; i < 5; ++i)
        EXPECT_THAT(lines[i], ::testing::StartsWith("Restored report definition: "));
    // "Restored report definition: " is 28 characters long, so substr(28) leaves the report name.
    // Joining the names by id also shows that they were logged in the order they were inserted.
    EXPECT_EQ(db.Scalar("SELECT string_agg(reportname, '|' ORDER BY id) FROM reportdefinitions"),
              lines[2].substr(28) + "|" + lines[3].substr(28) + "|" + lines[4].substr(28));
}

TEST_F(ReportTasksTest, TheStoredDefinitionIsTheUtf8OfTheXmlWithItsLineEnd) {
    Tasks().RunTask("ReportsRestoreForHosts");
    // The escape format leaves ASCII bytes as they are, apart from doubled backslashes, and turns
    // bytes with the high bit set into octal codes. For this text, equality therefore means the
    // same bytes, including the final CR and LF.
    EXPECT_EQ(db.Scalar("SELECT encode(d.definition, 'escape') FROM reportdefinitions d JOIN "
                        "reportcategories c ON c.id = d.categoryid WHERE c.categoryname = "
                        "'Top 10 rankings' AND d.reportname = 'Most often events'"),
              kMostOftenEvents);
}

TEST_F(ReportTasksTest, UsersGetOneCategoryAndThreeDefinitionsInEveryLanguage) {
    for (const char* language : {"'PL'", "'ES'", "'EN'", "'DE'"}) {
        SCOPED_TRACE(language);
        // Both tables are emptied for each language, or the rows of the previous one would be
        // counted too. Definitions go first because they refer to categories.
        db.Exec("DELETE FROM reportdefinitions");
        db.Exec("DELETE FROM reportcategories");
        SetLanguage(language);
        Tasks().RunTask("ReportsRestoreForUsers");
        EXPECT_EQ(Categories(2), 1);
        EXPECT_EQ(Definitions(2), 3);
        // convert_from raises an error on bytes that are not valid UTF-8, so this query checks the
        // encoding along with the line end.
        EXPECT_EQ(Count("SELECT count(*) FROM reportdefinitions WHERE "
                        "right(convert_from(definition, 'UTF8'), 2) <> E'\\r\\n'"),
                  0);
    }
}

TEST_F(ReportTasksTest, ACategoryOfAnotherTypeOrMarkedDeletedIsNotReused) {
    // Two near matches for the category: 1001 has the right name but type 0, and 1002 has the
    // right name and type but is marked deleted.
    db.Exec(
        "INSERT INTO reportcategories (id, reporttype, categoryname, deleted) VALUES "
        "(1001, 0, 'Top 10 rankings', false), (1002, 1, 'Top 10 rankings', true)");
    Tasks().RunTask("ReportsRestoreForHosts");
    // The restore has to create one live category of its own next to the two seeded ones.
    EXPECT_EQ(Count("SELECT count(*) FROM reportcategories WHERE categoryname = 'Top 10 "
                    "rankings' AND reporttype = 1 AND NOT deleted AND id NOT IN (1001, 1002)"),
              1);
    EXPECT_EQ(Count("SELECT count(*) FROM reportdefinitions WHERE categoryid IN (1001, 1002)"), 0);
    EXPECT_EQ(Definitions(1), 21);
}

TEST_F(ReportTasksTest, AnExistingDefinitionKeepsItsContentAndOneMarkedDeletedIsAddedAgain) {
    db.Exec(
        "INSERT INTO reportcategories (id, reporttype, categoryname) VALUES "
        "(1001, 1, 'Top 10 rankings')");
    // Both rows sit in the category the restore looks for. The live one counts as present, so its
    // content "mine" is not replaced by the default.
    db.Exec(
        "INSERT INTO reportdefinitions (reporttype, reportname, definition, categoryid, "
        "deleted) VALUES (1, 'Most often events', 'mine', 1001, false), "
        "(1, 'Most often events', 'old', 1001, true)");
    Tasks().RunTask("ReportsRestoreForHosts");
    // Still one category, so the seeded 1001 was reused.
    EXPECT_EQ(Count("SELECT count(*) FROM reportcategories WHERE reporttype = 1 AND "
                    "categoryname = 'Top 10 rankings'"),
              1);
    // Two values mean that no third row was added, and neither content was changed.
    EXPECT_EQ(db.Scalar("SELECT string_agg(encode(definition, 'escape'), '|' ORDER BY id) FROM "
                        "reportdefinitions WHERE reportname = 'Most often events'"),
              "mine|old");
    EXPECT_EQ(Definitions(1), 22);  // 21 defaults, one of them already there, plus the deleted
}

// A definition is looked up within its category, not by name across the type. The copy under
// "Mine" therefore stays, and the default is added under "Top 10 rankings".
TEST_F(ReportTasksTest, ADefinitionInAnotherCategoryOfTheSameTypeDoesNotCountAsPresent) {
    db.Exec(
        "INSERT INTO reportcategories (id, reporttype, categoryname) VALUES (1003, 1, 'Mine');"
        "INSERT INTO reportdefinitions (reporttype, reportname, definition, categoryid, deleted) "
        "VALUES (1, 'Most often events', 'mine', 1003, false)");
    Tasks().RunTask("ReportsRestoreForHosts");
    EXPECT_EQ(db.Rows("SELECT c.categoryname, encode(d.definition, 'escape') FROM "
                      "reportdefinitions d JOIN reportcategories c ON c.id = d.categoryid "
                      "WHERE d.reportname = 'Most often events' ORDER BY d.id"),
              (std::vector<std::vector<std::string>>{{"Mine", "mine"},
                                                     {"Top 10 rankings", kMostOftenEvents}}));
    // The 21 defaults plus the seeded row.
    EXPECT_EQ(Definitions(1), 22);
}

TEST_F(ReportTasksTest, AnUnknownLanguageStopsTheRestoreBeforeAnythingIsWritten) {
    struct Case {
        const char* literal;
        const char* named;
    };
    // Pairs each SQL literal with the form the error message must contain: NULL appears bare, and
    // text appears in double quotes, even when empty. As one task object serves the three cases,
    // the language has to be read on each run.
    const Case cases[] = {{"NULL", "NULL"}, {"''", "\"\""}, {"'FR'", "\"FR\""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.literal);
        SetLanguage(c.literal);
        for (const RestoreCase& task : kRestoreCases) {
            try {
                Tasks().RunTask(task.task);
                // Records the failure without leaving the test, so the other tasks and languages
                // are still tried.
                ADD_FAILURE() << "no error";
            } catch (const std::exception& e) {
                EXPECT_THAT(e.what(), HasSubstr(c.named));
            }
        }
        EXPECT_EQ(Count("SELECT count(*) FROM reportcategories"), 0);
        EXPECT_EQ(Count("SELECT count(*) FROM reportdefinitions"), 0);
    }
}

// The trigger refuses one report name and lets others in, so the restore fails partway. Empty
// tables afterwards show that categories and definitions are written in one transaction.
TEST_F(ReportTasksTest, AFailingInsertLeavesNoCategoryBehind) {
    db.Exec(
        "CREATE FUNCTION refuse_report() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
        "RAISE EXCEPTION 'refused'; END $$");
    db.Exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON reportdefinitions FOR EACH ROW WHEN "
        "(NEW.reportname = 'Most often events') EXECUTE FUNCTION refuse_report()");
    EXPECT_ANY_THROW(Tasks().RunTask("ReportsRestoreForHosts"));
    EXPECT_EQ(Count("SELECT count(*) FROM reportcategories"), 0);
    EXPECT_EQ(Count("SELECT count(*) FROM reportdefinitions"), 0);
}

TEST_F(ReportTasksTest, ReportsCleanupDeletesEveryReportAndCompactsTheTable) {
    db.Exec(
        "INSERT INTO reports (definitionid, content) SELECT i, '\\x00' FROM "
        "generate_series(1, 3) i");
    Tasks().RunTask("ReportsCleanup");
    EXPECT_EQ(Count("SELECT count(*) FROM reports"), 0);
    // No transaction lines appear between the statements. PostgreSQL refuses VACUUM inside a
    // transaction block, so the task must not be wrapped in one. The DELETE reports the three
    // seeded rows and the VACUUM reports none.
    EXPECT_THAT(lines, ElementsAre("[ReportsCleanup - BEGIN]", "SQL: DELETE FROM Reports",
                                   "Affected rows: 3", "SQL: VACUUM FULL Reports",
                                   "Affected rows: 0", "[ReportsCleanup - END]"));
}

TEST_F(ReportTasksTest, DefinitionsDumpedChangedAndRestoredComeBackByteForByte) {
    // The path is built by plain joining, so LogsDir() has to end in a separator.
    const std::string folder = LogsDir() + "DBTableDump/ReportDefinitions/";
    fs::remove_all(folder);
    // Makes the parent folder but not ReportDefinitions itself. Its absence lets the first restore
    // fail, and the dump has to create it later.
    fs::create_directories(LogsDir() + "DBTableDump");
    ::chmod(LogsDir().c_str(), 0777);
    ::chmod((LogsDir() + "DBTableDump").c_str(), 0777);

    // The restore without a dump to read fails on the missing folder.
    EXPECT_ANY_THROW(Tasks().RunTask("RestoreReportDefinitions"));

    Tasks().RunTask("ReportsRestoreForHosts");
    const auto before = Contents();
    const std::string id =
        db.Scalar("SELECT id FROM reportdefinitions WHERE reportname = 'Most often events'");
    Tasks().RunTask("DumpReportDefinitions");
    char name[32];
    // The file name holds the id as eight upper-case hex digits with leading zeros, so id 26 gives
    // ID_0000001A.txt. That is 15 characters, well within the buffer.
    std::snprintf(name, sizeof name, "ID_%08X.txt", static_cast<unsigned>(std::stoi(id)));
    std::ifstream in(folder + name, std::ios::binary);
    // The file holds the bare definition with nothing around it. A missing file reads as an empty
    // string and fails here.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), kMostOftenEvents);

    // Overwrites each definition, so the comparison after the restore can succeed only if the
    // contents came back from the files.
    db.Exec("UPDATE reportdefinitions SET definition = 'changed'");
    Tasks().RunTask("RestoreReportDefinitions");
    EXPECT_EQ(Contents(), before);
    fs::remove_all(folder);
}

}  // namespace
}  // namespace mendrake
