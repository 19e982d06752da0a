// CTest fixture: test_server
// CTest lock: skyfold_view_role

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "db/db_engine.h"
#include "db/engine_config.h"
#include "db/sql_trace.h"
#include "runtime/diagnostic_log.h"
#include "support/task_ends_seen.h"
#include "support/test_connection.h"
#include "support/test_database.h"
#include "tasks/catalogue/mendrake_tasks.h"

namespace mendrake {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using Rows = std::vector<std::vector<std::string>>;

// Runs the database repair tasks by name against a fresh set of rows and checks two things: the
// lines the task reports and what the tables hold afterwards. Each test seeds its rows through db,
// builds the task object with Tasks(), calls RunTask and then reads back. The recorder appends to
// lines across runs, so a test that checks a second run exactly has to clear it first or expect
// both runs.
class RepairTasksTest : public test::DatabaseTest {
  protected:
    // Builds a new task object on each call and drops the one before, so a reference from an
    // earlier call dangles. Tests that run twice keep the reference instead of calling again. The
    // switches are passed at construction and must be complete by then.
    TMendrakeTasks& Tasks(DbEngineSwitches switches = {}) {
        tasks = std::make_unique<TMendrakeTasks>(
            test::RecordingTaskEnds([this](const std::string& line) { lines.push_back(line); }),
            test::TestEngineConfig(db, {.appName = "repair tasks test", .switches = switches}));
        return *tasks;
    }

