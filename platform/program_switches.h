#pragma once

// The switches of both programs, declared once: the CLI's usage, the manual page and the shell
// completion (both read from the usage), the window's check for unknown switches and every
// reader of a switch come from this table. A switch is "-Name", "/Name" or "--Name", the letter
// case of Name ignored; one that takes a value in the same argument is "-Name=VALUE".

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mendrake {

enum class Switch {
    List,
    Plan,
    Check,
    History,
    Since,
    Id,
    Svg,
    Health,
    EncryptDBPassword,
    DecryptServerConfig,
    ShowSecrets,
    Help,
    Version,
    SkipCheckServiceStatus,
    SkipClearPostgresEnvVariables,
    SQLMonitor,
    SQLMonitorFull,
    MonitorMainThreadHangs,
    Json,
    DBEnable_sslrootcert,
    DBEnable_sslcrl,
    LockTimeout,
    NoPreflight,
};

// Which programs take a switch; any other program reports it as unknown.
enum class SwitchUsers { Cli = 1, Window = 2, Both = 3 };

constexpr bool TakenBy(SwitchUsers users, SwitchUsers program) {
    return (static_cast<int>(users) & static_cast<int>(program)) != 0;
}

// What follows a switch. `Attached`: "=VALUE" in the same argument ("-LockTimeout=5"); the
// others name what the arguments that are not switches mean with it, for the usage and the
// shell completion (a task name is completed, a word or a number is not).
enum class SwitchValue { None, Attached, TaskName, OptionalWord, OptionalCount };

struct SwitchRow {
    Switch id;
    std::string_view name;        // the spelling the usage shows, without the "-"
    std::string_view otherNames;  // further spellings as the usage shows them, "" for none
    SwitchValue value;
    std::string_view valueText;  // how the usage shows the value: "=N", " TASKNAME", ...
    SwitchUsers users;
    std::string_view help;  // the usage's line for it
};

// In the order of the usage. A new switch: a value of Switch and a row here.
std::span<const SwitchRow> SwitchTable();
const SwitchRow& SwitchRowOf(Switch id);

// Whether an argument is written as a switch: "-", "/" or "--" in front.
bool LooksLikeSwitch(std::string_view argument);

// The one matcher: the table's switch the argument spells for `program`, if any ("-Name",
// "/Name", "--Name" in any letter case, and "-Name=VALUE" for one with an attached value; the
// value itself is checked by the switch's reader).
std::optional<Switch> MatchSwitch(std::string_view argument, SwitchUsers program);

// The command line, parsed once with the table.
class ProgramOptions {
  public:
    bool Has(Switch id) const;
    // The last argument given for the switch, as typed ("-LockTimeout=5").
    std::optional<std::string> LastGiven(Switch id) const;
    // What follows the "=" of the last argument given for the switch ("5" of "-LockTimeout=5";
    // "" when it has no "="); none when the switch was not given.
    std::optional<std::string> AttachedValue(Switch id) const;
    // The arguments that are not switches, in order (task names, numbers, words).
    const std::vector<std::string>& Operands() const { return operands_; }
    // The arguments written as switches that the program does not take, in order.
    const std::vector<std::string>& Unknown() const { return unknown_; }

  private:
    friend ProgramOptions ParseProgramOptions(const std::vector<std::string>& arguments,
                                              SwitchUsers program);
    std::vector<std::pair<Switch, std::string>> given_;
    std::vector<std::string> operands_;
    std::vector<std::string> unknown_;
};

ProgramOptions ParseProgramOptions(const std::vector<std::string>& arguments, SwitchUsers program);

// For an unknown switch: the program's switch it was most likely meant to be ("-Name"), by edit
// distance of the name, or "" when none is near.
std::string NearestSwitch(std::string_view argument, SwitchUsers program);

}  // namespace mendrake
