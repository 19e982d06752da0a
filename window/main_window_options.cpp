/*
 * Fills the main window's options from the running process: build stamp, command line, debugger
 * state and task catalogue. The callbacks (cancel question, history, health survey) stay empty
 * here.
 */
#include <QCoreApplication>

#include "platform/command_line.h"
#include "platform/debugger.h"
#include "runtime/build_stamp.h"
#include "tasks/catalogue/task_registry.h"
#include "window/main_window.h"
#include "window/window_switches.h"

namespace mendrake::window {

MainWindowOptions MainWindowOptions::FromProcess() {
    MainWindowOptions options;
    options.buildEpochSeconds = BuildEpochSeconds();
    options.monitorMainThreadHangs = ProcessOptions().Has(Switch::MonitorMainThreadHangs);
    options.debuggerPresent = IsDebuggerPresent();
    // Qt's list: the options Qt took for itself (-platform, -style, ...) are no longer in it.
    const QStringList arguments = QCoreApplication::arguments();
    std::vector<std::string> given;
    // Starts at 1 because argument 0 is the program itself; included, it would be checked as if it
    // were a switch.
    for (qsizetype i = 1; i < arguments.size(); ++i)
        given.push_back(arguments[i].toStdString());
    options.unknownSwitches = UnknownWindowSwitches(given);
    for (const TaskDefinition& task : TaskCatalogue()) {
        // The length goes along with the pointer, so the name needs no terminating null.
        options.taskNames.append(
            QString::fromUtf8(task.name.data(), static_cast<qsizetype>(task.name.size())));
    }
    return options;
}

}  // namespace mendrake::window
