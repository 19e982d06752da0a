// CTest fixture: test_server

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "db/engine_config.h"
#include "runtime/diagnostic_log.h"
#include "support/task_ends_seen.h"
#include "support/test_connection.h"
#include "support/test_database.h"
#include "tasks/catalogue/mendrake_tasks.h"

namespace mendrake {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Ids deliberately unlike the suite's own, so a task that assumes an id instead of looking up the
// built-in GUID shows here.
constexpr int kUserType = 41;
constexpr int kGroupType = 43;
constexpr int kOtherType = 44;
// The field ids double as member names in the Values documents: kSessionsField = 17 means the
// sessions sit under "17". Several tests write these numbers straight into SQL or JSON text, so
// changing a constant also means changing those literals and the rows the fixture inserts.
constexpr int kSessionsField = 17;
constexpr int kRefreshField = 12;
constexpr int kDisplayNameField = 11;
constexpr int kConfigField = 14;
constexpr int kDeletedField = 15;
constexpr int kGroupFlagField = 27;

// Fixture that gives each test the asset types and fields the tasks look up, a lazily created task
// object and a record of the lines that object logged. Tests add their own faitems rows, run tasks
// by name, then compare the log and the table.
class AssetTasksTest : public test::DatabaseTest {
  protected:
    // Types 41 and 43 carry the built-in GUIDs, while type 44 and its field 28 have a NULL buildin
    // and stand for custom data that the tasks must leave alone. The ids in this SQL repeat the
    // constants above and must stay equal to them.
    AssetTasksTest() {
        db.Exec(
            "INSERT INTO fatypes (id, buildin, name) VALUES "
            "(41, '{4056F56B-82E1-4116-824B-C75FDE1AE546}', 'User'),"
            "(43, '{ED23AD99-58C7-40A7-A0C4-18598950BBB7}', 'Directory group'),"
            "(44, NULL, 'Custom');"
            "INSERT INTO fafields (id, typeid, buildin, name) VALUES "
            "(11, 41, '{A7D5453F-4928-4E0C-A73A-E2EC1700F273}', 'Display name'),"
            "(12, 41, '{479E08F9-F4CA-4ACE-BA4E-EB3DFC6A8859}', 'Directory data'),"
            "(14, 41, '{FE03AF1A-A294-4AB6-B35A-3FDDA0B6B158}', 'Configuration'),"
            "(15, 41, '{F042330D-5BF4-45B6-AFEB-F0A85F9C7992}', 'Deleted'),"
            "(17, 41, '{E96789B2-D0E9-4B8D-A196-B151538EBD87}', 'Sessions'),"
            "(27, 43, '{F7545699-BF90-4BD5-B796-5E170209BB2D}', 'Synchronised'),"
            "(28, 44, NULL, 'Location')");
    }

    // The object is created on first use and then kept, so several tasks in one test run on the
    // same instance. A test that needs a fresh one resets `tasks` first.
    TMendrakeTasks& Tasks() {
        if (!tasks) {
            tasks = std::make_unique<TMendrakeTasks>(
                test::RecordingTaskEnds([this](const std::string& line) { lines.push_back(line); }),
                test::TestEngineConfig(db, {.appName = "asset tasks test"}));
        }
        return *tasks;
    }

    // Runs the task and returns its lines between BEGIN and END (or up to the error).
    std::vector<std::string> Run(const std::string& task) {
        // The callback appends, so lines of an earlier task must go before the positions below
        // mean anything. If RunTask throws, nothing is returned and the caller reads `lines`
        // itself.
        lines.clear();
        Tasks().RunTask(task);
        // The END line carries the name without the trial mark. For "!X" rfind gives 0 and substr
        // starts at 1; without a mark rfind gives npos, and npos + 1 wraps to 0, which takes the
        // whole name.
        EXPECT_EQ(lines.back(), "[" + task.substr(task.rfind('!') + 1) + " - END]");
        return {lines.begin() + 1, lines.end() - 1};
    }

    // `valuesSql` is spliced in as an SQL expression, not as text, so a caller can pass NULL;
    // document text has to go through Quoted first. Category 1 is what the sessions pass reads as
    // users.
    void AddUser(int id, const std::string& valuesSql) {
        db.Exec("INSERT INTO faitems (id, typeid, category, name, values) VALUES (" +
                std::to_string(id) + ", " + std::to_string(kUserType) + ", 1, 'user" +
                std::to_string(id) + "', " + valuesSql + ")");
    }

    std::string Values(int id) const {
        return db.Scalar("SELECT values FROM faitems WHERE id = " + std::to_string(id));
    }

    // Declared before `tasks`, hence destroyed after it: the task object's callback writes into
    // this vector and must not outlive it.
    std::vector<std::string> lines;
    std::unique_ptr<TMendrakeTasks> tasks;
};

// Makes an SQL literal by doubling single quotes: it's becomes 'it''s'. Backslashes pass
// unchanged, which the JSON escapes in the documents need and which holds under PostgreSQL's
// standard_conforming_strings.
std::string Quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

// A sessions list of n entries, as the JSON text that the sessions "V" holds.
std::string SessionsText(int n) {
    // For n = 2 this gives [{"id":1},{"id":2}], and for n = 0 the loop does not run and the result
    // is "[]".
    std::string text = "[";
    for (int i = 1; i <= n; ++i)
        text += (i > 1 ? "," : "") + std::string("{\"id\":") + std::to_string(i) + "}";
    return text + "]";
}

// A Values document whose sessions member holds `vJson` (a JSON value) as its "V".
std::string WithSessions(const std::string& vJson) {
    // `vJson` is inserted as it stands, so it can be a number such as 42, and a caller can append
    // further members after the value: passing "\"[]\",\"X\":1" puts an X beside "V". The display
    // name comes first, which lets tests see whether a rewrite keeps the member order.
    return "{\"" + std::to_string(kDisplayNameField) + "\":{\"V\":\"Name\"},\"" +
           std::to_string(kSessionsField) + "\":{\"V\":" + vJson + "}}";
}

// Escapes double quotes and nothing else, so the text must not contain backslashes or control
// characters. That is enough to wrap one level of JSON inside a JSON string, the form in which a
// sessions list is stored.
std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (char c : text)
        out += c == '"' ? std::string("\\\"") : std::string(1, c);
    return out + "\"";
}

