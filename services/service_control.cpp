/*
 * Stops the suite service and restarts the database service before tasks run, or just makes sure
 * the database runs when stops are skipped. PrepareServices drives the sequence; ServiceControl
 * turns a move into a request to the ServiceManager, a polled wait and a final state query. In
 * MoveService that last query decides, so a refused request or a failed wait is forgiven if the
 * service gets there anyway. An empty service name stands for the database service.
 */
#include "services/service_control.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <thread>

#include "runtime/diagnostic_log.h"
#include "services/instance_marker.h"

namespace mendrake {
namespace {

constexpr const char* kSuiteServiceName = "TalvekSkyfold";
constexpr const char* kSuiteServiceNameWithBlank = "Talvek Skyfold";
constexpr const char* kSuiteMarkerName = "TalvekSkyfold";
constexpr int kSpecificExitCodeOfMissingPermissions = 1320;

std::string Name(TServiceState state) {
    return std::string(ServiceStateName(state));
}

// Tells the front end that the database may be down from its stop (or its start) until the
// start is over, whichever way the step ends.
class DatabaseDownWhile {
  public:
    explicit DatabaseDownWhile(std::function<void(bool)> tell) : tell_(std::move(tell)) {
        if (tell_)
            tell_(true);
    }
    // The callback must not throw here: destructors are noexcept by default, so an exception would
    // end the program.
    ~DatabaseDownWhile() {
        if (tell_)
            tell_(false);
    }
    DatabaseDownWhile(const DatabaseDownWhile&) = delete;
    DatabaseDownWhile& operator=(const DatabaseDownWhile&) = delete;

