#include "window/task_runner_backend.h"

#include <memory>

#include "app/services_left_stopped.h"
#include "install/program_settings.h"
#include "runtime/diagnostic_log.h"

namespace mendrake::window {
namespace {

// The services the run left stopped, as mendrake-cli says after its run: lines for the user in
// the window's log alone, as the stop signals' notices are, not in the diagnostic log. On the
// run's thread, before its end is reported, so they stand after "[END]" when the button is back.
void ShowServicesLeftStopped(const ServiceControl& services, const RunHooks& window) {
    try {
        for (const std::string& line : ServicesLeftStoppedLines(services, ProgramSettings()))
            window.showLine(WindowLogLine(line));
    } catch (const std::exception& e) {
        LogExceptionToFile(e, "Services left stopped");
    }
}

class TaskRunnerBackend : public RunBackend {
  public:
    TaskRunnerBackend(const ServiceControl& services, InstanceMarkers& markers,
                      TaskRunnerHooks hooks, TaskRunnerOptions options)
        : runner_(services, markers, std::move(hooks), std::move(options)) {}

    void DoLog(const std::string& text) override { runner_.DoLog(text); }
    void RunTaskInThread(const std::string& taskName) override {
        runner_.RunTaskInThread(taskName);
    }
    void Cancel() override { runner_.Cancel(); }
    bool DatabaseServiceDown() const override { return runner_.DatabaseServiceDown(); }

  private:
    TaskRunner runner_;
};

}  // namespace

RunBackendFactory TaskRunnerBackendFactory(const ServiceControl& services, InstanceMarkers& markers,
                                           DeveloperFormLauncher developerForm,
                                           TaskRunnerOptions options) {
    return [&services, &markers, developerForm = std::move(developerForm),
            options = std::move(options)](RunHooks window) -> std::unique_ptr<RunBackend> {
        TaskRunnerHooks hooks;
        hooks.line = window.showLine;
        hooks.finished = [&services, window] {
            ShowServicesLeftStopped(services, window);
            if (window.runFinished)
                window.runFinished();
        };
        hooks.progress = window.showProgress;
        if (developerForm) {
            // The run's thread waits while the developer works on the window thread.
            hooks.developerForm = [developerForm, onWindowThread = window.runOnWindowThreadAndWait](
                                      TMendrakeTasks& tasks) {
                onWindowThread([&] { developerForm(tasks); });
            };
        }
        return std::make_unique<TaskRunnerBackend>(services, markers, std::move(hooks), options);
    };
}

}  // namespace mendrake::window
