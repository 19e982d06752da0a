#pragma once

#include <string>

#include "app/run_plan.h"
#include "config/json.h"
#include "tasks/catalogue/task_plan.h"

namespace mendrake::cli {

// "-Plan TASK -Json": the plan as one JSON object, for programs.
//   {"format": 1, "task": "DBVacuumFull", "trial": false (a trial was asked for with "!"),
//    "trial_run": "allowed" or "refused", "trial_refused_statement": the statement the server
//    refuses in a transaction ("" when none), "checks": the names of the checks before the first
//    statement ([] when they are off or the trial is refused),
//    "steps": [{"kind": "sql", "script", "call", "table_dump", "field_dump", "stop_service",
//    "start_service", "delete_folder", "run_program", "logs_file" or "varies", "text": the
//    statement as sent (line breaks kept) or the step's name, "detail": a dump's query or a
//    program's arguments ("" when none), "lock": the table lock of a statement or dump (null
//    when not known or none), "tables": the tables a statement names, "from": the chained task
//    that holds the step ("" for the task's own), "script": the script a statement belongs to}]}
// A trial's own START TRANSACTION and ROLLBACK TRANSACTION are steps of kind "sql" as the text
// plan lists them.
Json PlanJson(const TaskPlan& plan, const RunPlanSettings& settings);

inline constexpr int kPlanJsonFormat = 1;

}  // namespace mendrake::cli
