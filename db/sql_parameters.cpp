#include "db/sql_parameters.h"

#include <algorithm>

namespace mendrake {
namespace {

bool IsIdentStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
}

bool IsIdentChar(char c) {
    return IsIdentStart(c) || (c >= '0' && c <= '9') || c == '$';
}

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

// Each Skip* is called with `i` on the opening character and returns the index just past the
// construct (or the end of the text when it is not closed; the server reports that).

std::size_t SkipQuoted(std::string_view s, std::size_t i, char quote, bool backslashEscapes) {
    for (++i; i < s.size(); ++i) {
        if (backslashEscapes && s[i] == '\\') {
            ++i;
        } else if (s[i] == quote) {
            if (i + 1 < s.size() && s[i + 1] == quote) {
                ++i;  // doubled quote inside
            } else {
                return i + 1;
            }
        }
    }
    return s.size();
}

std::size_t SkipLineComment(std::string_view s, std::size_t i) {
    std::size_t end = s.find('\n', i);
    return end == std::string_view::npos ? s.size() : end + 1;
}

std::size_t SkipBlockComment(std::string_view s, std::size_t i) {
    int depth = 0;
    while (i < s.size()) {
        if (s.compare(i, 2, "/*") == 0) {
            ++depth;
            i += 2;
        } else if (s.compare(i, 2, "*/") == 0) {
            i += 2;
            if (--depth == 0)
                return i;
        } else {
            ++i;
        }
    }
    return s.size();
}

// A dollar quote opens with $tag$ where the tag is empty or an identifier without "$".
// Returns 0 when the "$" at `i` does not open one (for example "$1").
std::size_t SkipDollarQuoted(std::string_view s, std::size_t i) {
    std::size_t j = i + 1;
    if (j < s.size() && IsIdentStart(s[j])) {
        while (j < s.size() && IsIdentChar(s[j]) && s[j] != '$')
            ++j;
    }
    if (j >= s.size() || s[j] != '$')
        return 0;
    std::string_view delimiter = s.substr(i, j - i + 1);
    std::size_t close = s.find(delimiter, j + 1);
    return close == std::string_view::npos ? s.size() : close + delimiter.size();
}

}  // namespace

ConvertedSql ConvertNamedParameters(std::string_view s) {
    ConvertedSql out;
    out.text.reserve(s.size() + 8);
    std::size_t i = 0;
    std::size_t copiedUpTo = 0;
    auto copyThrough = [&](std::size_t end) {
        out.text.append(s.substr(copiedUpTo, end - copiedUpTo));
        copiedUpTo = end;
    };
    while (i < s.size()) {
        char c = s[i];
        bool afterIdent = i > 0 && IsIdentChar(s[i - 1]);
        if (c == '\'') {
            // E'…' (and e'…') take backslash escapes; the E must stand on its own.
            bool escapeString =
                i > 0 && (s[i - 1] == 'E' || s[i - 1] == 'e') && !(i > 1 && IsIdentChar(s[i - 2]));
            i = SkipQuoted(s, i, '\'', escapeString);
        } else if (c == '"') {
            i = SkipQuoted(s, i, '"', false);
        } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
            i = SkipLineComment(s, i);
        } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
            i = SkipBlockComment(s, i);
        } else if (c == '$' && !afterIdent) {
            std::size_t end = SkipDollarQuoted(s, i);
            i = end == 0 ? i + 1 : end;
        } else if (c == ':' && i + 1 < s.size() && s[i + 1] == ':') {
            i += 2;  // a cast; also keeps the name after it from being a marker
        } else if (c == ':' && i + 1 < s.size() && IsIdentStart(s[i + 1])) {
            std::size_t end = i + 1;
            while (end < s.size() && IsIdentChar(s[end]) && s[end] != '$')
                ++end;
            std::string_view name = s.substr(i + 1, end - i - 1);
            auto found =
                std::find_if(out.names.begin(), out.names.end(),
                             [&](const std::string& n) { return SameNameIgnoringCase(n, name); });
            std::size_t number = static_cast<std::size_t>(found - out.names.begin()) + 1;
            if (found == out.names.end())
                out.names.emplace_back(name);
            copyThrough(i);
            out.text += '$';
            out.text += std::to_string(number);
            copiedUpTo = end;
            i = end;
        } else {
            ++i;
        }
    }
    copyThrough(s.size());
    return out;
}

}  // namespace mendrake
