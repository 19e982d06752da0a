/*
 * Works out the lock timeout from the command line or, failing that, from the settings.
 * ResolveLockTimeout picks the source, and Parse turns its text into seconds or throws an error
 * that names the source. ProgramLockTimeout applies this to the running program.
 */
#include "install/lock_timeout_setting.h"

#include "install/program_settings.h"
#include "platform/command_line.h"

namespace mendrake {
namespace {

// Digits only: no sign, no blanks, no unit, so "-1", "2s" and "0x10" are refused rather than
// read as something the user did not mean.
std::optional<int> WholeSeconds(std::string_view text) {
    // Ten digits fit easily in a long long, so the sum below cannot overflow before the range
    // check. "2000000" passes and "2000001" is refused.
    if (text.empty() || text.size() > 10)
        return std::nullopt;
    long long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value > kMaxLockTimeoutSeconds)
        return std::nullopt;
    return static_cast<int>(value);
}

std::chrono::seconds Parse(std::string_view text, const std::string& where) {
    if (const auto seconds = WholeSeconds(text))
        return std::chrono::seconds(*seconds);
    throw LockTimeoutSettingError(where + " is not a whole number of seconds from 0 to " +
                                  std::to_string(kMaxLockTimeoutSeconds) +
                                  " (0 waits for locks as long as it takes)");
}

}  // namespace

std::chrono::seconds ResolveLockTimeout(const IniFile& settings, const ProgramOptions& options) {
    // A given switch settles the matter: the setting is then not read, so a bad value there raises
    // no error.
    if (const std::optional<std::string> given = options.LastGiven(Switch::LockTimeout)) {
        const auto equals = given->find('=');
        if (equals == std::string::npos) {
            throw LockTimeoutSettingError("The switch " + *given +
                                          " needs a number of seconds: -LockTimeout=N");
        }
        // An empty number after the equals sign is refused by Parse, unlike an empty setting,
        // which means 0.
        return Parse(std::string_view(*given).substr(equals + 1), "The switch " + *given);
    }
    const std::string value = settings.ReadString("Run", "LockTimeout", "");
    if (value.empty())
        return std::chrono::seconds(0);
    return Parse(value, "LockTimeout=" + value + " in section [Run] of Mendrake.ini");
}

std::chrono::seconds ProgramLockTimeout() {
    return ResolveLockTimeout(ProgramSettings(), ProcessOptions());
}

}  // namespace mendrake
