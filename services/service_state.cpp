/*
 * Spells a service state as its enumerator; the views point to literals, so they never dangle.
 */
#include "services/service_state.h"

namespace mendrake {

std::string_view ServiceStateName(TServiceState state) {
    switch (state) {
        case TServiceState::ssStopped:
            return "ssStopped";
        case TServiceState::ssStartPending:
            return "ssStartPending";
        case TServiceState::ssStopPending:
            return "ssStopPending";
        case TServiceState::ssRunning:
            return "ssRunning";
        case TServiceState::ssContinuePending:
            return "ssContinuePending";
        case TServiceState::ssPausePending:
            return "ssPausePending";
        case TServiceState::ssPaused:
            return "ssPaused";
        case TServiceState::ssUnknown:
            // There is no default label, so compilers can warn about a new state without a case.
            // Values outside the enumeration also end at the return below.
            break;
    }
    return "ssUnknown";
}

}  // namespace mendrake
