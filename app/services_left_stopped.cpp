/*
 * Turns the current service states into closing lines for a run: each stopped service gets one,
 * and the settings decide which start command, if any, it carries.
 */
#include "app/services_left_stopped.h"

#include "platform/ascii.h"
#include "platform/ini_file.h"
#include "services/service_control.h"
#include "services/service_state.h"

namespace mendrake {
namespace {

std::string StartCommand(const IniFile& settings, const std::string& name) {
    if (ascii::EqualsIgnoreCase(ascii::Trim(settings.ReadString("Services", "Backend", "systemd")),
                                "command")) {
        for (const std::string& section : settings.SectionNames()) {
            // Taken before the prefix is tested, so the cut is clamped: "General" has 7
            // characters, and substr(8) on it would throw.
            const std::string_view rest =
                std::string_view(section).substr(std::min<std::size_t>(section.size(), 8));
            if (ascii::StartsWithIgnoreCase(section, "Service ") &&
                ascii::EqualsIgnoreCase(ascii::Trim(rest), name)) {
                // The first matching section decides; without a "Start" value the result is empty,
                // and the caller's line ends after "stopped.".
                return settings.ReadString(section, "Start", "");
            }
        }
        return "";
    }
    // Reached for every backend value but "command"; a name already ending in ".service" keeps its
    // single suffix.
    return "systemctl start " + (name.ends_with(".service") ? name : name + ".service");
}

}  // namespace

std::vector<std::string> ServicesLeftStoppedLines(const ServiceControl& services,
                                                  const IniFile& settings) {
    std::vector<std::string> lines;
    for (const std::string& name : {services.GetSuiteServiceName(), services.DBServiceName()}) {
        // An unknown state is passed over too, so a line appears only for a confirmed stop.
        if (services.GetDBServiceState(name) != TServiceState::ssStopped)
            continue;
        const std::string command = StartCommand(settings, name);
        lines.push_back("The run left " + name + " stopped" +
                        (command.empty() ? std::string(".") : "; start it again with: " + command));
    }
    return lines;
}

}  // namespace mendrake
