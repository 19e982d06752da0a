#include "window/window_program.h"

#include <QSocketNotifier>
#include <memory>

#include "runtime/diagnostic_log.h"
#include "window/fatal_error.h"
#include "window/window_stop_signals.h"

namespace mendrake::window {

int RunWindowProgram(QApplication& app, const WindowProgramSteps& steps) {
    // Until the checks pass, the application's title is the program file's name, so that is
    // what a fatal error box is captioned with.
    if (const std::optional<std::string> fatal = steps.checkStartUp()) {
        // The signals are blocked from the start: one that comes while the box waits answers
        // it, as the program was ending anyway.
        std::unique_ptr<QSocketNotifier> answer;
        if (steps.stopSignals != nullptr) {
            answer =
                std::make_unique<QSocketNotifier>(steps.stopSignals->Fd(), QSocketNotifier::Read);
            QObject::connect(answer.get(), &QSocketNotifier::activated, [&steps] {
                for (const int signal : steps.stopSignals->Take())
                    LogToFile(std::string(StopSignalName(signal)) + ": closing the window");
                if (QWidget* box = QApplication::activeModalWidget())
                    box->close();
            });
        }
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
