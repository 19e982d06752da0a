// The switch table and its one matcher: the spellings the usage documents ("-X", "/X", "--X",
// any letter case, "-X=N" for a switch that takes a value), the program a switch belongs to,
// and the suggestion for a mistyped one.
#include "platform/program_switches.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "platform/ascii.h"
#include "platform/near_names.h"

namespace mendrake {
namespace {

TEST(ProgramSwitches, TheMatcherTakesTheDocumentedSpellingsOnly) {
    const struct {
        const char* argument;
        SwitchUsers program;
        std::optional<Switch> taken;
    } cases[] = {
        {"-SQLMonitor", SwitchUsers::Cli, Switch::SQLMonitor},
        {"/sqlmonitor", SwitchUsers::Window, Switch::SQLMonitor},
        {"--SkipCheckServiceStatus", SwitchUsers::Cli, Switch::SkipCheckServiceStatus},
        {"--help", SwitchUsers::Cli, Switch::Help},
        {"-h", SwitchUsers::Cli, Switch::Help},
        {"/?", SwitchUsers::Cli, Switch::Help},
        {"--VERSION", SwitchUsers::Cli, Switch::Version},
        {"-LockTimeout=30", SwitchUsers::Window, Switch::LockTimeout},
        {"-locktimeout", SwitchUsers::Cli, Switch::LockTimeout},  // its reader refuses it
        {"-NoPreflight", SwitchUsers::Window, Switch::NoPreflight},
        // not a switch, or not this one
        {"SQLMonitor", SwitchUsers::Cli, std::nullopt},
        {"-SQLMonitor=1", SwitchUsers::Cli, std::nullopt},  // takes no value
        {"-LockTimeouts=3", SwitchUsers::Cli, std::nullopt},
        {"-SQLMonitorFul", SwitchUsers::Cli, std::nullopt},
        {"---SQLMonitor", SwitchUsers::Cli, std::nullopt},
        {"-", SwitchUsers::Cli, std::nullopt},
        {"--", SwitchUsers::Cli, std::nullopt},
        // the commands of the CLI are no switches of the window
        {"-Json", SwitchUsers::Window, std::nullopt},
        {"-List", SwitchUsers::Window, std::nullopt},
        {"/?", SwitchUsers::Window, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MatchSwitch(c.argument, c.program), c.taken) << c.argument;
}

TEST(ProgramSwitches, OneParseSortsSwitchesOperandsAndUnknownsInOrder) {
    const ProgramOptions options = ParseProgramOptions(
        {"-Plan", "DBVacuum", "-LockTimeout=5", "/frob", "5", "-LOCKTIMEOUT=9", "--Jsn"},
        SwitchUsers::Cli);
    EXPECT_TRUE(options.Has(Switch::Plan));
    EXPECT_FALSE(options.Has(Switch::Check));
    EXPECT_EQ(options.LastGiven(Switch::LockTimeout), "-LOCKTIMEOUT=9");
    EXPECT_EQ(options.LastGiven(Switch::Json), std::nullopt);
    EXPECT_EQ(options.Operands(), (std::vector<std::string>{"DBVacuum", "5"}));
    EXPECT_EQ(options.Unknown(), (std::vector<std::string>{"/frob", "--Jsn"}));
}

// Every switch has one row, one name and a line of help; a switch no program takes could never
// be given.
TEST(ProgramSwitches, EverySwitchHasOneRowAndAProgram) {
    std::set<std::string> names;
    for (const SwitchRow& row : SwitchTable()) {
        EXPECT_TRUE(names.insert(ascii::ToLower(row.name)).second) << row.name;
        EXPECT_EQ(&SwitchRowOf(row.id), &row) << row.name;
        EXPECT_FALSE(row.help.empty()) << row.name;
        EXPECT_EQ(row.value == SwitchValue::Attached, row.valueText.starts_with('=')) << row.name;
        EXPECT_EQ(MatchSwitch("-" + std::string(row.name), row.users), row.id) << row.name;
    }
    EXPECT_EQ(names.size(), static_cast<std::size_t>(Switch::NoPreflight) + 1);
}

TEST(ProgramSwitches, AMistypedSwitchIsMatchedToTheNearestOfItsProgram) {
    const struct {
        const char* argument;
        SwitchUsers program;
        const char* nearest;
    } cases[] = {
        {"-SkipCheckServiceStatsu", SwitchUsers::Cli, "-SkipCheckServiceStatus"},
        {"/sqlmonitorful", SwitchUsers::Cli, "-SQLMonitorFull"},
        {"-LockTimeouts=3", SwitchUsers::Window, "-LockTimeout"},
        {"--Jsn", SwitchUsers::Cli, "-Json"},
        {"--Jsn", SwitchUsers::Window, ""},  // none of the window's is near
        {"-Frobnicate", SwitchUsers::Cli, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NearestSwitch(c.argument, c.program), c.nearest) << c.argument;
}

TEST(NearNames, NearestByEditsThenByPartOfTheName) {
    const std::vector<std::string_view> names = {"DBVacuum", "DBVacuumAnalyze", "DBVacuumFull",
                                                 "DBCluster", "ResetLastDBPurge"};
    const struct {
        const char* word;
        std::vector<std::string> near;
    } cases[] = {
        {"DBVacuumAnalyse", {"DBVacuumAnalyze"}},
        {"dbvacuumfull", {"DBVacuumFull"}},
        {"vacuum", {"DBVacuum", "DBVacuumFull", "DBVacuumAnalyze"}},
        {"DBVacum", {"DBVacuum"}},
        {"DBVacuumX", {"DBVacuum"}},
        {"Purge", {"ResetLastDBPurge"}},
        {"xyz", {}},
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NearNames(c.word, names), c.near) << c.word;
    EXPECT_EQ(EditDistanceIgnoreCase("kitten", "SITTING"), 3u);
    EXPECT_EQ(EditDistanceIgnoreCase("", "abc"), 3u);
}

}  // namespace
}  // namespace mendrake
