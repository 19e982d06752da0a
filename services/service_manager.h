#pragma once

#include <memory>
#include <optional>
#include <string>

#include "services/service_state.h"

namespace mendrake {

class IniFile;

// The machine's service manager as the service routines need it: query, start and stop by name
// and read a service's last exit code. Start and Stop send the request and return as soon as it
// is accepted; waiting for the wanted state is the caller's business. Nothing here throws for a
// failure of the service or the manager: a query that fails is ssUnknown, a request that fails
// is false, and the details go to the diagnostic log.
class ServiceManager {
  public:
    virtual ~ServiceManager() = default;

    virtual TServiceState QueryState(const std::string& name) = 0;
    virtual bool Start(const std::string& name) = 0;
    virtual bool Stop(const std::string& name) = 0;
    virtual std::optional<int> QueryExitCode(const std::string& name) = 0;
};

// The backend that Mendrake.ini's [Services] Backend names: "systemd" (also when the key is
// missing) or "command". Throws std::runtime_error for another name.
std::unique_ptr<ServiceManager> CreateServiceManager(const IniFile& settings,
                                                     const std::string& workingDir);

}  // namespace mendrake
