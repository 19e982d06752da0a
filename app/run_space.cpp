#include "app/run_space.h"

#include <algorithm>
#include <array>
#include <exception>

#include "db/db_value.h"
#include "db/pg_connection.h"
#include "db/sql_lexer.h"
#include "platform/ascii.h"
#include "tasks/catalogue/task_plan.h"

namespace mendrake {
namespace {

enum class TokenKind { Word, QuotedName, Other };

struct Token {
    TokenKind kind;
    std::string text;  // a word or quoted name as written; other tokens: their first character
};

// Words, quoted names and single characters; quoted texts become one "'" token, comments none.
std::vector<Token> Tokens(std::string_view sql) {
    std::vector<Token> tokens;
    std::size_t i = 0;
    while (i < sql.size()) {
        const char c = sql[i];
        if (ascii::IsBlank(c) || c == '\n' || c == '\r') {
            ++i;
            continue;
        }
        if (IsSqlIdentStart(c)) {
            std::size_t end = i + 1;
            while (end < sql.size() && IsSqlIdentChar(sql[end]))
                ++end;
            // E'…' is a quoted text, not the word E.
            if (end == i + 1 && (c == 'E' || c == 'e') && end < sql.size() && sql[end] == '\'') {
                i = SkipSqlQuoted(sql, end, '\'', true);
                tokens.push_back({TokenKind::Other, "'"});
                continue;
            }
            tokens.push_back({TokenKind::Word, std::string(sql.substr(i, end - i))});
            i = end;
            continue;
        }
        const SkippedSql skipped = SkipSqlQuotedOrComment(sql, i);
        if (skipped.piece == SqlPiece::Comment) {
            i = skipped.end;
            continue;
        }
        if (skipped.piece == SqlPiece::Quoted) {
            if (c == '"')
                tokens.push_back(
                    {TokenKind::QuotedName, std::string(sql.substr(i, skipped.end - i))});
            else
                tokens.push_back({TokenKind::Other, "'"});
            i = skipped.end;
            continue;
        }
        tokens.push_back({TokenKind::Other, std::string(1, c)});
        ++i;
    }
    return tokens;
}

bool IsWord(const std::vector<Token>& tokens, std::size_t i, std::string_view word) {
    return i < tokens.size() && tokens[i].kind == TokenKind::Word &&
           ascii::EqualsIgnoreCase(tokens[i].text, word);
}

bool IsOther(const std::vector<Token>& tokens, std::size_t i, std::string_view text) {
    return i < tokens.size() && tokens[i].kind == TokenKind::Other && tokens[i].text == text;
}

bool IsAnyWord(const std::vector<Token>& tokens, std::size_t i,
               std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(),
                       [&](std::string_view word) { return IsWord(tokens, i, word); });
}

// Words after which a table's name follows (after the modifiers below).
constexpr std::array<std::string_view, 11> kBeforeTable = {
    "FROM", "JOIN",   "UPDATE",  "INTO",    "TABLE",  "TRUNCATE",
    "LOCK", "VACUUM", "ANALYZE", "ANALYSE", "CLUSTER"};
// Words that stand between those and the name without being one.
const std::initializer_list<std::string_view> kModifiers = {
    "ONLY",    "IF",      "NOT",     "EXISTS",       "FULL", "FREEZE",
    "VERBOSE", "ANALYZE", "ANALYSE", "CONCURRENTLY", "TABLE"};
// Words that end a list of tables or stand where a name could: never an alias or a table.
const std::initializer_list<std::string_view> kNoName = {
    "SELECT", "VALUES", "WITH",   "LATERAL",   "WHERE",     "SET",    "ON",      "USING",
    "JOIN",   "LEFT",   "RIGHT",  "INNER",     "OUTER",     "CROSS",  "NATURAL", "FULL",
    "GROUP",  "ORDER",  "LIMIT",  "OFFSET",    "RETURNING", "FOR",    "IN",      "HAVING",
    "WINDOW", "UNION",  "EXCEPT", "INTERSECT", "DEFAULT",   "NOWAIT", "AS"};

bool IsNamePart(const std::vector<Token>& tokens, std::size_t i) {
    return i < tokens.size() &&
           (tokens[i].kind == TokenKind::QuotedName ||
            (tokens[i].kind == TokenKind::Word && !IsAnyWord(tokens, i, kNoName)));
}

// The name that starts at `i` ("schema.table" or "table", either part quoted) as the server
// folds it; `i` is left just past it.
std::string ReadName(const std::vector<Token>& tokens, std::size_t& i) {
    std::string name;
    while (true) {
        const Token& part = tokens[i];
        name += part.kind == TokenKind::Word ? ascii::ToLower(part.text) : part.text;
        ++i;
        if (!IsOther(tokens, i, ".") || i + 1 >= tokens.size() ||
            (tokens[i + 1].kind != TokenKind::Word && tokens[i + 1].kind != TokenKind::QuotedName))
            return name;
        name += '.';
        ++i;
    }
}

void SkipParenthesized(const std::vector<Token>& tokens, std::size_t& i) {
    int depth = 0;
    for (; i < tokens.size(); ++i) {
        if (IsOther(tokens, i, "("))
            ++depth;
        else if (IsOther(tokens, i, ")") && --depth == 0) {
            ++i;
            return;
        }
    }
}

std::optional<std::int64_t> SizeOf(const DbValue& value) {
    if (value.IsEmpty())
        return std::nullopt;
    return value.AsInt64();
}

}  // namespace

