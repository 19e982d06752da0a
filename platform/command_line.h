#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/program_switches.h"

namespace mendrake {

// Records the process arguments; each main() calls this first thing. The calling thread becomes
// the program's main thread (see IsMainThread). Until it is called, the arguments are read from
// /proc/self/cmdline, so code that runs before main() sees the same command line.
void SetProcessArguments(int argc, char** argv);

// The arguments after the program name.
std::vector<std::string> ProcessArguments();

// The arguments parsed with the switch table, every switch of either program taken: what the
// readers of a switch receive. Each front end checks its own unknown switches.
ProgramOptions ProcessOptions();

}  // namespace mendrake
