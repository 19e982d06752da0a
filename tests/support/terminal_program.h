#pragma once

#include <string>
#include <vector>

namespace mendrake::test {

// What a program wrote to its terminal, as the bytes arrived (CR, escape sequences and all).
struct TerminalOutput {
    int exitCode = -1;
    std::string bytes;
};

// Runs the program (no shell) with a pseudo-terminal as its standard input, output and error
// (80 columns), and collects everything it writes until it ends.
TerminalOutput RunProgramInTerminal(const std::vector<std::string>& argv);

}  // namespace mendrake::test
