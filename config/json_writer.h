#pragma once

// JSON text as the suite's other programs read it back: pure ASCII, with the quotation mark,
// backslash and solidus written as \", \\ and \/, backspace, tab, line feed, form feed and
// carriage return as \b, \t, \n, \f and \r, every other character below 32 or above 127 as \u
// and four lower-case hexadecimal digits, and characters beyond U+FFFF as a surrogate pair.
//
// Strings are taken as UTF-8. A byte sequence that is not UTF-8 is written as U+FFFD (one per
// maximal ill-formed part, the Unicode practice), so the output is always valid JSON.
// Floating-point numbers are written in their shortest form that reads back to the same value,
// always with a point or an exponent so that they stay floating-point; NaN and infinities have
// no JSON form and are written as null. Nesting depth is unlimited (no recursion).

#include <string>
#include <string_view>

#include "config/json.h"

namespace mendrake {

// Compact text: no whitespace between tokens.
std::string JsonToText(const Json& value);
void AppendJsonText(std::string& out, const Json& value);

// Readable text for people: one member or element per line, indented by indent blanks per
// level, the same escapes as the compact form.
std::string JsonToIndentedText(const Json& value, int indent = 2);

// text as a quoted JSON string with the escapes above.
void AppendJsonString(std::string& out, std::string_view text);

}  // namespace mendrake
