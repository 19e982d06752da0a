#pragma once

// Checks shared by the two JSON fuzz programs: a value the readers gave must be written and read
// back unchanged by both readers, in every form the writer has.

#include <optional>
#include <string>
#include <string_view>

#include "config/json_reader.h"
#include "config/json_writer.h"
#include "fuzz_property.h"

namespace mendrake::fuzz {

// The compact text with every "\/" written as a bare "/", which is JSON as well: the lenient
// reader must then keep "//" and "/*" inside strings as text.
inline std::string WithBareSolidus(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            if (text[i + 1] != '/')
                out += '\\';
            out += text[++i];
        } else {
            out += text[i];
        }
    }
    return out;
}

inline void RequireReadsBack(const Json& value, std::string_view input) {
    const std::string compact = JsonToText(value);
    for (const char c : compact) {
        const auto b = static_cast<unsigned char>(c);
        Require(b >= 0x20 && b < 0x80, "written text is ASCII without control characters", compact);
    }
    for (const std::string& text : {compact, JsonToIndentedText(value), WithBareSolidus(compact)}) {
        const std::optional<Json> strict = ParseJson(text);
        Require(strict.has_value() && *strict == value,
                "written text reads back to the same value (strict)",
                std::string(input) + "  ->  " + text);
        const std::optional<Json> lenient = ParseJsonLenient(text);
        Require(lenient.has_value() && *lenient == value,
                "written text reads back to the same value (lenient)",
                std::string(input) + "  ->  " + text);
    }
    Require(JsonToText(*ParseJson(compact)) == compact, "written text is written again unchanged",
            compact);
}

}  // namespace mendrake::fuzz
