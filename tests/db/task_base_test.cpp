// CTest fixture: test_server

#include "tasks/catalogue/mendrake_tasks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "db/db_engine.h"
#include "db/engine_config.h"
#include "support/build_paths.h"
#include "support/task_ends_seen.h"
#include "support/temp_folder.h"
#include "support/test_connection.h"
#include "support/test_database.h"
#include "support/wait_until.h"

namespace mendrake {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A task object on the test's own database, collecting its log lines.
class TaskBaseTest : public test::DatabaseTest {
  protected:
    // Builds a new task object on each call and drops the one before, so a reference from an
    // earlier call dangles after the next. Log lines are not cleared here; a test that calls this
    // twice sees both runs in `lines`. An empty password leaves the connection's default in place.
    TMendrakeTasks& Tasks(const std::string& password = {}) {
        test::TestConnection connection{.appName = "task base test"};
        if (!password.empty())
            connection.password = password;
        tasks = std::make_unique<TMendrakeTasks>(
            test::RecordingTaskEnds([this](const std::string& line) { lines.push_back(line); }),
            test::TestEngineConfig(db, connection));
        return *tasks;
    }

    // Declared before `tasks`, and so destroyed after it: the log callback writes into this
    // vector, which must outlive the object that may call it.
    std::vector<std::string> lines;
    std::unique_ptr<TMendrakeTasks> tasks;
};

// The second line repeats the first with " OK" added, so the log shows an attempt before its
// outcome is known.
TEST_F(TaskBaseTest, CheckConnectionLogsBothLines) {
    Tasks().CheckConnection();
    EXPECT_THAT(lines, ElementsAre("Connecting to database...", "Connecting to database... OK"));
}

// The first line is written before the connection is tried, and the exception skips the second, so
// a log that ends there shows where the run stopped.
TEST_F(TaskBaseTest, ARefusedConnectionLeavesOnlyTheFirstLine) {
    EXPECT_ANY_THROW(Tasks("wrong password").CheckConnection());
    EXPECT_THAT(lines, ElementsAre("Connecting to database..."));
}

// Three rows go in and two differ from 'a', so both the return value and the logged count are 2.
TEST_F(TaskBaseTest, ExecSqlLogsTheStatementAndTheAffectedRows) {
    db.Exec("INSERT INTO syslog (message) VALUES ('a'), ('b'), ('c')");
    EXPECT_EQ(Tasks().DoExecSQL("DELETE FROM syslog WHERE message <> 'a'"), 2);
    EXPECT_THAT(lines,
                ElementsAre("SQL: DELETE FROM syslog WHERE message <> 'a'", "Affected rows: 2"));
}

// The statement is logged before it is sent, so the log names the statement that failed even
// though no count follows.
TEST_F(TaskBaseTest, AFailingStatementLeavesNoAffectedRowsLine) {
    EXPECT_ANY_THROW(Tasks().DoExecSQL("DELETE FROM no_such_table"));
    EXPECT_THAT(lines, ElementsAre("SQL: DELETE FROM no_such_table"));
}

// Keeps three outcomes apart: a value, a NULL (IsNull, logged as "Null") and a query without a row
// (IsUnassigned, logged as a bare label). An empty label suppresses the value line, so 'quiet'
// leaves only its SQL line.
TEST_F(TaskBaseTest, ScalarValuesAreLoggedUnderTheirLabel) {
    auto& t = Tasks();
    EXPECT_EQ(t.DoExecSQLVal("SELECT 42", "Answer").ToText(), "42");
    EXPECT_TRUE(t.DoExecSQLVal("SELECT NULL", "Nothing").IsNull());
    EXPECT_TRUE(t.DoExecSQLVal("SELECT 1 WHERE false", "No row").IsUnassigned());
    t.DoExecSQLVal("SELECT 'quiet'", "");
    EXPECT_THAT(lines,
                ElementsAre("SQL: SELECT 42", "Answer: 42", "SQL: SELECT NULL", "Nothing: Null",
                            "SQL: SELECT 1 WHERE false", "No row: ", "SQL: SELECT 'quiet'"));
}

// The name is looked up before anything is logged, so a wrong resource name leaves the log empty.
TEST_F(TaskBaseTest, AnUnknownResourceFailsClearly) {
    try {
        Tasks().DoExecSQLResource("cleanDb_0_0");
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Resource cleanDb_0_0 not found");
    }
    EXPECT_TRUE(lines.empty());
}

// TRUNCATE reports no row count, hence "Affected rows: 0" although a row was there; the count read
// back through `db` is what proves the effect. The BEGIN and END lines use the catalogue's
// spelling, not the caller's.
TEST_F(TaskBaseTest, RunTaskFindsTheTaskIgnoringCaseAndLogsTheDeclaredName) {
    db.Exec("INSERT INTO syslog (message) VALUES ('a')");
    Tasks().RunTask("TRUNCATE_SYSLOG");
    EXPECT_THAT(lines, ElementsAre("[Truncate_SysLog - BEGIN]", "SQL: TRUNCATE SysLog",
                                   "Affected rows: 0", "[Truncate_SysLog - END]"));
    EXPECT_EQ(db.Scalar("SELECT count(*) FROM syslog"), "0");
}

// A leading "!" asks for a trial run and is removed before the lookup, so the message carries the
// bare name and "!" alone reports an empty one. DevForm is refused like any unknown name. The
// lookup comes before the BEGIN line, so `lines` stays empty over all six cases.
TEST_F(TaskBaseTest, UnknownNamesFailWithTheNotFoundMessage) {
    const struct {
        const char* name;
        const char* message;
    } cases[] = {
        {"NoSuchTask", "Task \"NoSuchTask\" not found!"},
        {"!NoSuchTask", "Task \"NoSuchTask\" not found!"},
        {"", "Task \"\" not found!"},
        {"!", "Task \"\" not found!"},
        {"DevForm", "Task \"DevForm\" not found!"},
        {"!DevForm", "Task \"DevForm\" not found!"},
    };
    auto& t = Tasks();
    for (const auto& c : cases) {
        try {
            t.RunTask(c.name);
            ADD_FAILURE() << "no exception for " << c.name;
        } catch (const TaskNotFoundError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    EXPECT_TRUE(lines.empty());
}

// A trial wraps the task in a transaction that is rolled back on both ways out. The UPDATE reports
// one row, yet the old date is still there afterwards.
TEST_F(TaskBaseTest, ATrialRunRollsBackWhetherTheTaskReturnsOrRaises) {
    db.Exec(
        "DELETE FROM atlases; INSERT INTO atlases (id, zovirguid, lastdbpurge) VALUES "
        "(1, '{00000000-0000-0000-0000-000000000001}', '2024-08-22 07:49:56')");
    auto& t = Tasks();
    t.RunTask("!ResetLastDBPurge");
    EXPECT_THAT(lines, ElementsAre("[ResetLastDBPurge - BEGIN]", "SQL: START TRANSACTION",
                                   "SQL: UPDATE Atlases SET lastdbpurge=NULL", "Affected rows: 1",
                                   "SQL: ROLLBACK TRANSACTION", "[ResetLastDBPurge - END]"));
    EXPECT_EQ(db.Scalar("SELECT lastdbpurge FROM atlases"), "2024-08-22 07:49:56");

    // With the table gone the task raises inside the trial. The ROLLBACK line must still appear
    // and the server's own error must reach the caller; the END line is missing because the task
    // did not finish.
    lines.clear();
    db.Exec("DROP TABLE syslog");
    try {
        t.RunTask("!Truncate_SysLog");
        FAIL() << "no exception";
    } catch (const std::exception& e) {
        EXPECT_THAT(e.what(), HasSubstr("\"syslog\" does not exist"));
    }
    EXPECT_THAT(lines, ElementsAre("[Truncate_SysLog - BEGIN]", "SQL: START TRANSACTION",
                                   "SQL: TRUNCATE SysLog", "SQL: ROLLBACK TRANSACTION"));

    // The session is usable again, outside any transaction.
    lines.clear();
    // A run without "!" must commit. If the failed trial had left its transaction open, this
    // UPDATE would be refused or stay invisible to `db`, and the date would not read back as empty
    // (NULL).
    t.RunTask("ResetLastDBPurge");
    EXPECT_EQ(db.Scalar("SELECT lastdbpurge FROM atlases"), "");
}

// VACUUM and REINDEX DATABASE are refused by the server inside a transaction block, so these tasks
// work only if RunTask opens none for a plain run.
TEST_F(TaskBaseTest, HousekeepingTasksRunInAutoCommitModeAndHaveTheirEffect) {
    // relfilenode identifies the file that holds a table or index. A rewrite gives it a new one,
    // so a changed value proves that the rebuild really happened.
    const auto relfilenode = [this](const char* relation) {
        return db.Scalar(std::string("SELECT relfilenode FROM pg_class WHERE relname = '") +
                         relation + "'");
    };
    // Deleting every other row leaves dead rows for the vacuum tasks to work on. The two emptied
    // tables let later cases start from known rows.
    db.Exec(
        "INSERT INTO history (host, servicecounter, type, datetime, value) "
        "SELECT g % 7, g % 3, 1, now(), g FROM generate_series(1, 50) g;"
        "DELETE FROM history WHERE id % 2 = 0;"
        "DELETE FROM systemconfiguration; DELETE FROM atlases");
    // bool_and over no rows gives NULL rather than true, so this check can pass only while
    // systemconfiguration holds rows; the first DisableDBPurge case inserts two.
    const char* const noPurge =
        "SELECT bool_and(NOT (removinghistdataenabled OR removingagentdataenabled OR "
        "removingnteventlogdataenabled OR removingalertsdataenabled OR "
        "removingscreenshotsenabled OR removingsnmptrapsdataenabled OR "
        "removingsyslogdataenabled)) FROM systemconfiguration";
    // An empty `setup` or `check` and a null `fact` mean that step is skipped. The order of the
    // cases matters: the second DisableDBPurge relies on the rows its predecessor inserted and
    // switched off.
    const struct {
        const char* task;
        const char* setup;
        std::function<std::string()> fact;  // a fact that the task must change
        const char* check;                  // a query whose answer must be "t" afterwards
    } cases[] = {
        {"DBVacuum", "", nullptr,
         "SELECT last_vacuum IS NOT NULL FROM pg_stat_user_tables WHERE relname = 'history'"},
        {"DBVacuumAnalyze", "", nullptr,
         "SELECT last_analyze IS NOT NULL FROM pg_stat_user_tables WHERE relname = 'history'"},
        {"DBVacuumFull", "", [&] { return relfilenode("history"); }, ""},
        {"ReindexDatabase", "", [&] { return relfilenode("history_idx_host_servicecounter_type"); },
         ""},
        {"DBHistoryCluster", "", [&] { return relfilenode("history"); },
         "SELECT indisclustered FROM pg_index WHERE indexrelid = "
         "'history_idx_host_servicecounter_type'::regclass"},
        {"Truncate_SnmpTraps", "INSERT INTO snmptraps (message) VALUES ('a')", nullptr,
         "SELECT count(*) = 0 FROM snmptraps"},
        {"Truncate_NtEventLogData", "INSERT INTO nteventlogdata (message) VALUES ('a')", nullptr,
         "SELECT count(*) = 0 FROM nteventlogdata"},
        {"DisableDBPurge",
         "INSERT INTO systemconfiguration DEFAULT VALUES;"
         "INSERT INTO systemconfiguration DEFAULT VALUES",
         nullptr, noPurge},
        // Once more, on rows that have it switched off already.
        {"DisableDBPurge", "", nullptr, noPurge},
    };
    auto& t = Tasks();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.task);
        if (*c.setup != '\0')
            db.Exec(c.setup);
        // Read after the setup and before the task, so that a difference can only come from the
        // task.
        const std::string before = c.fact ? c.fact() : "";
        // A fatal assertion: the first task that throws ends the whole test, since later cases may
        // build on its state.
        ASSERT_NO_THROW(t.RunTask(c.task));
        if (c.fact) {
            EXPECT_NE(c.fact(), before);
        }
        if (*c.check != '\0') {
            EXPECT_EQ(db.Scalar(c.check), "t");
        }
    }
}

// Each thread gets a session with a connection of its own, and the engine keeps both until it is
// destroyed.
TEST_F(TaskBaseTest, DestroyingTheTaskObjectClosesEveryServerConnectionAtOnce) {
    auto& t = Tasks();
    // Two threads' sessions, each holding its connection in an open transaction.
    t.Engine().Session().StartTransaction();
    // The join makes sure the second transaction is open before the count. The thread is gone by
    // then, yet its connection still counts, so ending a thread does not close its session.
    std::thread([&] { t.Engine().Session().StartTransaction(); }).join();
    ASSERT_EQ(db.OtherConnections(), 2);

    // Both transactions are still open here; destroying the object has to close the connections
    // without a commit or rollback by the caller.
    tasks.reset();
    // The server ends a backend a moment after its client has gone.
    EXPECT_TRUE(test::WaitUntil([&] { return db.OtherConnections() == 0; }, 5))
        << db.OtherConnections() << " connections left";
}

TEST_F(TaskBaseTest, ACompiledInScriptRunsAsOneCommandAgainstTheSuiteSchema) {
    // The rows make each part of the script visible: two tickets, one event that belongs to the
    // first, and reports with the statuses 3, 5 and 0.
    db.Exec(
        "INSERT INTO helpdesk.\"Tickets\" (\"Id\", \"DisplayId\") VALUES "
        "('00000000-0000-0000-0000-000000000001', 1), "
        "('00000000-0000-0000-0000-000000000002', 2);"
        "INSERT INTO helpdesk.\"TicketEvents\" (\"Id\", \"Ticket_Id\", \"Discriminator\") VALUES "
        "('00000000-0000-0000-0000-00000000000a', '00000000-0000-0000-0000-000000000001', 'x');"
        "INSERT INTO helpdesk.\"Reports\" (\"Id\", \"Name\", \"ReportStatus\") VALUES "
        "('00000000-0000-0000-0000-0000000000a1', 'a', 3), "
        "('00000000-0000-0000-0000-0000000000a2', 'b', 5), "
        "('00000000-0000-0000-0000-0000000000a3', 'c', 0)");
    // Resource names match in any letter case.
    EXPECT_EQ(Tasks().DoExecSQLResource("cleanDb_1_4"), 3);

    // The returned 3 speaks only for the script's last statement, so the deletions before it are
    // checked separately. The statuses summed to 8 before and must sum to 0 now.
    EXPECT_EQ(db.Scalar("SELECT count(*) FROM helpdesk.\"Tickets\""), "0");
    EXPECT_EQ(db.Scalar("SELECT count(*) FROM helpdesk.\"TicketEvents\""), "0");
    EXPECT_EQ(db.Scalar("SELECT sum(\"ReportStatus\") FROM helpdesk.\"Reports\""), "0");
    // One "SQL:" entry: the script's first 255 characters with CR LF line ends, and "...";
    // then the count of its last statement (the three reports reset).
    std::string head =
        test::ReadTextFile(test::SourceDir() + "/resources/CLEANDB_1_4.sql").substr(0, 255);
    // The cut is made on the LF text first and the line ends are widened afterwards, so `shown` is
    // longer than 255 by one character per line break. Doing it the other way round would cut the
    // script earlier.
    std::string shown;
    for (char ch : head)
        shown += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    EXPECT_THAT(lines, ElementsAre("SQL:\r\n" + shown + "...", "Affected rows: 3"));
}

}  // namespace
}  // namespace mendrake
