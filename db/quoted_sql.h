#pragma once

#include <string>
#include <string_view>

namespace mendrake {

// The text as an SQL string literal: between single quotes, every single quote inside doubled
// (O'Brien gives 'O''Brien', the empty text gives ''). Backslashes stay as they are, which is
// right because every connection of the layer insists on standard_conforming_strings = on.
// A NUL character cannot be part of an SQL text and is refused (DbDevError).
std::string QuotedSQLStr(std::string_view text);

}  // namespace mendrake
