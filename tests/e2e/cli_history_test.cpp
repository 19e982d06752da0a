// CTest fixture: test_cluster

// The run history and the metrics file, end to end with mendrake-cli: every way a run can end
// gives its entry, read back by the sqlite3 program; a run killed hard is interrupted at the
// next start; a link where the store goes refuses the start; the metrics file after a success
// and after a failure, checked by Prometheus's promtool.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <limits>
#include <map>
#include <sstream>
#include <thread>

#include "history/run_history.h"
#include "support/build_paths.h"
#include "support/cli_run.h"
#include "support/cluster_installation.h"
#include "support/held_lock.h"
#include "support/history_store.h"
#include "support/prometheus_samples.h"
#include "support/running_program.h"
#include "support/test_installation.h"
#include "support/wait_until.h"

namespace mendrake {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

class CliHistoryTest : public test::CliClusterTest {
  protected:
    void WriteMendrakeIni(const std::string& runSection) {
        installation.WriteMendrakeIni(
            test::DeploymentLines(test::kCliPassphrase, cluster->Password()),
            services.IniSections() + test::DatabaseServiceSection(*cluster) + runSection);
    }

    // Runs the task while another session holds `table`; once the run waits for it, `act` is
    // done to the program (a signal), and the holder lets go when the run has ended or after
    // a while.
    test::ProgramOutput RunWaitingFor(const std::string& table,
                                      const std::vector<std::string>& arguments, int signal) {
        // Another session holding the table, as a client of the suite would.
        const test::HeldLock holder(*cluster, table);
        test::ProgramOutput output;
        std::atomic<bool> ended{false};
        std::thread runner([&] {
            output = Run(arguments);
            ended = true;
        });
        const bool waited =
            test::WaitUntil([&] { return test::StatementsWaitingForALock(*cluster) == "1"; }, 60);
        EXPECT_TRUE(waited) << "the run never waited for " << table;
        if (waited && signal != 0)
            ::kill(test::FindRunningProgram(cli), signal);
        test::WaitUntil([&] { return ended.load(); }, 30);
        runner.join();
        return output;
    }

    std::vector<std::string> Rows(const std::string& sql) const {
        return test::HistoryRows(Store(), sql);
    }
    std::string Store() const { return installation.Dir() + kRunHistoryFileName; }
};

// One installation, one run after the other: each entry says how its run ended, with the exit
// status the program gave and the error of its ERROR line.
TEST_F(CliHistoryTest, EveryWayARunEndsGivesItsEntry) {
    // Before the first run there is nothing to show, and showing it makes no store.
    const test::ProgramOutput none = Run({"-History"});
    EXPECT_EQ(none.exitCode, 0) << none.err;
    EXPECT_EQ(none.out, "No run in the run history " + Store() + " yet.\n");
    EXPECT_FALSE(std::filesystem::exists(Store()));

    const std::string atlases = cluster->Scalar("SELECT count(*) FROM atlases");
    struct Case {
        const char* what;
        std::function<test::ProgramOutput()> run;
        std::string expected;  // task|trial|outcome|exit status
        std::string error;     // the start of the stored error
    };
    const Case cases[] = {
        {"success",
         [&] {
             return Run({"ResetLastDBPurge", "-SkipCheckServiceStatus"});
         },
         "ResetLastDBPurge|0|success|0", ""},
        {"trial",
         [&] {
             return Run({"!resetlastdbpurge", "-SkipCheckServiceStatus"});
         },
         "ResetLastDBPurge|1|success|0", ""},
        {"refused trial", [&] { return Run({"!DBVacuumAnalyze"}); }, "DBVacuumAnalyze|1|refused|1",
         "Task \"DBVacuumAnalyze\" sends VACUUM ANALYZE"},
        {"refused by a check", [&] { return Run({"CleanHelpDesk1_3_v2"}); },
         "CleanHelpDesk1_3_v2|0|refused|1",
         "CleanHelpDesk1_3_v2 stops and starts the service TalvekHelpDeskSearch"},
        {"lock timeout",
         [&] {
             return RunWaitingFor(
                 "atlases", {"ResetLastDBPurge", "-SkipCheckServiceStatus", "-LockTimeout=1"}, 0);
         },
         "ResetLastDBPurge|0|lock_timeout|1", "The statement waited more than 1 s for a lock"},
        {"cancel",
         [&] {
             return RunWaitingFor("atlases", {"ResetLastDBPurge", "-SkipCheckServiceStatus"},
                                  SIGINT);
         },
         "ResetLastDBPurge|0|cancelled|1", "The run was cancelled by the user"},
    };
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        const test::ProgramOutput output = c.run();
        const int exitStatus = std::stoi(c.expected.substr(c.expected.rfind('|') + 1));
        EXPECT_EQ(output.exitCode, exitStatus) << c.what << "\n" << output.out << output.err;
        expected.push_back(c.expected);
        const std::vector<std::string> last =
            Rows("SELECT error FROM runs ORDER BY id DESC LIMIT 1");
        ASSERT_EQ(last.size(), 1u) << c.what;
        EXPECT_THAT(last[0], StartsWith(c.error)) << c.what;
    }
    // A name not in the catalogue is refused before a run begins: no entry for it.
    EXPECT_EQ(Run({"NoSuchTask"}).exitCode, 2);
    EXPECT_EQ(Rows("SELECT task || '|' || trial || '|' || outcome || '|' || exit_status "
                   "FROM runs ORDER BY id"),
              expected);
    // Every entry ended, after it began, by this user, with this program's version.
    EXPECT_THAT(Rows("SELECT count(*) FROM runs WHERE ended_us >= started_us AND user = 'root' "
                     "AND version = '" +
                     test::ProjectVersion() + "'"),
                ElementsAre(std::to_string(std::size(cases))));
    // The statements of the successful run, with the rows the server counted (one per atlas).
    EXPECT_THAT(Rows("SELECT s.sql, s.rows FROM statements s JOIN runs r ON r.id = s.run_id "
                     "WHERE r.id = 1"),
                ElementsAre("UPDATE Atlases SET lastdbpurge=NULL|" + atlases));