// With an empty message this is the prefix of each line about that row. The closing bracket is
// part of it, so the prefix for row 1 does not match a line about row 10.
std::string Line(int id, const std::string& message) {
    return "* [Id:" + std::to_string(id) + "] " + message;
}

// Directory groups ----------------------------------------------------------------------------

TEST_F(AssetTasksTest, DumpAndRemoveOfDirectoryGroupsAgreeOnTheFlag) {
    // Both tasks have to read the flag the same way: what the dump lists is what the removal
    // deletes. A group counts as synchronised when "V" is true or the text "true"; a false value,
    // a missing "V" and a missing member all count as not synchronised.
    const std::string flag = std::to_string(kGroupFlagField);
    const struct {
        int id;
        int type;
        const char* name;
        std::string values;
        bool removed;
    } cases[] = {
        {101, kGroupType, "Admins", "{\"" + flag + "\":{\"V\":true}}", false},
        {102, kGroupType, "Sales", "{\"" + flag + "\":{\"V\":false}}", true},
        {103, kGroupType, "Board", "{\"" + flag + "\":{}}", true},
        {104, kGroupType, "Cleaners", "{\"28\":{\"V\":\"\"}}", true},
        {105, kGroupType, "Dev", "{\"" + flag + "\":{\"V\":\"true\"}}", false},
        {106, kGroupType, "Accounts", "{}", true},
        // The same flag member on an item of another type is not a directory group.
        {107, kOtherType, "Printer", "{\"" + flag + "\":{\"V\":false}}", false},
    };
    for (const auto& c : cases) {
        db.Exec("INSERT INTO faitems (id, typeid, category, name, values) VALUES (" +
                std::to_string(c.id) + ", " + std::to_string(c.type) + ", 3, " + Quoted(c.name) +
                ", " + Quoted(c.values) + ")");
    }

    // The order is by name, not by id: Accounts has the highest id of the four and still comes
    // first.
    EXPECT_THAT(Run("DumpADGroups"), ElementsAre("Accounts (106)", "Board (103)", "Cleaners (104)",
                                                 "Sales (102)", "Total count: 4"));
    Run("RemoveADGroups");
    for (const auto& c : cases) {
        EXPECT_EQ(db.Scalar("SELECT count(*) FROM faitems WHERE id = " + std::to_string(c.id)),
                  c.removed ? "0" : "1")
            << c.name;
    }
    // The groups that remain are the flagged ones, so the same dump now finds nothing and still
    // writes its total.
    EXPECT_THAT(Run("DumpADGroups"), ElementsAre("Total count: 0"));
}

TEST_F(AssetTasksTest, DumpADGroupsListsIdsBeyondThirtyTwoBits) {
    // The column is widened so that the test ids fit. 2147483648 is one past the largest 32-bit
    // signed integer, and 9007199254740993 is 2^53 + 1, which a double would round, so a detour
    // through either type would show in the output.
    db.Exec("ALTER TABLE faitems ALTER COLUMN id TYPE bigint");
    db.Exec(
        "INSERT INTO faitems (id, typeid, category, name, values) VALUES "
        "(2147483648, 43, 3, 'Past 2^31', '{}'), (9007199254740993, 43, 3, 'Past 2^53', '{}'),"
        "(2147483647, 43, 3, 'Largest int', '{}')");
    EXPECT_THAT(Run("DumpADGroups"),
                ElementsAre("Largest int (2147483647)", "Past 2^31 (2147483648)",
                            "Past 2^53 (9007199254740993)", "Total count: 3"));
}

TEST_F(AssetTasksTest, RemoveADGroups91RemovesEveryGroupWhateverItsFlag) {
    db.Exec(
        "INSERT INTO faitems (id, typeid, category, name, values) VALUES "
        "(1, 43, 3, 'kept flag', '{\"27\":{\"V\":true}}'), (2, 43, 3, 'no flag', '{}'),"
        "(3, 41, 1, 'a user', '{}'), (4, 44, 2, 'a licence', '{}')");
    // Group 1 has its flag set and goes all the same, unlike under RemoveADGroups. The user and
    // the licence stay because their type differs.
    const auto log = Run("RemoveADGroups_9_1");
    EXPECT_THAT(log, Contains("SQL: VACUUM FULL FAItems"));
    EXPECT_EQ(db.Scalar("SELECT string_agg(id::text, ',' ORDER BY id) FROM faitems"), "3,4");
}

// Statements on users and licences -------------------------------------------------------------

