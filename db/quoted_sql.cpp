#include "db/quoted_sql.h"

#include "db/db_errors.h"

namespace mendrake {

std::string QuotedSQLStr(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) {
        throw DbDevError("QuotedSQLStr: the text holds a NUL character");
    }
    std::string out;
    out.reserve(text.size() + 2);
    out += '\'';
    for (char c : text) {
        if (c == '\'')
            out += '\'';
        out += c;
    }
    out += '\'';
    return out;
}

}  // namespace mendrake
