/*
 * Finds where a quoted string, quoted name, dollar-quoted body or comment ends, working on indexes
 * alone, with no state kept between calls. SkipSqlQuotedOrComment picks the skipper from the
 * character at i and, where that is not enough, from what follows. For None it returns i
 * unchanged, so a reader's loop has to advance by itself.
 */
#include "db/sql_lexer.h"

namespace mendrake {

bool IsSqlIdentStart(char c) {
    // Bytes from 0x80 up count as letters, so a UTF-8 name stays whole. Without the cast a signed
    // char would be negative there and fail the test.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
}

bool IsSqlIdentChar(char c) {
    return IsSqlIdentStart(c) || (c >= '0' && c <= '9') || c == '$';
}

std::size_t SkipSqlQuoted(std::string_view s, std::size_t i, char quote, bool backslashEscapes) {
    for (++i; i < s.size(); ++i) {
        if (backslashEscapes && s[i] == '\\') {
            ++i;
        } else if (s[i] == quote) {
            // In 'a''b' the pair at 2 and 3 is stepped over and the quote at 5 gives 6.
            if (i + 1 < s.size() && s[i + 1] == quote) {
                ++i;  // doubled quote inside
            } else {
                return i + 1;
            }
        }
    }
    return s.size();
}

std::size_t SkipSqlLineComment(std::string_view s, std::size_t i) {
    const std::size_t end = s.find_first_of("\r\n", i);
    return end == std::string_view::npos ? s.size() : end + 1;
}

std::size_t SkipSqlBlockComment(std::string_view s, std::size_t i) {
    int depth = 0;
    while (i < s.size()) {
        if (s.compare(i, 2, "/*") == 0) {
            ++depth;
            // Both characters are consumed, so one star cannot open a comment and close it too.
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
std::size_t SkipSqlDollarQuoted(std::string_view s, std::size_t i) {
    std::size_t j = i + 1;
    if (j < s.size() && IsSqlIdentStart(s[j])) {
        // IsSqlIdentChar accepts "$", so it is ruled out here, or the tag would run past its own
        // end.
        while (j < s.size() && IsSqlIdentChar(s[j]) && s[j] != '$')
            ++j;
    }
    if (j >= s.size() || s[j] != '$')
        return 0;
    // For "$a$x$a$" at 0, j is 2, the delimiter is found again at 4 and the result is 7.
    const std::string_view delimiter = s.substr(i, j - i + 1);
    const std::size_t close = s.find(delimiter, j + 1);
    return close == std::string_view::npos ? s.size() : close + delimiter.size();
}

// Reads s[i] unchecked, so i must be below the size.
SkippedSql SkipSqlQuotedOrComment(std::string_view s, std::size_t i) {
    const auto next = [&](char c) { return i + 1 < s.size() && s[i + 1] == c; };
    switch (s[i]) {
        case '\'':
            return {SqlPiece::Quoted, SkipSqlQuoted(s, i, '\'', false)};
        case '"':
            return {SqlPiece::Quoted, SkipSqlQuoted(s, i, '"', false)};
        case 'E':
        case 'e':
            if (next('\''))
                return {SqlPiece::Quoted, SkipSqlQuoted(s, i + 1, '\'', true)};
            break;
        case '$':
            if (const std::size_t end = SkipSqlDollarQuoted(s, i); end != 0)
                return {SqlPiece::Quoted, end};
            break;
        case '-':
            if (next('-'))
                return {SqlPiece::Comment, SkipSqlLineComment(s, i)};
            break;
        case '/':
            if (next('*'))
                return {SqlPiece::Comment, SkipSqlBlockComment(s, i)};
            break;
        default:
            break;
    }
    return {SqlPiece::None, i};
}

}  // namespace mendrake
