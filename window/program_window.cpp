#include "window/program_window.h"

#include "app/startup.h"

namespace mendrake::window {

std::unique_ptr<TfrmMain> CreateProgramWindow(ProgramLifetime& lifetime, MainWindowOptions options,
                                              DeveloperFormLauncher developerForm) {
    RunHistory* history = lifetime.History();
    TaskRunnerOptions runs = TaskRunnerOptions::FromProgram();
    lifetime.AimRecorder(runs.record);
    if (history != nullptr) {
        options.readHistory = [history] { return history->Latest(kHistoryDialogRuns, false); };
        options.readRun = [history](std::int64_t id) { return history->One(id); };
    }
    return std::make_unique<TfrmMain>(
        std::move(options), TaskRunnerBackendFactory(lifetime.Services(), lifetime.Markers(),
                                                     std::move(developerForm), std::move(runs)));
}

}  // namespace mendrake::window