TEST_F(AssetTasksTest, ForceFAUsersRefreshEmptiesTheValueAndLeavesEmptyOnesAlone) {
    const std::string refresh = std::to_string(kRefreshField);
    // "V" is a string that itself holds JSON text, hence the doubled escaping: the inner quotes
    // are escaped once for JSON and once more for C++.
    AddUser(1, Quoted("{\"" + refresh +
                      "\":{\"V\":\"{\\\"dn\\\":\\\"CN=a\\\"}\"},\"11\":{\"V\":\"A\"}}"));
    AddUser(2, Quoted("{\"" + refresh + "\":{\"V\":\"\"},\"11\":{\"V\":\"B\"}}"));
    AddUser(3, Quoted("{\"11\":{\"V\":\"C\"}}"));
    // The same field number on an item of another type belongs to another field.
    db.Exec(
        "INSERT INTO faitems (id, typeid, category, name, values) VALUES "
        "(4, 44, 2, 'other', '{\"12\":{\"V\":\"keep\"}}')");
    // PostgreSQL's xmin names the transaction that wrote a row version, so it changes on any
    // update, even one that stores the same text. Comparing it before and after shows which rows
    // were written, which comparing the values could not.
    const auto before = db.Rows("SELECT id, xmin::text FROM faitems ORDER BY id");

    Run("ForceFAUsersRefresh");

    const auto after = db.Rows("SELECT id, xmin::text FROM faitems ORDER BY id");
    EXPECT_NE(after[0][1], before[0][1]);
    EXPECT_EQ(after[1][1], before[1][1]) << "an already empty value was rewritten";
    EXPECT_EQ(after[2][1], before[2][1]);
    EXPECT_EQ(after[3][1], before[3][1]);
    // Compared as jsonb, so spacing and member order do not matter here; what counts is that "12"
    // is emptied and "11" is kept.
    EXPECT_EQ(db.Scalar("SELECT values::jsonb = '{\"12\":{\"V\":\"\"},\"11\":{\"V\":\"A\"}}'::jsonb"
                        " FROM faitems WHERE id = 1"),
              "t");
}

TEST_F(AssetTasksTest, CleanupFALicenseTemplatesKeepsTheFirstRowOfEachPair) {
    db.Exec(
        "INSERT INTO falicensetemplates (licenseid, applicationtemplateid, added) VALUES "
        "(1, 1, '2025-01-01'), (1, 2, '2025-01-02'), (1, 1, '2025-01-03'), (2, 1, '2025-01-04'),"
        "(1, 1, '2025-01-05'), (1, 2, '2025-01-06')");
    Run("CleanupFALicenseTemplates");
    const auto kept = db.Rows(
        "SELECT licenseid, applicationtemplateid, added::date::text FROM "
        "falicensetemplates ORDER BY added");
    // Pair (1, 1) occurs on the 1st, 3rd and 5th and keeps the 1st; pair (1, 2) occurs on the 2nd
    // and 6th and keeps the 2nd; pair (2, 1) has no duplicate.
    EXPECT_EQ(kept,
              (std::vector<std::vector<std::string>>{
                  {"1", "1", "2025-01-01"}, {"1", "2", "2025-01-02"}, {"2", "1", "2025-01-04"}}));
    // ctid is a row's physical place in the table, and an updated or reinserted row gets a new
    // one. Equal lists therefore show that a second run over clean data leaves the rows where they
    // are.
    const auto ctids = db.Rows("SELECT ctid::text FROM falicensetemplates ORDER BY ctid");
    Run("CleanupFALicenseTemplates");
    EXPECT_EQ(db.Rows("SELECT ctid::text FROM falicensetemplates ORDER BY ctid"), ctids);
}

// Dumps -------------------------------------------------------------------------------------------

std::string ReadFile(const fs::path& path) {
    // Binary mode keeps the bytes as written, so line ends and UTF-8 text can be compared exactly.
    // A file that cannot be opened reads as an empty string, so a test expecting empty content has
    // to check separately that the file exists.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The server writes the CSV dumps as its own account.
void LetTheServerWriteLogs() {
    // The folder must exist before its mode can be changed, and the mode is set separately because
    // the one given at creation is narrowed by the process umask.
    fs::create_directories(LogsDir());
    ::chmod(LogsDir().c_str(), 0777);
}

// The newest file of the Logs folder whose name starts with `prefix`.
fs::path NewestLog(const std::string& prefix) {
    // Newest here means the greatest file name, so the choice rests on the text after the prefix
    // sorting in time order. The path stays empty when no name matches, which callers check before
    // they open it.
    fs::path newest;
    for (const auto& entry : fs::directory_iterator(LogsDir())) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0 && (newest.empty() || name > newest.filename().string()))
            newest = entry.path();
    }
    return newest;
}

