/*
 * Turns the text of one SQL statement into facts about it: its command, its lock mode, the tables
 * it names, the spans of a DELETE, UPDATE or TRUNCATE target, and a counting query built from
 * those spans. The text is cut into tokens once, and two views follow from them: a flat list of
 * upper-case words for the checks on commands, locks and transactions, and the tokens themselves,
 * with their character offsets, for tables and spans. The two views number their items
 * differently, so a position in one must not be used in the other. Nothing is kept between calls.
 */
#include "tasks/framework/statement_facts.h"

#include <algorithm>
#include <initializer_list>

#include "db/sql_lexer.h"
#include "platform/ascii.h"

namespace mendrake {
namespace {

// LockLevel returns views of these constants and ParsedStatement::lock stores such a view, so they
// must keep static storage; a mode built in a local string cannot be returned in their place.
constexpr std::string_view kAccessShare = "ACCESS SHARE";
constexpr std::string_view kRowShare = "ROW SHARE";
constexpr std::string_view kRowExclusive = "ROW EXCLUSIVE";
constexpr std::string_view kShareUpdateExclusive = "SHARE UPDATE EXCLUSIVE";
constexpr std::string_view kShare = "SHARE";
constexpr std::string_view kShareRowExclusive = "SHARE ROW EXCLUSIVE";
constexpr std::string_view kExclusive = "EXCLUSIVE";
constexpr std::string_view kAccessExclusive = "ACCESS EXCLUSIVE";
// A phrase rather than a single mode, because a plain REINDEX locks the table and its indexes
// differently. LockTableMode does not compare against it.
constexpr std::string_view kReindex = "SHARE on the table, ACCESS EXCLUSIVE on its indexes";

constexpr bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// One piece of the statement as the server's lexer would cut it, with where it stands.
struct Token {
    // Keyword tests accept only Word, so a table quoted as "from" stays a name and never starts a
    // clause.
    enum class Kind { Word, QuotedName, Literal, Placeholder, Parameter, Symbol };
    Kind kind;
    std::string text;  // a word in upper case; a quoted name without its quotes; a symbol
    // Offsets into the text given to Lex. They hold for ParsedStatement::sql as well, because that
    // is a prefix of the same text.
    std::size_t begin;
    std::size_t end;
};

using Tokens = std::vector<Token>;

// The tokens of the first statement of `sql` and where it ends (its ";" or the end).
Tokens Lex(std::string_view sql, std::size_t& statementEnd) {
    Tokens tokens;
    std::size_t i = 0;
    // Only a ";" outside quotes, comments and placeholders shortens this. Lexing stops there, so
    // later statements add no tokens.
    statementEnd = sql.size();
    while (i < sql.size()) {
        // Tested before quotes, so the apostrophe in {{the user's file}} does not open a literal.
        if (sql.compare(i, kPlaceholderOpen.size(), kPlaceholderOpen) == 0) {
            const auto close = sql.find(kPlaceholderClose, i + kPlaceholderOpen.size());
            // Without closing braces the placeholder takes the rest of the text, a ";" included.
            const std::size_t end =
                close == std::string_view::npos ? sql.size() : close + kPlaceholderClose.size();
            tokens.push_back(
                {Token::Kind::Placeholder, std::string(sql.substr(i, end - i)), i, end});
            i = end;
            continue;
        }
        const SkippedSql skipped = SkipSqlQuotedOrComment(sql, i);
        if (skipped.piece != SqlPiece::None) {
            if (skipped.piece == SqlPiece::Quoted) {
                if (sql[i] == '"') {
                    std::string name;
                    // Runs from after the opening quote to before the closing one. For "a""b" it
                    // adds a, then one quote while stepping over its twin, then b, which gives the
                    // name a"b.
                    for (std::size_t j = i + 1; j + 1 < skipped.end; ++j) {
                        name += sql[j];
                        if (sql[j] == '"')
                            ++j;  // a doubled quote stands for one
                    }
                    tokens.push_back({Token::Kind::QuotedName, std::move(name), i, skipped.end});
                } else {
                    tokens.push_back({Token::Kind::Literal, {}, i, skipped.end});
                }
            }
            // A comment arrives here without having added a token, so the tokens on both sides of
            // it become neighbours.
            i = skipped.end;
            continue;
        }
        const char c = sql[i];
        if (c == ';') {
            statementEnd = i;
            break;
        }
        // Both colons are taken together before the parameter test; otherwise the second colon of
        // "x ::text" would start a parameter named :text.
        if (c == ':' && i + 1 < sql.size() && sql[i + 1] == ':') {
            tokens.push_back({Token::Kind::Symbol, "::", i, i + 2});  // a cast
            i += 2;
            continue;
        }
        // ":name" as db/sql_parameters.h reads it (not glued to a word before it), or "$1".
        const bool glued = i > 0 && (IsSqlIdentChar(sql[i - 1]) || sql[i - 1] == '$');
        const bool named = c == ':' && !glued && i + 1 < sql.size() && IsSqlIdentStart(sql[i + 1]);
        const bool numbered = c == '$' && i + 1 < sql.size() && IsDigit(sql[i + 1]);
        if (named || numbered) {
            std::size_t j = i + 1;
            while (j < sql.size() && (named ? IsSqlIdentChar(sql[j]) : IsDigit(sql[j])))
                ++j;
            tokens.push_back({Token::Kind::Parameter, std::string(sql.substr(i, j - i)), i, j});
            i = j;
            continue;
        }
        if (IsSqlIdentStart(c)) {
            std::size_t j = i;
            while (j < sql.size() && IsSqlIdentChar(sql[j]))
                ++j;
            // Upper case lets the later tests compare against one spelling. The letters as written
            // can still be reached through the offsets.
            std::string word(sql.substr(i, j - i));
            for (char& letter : word)
                letter = ascii::ToUpper(letter);
            tokens.push_back({Token::Kind::Word, std::move(word), i, j});
            i = j;
            continue;
        }
        // Any other visible character is a symbol of its own, so "<=" gives two tokens. Blanks
        // give none.
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            tokens.push_back({Token::Kind::Symbol, std::string(1, c), i, i + 1});
        ++i;
    }
    return tokens;
}

// Drops symbols other than parentheses, so the checks can look at neighbouring words without
// stepping over commas: "VACUUM (FULL OFF, ANALYZE) t" gives VACUUM ( FULL OFF ANALYZE ) T.
std::vector<std::string> WordsOf(const Tokens& tokens) {
    std::vector<std::string> words;
    for (const Token& token : tokens) {
        if (token.kind == Token::Kind::Word)
            words.push_back(token.text);
        else if (token.kind == Token::Kind::Symbol && (token.text == "(" || token.text == ")"))
            words.push_back(token.text);
        else if (token.kind != Token::Kind::Symbol)
            words.emplace_back("\"");
    }
    return words;
}

bool Has(const std::vector<std::string>& words, std::string_view word) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

// A position past the end simply does not match, so callers may look ahead without testing the
// size first.
bool At(const std::vector<std::string>& words, std::size_t i, std::string_view word) {
    return i < words.size() && words[i] == word;
}

bool IsOff(const std::vector<std::string>& words, std::size_t i) {
    return At(words, i, "FALSE") || At(words, i, "OFF");
}

// VACUUM FULL, VACUUM (FULL) or VACUUM (FULL TRUE, ...), as opposed to a plain VACUUM.
bool VacuumIsFull(const std::vector<std::string>& words) {
    std::size_t i = 1;
    if (At(words, i, "(")) {
        // FULL counts unless the next word switches it off: (FULL OFF, ANALYZE) is not full, while
        // in (FULL, ANALYZE) the next word is ANALYZE and the answer is true.
        for (++i; i < words.size() && words[i] != ")"; ++i) {
            if (words[i] == "FULL" && !IsOff(words, i + 1))
                return true;
        }
        return false;
    }
    for (; i < words.size(); ++i) {
        if (words[i] == "FULL")
            return true;
        // In the form without parentheses the options stand before the table name, so the first
        // other word ends the search: "VACUUM VERBOSE hosts" stops at HOSTS.
        if (words[i] != "FREEZE" && words[i] != "VERBOSE" && words[i] != "ANALYZE" &&
            words[i] != "ANALYSE")
            return false;
    }
    return false;
}

// SELECT ... FOR UPDATE, FOR NO KEY UPDATE, FOR SHARE or FOR KEY SHARE.
bool LocksRows(const std::vector<std::string>& words) {
    // The search ignores depth, so a locking clause inside a subquery counts too.
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        if (words[i] != "FOR")
            continue;
        if (At(words, i + 1, "UPDATE") || At(words, i + 1, "SHARE") ||
            (At(words, i + 1, "NO") && At(words, i + 2, "KEY")) ||
            (At(words, i + 1, "KEY") && At(words, i + 2, "SHARE")))
            return true;
    }
    return false;
}

// LOCK [TABLE] name IN mode MODE: the mode as written; without one, ACCESS EXCLUSIVE.
std::string_view LockTableMode(const std::vector<std::string>& words) {
    static constexpr std::string_view kModes[] = {
        kAccessShare, kRowShare,          kRowExclusive, kShareUpdateExclusive,
        kShare,       kShareRowExclusive, kExclusive,    kAccessExclusive};
    const auto in = std::find(words.begin(), words.end(), "IN");
    // Starting at IN keeps a table called mode, named before it, from matching. Without IN both
    // iterators are the end and the default applies.
    const auto mode = std::find(in, words.end(), "MODE");
    if (in == words.end() || mode == words.end())
        return kAccessExclusive;
    std::string written;
    // Joins the words with single blanks, so line breaks or extra spaces inside SHARE ROW
    // EXCLUSIVE do not matter.
    for (auto it = in + 1; it != mode; ++it)
        written += (written.empty() ? "" : " ") + *it;
    // Returns the entry of the list and not `written`, whose buffer ends with this function. A
    // mode outside the list gives an empty view.
    for (std::string_view known : kModes) {
        if (written == known)
            return known;
    }
    return {};
}

// The command of a WITH statement after its parts, found outside their parentheses.
std::string MainCommandOfWith(const std::vector<std::string>& words) {
    // In "WITH old AS (SELECT id FROM a) DELETE FROM b" the SELECT stands at depth 1 and is passed
    // over; DELETE is the first command at depth 0. If none is found the verb stays WITH.
    int depth = 0;
    for (const std::string& word : words) {
        if (word == "(")
            ++depth;
        else if (word == ")")
            --depth;
        else if (depth == 0 &&
                 (word == "INSERT" || word == "UPDATE" || word == "DELETE" || word == "MERGE" ||
                  word == "SELECT" || word == "VALUES" || word == "TABLE"))
            return word;
    }
    return "WITH";
}

// Chooses the mode by the first word, and by `verb` only when that word is WITH, where the command
// stands later. An empty result means that no mode is known here.
std::string_view LockLevel(const std::vector<std::string>& words, std::string_view verb) {
    if (words.empty())
        return {};
    const std::string& first = words[0];
    if (first == "WITH") {
        if (verb == "INSERT" || verb == "UPDATE" || verb == "DELETE" || verb == "MERGE")
            return kRowExclusive;
        return LocksRows(words) ? kRowShare : kAccessShare;
    }
    if (first == "VACUUM")
        return VacuumIsFull(words) ? kAccessExclusive : kShareUpdateExclusive;
    if (first == "ANALYZE" || first == "ANALYSE")
        return kShareUpdateExclusive;
    if (first == "CLUSTER" || first == "TRUNCATE")
        return kAccessExclusive;
    if (first == "REINDEX")
        return Has(words, "CONCURRENTLY") ? kShareUpdateExclusive : kReindex;
    if (first == "DROP" && At(words, 1, "TABLE"))
        return kAccessExclusive;
    if (first == "DROP" && At(words, 1, "INDEX"))
        return At(words, 2, "CONCURRENTLY") ? kShareUpdateExclusive : kAccessExclusive;
    if (first == "ALTER" && At(words, 1, "TABLE"))
        return kAccessExclusive;
    if (first == "CREATE") {
        // UNIQUE moves INDEX one place on: in CREATE UNIQUE INDEX CONCURRENTLY, INDEX is word 2
        // and CONCURRENTLY word 3.
        const std::size_t index = At(words, 1, "UNIQUE") ? 2 : 1;
        if (At(words, index, "INDEX"))
            return At(words, index + 1, "CONCURRENTLY") ? kShareUpdateExclusive : kShare;
        if (At(words, 1, "TRIGGER") || (At(words, 1, "CONSTRAINT") && At(words, 2, "TRIGGER")))
            return kShareRowExclusive;
        return {};
    }
    // The words are REFRESH, MATERIALIZED, VIEW, CONCURRENTLY, hence position 3.
    if (first == "REFRESH" && At(words, 1, "MATERIALIZED"))
        return At(words, 3, "CONCURRENTLY") ? kExclusive : kAccessExclusive;
    if (first == "LOCK")
        return LockTableMode(words);
    if (first == "INSERT" || first == "UPDATE" || first == "DELETE" || first == "MERGE")
        return kRowExclusive;
    if (first == "SELECT" || first == "TABLE" || first == "VALUES")
        return LocksRows(words) ? kRowShare : kAccessShare;
    return {};
}

bool RefusedInTransaction(const std::vector<std::string>& words) {
    if (words.empty())
        return false;
    const std::string& first = words[0];
    if (first == "VACUUM")
        return true;
    if (first == "REINDEX")
        return Has(words, "CONCURRENTLY") || Has(words, "DATABASE") || Has(words, "SYSTEM");
    if (first == "CLUSTER") {
        // Only the form that reclusters every table; a named table may be clustered anywhere.
        return words.size() == 1 || (words.size() == 2 && words[1] == "VERBOSE");
    }
    // For indexes only the CONCURRENTLY form is refused; a plain CREATE INDEX or DROP INDEX can
    // run in a transaction block.
    if (first == "CREATE" || first == "DROP") {
        const std::size_t index = At(words, 1, "UNIQUE") ? 2 : 1;
        if (At(words, index, "INDEX"))
            return At(words, index + 1, "CONCURRENTLY");
        return At(words, 1, "DATABASE") || At(words, 1, "TABLESPACE");
    }
    return first == "ALTER" && At(words, 1, "SYSTEM");
}

// Reads the tables of a statement from its tokens.
class TableReader {
  public:
    // Keeps a reference, not a copy, so the tokens must outlive the reader.
    explicit TableReader(const Tokens& tokens) : t_(tokens) {}

