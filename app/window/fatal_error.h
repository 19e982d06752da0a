#pragma once

#include <string>

namespace mendrake::window {

// Writes the message to the diagnostic log, then shows it in a modal error box with a single
// OK button, captioned with the application's current title.
void ShowFatalError(const std::string& message);

}  // namespace mendrake::window
