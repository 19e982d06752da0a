#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/small_file_system.h"
#include "support/temp_folder.h"
#include "support/wait_until.h"

namespace mendrake::test {

// Scripted stand-in services for the command backend: a shell script in `folder` keeps each
// service's state in the file "NAME.state" and behaves as "NAME.on-stop" and "NAME.on-start"
// say:
//   on-stop:  (empty) stops at once | "refuse" the stop request fails | "stick" the service stays
//             in stop-pending, and a further stop request is refused
//   on-start: (empty) runs at once | "refuse" the start request fails | "fail" the service stops
//             again with service-specific exit code 1320
class StandInServices {
  public:
    explicit StandInServices(std::string folder);

    // Adds (or resets) a service in the given state: "running", "stopped", "stop-pending", ...
    void Add(const std::string& name, const std::string& state);
    void SetState(const std::string& name, const std::string& state) const;
    std::string State(const std::string& name) const;
    void OnStop(const std::string& name, const std::string& behaviour) const;
    void OnStart(const std::string& name, const std::string& behaviour) const;
    // The start and stop requests the services got, in order: "TalvekSkyfold stop", ...
    std::vector<std::string> Actions() const;
    void ClearActions() const;

    // The "[Service NAME]" sections for Mendrake.ini.
    std::string IniSections() const;
    // The command line of one action ("start", "stop", "status", "exitcode").
    std::string CommandLine(const std::string& name, const std::string& action) const;

  private:
    std::string folder_;
    std::string script_;
    std::vector<std::string> names_;
};

// A throwaway installation of the suite as mendrake-cli sees it: copies of the binaries (they
// find their folder through /proc/self/exe, so never links), "Skyfold.exe", TkDBSrvr.ini and
// Mendrake.ini (mode 600) with the command backend, and a Logs folder that the database server's
// account may write to.
class TestInstallation {
  public:
    TestInstallation();

    const std::string& Dir() const { return folder_.Path(); }
    std::string LogsDir() const { return Dir() + "Logs/"; }
    std::string DiagnosticLogPath() const { return LogsDir() + "bugreport_2.txt"; }
    std::string MarkerDir() const { return Dir() + "markers/"; }

    // Copies a program into the installation; returns its path there.
    std::string AddProgram(const std::string& sourcePath);
    void AddSkyfoldExe();
    void RemoveSkyfoldExe();
    void WriteTkDBSrvrIni(const std::string& text);
    // Mendrake.ini: [Deployment] + [Services] (command backend, marker folder) + sections.
    void WriteMendrakeIni(const std::string& deployment, const std::string& serviceSections);

  private:
    TempFolder folder_;
};

// A PostgreSQL 15 cluster that runs may really stop and start, with the role "Skyfold" (with a
// password) and the suite's schema in database "sf_zovir". ServiceCommand gives the command
// lines that control it with pg_ctl, as the database service of a test installation.
// Under CTest the cluster is the one the run's fixture started ("cluster.env" in the folder
// MENDRAKE_TEST_FIXTURES_DIR names; the tests that use it take turns): the object starts it if a
// test before left it stopped and gives "sf_zovir" afresh from the cluster's template. Otherwise
// (a test program run by hand) the object makes a cluster of its own, initdb into a temporary
// folder on a free port, stopped and deleted when the object goes.
class DedicatedCluster {
  public:
    // `sourceDir`: the repository (scripts/lib/pgcluster.sh, scripts/sql/skyfold_schema.sql).
    explicit DedicatedCluster(const std::string& sourceDir);
    // A cluster of its own on a tmpfs of `diskSize` ("160m") that the object mounts and
    // unmounts: a server that runs out of disk harms no other test. Throws when the file system
    // cannot be mounted.
    DedicatedCluster(const std::string& sourceDir, const std::string& diskSize);
    ~DedicatedCluster();
    // The folder that holds the cluster's data directory ("data"), socket and log.
    const std::string& Dir() const { return dir_; }
    DedicatedCluster(const DedicatedCluster&) = delete;
    DedicatedCluster& operator=(const DedicatedCluster&) = delete;

    int Port() const { return port_; }
    const std::string& Password() const { return password_; }
    static constexpr const char* kDatabase = "sf_zovir";

    // "start", "stop" or "status" (LSB exit codes) of the database service.
    std::string ServiceCommand(const std::string& action) const;

    // As the superuser, over the cluster's socket; the server must be running.
    void Exec(const std::string& sql) const;
    std::string Scalar(const std::string& sql) const;  // "" for NULL or no row
    bool Running() const;
    void EnsureRunning() const;

  private:
    void MakeOwnCluster();

    std::unique_ptr<TempFolder> folder_;     // an own cluster's
    std::unique_ptr<SmallFileSystem> disk_;  // mounted on folder_, unmounted before it goes
    std::string dir_;                        // the cluster's folder, ending with "/"
    std::string sourceDir_;
    std::string password_;
    int port_ = 0;
};

// The result of running a program to its end.
struct ProgramOutput {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs the program with the arguments (no shell), feeding `input` to its standard input.
ProgramOutput RunProgram(const std::vector<std::string>& argv, const std::string& input = {});

// A program started in the background (no shell; its output goes nowhere), waited for and, if it
// still runs, ended with SIGKILL when the object goes.
class BackgroundProgram {
  public:
    explicit BackgroundProgram(const std::vector<std::string>& argv);
    ~BackgroundProgram();
    BackgroundProgram(const BackgroundProgram&) = delete;
    BackgroundProgram& operator=(const BackgroundProgram&) = delete;

    void Signal(int signal) const;
    // The exit code, or 128 + the signal that ended it.
    int Wait();

  private:
    int pid_ = 0;
    int exitCode_ = -1;
};

// Splits text into lines at LF, dropping one CR before each LF.
std::vector<std::string> SplitLines(const std::string& text);

}  // namespace mendrake::test

namespace mendrake::test {

// The "Build:" text a program file shows: its link-time stamp (read from the file) in the
// window's date format. Each program is stamped when it is linked, so a test compares a
// program's lines with that program's stamp, not with its own.
std::string ProgramBuildDateText(const std::string& programPath);

}  // namespace mendrake::test
