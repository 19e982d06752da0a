#pragma once

#include <string>

namespace mendrake {

// A new random GUID (version 4, RFC 9562) from the system's random source, as the suite stores
// GUIDs: 38 characters, braced, upper-case hexadecimal ("{1B4E28BA-2FA1-41D2-883F-0016D3CCA427}").
std::string NewGuidText();

}  // namespace mendrake
