// mendrake-cli TASKNAME [switches]: runs one task headless, exactly as the window runs it.
#include <unistd.h>

#include <iostream>

#include "cli/cli_commands.h"
#include "cli/run_output.h"
#include "db/main_thread_hang_monitor.h"
#include "platform/ascii.h"
#include "platform/command_line.h"
#include "platform/display_text.h"
#include "tasks/catalogue/task_registry.h"

int main(int argc, char** argv) {
    using namespace mendrake;
    SetProcessArguments(argc, argv);
    const ProgramOptions options = ParseProgramOptions(ProcessArguments(), SwitchUsers::Cli);

    if (options.Has(Switch::Help)) {
        cli::PrintUsage(std::cout);
        return cli::kExitSuccess;
    }
    if (options.Has(Switch::Version)) {
        cli::PrintVersion(std::cout);
        return cli::kExitSuccess;
    }
    if (const auto& unknown = options.Unknown(); !unknown.empty()) {
        std::cerr << "mendrake-cli: unknown switch";
        for (std::size_t i = 0; i < unknown.size(); ++i)
            std::cerr << (i == 0 ? " " : ", ") << EscapeForDisplay(unknown[i]);
        std::cerr << "\n\n";
        cli::PrintUsage(std::cerr);
        return cli::kExitRefused;
    }
    if (options.Has(Switch::List)) {
        cli::PrintTaskList(std::cout);
        return cli::kExitSuccess;
    }
    if (options.Has(Switch::EncryptDBPassword)) {
        return cli::EncryptDBPassword(std::cin, std::cout, std::cerr);
    }
    if (options.Has(Switch::DecryptServerConfig)) {
        return cli::DecryptServerConfig(argc, argv, options, std::cout, std::cerr);
    }

    if (options.Has(Switch::History)) {
        return cli::PrintHistory(ProcessArguments(), options.Has(Switch::Json), std::cout,
                                 std::cerr);
    }

    std::string error;
    const std::string taskName = cli::TaskNameFromArguments(ProcessArguments(), error);
    if (options.Has(Switch::Plan) && error.empty() && !taskName.empty()) {
        return cli::PrintPlan(taskName, std::cout, std::cerr);
    }
    if (options.Has(Switch::Check) && error.empty() && !taskName.empty()) {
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
    cli::RunOutput& output = options.Has(Switch::Json) ? static_cast<cli::RunOutput&>(json) : text;
    return cli::RunTask(argc, argv, taskName, output, std::cerr);
}
