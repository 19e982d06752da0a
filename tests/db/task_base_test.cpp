#include "tasks/catalogue/mendrake_tasks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "db/db_engine.h"
#include "db/engine_config.h"
#include "support/test_database.h"

namespace mendrake {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A task object on the test's own database, collecting its log lines.
class TaskBaseTest : public test::DatabaseTest {
  protected:
    TMendrakeTasks& Tasks(const std::string& password = {}) {
        const auto& s = db.Server();
        tasks = std::make_unique<TMendrakeTasks>(
            [this](const std::string& line) { lines.push_back(line); },
            std::make_unique<TDBEngine_Config>("", TDBEngine_SSLMode::dbsDisableSSL, db.Name(),
                                               s.user, password.empty() ? s.password : password,
                                               s.host, s.port, "task base test", false, 15));
        return *tasks;
    }

    std::vector<std::string> lines;
    std::unique_ptr<TMendrakeTasks> tasks;
};

TEST_F(TaskBaseTest, CheckConnectionLogsBothLines) {
    Tasks().CheckConnection();
    EXPECT_THAT(lines, ElementsAre("Connecting to database...", "Connecting to database... OK"));
}

TEST_F(TaskBaseTest, ARefusedConnectionLeavesOnlyTheFirstLine) {
    EXPECT_ANY_THROW(Tasks("wrong password").CheckConnection());
    EXPECT_THAT(lines, ElementsAre("Connecting to database..."));
}

TEST_F(TaskBaseTest, ExecSqlLogsTheStatementAndTheAffectedRows) {
    db.Exec("INSERT INTO syslog (message) VALUES ('a'), ('b'), ('c')");
    EXPECT_EQ(Tasks().DoExecSQL("DELETE FROM syslog WHERE message <> 'a'"), 2);
    EXPECT_THAT(lines,
                ElementsAre("SQL: DELETE FROM syslog WHERE message <> 'a'", "Affected rows: 2"));
}

TEST_F(TaskBaseTest, AFailingStatementLeavesNoAffectedRowsLine) {
    EXPECT_ANY_THROW(Tasks().DoExecSQL("DELETE FROM no_such_table"));
    EXPECT_THAT(lines, ElementsAre("SQL: DELETE FROM no_such_table"));
}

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

TEST_F(TaskBaseTest, AnUnknownResourceFailsClearly) {
    try {
        Tasks().DoExecSQLResource("cleanDb_0_0");
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Resource cleanDb_0_0 not found");
    }
    EXPECT_TRUE(lines.empty());
}

TEST_F(TaskBaseTest, RunTaskFindsTheTaskIgnoringCaseAndLogsTheDeclaredName) {
    db.Exec("INSERT INTO syslog (message) VALUES ('a')");
    Tasks().RunTask("TRUNCATE_SYSLOG");
    EXPECT_THAT(lines, ElementsAre("[Truncate_SysLog - BEGIN]", "SQL: TRUNCATE SysLog",
                                   "Affected rows: 0", "[Truncate_SysLog - END]"));
    EXPECT_EQ(db.Scalar("SELECT count(*) FROM syslog"), "0");
}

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

    lines.clear();
    try {
        t.RunTask("!ReindexDatabase");
        FAIL() << "no exception";
    } catch (const std::exception& e) {
        EXPECT_THAT(e.what(), HasSubstr("cannot run inside a transaction block"));
    }
    EXPECT_THAT(lines,
                ElementsAre("[ReindexDatabase - BEGIN]", "SQL: START TRANSACTION",
                            "SQL: REINDEX DATABASE " + db.Name(), "SQL: ROLLBACK TRANSACTION"));

    // The session is usable again, outside any transaction.
    lines.clear();
    t.RunTask("ResetLastDBPurge");
    EXPECT_EQ(db.Scalar("SELECT lastdbpurge FROM atlases"), "");
}

TEST_F(TaskBaseTest, HousekeepingStatementsRunInAutoCommitMode) {
    auto& t = Tasks();
    for (const char* task :
         {"DBVacuum", "DBVacuumAnalyze", "DBVacuumFull", "ReindexDatabase", "DBHistoryCluster",
          "Truncate_SnmpTraps", "Truncate_NtEventLogData", "DisableDBPurge", "DisableDBPurge"}) {
        EXPECT_NO_THROW(t.RunTask(task)) << task;
    }
}

}  // namespace
}  // namespace mendrake