    bool IsWord(std::size_t i, std::string_view word) const {
        return i < t_.size() && t_[i].kind == Token::Kind::Word && t_[i].text == word;
    }
    bool IsSymbol(std::size_t i, std::string_view symbol) const {
        return i < t_.size() && t_[i].kind == Token::Kind::Symbol && t_[i].text == symbol;
    }
    bool IsName(std::size_t i) const {
        return i < t_.size() &&
               (t_[i].kind == Token::Kind::Word || t_[i].kind == Token::Kind::QuotedName);
    }
    // Skips the words in `optional`, in any order, from `i` on.
    std::size_t Skip(std::size_t i, std::initializer_list<std::string_view> optional) const {
        // Repeats until a whole pass moves nothing, so neither the order of `optional` nor the
        // order in the statement matters. The result is `i` itself when none of the words stands
        // there.
        for (bool moved = true; moved;) {
            moved = false;
            for (std::string_view word : optional) {
                if (IsWord(i, word)) {
                    ++i;
                    moved = true;
                }
            }
        }
        return i;
    }

    // A table name at `i` (name or schema.name; not a function call unless `columns` says a
    // "(" after it opens a list of columns): where it ends, or `i` when none stands there.
    std::size_t ReadName(std::size_t i, TableName* name, bool columns = false) const {
        if (!IsName(i))
            return i;
        std::string parts[2];
        int count = 0;
        std::size_t j = i;
        while (true) {
            // Checked before the next write, so a third part never goes past the end of `parts`.
            if (count == 2)
                return i;  // database.schema.table: not a name read here
            parts[count++] = Part(t_[j]);
            if (IsSymbol(j + 1, ".") && IsName(j + 2)) {
                j += 2;
                continue;
            }
            break;
        }
        ++j;
        // "FROM generate_series(1, 5)" names no table, whereas in "INSERT INTO hosts (id)" the
        // parenthesis opens columns and the caller passes `columns`.
        if (IsSymbol(j, "(") && !columns)
            return i;  // a function
        if (name != nullptr) {
            *name = count == 2 ? TableName{parts[0], parts[1]} : TableName{{}, parts[0]};
        }
        return j;
    }

