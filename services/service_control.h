#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "runtime/log_proc.h"
#include "services/service_manager.h"
#include "services/service_state.h"

namespace mendrake {

class InstanceMarkers;

// The waits of the service step. The program always uses these lengths; tests shorten them.
struct ServiceTimings {
    int suiteStopSeconds = 360;
    int dbStopSeconds = 60;
    int dbStartSeconds = 60;
    std::chrono::milliseconds pollStep{250};
    std::chrono::milliseconds stopStartPause{500};
};

// The service routines around a task: query, stop and start a service and wait for the wanted
// state. A routine called with an empty name acts on the database service (the installation
// settings' service name). Only the diagnostic log hears from them.
class ServiceControl {
  public:
    ServiceControl(ServiceManager& manager, std::string dbServiceName, ServiceTimings timings = {});

    TServiceState GetDBServiceState(const std::string& name = {}) const;
    bool QueryServiceSpecificExitCode(const std::string& name, int& code) const;
    // `cancelled` (when given) is asked between the polls: true gives the wait up.
    bool WaitForDBSvcStatus(TServiceState wanted, int timeoutSeconds, const std::string& name,
                            const std::function<bool()>& cancelled = {}) const;
    bool StopDBService(int timeoutSeconds, const std::string& name = {},
                       const std::function<bool()>& cancelled = {}) const;
    bool StartDBService(int timeoutSeconds, const std::string& name = {}) const;

    // "TalvekSkyfold" when the service manager knows it, otherwise "Talvek Skyfold"; asked anew
    // at every call.
    std::string GetSuiteServiceName() const;
    TServiceState GetSuiteServiceState() const;

    ServiceManager& Manager() const { return manager_; }
    const std::string& DBServiceName() const { return dbServiceName_; }
    const ServiceTimings& Timings() const { return timings_; }

  private:
    const std::string& NameOrDB(const std::string& name) const;
    // Stop or start with the diagnostic-log lines of both; true when the service ends up there.
    bool MoveService(const std::string& service, TServiceState wanted, int timeoutSeconds,
                     const std::function<bool()>& cancelled = {}) const;

    ServiceManager& manager_;
    const std::string dbServiceName_;
    const ServiceTimings timings_;
};

// What the service step lets a front end see of it while a cancel is possible.
struct ServiceStepWatch {
    // Asked between the polls of the suite's stop, which may take minutes: true gives the wait
    // up, and `beforeAction` then ends the step before the database is touched. The database's
    // own stop is never given up: its start can only follow a finished stop.
    std::function<bool()> cancelled;
    // Told true just before the database's stop is asked for and false once its start is over,
    // whichever way it went: while true, ending the program would leave the database down.
    std::function<void(bool down)> databaseDown;
};

// The service step before every task: the suite's server service stopped (and its marker
// taken), the database service stopped and started again. With `skipStops` (a debugger, or the
// switch "SkipCheckServiceStatus") only the start remains. Logs through `doLog`; throws
// std::runtime_error when the services cannot be brought into those states.
// `beforeAction` is called before the suite's stop, before the database's stop and, without the
// stops, before the database's start; whatever it throws ends the step there (a cancelled run
// touches no service more). Once the database was stopped its start always follows, so the step
// never leaves the database down.
void PrepareServices(const ServiceControl& services, InstanceMarkers& markers,
                     const TLogProc& doLog, bool skipStops,
                     const std::function<void()>& beforeAction = {},
                     const ServiceStepWatch& watch = {});

}  // namespace mendrake
