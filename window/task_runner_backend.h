#pragma once

#include <functional>

#include "app/task_runner.h"
#include "window/run_backend.h"

namespace mendrake::window {

// Opens the developer form for a connected task object; runs on the window thread.
using DeveloperFormLauncher = std::function<void(TMendrakeTasks& tasks)>;

// The window's runs on the shared runner: its lines go to the window, then after "[END]" the
// services the run left stopped (as mendrake-cli names them), its end to the window's clean-up,
// and "DevForm" to the developer form on the window thread. Without a launcher "DevForm" fails as
// it does in mendrake-cli.
RunBackendFactory TaskRunnerBackendFactory(
    const ServiceControl& services, InstanceMarkers& markers, DeveloperFormLauncher developerForm,
    TaskRunnerOptions options = TaskRunnerOptions::FromProgram());

}  // namespace mendrake::window
