#pragma once

// Reading a stored document in one pass, without building a tree: the fast path of the per-row
// passes, which meet the same plain, strict document in every row of a large table. Each reading
// answers only where its answer is certain to be what ParseJson (and, for the compact text,
// JsonToText) would give; anything else (relaxed syntax, a number that is not a plain 64-bit
// integer, a member name given twice, a path that is not there) gives no answer, and the caller
// reads the text into a tree as before.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace mendrake {

// What a text holds at its top: an array and how many elements it has, or some other value.
struct JsonTopLevel {
    bool isArray = false;
    std::size_t elements = 0;
};

// The top of a strict JSON text (RFC 8259, as ParseJson reads it).
std::optional<JsonTopLevel> ScanJsonTopLevel(std::string_view text);

// A document with the string at a dotted path ("12.V") taken out: its own text, and the rest of
// the document in compact form, as JsonToText writes it, with `at` marking where the string stood.
struct JsonAroundString {
    std::string value;
    std::string compact;  // empty unless asked for
    std::size_t at = 0;
};

// The string at path of a strict JSON object text; the path's members must be there, each but the
// last an object, the last a string.
std::optional<JsonAroundString> ScanJsonStringAtPath(std::string_view text, std::string_view path,
                                                     bool wantCompact);

}  // namespace mendrake
