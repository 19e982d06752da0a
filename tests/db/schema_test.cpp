// CTest fixture: test_server

// The suite's schema as the template holds it, and the sample-data generator loaded into it:
// what the suite user owns, that a scale always gives the same rows, and that the rows the
// repair and cleanup tasks look for are there.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <map>
#include <string>
#include <vector>

#include "support/build_paths.h"
#include "support/test_database.h"

// Fills test databases by running the sample-data script through the server's own psql as a child
// process, then checks the result with plain queries over the fixture's connection. The child's
// exit status is the only sign of whether a load worked, so tests look at it before they trust any
// rows. Comparisons between loads use further databases beside the fixture's, because one database
// holds one load. Contents are compared either as a count and digest for each table or as single
// counts.
extern char** environ;

namespace mendrake::test {
namespace {

const std::string kSampleData = test::SourceDir() + "/scripts/sql/sample_data.sql";

// Runs the test server's psql as the superuser on the given database with the sample data;
// returns psql's exit status. Its standard output is discarded, errors show in the test log.
int LoadSampleData(const TestDatabase& db, const std::string& scale) {
    const auto& s = db.Server();
    // Without ON_ERROR_STOP psql carries on after a failed statement and still exits with 0, so a
    // broken script or a refused scale would look like a successful load. The -X keeps a personal
    // psqlrc from changing the run. No shell is involved: each element arrives as one argument, so
    // a scale such as "1;DROP TABLE hosts" reaches psql whole.
    std::vector<std::string> args = {s.pgBin + "/psql",
                                     "-X",
                                     "-q",
                                     "-v",
                                     "ON_ERROR_STOP=1",
                                     "-h",
                                     s.socketDir,
                                     "-p",
                                     std::to_string(s.port),
                                     "-U",
                                     s.superuser,
                                     "-d",
                                     db.Name(),
                                     "-v",
                                     "scale=" + scale,
                                     "-f",
                                     kSampleData};
    // These pointers lead into the strings of args, so args must stay alive and unchanged until
    // the child has been started.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    // The spawned program finds the end of its arguments by this null pointer.
    argv.push_back(nullptr);

    // The redirection is carried out in the child alone: its descriptor 1 is opened on /dev/null,
    // while the test's own output and the inherited descriptor 2 stay as they are.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // posix_spawn takes argv[0] as a path and does not search PATH. It returns the error number
    // instead of setting errno, hence the check of rc.
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        // The recorded failure matters for callers that expect a nonzero status: -1 alone would
        // pass there as a refused scale.
        ADD_FAILURE() << "cannot start " << argv[0] << ": " << rc;
        return -1;
    }
    int status = 0;
    // Waiting lets the script finish before the caller queries the tables, and reaps the child.
    waitpid(pid, &status, 0);
    // A psql that exits with 3 gives 3; one ended by a signal has no exit status and gives -1, so
    // it cannot pass for success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The statement must yield a number as its first value: std::stol throws on text that does not
// start with one.
long Count(const TestDatabase& db, const std::string& sql) {
    return std::stol(db.Scalar(sql));
}

// Row count and a digest of every row's text, per table of the suite's two schemas, in one
// query: query_to_xml runs the per-table statement that plain SQL cannot compose.
std::map<std::string, std::string> Fingerprint(const TestDatabase& db) {
    std::map<std::string, std::string> result;
    for (const auto& row : db.Rows(
             "SELECT format('%I.%I', schemaname, tablename), (xpath('/row/f/text()', "
             "query_to_xml(format('SELECT count(*) || '' '' || md5(coalesce(string_agg(t::text, "
             "''|'' ORDER BY t::text), '''')) AS f FROM %I.%I t', schemaname, tablename), false, "
             "true, '')))[1]::text FROM pg_tables WHERE schemaname IN ('public', 'helpdesk')")) {
        result[row[0]] = row[1];
    }
    return result;
}

using SchemaTest = DatabaseTest;

TEST_F(SchemaTest, SuiteUserOwnsEveryObjectAndAtlasesHasOneRow) {
    EXPECT_EQ(db.Scalar("SELECT pg_get_userbyid(nspowner) FROM pg_namespace "
                        "WHERE nspname = 'helpdesk'"),
              "Skyfold");
    // This lower bound also keeps the ownership check below from passing merely because there are
    // no tables to look at.
    EXPECT_GE(Count(db,
                    "SELECT count(*) FROM pg_class c JOIN pg_namespace n ON n.oid = "
                    "c.relnamespace WHERE n.nspname IN ('public', 'helpdesk') AND c.relkind = 'r'"),
              80);
    // Lists the tables, sequences and indexes with another owner, so a failure names them; with
    // none, coalesce turns the null into the expected empty text.
    EXPECT_EQ(
        db.Scalar("SELECT coalesce(string_agg(n.nspname || '.' || c.relname, ', '), '') "
                  "FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
                  "WHERE n.nspname IN ('public', 'helpdesk') AND c.relkind IN ('r', 'S', 'i') "
                  "AND pg_get_userbyid(c.relowner) <> 'Skyfold'"),
        "");
    EXPECT_EQ(db.Scalar("SELECT count(*) FROM atlases"), "1");
}

TEST_F(SchemaTest, SampleDataOfOneScaleIsAlwaysTheSame) {
    ASSERT_EQ(LoadSampleData(db, "1"), 0);
    TestDatabase again;
    ASSERT_EQ(LoadSampleData(again, "1"), 0);
    // A value in the script that depended on the clock or on unseeded randomness would change a
    // digest here.
    EXPECT_EQ(Fingerprint(db), Fingerprint(again));

    TestDatabase twice;
    ASSERT_EQ(LoadSampleData(twice, "2"), 0);
    // The tables that grow with the scale hold twice the rows at scale 2.
    for (const char* table : {"hosts", "history", "faitems", "helpdesk.\"Tickets\""}) {
        const std::string sql = std::string("SELECT count(*) FROM ") + table;
        const long atOne = Count(db, sql);
        // Two empty tables would satisfy the doubling check, since 2 * 0 is 0.
        EXPECT_GT(atOne, 0) << table;
        EXPECT_EQ(Count(twice, sql), 2 * atOne) << table;
    }
    EXPECT_EQ(Count(twice, "SELECT count(*) FROM atlases"), 1);
}

TEST_F(SchemaTest, ScaleMustBeAWholeNumber) {
    // All four runs share one database, so a refused run must leave nothing behind for the final
    // count. The third value would get through if only its leading digit were checked.
    for (const char* scale : {"0", "abc", "1;DROP TABLE hosts", "-1"}) {
        EXPECT_NE(LoadSampleData(db, scale), 0) << scale;
    }
    EXPECT_EQ(db.Scalar("SELECT count(*) FROM hosts"), "0");
}

TEST_F(SchemaTest, SampleDataHoldsWhatTheRepairsLookFor) {
    ASSERT_EQ(LoadSampleData(db, "1"), 0);
    struct Case {
        const char* what;
        const char* sql;  // a count that must be positive
    };
    // Queries that group count groups, not rows: three equal rows add 1. The regular expressions
    // pass through C++ first, so four backslashes reach the server as two, which match one. concat
    // skips nulls, so one missing column does not hide the others. A sessions list is JSON text
    // inside a JSON string, hence the second cast to jsonb, and the CASE keeps values that do not
    // look like a list away from jsonb_array_length.
    const Case cases[] = {
        {"host names with U+0001", "SELECT count(*) FROM hosts WHERE strpos(name, chr(1)) > 0"},
        {"host names with U+000B", "SELECT count(*) FROM hosts WHERE strpos(name, chr(11)) > 0"},
        {"host names with U+FFFE", "SELECT count(*) FROM hosts WHERE strpos(name, chr(65534)) > 0"},
        {"host names with U+FFFF", "SELECT count(*) FROM hosts WHERE strpos(name, chr(65535)) > 0"},
        {"other host columns with forbidden characters",
         "SELECT count(*) FROM hosts WHERE concat(info1, snmpname, snmplocation, "
         "snmpsystemdescription, description) ~ "
         "'[\\x01-\\x08\\x0b\\x0c\\x0e-\\x1f\\ufffe\\uffff]'"},
        {"duplicated top-level networks",
         "SELECT count(*) FROM (SELECT 1 FROM networks WHERE NOT deleted AND parentnetwork_id <= 0 "
         "GROUP BY startaddress, networkmask, behindrouter HAVING count(*) > 1) d"},
        {"maps of duplicated networks",
         "SELECT count(*) FROM maps m JOIN networks n ON n.id = m.network_id "
         "WHERE n.name LIKE '%(copy)'"},
        {"empty maps",
         "SELECT count(*) FROM maps m WHERE NOT EXISTS (SELECT 1 FROM mapsicons i "
         "WHERE i.map_id = m.id OR i.maplink_id = m.id)"},
        {"icons of deleted or vanished hosts",
         "SELECT count(*) FROM mapsicons i WHERE icontype = 0 AND NOT EXISTS "
         "(SELECT 1 FROM hosts h WHERE h.id = i.host_id AND NOT h.deleted)"},
        {"inventory of vanished hosts",
         "SELECT count(*) FROM hardwareinventory WHERE nodeid NOT IN (SELECT id FROM hosts)"},
        {"applications of vanished hosts",
         "SELECT count(*) FROM application WHERE nodeid NOT IN (SELECT id FROM hosts)"},
        {"duplicated application timeline rows",
         "SELECT count(*) FROM (SELECT 1 FROM applicationstimeline GROUP BY userid, nodeid, date, "
         "time HAVING count(DISTINCT length) > 1) d"},
        {"duplicated page timeline rows",
         "SELECT count(*) FROM (SELECT 1 FROM pagestimeline GROUP BY userid, nodeid, date, time "
         "HAVING count(*) > 1) d"},
        {"duplicated print costs with missing format",
         "SELECT count(*) FROM (SELECT 1 FROM printcost WHERE predefinedformatident IS NULL "
         "GROUP BY printerid, paperwidth, paperlength HAVING count(*) > 1) d"},
        {"duplicated paper costs",
         "SELECT count(*) FROM (SELECT 1 FROM papercost GROUP BY predefinedformatident, "
         "paperwidth, paperlength HAVING count(*) > 1) d"},
        {"duplicated custom-file entries",
         "SELECT count(*) FROM (SELECT 1 FROM customfiledictionary GROUP BY name, size, metadata, "
         "category HAVING count(*) > 1) d"},
        {"custom-file entries outside ASCII",
         "SELECT count(*) FROM customfiledictionary WHERE name !~ '^[\\x01-\\x7f]*$'"},
        {"a service name three times once trimmed",
         "SELECT count(*) FROM (SELECT 1 FROM serviceslist GROUP BY trim(name) "
         "HAVING count(*) = 3) d"},
        {"duplicated licence templates",
         "SELECT count(*) FROM (SELECT 1 FROM falicensetemplates GROUP BY licenseid, "
         "applicationtemplateid HAVING count(*) > 1) d"},
        {"duplicated agent messages",
         "SELECT count(*) FROM (SELECT 1 FROM agentdataimportqueue GROUP BY hostguid, "
         "datamessagetype, md5(stream) HAVING count(*) > 1 AND md5(stream) IS NOT NULL) d"},
        {"agent messages without stream",
         "SELECT count(*) FROM agentdataimportqueue WHERE stream IS NULL"},
        {"redirected printers without permission",
         "SELECT count(*) FROM dgdevices d WHERE devicetype = 6 AND displayname LIKE "
         "'% (przekierowana sesja: %)' AND id NOT IN (SELECT deviceid FROM dgpermissions)"},
        {"audit rows in AppData",
         "SELECT count(*) FROM dgaudit a JOIN dgpathdictionary p ON p.id = a.pathid "
         "WHERE p.name ~* 'AppData\\\\Local'"},
        {"helpdesk tickets with events",
         "SELECT count(*) FROM helpdesk.\"TicketEvents\" e "
         "JOIN helpdesk.\"Tickets\" t ON t.\"Id\" = e.\"Ticket_Id\""},
        {"old helpdesk messages that are not JSON objects",
         "SELECT count(*) FROM hdticketactivitylog WHERE activitylogtype > 0 "
         "AND message NOT LIKE '{%'"},
        {"users with ten sessions or more",
         "SELECT count(*) FROM faitems WHERE category = 1 AND values LIKE '{%' AND CASE "
         "WHEN values::jsonb->'3'->>'V' LIKE '[%]' "
         "THEN jsonb_array_length((values::jsonb->'3'->>'V')::jsonb) >= 10 ELSE false END"},
        {"users whose values are no JSON object",
         "SELECT count(*) FROM faitems WHERE category = 1 AND (values IS NULL OR values LIKE "
         "'[%')"},
        {"directory groups whose flag is not true",
         "SELECT count(*) FROM faitems WHERE category = 3 AND values NOT LIKE '%\"V\":true%'"},
        {"the misnamed migration",
         "SELECT count(*) FROM __migrationhistory WHERE migrationname = "
         "'201812011511_hdancmtresult_idx_datetime'"},
    };
    // EXPECT rather than ASSERT, so a single run names every kind of row that is absent.
    for (const auto& c : cases)
        EXPECT_GT(Count(db, c.sql), 0) << c.what;

    // Ids given by the generator leave the sequences behind them: the suite adds rows as usual.
    EXPECT_NO_THROW(db.Exec("INSERT INTO hosts (hostguid, name) VALUES ('{X}', 'new host')"));
    // Like the insert before it, this one leaves out the id and relies on the column's default;
    // each table is tried because each could clash with generated ids on its own.
    EXPECT_NO_THROW(db.Exec("INSERT INTO faitems (typeid, category) VALUES (1, 1)"));
}

}  // namespace
}  // namespace mendrake::test
