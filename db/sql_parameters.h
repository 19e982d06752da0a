#pragma once

// Named parameter markers in SQL texts. The program writes parameters as a colon followed by a
// name (":id"); the server wants positions ("$1"). Names are numbered in the order in which
// they first appear and a repeated name reuses its number, so values bind by position in that
// order. Nothing else in the text changes: "::" casts, quoted strings ('…' with '' escapes,
// E'…' with backslash escapes), quoted identifiers, dollar-quoted bodies ($$…$$, $tag$…$tag$)
// and comments (-- to the end of the line, which a carriage return ends as well as a line feed,
// nested /* */) never hold parameters, and "&" and "!" reach the server unchanged.
// A name is read as the server reads an identifier, "$" included (":a$b" is the name "a$b"). A
// colon glued to a word or to a lone "$" ("x:a", "$:a") is no marker: "$n" there would become part
// of that word or open a dollar quote. A marker named "e" is a name, not the E of an E'' string.

#include <string>
#include <string_view>
#include <vector>

namespace mendrake {

struct ConvertedSql {
    std::string text;                // the SQL with "$n" in place of every marker
    std::vector<std::string> names;  // names[n - 1] is the name of "$n", as first spelled
};

ConvertedSql ConvertNamedParameters(std::string_view sql);

}  // namespace mendrake