std::vector<std::string> TablesNamedBy(std::string_view sql) {
    const std::vector<Token> tokens = Tokens(sql);
    std::vector<std::string> tables;
    for (std::size_t i = 0; i < tokens.size();) {
        const bool before = std::any_of(kBeforeTable.begin(), kBeforeTable.end(),
                                        [&](std::string_view w) { return IsWord(tokens, i, w); });
        ++i;
        if (!before)
            continue;
        // VACUUM (FULL, ANALYZE) t
        if (IsOther(tokens, i, "(") && IsAnyWord(tokens, i - 1, {"VACUUM", "ANALYZE", "ANALYSE"}))
            SkipParenthesized(tokens, i);
        while (IsAnyWord(tokens, i, kModifiers))
            ++i;
        while (IsNamePart(tokens, i)) {
            const std::string name = ReadName(tokens, i);
            if (std::find(tables.begin(), tables.end(), name) == tables.end())
                tables.push_back(name);
            // An alias, with or without AS, then a comma for the next table of a list.
            if (IsWord(tokens, i, "AS"))
                ++i;
            if (IsNamePart(tokens, i) && !IsOther(tokens, i + 1, "."))
                ++i;
            if (!IsOther(tokens, i, ","))
                break;
            ++i;
        }
    }
    return tables;
}

std::vector<std::string> PlannedTables(std::string_view taskName) {
    std::vector<std::string> tables;
    try {
        for (const PlannedStep& planned : PlanOfTask(taskName).steps) {
            if (planned.step.kind != PlanStep::Kind::Sql)
                continue;
            for (std::string& table : TablesNamedBy(planned.step.text)) {
                if (std::find(tables.begin(), tables.end(), table) == tables.end())
                    tables.push_back(std::move(table));
            }
        }
    } catch (const std::exception&) {
        // Not in the catalogue (DevForm): the run names its tables as it goes.
    }
    return tables;
}

RunSpaceReader::RunSpaceReader(const ConnectionOptions& options, TLogProc log)
    : options_(options), log_(std::move(log)) {}

std::unique_ptr<PgConnection> RunSpaceReader::Connect(const char* when) {
    try {
        auto connection = std::make_unique<PgConnection>(options_);
        connection->Exec("SET lock_timeout = '" + std::to_string(kSizeLockWait.count()) + "ms'");
        return connection;
    } catch (const std::exception& e) {
        if (log_)
            log_(std::string("Sizes ") + when + " the run not read (skipped): " + e.what());
        return nullptr;
    }
}

std::optional<std::int64_t> RunSpaceReader::Read(PgConnection& connection, const std::string& what,
                                                 std::string_view sql,
                                                 const std::string& parameter) {
    try {
        const std::array<DbValue, 1> params{DbValue(parameter)};
        const PgResult result =
            parameter.empty() ? connection.Exec(sql) : connection.Exec(sql, params);
        if (result.Empty() || result.RowCount() < 1)
            return std::nullopt;
        return SizeOf(result.Value(0, 0));
    } catch (const std::exception& e) {
        if (log_)
            log_("Size of " + what + " not read (skipped): " + e.what());
        return std::nullopt;
    }
}

std::optional<std::int64_t> RunSpaceReader::DatabaseSize(PgConnection& connection) {
    return Read(connection, "the database",
                "SELECT pg_catalog.pg_database_size(pg_catalog.current_database())", "");
}

std::optional<std::int64_t> RunSpaceReader::TableSize(PgConnection& connection,
                                                      const std::string& table) {
    // to_regclass looks the name up without a lock and gives NULL for no relation;
    // pg_total_relation_size then takes the table's weakest lock, which only waits behind an
    // exclusive one, and no longer than the lock timeout set above.
    return Read(connection, "table " + table,
                "SELECT pg_catalog.pg_total_relation_size(pg_catalog.to_regclass(:name))", table);
}

void RunSpaceReader::ReadBefore(const std::vector<std::string>& tables) {
    const auto connection = Connect("before");
    if (!connection)
        return;
    space_.database.before = DatabaseSize(*connection);
    for (const std::string& table : tables)
        space_.tables.push_back({table, {TableSize(*connection, table), std::nullopt}});
}

RunSpace RunSpaceReader::ReadAfter(const std::set<std::string>& touched) {
    const auto connection = Connect("after");
    if (connection) {
        space_.database.after = DatabaseSize(*connection);
        for (TableSpace& table : space_.tables)
            table.size.after = TableSize(*connection, table.table);
        for (const std::string& table : touched) {
            const bool known = std::any_of(space_.tables.begin(), space_.tables.end(),
                                           [&](const TableSpace& t) { return t.table == table; });
            if (!known)
                space_.tables.push_back({table, {std::nullopt, TableSize(*connection, table)}});
        }
    }
    // Names that are no relation of the database had nothing to read.
    std::erase_if(space_.tables,
                  [](const TableSpace& t) { return !t.size.before && !t.size.after; });
    return space_;
}

}  // namespace mendrake
