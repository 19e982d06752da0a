#pragma once

#include <memory>

#include "window/main_window.h"
#include "window/task_runner_backend.h"

namespace mendrake {
class ProgramLifetime;
}

namespace mendrake::window {

// The main window as the program runs it in an installation, once the start-up checks have
// passed: `options` with the History dialog reading the run history, and runs on the shared
// runner that records each run there and writes the metrics file.
std::unique_ptr<TfrmMain> CreateProgramWindow(ProgramLifetime& lifetime, MainWindowOptions options,
                                              DeveloperFormLauncher developerForm);

}  // namespace mendrake::window