    // The alias after a table at `i`, if any: where it ends.
    std::size_t SkipAlias(std::size_t i) const {
        if (IsSymbol(i, "*"))
            ++i;  // the table and its children
        if (IsWord(i, "AS"))
            return IsName(i + 1) ? i + 2 : i + 1;
        if (i < t_.size() && t_[i].kind == Token::Kind::QuotedName)
            return i + 1;
        // A bare word is an alias unless it opens the next clause: "hosts h WHERE" ends after h,
        // "hosts WHERE" ends after hosts.
        if (i < t_.size() && t_[i].kind == Token::Kind::Word && !IsClauseWord(t_[i].text))
            return i + 1;
        return i;
    }

    // A list "name [alias], name [alias], ..." from `i`, each name added. Without aliases (the
    // tables a command names) a "(" after a name holds its columns.
    void ReadList(std::size_t i, std::vector<TableName>& out, bool aliases) const {
        while (true) {
            // Repeated for each item of the list, since ONLY and LATERAL may stand before any of
            // them.
            i = Skip(i, {"ONLY", "LATERAL"});
            TableName name;
            const std::size_t end = ReadName(i, &name, !aliases);
            // Stops at something that is not a plain name, such as the "(" of a subquery;
            // ReadQueryTables meets the FROM inside it on its own walk.
            if (end == i)
                return;
            AddOnce(out, name);
            i = aliases ? SkipAlias(end) : end;
            if (IsSymbol(i, "(") && !aliases)
                i = Close(i);  // VACUUM/ANALYZE table (columns)
            if (!IsSymbol(i, ","))
                return;
            ++i;
        }
    }