    // Declared before tasks on purpose of order: members are destroyed in reverse, so the
    // recorder, which writes here through this, goes away before the vector does.
    std::vector<std::string> lines;
    // Owns the task object. Resetting it ends the object early, which the role test needs before
    // it reads the trace file.
    std::unique_ptr<TMendrakeTasks> tasks;
};

// Returns the bytes of a file unchanged, as binary mode leaves line ends alone. A file that cannot
// be opened gives an empty string and no error, so a check that some text is absent needs a second
// check that other text is present.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Seeds one bad character per column: four name columns and, in host 6, the host columns except
// info1, which is NULL there. Host 7 is the control row, with a tab and NULLs that must survive.
TEST_F(RepairTasksTest, FixUnicodeNamesCleansTheTwelveColumnsRowByRow) {
    db.Exec(
        "INSERT INTO maps (id, name) VALUES (1, E'Floor\\u0001 2'), (2, 'Clean map');"
        "INSERT INTO alerts (id, name) VALUES (3, E'CPU\\uFFFE high');"
        "INSERT INTO actions (id, name) VALUES (4, E'Mail\\u001F');"
        "INSERT INTO events (id, name) VALUES (5, E'Boot\\uFFFF');"
        "INSERT INTO hosts (id, hostguid, name, info1, info2, snmpname, snmpsystem, snmplocation,"
        " snmpsystemdescription, description) VALUES"
        " (6, 'g6', E'Srv\\u0002A', NULL, E'i2\\u0003', E'n\\u0004', E's\\u0005', E'l\\u0006',"
        "  E'sd\\u0007', E'd\\u0008 \\U0001F600'),"
        " (7, 'g7', 'SrvA', E'tab\\there', NULL, NULL, NULL, NULL, NULL, NULL)");
    auto& t = Tasks();
    t.RunTask("FixUnicodeNames");
    // The exact list fixes the order as well: maps, alerts, actions, events, then the host columns
    // one after another. U+FFFE and U+FFFF appear as their three UTF-8 bytes. The literal for
    // "SrvA" is split after \x02 because a hex escape takes in each hex digit that follows, and
    // "\x02A" would be one character.
    EXPECT_THAT(lines,
                ElementsAre("[FixUnicodeNames - BEGIN]",
                            "Fixing Maps.Id=1 Old=\"Floor\x01 2\" New=\"Floor 2\"",
                            "Fixing Alerts.Id=3 Old=\"CPU\xEF\xBF\xBE high\" New=\"CPU high\"",
                            "Fixing Actions.Id=4 Old=\"Mail\x1F\" New=\"Mail\"",
                            "Fixing Events.Id=5 Old=\"Boot\xEF\xBF\xBF\" New=\"Boot\"",
                            "Fixing Hosts.Id=6 Old=\"Srv\x02"
                            "A\" New=\"SrvA\"",
                            "Fixing Hosts.Id=6 Old=\"i2\x03\" New=\"i2\"",
                            "Fixing Hosts.Id=6 Old=\"n\x04\" New=\"n\"",
                            "Fixing Hosts.Id=6 Old=\"s\x05\" New=\"s\"",
                            "Fixing Hosts.Id=6 Old=\"l\x06\" New=\"l\"",
                            "Fixing Hosts.Id=6 Old=\"sd\x07\" New=\"sd\"",
                            "Fixing Hosts.Id=6 Old=\"d\x08 \xF0\x9F\x98\x80\" New=\"d "
                            "\xF0\x9F\x98\x80\"",
                            "[FixUnicodeNames - END]"));
    EXPECT_EQ(db.Rows("SELECT name FROM maps ORDER BY id"), (Rows{{"Floor 2"}, {"Clean map"}}));
    // Joins name and id into one value: "CPU high" and 3 give "CPU high3".
    EXPECT_EQ(db.Scalar("SELECT name || alerts.id FROM alerts"), "CPU high3");
    // The NULLs of host 7 come back as empty strings, so info1 is asked for with IS NULL to show
    // that the NULL in host 6 did not turn into an empty string.
    EXPECT_EQ(db.Rows("SELECT name, info1 IS NULL, info2, snmpname, snmpsystem, snmplocation,"
                      " snmpsystemdescription, description FROM hosts ORDER BY id"),
              (Rows{{"SrvA", "t", "i2", "n", "s", "l", "sd", "d \xF0\x9F\x98\x80"},
                    {"SrvA", "f", "", "", "", "", "", ""}}));
    // A tab is a control character too, but the task keeps it.
    EXPECT_EQ(db.Scalar("SELECT info1 FROM hosts WHERE id = 7"), "tab\there");

    // Clean data: nothing between the begin and end lines, no row touched.
    const std::string xminBefore = db.Scalar("SELECT string_agg(xmin::text, ',') FROM hosts");
    lines.clear();
    t.RunTask("FixUnicodeNames");
    EXPECT_THAT(lines, ElementsAre("[FixUnicodeNames - BEGIN]", "[FixUnicodeNames - END]"));
    // xmin is the transaction that wrote the current version of a row. PostgreSQL writes a new
    // version even when an UPDATE stores the same value, so an equal list shows that no host was
    // updated at all.
    EXPECT_EQ(db.Scalar("SELECT string_agg(xmin::text, ',') FROM hosts"), xminBefore);
}

// Dropping snmpname makes the pass fail midway. The columns cleaned earlier, maps.name and
// hosts.name, keep their new values, so the pass is not one transaction that rolls back as a
// whole.
TEST_F(RepairTasksTest, FixUnicodeNamesStopsAtAMissingColumnKeepingTheColumnsBefore) {
    db.Exec(
        "INSERT INTO maps (id, name) VALUES (1, E'M\\u0001');"
        "INSERT INTO hosts (id, hostguid, name) VALUES (2, 'g', E'H\\u0001');"
        "ALTER TABLE hosts DROP COLUMN snmpname");
    EXPECT_ANY_THROW(Tasks().RunTask("FixUnicodeNames"));
    EXPECT_EQ(db.Scalar("SELECT name FROM maps"), "M");
    EXPECT_EQ(db.Scalar("SELECT name FROM hosts"), "H");
    // The end line is missing after a failure, which lets a reader of the log tell a broken run
    // from a finished one.
    EXPECT_THAT(lines, Not(Contains("[FixUnicodeNames - END]")));
}

// Covers each way a record can go: rewritten (1, 9), already compact and passed over without a
// line (2), removed (3, 4, 5, 10), held back because of a number (8), and not selected because its
// type is 0 or below (6, 7).
TEST_F(RepairTasksTest, RewriteOldHDRewritesRelaxedJsonAndDeletesWhatIsNoObject) {
    // Record 1 mixes a bare key, single quotes, a comment and trailing commas. Records 3 and 10
    // are valid JSON but no objects, 4 is no JSON, and 5 has no message. The number in record 8 is
    // too long for 64 bits, while the one in record 9 is the largest unsigned 64-bit value and
    // still fits.
    db.Exec(
        "INSERT INTO hdticketactivitylog (hdticketactivitylogid, activitylogtype, message) VALUES"
        " (1, 1, '{a: 1, ''b'': ''x'', /* note */ \"n\": [1, 2,],}'),"
        " (2, 2, '{\"a\":1,\"s\":\"t\"}'),"
        " (3, 1, '[1,2]'),"
        " (4, 3, 'plain text'),"
        " (5, 1, NULL),"
        " (6, 0, 'never read'),"
        " (7, -1, '[\"never read\"]'),"
        " (8, 1, '{ \"id\" : 123456789012345678901234 }'),"
        " (9, 1, '{ \"n\" : \"caf\u00e9\", \"big\": 18446744073709551615 }'),"
        " (10, 1, '\"bare string\"')");
    auto& t = Tasks();
    t.RunTask("RewriteOldHD");
    EXPECT_THAT(
        lines,
        ElementsAre(
            "[RewriteOldHD - BEGIN]",
            "SELECT hdticketactivitylogid, message FROM hdticketactivitylog WHERE activitylogtype "
            "> 0 ORDER BY hdticketactivitylogid",
            "RecordId=1: Rewriting JSON (Old={a: 1, 'b': 'x', /* note */ \"n\": [1, 2,],}; "
            "New={\"a\":1,\"b\":\"x\",\"n\":[1,2]})",
            "RecordId=3: Invalid json type, record will be removed: [1,2]",
            "RecordId=4: Invalid json (nil), record will be removed: plain text",
            "RecordId=5: Invalid json (nil), record will be removed: ",
            "RecordId=8: JSON numbers would change in a rewrite, record left unchanged: { \"id\" : "
            "123456789012345678901234 }",
            "RecordId=9: Rewriting JSON (Old={ \"n\" : \"caf\xC3\xA9\", \"big\": "
            "18446744073709551615 }; New={\"n\":\"caf\\u00e9\",\"big\":18446744073709551615})",
            "RecordId=10: Invalid json type, record will be removed: \"bare string\"",
            "SQL: DELETE FROM hdticketactivitylog WHERE hdticketactivitylogid IN (3,4,5,10)",
            "Affected rows: 4", "[RewriteOldHD - END]"));
    // Record 8 keeps its original spacing, which shows that a held-back record is not written at
    // all.
    EXPECT_EQ(db.Rows("SELECT hdticketactivitylogid, message FROM hdticketactivitylog ORDER BY 1"),
              (Rows{{"1", "{\"a\":1,\"b\":\"x\",\"n\":[1,2]}"},
                    {"2", "{\"a\":1,\"s\":\"t\"}"},
                    {"6", "never read"},
                    {"7", "[\"never read\"]"},
                    {"8", "{ \"id\" : 123456789012345678901234 }"},
                    {"9", "{\"n\":\"caf\\u00e9\",\"big\":18446744073709551615}"}}));

    // Nothing left to remove: no DELETE is sent.
    lines.clear();
    t.RunTask("RewriteOldHD");
    EXPECT_THAT(lines, Not(Contains(HasSubstr("DELETE"))));
    // Records 1 and 9 now hold the compact form, so the second pass finds no difference to write.
    EXPECT_THAT(lines, Not(Contains(HasSubstr("Rewriting"))));
}

// Separates a number that is merely spelled differently after a rewrite, such as 1.50 and 1.5,
// from one whose value would be lost.
TEST_F(RepairTasksTest, RewriteOldHDCompactsNumbersWrittenInAnotherFormButNotChangedValues) {
    // The integer 9007199254740993 is 2^53 + 1, which a double cannot hold, so it passes only if
    // integers stay integers. The last three have no exact 64-bit form: 1e-400 underflows to zero
    // in a double, the next is one below the signed minimum, and the last is 2^64, one above the
    // unsigned maximum.
    const struct {
        const char* number;
        bool rewritten;
    } cases[] = {
        {"1.50", true},
        {"1e5", true},
        {"2.5E-3", true},
        {"-0", true},
        {"1.0E+2", true},
        {"9007199254740993", true},
        {"1e-400", false},
        {"-9223372036854775809", false},
        {"18446744073709551616", false},
    };
    int id = 0;
    for (const auto& c : cases) {
        // The blanks around the key and value make each message differ from its compact form, so a
        // record that stays as it was has been held back and not just found compact already.
        db.Exec(
            "INSERT INTO hdticketactivitylog (hdticketactivitylogid, activitylogtype, message) "
            "VALUES (" +
            std::to_string(++id) + ", 1, '{ \"n\" : " + c.number + " }')");
    }
    Tasks().RunTask("RewriteOldHD");

    // Starts the count again so that the second loop gives each case the id it was inserted under,
    // 1 to 9.
    id = 0;
    for (const auto& c : cases) {
        const std::string key = std::to_string(++id);
        const std::string stored = db.Scalar(
            "SELECT message FROM hdticketactivitylog WHERE hdticketactivitylogid = " + key);
        if (c.rewritten) {
            EXPECT_THAT(lines, Contains(StartsWith("RecordId=" + key + ": Rewriting JSON")))
                << c.number;
            // A compact message has no blanks, so the absence of any shows that the new text was
            // stored and not only logged.
            EXPECT_EQ(stored.find(' '), std::string::npos) << c.number << ": " << stored;
            // The server's own reading: the same number.
            EXPECT_EQ(
                db.Scalar(
                    "SELECT message::jsonb = '{\"n\": " + std::string(c.number) +
                    "}'::jsonb FROM hdticketactivitylog WHERE hdticketactivitylogid = " + key),
                "t")
                << c.number << ": " << stored;
        } else {
            EXPECT_EQ(stored, "{ \"n\" : " + std::string(c.number) + " }");
            EXPECT_THAT(lines,
                        Contains(StartsWith("RecordId=" + key + ": JSON numbers would change")))
                << c.number;
        }
    }
    // Each message here is an object, and a number that cannot be kept is no reason to delete its
    // record.
    EXPECT_THAT(lines, Not(Contains(HasSubstr("DELETE"))));
}

// A leading "!" asks for a trial run: the task does its work and logs it, then the transaction is
// rolled back.
TEST_F(RepairTasksTest, TrialRunsOfTheRowPassesChangeNothing) {
    db.Exec(
        "INSERT INTO maps (id, name) VALUES (1, E'M\\u0001');"
        "INSERT INTO hdticketactivitylog (hdticketid, activitylogtype, message) VALUES"
        " (1, 1, '{a: 1}'), (1, 1, '[1]')");
    auto& t = Tasks();
    t.RunTask("!FixUnicodeNames");
    t.RunTask("!RewriteOldHD");
    EXPECT_THAT(lines, Contains("SQL: ROLLBACK TRANSACTION"));
    // Taken with the unchanged rows below, this line shows that the trial went through the records
    // and did not just skip them.
    EXPECT_THAT(lines, Contains(HasSubstr("Rewriting JSON")));
    EXPECT_EQ(db.Scalar("SELECT name FROM maps"), "M\x01");
    // The ids were left to the server, so the rows are sorted by their message text instead.
    EXPECT_EQ(db.Rows("SELECT message FROM hdticketactivitylog ORDER BY 1"),
              (Rows{{"[1]"}, {"{a: 1}"}}));
}

// Names are grouped after trimming but with case kept: HTTP has ids 1 and 2, DNS has 4, 5 and 6,
// while SMTP and http stand alone. The highest id of each group with duplicates goes, here 2 and
// 6, so 5 remains beside 4 until another run.
TEST_F(RepairTasksTest, FixServicesListRemovesTheNewestOfEachTrimmedNameWithDumps) {
    db.Exec(
        "INSERT INTO serviceslist (id, name) VALUES (1, 'HTTP'), (2, ' HTTP '), (3, 'SMTP'),"
        " (4, 'DNS'), (5, 'DNS'), (6, 'DNS  '), (7, 'http')");
    const std::filesystem::path logs = LogsDir();
    std::filesystem::create_directories(logs);
    std::filesystem::permissions(logs, std::filesystem::perms::all);  // the server writes there
    // Clears dumps left by earlier runs. The loop further down picks files by prefix alone and
    // could otherwise read an old one.
    for (const auto& entry : std::filesystem::directory_iterator(logs)) {
        if (entry.path().filename().string().starts_with("DumpServicesList-"))
            std::filesystem::remove(entry.path());
    }

    Tasks().RunTask("FixServicesList");
    EXPECT_THAT(lines, Contains("Affected rows: 2"));
    // One run removes one row per group: the highest id.
    EXPECT_EQ(db.Rows("SELECT id FROM serviceslist ORDER BY id"),
              (Rows{{"1"}, {"3"}, {"4"}, {"5"}, {"7"}}));

    // Dump A shows the table before the delete and dump B after it. Both strings stay empty if no
    // file matches, and the positive checks below then fail.
    std::string before, after;
    for (const auto& entry : std::filesystem::directory_iterator(logs)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("DumpServicesList-A - "))
            before = ReadFile(entry.path());
        if (name.starts_with("DumpServicesList-B - "))
            after = ReadFile(entry.path());
    }
    EXPECT_THAT(before, HasSubstr("6,DNS  ,"));
    EXPECT_THAT(before, HasSubstr("2, HTTP ,"));
    // Two blanks after DNS occur in row 6 alone, so their absence means that this row is gone from
    // the second dump.
    EXPECT_THAT(after, Not(HasSubstr("DNS  ")));
    EXPECT_THAT(after, HasSubstr("5,DNS,"));
}

