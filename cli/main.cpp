// mendrake-cli TASKNAME [switches]: runs one task headless, exactly as the window runs it.
#include <sys/ioctl.h>
#include <unistd.h>

#include <iostream>

#include "cli/cli_commands.h"
#include "cli/cli_history.h"
#include "cli/health_command.h"
#include "cli/run_output.h"
#include "cli/task_list.h"
#include "db/main_thread_hang_monitor.h"
#include "platform/ascii.h"
#include "platform/command_line.h"
#include "platform/display_text.h"
#include "platform/program_switches.h"
#include "tasks/catalogue/task_registry.h"

namespace {

using namespace mendrake;

// Wrong use: the error on one line, then where the whole usage is; the usage itself would
// scroll the one line that matters out of sight.
int RefuseUse(const std::string& error) {
    std::cerr << "mendrake-cli: " << error << "\nsee mendrake-cli --help\n";
    return cli::kExitRefused;
}

std::string UnknownSwitchesError(const std::vector<std::string>& unknown) {
    std::string error = "unknown switch";
    std::string meant;
    for (std::size_t i = 0; i < unknown.size(); ++i) {
        error += (i == 0 ? " " : ", ") + EscapeForDisplay(unknown[i]);
        if (const std::string nearest = NearestSwitch(unknown[i], SwitchUsers::Cli);
            !nearest.empty()) {
            meant += (meant.empty() ? "" : ", ") + nearest;
        }
    }
    return meant.empty() ? error : error + " (did you mean " + meant + "?)";
}

// The terminal's columns when standard output is one; 0 (the full text) otherwise.
std::size_t TerminalWidth() {
    winsize size{};
    if (::isatty(STDOUT_FILENO) != 1 || ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
}

}  // namespace

int main(int argc, char** argv) {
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
    if (const auto& unknown = options.Unknown(); !unknown.empty())
        return RefuseUse(UnknownSwitchesError(unknown));
    const bool json = options.Has(Switch::Json);
    if (options.Has(Switch::List)) {
        std::string word;
        for (const std::string& operand : options.Operands())
            word += (word.empty() ? "" : " ") + std::string(ascii::Trim(operand));
        if (json) {
            cli::PrintTaskListJson(std::cout, word);
            return cli::kExitSuccess;
        }
        return cli::PrintTaskList(std::cout, word, TerminalWidth()) ? cli::kExitSuccess
                                                                    : cli::kExitRunFailed;
    }
    if (options.Has(Switch::EncryptDBPassword)) {
        return cli::EncryptDBPassword(std::cin, std::cout, std::cerr);
    }
    if (options.Has(Switch::DecryptServerConfig)) {
        return cli::DecryptServerConfig(argc, argv, options, std::cout, std::cerr);
    }

    if (options.Has(Switch::Health)) {
        return cli::SurveyHealthCommand(argc, argv, json, std::cout, std::cerr);
    }
    if (options.Has(Switch::History)) {
        return cli::PrintHistory(options, json, std::cout, std::cerr);
    }

    std::string error;
    const std::string taskName = cli::TaskNameFromArguments(ProcessArguments(), error);
    if (!error.empty() || taskName.empty())
        return RefuseUse(error.empty() ? "no task name given" : error);
    const bool plan = options.Has(Switch::Plan);
    const bool check = options.Has(Switch::Check);
    // A name not in the catalogue ends here, before the installation is looked at, a service
    // touched or a run recorded: the same refusal for a run, -Plan and -Check.
    if (cli::RefuseUnknownTask(taskName, std::cerr))
        return cli::kExitRefused;
    if (plan)
        return cli::PrintPlan(taskName, json, std::cout, std::cerr);
    if (check)
        return cli::CheckTask(argc, argv, taskName, json, std::cout, std::cerr);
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
    cli::JsonOutput jsonOutput(std::cout);
    cli::RunOutput& output = json ? static_cast<cli::RunOutput&>(jsonOutput) : text;
    return cli::RunTask(argc, argv, taskName, output, std::cerr);
}
