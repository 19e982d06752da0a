#include "tasks/helpdesk/search_index.h"

#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>

#include "db/db_engine.h"
#include "db/engine_config.h"
#include "db/statement_canceller.h"
#include "platform/process_spawn.h"
#include "runtime/diagnostic_log.h"
#include "services/service_control.h"
#include "tasks/framework/task_base.h"
#include "tasks/helpdesk/folder_removal.h"

namespace mendrake {

std::string ExitCodeText(std::uint32_t code) {
    char text[64];
    std::snprintf(text, sizeof text, "(ExitCode=0x%.8X/%u/%d)", code, code,
                  static_cast<std::int32_t>(code));
    return text;
}

namespace {

// Whether the run was cancelled: the steps here send no statement that would find out.
std::function<bool()> RunCancelled(TMendrakeTasksBase& tasks) {
    return [&tasks] { return tasks.Engine().Config().Canceller().Cancelled(); };
}

// Deletes one folder of the store; a failure is logged to the window and the diagnostic log
// and kept as the first failure unless one came before.
void CleanupFolder(TMendrakeTasksBase& tasks, const std::string& label, std::string_view folder,
                   const std::string& installDir, std::string& firstFailure) {
    tasks.DoLog(label);
    std::string problem;
    try {
        RemoveFolderTreeBelow(installDir, folder, RunCancelled(tasks));
        return;
    } catch (const std::exception& e) {
        LogExceptionToFile(e);
        problem = e.what();
    } catch (...) {
        problem = "unknown error";
    }
    tasks.DoLog(label + " ERROR: " + problem);
    if (firstFailure.empty())
        firstFailure =
            "Unable to delete folder " + installDir + std::string(folder) + ": " + problem;
}

}  // namespace

void RebuildSearchIndex(TMendrakeTasksBase& tasks, const SearchIndexSite& site,
                        const std::string& installFolder) {
    std::string installDir = installFolder;
    if (installDir.empty() || installDir.back() != '/')
        installDir += '/';
    const ServiceControl* services = tasks.Services();
    if (services == nullptr) {
        throw Error("DEV: " + std::string(site.taskName) +
                    " needs the service routines of the task object");
    }
    const std::string service(site.service);
    const std::string word(site.word);

    tasks.DoLog(std::string(site.taskName));

    tasks.DoLog("Stop service: " + service + "...");
    services->StopDBService(kSearchServiceWaitSeconds, service, RunCancelled(tasks));
    TServiceState state = services->GetDBServiceState(service);
    if (state != TServiceState::ssStopped) {
        tasks.DoLog("Stop service " + service + "... ERROR!");
        throw SearchIndexRebuildError("Unable to stop service " + service + ": " +
                                      std::string(ServiceStateName(state)));
    }
    tasks.DoLog("Stop service: " + service + "... OK.");

    // From here on the service is down: whatever fails below, it is started again.
    std::string firstFailure;
    CleanupFolder(tasks, "Cleanup logs...", site.logFolder, installDir, firstFailure);
    CleanupFolder(tasks, "Cleanup data...", site.dataFolder, installDir, firstFailure);

    tasks.DoLog("Start service: " + service + "...");
    services->StartDBService(kSearchServiceWaitSeconds, service);
    state = services->GetDBServiceState(service);
    if (state != TServiceState::ssRunning) {
        tasks.DoLog("Start service " + service + "... ERROR!");
        if (firstFailure.empty()) {
            firstFailure =
                "Unable to start service " + service + ": " + std::string(ServiceStateName(state));
        }
        throw SearchIndexRebuildError(firstFailure);
    }
    tasks.DoLog("Start service: " + service + "... OK.");

    // A cancel during the deletions or the start ends the task here, the service running.
    tasks.Engine().Config().Canceller().CheckNotCancelled();

    const std::string rebuilding = "Rebuilding " + word + " search index...";
    tasks.DoLog(rebuilding);
    std::string error;
    std::uint32_t exitCode = 0;
    // The rebuild may run for hours in a process group of its own, which no signal to us
    // reaches: a cancel ends that group.
    if (RunProcessAndWait(installDir + std::string(site.program), "search-index:rebuild", "", error,
                          exitCode, kWaitWithoutLimit, true, 1, ShowWindowMode::Hidden,
                          {.cancelled = RunCancelled(tasks), .grace = kRebuildStopGrace})) {
        tasks.DoLog(rebuilding + " OK.");
    } else {
        tasks.DoLog(rebuilding + " ERROR: " + error + " " + ExitCodeText(exitCode));
        if (firstFailure.empty())
            firstFailure = "Unable to rebuild the " + word + " search index: " + error;
    }
    if (!firstFailure.empty())
        throw SearchIndexRebuildError(firstFailure);
}

}  // namespace mendrake