    // Just past the ")" that closes the "(" at `i`.
    std::size_t Close(std::size_t i) const {
        // Counts nested pairs. If the parenthesis is never closed the result is the number of
        // tokens, a position where the reader's tests all fail.
        int depth = 0;
        for (; i < t_.size(); ++i) {
            if (IsSymbol(i, "("))
                ++depth;
            else if (IsSymbol(i, ")") && --depth == 0)
                return i + 1;
        }
        return i;
    }

    // Names are compared after folding, so Hosts and HOSTS are one entry, but hosts and
    // public.hosts are two.
    static void AddOnce(std::vector<TableName>& out, const TableName& name) {
        if (std::find(out.begin(), out.end(), name) == out.end())
            out.push_back(name);
    }

  private:
    // Lex has put unquoted words in upper case, so they are lowered here: Hosts became HOSTS and
    // now gives hosts, while "Hosts" in quotes keeps its capital.
    static std::string Part(const Token& token) {
        if (token.kind == Token::Kind::QuotedName)
            return token.text;
        std::string lower = token.text;
        for (char& c : lower)
            c = ascii::ToLower(c);
        return lower;
    }

    // Words that cannot be an alias without AS. If SET were absent, "UPDATE hosts SET" would read
    // SET as the alias and the target's span would include it.
    static bool IsClauseWord(std::string_view word) {
        static constexpr std::string_view kWords[] = {
            "WHERE",  "JOIN",      "INNER",  "LEFT",        "RIGHT",      "FULL",      "CROSS",
            "OUTER",  "NATURAL",   "ON",     "USING",       "GROUP",      "ORDER",     "LIMIT",
            "OFFSET", "HAVING",    "WINDOW", "UNION",       "EXCEPT",     "INTERSECT", "FOR",
            "SET",    "RETURNING", "FETCH",  "TABLESAMPLE", "VALUES",     "SELECT",    "DEFAULT",
            "FROM",   "IN",        "WITH",   "DO",          "OVERRIDING", "WHEN",      "NOWAIT"};
        return std::find(std::begin(kWords), std::end(kWords), word) != std::end(kWords);
    }

