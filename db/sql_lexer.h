#pragma once

// The parts of a SQL text that the server's lexer reads as one piece, whatever they hold:
// quoted strings ('…' with '' doubled inside, E'…' with backslash escapes as well), quoted names
// ("…"), dollar-quoted bodies ($$…$$, $tag$…$tag$) and comments (-- to the end of the line, which
// a carriage return ends as well as a line feed; /* */ nested). Whoever reads SQL for its
// words, markers or statement ends skips these with the same rules, so that nothing inside them
// is ever taken for a keyword, a parameter or a ";".
//
// Each Skip* takes `i` on the opening character and returns the index just past the construct,
// or the end of the text when it is not closed (the server reports that).

#include <cstddef>
#include <string_view>

namespace mendrake {

bool IsSqlIdentStart(char c);
// An identifier goes on with digits and "$": "a$b$" is one name, not a dollar quote.
bool IsSqlIdentChar(char c);

std::size_t SkipSqlQuoted(std::string_view sql, std::size_t i, char quote, bool backslashEscapes);
std::size_t SkipSqlLineComment(std::string_view sql, std::size_t i);
std::size_t SkipSqlBlockComment(std::string_view sql, std::size_t i);
// 0 when the "$" at `i` opens no dollar quote (for example "$1").
std::size_t SkipSqlDollarQuoted(std::string_view sql, std::size_t i);

enum class SqlPiece { None, Quoted, Comment };

struct SkippedSql {
    SqlPiece piece = SqlPiece::None;
    std::size_t end = 0;  // just past the piece; `i` itself for None
};

// The quoted text, quoted name, dollar-quoted body or comment that starts at `i`, for a reader
// that stands at the start of a token (not inside a word: "a$b$" and "x'…'" are no pieces of
// their own there, and the caller reads whole words).
SkippedSql SkipSqlQuotedOrComment(std::string_view sql, std::size_t i);

}  // namespace mendrake