    // -History prints the same, newest first; -Json adds the statements.
    const test::ProgramOutput table = Run({"-History", "3"});
    EXPECT_EQ(table.exitCode, 0) << table.err;
    std::istringstream lines(table.out);
    std::vector<std::string> tableLines;
    for (std::string line; std::getline(lines, line);)
        tableLines.push_back(line);
    ASSERT_EQ(tableLines.size(), 4u) << table.out;
    EXPECT_THAT(tableLines[0], StartsWith("ID  Started"));
    EXPECT_THAT(tableLines[1], HasSubstr("cancelled"));
    EXPECT_THAT(tableLines[3], HasSubstr("CleanHelpDesk1_3_v2"));
    // More runs asked for than there are: every entry, the newest first.
    const test::ProgramOutput json = Run({"-History", "20", "-Json"});
    EXPECT_THAT(json.out,
                StartsWith(R"({"format":1,"id":)" + std::to_string(std::size(cases)) + ","));
    EXPECT_THAT(
        json.out,
        HasSubstr("\n"
                  R"({"format":1,"id":1,"task":"ResetLastDBPurge","trial":false,"user":"root",)"));
    EXPECT_THAT(json.out,
                HasSubstr(R"("statements":[{"sql":"UPDATE Atlases SET lastdbpurge=NULL","rows":)" +
                          atlases + ","));
}

// SIGKILL while the run waits: nothing ends its entry. A reader shows it interrupted at once;
// the next run's start ends it so in the store, and runs on as usual.
TEST_F(CliHistoryTest, ARunKilledHardIsInterruptedAtTheNextStart) {
    const test::ProgramOutput killed =
        RunWaitingFor("atlases", {"ResetLastDBPurge", "-SkipCheckServiceStatus"}, SIGKILL);
    EXPECT_EQ(killed.exitCode, 128 + SIGKILL);
    EXPECT_THAT(Rows("SELECT task, outcome FROM runs"), ElementsAre("ResetLastDBPurge|running"));

    const test::ProgramOutput shown = Run({"-History", "-Json"});
    EXPECT_THAT(shown.out, HasSubstr(R"("end":null,"duration_ms":null,"outcome":"interrupted")"));
    EXPECT_THAT(Rows("SELECT outcome FROM runs"), ElementsAre("running"));  // reading wrote nothing

    const test::ProgramOutput next = Run({"ResetLastDBPurge", "-SkipCheckServiceStatus"});
    EXPECT_EQ(next.exitCode, 0) << next.out << next.err;
    EXPECT_THAT(Rows("SELECT task, outcome, ended_us IS NULL FROM runs ORDER BY id"),
                ElementsAre("ResetLastDBPurge|interrupted|1", "ResetLastDBPurge|success|0"));
}

