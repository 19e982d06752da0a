// CTest fixture: test_server

// The task framework against the real server: row kinds, chains, the task transaction inside and
// outside a trial run, the trial-run policy, paged reading by key and the document text of values.
#include "tasks/framework/task_base.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "db/db_engine.h"
#include "db/db_errors.h"
#include "db/engine_config.h"
#include "db/keyed_pages.h"
#include "support/test_database.h"
#include "tasks/catalogue/task_registry.h"
#include "tasks/framework/task_rows.h"
#include "tasks/framework/task_transaction.h"

namespace mendrake {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

// The database name is passed separately from `db` so that a test can configure a spelling that
// differs from the real name. User, password, host and port come from the test server.
std::unique_ptr<TDBEngine_Config> ConfigFor(const test::TestDatabase& db,
                                            const std::string& databaseName) {
    const auto& s = db.Server();
    return std::make_unique<TDBEngine_Config>("", TDBEngine_SSLMode::dbsDisableSSL, databaseName,
                                              s.user, s.password, s.host, s.port,
                                              "task framework test", false, 15);
}

// A task object whose catalogue is the test's own rows.
class RowsTasks : public TMendrakeTasksBase {
  public:
    // The rows are moved in and do not pass through BuildTaskCatalogue, so a test can hold rows
    // that the catalogue build would reject, such as a chain to a missing task.
    RowsTasks(TLogProc log, std::unique_ptr<TDBEngine_Config> config,
              std::vector<TaskDefinition> rows)
        : TMendrakeTasksBase(std::move(log), std::move(config)), rows_(std::move(rows)) {}

    // Matches the exact spelling, unlike the real catalogue, which ignores case. Null means
    // unknown, which the base class reports as TaskNotFoundError. The pointer leads into `rows_`
    // and stays valid because the vector is not changed after construction.
    const TaskDefinition* FindDefinition(std::string_view name) const override {
        for (const auto& row : rows_) {
            if (row.name == name)
                return &row;
        }
        return nullptr;
    }

  private:
    std::vector<TaskDefinition> rows_;
};

class TaskFrameworkTest : public test::DatabaseTest {
  protected:
    // The primary key on `id` gives the tests an easy way to make a statement fail: inserting the
    // same id twice.
    void SetUp() override {
        db.Exec("CREATE TABLE probe (id int PRIMARY KEY, note text)");
        // The table is created through `db` but used by the tasks under the configured server
        // user, which needs the rights to read and write it.
        db.Exec("ALTER TABLE probe OWNER TO \"" + db.Server().user + "\"");
    }

    // Replaces the previous task object, so sessions and references taken from it must not be used
    // after a second call. The log lines of earlier runs remain until a test clears them.
    RowsTasks& Tasks(std::vector<TaskDefinition> rows) {
        tasks =
            std::make_unique<RowsTasks>([this](const std::string& line) { lines.push_back(line); },
                                        ConfigFor(db, db.Name()), std::move(rows));
        return *tasks;
    }
    // Counts over the connection of `db`, not the task's, so only committed rows are seen. "0"
    // therefore means that nothing was committed, not merely that nothing was sent.
    std::string ProbeRows() const { return db.Scalar("SELECT count(*) FROM probe"); }

