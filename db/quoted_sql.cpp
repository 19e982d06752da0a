/*
 * Builds pieces of SQL text by enclosing them in quotes and doubling that quote character inside.
 * Both quoting functions refuse NUL, which would end the statement early where it is passed as a C
 * string.
 */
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

std::string DatabaseIdentifier(std::string_view name) {
    // t_1 stays bare; 1t fails on its first character and T on the allowed set. The empty() test
    // comes first because front() needs a character.
    const bool plain =
        !name.empty() && !(name.front() >= '0' && name.front() <= '9') && name.front() != '$' &&
        name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_$") == std::string::npos;
    return plain ? std::string(name) : QuotedSQLIdentifier(name);
}

std::string QuotedSQLIdentifier(std::string_view name) {
    if (name.find('\0') != std::string_view::npos)
        throw DbDevError("DEV: an identifier cannot hold a NUL character");
    std::string quoted = "\"";
    for (char c : name) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

}  // namespace mendrake
