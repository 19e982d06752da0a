#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/run_recorder.h"
#include "history/run_history.h"
#include "services/instance_marker.h"

namespace mendrake {

class ServiceManager;
class ServiceControl;

// The program's life, shared by both front ends. The constructor is the module start-up (the
// command line, the clean PostgreSQL environment and the installation settings while no other
// thread exists, then the diagnostic log and the held-marker table); the destructor is the module
// shutdown (the markers released, the diagnostic log flushed).
class ProgramLifetime {
  public:
    ProgramLifetime(int argc, char** argv);
    ~ProgramLifetime();
    ProgramLifetime(const ProgramLifetime&) = delete;
    ProgramLifetime& operator=(const ProgramLifetime&) = delete;

    // The entry checks: "Create", then the database service, "Skyfold.exe" beside the program,
    // the single-instance marker "TalvekDBRepair" and the run history beside the program (opened
    // or made; entries left running by a process that is gone end as interrupted, or unrecorded
    // when their end was known but could not be written, and the metrics file shows it at once),
    // in that order. Only something other than a regular file where the history goes stops the
    // start; any other problem with it is a line, and the runs go on unrecorded. Nothing when
    // the program may go on; otherwise the fatal message, already written to the diagnostic
    // log, for the front end to show before it ends.
    std::optional<std::string> CheckInstallation();

    const ServiceControl& Services() const { return *services_; }
    // The markers this process holds, until the program ends.
    InstanceMarkers& Markers() { return markers_; }
    // The run history, once CheckInstallation has passed; null when runs go unrecorded.
    RunHistory* History() { return history_.get(); }
    // Points a runner's recorder at the history, with the lines it owes each run without one.
    void AimRecorder(RunRecorder::Target& target) const;

  private:
    InstanceMarkers markers_;
    std::string setupError_;  // a Mendrake.ini [Services] that cannot be used
    std::unique_ptr<ServiceManager> manager_;
    std::unique_ptr<ServiceControl> services_;
    std::unique_ptr<RunHistory> history_;
    std::string historyNotRecorded_;  // why runs are not recorded, when history_ is null
    std::string historyNotice_;       // a corrupt store moved aside

    void EndInterruptedRuns();
};

// "cannot read PATH: Permission denied \u2014 run as root, or as the account that owns the
// installation" when PATH is there but this user may not use it so (`mode` as for access(2),
// `verb` "read" or "write in"); "" otherwise.
std::string AccessCause(const std::string& path, int mode, std::string_view verb);

// Where the run history of this program is: beside the program.
std::string ProgramRunHistoryPath();

// The fatal messages of the entry checks.
inline constexpr const char* kNoSuiteInstalledMessage =
    "Application must be run on system where Skyfold Server is installed!";
inline constexpr const char* kNotInInstallationFolderMessage =
    "Application must be run from Skyfold installation directory!";
inline constexpr const char* kAnotherInstanceMessage = "Another instance is already running!";

}  // namespace mendrake
