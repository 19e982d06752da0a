// mendrake: the window front end.

#include <QtGlobal>

#include "app/crash_reporter.h"
#include "app/startup.h"
#include "runtime/diagnostic_log.h"
#include "window/guarded_application.h"
#include "window/task_runner_backend.h"
#include "window/window_program.h"

int main(int argc, char** argv) {
    using namespace mendrake;
    // Module start-up: command line, diagnostic log, markers, settings, environment.
    ProgramLifetime lifetime(argc, argv);
    InstallCrashReporter(LogsDir());

    // The form is laid out in pixels: no display scaling.
    if (qEnvironmentVariableIsEmpty("QT_ENABLE_HIGHDPI_SCALING")) {
        qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    }
    window::TGuardedApplication app(argc, argv);

    // The developer form plugs in here; without it "DevForm" ends with the runner's message.
    const window::DeveloperFormLauncher developerForm;
    const auto createMainWindow = [&] {
        return std::make_unique<window::TfrmMain>(
            window::MainWindowOptions::FromProcess(),
            window::TaskRunnerBackendFactory(lifetime.Services(), lifetime.Markers(),
                                             developerForm));
    };
    return window::RunWindowProgram(
        app, {[&] { return lifetime.CheckInstallation(); }, createMainWindow});
}