TEST_F(AssetTasksTest, UserRemoteAccessDumpListsLiveUsersWithTheirHostAndLogsThePath) {
    LetTheServerWriteLogs();
    db.Exec(
        "INSERT INTO hosts (id, hostguid, name) VALUES "
        "(1, '{AAAAAAAA-0000-0000-0000-000000000001}', 'pc-one'),"
        "(2, '{AAAAAAAA-0000-0000-0000-000000000002}', 'pc-two')");
    // The host GUID sits two levels deep: field 14 holds a string whose text is another JSON
    // document. JsonString escapes that inner document, then Quoted turns the whole into an SQL
    // literal. Field 15 is the deleted mark, written as a JSON boolean.
    auto user = [&](int id, const std::string& name, const std::string& host, bool deleted) {
        db.Exec(
            "INSERT INTO faitems (id, typeid, category, name, values) VALUES (" +
            std::to_string(id) + ", 41, 1, " + Quoted(name) + ", " +
            Quoted("{\"14\":{\"V\":" +
                   JsonString("{\"settings\":{\"userRemoteAccessHostGUID\":\"" + host + "\"}}") +
                   "},\"15\":{\"V\":" + (deleted ? "true" : "false") + "}}") +
            ")");
    };
    // Ids and names run in opposite orders, so the file shows sorting by name: adam (2) before zoe
    // (1). The last three users each miss one condition: one is deleted, one has an empty GUID and
    // one names a GUID without a row in hosts.
    user(1, "zoe", "{AAAAAAAA-0000-0000-0000-000000000002}", false);
    user(2, "adam", "{AAAAAAAA-0000-0000-0000-000000000001}", false);
    user(3, "gone", "{AAAAAAAA-0000-0000-0000-000000000001}", true);
    user(4, "nohost", "", false);
    user(5, "unknown host", "{AAAAAAAA-0000-0000-0000-0000000000FF}", false);

    const auto log = Run("DumpUsers_UserRemoteAccess");
    // The only line between BEGIN and END is the path of the file, and the test takes it from
    // there instead of searching the folder.
    ASSERT_EQ(log.size(), 1u);
    const fs::path file = log[0];
    EXPECT_EQ(file.parent_path().string() + "/", LogsDir());
    EXPECT_THAT(file.filename().string(), StartsWith("DumpUsers_UserRemoteAccess - "));
    EXPECT_EQ(ReadFile(file),
              "id,name,hostguid,hostname\n"
              "2,adam,{AAAAAAAA-0000-0000-0000-000000000001},pc-one\n"
              "1,zoe,{AAAAAAAA-0000-0000-0000-000000000002},pc-two\n");
    fs::remove(file);
}

TEST_F(AssetTasksTest, TableDumpsOfTypesFieldsAndLicenceInstallations) {
    LetTheServerWriteLogs();
    // The two installations differ so that each fallback shows. User 5 has a display name and
    // appears as Jane Doe, while user 6 has none and appears under the item name. Serial number 1
    // is empty, so the agent's AGENT-1 takes its place; number 2 is LIC-2 and is used. The NULL
    // licence and install date become empty columns.
    db.Exec(
        "INSERT INTO faappcategories (id, name) VALUES (1, 'Office');"
        "INSERT INTO applicationtemplate (applicationtemplateid, name, version, company, "
        "templatetype, categoryid, audited) VALUES (1, 'Writer', '7.1', 'Docs Inc', 0, 1, 1);"
        "INSERT INTO faitems (id, typeid, category, name, values) VALUES "
        "(5, 41, 1, 'jdoe', '{\"11\":{\"V\":\"Jane Doe\"}}'), (6, 41, 1, 'nodisplay', '{}'),"
        "(9, 44, 2, 'Writer licence', '{}');"
        "INSERT INTO falicenseserialnumbers (id, licenseid, serialnumber) VALUES (1, 9, ''),"
        "(2, 9, 'LIC-2');"
        "INSERT INTO application (applicationid, nodeid, applicationtemplateid, licenseid, "
        "userid, installed, excludefromaudit, serialnumber, serialnumberid) VALUES "
        "(1, 7, 1, 9, 5, '2025-03-01 10:00:00', false, 'AGENT-1', 1),"
        "(2, 8, 1, NULL, 6, NULL, true, 'AGENT-2', 2)");

    Run("DumpLicInst");
    const fs::path licInst = NewestLog("DumpLicInst - ");
    ASSERT_FALSE(licInst.empty());
    // No ORDER BY in the query: the rows come in whatever order the server's plan gives.
    std::vector<std::string> rows;
    {
        std::istringstream in(ReadFile(licInst));
        for (std::string row; std::getline(in, row);)
            rows.push_back(row);
    }
    ASSERT_EQ(rows.size(), 3u);
    // Sorting starts at the second row so that the header keeps its place; the two data rows then
    // have a fixed order for the comparison.
    std::sort(rows.begin() + 1, rows.end());
    EXPECT_THAT(
        rows,
        ElementsAre(
            "id,licenseid,licensename,userid,username,applicationtemplateid,nodeid,"
            "installeddate,excludefromaudit,appname,appversion,templatetype,appcompany,"
            "categoryid,audited,categoryname,serialnumberagent,serialnumberid,serialnumber,"
            "auditstatus",
            "1,9,Writer licence,5,Jane Doe,1,7,2025-03-01 10:00:00,f,Writer,7.1,0,Docs Inc,1,1,"
            "Office,AGENT-1,1,AGENT-1,1",
            "2,,,6,nodisplay,1,8,,t,Writer,7.1,0,Docs Inc,1,1,Office,AGENT-2,2,LIC-2,2"));
    fs::remove(licInst);

    for (const std::string task : {"DumpFATypes", "DumpFAFields"}) {
        // These dumps log nothing between BEGIN and END, so the file has to be found by its name
        // prefix.
        EXPECT_THAT(Run(task), ElementsAre()) << task;
        const fs::path file = NewestLog(task + " - ");
        ASSERT_FALSE(file.empty()) << task;
        const std::string text = ReadFile(file);
        EXPECT_THAT(text, StartsWith(task == "DumpFATypes" ? "id,buildin,name\n"
                                                           : "id,typeid,buildin,name\n"));
        EXPECT_THAT(text,
                    HasSubstr(task == "DumpFATypes"
                                  ? "43,{ED23AD99-58C7-40A7-A0C4-18598950BBB7},Directory group\n"
                                  : "27,43,{F7545699-BF90-4BD5-B796-5E170209BB2D},Synchronised\n"));
        fs::remove(file);
    }
}