// The program runs as root beside files another account may have placed: a link where the
// store goes refuses the start as the other files do, before any service is touched, and what
// it leads to stays as it was.
TEST_F(CliHistoryTest, ALinkWhereTheStoreGoesRefusesTheStart) {
    const std::string target = installation.Dir() + "precious";
    test::WriteTextFile(target, "keep");
    std::filesystem::create_symlink(target, Store());
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"DBVacuum"}, std::vector<std::string>{"-History"}}) {
        const test::ProgramOutput output = Run(arguments);
        EXPECT_EQ(output.exitCode, 2) << arguments[0];
        EXPECT_THAT(output.err, HasSubstr(Store() + " is a symbolic link")) << arguments[0];
        EXPECT_EQ(output.out, "") << arguments[0];
    }
    EXPECT_EQ(test::ReadTextFile(target), "keep");
    EXPECT_EQ(services.State("TalvekSkyfold"), "running");
}

// "name{labels}" to its value, for every sample line of a metrics file.
std::map<std::string, double> MetricSamples(const std::string& text) {
    std::map<std::string, double> samples;
    for (const auto& [series, value] : test::PrometheusSamples(text))
        samples[series] = std::stod(value);
    return samples;
}

// A series the file must hold: one that is missing fails, rather than reading as 0.
double Sample(const std::map<std::string, double>& samples, const std::string& series) {
    const auto found = samples.find(series);
    if (found == samples.end()) {
        ADD_FAILURE() << "the metrics file has no series " << series;
        return std::numeric_limits<double>::quiet_NaN();
    }
    return found->second;
}

double Seconds(std::chrono::system_clock::time_point when) {
    return std::chrono::duration<double>(when.time_since_epoch()).count();
}

TEST_F(CliHistoryTest, TheMetricsFileAfterASuccessAndAFailure) {
    std::filesystem::create_directory(installation.Dir() + "metrics");
    WriteMendrakeIni("[Run]\nMetricsFile=metrics/mendrake.prom\n");
    const std::string file = installation.Dir() + "metrics/mendrake.prom";
    const std::string atlases = cluster->Scalar("SELECT count(*) FROM atlases");
    const auto series = [](const std::string& name, const std::string& extra = "") {
        return name + "{task=\"ResetLastDBPurge\"" + extra + "}";
    };
    const auto checked = [&](const char* when) {
        const std::string text = test::ReadTextFile(file);
        const test::ProgramOutput check =
            test::RunProgram({"/usr/bin/promtool", "check", "metrics"}, text);
        EXPECT_EQ(check.exitCode, 0) << when << "\n" << check.out << check.err << text;
        return MetricSamples(text);
    };

    const auto before = std::chrono::system_clock::now();
    const test::ProgramOutput success = Run({"ResetLastDBPurge", "-SkipCheckServiceStatus"});
    const auto after = std::chrono::system_clock::now();
    ASSERT_EQ(success.exitCode, 0) << success.out << success.err;
    auto samples = checked("after the success");
    const double succeeded =
        Sample(samples, series("mendrake_task_last_success_timestamp_seconds"));
    EXPECT_GE(succeeded, Seconds(before) - 0.001);
    EXPECT_LE(succeeded, Seconds(after) + 0.001);
    EXPECT_EQ(Sample(samples, series("mendrake_task_last_run_timestamp_seconds")), succeeded);
    EXPECT_GT(Sample(samples, series("mendrake_task_last_run_duration_seconds")), 0);
    EXPECT_EQ(Sample(samples, series("mendrake_task_last_run_affected_rows")), std::stod(atlases));
    EXPECT_EQ(Sample(samples, series("mendrake_task_last_run_outcome", ",outcome=\"success\"")), 1);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);  // node_exporter reads it as its own account

    const test::ProgramOutput failure = RunWaitingFor(
        "atlases", {"ResetLastDBPurge", "-SkipCheckServiceStatus", "-LockTimeout=1"}, 0);
    ASSERT_EQ(failure.exitCode, 1) << failure.out << failure.err;
    samples = checked("after the failure");
    EXPECT_EQ(Sample(samples, series("mendrake_task_last_success_timestamp_seconds")), succeeded);
    EXPECT_GT(Sample(samples, series("mendrake_task_last_run_timestamp_seconds")), succeeded);
    EXPECT_EQ(Sample(samples, series("mendrake_task_last_run_outcome", ",outcome=\"success\"")), 0);
    EXPECT_EQ(
        Sample(samples, series("mendrake_task_last_run_outcome", ",outcome=\"lock_timeout\"")), 1);

    // A mistyped task name is refused before a run: no series of it in the metrics.
    ASSERT_EQ(Run({"NoSuchTask"}).exitCode, 2);
    samples = checked("after a mistyped name");
    for (const auto& [name, value] : samples)
        EXPECT_THAT(name, Not(HasSubstr("NoSuchTask")));

    // A trial changes nothing that was done: the file still shows the failed run.
    const double failed = Sample(samples, series("mendrake_task_last_run_timestamp_seconds"));
    ASSERT_EQ(Run({"!ResetLastDBPurge", "-SkipCheckServiceStatus"}).exitCode, 0);
    samples = checked("after a trial");
    EXPECT_EQ(Sample(samples, series("mendrake_task_last_run_timestamp_seconds")), failed);

    // Replaced whole each time: no temporary file is left beside it.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(installation.Dir() + "metrics"))
        names.push_back(entry.path().filename());
    EXPECT_THAT(names, ElementsAre("mendrake.prom"));
}