// The second entry has the same leading digits but another name and must stay as it is, so the
// task has to match the whole name and not just the number in front.
TEST_F(RepairTasksTest, MigrationHistoryFixCorrectsOnlyTheMisspeltEntry) {
    db.Exec(
        "INSERT INTO __migrationhistory (migrationname) VALUES"
        " ('201812011511_hdancmtresult_idx_datetime'), ('201812011511_other')");
    Tasks().RunTask("MigrationHistoryFix_v10");
    EXPECT_EQ(db.Rows("SELECT migrationname FROM __migrationhistory ORDER BY id"),
              (Rows{{"201801121511_hdancmtresult_idx_datetime"}, {"201812011511_other"}}));
    EXPECT_THAT(lines, Contains("Affected rows: 1"));
}

// A PostgreSQL role belongs to the whole server and not to one database, so it outlives the test
// database and tests that touch it must not overlap. The CTest lock named at the top of the file
// serves that.
TEST_F(RepairTasksTest, CheckRoleSkyfoldViewSendsOnlyAVerifierAndGrantsReadAccess) {
    DbEngineSwitches full;
    // Turns on the full SQL trace, which the end of the test searches for a password. It has to be
    // set before Tasks() builds the object.
    full.sqlMonitorFull = true;
    auto& t = Tasks(full);
    const std::string traceFile = SqlFileTrace::DefaultFile().string();

    t.RunTask("CheckRole_SkyfoldView");
    const std::string first =
        db.Scalar("SELECT rolpassword FROM pg_authid WHERE rolname = 'SkyfoldView'");
    // By now the role surely exists, so this run covers the case of changing a role rather than
    // creating it.
    t.RunTask("CheckRole_SkyfoldView");
    const std::string second =
        db.Scalar("SELECT rolpassword FROM pg_authid WHERE rolname = 'SkyfoldView'");

    EXPECT_THAT(first, ::testing::StartsWith("SCRAM-SHA-256$"));
    EXPECT_THAT(second, ::testing::StartsWith("SCRAM-SHA-256$"));
    EXPECT_NE(first, second);  // a new password on every run
    EXPECT_EQ(db.Scalar("SELECT count(*) FROM pg_roles WHERE rolname = 'SkyfoldView'"), "1");
    EXPECT_EQ(db.Scalar("SELECT rolcanlogin FROM pg_roles WHERE rolname = 'SkyfoldView'"), "t");
    // Puts the three expected rights and the absence of UPDATE into one condition, so "t" means
    // that all four hold.
    EXPECT_EQ(db.Scalar("SELECT has_database_privilege('SkyfoldView', current_database(), "
                        "'CONNECT') AND has_schema_privilege('SkyfoldView', 'public', 'USAGE') "
                        "AND has_table_privilege('SkyfoldView', 'public.hosts', 'SELECT') AND "
                        "NOT has_table_privilege('SkyfoldView', 'public.hosts', 'UPDATE')"),
              "t");

    // Nothing but the transaction lines; the statements (and the password) are not logged.
    const std::vector<std::string> oneRun = {"[CheckRole_SkyfoldView - BEGIN]",
                                             "SQL: START TRANSACTION", "SQL: COMMIT",
                                             "[CheckRole_SkyfoldView - END]"};
    std::vector<std::string> twoRuns = oneRun;
    twoRuns.insert(twoRuns.end(), oneRun.begin(), oneRun.end());
    // Compares the whole list, so a single extra line, such as a logged statement, fails the test.
    EXPECT_EQ(lines, twoRuns);

    tasks.reset();  // closes the trace
    const std::string trace = ReadFile(traceFile);
    // The text starts at ROLE so that it fits both CREATE ROLE and ALTER ROLE. Finding it also
    // shows that the trace holds the statements, without which the search for a password below
    // would prove nothing.
    EXPECT_THAT(trace, HasSubstr("ROLE \"SkyfoldView\" LOGIN ENCRYPTED PASSWORD 'SCRAM-SHA-256$"));
    EXPECT_THAT(trace, HasSubstr("GRANT CONNECT ON DATABASE \"" + db.Name() + "\" TO"));
    // A password is four characters and a braced GUID; none may appear anywhere in the trace.
    const std::regex password(
        R"(\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\})");
    // Looking for the braced part is enough, since the four characters in front of it can vary.
    EXPECT_FALSE(std::regex_search(trace, password));
}

