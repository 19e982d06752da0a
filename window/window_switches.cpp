/*
 * Picks out the arguments that the shared switch parser does not recognise for the window.
 */
#include "window/window_switches.h"

#include "platform/program_switches.h"

namespace mendrake::window {

std::vector<std::string> UnknownWindowSwitches(const std::vector<std::string>& arguments) {
    return ParseProgramOptions(arguments, SwitchUsers::Window).Unknown();
}

}  // namespace mendrake::window
