#include "cli/cli_commands.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <istream>
#include <ostream>

#include "app/startup.h"
#include "app/task_runner.h"
#include "config/json_writer.h"
#include "install/deployment_settings.h"
#include "install/stored_secret_cipher.h"
#include "platform/command_line.h"
#include "runtime/diagnostic_log.h"
#include "tasks/catalogue/mendrake_tasks.h"
#include "tasks/catalogue/task_registry.h"
#include "tasks/settings/settings_storage.h"

namespace mendrake::cli {
namespace {

std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n\v\f");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n\v\f") - first + 1);
}

bool IsSwitch(const std::string& argument) {
    return !argument.empty() && (argument.front() == '-' || argument.front() == '/');
}

// Turns off echo on a terminal for as long as it lives.
class EchoOff {
  public:
    EchoOff() {
        if (::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &saved_) == 0) {
            termios quiet = saved_;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            active_ = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
        }
    }
    ~EchoOff() {
        if (active_)
            ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;
    bool Active() const { return active_; }

  private:
    termios saved_{};
    bool active_ = false;
};

}  // namespace

void PrintUsage(std::ostream& out) {
    out << "Usage: mendrake-cli TASKNAME [switches]   run one task, as the window runs it\n"
           "       mendrake-cli -List                  list the tasks\n"
           "       mendrake-cli -EncryptDBPassword     read a password on standard input and\n"
           "                                           print its EncryptedDBPassword text\n"
           "\n"
           "A \"!\" in front of the task name makes a trial run: the task's statements run in a\n"
           "transaction that is rolled back. Switches start with \"-\" or \"/\" (letter case\n"
           "ignored): SkipCheckServiceStatus, SkipClearPostgresEnvVariables, SQLMonitor,\n"
           "SQLMonitorFull, MonitorMainThreadHangs, DBEnable_sslrootcert, DBEnable_sslcrl.\n"
           "\n"
           "Exit status: 0 the run ended without an ERROR line, 1 it ended with one,\n"
           "2 nothing ran (start-up refusal or wrong use). The window lines go to standard\n"
           "output; everything is also in Logs/bugreport_2.txt beside the program.\n";
}

void PrintTaskList(std::ostream& out) {
    std::size_t width = 0;
    for (const auto& task : TaskCatalogue())
        width = std::max(width, task.name.size());
    for (const auto& task : TaskCatalogue()) {
        out << task.name << std::string(width + 2 - task.name.size(), ' ') << task.description
            << '\n';
    }
}

int EncryptDBPassword(std::istream& in, std::ostream& out, std::ostream& err) {
    std::string password;
    {
        EchoOff echoOff;
        if (echoOff.Active())
            err << "Database password: " << std::flush;
        std::getline(in, password);
        if (echoOff.Active())
            err << '\n';
    }
    if (!password.empty() && password.back() == '\r')
        password.pop_back();
    if (password.empty()) {
        err << "mendrake-cli: no password on standard input\n";
        return kExitRefused;
    }
    try {
        const DeploymentSettings settings;
        out << EncryptString(password, settings.CipherPassphrase(), "") << '\n';
        return kExitSuccess;
    } catch (const std::exception& e) {
        err << "mendrake-cli: " << e.what() << '\n';
        return kExitRefused;
    }
}

int DecryptServerConfig(int argc, char** argv, std::ostream& out, std::ostream& err) {
    ProgramLifetime program(argc, argv);
    try {
        // Reading only: no services are stopped and the single-instance marker is not taken.
        TMendrakeTasks tasks([](const std::string& line) { LogToFile(line); });
        Json document = ReadServerConfigDocument(tasks);
        if (document.empty())
            err << "mendrake-cli: the server configuration is empty; the suite uses its defaults\n";
        if (!FindCmdLineSwitch("ShowSecrets"))
            document = RedactServerConfigSecrets(std::move(document));
        out << JsonToIndentedText(document) << '\n';
        return kExitSuccess;
    } catch (const std::exception& e) {
        LogExceptionToFile(e, "DecryptServerConfig");
        err << "mendrake-cli: " << e.what() << '\n';
        return kExitRunFailed;
    }
}

std::string TaskNameFromArguments(const std::vector<std::string>& arguments, std::string& error) {
    std::string name;
    int count = 0;
    for (const auto& argument : arguments) {
        if (IsSwitch(argument))
            continue;
        if (++count == 1)
            name = Trim(argument);
    }
    if (count > 1)
        error = "one task at a time, please";
    return name;
}

int RunTask(int argc, char** argv, const std::string& taskName, std::ostream& out,
            std::ostream& err) {
    ProgramLifetime program(argc, argv);
    if (const auto fatal = program.CheckInstallation()) {
        err << *fatal << '\n';
        return kExitRefused;
    }
    LogToFile("Run");
    TaskRunner runner(
        program.Services(), program.Markers(),
        {.line = [&out](const std::string& line) { out << line << '\n'
                                                       << std::flush; },
         .developerForm = {},
         .finished = {}});
    const bool succeeded = runner.RunTaskInThread(taskName);
    LogToFile("END");
    return succeeded ? kExitSuccess : kExitRunFailed;
}

}  // namespace mendrake::cli
