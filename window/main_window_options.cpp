#include "platform/command_line.h"
#include "platform/debugger.h"
#include "runtime/build_stamp.h"
#include "tasks/catalogue/task_registry.h"
#include "window/main_window.h"

namespace mendrake::window {

MainWindowOptions MainWindowOptions::FromProcess() {
    MainWindowOptions options;
    options.buildEpochSeconds = BuildEpochSeconds();
    options.monitorMainThreadHangs = FindCmdLineSwitch("MonitorMainThreadHangs");
    options.debuggerPresent = IsDebuggerPresent();
    for (const TaskDefinition& task : TaskCatalogue()) {
        options.taskNames.append(
            QString::fromUtf8(task.name.data(), static_cast<qsizetype>(task.name.size())));
    }
    return options;
}

}  // namespace mendrake::window
