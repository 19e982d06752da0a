/*
 * Queries and controls systemd units by running systemctl as a child process. Both queries go
 * through Show, which asks anew each time and keeps nothing, so a state and an exit code read one
 * after the other may describe different moments. Start and Stop go through Request, whose success
 * does not mean that the service got there; the caller has to poll QueryState for that. Failed
 * requests are logged, failed queries are not.
 */
#include "services/service_manager_systemd.h"

#include <charconv>
#include <vector>

#include "platform/process_spawn.h"
#include "runtime/diagnostic_log.h"

namespace mendrake {
namespace {

constexpr std::chrono::milliseconds kShowTimeout{30000};
// Covers only systemctl handing over the request, not the service's own start or stop, because of
// --no-block.
constexpr std::chrono::milliseconds kRequestTimeout{60000};

// Text after the last dot counts as a suffix unless it holds a slash or a blank, and it is not
// compared with systemd's unit types: "db.socket" and "app.v2" stay as they are, "db" becomes
// "db.service".
std::string UnitName(const std::string& name) {
    const auto dot = name.rfind('.');
    const bool hasSuffix = dot != std::string::npos && dot + 1 < name.size() &&
                           name.find_first_of("/ ", dot) == std::string::npos;
    return hasSuffix ? name : name + ".service";
}

}  // namespace

SystemdServiceManager::SystemdServiceManager(std::string systemctl)
    : systemctl_(std::move(systemctl)) {}

TServiceState SystemdServiceManager::StateFromUnitProperties(std::string_view loadState,
                                                             std::string_view activeState) {
    // This test has to come first: systemd reports a unit it does not know as "inactive", which
    // would otherwise read as ssStopped.
    if (loadState != "loaded")
        return TServiceState::ssUnknown;
    if (activeState == "active" || activeState == "reloading")
        return TServiceState::ssRunning;
    if (activeState == "inactive" || activeState == "failed")
        return TServiceState::ssStopped;
    if (activeState == "activating")
        return TServiceState::ssStartPending;
    if (activeState == "deactivating")
        return TServiceState::ssStopPending;
    return TServiceState::ssUnknown;
}

SystemdServiceManager::UnitStatus SystemdServiceManager::Show(const std::string& name) {
    UnitStatus status;
    // The "--" ends the options, so a name that begins with a dash is still taken as a unit.
    const auto result = RunProcess(
        {systemctl_, "show", "-p", "LoadState,ActiveState,ExecMainStatus", "--", UnitName(name)},
        {.workingDir = {}, .captureOutput = true, .timeout = kShowTimeout});
    if (!result.Succeeded())
        return status;
    status.queried = true;
    std::string_view rest = result.output;
    while (!rest.empty()) {
        // Without a further line end, `end` is npos: the line is then all that remains, and
        // emptying `rest` ends the loop.
        const auto end = rest.find('\n');
        const auto line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        // Lines are recognised by key, so their order does not matter, and the split at the first
        // "=" leaves later ones in the value.
        const auto eq = line.find('=');
        if (eq == std::string_view::npos)
            continue;
        const auto key = line.substr(0, eq);
        const std::string value(line.substr(eq + 1));
        if (key == "LoadState")
            status.loadState = value;
        if (key == "ActiveState")
            status.activeState = value;
        if (key == "ExecMainStatus")
            status.execMainStatus = value;
    }
    return status;
}

TServiceState SystemdServiceManager::QueryState(const std::string& name) {
    const auto status = Show(name);
    if (!status.queried)
        return TServiceState::ssUnknown;
    return StateFromUnitProperties(status.loadState, status.activeState);
}

std::optional<int> SystemdServiceManager::QueryExitCode(const std::string& name) {
    const auto status = Show(name);
    // An exit status shown for a unit that is not loaded says nothing about a run, so it is not
    // passed on.
    if (!status.queried || status.loadState != "loaded")
        return std::nullopt;
    const auto& text = status.execMainStatus;
    int code = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), code);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return code;
}

bool SystemdServiceManager::Request(const char* verb, const std::string& name) {
    const auto result =
        RunProcess({systemctl_, verb, "--no-block", "--", UnitName(name)},
                   {.workingDir = {}, .captureOutput = false, .timeout = kRequestTimeout});
    if (!result.Succeeded()) {
        LogToFile(std::string("systemctl ") + verb + " " + UnitName(name) +
                  " failed: " + result.error);
    }
    return result.Succeeded();
}

bool SystemdServiceManager::Start(const std::string& name) {
    return Request("start", name);
}

bool SystemdServiceManager::Stop(const std::string& name) {
    return Request("stop", name);
}

}  // namespace mendrake
