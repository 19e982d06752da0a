/*
 * Drives services through configured command lines. ReadServices turns the settings' sections into
 * a table; each later call looks its service up there, runs one command and translates the process
 * result into a state, a success flag or a number. The constructor and Find both lower-case the
 * name, and a lookup works only while they agree on that. Failures come back as values, never as a
 * state that was guessed.
 */
#include "services/service_manager_command.h"

#include <charconv>
#include <stdexcept>
#include <string_view>

#include "platform/ascii.h"
#include "platform/ini_file.h"
#include "platform/process_spawn.h"
#include "runtime/diagnostic_log.h"

namespace mendrake {
namespace {

// In lower case because the start of a section name is lowered before the comparison; the blank
// keeps a section such as "Services" out.
constexpr std::string_view kSectionPrefix = "service ";

// Runs one configured command line; a line that cannot be split or run is logged.
ProcessResult RunCommandLine(const std::string& commandLine, const std::string& workingDir,
                             std::chrono::milliseconds timeout, bool captureOutput) {
    ProcessResult result;
    std::vector<std::string> argv;
    try {
        argv = SplitCommandLine(commandLine);
    } catch (const std::invalid_argument& e) {
        // Only the error text is filled in, so a line that cannot be split reaches the callers as
        // a result and not as an exception; they write the log line from it.
        result.error = e.what();
        return result;
    }
    return RunProcess(
        argv, {.workingDir = workingDir, .captureOutput = captureOutput, .timeout = timeout});
}

}  // namespace

CommandServiceManager::CommandServiceManager(std::map<std::string, ServiceCommands> services,
                                             std::string workingDir, Limits limits)
    : workingDir_(std::move(workingDir)), limits_(limits) {
    // Names that differ only in case share one entry, and the last in map order wins: of "DB" and
    // "db" the commands of "db" stay, since capitals sort first.
    for (auto& [name, commands] : services)
        services_[ascii::ToLower(name)] = std::move(commands);
}

std::map<std::string, ServiceCommands> CommandServiceManager::ReadServices(
    const IniFile& settings) {
    std::map<std::string, ServiceCommands> services;
    for (const auto& section : settings.SectionNames()) {
        if (section.size() <= kSectionPrefix.size() ||
            ascii::ToLower(section.substr(0, kSectionPrefix.size())) != kSectionPrefix) {
            continue;
        }
        const std::string name(
            ascii::Trim(std::string_view(section).substr(kSectionPrefix.size())));
        // The first section of a name wins. This comparison is case-sensitive, so "DB" and "db"
        // both pass here and meet only in the constructor.
        if (name.empty() || services.contains(name))
            continue;
        services[name] = ServiceCommands{
            .start = settings.ReadString(section, "Start", ""),
            .stop = settings.ReadString(section, "Stop", ""),
            .status = settings.ReadString(section, "Status", ""),
            .exitCode = settings.ReadString(section, "ExitCode", ""),
        };
    }
    return services;
}

TServiceState CommandServiceManager::StateFromStatusExitCode(int exitCode) {
    if (exitCode == 0)
        return TServiceState::ssRunning;
    if (exitCode == 3)
        return TServiceState::ssStopped;
    // The cast relies on the numbers of TServiceState: 153 - 150 = 3 is ssStopPending. 150 itself
    // falls through to ssUnknown.
    if (exitCode >= 151 && exitCode <= 157)
        return static_cast<TServiceState>(exitCode - 150);
    return TServiceState::ssUnknown;
}

// The pointer leads into services_, which is filled in the constructor and not changed afterwards,
// so it holds as long as the manager does.
const ServiceCommands* CommandServiceManager::Find(const std::string& name) const {
    const auto it = services_.find(ascii::ToLower(name));
    return it == services_.end() ? nullptr : &it->second;
}

TServiceState CommandServiceManager::QueryState(const std::string& name) {
    const ServiceCommands* commands = Find(name);
    if (commands == nullptr || commands->status.empty())
        return TServiceState::ssUnknown;
    const auto result = RunCommandLine(commands->status, workingDir_, limits_.query, false);
    if (!result.started || result.timedOut) {
        LogToFile("Service " + name + ": Status command failed: " + result.error);
        return TServiceState::ssUnknown;
    }
    // A command ended by a signal gave no answer of its own, so its exit code is not read; a 0
    // there would pass for ssRunning.
    return result.signal != 0 ? TServiceState::ssUnknown : StateFromStatusExitCode(result.exitCode);
}

// Start and Stop share this: the member pointer selects the command line, and `key` names it in
// the log.
bool CommandServiceManager::Request(const std::string& name,
                                    const std::string ServiceCommands::*command, const char* key) {
    const ServiceCommands* commands = Find(name);
    if (commands == nullptr || (commands->*command).empty()) {
        LogToFile("Service " + name + ": no " + key + " command in [Service " + name +
                  "] of Mendrake.ini");
        return false;
    }
    const auto result = RunCommandLine(commands->*command, workingDir_, limits_.request, false);
    if (!result.Succeeded()) {
        LogToFile("Service " + name + ": " + key + " command failed: " + result.error);
    }
    return result.Succeeded();
}

bool CommandServiceManager::Start(const std::string& name) {
    return Request(name, &ServiceCommands::start, "Start");
}

bool CommandServiceManager::Stop(const std::string& name) {
    return Request(name, &ServiceCommands::stop, "Stop");
}

std::optional<int> CommandServiceManager::QueryExitCode(const std::string& name) {
    const ServiceCommands* commands = Find(name);
    if (commands == nullptr || commands->exitCode.empty())
        return std::nullopt;
    const auto result = RunCommandLine(commands->exitCode, workingDir_, limits_.query, true);
    if (!result.Succeeded()) {
        LogToFile("Service " + name + ": ExitCode command failed: " + result.error);
        return std::nullopt;
    }
    // Trimming removes the line end that commands usually print: "1067\n" gives 1067.
    const auto text = ascii::Trim(result.output);
    int code = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), code);
    // The whole text must be one number that fits an int; "12 abc", an empty output or an overflow
    // gives no code rather than a partial one.
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return code;
}

}  // namespace mendrake