// The first run finds no row with the GUID and must fail; the second finds one and adds a copy.
// Both use the same task object, so a transaction left open by the failure would show in the
// second run.
TEST_F(RepairTasksTest, TestGuidAddsARowOrFailsClearlyAndRollsBack) {
    auto& t = Tasks();
    try {
        t.RunTask("__TestGUID");
        // FAIL returns from the test at once, so the later checks are skipped when the task does
        // not throw.
        FAIL() << "no exception";
    } catch (const std::exception& e) {
        EXPECT_THAT(e.what(), HasSubstr("not found"));
        EXPECT_THAT(e.what(), HasSubstr("{EE965B19-2029-43B5-8B6A-88CCD5F7A398}"));
    }
    EXPECT_THAT(lines, Not(Contains("SQL: COMMIT")));
    EXPECT_EQ(db.Scalar("SELECT count(*) FROM test"), "0");

    // The session is out of the transaction: the next run sees the row and commits its copy.
    db.Exec("INSERT INTO test (guid) VALUES ('{EE965B19-2029-43B5-8B6A-88CCD5F7A398}')");
    lines.clear();
    t.RunTask("__TestGUID");
    EXPECT_THAT(lines, ElementsAre("[__TestGUID - BEGIN]", "SQL: START TRANSACTION", "SQL: COMMIT",
                                   "[__TestGUID - END]"));
    // Two equal rows are expected: the one inserted by the test and the copy made by the task.
    EXPECT_EQ(db.Rows("SELECT guid FROM test ORDER BY id"),
              (Rows{{"{EE965B19-2029-43B5-8B6A-88CCD5F7A398}"},
                    {"{EE965B19-2029-43B5-8B6A-88CCD5F7A398}"}}));
}

}  // namespace
}  // namespace mendrake
