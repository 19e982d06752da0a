#include "window/window_program.h"

#include "runtime/diagnostic_log.h"
#include "window/fatal_error.h"
#include "window/window_stop_signals.h"

namespace mendrake::window {

int RunWindowProgram(QApplication& app, const WindowProgramSteps& steps) {
    // Until the checks pass, the application's title is the program file's name, so that is
    // what a fatal error box is captioned with.
    if (const std::optional<std::string> fatal = steps.checkStartUp()) {
        ShowFatalError(*fatal);
        return 0;
    }
    QApplication::setApplicationName(kApplicationTitle);
    const std::unique_ptr<TfrmMain> window = steps.createMainWindow();
    std::optional<WindowStopSignals> stopSignals;
    if (steps.stopSignals != nullptr)
        stopSignals.emplace(*steps.stopSignals, *window);
    window->show();
    LogToFile("Run");
    app.exec();
    LogToFile("END");
    return 0;
}

}  // namespace mendrake::window
