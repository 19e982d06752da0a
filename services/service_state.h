#pragma once

#include <string_view>

namespace mendrake {

// A service's state as the service routines report it. Values 1 to 7 are the service states of
// the suite's original platform; their names appear in log lines and error texts.
enum class TServiceState {
    ssUnknown = 0,  // the service manager or the service could not be reached, or the query failed
    ssStopped = 1,
    ssStartPending = 2,
    ssStopPending = 3,
    ssRunning = 4,
    ssContinuePending = 5,
    ssPausePending = 6,
    ssPaused = 7,
};

// "ssStopped", "ssRunning", ...
std::string_view ServiceStateName(TServiceState state);

}  // namespace mendrake
