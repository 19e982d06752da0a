#pragma once

#include <string>

namespace mendrake::window {

// Shows a start-up refusal in a modal error box with a single OK button, captioned with the
// application's current title. The start-up checks have already written the message to the
// diagnostic log.
void ShowFatalError(const std::string& message);

}  // namespace mendrake::window