    const Tokens& t_;
};

// The tables after FROM and JOIN at the levels of queries (not inside a function's parentheses,
// where FROM is part of the call: EXTRACT(YEAR FROM x)).
void ReadQueryTables(const Tokens& tokens, const TableReader& reader, std::vector<TableName>& out) {
    // An entry is pushed at each "(" and popped at its ")". In "SELECT EXTRACT(YEAR FROM x) FROM
    // t" the parenthesis pushes false, so x is passed over, and after the pop the second FROM
    // gives t.
    std::vector<bool> queryLevels;  // per open "(": does a query start inside it
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (reader.IsSymbol(i, "(")) {
            bool query = false;
            for (std::string_view word :
                 {"SELECT", "WITH", "VALUES", "TABLE", "DELETE", "UPDATE", "INSERT"})
                query = query || reader.IsWord(i + 1, word);
            queryLevels.push_back(query);
            continue;
        }
        if (reader.IsSymbol(i, ")")) {
            // A stray ")" must not pop an empty stack.
            if (!queryLevels.empty())
                queryLevels.pop_back();
            continue;
        }
        const bool queryLevel = queryLevels.empty() || queryLevels.back();
        if (!queryLevel)
            continue;
        // In "DELETE FROM t" this meets a table that ReadCommandTables has already added; AddOnce
        // keeps it single.
        if (reader.IsWord(i, "FROM") || reader.IsWord(i, "JOIN"))
            reader.ReadList(i + 1, out, true);
    }
}

