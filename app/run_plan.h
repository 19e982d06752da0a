#pragma once

#include <string>

#include "tasks/catalogue/task_plan.h"

namespace mendrake {

// What the plan needs to know of the installation and the command line.
struct RunPlanSettings {
    // The runner leaves the suite's service alone and only starts the database service.
    bool skipServiceStops = false;
    // The database service named in TkDBSrvr.ini; empty when the file cannot be read or names
    // none (the plan then says which kind of service step would happen).
    std::string dbServiceName;
    // The installation folder ending with "/": the Logs folder, the programs and the folders the
    // tasks delete are below it.
    std::string installDir;
    // The checks on the database before the task ([Run] PreflightChecks, -NoPreflight).
    bool preflightChecks = true;

    // From TkDBSrvr.ini beside the program and the switch "SkipCheckServiceStatus"; reads files
    // only, asks no service manager.
    static RunPlanSettings FromProgram();
};

// The plan of a run as plain text for people: a heading and one item a line for the service
// step, the checks on the database before the first statement, the task's steps in order
// (statements with their table locks, chained tasks and scripts expanded in place), the files
// written, the programs run, the folders deleted and whether a trial run ("!") is allowed.
std::string RunPlanText(const TaskPlan& plan, const RunPlanSettings& settings);

}  // namespace mendrake
