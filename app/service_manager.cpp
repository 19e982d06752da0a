/*
 * Chooses the service backend from the settings: systemd by default, or a command backend whose
 * services come from the same settings.
 */
#include "app/service_manager.h"

#include <stdexcept>

#include "app/service_manager_command.h"
#include "app/service_manager_systemd.h"
#include "platform/ini_file.h"

namespace mendrake {

std::unique_ptr<ServiceManager> CreateServiceManager(const IniFile& settings,
                                                     const std::string& workingDir) {
    const std::string backend = settings.ReadString("Services", "Backend", "systemd");
    // Folds only the setting's ASCII capitals, so Systemd matches systemd; the names passed in
    // must be lower case already.
    auto is = [&backend](std::string_view name) {
        if (backend.size() != name.size())
            return false;
        for (std::size_t i = 0; i < name.size(); ++i) {
            char c = backend[i];
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
            if (c != name[i])
                return false;
        }
        return true;
    };
    if (backend.empty() || is("systemd"))
        return std::make_unique<SystemdServiceManager>();
    if (is("command")) {
        return std::make_unique<CommandServiceManager>(
            CommandServiceManager::ReadServices(settings), workingDir);
    }
    // An unknown name stops here instead of falling back to systemd, so a typing error cannot
    // silently pick a different backend.
    throw std::runtime_error("Mendrake.ini: unknown service backend \"" + backend +
                             "\" in [Services] Backend (use systemd or command)");
}

}  // namespace mendrake