// The umask of the test for as long as the object lives.
class Umask {
  public:
    explicit Umask(mode_t mask) : before_(::umask(mask)) {}
    ~Umask() { ::umask(before_); }
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

  private:
    mode_t before_;
};

// Under an administrator's umask 077 node_exporter, another account, must still read the file;
// and a run killed hard must show in it as soon as the next start ends it as interrupted, even
// a start that runs no task, or the file would keep the success before it.
TEST_F(CliHistoryTest, TheMetricsFileUnderUmask077AndAfterARunKilledHard) {
    std::filesystem::create_directory(installation.Dir() + "metrics");
    WriteMendrakeIni("[Run]\nMetricsFile=metrics/mendrake.prom\n");
    const std::string file = installation.Dir() + "metrics/mendrake.prom";
    const std::string interrupted =
        R"(mendrake_task_last_run_outcome{task="ResetLastDBPurge",outcome="interrupted"})";
    const Umask strict(077);

    const auto before = std::chrono::system_clock::now();
    ASSERT_EQ(Run({"ResetLastDBPurge", "-SkipCheckServiceStatus"}).exitCode, 0);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    std::string text = test::ReadTextFile(file);
    const test::ProgramOutput check =
        test::RunProgram({"/usr/bin/promtool", "check", "metrics"}, text);
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err << text;
    auto samples = MetricSamples(text);
    EXPECT_GE(samples["mendrake_metrics_written_timestamp_seconds"], Seconds(before) - 0.001);
    EXPECT_EQ(samples[interrupted], 0);

    const test::ProgramOutput killed =
        RunWaitingFor("atlases", {"ResetLastDBPurge", "-SkipCheckServiceStatus"}, SIGKILL);
    EXPECT_EQ(killed.exitCode, 128 + SIGKILL);
    EXPECT_EQ(MetricSamples(test::ReadTextFile(file))[interrupted], 0);  // nothing wrote it yet

    const test::ProgramOutput checked = Run({"-Check", "ResetLastDBPurge"});
    EXPECT_NE(checked.exitCode, 2) << checked.out << checked.err;
    samples = MetricSamples(test::ReadTextFile(file));
    EXPECT_EQ(samples[interrupted], 1);
    EXPECT_EQ(
        samples[R"(mendrake_task_last_run_outcome{task="ResetLastDBPurge",outcome="success"})"], 0);
}

}  // namespace
}  // namespace mendrake