    // Must stay above `tasks`: members are destroyed in reverse order, and the log callback refers
    // to this vector.
    std::vector<std::string> lines;
    std::unique_ptr<RowsTasks> tasks;
};

// Both tasks insert the same key twice, so the second statement fails in each. The atomic one
// loses its first row to the rollback, while the other keeps it.
TEST_F(TaskFrameworkTest, AnAtomicStatementListLeavesNothingWhenAStatementFails) {
    auto& t = Tasks({StepsTask("Atomic", "d",
                               {Sql("INSERT INTO probe VALUES (1, 'a')"),
                                Sql("INSERT INTO probe VALUES (1, 'duplicate key')")},
                               {.trialRun = TrialRun::Allowed, .atomic = true}),
                     StepsTask("Loose", "d",
                               {Sql("INSERT INTO probe VALUES (2, 'b')"),
                                Sql("INSERT INTO probe VALUES (2, 'duplicate key')")})});
    EXPECT_THROW(t.RunTask("Atomic"), DbServerError);
    EXPECT_EQ(ProbeRows(), "0");
    EXPECT_THAT(lines, ElementsAre("[Atomic - BEGIN]", "SQL: START TRANSACTION",
                                   "SQL: INSERT INTO probe VALUES (1, 'a')", "Affected rows: 1",
                                   "SQL: INSERT INTO probe VALUES (1, 'duplicate key')",
                                   "SQL: ROLLBACK TRANSACTION"));
    // Without the option each statement commits on its own, as documented.
    EXPECT_THROW(t.RunTask("Loose"), DbServerError);
    // The one row is id 2 from "Loose"; id 1 went with the atomic task's rollback.
    EXPECT_EQ(ProbeRows(), "1");
}

// A transaction cannot be started inside another, so within a trial InTaskTransaction falls back
// to a savepoint. Were it to commit for real, the trial's outer rollback would come too late.
TEST_F(TaskFrameworkTest, ATrialRunOfATaskWithItsOwnTransactionLeavesNoChange) {
    auto& t = Tasks({CustomTask("OwnTransaction", "d", [](TMendrakeTasksBase& tasks) {
        InTaskTransaction(tasks, [&] { tasks.DoExecSQL("INSERT INTO probe VALUES (7, 'x')"); });
    })});
    t.CheckConnection();
    // Drops the lines that CheckConnection wrote, so the indexes below count from the task's BEGIN
    // line.
    lines.clear();
    t.RunTask("!OwnTransaction");
    EXPECT_EQ(ProbeRows(), "0");
    // The eight lines are BEGIN, START TRANSACTION, SAVEPOINT, the INSERT and its row count,
    // RELEASE SAVEPOINT, ROLLBACK and END. Only the start of the savepoint lines is compared, as a
    // name follows it.
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[1], "SQL: START TRANSACTION");
    EXPECT_EQ(lines[2].rfind("SQL: SAVEPOINT ", 0), 0u) << lines[2];
    EXPECT_EQ(lines[5].rfind("SQL: RELEASE SAVEPOINT ", 0), 0u) << lines[5];
    EXPECT_EQ(lines[6], "SQL: ROLLBACK TRANSACTION");

    lines.clear();
    t.RunTask("OwnTransaction");  // the same task for real commits
    EXPECT_EQ(ProbeRows(), "1");
    // Outside a trial the same helper opens a real transaction and ends it with COMMIT, with no
    // change to the task itself.
    EXPECT_THAT(lines, Contains("SQL: COMMIT"));
}

// The task ends its own server process, so the rollback that follows has no connection left to run
// on. The caller must still get the connection error from the task's statement, not one from the
// rollback. The server discards the unfinished transaction by itself, hence no row.
TEST_F(TaskFrameworkTest, AFailedRollbackNeverHidesTheTasksOwnError) {
    auto& t = Tasks({CustomTask("LosesItsConnection", "d", [](TMendrakeTasksBase& tasks) {
        InTaskTransaction(tasks, [&] {
            tasks.DoExecSQL("INSERT INTO probe VALUES (3, 'gone')");
            tasks.DoExecSQL("SELECT pg_terminate_backend(pg_backend_pid())");
        });
    })});
    EXPECT_THROW(t.RunTask("LosesItsConnection"), DbConnectionLostError);
    EXPECT_EQ(ProbeRows(), "0");
}

TEST_F(TaskFrameworkTest, ATaskThatCannotBeRolledBackRefusesATrialBeforeItRuns) {
    // Declared before the task object is built because the task's function captures it by
    // reference.
    bool ran = false;
    auto& t = Tasks({CustomTask(
        "WritesFiles", "d", [&](TMendrakeTasksBase&) { ran = true; }, TrialRun::Refused)});
    EXPECT_THROW(t.RunTask("!WritesFiles"), TrialRunRefusedError);
    EXPECT_FALSE(ran);
    // The message after `<<` is evaluated only when the check fails, so front() is not called on
    // an empty vector.
    EXPECT_TRUE(lines.empty()) << lines.front();
}

