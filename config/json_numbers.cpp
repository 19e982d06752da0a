#include "config/json_numbers.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

#include "config/json.h"
#include "config/json_writer.h"

namespace mendrake {
namespace {

bool IsNumberStart(char c) {
    return c == '-' || (c >= '0' && c <= '9');
}

bool IsNumberChar(char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

bool IsWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '$';
}

bool NumberSurvives(std::string_view token) {
    const char* first = token.data();
    const char* last = first + token.size();
    const bool isFloat = token.find_first_of(".eE") != std::string_view::npos;
    if (!isFloat) {
        // The reader keeps an integer exactly only within 64 bits; beyond, it becomes a double
        // and the writer would print another number.
        std::int64_t signedValue = 0;
        auto [end, error] = std::from_chars(first, last, signedValue);
        if (error == std::errc() && end == last)
            return true;
        std::uint64_t unsignedValue = 0;
        auto [uend, uerror] = std::from_chars(first, last, unsignedValue);
        return uerror == std::errc() && uend == last;
    }
    // A decimal is read as a double: "1.50", "1e5" and "2.5E-3" are the values the writer prints
    // as 1.5, 100000.0 and 0.0025, so only a value that does not come back (out of the double's
    // range, or not read whole) changes.
    double value = 0;
    auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end != last || !std::isfinite(value))
        return false;
    const std::string written = JsonToText(Json(value));
    double reread = 0;
    auto [wend, werror] = std::from_chars(written.data(), written.data() + written.size(), reread);
    return werror == std::errc() && wend == written.data() + written.size() && reread == value;
}

}  // namespace

bool JsonNumbersSurviveRewrite(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"' || c == '\'') {
            // A string: skip to its unescaped closing quote.
            for (++i; i < text.size() && text[i] != c; ++i) {
                if (text[i] == '\\')
                    ++i;
            }
            ++i;
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
            while (i < text.size() && text[i] != '\n')
                ++i;
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            const auto end = text.find("*/", i + 2);
            i = end == std::string_view::npos ? text.size() : end + 2;
        } else if (IsWordChar(c) && !IsNumberStart(c)) {
            while (i < text.size() && IsWordChar(text[i]))
                ++i;  // a name or a literal such as true, which may hold digits
        } else if (IsNumberStart(c)) {
            const std::size_t start = i;
            while (i < text.size() && IsNumberChar(text[i]))
                ++i;
            if (!NumberSurvives(text.substr(start, i - start)))
                return false;
        } else {
            ++i;
        }
    }
    return true;
}

}  // namespace mendrake
