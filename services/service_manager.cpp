/*
 * Turns the configured backend name into a ServiceManager that the caller owns.
 */
#include "services/service_manager.h"

#include <stdexcept>

#include "platform/ascii.h"
#include "platform/ini_file.h"
#include "services/service_manager_command.h"
#include "services/service_manager_systemd.h"

namespace mendrake {

std::unique_ptr<ServiceManager> CreateServiceManager(const IniFile& settings,
                                                     const std::string& workingDir) {
    const std::string backend = settings.ReadString("Services", "Backend", "systemd");
    // Case does not matter: "SystemD" and "systemd" choose the same backend.
    auto is = [&backend](std::string_view name) { return ascii::EqualsIgnoreCase(backend, name); };
    // An empty value counts as systemd instead of reaching the throw below.
    if (backend.empty() || is("systemd"))
        return std::make_unique<SystemdServiceManager>();
    if (is("command")) {
        // The service sections are read once, here; the manager keeps its own copy of them.
        return std::make_unique<CommandServiceManager>(
            CommandServiceManager::ReadServices(settings), workingDir);
    }
    throw std::runtime_error("Mendrake.ini: unknown service backend \"" + backend +
                             "\" in [Services] Backend (use systemd or command)");
}

}  // namespace mendrake