// "Second" runs as part of "First": its statements are logged between the BEGIN and END lines of
// the caller, and no pair of its own appears.
TEST_F(TaskFrameworkTest, AChainRunsTheOtherTaskWithoutItsBeginAndEndLines) {
    auto& t =
        Tasks({StepsTask("First", "d", {Sql("INSERT INTO probe VALUES (1, 'a')"), Then("Second")}),
               StatementTask("Second", "d", "INSERT INTO probe VALUES (2, 'b')")});
    t.RunTask("First");
    EXPECT_EQ(ProbeRows(), "2");
    EXPECT_THAT(lines, ElementsAre("[First - BEGIN]", "SQL: INSERT INTO probe VALUES (1, 'a')",
                                   "Affected rows: 1", "SQL: INSERT INTO probe VALUES (2, 'b')",
                                   "Affected rows: 1", "[First - END]"));
    // These rows were not checked by the catalogue build, so a missing target shows up only when
    // it is called.
    EXPECT_THROW(t.CallTask("Third"), TaskNotFoundError);
}

// A row keeps its own copy of what it runs: a statement built by code and changed or gone
// afterwards still goes out as it was when the row was made.
TEST_F(TaskFrameworkTest, RowsOwnTheirTextAndLogValuesAndRefuseTrialsForDumps) {
    // The text is longer than what a std::string usually stores inside itself, so it lives on the
    // heap, where a row that kept only a view would be caught.
    std::string built = "INSERT INTO probe VALUES (4, 'built by code, longer than a short string')";
    std::string query = "SELECT count(*) FROM probe WHERE note LIKE 'built%'";
    std::vector<TaskDefinition> rows;
    rows.push_back(StatementTask("Built", "d", built));
    rows.push_back(StepsTask("Counted", "d", {LoggedValue(query, "Built rows")}));
    rows.push_back(StepsTask("Dumps", "d",
                             {Sql("INSERT INTO probe VALUES (5, 'x')"),
                              DumpTable({"Probe - %s.txt", "SELECT * FROM probe"})}));
    // Assigning the same length overwrites the characters in place. A row that merely pointed at
    // `built` or `query` would now send a run of x instead of its statement.
    built.assign(built.size(), 'x');
    query.assign(query.size(), 'x');
    auto& t = Tasks(std::move(rows));

    t.RunTask("Built");
    EXPECT_EQ(db.Scalar("SELECT note FROM probe WHERE id = 4"),
              "built by code, longer than a short string");
    lines.clear();
    // Depends on "Built" having run first: its note is the one that matches 'built%', which gives
    // the logged count of 1.
    t.RunTask("Counted");
    EXPECT_THAT(lines, ElementsAre("[Counted - BEGIN]",
                                   "SQL: SELECT count(*) FROM probe WHERE note LIKE 'built%'",
                                   "Built rows: 1", "[Counted - END]"));

    // The file a dump writes stays whatever a rollback does, so the row refuses a trial before
    // anything is sent, though nothing in it says so.
    lines.clear();
    EXPECT_THROW(t.RunTask("!Dumps"), TrialRunRefusedError);
    EXPECT_TRUE(lines.empty()) << lines.front();
    // The one row is from "Built". The INSERT that stands before the dump in "Dumps" was not sent
    // either, so the refusal covers the whole list and not just the dump step.
    EXPECT_EQ(ProbeRows(), "1");
}

// The rows are handed over as C, A, B, D and come back in the declared order A, B, C, D, so the
// indexes below follow `declared`.
TEST(TaskCatalogueBuild, ChainsInheritARefusedTrialAndUnknownTargetsAreDevErrors) {
    const std::string_view declared[] = {"A", "B", "C", "D"};
    auto rows =
        BuildTaskCatalogue({StepsTask("C", "d", {Then("B")}), StepsTask("A", "d", {Then("C")}),
                            CustomTask(
                                "B", "d", [](TMendrakeTasksBase&) {}, TrialRun::Refused),
                            StatementTask("D", "d", "SELECT 1")},
                           declared);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].name, "A");
    // The refusal travels through more than one link: only B declares it, C takes it from B, and A
    // from C. Stopping at direct targets would leave A open to trials although it ends up running
    // B.
    EXPECT_EQ(rows[0].trialRun, TrialRun::Refused);  // A runs C, which runs B
    EXPECT_EQ(rows[2].trialRun, TrialRun::Refused);
    // D chains to nothing, so the refusal must not spread to it.
    EXPECT_EQ(rows[3].trialRun, TrialRun::Allowed);

    // True only for an exception whose text begins with "DEV: "; a build that succeeds or fails
    // with another message gives false. The rest of the text is not compared.
    const auto devError = [&](std::vector<TaskDefinition> bad) {
        try {
            BuildTaskCatalogue(std::move(bad), declared);
        } catch (const std::exception& e) {
            return std::string(e.what()).rfind("DEV: ", 0) == 0;
        }
        return false;
    };
    // Three mistakes in a catalogue: a chain to a name without a row, a row whose name is not
    // declared, and two rows under one name.
    EXPECT_TRUE(devError({StepsTask("A", "d", {Then("Z")})}));
    EXPECT_TRUE(devError({StatementTask("Z", "d", "SELECT 1")}));
    EXPECT_TRUE(
        devError({StatementTask("A", "d", "SELECT 1"), StatementTask("A", "d", "SELECT 2")}));
}

