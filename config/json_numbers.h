#pragma once

#include <string_view>

namespace mendrake {

// Whether every number of a JSON text comes out of reading and writing it again as the same
// text: integers within 64 bits (signed or unsigned), and floating-point numbers whose text is
// already the shortest form the writer gives them. A repair that rewrites a document leaves one
// that fails this alone, so a stored number never changes behind the user's back. Works on the
// lenient form too (comments and quoted strings are skipped; unquoted names are not numbers).
bool JsonNumbersSurviveRewrite(std::string_view text);

}  // namespace mendrake