// The tables of the command itself: what it changes, locks, rewrites or reads by name.
void ReadCommandTables(const Tokens& tokens, const TableReader& r, std::vector<TableName>& out) {
    // A statement that starts with WITH matches no branch below, so its tables come from
    // ReadQueryTables alone.
    if (tokens.empty() || tokens[0].kind != Token::Kind::Word)
        return;
    const std::string& verb = tokens[0].text;
    std::size_t i = 1;
    if (verb == "INSERT" || verb == "MERGE") {
        TableName target;
        // ReadName returns its start when it finds no name, so an unequal result means that
        // `target` was filled.
        if (r.IsWord(i, "INTO") && r.ReadName(i + 1, &target, true) != i + 1)
            TableReader::AddOnce(out, target);
        if (verb == "MERGE") {
            for (std::size_t j = i; j < tokens.size(); ++j) {
                if (r.IsWord(j, "USING")) {
                    r.ReadList(j + 1, out, true);
                    break;
                }
            }
        }
    } else if (verb == "UPDATE") {
        r.ReadList(r.Skip(i, {"ONLY"}), out, true);
    } else if (verb == "DELETE") {
        r.ReadList(r.Skip(i, {"FROM", "ONLY"}), out, true);
        for (std::size_t j = i; j < tokens.size(); ++j) {
            if (r.IsWord(j, "USING")) {
                r.ReadList(j + 1, out, true);
                break;
            }
            // USING of the DELETE itself stands before WHERE and before its first parenthesis; one
            // found later belongs to a join inside a subquery.
            if (r.IsWord(j, "WHERE") || r.IsSymbol(j, "("))
                break;
        }
    } else if (verb == "TRUNCATE") {
        r.ReadList(r.Skip(i, {"TABLE"}), out, false);
    } else if (verb == "VACUUM" || verb == "ANALYZE" || verb == "ANALYSE") {
        // Steps over an option list such as (FULL, ANALYZE), so that reading goes on at the table
        // name.
        if (r.IsSymbol(i, "("))
            i = r.Close(i);
        r.ReadList(r.Skip(i, {"FULL", "FREEZE", "VERBOSE", "ANALYZE", "ANALYSE"}), out, false);
    } else if (verb == "CLUSTER") {
        if (r.IsSymbol(i, "("))
            i = r.Close(i);
        r.ReadList(r.Skip(i, {"VERBOSE"}), out, false);
    } else if (verb == "LOCK") {
        r.ReadList(r.Skip(i, {"TABLE"}), out, false);
    } else if (verb == "REINDEX") {
        if (r.IsSymbol(i, "("))
            i = r.Close(i);
        if (r.IsWord(i, "TABLE"))
            r.ReadList(r.Skip(i + 1, {"CONCURRENTLY"}), out, false);
    } else if ((verb == "ALTER" || verb == "DROP") && r.IsWord(i, "TABLE")) {
        r.ReadList(r.Skip(i + 1, {"IF", "EXISTS"}), out, false);
    } else if (verb == "CREATE") {
        // In "CREATE INDEX i ON t (a)" ON comes before the parenthesis. Stopping there keeps an ON
        // DELETE inside a CREATE TABLE column list from being read as a table.
        for (std::size_t j = i; j < tokens.size(); ++j) {
            if (r.IsWord(j, "ON")) {
                r.ReadList(j + 1, out, false);
                break;
            }
            if (r.IsSymbol(j, "("))
                break;
        }
    } else if (verb == "REFRESH" && r.IsWord(i, "MATERIALIZED") && r.IsWord(i + 1, "VIEW")) {
        r.ReadList(r.Skip(i + 2, {"CONCURRENTLY"}), out, false);
    }
}

