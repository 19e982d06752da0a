// The newest health survey kept in the run history: a store of the version before takes the new
// table with its runs untouched, a survey replaces the one before whole, and the metrics made
// from the kept figures (seeded with the sqlite3 program, not through the writer) carry them in
// a file Prometheus's own checker accepts; keeping a survey writes that file again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "app/kept_health_survey.h"
#include "history/run_history.h"
#include "history/run_metrics.h"
#include "support/history_store.h"
#include "support/prometheus_samples.h"
#include "support/temp_folder.h"
#include "support/test_installation.h"

namespace mendrake {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Turns a count of microseconds since the clock's epoch into a time point, the same unit as the
// surveyed_us column, so the rows can be checked against the plain number.
HistoryClock::time_point AtMicros(std::int64_t micros) {
    return HistoryClock::time_point(std::chrono::microseconds(micros));
}

// A store as the version before this table made it: the first layout, the outcome words of the
// second, the sizes of the third, with a run and the size of a table it touched.
constexpr const char* kVersion3Store = R"sql(
CREATE TABLE runs (id INTEGER PRIMARY KEY, task TEXT NOT NULL, trial INTEGER NOT NULL,
    user TEXT NOT NULL, version TEXT NOT NULL, started_us INTEGER NOT NULL, ended_us INTEGER,
    outcome TEXT NOT NULL, error TEXT NOT NULL DEFAULT '', exit_status INTEGER,
    statement_count INTEGER NOT NULL DEFAULT 0, affected_rows INTEGER NOT NULL DEFAULT 0,
    statement_ms REAL NOT NULL DEFAULT 0, pid INTEGER NOT NULL, process_start INTEGER NOT NULL,
    boot_id TEXT NOT NULL, database_size_before INTEGER, database_size_after INTEGER);
CREATE INDEX runs_by_task ON runs (task, trial, id);
CREATE TABLE statements (run_id INTEGER NOT NULL REFERENCES runs (id) ON DELETE CASCADE,
    seq INTEGER NOT NULL, sql TEXT NOT NULL, rows INTEGER NOT NULL, duration_ms REAL NOT NULL,
    PRIMARY KEY (run_id, seq)) WITHOUT ROWID;
CREATE TABLE run_tables (run_id INTEGER NOT NULL REFERENCES runs (id) ON DELETE CASCADE,
    name TEXT NOT NULL, size_before INTEGER, size_after INTEGER,
    PRIMARY KEY (run_id, name)) WITHOUT ROWID;
CREATE INDEX runs_by_start ON runs (started_us);
INSERT INTO runs VALUES
    (7, 'Truncate_SysLog', 0, 'root', '1.0.0.3', 10, 20, 'success', '', 0, 1, 0, 2, 1, 1, 'b',
     900000, 800000);
INSERT INTO statements VALUES (7, 1, 'TRUNCATE syslog', 0, 2);
INSERT INTO run_tables VALUES (7, 'syslog', 120000, 8192);
PRAGMA user_version = 3;
)sql";

// GoogleTest builds a new fixture for each test, so every test has its own folder and store. The
// store is only a path at first; the file appears when RunHistory or the sqlite3 program opens it.
class LastHealthSurveyTest : public ::testing::Test {
  protected:
    // Gives one string for each result row, with the columns joined by a bar, as in
    // "7|syslog|8192".
    std::vector<std::string> Rows(const std::string& sql) const {
        return test::HistoryRows(store, sql);
    }
    // Feeds the SQL to the sqlite3 program, which creates the file if it is not there and
    // otherwise changes the existing one. A failed ASSERT in here leaves only this helper; the
    // calling test is marked as failed but runs on.
    void MakeStore(const std::string& sql) const {
        const test::ProgramOutput made = test::RunProgram({"/usr/bin/sqlite3", store}, sql);
        ASSERT_EQ(made.exitCode, 0) << made.err;
    }

