#include "window/window_switches.h"

#include <string_view>

#include "platform/ascii.h"

namespace mendrake::window {
namespace {

constexpr std::string_view kSwitches[] = {
    "MonitorMainThreadHangs",
    "SkipCheckServiceStatus",
    "SkipClearPostgresEnvVariables",
    "SQLMonitor",
    "SQLMonitorFull",
    "DBEnable_sslrootcert",
    "DBEnable_sslcrl",
};
constexpr std::string_view kLockTimeout = "LockTimeout";

bool IsSwitch(const std::string& argument) {
    return !argument.empty() && (argument.front() == '-' || argument.front() == '/');
}

bool IsKnown(const std::string& argument) {
    const std::string_view name = std::string_view(argument).substr(1);
    for (const std::string_view known : kSwitches) {
        if (ascii::EqualsIgnoreCase(name, known))
            return true;
    }
    // Its value is checked when a run starts, with a message of its own.
    const std::string_view bare = name.substr(0, name.find('='));
    return ascii::EqualsIgnoreCase(bare, kLockTimeout);
}

}  // namespace

std::vector<std::string> UnknownWindowSwitches(const std::vector<std::string>& arguments) {
    std::vector<std::string> unknown;
    for (const std::string& argument : arguments) {
        if (IsSwitch(argument) && !IsKnown(argument))
            unknown.push_back(argument);
    }
    return unknown;
}

}  // namespace mendrake::window
