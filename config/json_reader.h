#pragma once

// Reading JSON text. No reader raises: text that is not JSON gives no value (ReadJson also
// says why).

#include <cstddef>
#include <optional>
#include <string_view>

#include "config/json.h"
// FindInvalidUtf8, the check ReadJson makes first, for its callers.
#include "platform/utf8.h"

namespace mendrake {

// Strict JSON (RFC 8259): one value, optionally surrounded by whitespace, strings in UTF-8.
std::optional<Json> ParseJson(std::string_view text);

// The relaxed text that the repair tasks meet in old rows. Beyond strict JSON it accepts
// comments (// to the end of the line and /* ... */), strings in single quotes (where \' stands
// for a quote), member names without quotes (letters, digits, "_", "$" and non-ASCII
// characters) and one trailing comma before a closing brace or bracket.
std::optional<Json> ParseJsonLenient(std::string_view text);

// Why ReadJson gave no value. A caller about to write a default over a stored document tells
// "there is none" (Empty) from "there is one this program cannot read" (the others), and
// refuses to overwrite the latter.
enum class JsonReadError {
    None,     // a value was read
    Empty,    // no text, or whitespace only
    NulByte,  // a 0 byte: never JSON, typically a wrongly decrypted document
    NotUtf8,  // bytes that are not UTF-8
    Syntax,   // UTF-8 text that is not one strict JSON value
};

struct JsonReadResult {
    std::optional<Json> value;
    JsonReadError error = JsonReadError::None;
    // The offset of the first byte that is not UTF-8 (NotUtf8 only).
    std::size_t errorOffset = 0;
};

// ParseJson with the reason of a failure.
JsonReadResult ReadJson(std::string_view text);

}  // namespace mendrake
