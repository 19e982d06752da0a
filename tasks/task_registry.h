#pragma once

#include <functional>
#include <span>
#include <string_view>
#include <vector>

namespace mendrake {

class TMendrakeTasks;

// Whether a task may run as a trial ("!" in front of its name: inside a transaction that is
// rolled back). A task that commits on its own would leave its work behind, so it refuses.
enum class TrialRun { Allowed, Refused };

// One row of the task catalogue: the declared name, a one-line description for help texts and
// the operation.
struct TaskDefinition {
    std::string_view name;
    std::string_view description;
    std::function<void(TMendrakeTasks&)> run;
    TrialRun trialRun = TrialRun::Allowed;
};

// The 97 declared task names in their declared order, filled or not.
std::span<const std::string_view> DeclaredTaskNames();

// The tasks that exist, in declared order.
const std::vector<TaskDefinition>& TaskCatalogue();

// The task of that name, ignoring the letter case of ASCII letters (otherwise exact), or null.
const TaskDefinition* FindTask(std::string_view name);

// Equality ignoring the letter case of ASCII letters only.
bool SameTextAscii(std::string_view a, std::string_view b);

}  // namespace mendrake