// Runs both reading modes over the same data and expects the same rows, order and result from
// each.
TEST_F(TaskFrameworkTest, PagedReadingSeesEveryRowInKeyOrderAndKeepsWhatWasDoneBeforeAFailure) {
    for (const bool readAhead : {false, true}) {
        SCOPED_TRACE(readAhead ? "reading ahead" : "page after page");
        // The second pass needs fresh rows, since the first one marked some of them as done.
        db.Exec("DELETE FROM probe");
        db.Exec("INSERT INTO probe SELECT g, 'n' || g FROM generate_series(1, 7) g");
        // A negative key shows that reading starts at the smallest key present and not at zero.
        db.Exec("INSERT INTO probe VALUES (-5, 'negative')");
        auto& t = Tasks({});
        auto& session = t.Engine().Session();
        std::vector<std::int64_t> keys;
        // With three rows to a page the keys arrive as -5, 1, 2 and then 3, 4, 5. The failure hits
        // the last row of the second page, so 6 and 7 are never handed over.
        EXPECT_THROW(
            ForEachRowByKey(session,
                            {.table = "probe",
                             .keyColumn = "id",
                             .columns = {"note"},
                             .where = "",
                             .pageSize = 3,
                             .readAhead = readAhead},
                            [&](const KeyedRow& row) {
                                // Recorded before the throw, which is why 5 is among the keys
                                // although its update did not run.
                                keys.push_back(row.key);
                                if (row.key == 5)
                                    throw std::runtime_error("row 5 fails");
                                // Uses the very session that is being read from, so the reading
                                // must leave it free for other statements between rows, also when
                                // it reads ahead.
                                session.ExecSQL("UPDATE probe SET note = 'done' WHERE id = " +
                                                std::to_string(row.key));
                            }),
            std::runtime_error);
        EXPECT_THAT(keys, ElementsAre(-5, 1, 2, 3, 4, 5));
        // Each update committed on its own: another connection sees them.
        EXPECT_EQ(db.Scalar("SELECT string_agg(id::text, ',' ORDER BY id) FROM probe "
                            "WHERE note = 'done'"),
                  "-5,1,2,3,4");

        std::vector<std::string> notes;
        // Reads again on the session whose last read was broken off by an exception, so nothing of
        // that read may linger. The condition leaves keys 3 to 7, and a column may be an
        // expression: row 5 was not updated and gives "n5/10".
        const auto seen = ForEachRowByKey(
            session,
            {.table = "probe",
             .keyColumn = "id",
             .columns = {"note", "id * 2"},
             .where = "id > 2",
             .pageSize = 2,
             .readAhead = readAhead},
            [&](const KeyedRow& row) {
                // Returns from this callback only, not from the test, so the next rows are still
                // visited.
                ASSERT_EQ(row.values.size(), 2u);
                notes.push_back(row.values[0].AsString() + "/" + row.values[1].AsString());
            });
        EXPECT_EQ(seen, 5);  // 3..7: a last page that is exactly full ends with an empty one
        EXPECT_THAT(notes, ElementsAre("done/6", "done/8", "n5/10", "n6/12", "n7/14"));
    }
}

