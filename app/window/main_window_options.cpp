/*
 * Gathers the main window's start-up options from the running process: the compiled-in build time,
 * a command-line switch, the debugger state and the task names in catalogue order.
 */
#include "app/window/main_window.h"
#include "build_info.h"
#include "platform/command_line.h"
#include "platform/debugger.h"
#include "tasks/task_registry.h"

namespace mendrake::window {

MainWindowOptions MainWindowOptions::FromProcess() {
    MainWindowOptions options;
    options.buildEpochSeconds = build_info::kBuildEpochSeconds;
    options.monitorMainThreadHangs = FindCmdLineSwitch("MonitorMainThreadHangs");
    options.debuggerPresent = IsDebuggerPresent();
    for (const TaskDefinition& task : TaskCatalogue()) {
        // Pointer and length go together, so the name needs no terminating null.
        options.taskNames.append(
            QString::fromUtf8(task.name.data(), static_cast<qsizetype>(task.name.size())));
    }
    return options;
}

}  // namespace mendrake::window
