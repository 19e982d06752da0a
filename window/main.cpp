// mendrake: the window front end.

#include <QMetaObject>
#include <QtGlobal>
#include <functional>

#include "app/crash_reporter.h"
#include "app/startup.h"
#include "db/main_thread_hang_monitor.h"
#include "dev/developer_form_launcher.h"
#include "runtime/diagnostic_log.h"
#include "runtime/stop_signals.h"
#include "window/guarded_application.h"
#include "window/program_window.h"
#include "window/window_program.h"

int main(int argc, char** argv) {
    using namespace mendrake;
    // First of all: the signals are blocked in every thread made after this one (see
    // StopSignalSource), the window reads them in its event loop.
    StopSignalSource stopSignals;
    // Module start-up: command line, diagnostic log, markers, settings, environment.
    ProgramLifetime lifetime(argc, argv);
    InstallCrashReporter(LogsDir());

    // The form is laid out in pixels: no display scaling.
    if (qEnvironmentVariableIsEmpty("QT_ENABLE_HIGHDPI_SCALING")) {
        qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    }
    window::GuardedApplication app(argc, argv);

    // "-MonitorMainThreadHangs": a hang window is flushed once the window thread is back in its
    // event loop. Posted to the application object, so a flush left when the application goes is
    // dropped; a flush that outlives its monitor finds it gone and does nothing.
    const auto hangMonitorFlush =
        MainThreadHangMonitorHost::Install([&app](std::function<void()> flush) {
            QMetaObject::invokeMethod(&app, std::move(flush), Qt::QueuedConnection);
        });

    const window::DeveloperFormLauncher developerForm = dev::DeveloperFormLauncher();
    // Made once the checks have passed, so the run history is open.
    const auto createMainWindow = [&] {
        return window::CreateProgramWindow(lifetime, window::MainWindowOptions::FromProcess(),
                                           developerForm);
    };
    return window::RunWindowProgram(
        app, {[&] { return lifetime.CheckInstallation(); }, createMainWindow, &stopSignals});
}