TEST_F(TaskFrameworkTest, ReadingAheadAsksForTheNextPageOnlyWhileTheCallerWorksOnThisOne) {
    // The reading leaves its trace through a function of the condition: the server's own record
    // of which rows it has read so far, seen from another connection.
    db.Exec("CREATE TABLE probe_reads (id int)");
    // The function is called from the page query's condition and notes each id it is asked about.
    // Its inserts become visible to `db` once the query that made them has committed.
    db.Exec(
        "CREATE FUNCTION probe_read(i int) RETURNS boolean LANGUAGE sql AS "
        "'INSERT INTO probe_reads VALUES (i) RETURNING true'");
    // The reading runs as the configured server user, who must be able to call the function and
    // write to its table.
    db.Exec("ALTER TABLE probe_reads OWNER TO \"" + db.Server().user + "\"");
    db.Exec("ALTER FUNCTION probe_read(int) OWNER TO \"" + db.Server().user + "\"");
    db.Exec("INSERT INTO probe SELECT g, 'n' || g FROM generate_series(1, 9) g");
    auto& session = Tasks({}).Engine().Session();
    // The largest id tells how far the server has read, because the pages come in key order.
    const auto readSoFar = [&] { return db.Scalar("SELECT max(id) FROM probe_reads"); };
    std::vector<std::string> whileWorking;
    ForEachRowByKey(
        session,
        {.table = "probe",
         .keyColumn = "id",
         .columns = {"note"},
         .where = "probe_read(id)",
         .pageSize = 3,
         .readAhead = true},
        [&](const KeyedRow& row) {
            // Keys 1, 4 and 7 open the three pages; the wait is done once per page, on its first
            // row.
            if (row.key % 3 != 1)
                return;
            // The next page's rows arrive while this page is worked on, and no more.
            const std::string expected = std::to_string(std::min<std::int64_t>(row.key + 5, 9));
            // The next page arrives at its own pace, so its rows are polled for. From key 1 the
            // target is 6, from key 4 it is 9, and from key 7 the sum 12 is capped at 9. A missed
            // deadline does not hang the test.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (readSoFar() != expected && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // Records what is really there instead of the expected value, so both a page that came
            // too late and one asked for too early show up in the comparison. Reading two pages
            // ahead, for instance, would give 9 at key 1.
            whileWorking.push_back(readSoFar());
        });
    // The last page (7 to 9) is full, so an empty page after it was asked for.
    EXPECT_THAT(whileWorking, ElementsAre("6", "9", "9"));
}

// NULL and a query without a row both become empty text, so a caller cannot tell them apart by
// this function.
TEST_F(TaskFrameworkTest, ValuesAsDocumentTextKeepTheirBytesAndShowNullAsNothing) {
    auto& session = Tasks({}).Engine().Session();
    EXPECT_EQ(ValueAsText(session.ExecSQLScalar("SELECT NULL::text")), "");
    EXPECT_EQ(ValueAsText(session.ExecSQLScalar("SELECT 1 WHERE false")), "");
    EXPECT_EQ(ValueAsText(session.ExecSQLScalar("SELECT 'Zażółć'::text")), "Zażółć");
    EXPECT_EQ(ValueAsText(session.ExecSQLScalar("SELECT 42")), "42");
    // Holds each byte value once, the zero byte included. Treating the value as a C string would
    // cut it at the first byte, and a character conversion would alter the upper half.
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    EXPECT_EQ(ValueAsText(session.ExecSQLScalar(
                  "SELECT string_agg(set_byte('\\x00'::bytea, 0, g), ''::bytea ORDER BY g) "
                  "FROM generate_series(0, 255) g")),
              all);
}

// The connection folds the configured name to lower case; REINDEX DATABASE must name that same
// database (the server refuses any other), whatever the letter case in TkDBSrvr.ini.
TEST_F(TaskFrameworkTest, ReindexNamesTheDatabaseTheConnectionOpened) {
    // Changes ASCII letters only, independent of the locale; digits and underscores stay as they
    // are.
    std::string upper = db.Name();
    for (char& c : upper)
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    // Without a lower-case letter in the name both spellings would be equal and the test would
    // prove nothing.
    ASSERT_NE(upper, db.Name());
    // Built by hand because the Tasks helper always configures the name as `db` reports it.
    tasks = std::make_unique<RowsTasks>([this](const std::string& line) { lines.push_back(line); },
                                        ConfigFor(db, upper), std::vector<TaskDefinition>{});
    // Takes the row from the real catalogue, as this object has no rows of its own. Calling its
    // function directly bypasses RunTask, so no BEGIN and END lines are expected.
    const TaskDefinition* reindex = FindTask("ReindexDatabase");
    ASSERT_NE(reindex, nullptr);
    reindex->run(*tasks);
    EXPECT_THAT(lines, ElementsAre("SQL: REINDEX DATABASE " + db.Name(), "Affected rows: 0"));
}

}  // namespace
}  // namespace mendrake
