#pragma once

#include <string_view>

namespace mendrake {

// Whether every number of a JSON text keeps its value when the text is read and written again:
// integers within 64 bits (signed or unsigned) keep their exact value, and a decimal keeps the
// double it reads as ("1.50" comes back as 1.5, "1e5" as 100000.0), whatever its text looks
// like. A repair that rewrites a document leaves one that fails this alone, so a stored number
// never changes behind the user's back. Works on the lenient form too (comments and quoted
// strings are skipped; unquoted names are not numbers).
bool JsonNumbersSurviveRewrite(std::string_view text);

}  // namespace mendrake
