/*
 * Takes a health survey from start to finish: it checks the installation, starts the database
 * service when it is not running, connects, surveys, hands the report to the program's history and
 * prints it. The signal thread and the survey share a mutex, a canceller pointer and a stop flag,
 * through which a signal reaches the query under way. A failed installation check is refused
 * before the service is touched; an exception after that ends as a failed run.
 */
#include "cli/health_command.h"

#include <atomic>
#include <mutex>
#include <ostream>

#include "app/health_report_text.h"
#include "app/health_survey.h"
#include "app/kept_health_survey.h"
#include "app/startup.h"
#include "cli/check_connection.h"
#include "cli/cli_commands.h"
#include "cli/run_signals.h"
#include "db/db_engine.h"
#include "db/engine_config.h"
#include "db/statement_canceller.h"
#include "install/lock_timeout_setting.h"
#include "install/metrics_setting.h"
#include "runtime/diagnostic_log.h"
#include "services/service_control.h"
#include "tasks/catalogue/mendrake_tasks.h"

namespace mendrake::cli {

int SurveyHealthCommand(int argc, char** argv, bool json, std::ostream& out, std::ostream& err) {
    // As for -Check: made before any thread; the first signal cancels the query under way.
    std::mutex surveyMutex;
    // Null until there is an engine to cancel: a signal before then only sets stopAsked. All three
    // shared variables must stay declared before `signals`, whose destructor joins the thread that
    // uses them.
    StatementCanceller* surveying = nullptr;
    std::atomic<bool> stopAsked{false};
    const RunSignals signals([&] {
        stopAsked.store(true);
        std::lock_guard lock(surveyMutex);
        if (surveying != nullptr)
            surveying->CancelAll();
    });
    ProgramLifetime program(argc, argv);
    if (const auto fatal = program.CheckInstallation()) {
        err << *fatal << '\n';
        return kExitRefused;
    }
    LogToFile("Health");
    // Status lines go where they do not break the JSON objects on standard output.
    std::ostream& status = json ? err : out;
    try {
        const std::chrono::seconds lockTimeout = CheckLockTimeout(ProgramLockTimeout());
        const ServiceControl& services = program.Services();
        if (services.GetDBServiceState() != TServiceState::ssRunning) {
            status << "Starting database service..." << std::endl;
            if (!services.StartDBService(services.Timings().dbStartSeconds))
                throw std::runtime_error("The database service did not start");
        }
        TMendrakeTasks tasks([](const std::string& line) { LogToFile(line); });
        StatementCanceller& canceller = tasks.Engine().Config().Canceller();
        canceller.SetLockTimeout(lockTimeout);
        // Gets stopAsked as well, since a signal may have come while `surveying` was still null.
        const CancelTarget target(surveyMutex, surveying, canceller, stopAsked);
        tasks.CheckConnection();
        HealthReport report;
        {
            // The block ends the watcher before the report is kept and printed; `report` is
            // declared outside it to outlive it.
            const auto watcher =
                WatchStatements(tasks.Engine().Config(), [&status](const std::string& line) {
                    LogToFile(line);
                    status << line << std::endl;
                });
            report = SurveyHealth(tasks.Engine().Session(), HealthSurveyOptions{});
        }
        // Kept before it is printed: if this throws, standard output gets no report and the
        // command returns kExitRunFailed.
        KeepHealthSurvey(program.History(), report, HistoryClock::now(), ProgramMetricsFile());
        out << (json ? HealthReportJson(report) : HealthReportText(report));
        LogToFile("Health: " + std::to_string(report.lines.size()) + " tasks surveyed in " +
                  std::to_string(report.queries) + " queries");
        return report.Recommends() ? kExitCheckWarnings : kExitSuccess;
    } catch (const std::exception& e) {
        LogExceptionToFile(e, "Health");
        err << "mendrake-cli: the health survey failed: " << e.what() << '\n';
        return kExitRunFailed;
    }
}

}  // namespace mendrake::cli