  private:
    std::function<void(bool)> tell_;
};

}  // namespace

ServiceControl::ServiceControl(ServiceManager& manager, std::string dbServiceName,
                               ServiceTimings timings)
    : manager_(manager), dbServiceName_(std::move(dbServiceName)), timings_(timings) {}

const std::string& ServiceControl::NameOrDB(const std::string& name) const {
    return name.empty() ? dbServiceName_ : name;
}

TServiceState ServiceControl::GetDBServiceState(const std::string& name) const {
    return manager_.QueryState(NameOrDB(name));
}

// `code` keeps its old value when the manager has no exit code to give.
bool ServiceControl::QueryServiceSpecificExitCode(const std::string& name, int& code) const {
    const auto result = manager_.QueryExitCode(NameOrDB(name));
    if (result)
        code = *result;
    return result.has_value();
}

// A time-out of 0 or less skips the loop and returns false even if the service is already in the
// wanted state; MoveService covers that case with its own queries.
bool ServiceControl::WaitForDBSvcStatus(TServiceState wanted, int timeoutSeconds,
                                        const std::string& name,
                                        const std::function<bool()>& cancelled) const {
    // The wait is measured on the clock, so slow state queries do not stretch it.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(std::max(timeoutSeconds, 0));
    bool firstPoll = true;
    while (std::chrono::steady_clock::now() < deadline) {
        const TServiceState state = GetDBServiceState(name);
        if (state == wanted)
            return true;
        // Right after a request the service may still show its old state, so the first poll
        // tolerates it. From the second poll on, ssRunning while waiting for ssStopped, or the
        // reverse, ends the wait early; other states keep it going.
        if (firstPoll) {
            firstPoll = false;
        } else if ((wanted == TServiceState::ssStopped && state == TServiceState::ssRunning) ||
                   (wanted == TServiceState::ssRunning && state == TServiceState::ssStopped)) {
            break;  // the service moved the wrong way: no point in waiting any longer
        }
        // Asked after the state, so a service that has arrived counts as a success even if the run
        // was cancelled meanwhile.
        if (cancelled && cancelled()) {
            LogToFile("WaitForDBSvcStatus(" + Name(wanted) + ") given up: the run was cancelled");
            return false;
        }
        std::this_thread::sleep_for(timings_.pollStep);
    }
    LogToFile("WaitForDBSvcStatus(" + Name(wanted) +
              ") failed - current status: " + Name(GetDBServiceState(name)));
    return false;
}

bool ServiceControl::StopDBService(int timeoutSeconds, const std::string& name,
                                   const std::function<bool()>& cancelled) const {
    return MoveService(NameOrDB(name), TServiceState::ssStopped, timeoutSeconds, cancelled);
}

bool ServiceControl::StartDBService(int timeoutSeconds, const std::string& name) const {
    const std::string service = NameOrDB(name);
    if (MoveService(service, TServiceState::ssRunning, timeoutSeconds))
        return true;
    int code = 0;
    if (name.empty() && QueryServiceSpecificExitCode(name, code) &&
        code == kSpecificExitCodeOfMissingPermissions) {
        LogToFile("DEV: FixNetworkServicePermissions works only in Skyf...");
    }
    return false;
}

bool ServiceControl::MoveService(const std::string& service, TServiceState wanted,
                                 int timeoutSeconds, const std::function<bool()>& cancelled) const {
    const bool stop = wanted == TServiceState::ssStopped;
    if (GetDBServiceState(service) == wanted) {
        LogToFile(service + (stop ? " already stopped" : " already running"));
        return true;
    }
    const bool requested = stop ? manager_.Stop(service) : manager_.Start(service);
    if (!requested)
        LogToFile(std::string(stop ? "StopServiceByName(" : "StartServiceByName(") + service +
                  ") failed!");
    const std::string verb = stop ? "Stop service " : "Start service ";
    if (WaitForDBSvcStatus(wanted, timeoutSeconds, service, cancelled)) {
        LogToFile(verb + service + " succeeded");
    } else {
        LogToFile(verb + service + " failed due to " + std::to_string(timeoutSeconds) +
                  "s timeout or error");
    }
    // Asked afresh, so the result can be true although the wait was logged as failed, if the
    // service arrived after the last poll.
    return GetDBServiceState(service) == wanted;
}

// ssUnknown for the first name selects the one with a blank, without a check that the manager
// knows that one. The choice is made anew on each call.
std::string ServiceControl::GetSuiteServiceName() const {
    return manager_.QueryState(kSuiteServiceName) != TServiceState::ssUnknown
               ? kSuiteServiceName
               : kSuiteServiceNameWithBlank;
}

TServiceState ServiceControl::GetSuiteServiceState() const {
    return manager_.QueryState(GetSuiteServiceName());
}

// Throws when the suite refuses the stop command or does not stop, and when the database is not
// running at the end; beforeAction can end the step by throwing too. With skipStops neither
// service is stopped and no marker is taken.
void PrepareServices(const ServiceControl& services, InstanceMarkers& markers,
                     const TLogProc& doLog, bool skipStops,
                     const std::function<void()>& beforeAction, const ServiceStepWatch& watch) {
    const auto& timings = services.Timings();
    const auto check = [&] {
        if (beforeAction)
            beforeAction();
    };
    std::optional<DatabaseDownWhile> down;
    doLog("Skyfold service status = " + Name(services.GetSuiteServiceState()));
    if (!skipStops) {
        if (services.GetSuiteServiceState() != TServiceState::ssStopped) {
            check();
            doLog("Stopping Skyfold service...");
            // Sent directly so that a refusal ends the step at once, where StopDBService would
            // just log it. StopDBService then does the waiting, and repeats the request if the
            // service has not stopped yet.
            if (!services.Manager().Stop(services.GetSuiteServiceName())) {
                throw std::runtime_error("Unable send stop command to Skyfold service: " +
                                         Name(services.GetSuiteServiceState()));
            }
            services.StopDBService(timings.suiteStopSeconds, services.GetSuiteServiceName(),
                                   watch.cancelled);
            check();  // a cancel that gave the wait up ends the step here
            const TServiceState suiteState = services.GetSuiteServiceState();
            if (suiteState != TServiceState::ssStopped) {
                throw std::runtime_error("Unable to stop Skyfold service: " + Name(suiteState));
            }
            doLog("Stopping Skyfold service... OK");
        }
        check();
        // Keeps the suite from coming back while tasks run; held until the program exits.
        markers.CheckInstanceMarker(kSuiteMarkerName, false);
        // Comes after check and the marker, which can both throw, so the front end is not told of
        // a downtime that never began. No cancel is looked at from here on, so a cancelled run
        // does not leave the database stopped before its start.
        down.emplace(watch.databaseDown);
        doLog("Stopping database service...");
        // The result is not used: a database that did not stop is simply found running by the
        // start below.
        services.StopDBService(timings.dbStopSeconds);
        std::this_thread::sleep_for(timings.stopStartPause);
    } else {
        check();
        down.emplace(watch.databaseDown);
    }
    doLog("Starting database service...");
    services.StartDBService(timings.dbStartSeconds);
    const TServiceState dbState = services.GetDBServiceState();
    if (dbState != TServiceState::ssRunning) {
        throw std::runtime_error("Unable to start database service: " + Name(dbState));
    }
    doLog("Starting database service... OK");
}

}  // namespace mendrake
