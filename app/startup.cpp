#include "app/startup.h"

#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <filesystem>
#include <tuple>

#include "install/db_server_settings.h"
#include "install/metrics_setting.h"
#include "install/program_settings.h"
#include "platform/command_line.h"
#include "platform/ini_file.h"
#include "platform/local_time.h"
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

// Why the entry checks refuse, as far as the files beside the program tell: "" when they show
// nothing wrong.
std::string StartUpRefusalCause(bool suiteBeside) {
    if (!suiteBeside) {
        return "looked for " + std::string(kSuiteProgramFile) + " in " + ProgramDir() +
               ": not there \u2014 run " + ProgramFileName() +
               " from the suite's installation folder";
    }
    for (const auto& [path, mode, verb] : {std::tuple{ProgramSettingsPath(), R_OK, "read"},
                                           std::tuple{DBSrvrConfigFilePath(), R_OK, "read"},
                                           std::tuple{ProgramDir(), W_OK, "write in"},
                                           std::tuple{ProgramDir() + "Logs", W_OK, "write in"}}) {
        if (std::string cause = AccessCause(path, mode, verb); !cause.empty())
            return cause;
    }
    return "";
}

// The run that holds the instance marker, from its running entry in the history: "PID 4242
// runs DBVacuum, started 2026-12-18 07:30:02.123". "" when the history tells nothing.
std::string RunningInstanceText() {
    try {
        std::error_code missing;
        if (!std::filesystem::exists(ProgramRunHistoryPath(), missing))
            return "";
        const RunHistory history(ProgramRunHistoryPath());
        for (const RunEntry& entry : history.Latest(20, false)) {
            if (entry.outcome != RunOutcome::Running)
                continue;
            return "PID " + std::to_string(entry.start.process.pid) + " runs " +
                   (entry.start.trial ? "!" : "") + entry.start.task + ", started " +
                   FormatLocalTimestampMs(entry.start.started);
        }
    } catch (const std::exception& e) {
        LogToFile(std::string("The running instance could not be read from the run history: ") +
                  e.what());
    }
    return "";
}

}  // namespace

std::string AccessCause(const std::string& path, int mode, std::string_view verb) {
    if (::access(path.c_str(), F_OK) != 0 || ::access(path.c_str(), mode) == 0)
        return "";
    if (errno != EACCES && errno != EPERM && errno != EROFS)
        return "";
    return std::string("cannot ") + std::string(verb) + " " + path + ": " + std::strerror(errno) +
           " \u2014 run as root, or as the account that owns the installation";
}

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
    std::error_code ec;
    const bool suiteBeside = std::filesystem::exists(ProgramDir() + kSuiteProgramFile, ec);
    // A copy started in a folder that is no installation leaves that folder as it found it: no
    // Logs folder is made for the lines of its refusal.
    const bool logged = suiteBeside || std::filesystem::exists(ProgramDir() + "Logs", ec);
    // The documented line is what the log keeps; the cause after it is for whoever started us.
    auto fatal = [logged](std::string message, const std::string& cause = {}) {
        if (logged) {
            LogToFile(message);
            if (!cause.empty())
                LogToFile(cause);
        }
        return std::optional<std::string>(cause.empty() ? message : message + "\n" + cause);
    };
    const std::string cause = StartUpRefusalCause(suiteBeside);
    if (logged)
        LogToFile("Create");
    if (!setupError_.empty())
        return fatal(setupError_, cause);
    if (services_->GetDBServiceState() == TServiceState::ssUnknown) {
        return fatal(kNoSuiteInstalledMessage, cause);
    }
    if (!suiteBeside)
        return fatal(kNotInInstallationFolderMessage, cause);
    try {
        if (markers_.CheckInstanceMarker(kInstanceMarkerName, false))
            return fatal(kAnotherInstanceMessage, RunningInstanceText());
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