TEST_F(AssetTasksTest, ValueDumpsWriteOneFileForEachUserOrGroup) {
    db.Exec(
        "INSERT INTO faitems (id, typeid, category, name, values) VALUES "
        "(31, 41, 1, 'u1', '{\"11\":{\"V\":\"\u0141ukasz\"}}'), (32, 41, 1, 'u2', NULL),"
        "(33, 43, 3, 'g1', '{\"27\":{\"V\":true}}'), (34, 44, 2, 'l1', '{}')");
    const fs::path users = fs::path(LogsDir()) / "DBTableDump" / "FAItems-Users";
    const fs::path groups = fs::path(LogsDir()) / "DBTableDump" / "FAItems-Groups";
    // The folder contents are compared as exact lists below, so files from an earlier run would
    // make the test fail. Removing the folders also means that the tasks have to create them.
    fs::remove_all(users);
    fs::remove_all(groups);

    Run("DumpFAUserValues");
    Run("DumpFAGroupValues");

    // A directory is iterated in no defined order, so the names are sorted before they are
    // compared.
    auto names = [](const fs::path& folder) {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(folder))
            out.push_back(entry.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    };
    // File names carry the id as eight upper-case hexadecimal digits: 31 is 1F and 32 is 20. User
    // 32 has NULL values and still gets a file, an empty one; item 34 is a licence and appears in
    // neither folder.
    EXPECT_THAT(names(users), ElementsAre("ID_0000001F.txt", "ID_00000020.txt"));
    EXPECT_EQ(ReadFile(users / "ID_0000001F.txt"), "{\"11\":{\"V\":\"\u0141ukasz\"}}");
    EXPECT_EQ(ReadFile(users / "ID_00000020.txt"), "");
    EXPECT_THAT(names(groups), ElementsAre("ID_00000021.txt"));
    EXPECT_EQ(ReadFile(groups / "ID_00000021.txt"), "{\"27\":{\"V\":true}}");
}

// The sessions pass -------------------------------------------------------------------------------

TEST_F(AssetTasksTest, CheckReportsEachKindOfRowAndTheTotals) {
    // Each case is one user row with the line it should cause and the number of sessions it adds
    // to the total. Rows 1 and 2 fix the reporting limit: 9 sessions are counted silently, 10 are
    // counted and reported. Row 5 shows that a list which cannot be parsed counts as 0 without a
    // line, whereas row 6, valid JSON but no array, is reported.
    const struct {
        int id;
        std::string values;  // SQL
        const char* line;    // null: the row logs nothing
        int sessions;
    } cases[] = {
        {1, Quoted(WithSessions(JsonString(SessionsText(9)))), nullptr, 9},
        {2, Quoted(WithSessions(JsonString(SessionsText(10)))), "Sessions count = 10", 10},
        {3, Quoted(WithSessions(JsonString("[]"))), nullptr, 0},
        {4, Quoted(WithSessions("\"\"")), nullptr, 0},
        {5, Quoted(WithSessions(JsonString("[{\"id\":1},"))), nullptr, 0},  // not JSON text
        {6, Quoted(WithSessions(JsonString("{\"id\":1}"))), "Invalid Sessions json!", 0},
        {7, Quoted(WithSessions("42")), "Invalid V json!", 0},
        {8, Quoted(WithSessions(JsonString(SessionsText(3)) + ",\"X\":1")), nullptr, 3},
        {9, Quoted("{\"11\":{\"V\":\"no sessions member\"}}"), "Invalid V json!", 0},
        {10, Quoted("{\"17\":\"[]\"}"), "Invalid V json!", 0},  // the member is no object
        {11, Quoted("{\"17\":{}}"), "Invalid V json!", 0},
        {12, Quoted("[{\"17\":{\"V\":\"[]\"}}]"), "Invalid root json!", 0},
        {13, "NULL", "Invalid root json!", 0},
        {14, "''", "Invalid root json!", 0},
        {15, Quoted("not json"), "Invalid root json!", 0},
        {16, Quoted(WithSessions(JsonString(SessionsText(12))) + " trailing"), "Invalid root json!",
         0},
        // Read as a tree, not in one pass: a list only the relaxed reading takes, and a document
        // naming the sessions member twice, where the second value counts.
        {17, Quoted(WithSessions(JsonString("[{'id':1},/* two */{id:2},]"))), nullptr, 2},
        {18, Quoted("{\"17\":{\"V\":\"[1]\"},\"17\":{\"V\":" + JsonString(SessionsText(10)) + "}}"),
         "Sessions count = 10", 10},
    };
    std::vector<std::string> expected;
    int sessions = 0;
    // Inserted from the last id down: the pass must still go in id order.
    for (auto it = std::rbegin(cases); it != std::rend(cases); ++it)
        AddUser(it->id, it->values);
    for (const auto& c : cases) {
        if (c.line != nullptr)
            expected.push_back(Line(c.id, c.line));
        // The sum is 9 + 10 + 3 + 2 + 10 = 34. Row 16 adds nothing although its list has 12
        // entries, because the text after the document makes the whole document invalid.
        sessions += c.sessions;
    }
    // Items of other categories are no users.
    db.Exec("INSERT INTO faitems (id, typeid, category, name, values) VALUES (0, 44, 2, 'l', " +
            Quoted(WithSessions(JsonString(SessionsText(20)))) + ")");
    // The server's own char_length is the reference, over category 1 alone. sum skips the NULL of
    // row 13, so that row adds nothing to the length.
    expected.push_back(
        "* Total \"FAItems.Values\" length = " +
        db.Scalar("SELECT sum(char_length(values)) FROM faitems WHERE category = 1"));
    expected.push_back("* Total sessions before processing = " + std::to_string(sessions));

    // The snapshot is taken over the whole table and compared after the run, since the check must
    // not write any row.
    const std::string before = db.Scalar("SELECT string_agg(values, '|' ORDER BY id) FROM faitems");
    EXPECT_THAT(Run("CheckFAUserSessions"), ElementsAreArray(expected));
    EXPECT_EQ(db.Scalar("SELECT string_agg(values, '|' ORDER BY id) FROM faitems"), before);
}

