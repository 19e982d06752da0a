// mendrake-cli TASKNAME [switches]: runs one task headless, exactly as the window runs it.
#include <unistd.h>

#include <iostream>

#include "cli/cli_commands.h"
#include "cli/health_command.h"
#include "cli/run_output.h"
#include "db/main_thread_hang_monitor.h"
#include "platform/ascii.h"
#include "platform/command_line.h"
#include "platform/display_text.h"
#include "tasks/catalogue/task_registry.h"

int main(int argc, char** argv) {
    using namespace mendrake;
    SetProcessArguments(argc, argv);

    if (cli::AsksForHelp(ProcessArguments())) {
        cli::PrintUsage(std::cout);
        return cli::kExitSuccess;
    }
    if (cli::AsksForVersion(ProcessArguments())) {
        cli::PrintVersion(std::cout);
        return cli::kExitSuccess;
    }
    if (const auto unknown = cli::UnknownSwitches(ProcessArguments()); !unknown.empty()) {
        std::cerr << "mendrake-cli: unknown switch";
        for (std::size_t i = 0; i < unknown.size(); ++i)
            std::cerr << (i == 0 ? " " : ", ") << EscapeForDisplay(unknown[i]);
        std::cerr << "\n\n";
        cli::PrintUsage(std::cerr);
        return cli::kExitRefused;
    }
    if (FindCmdLineSwitch("List")) {
        cli::PrintTaskList(std::cout);
        return cli::kExitSuccess;
    }
    if (FindCmdLineSwitch("EncryptDBPassword")) {
        return cli::EncryptDBPassword(std::cin, std::cout, std::cerr);
    }
    if (FindCmdLineSwitch("DecryptServerConfig")) {
        return cli::DecryptServerConfig(argc, argv, std::cout, std::cerr);
    }

    if (FindCmdLineSwitch("Health")) {
        return cli::SurveyHealthCommand(argc, argv, FindCmdLineSwitch("Json"), std::cout,
                                        std::cerr);
    }
    if (FindCmdLineSwitch("History")) {
        return cli::PrintHistory(ProcessArguments(), FindCmdLineSwitch("Json"), std::cout,
                                 std::cerr);
    }

    std::string error;
    const std::string taskName = cli::TaskNameFromArguments(ProcessArguments(), error);
    if (FindCmdLineSwitch("Plan") && error.empty() && !taskName.empty()) {
        return cli::PrintPlan(taskName, std::cout, std::cerr);
    }
    if (FindCmdLineSwitch("Check") && error.empty() && !taskName.empty()) {
        return cli::CheckTask(argc, argv, taskName, std::cout, std::cerr);
    }
    if (!error.empty() || taskName.empty()) {
        std::cerr << "mendrake-cli: " << (error.empty() ? "no task name given" : error) << "\n\n";
        cli::PrintUsage(std::cerr);
        return cli::kExitRefused;
    }
    if (ascii::EqualsIgnoreCase(taskName, "DevForm")) {
        std::cerr << "mendrake-cli: DevForm opens the developer form, which needs the window: "
                     "start mendrake instead\n";
        return cli::kExitRefused;
    }
    // "-MonitorMainThreadHangs": the run's main thread has no event loop to come back to, so no
    // flush is scheduled and one window covers the whole run, written when the run's engine goes.
    const auto hangMonitorFlush = MainThreadHangMonitorHost::Install(nullptr);
    // "-Json": programs read standard output, so it carries the objects and nothing else.
    cli::TextOutput text(std::cout, ::isatty(STDOUT_FILENO) == 1);
    cli::JsonOutput json(std::cout);
    cli::RunOutput& output = FindCmdLineSwitch("Json") ? static_cast<cli::RunOutput&>(json) : text;
    return cli::RunTask(argc, argv, taskName, output, std::cerr);
}
