#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tasks/framework/plan_step.h"
#include "tasks/framework/statement_facts.h"
#include "tasks/framework/task_definition.h"

namespace mendrake {

// One step of a task's plan with what the plan adds to it: the table lock of a statement or a
// dump's query, the chained task whose row holds the step, the script a statement belongs to,
// and the one reading of the statement (or the dump's query) that every reader of the plan uses.
struct PlannedStep {
    PlanStep step;
    std::string lock;    // empty when not known or not a statement
    std::string from;    // empty for the named task's own steps
    std::string script;  // the compiled-in script, for its statements
    // Of `step.text` for a statement, of `step.detail` for a dump; empty for any other step.
    ParsedStatement statement = {};

    bool operator==(const PlannedStep&) const = default;
};

// What a run of a catalogue task would do, read from the catalogue alone: nothing is connected
// or run to make it.
struct TaskPlan {
    std::string task;  // the declared name
    bool trialAsked = false;
    TrialRun trialRun = TrialRun::Allowed;  // the catalogue's policy, chains included
    // When the trial is refused because the server refuses this statement in a transaction.
    std::string trialRefusedStatement;
    // In order. A chained task's steps follow its Call step; a script's statements follow its
    // Script step, one Sql step each.
    std::vector<PlannedStep> steps;

    // A trial was asked for and the task refuses it: the run would end before anything.
    bool TrialRefused() const { return trialAsked && trialRun == TrialRun::Refused; }
};

// The plan of a task by name (ASCII letter case ignored, "!" in front for a trial run). Throws
// TaskNotFoundError for a name that is not in the catalogue, with the message a run gives.
TaskPlan PlanOfTask(std::string_view name);

}  // namespace mendrake