TEST_F(AssetTasksTest, TheValuesLengthCountsCharactersNotBytes) {
    // The text is chosen so that other ways of counting give other results: the same document has
    // 34 bytes in UTF-8 and 25 units in UTF-16, against 24 characters.
    AddUser(1, Quoted("{\"11\":{\"V\":\"\u0141\u00f3d\u017a \u65e5\u672c \xF0\x9F\x98\x80\"}}"));
    const auto log = Run("CheckFAUserSessions");
    // 15 characters of structure around 9 of text: 6 outside ASCII, one of them beyond U+FFFF.
    EXPECT_THAT(log, Contains("* Total \"FAItems.Values\" length = 24"));
}

// Over rows that all take the change the run ends, and every list reads empty from the table.
TEST_F(AssetTasksTest, RemoveEndsWhenEveryListWasEmptied) {
    AddUser(1, Quoted(WithSessions(JsonString(SessionsText(11)))));
    AddUser(2, Quoted(WithSessions(JsonString(SessionsText(2)))));
    const auto log = Run("RemoveFAUserSessions");
    // The total is what was found before the lists were emptied, 11 + 2, and so does not drop to 0
    // although each row was changed.
    EXPECT_THAT(log, Contains("* Total sessions before processing = 13"));
    EXPECT_EQ(Values(1), "{\"11\":{\"V\":\"Name\"},\"17\":{\"V\":\"[]\"}}");
    EXPECT_EQ(Values(2), Values(1));
}

TEST_F(AssetTasksTest, RemoveEmptiesEveryListKeepsMemberOrderAndLeavesBadRowsAlone) {
    // The sessions member stands between two others and has a second member "t" beside its "V". A
    // rewrite that rebuilt the document or replaced the whole member would lose one or reorder the
    // others.
    AddUser(1, Quoted("{\"11\":{\"V\":\"\u0141ukasz\"},\"17\":{\"V\":" +
                      JsonString(SessionsText(11)) + ",\"t\":3},\"12\":{\"V\":true}}"));
    AddUser(2, Quoted("{\"11\":{\"V\":\"B\"}}"));                   // no sessions member
    AddUser(3, Quoted(WithSessions("42")));                         // "V" is no string
    AddUser(4, Quoted("[1,2]"));                                    // no object
    AddUser(5, Quoted("{\"17\":\"[]\",\"11\":{\"V\":\"E\"}}"));     // the member is no object
    AddUser(6, Quoted(WithSessions(JsonString(SessionsText(2)))));  // the plain case
    AddUser(7, Quoted("{\"17\":{\"V\":\"[]\"},\"9\":{\"V\":18446744073709551616}}"));  // 2^64

    try {
        Run("RemoveFAUserSessions");
        ADD_FAILURE() << "the task did not fail";
    } catch (const std::exception& e) {
        // The pass goes through all the rows first and raises its error at the end; the message
        // begins with the number of failed rows. These are 5 and 7. Row 4 is logged as invalid and
        // left unchanged, but it is not counted as failed.
        EXPECT_THAT(e.what(), StartsWith("2 "));
    }
    EXPECT_THAT(lines, Contains(Line(1, "Sessions count = 11")));
    EXPECT_THAT(lines, Contains(Line(2, "Invalid V json!")));
    EXPECT_THAT(lines, Contains(Line(4, "Invalid root json!")));
    // Rows 1 and 6 hold 11 and 2 sessions; the other rows add nothing.
    EXPECT_THAT(lines, Contains("* Total sessions before processing = 13"));
    EXPECT_THAT(lines, Contains("* Failed rows = 2"));
    // Run was left by the exception, so `lines` still holds the complete log, and a task that
    // fails writes no END line.
    EXPECT_THAT(lines, Not(Contains("[RemoveFAUserSessions - END]")));
    // Rows 5 and 7 say why they were left alone.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) {
                                return l.rfind(Line(5, ""), 0) == 0 || l.rfind(Line(7, ""), 0) == 0;
                            }),
              3);  // row 5: "Invalid V json!" and why it stays; row 7: why it stays

    // Compact text, members in their order, new members at the end, non-ASCII escaped.
    EXPECT_EQ(
        Values(1),
        "{\"11\":{\"V\":\"\\u0141ukasz\"},\"17\":{\"V\":\"[]\",\"t\":3},\"12\":{\"V\":true}}");
    // Rows 2 and 3 were reported as invalid and are repaired all the same: a missing sessions
    // member is appended, and a "V" that is no string is replaced by the empty list.
    EXPECT_EQ(Values(2), "{\"11\":{\"V\":\"B\"},\"17\":{\"V\":\"[]\"}}");
    EXPECT_EQ(Values(3), "{\"11\":{\"V\":\"Name\"},\"17\":{\"V\":\"[]\"}}");
    EXPECT_EQ(Values(4), "[1,2]");
    EXPECT_EQ(Values(5), "{\"17\":\"[]\",\"11\":{\"V\":\"E\"}}");
    EXPECT_EQ(Values(6), "{\"11\":{\"V\":\"Name\"},\"17\":{\"V\":\"[]\"}}");
    // The sessions were empty already, but writing the document back would have to carry 2^64,
    // which does not fit into 64 bits. The row keeps its text instead.
    EXPECT_EQ(Values(7), "{\"17\":{\"V\":\"[]\"},\"9\":{\"V\":18446744073709551616}}");

    EXPECT_THAT(Run("CheckFAUserSessions"), Contains("* Total sessions before processing = 0"));
}

