#pragma once

#include <iosfwd>

#include "config/json.h"
#include "tasks/catalogue/preflight_rules.h"
#include "tasks/catalogue/task_plan.h"

namespace mendrake::cli {

// The exit status of "-Check": kExitSuccess when nothing is in the way, kExitRunFailed when a
// finding refuses the run, kExitCheckWarnings for warnings only.
int CheckExitStatus(const PreflightReport& report);

// The text of "-Check": the line naming the checks, one line a figure, then the findings one a
// line ("ERROR: " for one that refuses the run, "WARNING: ") or "Nothing in the way.".
void PrintCheckText(std::ostream& out, const TaskPlan& plan, const PreflightReport& report);

// "-Check TASK -Json": the same as one JSON object, for programs.
//   {"format": 1, "task": "DBVacuumFull", "checks": the names of the checks made,
//    "figures": [{"name": what was measured, "value": the value as text, "number": the value as
//    an integer in "unit" (null when it is no number), "unit": "bytes", "seconds",
//    "transactions", "multixacts", "indexes" or "", "limit": what it was compared with ("" when
//    nothing), "estimate": whether that limit is an estimate}],
//    "findings": [{"refuses": true when the run would be refused, false for a warning,
//    "text": the finding}],
//    "exit_status": 0, 1 or 3 as the program exits, "outcome": "clear" (nothing in the way),
//    "refused" (the run would be refused) or "warnings" (warnings only)}
Json CheckJson(const TaskPlan& plan, const PreflightReport& report);

inline constexpr int kCheckJsonFormat = 1;

}  // namespace mendrake::cli
