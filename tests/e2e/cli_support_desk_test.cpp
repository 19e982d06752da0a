// mendrake-cli as a support engineer meets it, through the real program in a throwaway
// installation with stand-in services: a refusal says its documented line, then the cause and
// what to do; a mistyped task or switch is refused before anything is touched, with a
// suggestion; -List finds tasks by a word; -Json gives JSON or is refused.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "history/run_history.h"
#include "platform/local_time.h"
#include "platform/process_info.h"
#include "services/instance_marker.h"
#include "support/build_paths.h"
#include "support/cli_run.h"
#include "support/cluster_installation.h"
#include "support/temp_folder.h"
#include "support/test_installation.h"

namespace mendrake {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::StartsWith;

const std::string kDash = "\u2014";

class CliSupportDeskTest : public test::CliTest {
  protected:
    void SetUp() override {
        cli = installation.AddProgram(test::CliProgramPath());
        installation.AddSkyfoldExe();
        // No server listens there: nothing in these cases may connect.
        installation.WriteTkDBSrvrIni(test::TkDBSrvrIniText(1));
        services.Add("TalvekSkyfold", "running");
        services.Add("TkDBSrvr", "running");
        const std::string passphrase = "desk test, not a real one";
        installation.WriteMendrakeIni(test::CipherPassphraseLine(passphrase) +
                                          test::EncryptedDBPasswordLine("not used", passphrase),
                                      services.IniSections());
    }

