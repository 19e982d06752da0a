#pragma once

#include <QApplication>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "runtime/stop_signals.h"
#include "window/main_window.h"

namespace mendrake::window {

inline constexpr const char* kApplicationTitle = "Talvek Skyfold - Mendrake";

struct WindowProgramSteps {
    // The start-up checks shared with the command line ("Create" and the checks): a fatal
    // message, already in the diagnostic log, or nothing when the program may go on.
    std::function<std::optional<std::string>()> checkStartUp;
    std::function<std::unique_ptr<TfrmMain>()> createMainWindow;
    // The stop signals, blocked before the application made its first thread; read by the
    // window's event loop once the window exists. None: their default (tests).
    StopSignalSource* stopSignals = nullptr;
};

// The program's course once the application object exists: the checks (a failure shows its
// error box and ends the program without a window), the application title, the main window,
// "Run", the message loop (a stop signal cancels the run or closes the window) until the window
// closes, "END". The exit code is 0 on every path.
int RunWindowProgram(QApplication& app, const WindowProgramSteps& steps);

}  // namespace mendrake::window
