#pragma once

// Reading JSON text. Neither reader raises: text that is not JSON gives no value.

#include <optional>
#include <string_view>

#include "config/json.h"

namespace mendrake {

// Strict JSON (RFC 8259): one value, optionally surrounded by whitespace, strings in UTF-8.
std::optional<Json> ParseJson(std::string_view AText);

// The relaxed text that the repair tasks meet in old rows. Beyond strict JSON it accepts
// comments (// to the end of the line and /* ... */), strings in single quotes (where \' stands
// for a quote), member names without quotes (letters, digits, "_", "$" and non-ASCII
// characters) and one trailing comma before a closing brace or bracket.
std::optional<Json> ParseJsonLenient(std::string_view AText);

}  // namespace mendrake
