#pragma once

#include <chrono>
#include <map>
#include <string>

#include "services/service_manager.h"

namespace mendrake {

// Service command lines of one service: Mendrake.ini's [Service NAME] section.
struct ServiceCommands {
    std::string start;
    std::string stop;
    std::string status;
    std::string exitCode;  // optional: prints the service's last exit code
};

// Services driven by command lines (Mendrake.ini [Service NAME]: Start=, Stop=, Status=,
// ExitCode=), for machines without systemd and for the tests and the demo. Each command line is
// split into words by SplitCommandLine (no shell) and runs in the installation folder.
//
// Status follows the LSB init-script rule: exit 0 running, 3 stopped, anything else unknown.
// Services that pass through intermediate states may report them from the range that LSB leaves
// to applications: 150 + the state's value (151 stopped, 152 start pending, 153 stop pending,
// 154 running, 155 continue pending, 156 pause pending, 157 paused).
// Start and Stop succeed when their command exits with 0. ExitCode prints a decimal number.
// A service without a section, or a section without the command, is unknown to this manager.
class CommandServiceManager : public ServiceManager {
  public:
    struct Limits {
        std::chrono::milliseconds query{30000};     // Status and ExitCode commands
        std::chrono::milliseconds request{120000};  // Start and Stop commands
    };

    CommandServiceManager(std::map<std::string, ServiceCommands> services, std::string workingDir,
                          Limits limits);
    CommandServiceManager(std::map<std::string, ServiceCommands> services, std::string workingDir)
        : CommandServiceManager(std::move(services), std::move(workingDir), Limits{}) {}

    // Every [Service NAME] section of the settings.
    static std::map<std::string, ServiceCommands> ReadServices(const IniFile& settings);

    static TServiceState StateFromStatusExitCode(int exitCode);

    TServiceState QueryState(const std::string& name) override;
    bool Start(const std::string& name) override;
    bool Stop(const std::string& name) override;
    std::optional<int> QueryExitCode(const std::string& name) override;

  private:
    const ServiceCommands* Find(const std::string& name) const;
    bool Request(const std::string& name, const std::string ServiceCommands::*command,
                 const char* key);

    std::map<std::string, ServiceCommands> services_;  // keys in ASCII lower case
    std::string workingDir_;
    Limits limits_;
};

}  // namespace mendrake
