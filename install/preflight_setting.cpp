/*
 * Builds a PreflightSettings from three [Run] values of Mendrake.ini and one command-line switch,
 * starting at the struct's defaults and overwriting only what is given. Each text is trimmed
 * before it is judged, so a value of blanks alone leaves its default standing. The first bad value
 * throws, so a caller gets either a complete result or none.
 */
#include "install/preflight_setting.h"

#include "install/program_settings.h"
#include "platform/ascii.h"
#include "platform/command_line.h"

namespace mendrake {
namespace {

// 1048576 is 2^20, so the shift by 20 that turns MiB into bytes yields at most 2^40, well within
// 64 bits.
constexpr std::uint64_t kMaxMarginMiB = 1048576;
constexpr std::uint64_t kMaxSnapshotAgeSeconds = 2000000;

std::string Where(std::string_view key, const std::string& value) {
    return std::string(key) + "=" + value + " in section [Run] of Mendrake.ini";
}

// Digits only, as the other [Run] numbers: no sign, no unit.
std::uint64_t WholeNumber(std::string_view key, const std::string& value, std::uint64_t max,
                          std::string_view unit) {
    std::uint64_t number = 0;
    // Ten digits keep the number below 10^10, so the sum below cannot wrap for a text that is
    // accepted. The limit counts characters, not magnitude: "00000000064" has eleven and is
    // refused, though 64 is in range.
    bool valid = !value.empty() && value.size() <= 10;
    for (const char c : value) {
        if (c < '0' || c > '9') {
            valid = false;
            break;
        }
        number = number * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (!valid || number > max) {
        throw PreflightSettingError(Where(key, value) + " is not a whole number of " +
                                    std::string(unit) + " from 0 to " + std::to_string(max));
    }
    return number;
}

}  // namespace

PreflightSettings ResolvePreflightSettings(const IniFile& settings, const ProgramOptions& options) {
    PreflightSettings result;
    const std::string checks(ascii::Trim(settings.ReadString("Run", "PreflightChecks", "")));
    if (ascii::EqualsIgnoreCase(checks, "off")) {
        result.enabled = false;
    } else if (!checks.empty() && !ascii::EqualsIgnoreCase(checks, "on")) {
        throw PreflightSettingError(Where("PreflightChecks", checks) + " is neither on nor off");
    }
    // Applied after the INI value, so the switch wins over PreflightChecks=on. It does not excuse
    // a bad value: the texts above and below are still checked when the checks are off.
    if (options.Has(Switch::NoPreflight))
        result.enabled = false;
    const std::string margin(ascii::Trim(settings.ReadString("Run", "PreflightSpaceMargin", "")));
    if (!margin.empty())
        result.spaceMarginBytes = WholeNumber("PreflightSpaceMargin", margin, kMaxMarginMiB, "MiB")
                                  << 20;
    const std::string age(ascii::Trim(settings.ReadString("Run", "PreflightSnapshotAge", "")));
    if (!age.empty()) {
        result.snapshotAge = std::chrono::seconds(
            WholeNumber("PreflightSnapshotAge", age, kMaxSnapshotAgeSeconds, "seconds"));
    }
    return result;
}

PreflightSettings ProgramPreflightSettings() {
    return ResolvePreflightSettings(ProgramSettings(), ProcessOptions());
}

}  // namespace mendrake
