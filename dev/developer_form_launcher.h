#pragma once

#include <functional>

namespace mendrake {
class TMendrakeTasks;
}

namespace mendrake::dev {

// What the window runs for "DevForm" on its own thread while the run's thread waits: the
// "[DevForm - BEGIN]" line, the password prompt, the developer form, "[DevForm - END]".
std::function<void(TMendrakeTasks& tasks)> DeveloperFormLauncher();

}  // namespace mendrake::dev
