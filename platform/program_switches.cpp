/*
 * Turns command line arguments into switches by one static table, which also serves the
 * suggestions for a mistyped name. Parsing sorts each argument into one of three lists: operands,
 * known switches with their id and full text, or unknown ones. A value after "=" stays in the
 * stored text and is cut out only when asked for. Matching ignores ASCII case and sees only the
 * rows that the given program takes.
 */
#include "platform/program_switches.h"

#include <algorithm>

#include "platform/ascii.h"
#include "platform/near_names.h"

namespace mendrake {
namespace {

using enum SwitchUsers;

// MatchSwitch takes the first row that fits, so a name or other spelling must not occur twice
// among the rows of one program. Other spellings must be separated by exactly ", ", because
// NameMatches splits them there.
constexpr SwitchRow kSwitchTable[] = {
    {Switch::List, "List", "", SwitchValue::OptionalWord, " [WORD]", Cli,
     "print the task catalogue by family; WORD: only the tasks that name it"},
    {Switch::Plan, "Plan", "", SwitchValue::TaskName, " TASKNAME", Cli,
     "print what a run of the task would do; nothing is run; -Json: as JSON"},
    {Switch::Check, "Check", "", SwitchValue::TaskName, " TASKNAME", Cli,
     "run the checks on the database before the task; nothing is changed; -Json: as JSON"},
    {Switch::History, "History", "", SwitchValue::OptionalCount, " [N]", Cli,
     "print the newest N runs (20) of the run history, newest first; a task name after N: only "
     "its runs; -Json: as JSON lines"},
    {Switch::Since, "Since", "", SwitchValue::Attached, "=WHEN", Cli,
     "with -History: runs begun since 12h, 7d, 2w ago or a date (2026-12-01)"},
    {Switch::Id, "Id", "", SwitchValue::Attached, "=ID", Cli,
     "with -History: one run whole, its statements and full error"},
    {Switch::Svg, "Svg", "", SwitchValue::Attached, "=FILE", Cli,
     "with -History: write the database size over those runs as an SVG chart"},
    {Switch::Health, "Health", "", SwitchValue::None, "", Cli,
     "survey the database read-only: which tasks it needs, ranked; -Json: as JSON"},
    {Switch::EncryptDBPassword, "EncryptDBPassword", "", SwitchValue::None, "", Cli,
     "encrypt a password read on standard input"},
    {Switch::DecryptServerConfig, "DecryptServerConfig", "", SwitchValue::None, "", Cli,
     "print the stored server configuration as JSON"},
    {Switch::ShowSecrets, "ShowSecrets", "", SwitchValue::None, "", Cli,
     "with -DecryptServerConfig: show private keys too"},
    {Switch::Help, "Help", "-h, /?, --help", SwitchValue::None, "", Cli, "print the usage"},
    {Switch::Version, "Version", "--version", SwitchValue::None, "", Cli,
     "print the version and the build time"},
    {Switch::SkipCheckServiceStatus, "SkipCheckServiceStatus", "", SwitchValue::None, "", Both,
     "start the database service, stop nothing"},
    {Switch::SkipClearPostgresEnvVariables, "SkipClearPostgresEnvVariables", "", SwitchValue::None,
     "", Both, "keep the PG... environment variables for libpq"},
    {Switch::SQLMonitor, "SQLMonitor", "", SwitchValue::None, "", Both,
     "trace SQL to Logs/SQLMonitor/ without data"},
    {Switch::SQLMonitorFull, "SQLMonitorFull", "", SwitchValue::None, "", Both,
     "trace SQL to Logs/SQLMonitor/ with all data"},
    {Switch::MonitorMainThreadHangs, "MonitorMainThreadHangs", "", SwitchValue::None, "", Both,
     "log libpq calls holding the main thread over 3 s"},
    {Switch::Json, "Json", "", SwitchValue::None, "", Cli,
     "JSON on standard output: of a run, -Plan, -Check, -List, -History and -Health"},
    {Switch::DBEnable_sslrootcert, "DBEnable_sslrootcert", "", SwitchValue::None, "", Both,
     "let libpq read its default root certificate"},
    {Switch::DBEnable_sslcrl, "DBEnable_sslcrl", "", SwitchValue::None, "", Both,
     "let libpq read its default revocation list"},
    {Switch::LockTimeout, "LockTimeout", "", SwitchValue::Attached, "=N", Both,
     "stop a statement that waits over N s for a lock (0: wait)"},
    {Switch::NoPreflight, "NoPreflight", "", SwitchValue::None, "", Both,
     "skip the checks on the database before the task"},
};

// The name part of an argument written as a switch: after "--", "-" or "/".
std::string_view NamePart(std::string_view argument) {
    // The longer prefix is tested first, or "--help" would give "-help". The argument must not be
    // empty, since substr(1) would throw; callers check this with LooksLikeSwitch, and the table's
    // spellings carry a prefix.
    if (argument.starts_with("--"))
        return argument.substr(2);
    return argument.substr(1);
}

bool NameMatches(const SwitchRow& row, std::string_view name) {
    // Only these rows accept "=": "-Since=7d" is compared as "Since", while "-Json=1" keeps its
    // "=1" and does not match. Without "=" the whole name is compared, so a bare "-Since" matches
    // too.
    if (row.value == SwitchValue::Attached)
        name = name.substr(0, name.find('='));
    if (ascii::EqualsIgnoreCase(name, row.name))
        return true;
    // The other spellings as the usage shows them: "-h, /?, --help".
    std::string_view others = row.otherNames;
    // "-h, /?, --help" is compared as "h", "?" and "help". Prefixes are dropped on both sides, so
    // "/h" and "--h" match as well.
    while (!others.empty()) {
        const auto comma = others.find(", ");
        if (ascii::EqualsIgnoreCase(name, NamePart(others.substr(0, comma))))
            return true;
        others = comma == std::string_view::npos ? std::string_view{} : others.substr(comma + 2);
    }
    return false;
}

}  // namespace

std::span<const SwitchRow> SwitchTable() {
    return kSwitchTable;
}

const SwitchRow& SwitchRowOf(Switch id) {
    for (const SwitchRow& row : kSwitchTable) {
        if (row.id == id)
            return row;
    }
    return kSwitchTable[0];  // unreachable: every value has a row (a unit test walks them)
}

// An absolute path counts as a switch because of its "/", so parsing does not put it among the
// operands. An empty argument is an operand.
bool LooksLikeSwitch(std::string_view argument) {
    return !argument.empty() && (argument.front() == '-' || argument.front() == '/');
}

std::optional<Switch> MatchSwitch(std::string_view argument, SwitchUsers program) {
    if (!LooksLikeSwitch(argument))
        return std::nullopt;
    const std::string_view name = NamePart(argument);
    for (const SwitchRow& row : kSwitchTable) {
        // A switch meant for another program is passed over here, so parsing lists it as unknown.
        if (TakenBy(row.users, program) && NameMatches(row, name))
            return row.id;
    }
    return std::nullopt;
}

bool ProgramOptions::Has(Switch id) const {
    return std::any_of(given_.begin(), given_.end(),
                       [id](const auto& given) { return given.first == id; });
}

std::optional<std::string> ProgramOptions::LastGiven(Switch id) const {
    // Walks backwards so that the last one wins: after "-LockTimeout=5 -LockTimeout=10" the result
    // is "-LockTimeout=10", prefix and name included.
    for (auto it = given_.rbegin(); it != given_.rend(); ++it) {
        if (it->first == id)
            return it->second;
    }
    return std::nullopt;
}

std::optional<std::string> ProgramOptions::AttachedValue(Switch id) const {
    const std::optional<std::string> given = LastGiven(id);
    if (!given)
        return std::nullopt;
    // Cuts at the first "=", so "-Svg=a=b.svg" gives "a=b.svg". An empty string means the switch
    // was given without a value; none means it was not given.
    const std::size_t equals = given->find('=');
    return equals == std::string::npos ? std::string() : given->substr(equals + 1);
}

ProgramOptions ParseProgramOptions(const std::vector<std::string>& arguments, SwitchUsers program) {
    ProgramOptions options;
    // The order of the arguments is kept in each list, which LastGiven relies on. A separate word
    // after a switch is not tied to it: "-List WORD" gives the switch List and the operand "WORD".
    for (const std::string& argument : arguments) {
        if (!LooksLikeSwitch(argument))
            options.operands_.push_back(argument);
        else if (const auto id = MatchSwitch(argument, program))
            options.given_.emplace_back(*id, argument);
        else
            options.unknown_.push_back(argument);
    }
    return options;
}

std::string NearestSwitch(std::string_view argument, SwitchUsers program) {
    if (!LooksLikeSwitch(argument))
        return "";
    std::string_view name = NamePart(argument);
    // The value is cut off whatever the kind of switch, because a mistyped name has no row to ask:
    // "-Sinse=7d" is looked up as "Sinse".
    name = name.substr(0, name.find('='));
    std::vector<std::string_view> names;
    // Only main names are offered, not the other spellings, and only those this program would
    // accept.
    for (const SwitchRow& row : kSwitchTable) {
        if (TakenBy(row.users, program))
            names.push_back(row.name);
    }
    const auto near = NearNames(name, names, 1);
    return near.empty() ? "" : "-" + near.front();
}

}  // namespace mendrake
