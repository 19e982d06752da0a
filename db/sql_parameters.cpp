#include "db/sql_parameters.h"

#include <algorithm>

namespace mendrake {
namespace {

// The server's lexer decides what is quoted, so the text is walked token by token with its
// rules: a marker is replaced only where the server would start a token, and "$n" is put only
// where it cannot join what stands before it.

bool IsIdentStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// An identifier goes on with digits and "$": "a$b$" is one name, not a dollar quote.
bool IsIdentChar(char c) {
    return IsIdentStart(c) || IsDigit(c) || c == '$';
}

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

// Each Skip* is called with `i` on the opening character and returns the index just past the
// construct (or the end of the text when it is not closed; the server reports that).

std::size_t SkipWhile(std::string_view s, std::size_t i, bool (*AKeep)(char)) {
    while (i < s.size() && AKeep(s[i]))
        ++i;
    return i;
}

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

// The server ends a line comment at a carriage return as well as at a line feed.
std::size_t SkipLineComment(std::string_view s, std::size_t i) {
    std::size_t end = s.find_first_of("\r\n", i);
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
    // Where the last identifier or lone "$" ended: a "$n" right there would become part of it
    // ("a$1" is one name, "$$1" opens a dollar quote), so a colon there is no marker.
    std::size_t absorbingEnd = std::string_view::npos;
    auto copyThrough = [&](std::size_t end) {
        out.text.append(s.substr(copiedUpTo, end - copiedUpTo));
        copiedUpTo = end;
    };
    while (i < s.size()) {
        char c = s[i];
        if (c == '\'') {
            i = SkipQuoted(s, i, '\'', false);
        } else if (c == '"') {
            i = SkipQuoted(s, i, '"', false);
        } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
            i = SkipLineComment(s, i);
        } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
            i = SkipBlockComment(s, i);
        } else if (IsIdentStart(c)) {
            std::size_t end = SkipWhile(s, i + 1, IsIdentChar);
            // A lone E right before a quote opens an escape string, with backslash escapes.
            if (end == i + 1 && (c == 'E' || c == 'e') && end < s.size() && s[end] == '\'') {
                i = SkipQuoted(s, end, '\'', true);
            } else {
                i = end;
                absorbingEnd = end;
            }
        } else if (IsDigit(c)) {
            // A number: its letters, if any, start a new word, as older servers read "1e'x'".
            i = SkipWhile(s, i, IsDigit);
        } else if (c == '$') {
            std::size_t end = SkipDollarQuoted(s, i);
            if (end != 0) {
                i = end;
            } else if (i + 1 < s.size() && IsDigit(s[i + 1])) {
                i = SkipWhile(s, i + 1, IsDigit);  // a positional parameter
            } else {
                i = i + 1;
                absorbingEnd = i;
            }
        } else if (c == ':' && i + 1 < s.size() && s[i + 1] == ':') {
            i += 2;  // a cast; also keeps the name after it from being a marker
        } else if (c == ':' && i + 1 < s.size() && IsIdentStart(s[i + 1]) && absorbingEnd != i) {
            // The name is a whole identifier, "$" included, so that no "$" is left behind to
            // meet the "$n" and open a dollar quote, and a one-letter name "e" takes no quote.
            std::size_t end = SkipWhile(s, i + 2, IsIdentChar);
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
