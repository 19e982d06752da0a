#include "db/sql_parameters.h"

#include <algorithm>

#include "db/sql_lexer.h"

namespace mendrake {
namespace {

// The server's lexer decides what is quoted, so the text is walked token by token with its
// rules: a marker is replaced only where the server would start a token, and "$n" is put only
// where it cannot join what stands before it.

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

std::size_t SkipWhile(std::string_view s, std::size_t i, bool (*keep)(char)) {
    while (i < s.size() && keep(s[i]))
        ++i;
    return i;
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
            i = SkipSqlQuoted(s, i, '\'', false);
        } else if (c == '"') {
            i = SkipSqlQuoted(s, i, '"', false);
        } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
            i = SkipSqlLineComment(s, i);
        } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
            i = SkipSqlBlockComment(s, i);
        } else if (IsSqlIdentStart(c)) {
            std::size_t end = SkipWhile(s, i + 1, IsSqlIdentChar);
            // A lone E right before a quote opens an escape string, with backslash escapes.
            if (end == i + 1 && (c == 'E' || c == 'e') && end < s.size() && s[end] == '\'') {
                i = SkipSqlQuoted(s, end, '\'', true);
            } else {
                i = end;
                absorbingEnd = end;
            }
        } else if (IsDigit(c)) {
            // A number: its letters, if any, start a new word, as older servers read "1e'x'".
            i = SkipWhile(s, i, IsDigit);
        } else if (c == '$') {
            std::size_t end = SkipSqlDollarQuoted(s, i);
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
        } else if (c == ':' && i + 1 < s.size() && IsSqlIdentStart(s[i + 1]) && absorbingEnd != i) {
            // The name is a whole identifier, "$" included, so that no "$" is left behind to
            // meet the "$n" and open a dollar quote, and a one-letter name "e" takes no quote.
            std::size_t end = SkipWhile(s, i + 2, IsSqlIdentChar);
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