// The index of the first token from `i` at the statement's own level that is one of `words`.
std::size_t FindTopLevel(const Tokens& tokens, const TableReader& r, std::size_t i,
                         std::initializer_list<std::string_view> words) {
    // Depth is counted from the starting token, so `i` must already be at the statement's own
    // level.
    int depth = 0;
    for (; i < tokens.size(); ++i) {
        if (r.IsSymbol(i, "("))
            ++depth;
        else if (r.IsSymbol(i, ")"))
            --depth;
        else if (depth == 0) {
            for (std::string_view word : words) {
                if (r.IsWord(i, word))
                    return i;
            }
        }
    }
    // "Not found" is larger than each valid index, which lets ReadChange compare clause positions
    // and take their minimum without a special case.
    return tokens.size();
}

// The target, other tables and WHERE condition of a DELETE or UPDATE.
void ReadChange(const Tokens& tokens, const TableReader& r, ParsedStatement& out) {
    const bool isDelete = r.IsWord(0, "DELETE");
    std::size_t i = isDelete ? (r.IsWord(1, "FROM") ? 2 : 1) : 1;
    i = r.Skip(i, {"ONLY"});
    TableName target;
    const std::size_t nameEnd = r.ReadName(i, &target);
    // With no readable name the target and its spans all stay empty, and TouchedRowsCountSql then
    // gives nothing.
    if (nameEnd == i)
        return;
    const std::size_t aliasEnd = r.SkipAlias(nameEnd);
    out.target = target;
    // In "DELETE FROM Hosts h USING Old o WHERE h.id = o.id" the name is token 2 and the alias
    // token 3, so the name's span is "Hosts" and the target's span "Hosts h".
    out.targetNameSpan = {tokens[i].begin, tokens[nameEnd - 1].end};
    out.targetSpan = {tokens[i].begin, tokens[aliasEnd - 1].end};

    const std::size_t where = FindTopLevel(tokens, r, aliasEnd, {"WHERE"});
    const std::size_t returning = FindTopLevel(tokens, r, aliasEnd, {"RETURNING"});
    const std::size_t conditionEnd = std::min(where, returning);
    // Only the statement's own level is searched, so the FROM in "SET y = EXTRACT(YEAR FROM d)"
    // does not open a list of tables.
    const std::size_t others = FindTopLevel(tokens, r, aliasEnd, {isDelete ? "USING" : "FROM"});
    if (others < conditionEnd && others + 1 < conditionEnd) {
        // In the example above USING is token 4 and WHERE token 7, so the span covers tokens 5 and
        // 6, "Old o". Ending at a token leaves out a trailing "--" comment, which would otherwise
        // swallow the text that TouchedRowsCountSql adds after it.
        out.otherTablesSpan = {tokens[others + 1].begin, tokens[conditionEnd - 1].end};
    }
    if (where < returning && where + 1 < tokens.size()) {
        out.whereCurrentOf = r.IsWord(where + 1, "CURRENT") && r.IsWord(where + 2, "OF");
        // The condition ends before RETURNING or at the last token. If nothing stands after WHERE,
        // `last` equals `where` and the span stays empty.
        const std::size_t last = std::min(returning, tokens.size()) - 1;
        if (last > where)
            out.whereSpan = {tokens[where + 1].begin, tokens[last].end};
    }
}

