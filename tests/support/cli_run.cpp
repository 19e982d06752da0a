/*
 * Runs a command line to its end and derives the window-line texts from its captured output.
 */
#include "support/cli_run.h"

#include <algorithm>

#include "support/cluster_installation.h"
#include "support/window_line.h"

namespace mendrake::test {

CliRun RunCli(const std::vector<std::string>& argv) {
    CliRun run;
    // Assigns only the base part; `texts` is filled from it next.
    static_cast<ProgramOutput&>(run) = RunProgram(argv);
    run.texts = WindowLineTexts(run.out);
    return run;
}

std::vector<std::string> Tail(const std::vector<std::string>& lines, std::size_t n) {
    // The min keeps the start inside the vector: n = 5 with 3 lines returns all 3.
    return {lines.end() - static_cast<std::ptrdiff_t>(std::min(n, lines.size())), lines.end()};
}

CliRun CliInstallation::Run(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), cli);
    return RunCli(arguments);
}

void CliClusterTest::SetUp() {
    cli = InstallAroundCluster(installation, services, *cluster, CliProgramPath(), kCliPassphrase);
}

}  // namespace mendrake::test