    std::string HistoryPath() const { return installation.Dir() + "MendrakeHistory.sqlite"; }
};

// Refused before the installation is looked at: exit 2, nothing on standard output, no service
// asked to do anything, no run in the history.
TEST_F(CliSupportDeskTest, TyposAreRefusedWithASuggestionBeforeAnythingIsTouched) {
    const struct {
        std::vector<std::string> arguments;
        std::vector<std::string> err;
    } cases[] = {
        {{"DBVacuumAnalyse"},
         {"Task \"DBVacuumAnalyse\" not found!", "did you mean DBVacuumAnalyze?"}},
        {{"-Plan", "DBVacuumAnalyse"},
         {"Task \"DBVacuumAnalyse\" not found!", "did you mean DBVacuumAnalyze?"}},
        {{"-Check", "DBVacumAnalyze"},
         {"Task \"DBVacumAnalyze\" not found!", "did you mean DBVacuumAnalyze?"}},
        {{"!DBVacuumAnalyse"},
         {"Task \"DBVacuumAnalyse\" not found!", "did you mean !DBVacuumAnalyze?"}},
        {{"DBVacuumX", "-SkipCheckServiceStatus"},
         {"Task \"DBVacuumX\" not found!", "did you mean DBVacuum?"}},
        {{"Frobnicate"}, {"Task \"Frobnicate\" not found!", "see mendrake-cli -List"}},
        {{"DBVacuum", "-SkipCheckServiceStatsu"},
         {"mendrake-cli: unknown switch -SkipCheckServiceStatsu (did you mean "
          "-SkipCheckServiceStatus?)",
          "see mendrake-cli --help"}},
        {{"--SQLMonitorFul", "DBVacuum"},
         {"mendrake-cli: unknown switch --SQLMonitorFul (did you mean -SQLMonitorFull?)",
          "see mendrake-cli --help"}},
        {{"DBVacuum", "-Frobnicate"},
         {"mendrake-cli: unknown switch -Frobnicate", "see mendrake-cli --help"}},
        {{}, {"mendrake-cli: no task name given", "see mendrake-cli --help"}},
        {{"-Plan", "DBVacuumAnalyse", "-Json"},
         {"Task \"DBVacuumAnalyse\" not found!", "did you mean DBVacuumAnalyze?"}},
    };
    for (const auto& c : cases) {
        const auto run = Run(c.arguments);
        const std::string shown = ::testing::PrintToString(c.arguments);
        EXPECT_EQ(run.exitCode, 2) << shown;
        EXPECT_EQ(run.out, "") << shown;
        EXPECT_THAT(test::SplitLines(run.err), ElementsAreArray(c.err)) << shown;
    }
    EXPECT_THAT(services.Actions(), IsEmpty());
    EXPECT_EQ(services.State("TkDBSrvr"), "running");
    EXPECT_EQ(services.State("TalvekSkyfold"), "running");
    EXPECT_FALSE(std::filesystem::exists(HistoryPath()));

    // "--Name" is "-Name": the plan is printed.
    const auto plan = Run({"--Plan", "DBVacuum", "--SkipCheckServiceStatus"});
    EXPECT_EQ(plan.exitCode, 0) << plan.err;
    EXPECT_THAT(plan.out, StartsWith("Plan of DBVacuum"));
}

TEST_F(CliSupportDeskTest, ASecondRunNamesThePidTaskAndStartOfTheFirst) {
    const SystemTime started = MakeLocalTime(2026, 12, 18, 7, 30, 2, 123);
    {
        RunHistory history(HistoryPath());
        history.Begin({.task = "DBVacuumFull",
                       .trial = false,
                       .user = "alice",
                       .version = "1.0.0.0",
                       .started = started,
                       .process = ThisProcess()});
    }
    InstanceMarkers first(installation.MarkerDir());
    ASSERT_FALSE(first.CheckInstanceMarker("TalvekDBRepair", false));
    const auto run = Run({"DBVacuum"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(test::SplitLines(run.err),
                ElementsAre("Another instance is already running!",
                            "PID " + std::to_string(::getpid()) +
                                " runs DBVacuumFull, started 2026-12-18 07:30:02.123"));
    EXPECT_THAT(services.Actions(), IsEmpty());
}

// A copy started in a folder that is no installation says where it looked and for what, and
// leaves the folder as it found it (no Logs, no history, no marker).
TEST(CliWrongFolder, NamesTheFolderAndTheFileAndCreatesNothing) {
    test::TempFolder folder("mendrake-bare");
    const std::string cli = folder.Path() + "mendrake-cli";
    std::filesystem::copy_file(test::CliProgramPath(), cli);
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{cli, "DBVacuum"}, {cli, "-Check", "DBVacuum"}}) {
        const auto run = test::RunProgram(arguments);
        EXPECT_EQ(run.exitCode, 2) << arguments[1];
        EXPECT_THAT(
            test::SplitLines(run.err),
            ElementsAre("Application must be run on system where Skyfold Server is "
                        "installed!",
                        "looked for Skyfold.exe in " + folder.Path() + ": not there " + kDash +
                            " run mendrake-cli from the suite's installation "
                            "folder"))
            << arguments[1];
    }
    std::vector<std::string> entries;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
        entries.push_back(entry.path().filename());
    EXPECT_THAT(entries, ElementsAre("mendrake-cli"));
}

// As another user than the installation's owner: the documented refusal, then the file that
// user may not read. Needs root to become the other user.
TEST_F(CliSupportDeskTest, AnotherUserIsToldWhichFileItMayNotRead) {
    if (::geteuid() != 0 || !std::filesystem::exists("/usr/bin/setpriv"))
        GTEST_SKIP() << "needs root and setpriv to run as another user";
    ::chmod(installation.Dir().c_str(), 0755);
    const auto run = test::RunProgram(
        {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", cli, "DBVacuum"});
    EXPECT_EQ(run.exitCode, 2);
    const auto lines = test::SplitLines(run.err);
    ASSERT_EQ(lines.size(), 2u) << run.err;
    EXPECT_EQ(lines[1], "cannot read " + installation.Dir() + "Mendrake.ini: Permission denied " +
                            kDash + " run as root, or as the account that owns the installation");
    EXPECT_THAT(services.Actions(), IsEmpty());

    // The run history, kept to its owner (mode 600): -History says so after its own message.
    { RunHistory made(HistoryPath()); }
    const auto history = test::RunProgram(
        {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", cli, "-History"});
    EXPECT_EQ(history.exitCode, 2);
    const auto historyLines = test::SplitLines(history.err);
    ASSERT_EQ(historyLines.size(), 2u) << history.err;
    EXPECT_EQ(historyLines[1], "cannot open " + HistoryPath() + ": Permission denied " + kDash +
                                   " run as root, or as the account that owns the installation");
}

// The suite's service stays stopped after a run by design: the last line on standard error says
// so, with the start command of its section in Mendrake.ini. Here the run fails after the
// service step (no server listens on the configured port); the note comes all the same.
TEST_F(CliSupportDeskTest, ARunSaysWhichServiceItLeftStoppedAndHowToStartIt) {
    const auto run = Run({"DBVacuum", "-NoPreflight"});
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    ASSERT_EQ(services.State("TalvekSkyfold"), "stopped");
    ASSERT_EQ(services.State("TkDBSrvr"), "running");
    EXPECT_THAT(test::SplitLines(run.err),
                ElementsAre("The run left TalvekSkyfold stopped; start it again with: " +
                            services.CommandLine("TalvekSkyfold", "start")));

    // Started again with that command, nothing is left stopped to mention.
    services.SetState("TalvekSkyfold", "running");
    const auto spared = Run({"DBVacuum", "-NoPreflight", "-SkipCheckServiceStatus"});
    EXPECT_EQ(spared.exitCode, 1);
    EXPECT_EQ(spared.err, "");
}

TEST_F(CliSupportDeskTest, ListFindsTasksByAWordAndGivesJson) {
    const auto run = Run({"-List", "VACUUM"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::string> tasks;
    bool heading = false;
    for (const std::string& line : test::SplitLines(run.out)) {
        if (line.starts_with("[")) {
            heading = true;
        } else if (line.starts_with("  ")) {
            EXPECT_TRUE(heading) << "a task before its family's heading: " << line;
            tasks.push_back(line);
        }
    }
    // Every line shown names the word; the three vacuum tasks are there, the full one marked.
    for (const std::string& line : tasks) {
        std::string lower = line;
        for (char& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_NE(lower.find("vacuum"), std::string::npos) << line;
    }
    EXPECT_THAT(tasks, ::testing::Contains(::testing::MatchesRegex("  DBVacuum +[A-Z].*")));
    EXPECT_THAT(tasks, ::testing::Contains(::testing::MatchesRegex("  DBVacuumFull +rewrites .*")));
    EXPECT_THAT(tasks, ::testing::Not(::testing::Contains(StartsWith("  ResetLastDBPurge "))));

    const auto none = Run({"-List", "no task holds this"});
    EXPECT_EQ(none.exitCode, 1);

    // JSON: the whole catalogue, then the same word's tasks.
    const auto all = Run({"-List", "-Json"});
    ASSERT_EQ(all.exitCode, 0) << all.err;
    const auto document = nlohmann::json::parse(all.out);
    EXPECT_EQ(document.at("format"), 1);
    ASSERT_TRUE(document.at("tasks").is_array());
    std::size_t listed = 0;
    for (const std::string& line : test::SplitLines(Run({"-List"}).out))
        listed += line.starts_with("  ");
    EXPECT_EQ(document.at("tasks").size(), listed);
    for (const auto& task : document.at("tasks")) {
        for (const char* field : {"name", "family", "description", "changes", "trial"})
            EXPECT_TRUE(task.at(field).is_string()) << field;
    }
    const auto filtered = nlohmann::json::parse(Run({"-List", "vacuumfull", "-Json"}).out);
    ASSERT_EQ(filtered.at("tasks").size(), 1u);
    EXPECT_EQ(filtered.at("tasks")[0].at("name"), "DBVacuumFull");
    EXPECT_EQ(filtered.at("tasks")[0].at("changes"), "rewrites");
    EXPECT_EQ(filtered.at("tasks")[0].at("trial"), "refused");
}

}  // namespace
}  // namespace mendrake
