// The plan of a run, read from the catalogue: the statements of each task in order with the
// table lock each takes, chains and scripts expanded in place, the files, programs and folders,
// and the trial-run policy. Statements and locks are those of the suite's task documentation
// and the PostgreSQL 15 manual ("Explicit Locking", "Table-Level Locks"; REINDEX).
#include "tasks/catalogue/task_plan.h"
#include "app/run_plan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tasks/catalogue/task_registry.h"
#include "tasks/framework/statement_lock.h"
#include "tasks/framework/task_base.h"

namespace mendrake {
namespace {

using ::testing::Each;
using ::testing::ElementsAreArray;
using ::testing::Field;
using ::testing::IsEmpty;
using ::testing::Not;

// The eight table locks of PostgreSQL, from the weakest to the strongest. The plan tests further
// down write the same words out inside their expected lines, as in "sql [ACCESS EXCLUSIVE] VACUUM
// FULL", so a changed spelling has to be changed there as well.
constexpr const char* kAccessShare = "ACCESS SHARE";
constexpr const char* kRowShare = "ROW SHARE";
constexpr const char* kRowExclusive = "ROW EXCLUSIVE";
// Leaves reading and writing of rows possible but conflicts with itself, which is why two vacuums
// of one table wait for each other.
constexpr const char* kShareUpdateExclusive = "SHARE UPDATE EXCLUSIVE";
constexpr const char* kShare = "SHARE";
constexpr const char* kShareRowExclusive = "SHARE ROW EXCLUSIVE";
constexpr const char* kExclusive = "EXCLUSIVE";
constexpr const char* kAccessExclusive = "ACCESS EXCLUSIVE";
// REINDEX without CONCURRENTLY "locks out writes but not reads of the index's parent table"
// (SHARE) and "takes an ACCESS EXCLUSIVE lock on the specific index being processed".
constexpr const char* kReindex = "SHARE on the table, ACCESS EXCLUSIVE on its indexes";

// One statement per row, and the one lock name expected for it. The rows come in near pairs that
// differ in a single word, such as with and without FULL or CONCURRENTLY, so a rule that is too
// broad fails on the neighbour.
TEST(StatementLockLevelTest, NamesTheLockTheManualGivesEachCommand) {
    // Several rows need more than a search for a word. "FULL FALSE" switches the option off, so
    // the lock is that of a plain VACUUM. After WITH the main statement decides: DELETE gives ROW
    // EXCLUSIVE although a SELECT comes first. The FOR in substring(v FROM 1 FOR 3) is no locking
    // clause, so that SELECT stays at ACCESS SHARE.
    const struct {
        const char* sql;
        const char* lock;  // "" when the statement takes no table lock known here
    } cases[] = {
        {"VACUUM", kShareUpdateExclusive},
        {"VACUUM ANALYZE", kShareUpdateExclusive},
        {"VACUUM VERBOSE ANALYZE history", kShareUpdateExclusive},
        {"VACUUM FULL", kAccessExclusive},
        {"vacuum full Networks", kAccessExclusive},
        {"VACUUM FREEZE FULL t", kAccessExclusive},
        {"VACUUM (FULL, ANALYZE) t", kAccessExclusive},
        {"VACUUM (FULL FALSE, ANALYZE) t", kShareUpdateExclusive},
        {"VACUUM (ANALYZE) full_names", kShareUpdateExclusive},  // a table, not the option
        {"ANALYZE t", kShareUpdateExclusive},
        {"CREATE INDEX i ON t (c)", kShare},
        {"CREATE UNIQUE INDEX i ON t (c)", kShare},
        {"CREATE INDEX CONCURRENTLY i ON t (c)", kShareUpdateExclusive},
        {"REINDEX TABLE CONCURRENTLY t", kShareUpdateExclusive},
        {"REINDEX (VERBOSE) DATABASE CONCURRENTLY sf_zovir", kShareUpdateExclusive},
        {"REINDEX TABLE AgentDataImportQueue", kReindex},
        {"REINDEX DATABASE sf_zovir", kReindex},
        {"CLUSTER VERBOSE history USING history_idx_host_servicecounter_type", kAccessExclusive},
        {"TRUNCATE SysLog", kAccessExclusive},
        {"TRUNCATE TABLE hdticket", kAccessExclusive},
        {"DROP TABLE t", kAccessExclusive},
        {"ALTER TABLE t ADD COLUMN c integer", kAccessExclusive},
        {"LOCK TABLE t", kAccessExclusive},
        {"LOCK t IN SHARE ROW EXCLUSIVE MODE", kShareRowExclusive},
        {"CREATE TRIGGER tr AFTER INSERT ON t FOR EACH ROW EXECUTE FUNCTION f()",
         kShareRowExclusive},
        {"REFRESH MATERIALIZED VIEW v", kAccessExclusive},
        {"REFRESH MATERIALIZED VIEW CONCURRENTLY v", kExclusive},
        {"UPDATE Atlases SET lastdbpurge=NULL", kRowExclusive},
        {"DELETE FROM Reports", kRowExclusive},
        {"INSERT INTO test (guid) VALUES (:guid)", kRowExclusive},
        {"MERGE INTO t USING s ON t.id = s.id WHEN MATCHED THEN DELETE", kRowExclusive},
        {"WITH gone AS (SELECT id FROM hosts) DELETE FROM application WHERE nodeid IN "
         "(SELECT id FROM gone)",
         kRowExclusive},
        {"SELECT * FROM Users", kAccessShare},
        {"SELECT * FROM t FOR UPDATE", kRowShare},
        {"SELECT * FROM t FOR NO KEY UPDATE", kRowShare},
        {"SELECT * FROM t FOR KEY SHARE", kRowShare},
        {"SELECT substring(v FROM 1 FOR 3) FROM t", kAccessShare},
        // Words inside comments, literals and quoted names are no commands.
        {"-- TRUNCATE first\r\nDELETE FROM helpdesk.\"Tickets\"", kRowExclusive},
        {"/* VACUUM FULL */ SELECT 'TRUNCATE t' FROM \"VACUUM\"", kAccessShare},
        {"CREATE ROLE \"SkyfoldView\" LOGIN", ""},
        {"GRANT SELECT ON ALL TABLES IN SCHEMA public TO \"SkyfoldView\"", ""},
        {"START TRANSACTION", ""},
        {"", ""},
    };
    // The rows have no names, so the statement is printed on failure to show which one it was.
    for (const auto& c : cases)
        EXPECT_EQ(StatementLockLevel(c.sql), c.lock) << c.sql;
}

TEST(StatementLockLevelTest, ScriptsSplitIntoTheirStatements) {
    // Holds six semicolons, of which three end a statement. The others stand in a line comment, in
    // the literal '%a;b%' and in the quoted name "odd;name", where a plain split at each semicolon
    // would cut.
    const std::string script =
        "-- a heading; with a semicolon\r\n"
        "\r\n"
        "DELETE FROM t WHERE name like '%a;b%'; \r\n"
        "DELETE FROM \"odd;name\";\r\n"
        "-- the end\r\n"
        "UPDATE r SET s = 0;";
    // Statements come back without their closing semicolon, the blanks and line ends around them,
    // and the comments before them. Such a text is what a plan shows for a script's statement.
    EXPECT_THAT(ScriptStatements(script),
                ElementsAreArray({"DELETE FROM t WHERE name like '%a;b%'",
                                  "DELETE FROM \"odd;name\"", "UPDATE r SET s = 0"}));
    // A script without a statement gives an empty list, not a list with one empty text, which
    // would otherwise turn into a plan step that does nothing.
    EXPECT_THAT(ScriptStatements("-- nothing but a comment\n"), IsEmpty());
}

// What the server's lexer reads as one piece holds no statement end and no keyword: dollar-quoted
// bodies (with and without a tag), nested block comments, escape strings with a backslash before
// the quote, and a line comment that a lone carriage return ends (PostgreSQL 15 manual, "Lexical
// Structure").
TEST(StatementLockLevelTest, PiecesTheServerReadsWholeHoldNoStatementEnd) {
    const struct {
        const char* script;
        std::vector<std::string> statements;
    } cases[] = {
        {"DO $$BEGIN TRUNCATE t; DELETE FROM u; END$$; VACUUM",
         {"DO $$BEGIN TRUNCATE t; DELETE FROM u; END$$", "VACUUM"}},
        {"DO $body$ BEGIN PERFORM 'x$$;'; END $body$;SELECT 1",
         {"DO $body$ BEGIN PERFORM 'x$$;'; END $body$", "SELECT 1"}},
        {"/* outer /* inner; */ still; comment */ SELECT 1; SELECT 2", {"SELECT 1", "SELECT 2"}},
        {"SELECT E'it\\'s; fine'; SELECT 2", {"SELECT E'it\\'s; fine'", "SELECT 2"}},
        {"-- heading\rSELECT 1; SELECT 2", {"SELECT 1", "SELECT 2"}},
        // A "$" inside a name opens no quote: a$b$ is one identifier.
        {"SELECT a$b$ FROM t; SELECT 2", {"SELECT a$b$ FROM t", "SELECT 2"}},
    };
    for (const auto& c : cases)
        EXPECT_THAT(ScriptStatements(c.script), ElementsAreArray(c.statements)) << c.script;

    // The same pieces, asked for their lock: a keyword inside them must not count. A DO block
    // gives "" whatever its body runs, and SELECT stays at ACCESS SHARE with TRUNCATE inside a
    // dollar quote. In the nested comment, VACUUM FULL comes after the inner end and is still part
    // of the outer one.
    const struct {
        const char* sql;
        const char* lock;
    } locks[] = {
        {"DO $$ BEGIN EXECUTE 'VACUUM FULL'; END $$", ""},
        {"SELECT $q$ TRUNCATE t $q$", kAccessShare},
        {"/* /* TRUNCATE t */ VACUUM FULL */ SELECT 1", kAccessShare},
        {"SELECT E'\\' TRUNCATE t '", kAccessShare},
    };
    for (const auto& c : locks)
        EXPECT_EQ(StatementLockLevel(c.sql), c.lock) << c.sql;
}

// One step as a line: kind, lock, text, the task it comes from and its script.
std::string Line(const PlannedStep& planned) {
    const PlanStep& step = planned.step;
    std::string line;
    // Every kind gets its own first word, so a step of the wrong kind cannot pass by having the
    // right text. A new kind needs a case here, or its line stays empty apart from the task it
    // comes from.
    switch (step.kind) {
        case PlanStep::Kind::Sql:
            line = "sql [" + planned.lock + "] " + step.text;
            break;
        case PlanStep::Kind::Script:
            line = "script " + step.text;
            break;
        case PlanStep::Kind::Call:
            // Marks the place where another task is run in turn. That task's own steps follow as
            // further lines, each ending in " <- " and its name.
            line = "call " + step.text;
            break;
        case PlanStep::Kind::TableDump:
            // For both dump kinds the query is in detail and the target in text, so the line turns
            // them round to read from source to target. The "%s" of a file name stays unfilled,
            // since a plan is made without running anything.
            line = "dump [" + planned.lock + "] " + step.detail + " -> " + step.text;
            break;
        case PlanStep::Kind::FieldDump:
            line = "rows [" + planned.lock + "] " + step.detail + " -> " + step.text;
            break;
        case PlanStep::Kind::StopService:
            line = "stop " + step.text;
            break;
        case PlanStep::Kind::StartService:
            line = "start " + step.text;
            break;
        case PlanStep::Kind::DeleteFolder:
            line = "delete " + step.text;
            break;
        case PlanStep::Kind::RunProgram:
            // Here text is the program and detail its arguments, as in "run
            // HelpDesk/bin/Talvek.Helpdesk.exe search-index:rebuild".
            line = "run " + step.text + " " + step.detail;
            break;
        case PlanStep::Kind::LogsFile:
            line = "file " + step.text;
            break;
        case PlanStep::Kind::Varies:
            // Carries no text, so a test can check the place of such a step among the others but
            // not what it does.
            line = "varies";
            break;
    }
    // Empty for the steps of the asked task itself; set for steps that come in through a chain.
    // The script of a statement is not part of the line, and the test of chains compares that
    // field directly.
    if (!planned.from.empty())
        line += " <- " + planned.from;
    return line;
}

// Keeps the order of the plan, one line per step, so that comparing the lists also compares the
// order.
std::vector<std::string> Lines(const TaskPlan& plan) {
    std::vector<std::string> lines;
    for (const PlannedStep& step : plan.steps)
        lines.push_back(Line(step));
    return lines;
}

// Compares whole plans: a step added, dropped or moved fails, and so does a changed blank or line
// end inside a statement. The SQL is written out here and not taken from the catalogue, so any
// edit of a statement there has to be repeated here.
TEST(TaskPlanTest, EachTaskShowsItsStepsInOrderWithTheirLocks) {
    const struct {
        // Given in any case: "dbvacuum" finds the plan of DBVacuum.
        const char* task;
        std::vector<std::string> lines;
        // What the plan says of a trial in general, whether or not one is asked for. DBVacuumFull
        // is Refused, as its one statement cannot run inside a transaction. CleanupInventory is
        // Allowed, because its deletes can be rolled back and its VACUUM FULL steps are left out.
        // Dump tasks are Refused although they just read rows, since a rollback does not take back
        // a file.
        TrialRun trial;
    } cases[] = {
        {"DBVacuumFull", {"sql [ACCESS EXCLUSIVE] VACUUM FULL"}, TrialRun::Refused},
        {"dbvacuum", {"sql [SHARE UPDATE EXCLUSIVE] VACUUM"}, TrialRun::Refused},
        {"DBHistoryCluster",
         {"sql [ACCESS EXCLUSIVE] CLUSTER VERBOSE history USING "
          "history_idx_host_servicecounter_type"},
         TrialRun::Allowed},
        {"Truncate_SysLog", {"sql [ACCESS EXCLUSIVE] TRUNCATE SysLog"}, TrialRun::Allowed},
        {"DisableDBPurge",
         {"sql [ROW EXCLUSIVE] UPDATE systemconfiguration SET removinghistdataenabled=False,"
          "removingagentdataenabled=False,removingnteventlogdataenabled=False,"
          "removingalertsdataenabled=False,removingscreenshotsenabled=False,"
          "removingsnmptrapsdataenabled=False,removingsyslogdataenabled=False"},
         TrialRun::Allowed},
        {"CleanupInventory",
         {"sql [ROW EXCLUSIVE] DELETE FROM HardwareInventory hw WHERE NOT EXISTS (SELECT TRUE "
          "FROM Hosts h WHERE hw.NodeId = h.ID)",
          "sql [ROW EXCLUSIVE] DELETE FROM SystemInventory sys WHERE NOT EXISTS (SELECT TRUE FROM "
          "Hosts h WHERE sys.NodeId = h.ID)",
          "sql [ACCESS EXCLUSIVE] VACUUM FULL HardwareInventory",
          "sql [ACCESS EXCLUSIVE] VACUUM FULL SystemInventory"},
         TrialRun::Allowed},  // the trial deletes and leaves the VACUUM FULL out
        // A chain: the dump task's files come first, marked as its own, and its refusal of a
        // trial run holds for the task that runs it.
        {"PrintCostCleanup",
         {"call DumpPrintCost",
          "dump [ACCESS SHARE] SELECT * FROM Printers -> DumpPrintCost - %s - Printers.txt <- "
          "DumpPrintCost",
          "dump [ACCESS SHARE] SELECT * FROM PrintCost -> DumpPrintCost - %s - PrintCost.txt <- "
          "DumpPrintCost",
          "dump [ACCESS SHARE] SELECT * FROM PaperCost -> DumpPrintCost - %s - PaperCost.txt <- "
          "DumpPrintCost",
          "sql [ROW EXCLUSIVE] DELETE FROM PrintCost WHERE PrintCostId IN (SELECT PrintCostId "
          "FROM (\r\n  SELECT PrintCostId, ROW_NUMBER() OVER(PARTITION BY PrinterId, "
          "COALESCE(PredefinedFormatIdent, -1), COALESCE(PaperWidth, -1), COALESCE(PaperLength, "
          "-1) ORDER BY PrintCostId ASC) AS Rows FROM PrintCost\r\n) PrintCostDups WHERE  "
          "PrintCostDups.Rows > 1)",
          "sql [ROW EXCLUSIVE] DELETE FROM PaperCost WHERE PaperCostId IN (SELECT PaperCostId "
          "FROM (\r\n  SELECT PaperCostId, ROW_NUMBER() OVER(PARTITION BY "
          "COALESCE(PredefinedFormatIdent, -1), COALESCE(PaperWidth, -1), COALESCE(PaperLength, "
          "-1) ORDER BY PaperCostId ASC) AS Rows FROM PaperCost\r\n) PaperCostDups WHERE  "
          "PaperCostDups.Rows > 1)"},
         TrialRun::Refused},
        {"DumpUsers",
         {"dump [ACCESS SHARE] SELECT * FROM Users -> DumpUsers - %s.txt"},
         TrialRun::Refused},
        {"DumpHWInfo",
         {"rows [ACCESS SHARE] SELECT hardwareinventoryid, detailsxml FROM hardwareinventory "
          "WHERE editversion=false -> HardwareInventory"},
         TrialRun::Refused},
        {"DumpHostsMiscProperties",
         {"rows [ACCESS SHARE] SELECT id, MiscProperties FROM hosts -> Hosts"},
         TrialRun::Refused},
        // Custom tasks with their declared plans.
        {"CleanupApplication",
         {"dump [ACCESS SHARE] SELECT * FROM application a WHERE a.nodeid NOT IN (SELECT h.id "
          "FROM hosts h) -> DumpAppNullHostBe - %s.txt",
          "sql [ROW EXCLUSIVE] DELETE FROM application WHERE nodeid NOT IN (SELECT h.id FROM "
          "hosts h)",
          "sql [ACCESS EXCLUSIVE] VACUUM FULL application",
          "dump [ACCESS SHARE] SELECT * FROM application a WHERE a.nodeid NOT IN (SELECT h.id "
          "FROM hosts h) -> DumpAppNullHostAf - %s.txt"},
         TrialRun::Refused},
        {"TryRemoveCorruptedAgentDataImportQueueStreams",
         {std::string("sql [") + kReindex + "] REINDEX TABLE AgentDataImportQueue", "varies",
          "sql [ACCESS EXCLUSIVE] VACUUM FULL AgentDataImportQueue"},
         TrialRun::Refused},
        {"ShowGlobalCredentials",
         {"sql [ACCESS SHARE] SELECT Credentials FROM Atlases"},
         TrialRun::Allowed},
        {"RebuildHelpDeskSearchIndex",
         {"stop TalvekHelpDeskSearch", "delete Logs/HelpDesk/ElasticSearch",
          "delete HelpDesk/elasticsearch/data", "start TalvekHelpDeskSearch",
          "run HelpDesk/bin/Talvek.Helpdesk.exe search-index:rebuild"},
         TrialRun::Refused},
    };
    // One plan per row answers all three checks. No name in the table starts with "!", so
    // trialAsked has to be false in each, including those whose trial would be allowed.
    for (const auto& c : cases) {
        const TaskPlan plan = PlanOfTask(c.task);
        EXPECT_THAT(Lines(plan), ElementsAreArray(c.lines)) << c.task;
        EXPECT_EQ(plan.trialRun, c.trial) << c.task;
        EXPECT_FALSE(plan.trialAsked) << c.task;
    }
}

// Every helpdesk version from 12.0 on runs the script CLEANDB_14_0 once, whichever name starts
// the chain: its 36 statements, each marked as coming from CleanHelpDesk14_0.
TEST(TaskPlanTest, ChainsAndScriptsAreExpandedInPlace) {
    // Two names that reach the script through a chain, one from below and one from above 14_0, and
    // the task that runs it itself.
    for (const char* task : {"CleanHelpDesk12_0", "CleanHelpDesk14_5", "CleanHelpDesk14_0"}) {
        const TaskPlan plan = PlanOfTask(task);
        std::vector<PlannedStep> statements;
        // Counted and not just looked for: a chain that led to the script twice would still show
        // the right first and last statement.
        int scripts = 0;
        for (const PlannedStep& step : plan.steps) {
            if (step.step.kind == PlanStep::Kind::Script) {
                ++scripts;
                EXPECT_EQ(step.step.text, "cleanDb_14_0");
            }
            // Leaves out the script's heading and the calls of the chain, so that what is compared
            // next is the statements alone.
            if (step.step.kind == PlanStep::Kind::Sql)
                statements.push_back(step);
        }
        EXPECT_EQ(scripts, 1) << task;
        // Has to stop the test on failure: front() and back() below are undefined on an empty
        // list, and the Each checks would pass on one without looking at anything.
        ASSERT_EQ(statements.size(), 36u) << task;
        // The first and the last statement together pin down both ends of the script, and with the
        // count of 36 show that nothing was cut off or run together in between.
        EXPECT_EQ(statements.front().step.text,
                  R"(DELETE from helpdesk."EmailStamps" WHERE "TicketEvent_Id" IN )"
                  R"((SELECT "Id" FROM helpdesk."TicketEvents"))");
        EXPECT_EQ(statements.back().step.text,
                  R"(UPDATE helpdesk."Reports" SET "ReportStatus" = 0)");
        EXPECT_THAT(statements, Each(Field(&PlannedStep::lock, kRowExclusive))) << task;
        EXPECT_THAT(statements, Each(Field(&PlannedStep::script, "cleanDb_14_0"))) << task;
        // The mark names the task that runs the script, not the one asked for. For
        // CleanHelpDesk14_5 it is "CleanHelpDesk14_0"; for CleanHelpDesk14_0 itself the statements
        // are its own and the mark is empty.
        const std::string from =
            std::string(task) == "CleanHelpDesk14_0" ? "" : "CleanHelpDesk14_0";
        EXPECT_THAT(statements, Each(Field(&PlannedStep::from, from))) << task;
        EXPECT_EQ(plan.trialRun, TrialRun::Allowed) << task;
    }

    // A cleanup that rebuilds the web search index runs its program and refuses a trial.
    const TaskPlan plan = PlanOfTask("CleanHelpDesk11_0");
    // Looks for this one line only, as the rest of the plan is long. The mark at its end shows
    // that the program comes in through RebuildWebSearchIndex and not from the cleanup's own
    // steps.
    EXPECT_THAT(Lines(plan), testing::Contains("run Web/bin/Talvek.Skyfold.Web.exe "
                                               "search-index:rebuild <- RebuildWebSearchIndex"));
    EXPECT_EQ(plan.trialRun, TrialRun::Refused);
}

// A leading "!" asks for a trial. It is taken off before the lookup, and the plan carries the
// catalogue's spelling: "!truncate_syslog" gives the task Truncate_SysLog with trialAsked set.
TEST(TaskPlanTest, ATrialRunIsAllowedOrRefusedAsTheCatalogueSays) {
    const struct {
        const char* name;
        const char* task;
        bool refused;
    } cases[] = {
        {"!DisableDBPurge", "DisableDBPurge", false},
        {"!truncate_syslog", "Truncate_SysLog", false},
        {"!DumpUsers", "DumpUsers", true},
        {"!PrintCostCleanup", "PrintCostCleanup", true},  // through the chain
        {"!CleanHelpDesk1_3_v2", "CleanHelpDesk1_3_v2", true},
    };
    for (const auto& c : cases) {
        const TaskPlan plan = PlanOfTask(c.name);
        EXPECT_EQ(plan.task, c.task);
        EXPECT_TRUE(plan.trialAsked) << c.name;
        // True when a trial is both asked for and not allowed. DBVacuumFull without the "!" shows
        // the difference in the next test: its policy is a refusal, yet TrialRefused() is false,
        // because a real run may go ahead.
        EXPECT_EQ(plan.TrialRefused(), c.refused) << c.name;
    }
}

// A trial runs in one transaction; a statement the server refuses there (VACUUM, REINDEX
// DATABASE, also from a script or a task run in turn) refuses the trial, and the plan says why.
TEST(TaskPlanTest, AStatementTheServerRefusesInATransactionRefusesTheTrial) {
    const struct {
        const char* name;
        bool refused;
        // A piece that must occur in the part on the trial, not the whole of it. The first two
        // rows share a task: with "!" the sentence goes on to say that the run ends with an error,
        // without it the sentence stops at the line end, which is why that row includes "\n".
        const char* trialLine;
    } cases[] = {
        {"!DBVacuumFull", true,
         "refused: the server refuses VACUUM FULL inside a transaction block, which a trial runs "
         "in, so the run ends with an error before anything is touched or sent"},
        {"DBVacuumFull", false,
         "refused: the server refuses VACUUM FULL inside a transaction block, which a trial runs "
         "in\n"},
        {"!ReindexDatabase", true,
         "refused: the server refuses REINDEX DATABASE {{the database of the connection}} inside"},
        // A task that changes rows runs them in the trial and leaves its maintenance out.
        {"!ReportsCleanup", false,
         "allowed: the statements run in one transaction that is rolled back; VACUUM FULL "
         "Reports: not run in a trial"},
        {"!CleanupInventory", false,
         "; VACUUM FULL HardwareInventory, VACUUM FULL SystemInventory: not run in a trial"},
        {"!CleanupDuplicatedNetworksAndMaps", false, "VACUUM FULL Networks: not run in a trial"},
        {"!DBHistoryCluster", false, "allowed: the statements run in one transaction"},
        {"!Truncate_SysLog", false, "allowed: the statements run in one transaction"},
        {"!DumpUsers", true, "refused: the task cannot be rolled back, so the run ends"},
    };
    for (const auto& c : cases) {
        const TaskPlan plan = PlanOfTask(c.name);
        EXPECT_EQ(plan.TrialRefused(), c.refused) << c.name;
        // Default settings are enough, as the wording on trials depends on the plan in all of
        // these rows.
        const std::string text = RunPlanText(plan, RunPlanSettings{});
        // Cuts the text from the heading on, so that the same words in the list of steps above
        // cannot satisfy the check. If the heading were gone, substr would throw and the test
        // would fail.
        const std::string trial = text.substr(text.find("Trial run"));
        EXPECT_NE(trial.find(c.trialLine), std::string::npos) << c.name << ": " << trial;
        // A refused trial must also say among the steps that none of them is run; otherwise the
        // list would read as if they were about to happen. This is searched in the whole text,
        // since it stands outside the part cut out above.
        if (c.refused) {
            EXPECT_NE(text.find("none is run: the trial is refused"), std::string::npos) << c.name;
        }
    }
}

// Covers a wrong name with and without the mark of a trial, the empty name, and "DevForm", which
// is no task of the catalogue either.
TEST(TaskPlanTest, AnUnknownNameIsRefusedWithTheMessageOfARun) {
    for (const char* name : {"NoSuchTask", "!NoSuchTask", "", "DevForm"}) {
        try {
            PlanOfTask(name);
            // Reached when no exception came. It records the failure and lets the loop go on to
            // the other names; an exception of another type is not caught here and fails the test.
            ADD_FAILURE() << name << " has a plan";
        } catch (const TaskNotFoundError& e) {
            // The message leaves out the "!": "!NoSuchTask" gives Task "NoSuchTask" not found! For
            // the empty name, name[0] is the closing zero, so the text stays empty and the message
            // shows a pair of quotes with nothing between.
            const std::string bare = name[0] == '!' ? name + 1 : name;
            EXPECT_EQ(std::string(e.what()), "Task \"" + bare + "\" not found!");
        }
    }
}

// A custom task that declares nothing would show an empty plan: every task must say what it does.
TEST(TaskPlanTest, EveryTaskOfTheCatalogueHasAPlan) {
    // A fixed number, so that a task lost from the list is noticed; an empty list would otherwise
    // pass the loop untested. Adding or removing a task means changing this number along with the
    // table of the coverage test.
    ASSERT_EQ(DeclaredTaskNames().size(), 97u);
    for (std::string_view name : DeclaredTaskNames()) {
        // Null for an unknown name, so the ASSERT has to come before the plan is read through the
        // pointer.
        const TaskDefinition* task = FindTask(name);
        ASSERT_NE(task, nullptr) << name;
        // Two separate checks: the first is on what the task declares, the second on what is left
        // once chains and scripts are expanded. A declaration that expands to nothing would pass
        // the first alone.
        EXPECT_THAT(task->plan, Not(IsEmpty())) << name;
        EXPECT_THAT(PlanOfTask(name).steps, Not(IsEmpty())) << name;
    }
}

}  // namespace
}  // namespace mendrake
