#include "window/program_window.h"

#include <chrono>

#include "app/health_survey.h"
#include "app/kept_health_survey.h"
#include "app/startup.h"
#include "db/db_engine.h"
#include "db/engine_config.h"
#include "db/statement_canceller.h"
#include "db/statement_watcher.h"
#include "install/lock_timeout_setting.h"
#include "runtime/diagnostic_log.h"
#include "tasks/catalogue/mendrake_tasks.h"

namespace mendrake::window {
namespace {

// As "mendrake-cli -Health" waits for a lock when nothing else bounds the wait.
constexpr std::chrono::seconds kHealthDefaultLockTimeout{30};

// The Health dialog's survey, on its own connection and with the lock-wait watcher; the database
// service is left as it is (a run starts it).
HealthReport SurveyProgramDatabase() {
    TMendrakeTasks tasks([](const std::string& line) { LogToFile(line); });
    const std::chrono::seconds configured = ProgramLockTimeout();
    tasks.Engine().Config().Canceller().SetLockTimeout(
        configured.count() > 0 ? configured : kHealthDefaultLockTimeout);
    tasks.CheckConnection();
    const StatementWatcher watcher(tasks.Engine().Config(), ProgressProc{},
                                   [](const std::string& line) { LogToFile(line); });
    return SurveyHealth(tasks.Engine().Session(), HealthSurveyOptions{});
}

}  // namespace

std::unique_ptr<TfrmMain> CreateProgramWindow(ProgramLifetime& lifetime, MainWindowOptions options,
                                              DeveloperFormLauncher developerForm) {
    RunHistory* history = lifetime.History();
    TaskRunnerOptions runs = TaskRunnerOptions::FromProgram();
    lifetime.AimRecorder(runs.record);
    if (history != nullptr) {
        options.readHistory = [history] { return history->Latest(kHistoryDialogRuns, false); };
        options.readRun = [history](std::int64_t id) { return history->One(id); };
    }
    // The survey is kept as mendrake-cli -Health keeps it, in the metrics file the runs write.
    options.surveyHealth = [history, metricsFile = runs.record.metricsFile] {
        HealthReport report = SurveyProgramDatabase();
        KeepHealthSurvey(history, report, HistoryClock::now(), metricsFile);
        return report;
    };
    return std::make_unique<TfrmMain>(
        std::move(options), TaskRunnerBackendFactory(lifetime.Services(), lifetime.Markers(),
                                                     std::move(developerForm), std::move(runs)));
}

}  // namespace mendrake::window
