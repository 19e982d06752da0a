#include "config/json_numbers.h"

#include <charconv>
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
    const bool isFloat = token.find_first_of(".eE") != std::string_view::npos;
    if (!isFloat) {
        std::int64_t signedValue = 0;
        auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), signedValue);
        if (error == std::errc() && end == token.data() + token.size())
            return true;
        std::uint64_t unsignedValue = 0;
        auto [uend, uerror] =
            std::from_chars(token.data(), token.data() + token.size(), unsignedValue);
        return uerror == std::errc() && uend == token.data() + token.size();
    }
    double value = 0;
    auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
    if (error != std::errc() || end != token.data() + token.size())
        return false;
    return JsonToText(Json(value)) == token;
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
