#pragma once

// The checks on the database before a task's first statement, read-only on the run's
// connection: the free space a table rewrite needs, snapshots that hold back cleanup, invalid
// indexes before CLUSTER or REINDEX, the transaction ID and multixact age, the server's encoding,
// and the services the task stops or starts. A run refuses on a finding that refuses and logs the
// warnings; "mendrake-cli -Check TASK" prints them with the figures they were found by.

#include <string>
#include <string_view>
#include <vector>

#include "install/preflight_setting.h"
#include "platform/error.h"
#include "tasks/catalogue/preflight_rules.h"

namespace mendrake {

class TDB_Engine_Session_Base;
class ServiceManager;

// The start of a run's line for a warning.
inline constexpr std::string_view kPreflightWarningPrefix = "Pre-flight warning: ";

// A run refused by a finding: its message is the finding's text (several joined by "; ").
class PreflightRefusedError : public Error {
  public:
    using Error::Error;
};

// The findings for the task of the plan, in the order above, with the figures they were found
// by. `services` may be null: the services are then not checked. A run computes its plan once
// and hands it to each round of checks.
PreflightReport RunPreflightChecks(TDB_Engine_Session_Base& session, const TaskPlan& plan,
                                   const PreflightSettings& settings, ServiceManager* services);

// The findings alone for a task by name (a catalogue name, "!" in front for a trial).
std::vector<PreflightFinding> RunPreflightChecks(TDB_Engine_Session_Base& session,
                                                 std::string_view task,
                                                 const PreflightSettings& settings,
                                                 ServiceManager* services);

}  // namespace mendrake
