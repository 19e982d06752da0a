/*
 * Composes statement text and guards the ids that go into it. FormatSql inserts text exactly as
 * given, without quoting, so callers pass id lists through CheckedIdList first, which relies on
 * IsIntegerList and throws on anything else.
 */
#include "tasks/network/network_sql.h"

#include <cctype>

#include "platform/error.h"

namespace mendrake::network_sql {

std::string FormatSql(std::string_view pattern, std::initializer_list<SqlArg> args) {
    std::string sql;
    sql.reserve(pattern.size() + 16 * args.size());
    auto next = args.begin();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        // A % before any other character, or at the end, is copied as it stands. There is no
        // escape, so a literal %d or %s cannot be written in a pattern.
        const bool placeholder = pattern[i] == '%' && i + 1 < pattern.size() &&
                                 (pattern[i + 1] == 'd' || pattern[i + 1] == 's');
        if (!placeholder) {
            sql += pattern[i];
            continue;
        }
        if (next == args.end())
            throw Error("DEV: too few values for the statement \"" + std::string(pattern) + "\"");
        const bool wantsNumber = pattern[i + 1] == 'd';
        if (wantsNumber != std::holds_alternative<std::int64_t>(*next))
            throw Error("DEV: wrong kind of value for the statement \"" + std::string(pattern) +
                        "\"");
        if (wantsNumber)
            sql += std::to_string(std::get<std::int64_t>(*next));
        else
            sql += std::get<std::string_view>(*next);
        ++next;
        // Skips the placeholder's letter; the loop's own step skips the %.
        ++i;
    }
    if (next != args.end())
        throw Error("DEV: too many values for the statement \"" + std::string(pattern) + "\"");
    return sql;
}

// For rows with ids 2, 5 and 9 and lengths NULL, 30 and 30, the ranking is 5, 9, 2, so 5 stays.
std::string DuplicatedTimelineDelete(std::string_view table) {
    return FormatSql(
        "DELETE FROM %s WHERE Id IN\r\n"
        "(\r\n"
        "  SELECT Id FROM\r\n"
        "  (\r\n"
        "    SELECT Id, ROW_NUMBER() OVER (PARTITION BY UserId, NodeId, Date, Time ORDER BY "
        "Length DESC NULLS LAST, Id) AS rnum\r\n"
        "    FROM %s\r\n"
        "  ) t\r\n"
        "  WHERE t.rnum > 1\r\n"
        ")",
        {table, table});
}

// The two flags track the position within an item: a sign may only open one, and a comma needs a
// digit before it. So "3,,5" and "5-2" fail at the character that breaks the rule.
bool IsIntegerList(std::string_view text) {
    bool digitsSeen = false;
    bool signAllowed = true;
    for (const char c : text) {
        if (std::isdigit(static_cast<unsigned char>(c))) {
            digitsSeen = true;
            signAllowed = false;
        } else if (c == '-' && signAllowed) {
            signAllowed = false;
        } else if (c == ',' && digitsSeen) {
            digitsSeen = false;
            signAllowed = true;
        } else {
            return false;
        }
    }
    // False for empty text, a lone "-" and a trailing comma.
    return digitsSeen;
}

const std::string& CheckedIdList(const std::string& list) {
    if (!IsIntegerList(list)) {
        constexpr std::size_t kShown = 80;
        const std::string shown = list.size() > kShown ? list.substr(0, kShown) + "..." : list;
        throw Error(
            "The id list read from the database is not a comma-separated list of "
            "integers: \"" +
            shown + "\"");
    }
    // Returns the caller's own string, so a result obtained from a temporary must be copied within
    // the same expression.
    return list;
}

}  // namespace mendrake::network_sql