TEST_F(AssetTasksTest, NumbersWrittenInAnotherFormDoNotStopTheRemovalButChangedValuesDo) {
    const struct {
        // The value is pasted into the document without quotes, so it is stored exactly in this
        // spelling. Rows with `rewritten` set may come back with another spelling, such as 1.5 for
        // 1.50, provided the number is the same.
        const char* number;  // as stored in the document
        bool rewritten;
    } cases[] = {
        {"1.50", true},
        {"1e5", true},
        {"2.5E-3", true},
        {"-0", true},
        {"-0.0", true},
        {"100.000", true},
        {"9007199254740993", true},  // 2^53 + 1: an integer a double cannot hold
        {"-9223372036854775808", true},
        {"18446744073709551615", true},
        {"18446744073709551616", false},  // 2^64: beyond 64 bits
        {"-9223372036854775809", false},  // below the signed range
        {"1e-400", false},                // too small for a double: it would read as 0
    };
    int id = 0;
    for (const auto& c : cases)
        AddUser(++id, Quoted("{\"17\":{\"V\":" + JsonString(SessionsText(2)) +
                             "},\"9\":{\"V\":" + c.number + "}}"));
    const auto before = db.Rows("SELECT id, values FROM faitems ORDER BY id");

    lines.clear();
    try {
        Tasks().RunTask("RemoveFAUserSessions");
        ADD_FAILURE() << "the rows whose numbers would change were not reported";
    } catch (const std::exception& e) {
        // The three cases marked false are the failures; the other nine rows are saved in spite of
        // them.
        EXPECT_THAT(e.what(), StartsWith("3 "));
    }

    id = 0;
    for (const auto& c : cases) {
        // Ids were handed out from 1 in the order of the cases, so counting again finds each row,
        // and `before` holds it at index id - 1.
        ++id;
        const std::string where = " FROM faitems WHERE id = " + std::to_string(id);
        if (c.rewritten) {
            // The server's own reading of the numbers: the same value, the sessions emptied.
            EXPECT_EQ(db.Scalar("SELECT values::jsonb = jsonb_set(" +
                                Quoted(before[static_cast<std::size_t>(id - 1)][1]) +
                                "::jsonb, '{17,V}', '\"[]\"')" + where),
                      "t")
                << c.number << ": " << Values(id);
            // The jsonb comparison above does not see the spacing, so this checks separately that
            // the emptied member is written in compact form.
            EXPECT_THAT(Values(id), HasSubstr("\"17\":{\"V\":\"[]\"}")) << c.number;
        } else {
            // Here the stored text itself must be the same, not just its value, and the log must
            // hold a line that begins with the row's prefix.
            EXPECT_EQ(Values(id), before[static_cast<std::size_t>(id - 1)][1]) << c.number;
            EXPECT_THAT(lines, Contains(StartsWith(Line(id, "")))) << c.number;
        }
    }
    EXPECT_THAT(lines, Contains("* Failed rows = 3"));
}

TEST_F(AssetTasksTest, ARowThatFailsToSaveIsLoggedAndTheOthersAreStillProcessed) {
    for (int id = 1; id <= 3; ++id)
        AddUser(id, Quoted(WithSessions(JsonString(SessionsText(id)))));
    // The trigger makes the server refuse the update of user 2 alone. In PostgreSQL an error
    // aborts the surrounding transaction until a rollback, if only to a savepoint, so going on
    // with user 3 inside a trial is the hard case.
    db.Exec(
        "CREATE FUNCTION refuse_user_2() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
        "IF NEW.id = 2 THEN RAISE EXCEPTION 'user 2 is locked'; END IF; RETURN NEW; END $$;"
        "CREATE TRIGGER refuse_user_2 BEFORE UPDATE ON faitems FOR EACH ROW "
        "EXECUTE FUNCTION refuse_user_2()");
    const std::string empty = "{\"11\":{\"V\":\"Name\"},\"17\":{\"V\":\"[]\"}}";

    // As a trial first: the failing row must not spoil the trial's transaction for the rows
    // after it, and everything is rolled back at the end.
    for (const char* task : {"!RemoveFAUserSessions", "RemoveFAUserSessions"}) {
        lines.clear();
        EXPECT_ANY_THROW(Tasks().RunTask(task)) << task;
        const auto failure = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
            return l.rfind(Line(2, ""), 0) == 0;
        });
        ASSERT_NE(failure, lines.end()) << task;
        EXPECT_THAT(*failure, HasSubstr("user 2 is locked"));
        // The lists hold 1 + 2 + 3 sessions, and the refused row is counted too. On the second
        // round the 6 also proves that the trial was rolled back: had its changes stayed, just the
        // 2 sessions of user 2 would be left to count.
        EXPECT_THAT(lines, Contains("* Total sessions before processing = 6")) << task;
        EXPECT_THAT(lines, Contains("* Failed rows = 1")) << task;
    }
    EXPECT_EQ(Values(1), empty);
    EXPECT_EQ(Values(2), WithSessions(JsonString(SessionsText(2))));
    EXPECT_EQ(Values(3), empty);
}

