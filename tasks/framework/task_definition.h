#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tasks/framework/plan_step.h"

namespace mendrake {

class TMendrakeTasksBase;

// Whether a task may run as a trial ("!" in front of its name: inside a transaction that is
// rolled back). A task whose work cannot be rolled back (it stops services, deletes folders,
// runs programs, writes files or needs auto-commit) is marked Refused and refuses the trial
// before anything is sent. A row whose plan holds a statement the server refuses inside a
// transaction block (VACUUM, REINDEX DATABASE) is made Refused by the catalogue itself, since
// such a trial could only end with the server's error after the service step; unless the row
// changes rows and the statement is maintenance (VACUUM, REINDEX), which its trial names as not
// run and leaves out.
enum class TrialRun { Allowed, Refused };

using TaskProc = std::function<void(TMendrakeTasksBase&)>;

// A read-only count that a task whose work depends on a pass over the data gives the health
// survey in place of its statements' counts: the rows its own search picks (the duplicates a
// merge removes, the suspect rows a per-row repair reads). Built from the same SQL text the task
// sends, so the survey cannot count rows the task would not look at.
struct SurveyCount {
    std::string verb;   // what the task does to such a row: "DELETE", "UPDATE"
    std::string table;  // as the task names it
    // "FROM ...": the rows counted, put after "SELECT count(*) " (or "SELECT 1 " for the
    // planner's estimate).
    std::string rows;
    // What they are, for the report: "duplicate networks", "suspect rows".
    std::string what;
    // The task may leave some of them as they are: its own check of each row decides.
    bool suspects = false;
};

// One row of the task catalogue: the declared name, a one-line description for help texts, the
// operation, the trial-run policy, and what the operation does, for a plan shown before a run
// (its Call steps are the catalogue tasks the operation runs in turn; a task that runs a Refused
// task is Refused too).
struct TaskDefinition {
    std::string_view name;
    std::string_view description;
    TaskProc run;
    TrialRun trialRun = TrialRun::Allowed;
    std::vector<PlanStep> plan = {};
    // The plan was written by hand beside code of its own rather than derived from the data the
    // row runs: only such a plan can drift from what the run sends.
    bool planDeclared = false;
    // Set by the catalogue: the statement of its plan (or of a task it runs) that the server
    // refuses inside a transaction block, when that is why a trial is refused (on one line, cut
    // to 80 characters, as messages name it).
    std::string trialRefusedStatement = {};
    // What the health survey counts for a task whose work its plan cannot name beforehand;
    // empty for the rest.
    std::vector<SurveyCount> surveyCounts = {};
};

}  // namespace mendrake
