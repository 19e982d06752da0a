#pragma once

#include <string>
#include <string_view>

#include "services/service_manager.h"

namespace mendrake {

// Services of systemd, reached through systemctl (no shell): "show" for the state and the main
// process's exit status, "start --no-block" and "stop --no-block" for the requests. A name
// without a unit suffix gets ".service".
class SystemdServiceManager : public ServiceManager {
  public:
    // `systemctl` is the program to run; tests may name a stand-in.
    explicit SystemdServiceManager(std::string systemctl = "systemctl");

    TServiceState QueryState(const std::string& name) override;
    bool Start(const std::string& name) override;
    bool Stop(const std::string& name) override;
    std::optional<int> QueryExitCode(const std::string& name) override;

    // The state that systemd's LoadState and ActiveState describe.
    static TServiceState StateFromUnitProperties(std::string_view loadState,
                                                 std::string_view activeState);

  private:
    struct UnitStatus {
        bool queried = false;
        std::string loadState;
        std::string activeState;
        std::string execMainStatus;
    };
    UnitStatus Show(const std::string& name);
    bool Request(const char* verb, const std::string& name);

    std::string systemctl_;
};

}  // namespace mendrake
