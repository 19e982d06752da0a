#pragma once

// A suite installation for the helpdesk tasks: the two search services as scripted stand-ins
// behind the command backend, stand-in rebuild programs that note every run, the search stores'
// folders, and a task object whose catalogue is the helpdesk family's rows for that folder.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "db/engine_config.h"
#include "platform/ascii.h"
#include "platform/ini_file.h"
#include "services/service_control.h"
#include "services/service_manager_command.h"
#include "support/test_installation.h"
#include "tasks/framework/task_base.h"
#include "tasks/helpdesk/helpdesk_tasks.h"

namespace mendrake::test {

inline constexpr const char* kHelpDeskService = "TalvekHelpDeskSearch";
inline constexpr const char* kWebService = "TalvekSkyfoldWebSearch";

class HelpDeskInstallation {
  public:
    HelpDeskInstallation() : services_(ServicesFolder()) {
        services_.Add(kHelpDeskService, "running");
        services_.Add(kWebService, "running");
        SetProgram("HelpDesk", "HelpDesk/bin/Talvek.Helpdesk.exe", "exit 0");
        SetProgram("Web", "Web/bin/Talvek.Skyfold.Web.exe", "exit 0");
    }

    const std::string& Dir() const { return folder_.Path(); }
    StandInServices& Services() { return services_; }

    // The stand-in for a rebuild program: notes "<word> <arguments>" in rebuilds.txt, then runs
    // `tail` (for instance "exit 3").
    void SetProgram(const std::string& word, const std::string& relativePath,
                    const std::string& tail) const {
        const std::string path = Dir() + relativePath;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        WriteTextFile(
            path,
            "#!/bin/sh\necho \"" + word + " $*\" >>'" + Dir() + "rebuilds.txt'\n" + tail + "\n",
            0755);
    }

    // What the rebuild programs noted, in order.
    std::string Rebuilds() const { return ReadTextFile(Dir() + "rebuilds.txt"); }

    // A log and a data folder with files in them, as a search service leaves them.
    void MakeStore(const std::string& logFolder, const std::string& dataFolder) const {
        std::filesystem::create_directories(Dir() + logFolder + "/2024");
        WriteTextFile(Dir() + logFolder + "/2024/search.log", "log");
        std::filesystem::create_directories(Dir() + dataFolder + "/nodes/0/indices");
        WriteTextFile(Dir() + dataFolder + "/nodes/0/indices/segment", "data");
        WriteTextFile(Dir() + dataFolder + "/node.lock", "");
    }

    bool Exists(const std::string& relative) const {
        return std::filesystem::exists(std::filesystem::symlink_status(Dir() + relative));
    }

    // Service routines over the stand-ins; a short polling step, so a service that moves the
    // wrong way is noticed at once.
    const ServiceControl& Control() {
        const auto ini = IniFile::Parse(services_.IniSections());
        manager_ = std::make_unique<CommandServiceManager>(CommandServiceManager::ReadServices(ini),
                                                           Dir());
        control_ = std::make_unique<ServiceControl>(
            *manager_, "TkDBSrvr",
            ServiceTimings{.suiteStopSeconds = 1,
                           .dbStopSeconds = 1,
                           .dbStartSeconds = 1,
                           .pollStep = std::chrono::milliseconds(10),
                           .stopStartPause = std::chrono::milliseconds(1)});
        return *control_;
    }

  private:
    std::string ServicesFolder() const {
        std::filesystem::create_directories(Dir() + "services");
        return Dir() + "services/";
    }

    TempFolder folder_{"mendrake-helpdesk"};
    StandInServices services_;
    std::unique_ptr<CommandServiceManager> manager_;
    std::unique_ptr<ServiceControl> control_;
};

// A task object whose catalogue is the helpdesk rows of one installation folder.
class HelpDeskTaskObject : public TMendrakeTasksBase {
  public:
    HelpDeskTaskObject(TLogProc log, std::unique_ptr<TDBEngine_Config> config,
                       const std::string& installDir, const ServiceControl& services)
        : TMendrakeTasksBase(std::move(log), std::move(config)),
          rows_(HelpDeskTasksFor(installDir)) {
        SetServices(&services);
    }

    const TaskDefinition* FindDefinition(std::string_view name) const override {
        for (const auto& row : rows_) {
            if (ascii::EqualsIgnoreCase(row.name, name))
                return &row;
        }
        return nullptr;
    }

  private:
    std::vector<TaskDefinition> rows_;
};

}  // namespace mendrake::test