// The one table a TRUNCATE empties; none for a list, a table with its children ("t*") or CASCADE,
// which empty tables the text does not name.
void ReadTruncate(const Tokens& tokens, const TableReader& r, ParsedStatement& out) {
    const std::size_t i = r.Skip(r.Skip(1, {"TABLE"}), {"ONLY"});
    TableName target;
    const std::size_t nameEnd = r.ReadName(i, &target);
    // CASCADE is searched after the name, so options before it, as in "t RESTART IDENTITY
    // CASCADE", do not hide it.
    if (nameEnd == i || FindTopLevel(tokens, r, nameEnd, {"CASCADE"}) != tokens.size())
        return;
    for (std::size_t j = nameEnd; j < tokens.size(); ++j) {
        if (r.IsSymbol(j, ",") || r.IsSymbol(j, "*"))
            return;
    }
    out.target = target;
    out.targetNameSpan = {tokens[i].begin, tokens[nameEnd - 1].end};
    out.targetSpan = out.targetNameSpan;
}

}  // namespace

std::string PlanPlaceholder(std::string_view what) {
    return std::string(kPlaceholderOpen) + std::string(what) + std::string(kPlaceholderClose);
}

ParsedStatement ParseStatement(std::string_view sql) {
    ParsedStatement out;
    std::size_t statementEnd = 0;
    const Tokens tokens = Lex(sql, statementEnd);
    // Cut at the same place where lexing stopped, so the offsets of all tokens lie within this
    // text.
    out.sql = std::string(sql.substr(0, statementEnd));
    out.words = WordsOf(tokens);
    // Text with only blanks or comments leaves here, which is why the code below may read
    // words[0].
    if (out.words.empty())
        return out;
    out.verb = out.words[0] == "WITH" ? MainCommandOfWith(out.words) : out.words[0];
    out.lock = LockLevel(out.words, out.verb);
    out.refusedInsideTransaction = RefusedInTransaction(out.words);
    for (const Token& token : tokens) {
        if (token.kind == Token::Kind::Placeholder)
            out.placeholders.push_back({token.begin, token.end});
        else if (token.kind == Token::Kind::Parameter)
            out.parameters.push_back({token.begin, token.end});
    }
    const TableReader reader(tokens);
    // The command's tables must be read before those of the queries, because AddOnce keeps the
    // first place of a name and `tables` promises that order.
    ReadCommandTables(tokens, reader, out.tables);
    ReadQueryTables(tokens, reader, out.tables);
    // Tests the first word and not `verb`: ReadChange counts from token 0, which in a WITH
    // statement is not the DELETE or UPDATE.
    if (out.words[0] == "DELETE" || out.words[0] == "UPDATE")
        ReadChange(tokens, reader, out);
    else if (out.words[0] == "TRUNCATE")
        ReadTruncate(tokens, reader, out);
    return out;
}

std::optional<std::string> TouchedRowsCountSql(const ParsedStatement& statement) {
    // The query must be able to run as built. A placeholder or parameter anywhere in the statement
    // rules it out, even one outside the condition, such as in the SET list.
    if (!statement.target || statement.HasPlaceholders() || !statement.parameters.empty() ||
        statement.whereCurrentOf)
        return std::nullopt;
    // Uses the span with the alias, since the condition may refer to it: "DELETE FROM hosts h
    // WHERE h.id = 3" gives "SELECT count(*) FROM hosts h WHERE h.id = 3".
    std::string sql = "SELECT count(*) FROM " + std::string(statement.Text(statement.targetSpan));
    const std::string condition(statement.Text(statement.whereSpan));
    if (!statement.otherTablesSpan.Empty()) {
        // A row that joins several rows of the other tables is still changed once: the join goes
        // inside EXISTS, where the condition still sees the target's alias.
        sql += " WHERE EXISTS (SELECT 1 FROM " +
               std::string(statement.Text(statement.otherTablesSpan)) +
               (condition.empty() ? "" : " WHERE " + condition) + ")";
    } else if (!condition.empty()) {
        // With neither other tables nor a condition, as for a TRUNCATE, no WHERE is added and all
        // rows are counted.
        sql += " WHERE " + condition;
    }
    return sql;
}

}  // namespace mendrake
