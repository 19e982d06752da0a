#pragma once

#include <string>
#include <vector>

namespace mendrake::window {

// The arguments that look like switches ("-", "/" or "--" in front) but are none the window takes
// by the switch table (letter case ignored; "-LockTimeout" with or without "=N", its value being
// checked when a run starts). The window keeps running with them, as it always has, but says so:
// a mistyped switch otherwise goes unnoticed while the run it meant to change stops the suite's
// service. Qt's own options are gone from Qt's argument list by then.
std::vector<std::string> UnknownWindowSwitches(const std::vector<std::string>& arguments);

}  // namespace mendrake::window
