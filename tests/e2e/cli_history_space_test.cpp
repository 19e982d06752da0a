// CTest fixture: test_cluster

// What each run freed, end to end with mendrake-cli: the sizes it records against those the
// server reports to a session of the test's own; the tables a cleanup names; the history's
// selection and order on the command line over seeded entries; one run whole; the size chart
// as SVG; the metrics with the freed bytes, checked by promtool.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>

#include "history/run_history.h"
#include "support/cli_run.h"
#include "support/cluster_installation.h"
#include "support/held_lock.h"
#include "support/history_store.h"
#include "support/prometheus_samples.h"
#include "support/test_installation.h"
#include "support/well_formed_xml.h"

namespace mendrake {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::int64_t kPage = 8192;

class CliHistorySpaceTest : public test::CliClusterTest {
  protected:
    std::vector<std::string> Rows(const std::string& sql) const {
        return test::HistoryRows(Store(), sql);
    }
    std::string Store() const { return installation.Dir() + kRunHistoryFileName; }

    std::int64_t DatabaseSize() const {
        return std::stoll(cluster->Scalar("SELECT pg_database_size('sf_zovir')"));
    }
    std::int64_t TableSize(const std::string& table) const {
        return std::stoll(cluster->Scalar("SELECT pg_total_relation_size('" + table + "')"));
    }
};

// A table of which nine rows in ten were deleted: VACUUM FULL gives their pages back, and the
// run's freed figure is what the server reports as the database's shrinking, to a page.
TEST_F(CliHistorySpaceTest, AVacuumFullRecordsWhatItFreedAsTheServerReportsIt) {
    std::filesystem::create_directory(installation.Dir() + "metrics");
    installation.WriteMendrakeIni(test::DeploymentLines(test::kCliPassphrase, cluster->Password()),
                                  services.IniSections() + test::DatabaseServiceSection(*cluster) +
                                      "[Run]\nMetricsFile=metrics/mendrake.prom\n");
    cluster->Exec(
        "CREATE TABLE bloated (id integer, filler text) WITH (autovacuum_enabled = false);"
        "INSERT INTO bloated SELECT g, repeat('x', 300) FROM generate_series(1, 40000) g;"
        "DELETE FROM bloated WHERE id % 10 <> 0");
    const std::int64_t before = DatabaseSize();
    const test::ProgramOutput run = Run({"DBVacuumFull", "-SkipCheckServiceStatus"});
    const std::int64_t after = DatabaseSize();
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    ASSERT_GT(before - after, 100 * kPage) << "the seeded table freed too little to tell";

    const std::vector<std::string> sizes =
        Rows("SELECT database_size_before, database_size_after FROM runs");
    ASSERT_EQ(sizes.size(), 1u);
    const auto bar = sizes[0].find('|');
    const std::int64_t recordedBefore = std::stoll(sizes[0].substr(0, bar));
    const std::int64_t recordedAfter = std::stoll(sizes[0].substr(bar + 1));
    EXPECT_LE(std::abs(recordedBefore - before), kPage);
    EXPECT_LE(std::abs(recordedAfter - after), kPage) << recordedAfter << " " << after;
    const std::int64_t freed = recordedBefore - recordedAfter;
    EXPECT_GT(freed, 0);
    EXPECT_LE(std::abs(freed - (before - after)), kPage);

    // -History -Json carries the same figure; the table shows it.
    const test::ProgramOutput json = Run({"-History", "-Json"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    EXPECT_EQ(nlohmann::json::parse(json.out)["freed_bytes"], freed);
    EXPECT_THAT(Run({"-History"}).out, HasSubstr("Freed"));

    // The metrics file as Prometheus checks it, with the run's freed bytes and the size after.
    const std::string text = test::ReadTextFile(installation.Dir() + "metrics/mendrake.prom");
    const test::ProgramOutput check =
        test::RunProgram({"/usr/bin/promtool", "check", "metrics"}, text);
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err << text;
    const auto samples = test::PrometheusSamples(text);
    EXPECT_EQ(samples.at(R"(mendrake_task_last_run_freed_bytes{task="DBVacuumFull"})"),
              std::to_string(freed));
    EXPECT_EQ(samples.at("mendrake_database_size_bytes"), std::to_string(recordedAfter));
}

// A cleanup names its table: its size before and after are those the server reports around
// the run, and nothing else of the run is taken for a table.
TEST_F(CliHistorySpaceTest, ACleanupRecordsTheTablesItTouched) {
    cluster->Exec(
        "INSERT INTO syslog (message) SELECT repeat('m', 200) FROM "
        "generate_series(1, 5000)");
    // Settled first: an autovacuum after the inserts would add the visibility map's page between
    // this reading and the run's.
    cluster->Exec("VACUUM ANALYZE syslog");
    const std::int64_t before = TableSize("syslog");
    const test::ProgramOutput run = Run({"Truncate_SysLog", "-SkipCheckServiceStatus"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    const std::int64_t after = TableSize("syslog");
    ASSERT_LT(after, before);
    EXPECT_THAT(Rows("SELECT name, size_before, size_after FROM run_tables"),
                ElementsAre("syslog|" + std::to_string(before) + "|" + std::to_string(after)))
        << run.out;
    // -History -Id shows the table's figures.
    const test::ProgramOutput one = Run({"-History", "-Id=1"});
    EXPECT_THAT(one.out, HasSubstr("Table syslog: " + std::to_string(before) + " -> " +
                                   std::to_string(after) + " bytes, freed"));
}

// A size read that would wait for another session's lock is given up and said in a line of the
// diagnostic log; the run's own lines stay as documented.
TEST_F(CliHistorySpaceTest, ASizeReadBehindAnotherSessionsLockIsSkippedWithALine) {
    test::HeldLock holder(*cluster, "syslog");
    const test::ProgramOutput run =
        Run({"Truncate_SysLog", "-SkipCheckServiceStatus", "-NoPreflight", "-LockTimeout=1"});
    holder.Release();
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;  // the TRUNCATE itself waited too long
    EXPECT_THAT(test::ReadTextFile(installation.DiagnosticLogPath()),
                HasSubstr("Size of table syslog not read (skipped): "));
    EXPECT_THAT(run.out, Not(HasSubstr("not read (skipped)")));
    EXPECT_THAT(Rows("SELECT outcome, database_size_before > 0, database_size_after > 0 FROM runs"),
                ElementsAre("lock_timeout|1|1"));
    EXPECT_THAT(Rows("SELECT count(*) FROM run_tables"), ElementsAre("0"));
}

struct SeededRun {
    std::string task;
    bool trial;
    std::chrono::minutes ago;
};

// Entries seeded in the order they began, so that their IDs (1, 2, ...) follow the time.
void Seed(const std::string& store, const std::vector<SeededRun>& runs,
          std::chrono::system_clock::time_point now) {
    RunHistory history(store);
    std::int64_t size = 1'000'000'000;
    for (const SeededRun& run : runs) {
        const auto started = now - run.ago;
        const std::int64_t id = history.Begin({.task = run.task,
                                               .trial = run.trial,
                                               .user = "root",
                                               .version = "1.0.0.0",
                                               .started = started,
                                               .process = ThisProcess()});
        history.RecordSpace(id, {.database = {size, size - 4096}, .tables = {}});
        size -= 4096;
        const bool failed = run.task == "ResetLastDBPurge";
        history.Finish(id, {.outcome = failed ? RunOutcome::Error : RunOutcome::Success,
                            .error = failed ? std::string(300, 'w') + "\nHINT: the whole of it"
                                            : std::string(),
                            .exitStatus = failed ? 1 : 0,
                            .ended = started + std::chrono::seconds(3)});
    }
}

std::vector<std::int64_t> JsonIds(const std::string& out) {
    std::vector<std::int64_t> ids;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        ids.push_back(nlohmann::json::parse(line)["id"].get<std::int64_t>());
    return ids;
}

std::vector<std::int64_t> TableIds(const std::string& out) {
    std::vector<std::int64_t> ids;
    std::istringstream lines(out);
    std::string line;
    std::getline(lines, line);  // the heading
    while (std::getline(lines, line))
        ids.push_back(std::stoll(line.substr(0, line.find(' '))));
    return ids;
}

std::string LocalMinute(std::chrono::system_clock::time_point when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M", &local);
    return text;
}

TEST_F(CliHistorySpaceTest, TheHistorySelectsByCountTaskAndTimeNewestFirst) {
    using std::chrono::minutes;
    const auto now = std::chrono::system_clock::now();
    const minutes day(24 * 60);
    Seed(Store(),
         {
             {"DBVacuum", false, 2 * day},               // 1
             {"DBVacuum", false, day + minutes(5)},      // 2: just before a day ago
             {"DBVacuum", false, day - minutes(5)},      // 3: just after
             {"DBVacuumFull", false, minutes(20 * 60)},  // 4
             {"DBVacuum", false, minutes(10 * 60)},      // 5
             {"DBVacuum", false, minutes(9 * 60)},       // 6
             {"DBVacuum", false, minutes(8 * 60)},       // 7
             {"DBVacuum", false, minutes(7 * 60)},       // 8
             {"DBVacuum", false, minutes(6 * 60)},       // 9
             {"DBVacuum", false, minutes(5 * 60)},       // 10
             {"DBVacuum", true, minutes(60)},            // 11: a trial of it
             {"ResetLastDBPurge", false, minutes(30)},   // 12
         },
         now);
    const struct {
        std::vector<std::string> arguments;
        std::vector<std::int64_t> ids;
    } cases[] = {
        {{"5", "DBVacuum", "-Since=1d"}, {11, 10, 9, 8, 7}},
        {{"dbvacuum", "-Since=1d"}, {11, 10, 9, 8, 7, 6, 5, 3}},
        {{"-Since=1d", "DBVACUUM", "30"}, {}},  // refused below: the number goes first
        {{"3"}, {12, 11, 10}},
        {{"DBVacuumFull"}, {4}},
        {{"-Since=" + LocalMinute(now - day)}, {12, 11, 10, 9, 8, 7, 6, 5, 4, 3}},
        {{"2", "ResetLastDBPurge", "/since=2H"}, {12}},
        {{"-Since=2w"}, {12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
        {{"NoSuchTask"}, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments{"-History"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        std::string what;
        for (const auto& argument : arguments)
            what += argument + " ";
        const test::ProgramOutput table = Run(arguments);
        if (c.arguments.back() == "30") {
            EXPECT_EQ(table.exitCode, 2) << what;
            EXPECT_EQ(table.out, "") << what;
            continue;
        }
        ASSERT_EQ(table.exitCode, 0) << what << table.err;
        if (c.ids.empty()) {
            EXPECT_THAT(table.out, HasSubstr(" matches.")) << what;
        } else {
            EXPECT_EQ(TableIds(table.out), c.ids) << what << "\n" << table.out;
        }
        arguments.push_back("-Json");
        const test::ProgramOutput json = Run(arguments);
        ASSERT_EQ(json.exitCode, 0) << what << json.err;
        EXPECT_EQ(JsonIds(json.out), c.ids) << what;
    }
    // Wrong use says so and shows nothing.
    for (const std::vector<std::string>& wrong :
         {std::vector<std::string>{"-History", "-Since=yesterday"},
          std::vector<std::string>{"-History", "-Since=7y"},
          std::vector<std::string>{"-History", "-Since=2026-02-31"},
          std::vector<std::string>{"-History", "0"}, std::vector<std::string>{"-History", "1001"},
          std::vector<std::string>{"-History", "-Id=x"},
          std::vector<std::string>{"-History", "-Id=99"}}) {
        const test::ProgramOutput refused = Run(wrong);
        EXPECT_EQ(refused.exitCode, 2) << wrong[1];
        EXPECT_EQ(refused.out, "") << wrong[1];
        EXPECT_THAT(refused.err, HasSubstr("mendrake-cli: ")) << wrong[1];
    }
}

// The table cuts an error; -Id gives the run whole, its error with every line.
TEST_F(CliHistorySpaceTest, OneRunWholeShowsItsFullError) {
    Seed(Store(),
         {{"DBVacuum", false, std::chrono::minutes(60)},
          {"ResetLastDBPurge", false, std::chrono::minutes(30)}},
         std::chrono::system_clock::now());
    const test::ProgramOutput table = Run({"-History"});
    EXPECT_THAT(table.out, Not(HasSubstr(std::string(300, 'w'))));
    EXPECT_THAT(table.out, Not(HasSubstr("HINT")));

    const test::ProgramOutput one = Run({"-History", "-Id=2"});
    ASSERT_EQ(one.exitCode, 0) << one.err;
    EXPECT_THAT(one.out,
                HasSubstr("Error:\n  " + std::string(300, 'w') + "\n  HINT: the whole of it\n"));
    EXPECT_THAT(one.out, HasSubstr("Task: ResetLastDBPurge\n"));
    const test::ProgramOutput json = Run({"-History", "-Id=2", "-Json"});
    EXPECT_EQ(nlohmann::json::parse(json.out)["error"],
              std::string(300, 'w') + "\nHINT: the whole of it");
}

// The size chart as a file: well-formed XML with one mark per selected run, each naming its
// run; never written through a link.
TEST_F(CliHistorySpaceTest, TheSizeChartIsAnSvgWithAMarkPerRun) {
    using std::chrono::minutes;
    Seed(Store(),
         {{"DBVacuum", false, minutes(90)},
          {"DBVacuumFull", false, minutes(80)},
          {"DBVacuum", false, minutes(70)},
          {"DBVacuum", false, minutes(60)},
          {"ResetLastDBPurge", false, minutes(50)},
          {"DBVacuum", false, minutes(40)}},
         std::chrono::system_clock::now());
    const std::string chart = installation.Dir() + "chart.svg";
    const test::ProgramOutput written = Run({"-History", "3", "DBVacuum", "-Svg=" + chart});
    ASSERT_EQ(written.exitCode, 0) << written.err;
    const test::XmlElement svg = test::ParseWellFormedXml(test::ReadTextFile(chart));
    EXPECT_EQ(svg.Name, "svg");
    std::vector<std::string> marked;
    std::function<void(const test::XmlElement&)> walk = [&](const test::XmlElement& element) {
        if (element.Name == "circle" && element.Attribute("class") != nullptr &&
            *element.Attribute("class") == "run")
            marked.push_back(*element.Attribute("data-run"));
        for (const auto& child : element.Children)
            walk(child);
    };
    walk(svg);
    EXPECT_THAT(marked, ElementsAre("3", "4", "6"));  // oldest first along the time axis

    // The whole history: six marks, the failed run in another colour than the others.
    ASSERT_EQ(Run({"-History", "-Svg=" + chart}).exitCode, 0);
    const std::string all = test::ReadTextFile(chart);
    marked.clear();
    walk(test::ParseWellFormedXml(all));
    EXPECT_EQ(marked.size(), 6u);

    const std::string target = installation.Dir() + "precious";
    test::WriteTextFile(target, "keep");
    std::filesystem::create_symlink(target, installation.Dir() + "link.svg");
    const test::ProgramOutput refused =
        Run({"-History", "-Svg=" + installation.Dir() + "link.svg"});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_THAT(refused.err, HasSubstr("link.svg"));
    EXPECT_EQ(test::ReadTextFile(target), "keep");
}

}  // namespace
}  // namespace mendrake
