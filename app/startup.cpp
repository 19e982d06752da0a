#include "app/startup.h"

#include <clocale>
#include <filesystem>

#include "install/db_server_settings.h"
#include "install/metrics_setting.h"
#include "install/program_settings.h"
#include "platform/command_line.h"
#include "platform/ini_file.h"
#include "platform/program_path.h"
#include "runtime/diagnostic_log.h"
#include "services/instance_marker.h"
#include "services/service_control.h"
#include "services/service_manager.h"

namespace mendrake {
namespace {

constexpr const char* kInstanceMarkerName = "TalvekDBRepair";
constexpr const char* kSuiteProgramFile = "Skyfold.exe";

// A service manager that knows no service: stands in when Mendrake.ini names no usable backend,
// so the entry check reports the problem instead of the program failing earlier.
class NoServiceManager : public ServiceManager {
  public:
    TServiceState QueryState(const std::string&) override { return TServiceState::ssUnknown; }
    bool Start(const std::string&) override { return false; }
    bool Stop(const std::string&) override { return false; }
    std::optional<int> QueryExitCode(const std::string&) override { return std::nullopt; }
};

}  // namespace

namespace {

// The command line and the installation settings, first of all, while this is the only thread:
// the settings change the environment, which no other thread may be reading (the diagnostic log
// starts one). Returns the markers' folder, which the held-marker table needs from the start.
std::string StartModule(int argc, char** argv) {
    SetProcessArguments(argc, argv);
    InitializeDBSrvrConfig();
    return ProgramMarkerFolder(ProgramSettings(), ProgramDir());
}

}  // namespace

ProgramLifetime::ProgramLifetime(int argc, char** argv) : markers_(StartModule(argc, argv)) {
    // The window lines show date and time in the user's format; numbers stay in the C locale.
    std::setlocale(LC_TIME, "");
    DiagnosticLog::Program();

    try {
        manager_ = CreateServiceManager(ProgramSettings(), ProgramDir());
    } catch (const std::exception& e) {
        setupError_ = e.what();
        manager_ = std::make_unique<NoServiceManager>();
    }
    services_ = std::make_unique<ServiceControl>(*manager_, GetDBSrvrConfig(false).PG.ServiceName);
}

void ProgramLifetime::EndInterruptedRuns() {
    RunHistory::EndedRuns ended;
    try {
        ended = history_->EndInterruptedRuns();
    } catch (const RunHistoryError& e) {
        // The entries read as interrupted all the same; the next start tries again.
        LogToFile(std::string("Run history: interrupted runs could not be ended: ") + e.what());
        return;
    }
    if (ended.interrupted == 0 && ended.unrecorded == 0)
        return;
    if (ended.interrupted > 0)
        LogToFile("Run history: " + std::to_string(ended.interrupted) + " run(s) were interrupted");
    if (ended.unrecorded > 0) {
        LogToFile("Run history: " + std::to_string(ended.unrecorded) +
                  " run(s) ended but their end could not be written: unrecorded");
    }
    // The metrics must show it now, not only once the next run ends.
    try {
        if (const std::string metricsFile = ProgramMetricsFile(); !metricsFile.empty())
            WriteRunMetricsFile(history_.get(), metricsFile, ended.unrecorded == 0);
    } catch (const std::exception& e) {
        LogToFile(std::string("The metrics file was not written: ") + e.what());
    }
}

void ProgramLifetime::AimRecorder(RunRecorder::Target& target) const {
    target.history = history_.get();
    target.notRecorded = historyNotRecorded_;
    target.notice = historyNotice_;
}

std::string ProgramRunHistoryPath() {
    return ProgramDir() + kRunHistoryFileName;
}

ProgramLifetime::~ProgramLifetime() {
    markers_.ReleaseInstanceMarkers();
    FlushLogFile(5, 50);
}

std::optional<std::string> ProgramLifetime::CheckInstallation() {
    auto fatal = [](std::string message) {
        LogToFile(message);
        return std::optional<std::string>(std::move(message));
    };
    LogToFile("Create");
    if (!setupError_.empty())
        return fatal(setupError_);
    if (services_->GetDBServiceState() == TServiceState::ssUnknown) {
        return fatal(kNoSuiteInstalledMessage);
    }
    std::error_code ec;
    if (!std::filesystem::exists(ProgramDir() + kSuiteProgramFile, ec)) {
        return fatal(kNotInInstallationFolderMessage);
    }
    try {
        if (markers_.CheckInstanceMarker(kInstanceMarkerName, false))
            return fatal(kAnotherInstanceMessage);
    } catch (const MarkerError& e) {
        return fatal(e.what());
    }
    try {
        RunHistoryForRuns opened =
            OpenRunHistoryForRuns(ProgramRunHistoryPath(), HistoryClock::now());
        history_ = std::move(opened.history);
        historyNotRecorded_ = std::move(opened.notRecorded);
        historyNotice_ = std::move(opened.movedAside);
    } catch (const RunHistoryRefusedError& e) {
        return fatal(e.what());
    }
    if (!historyNotice_.empty())
        LogToFile(historyNotice_);
    if (!historyNotRecorded_.empty())
        LogToFile(kNotRecordedLine + historyNotRecorded_);
    if (history_ != nullptr)
        EndInterruptedRuns();
    return std::nullopt;
}

}  // namespace mendrake
