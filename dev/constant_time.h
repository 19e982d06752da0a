#pragma once

#include <string_view>

namespace mendrake::dev {

// Whether the two texts are equal, in a time that depends on their lengths only, never on where
// they first differ: a typed password is compared with the real one byte by byte otherwise.
bool ConstantTimeEquals(std::string_view typed, std::string_view secret) noexcept;

}  // namespace mendrake::dev
