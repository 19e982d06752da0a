#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mendrake {

// Records the process arguments; each main() calls this first thing. The calling thread becomes
// the program's main thread (see IsMainThread). Until it is called, the arguments are read from
// /proc/self/cmdline, so code that runs before main() sees the same command line.
void SetProcessArguments(int argc, char** argv);

// The arguments after the program name.
std::vector<std::string> ProcessArguments();

// True when an argument is "-" or "/" directly followed by `name`, ignoring the letter case of
// ASCII letters ("-SQLMonitor", "/sqlmonitor").
bool FindCmdLineSwitch(std::string_view name);

}  // namespace mendrake
