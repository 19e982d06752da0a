// mendrake-cli's own questions: help and version answer on standard output and exit 0 before
// any start-up check, so they work outside an installation; wrong use exits 2 with the usage on
// standard error.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "platform/program_switches.h"
#include "support/build_paths.h"
#include "support/test_installation.h"

namespace mendrake {
namespace {

using ::testing::IsEmpty;

struct Case {
    std::vector<std::string> arguments;
    int exitCode;
    bool onStandardOutput;  // where the first line goes; the other stream stays empty
    std::string firstLine;  // a regular expression
};

const std::string kUsageLine = R"(Usage: mendrake-cli TASKNAME \[switches\] .*)";
const std::string kVersionLine =
    "mendrake-cli " + test::ProjectVersion() + R"(, built \d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC)";

std::string FirstLine(const std::string& text) {
    const auto lines = test::SplitLines(text);
    return lines.empty() ? std::string() : lines.front();
}

TEST(CliUsage, HelpAndVersionAnswerWithoutAnInstallation) {
    const std::vector<Case> cases = {
        {{"--help"}, 0, true, kUsageLine},
        {{"-h"}, 0, true, kUsageLine},
        {{"/?"}, 0, true, kUsageLine},
        {{"-HELP"}, 0, true, kUsageLine},
        {{"DBVacuum", "--help"}, 0, true, kUsageLine},  // help wins: nothing runs
        {{"--version"}, 0, true, kVersionLine},
        {{"/version"}, 0, true, kVersionLine},
        {{}, 2, false, "mendrake-cli: no task name given"},
        {{"--helpme"},
         2,
         false,
         "mendrake-cli: unknown switch --helpme( \\(did you mean [^)]*\\))?"},
        {{"DBVacuum", "DBCluster"}, 2, false, "mendrake-cli: one task at a time, please"},
        {{"DBVacuum", "DBVacuum"}, 2, false, "mendrake-cli: one task at a time, please"},
        // A mistyped switch is not taken for an absent one, wherever it stands.
        {{"DBVacuum", "-SkipCheckServiceStatsu"},
         2,
         false,
         "mendrake-cli: unknown switch -SkipCheckServiceStatsu( \\(did you mean [^)]*\\))?"},
        {{"-Frobnicate", "DBVacuum", "/frob"},
         2,
         false,
         "mendrake-cli: unknown switch -Frobnicate, /frob( \\(did you mean [^)]*\\))?"},
        {{"-List", "-Lists"},
         2,
         false,
         "mendrake-cli: unknown switch -Lists( \\(did you mean [^)]*\\))?"},
        {{"-Plan", "DBVacuum", "-LockTimeouts=5"},
         2,
         false,
         "mendrake-cli: unknown switch -LockTimeouts=5( \\(did you mean [^)]*\\))?"},
        // The documented switches, in any letter case and with "/", are all still taken.
        {{"-Plan", "DBVacuum", "/skipcheckservicestatus", "-SKIPCLEARPOSTGRESENVVARIABLES",
          "-SQLMonitor", "/SQLMonitorFull", "-MonitorMainThreadHangs", "-DBEnable_sslrootcert",
          "-dbenable_sslcrl", "-LockTimeout=5", "--NoPreflight"},
         0,
         true,
         "Plan of DBVacuum .*"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {test::CliProgramPath()};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        const auto run = test::RunProgram(argv);
        const std::string shown = ::testing::PrintToString(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << shown << "\n" << run.err;
        const std::string& used = c.onStandardOutput ? run.out : run.err;
        const std::string& other = c.onStandardOutput ? run.err : run.out;
        EXPECT_TRUE(std::regex_match(FirstLine(used), std::regex(c.firstLine)))
            << shown << ": " << FirstLine(used);
        EXPECT_THAT(other, IsEmpty()) << shown;
    }
}

// The usage is made from the switch table: every switch the CLI takes has exactly one line of
// its own, no line names a switch the table lacks, and the program takes each spelling the line
// shows (an unknown one would be refused with exit 2 before anything else).
TEST(CliUsage, ListsEverySwitchOfTheTableOnALineOfItsOwn) {
    const auto run = test::RunProgram({test::CliProgramPath(), "--help"});
    ASSERT_EQ(run.exitCode, 0);
    std::vector<std::string> switchLines;
    for (const auto& text : test::SplitLines(run.out)) {
        if (text.starts_with("  -") || text.starts_with("  /"))
            switchLines.push_back(text);
    }
    std::size_t cliRows = 0;
    for (const SwitchRow& row : SwitchTable()) {
        if (!TakenBy(row.users, SwitchUsers::Cli))
            continue;
        ++cliRows;
        const std::regex line("  -" + std::string(row.name) + "[ ,=].*\\S.*");
        int count = 0;
        for (const auto& text : switchLines)
            count += std::regex_match(text, line);
        EXPECT_EQ(count, 1) << row.name;
    }
    EXPECT_EQ(switchLines.size(), cliRows);

    // Each spelling beside a switch no program takes: only that one is refused (help and
    // version answer before any refusal).
    for (const SwitchRow& row : SwitchTable()) {
        if (!TakenBy(row.users, SwitchUsers::Cli))
            continue;
        for (const std::string prefix : {"-", "/", "--"}) {
            const std::string argument =
                prefix + std::string(row.name) + (row.value == SwitchValue::Attached ? "=5" : "");
            const auto run = test::RunProgram({test::CliProgramPath(), argument, "-Zzz"});
            if (row.id == Switch::Help || row.id == Switch::Version) {
                EXPECT_EQ(run.exitCode, 0) << argument;
                continue;
            }
            EXPECT_EQ(run.exitCode, 2) << argument;
            EXPECT_EQ(FirstLine(run.err), "mendrake-cli: unknown switch -Zzz") << argument;
        }
    }
}

}  // namespace
}  // namespace mendrake