    // Has to be declared before store, whose initializer calls folder.Path(); members are
    // initialized in the order of their declaration.
    test::TempFolder folder;
    std::string store = folder.Path() + kRunHistoryFileName;
};

TEST_F(LastHealthSurveyTest, AStoreOfTheVersionBeforeTakesTheSurveyTableWithItsRunsKept) {
    MakeStore(kVersion3Store);
    {
        RunHistory history(store);
        // The upgraded store has a survey table with no rows, which must read as no survey, not as
        // a survey without tasks.
        EXPECT_EQ(history.LastHealthSurvey(), std::nullopt);
        const std::optional<RunEntry> run = history.One(7);
        ASSERT_TRUE(run.has_value());
        EXPECT_EQ(run->outcome, RunOutcome::Success);
        // The database went from 900000 to 800000 bytes, so 100000 were freed; for the syslog
        // table below it is 120000 - 8192 = 111808. The sizes in the old rows are thus still
        // readable after the upgrade.
        EXPECT_EQ(run->space.database.Freed(), 100'000);
        ASSERT_EQ(run->space.tables.size(), 1u);
        EXPECT_EQ(run->space.tables[0].size.Freed(), 111'808);
        // The time has a fraction of a second to show that microseconds are stored unrounded. The
        // two estimate flags differ, so a mix-up of their columns would be seen in the row checked
        // below.
        history.KeepHealthSurvey({.surveyed = AtMicros(1'700'000'000'123'456),
                                  .tasks = {{.task = "DBVacuumFull",
                                             .rows = 5'000,
                                             .rowsEstimated = true,
                                             .reclaimableBytes = 81'920,
                                             .bytesEstimated = false}}});
    }
    // The version number has to move from 3 to 4 along with the new table, as it is the store's
    // own record of its layout.
    EXPECT_THAT(Rows("PRAGMA user_version"), ElementsAre("4"));
    EXPECT_THAT(Rows("SELECT id, task, outcome, database_size_before FROM runs"),
                ElementsAre("7|Truncate_SysLog|success|900000"));
    EXPECT_THAT(Rows("SELECT run_id, name, size_after FROM run_tables"),
                ElementsAre("7|syslog|8192"));
    EXPECT_THAT(Rows("SELECT task, rows, rows_estimated, reclaimable_bytes, bytes_estimated, "
                     "surveyed_us FROM last_health_survey"),
                ElementsAre("DBVacuumFull|5000|1|81920|0|1700000000123456"));
}

TEST_F(LastHealthSurveyTest, ASurveyReplacesTheOneBeforeWhole) {
    RunHistory history(store);
    EXPECT_EQ(history.LastHealthSurvey(), std::nullopt);
    // Together the two surveys cover each way a task can change: DBVacuum is in both,
    // CleanupInventory and Truncate_SysLog only in the first, ReindexDB only in the second. Fields
    // not named here keep their defaults, which the rows below show as 0.
    history.KeepHealthSurvey({.surveyed = AtMicros(1'000'000),
                              .tasks = {{.task = "CleanupInventory", .rows = 7},
                                        {.task = "DBVacuum", .rows = 300, .rowsEstimated = true},
                                        {.task = "Truncate_SysLog", .rows = 12}}});
    history.KeepHealthSurvey(
        {.surveyed = AtMicros(2'000'000),
         .tasks = {{.task = "DBVacuum", .rows = 40, .reclaimableBytes = 8'192},
                   {.task = "ReindexDB", .reclaimableBytes = 65'536, .bytesEstimated = true}}});
    // Nothing of the first is left, not even the task the second survey has no line for.
    EXPECT_THAT(Rows("SELECT task, rows, rows_estimated, reclaimable_bytes, bytes_estimated, "
                     "surveyed_us FROM last_health_survey ORDER BY task"),
                ElementsAre("DBVacuum|40|0|8192|0|2000000", "ReindexDB|0|0|65536|1|2000000"));
    // Reads the survey back through the class as well, since the SQL above checks only what was
    // written.
    const std::optional<HealthSurveyFigures> kept = history.LastHealthSurvey();
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->surveyed, AtMicros(2'000'000));
    // The size is asserted before tasks[1] is used; indexing past the end of a vector is
    // undefined.
    ASSERT_EQ(kept->tasks.size(), 2u);
    EXPECT_EQ(kept->tasks[1].task, "ReindexDB");
    EXPECT_EQ(kept->tasks[1].reclaimableBytes, 65'536);
    // Only the bytes of this task were estimated, so the two flags must come back separately.
    EXPECT_TRUE(kept->tasks[1].bytesEstimated);
    EXPECT_FALSE(kept->tasks[1].rowsEstimated);
}

// The store is opened once and closed again so that the survey table exists before the sqlite3
// program inserts into it. All three rows have the same surveyed_us, since they belong to one
// survey.
TEST_F(LastHealthSurveyTest, TheMetricsCarryTheKeptFiguresWithTheirEstimateLabel) {
    { RunHistory made(store); }
    // Seeded as any SQLite client would write them; the expected values below are these.
    MakeStore(R"sql(
INSERT INTO last_health_survey VALUES
    ('CleanupInventory', 7, 0, 0, 0, 1700000400500000),
    ('DBVacuumFull', 123456, 1, 987654321, 1, 1700000400500000),
    ('ReindexDB', 0, 0, 1048576, 0, 1700000400500000);
)sql");
    const RunHistory history(store);
    // The time passed in lies 99.5 seconds after the survey, so output that used it in place of
    // the kept survey time would fail the comparison below.
    const std::string text =
        RunMetricsText(history.LastOfEachTask(), AtMicros(1'700'000'500'000'000), true,
                       history.LastHealthSurvey());
    // promtool reads the metrics text from its standard input and exits with a nonzero status when
    // it finds a problem. The text is added to the failure message because the tool's complaint
    // means little without it.
    const test::ProgramOutput check =
        test::RunProgram({"/usr/bin/promtool", "check", "metrics"}, text);
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err << text;

    // Keeps the health series only, so changes to the run metrics do not matter here. The maps are
    // then compared whole, which makes a surplus health series fail as well as a missing one.
    std::map<std::string, std::string> health;
    for (const auto& [series, value] : test::PrometheusSamples(text)) {
        if (series.starts_with("mendrake_health_"))
            health[series] = value;
    }
    // The stored 1700000400500000 microseconds come out as seconds with three decimals,
    // 1700000400.500. Each seeded row has the same flag for rows and bytes, so a task carries one
    // estimate label in both families. A count of zero is still written as a sample.
    const std::map<std::string, std::string> expected{
        {"mendrake_health_surveyed_timestamp_seconds", "1700000400.500"},
        {R"(mendrake_health_rows{task="CleanupInventory",estimate="false"})", "7"},
        {R"(mendrake_health_rows{task="DBVacuumFull",estimate="true"})", "123456"},
        {R"(mendrake_health_rows{task="ReindexDB",estimate="false"})", "0"},
        {R"(mendrake_health_reclaimable_bytes{task="CleanupInventory",estimate="false"})", "0"},
        {R"(mendrake_health_reclaimable_bytes{task="DBVacuumFull",estimate="true"})", "987654321"},
        {R"(mendrake_health_reclaimable_bytes{task="ReindexDB",estimate="false"})", "1048576"},
    };
    EXPECT_EQ(health, expected) << text;
    // The comparison above sees samples only, so the TYPE and HELP lines of each family are looked
    // up in the text itself.
    for (const char* family : {"mendrake_health_surveyed_timestamp_seconds", "mendrake_health_rows",
                               "mendrake_health_reclaimable_bytes"}) {
        EXPECT_THAT(text, testing::HasSubstr("# TYPE " + std::string(family) + " gauge\n"));
        EXPECT_THAT(text, testing::HasSubstr("# HELP " + std::string(family) + " "));
    }

    // Before the first survey: the families alone, still a file Prometheus accepts.
    const std::string none =
        RunMetricsText({}, AtMicros(1'700'000'500'000'000), true, std::nullopt);
    EXPECT_EQ(test::RunProgram({"/usr/bin/promtool", "check", "metrics"}, none).exitCode, 0)
        << none;
    // With no survey there must be no health sample at all, because a zero would read as a survey
    // that found nothing to clean up.
    std::map<std::string, std::string> noHealth;
    for (const auto& [series, value] : test::PrometheusSamples(none)) {
        if (series.starts_with("mendrake_health_"))
            noHealth[series] = value;
    }
    EXPECT_THAT(noHealth, IsEmpty());
}

// The survey's own write of the metrics file: its figures, and what the newest run's entry says
// of whether that run was recorded, which a survey must not turn into "recorded".
TEST_F(LastHealthSurveyTest, KeepingASurveyRewritesTheMetricsFileAndLeavesTheRunsAsTheyWere) {
    const std::string metrics = folder.Path() + "mendrake.prom";
    HealthReport report;
    // bytesEstimated is left at its default, so in this test the rows and the bytes of one task
    // carry different estimate labels.
    HealthLine vacuum;
    vacuum.task = "DBVacuumFull";
    vacuum.rows = 321;
    vacuum.rowsEstimated = true;
    vacuum.reclaimableBytes = 4'096;
    report.lines = {vacuum};
    // newestRun only labels failure messages, endUnrecorded selects how the run is ended, and
    // recorded is the sample value expected afterwards.
    const struct {
        const char* newestRun;
        bool endUnrecorded;
        const char* recorded;
    } cases[] = {{"ended and written", false, "1"}, {"ended, its end not written", true, "0"}};
    // Both rounds work on the same store and metrics file. In the second the store already holds a
    // finished run and a survey, so the 0 expected there has to come from the run just begun, and
    // the file of the first round has to be replaced.
    for (const auto& c : cases) {
        RunHistory history(store);
        const std::int64_t run = history.Begin({.task = "DBVacuum",
                                                .trial = false,
                                                .user = "root",
                                                .version = "1.2.3.4",
                                                .started = AtMicros(1'000'000),
                                                .process = ThisProcess()});
        // Begin has already written the run's entry; this decides whether its end is stored as
        // well or only marked as not written.
        if (c.endUnrecorded)
            history.MarkEndUnrecorded(run);
        else
            history.Finish(
                run, {.outcome = RunOutcome::Success, .error = {}, .ended = AtMicros(2'000'000)});
        // The free function takes the report and the metrics path, unlike the RunHistory method of
        // the same name, which takes the figures alone. One call must therefore update both the
        // store and the file, and the checks below look at each.
        KeepHealthSurvey(&history, report, AtMicros(1'700'000'000'000'000), metrics);
        const auto samples = test::PrometheusSamples(test::ReadTextFile(metrics));
        // A missing series gives "(absent)", so the comparison fails with a clear message and the
        // end iterator is not dereferenced.
        const auto value = [&](const std::string& series) {
            const auto found = samples.find(series);
            return found == samples.end() ? std::string("(absent)") : found->second;
        };
        EXPECT_EQ(value(R"(mendrake_health_rows{task="DBVacuumFull",estimate="true"})"), "321")
            << c.newestRun;
        EXPECT_EQ(
            value(R"(mendrake_health_reclaimable_bytes{task="DBVacuumFull",estimate="false"})"),
            "4096")
            << c.newestRun;
        EXPECT_EQ(value("mendrake_health_surveyed_timestamp_seconds"), "1700000000.000")
            << c.newestRun;
        EXPECT_EQ(value("mendrake_history_last_run_recorded"), c.recorded) << c.newestRun;
        // Exactly one row is expected in the second round too, since the same task's figures
        // replace those of the first round instead of being added to them.
        EXPECT_THAT(Rows("SELECT rows FROM last_health_survey"), ElementsAre("321")) << c.newestRun;
    }
}

}  // namespace
}  // namespace mendrake