TEST_F(AssetTasksTest, ALostConnectionOrACancelEndsThePassInsteadOfFailingRowByRow) {
    // Both errors concern the session or the whole task, not one row, so they must end the pass
    // where the trigger's own exception in the previous test did not.
    const struct {
        const char* what;
        const char* signal;  // what the server does to the task's own session at user 2
        const char* error;
    } cases[] = {
        {"terminated", "pg_terminate_backend", "connection to the database server was lost"},
        {"cancelled", "pg_cancel_backend", "canceling statement due to user request"},
    };
    for (const auto& c : cases) {
        db.Exec("DELETE FROM faitems; DROP TRIGGER IF EXISTS stop_at_user_2 ON faitems");
        for (int id = 1; id <= 3; ++id)
            AddUser(id, Quoted(WithSessions(JsonString(SessionsText(id)))));
        // The function sends the signal to the session that runs it and then sleeps, which keeps
        // the statement busy until the signal takes effect. It fires on updates, so the inserts
        // that set up the rows pass it untouched.
        db.Exec(std::string("CREATE OR REPLACE FUNCTION stop_at_user_2() RETURNS trigger "
                            "LANGUAGE plpgsql AS $$ BEGIN IF NEW.id = 2 THEN PERFORM ") +
                c.signal +
                "(pg_backend_pid()); PERFORM pg_sleep(30); END IF; RETURN NEW; END $$;"
                "CREATE TRIGGER stop_at_user_2 BEFORE UPDATE ON faitems FOR EACH ROW "
                "EXECUTE FUNCTION stop_at_user_2()");
        // The first case ends the server session of the old object, so the second needs a new
        // object with a connection of its own.
        tasks.reset();
        lines.clear();
        try {
            Tasks().RunTask("RemoveFAUserSessions");
            ADD_FAILURE() << c.what << ": the task did not fail";
        } catch (const std::exception& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.error)) << c.what;
        }
        // The pass stopped at user 2: no totals, no failed rows, user 3 untouched. User 1 goes
        // in the same page as user 2, a page that was cut off and is not retried row by row
        // (nothing more may be sent), so it is untouched too.
        EXPECT_THAT(lines, Not(Contains(HasSubstr("* Failed rows")))) << c.what;
        EXPECT_THAT(lines, Not(Contains(HasSubstr("* Total")))) << c.what;
        EXPECT_EQ(Values(1), WithSessions(JsonString(SessionsText(1)))) << c.what;
        EXPECT_EQ(Values(2), WithSessions(JsonString(SessionsText(2)))) << c.what;
        EXPECT_EQ(Values(3), WithSessions(JsonString(SessionsText(3)))) << c.what;
    }
}

TEST_F(AssetTasksTest, ATrialRunChangesNothing) {
    AddUser(1, Quoted(WithSessions(JsonString(SessionsText(4)))));
    // Run also checks that the END line names the task without the "!", and the unchanged list
    // afterwards shows that the trial's work was rolled back.
    EXPECT_NO_THROW(Run("!RemoveFAUserSessions"));
    EXPECT_EQ(Values(1), WithSessions(JsonString(SessionsText(4))));
}

TEST_F(AssetTasksTest, UsersAreReadInIdOrderAcrossManyPages) {
    // Ids spread so that no page boundary falls on a round number, inserted in reverse order.
    db.Exec("INSERT INTO faitems (id, typeid, category, name, values) SELECT i * 3, 41, 1, 'u', " +
            Quoted(WithSessions(JsonString(SessionsText(10)))) +
            " FROM generate_series(1234, 1, -1) i");
    const auto log = Run("CheckFAUserSessions");
    // Each user holds 10 sessions and gets one line, and the two totals follow. This is an ASSERT
    // because the indexing below relies on the count.
    ASSERT_EQ(log.size(), 1234u + 2);
    // Line i must belong to id 3 * i, so a user skipped, repeated or out of order at a page
    // boundary fails at its own position.
    for (int i = 1; i <= 1234; ++i)
        ASSERT_EQ(log[static_cast<std::size_t>(i - 1)], Line(i * 3, "Sessions count = 10"));
    EXPECT_EQ(log[1235], "* Total sessions before processing = 12340");
}

TEST_F(AssetTasksTest, WithoutTheSessionsFieldThePassStopsBeforeReadingAnyUser) {
    // This row would cause an "Invalid root json!" line if it were read. That the log ends after
    // BEGIN therefore shows that the field lookup comes before the first user, and the error names
    // the GUID that was not found.
    AddUser(1, Quoted("not json"));
    db.Exec("DELETE FROM fafields WHERE id = 17");
    for (const char* task : {"CheckFAUserSessions", "RemoveFAUserSessions"}) {
        lines.clear();
        try {
            Tasks().RunTask(task);
            ADD_FAILURE() << task << " did not fail";
        } catch (const std::exception& e) {
            EXPECT_THAT(e.what(), HasSubstr("{E96789B2-D0E9-4B8D-A196-B151538EBD87}"));
        }
        EXPECT_THAT(lines, ElementsAre("[" + std::string(task) + " - BEGIN]"));
    }
    EXPECT_EQ(Values(1), "not json");
}

}  // namespace
}  // namespace mendrake
