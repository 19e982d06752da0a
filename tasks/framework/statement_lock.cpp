#include "tasks/framework/statement_lock.h"

#include <algorithm>

#include "db/sql_lexer.h"
#include "platform/ascii.h"

namespace mendrake {
namespace {

constexpr std::string_view kAccessShare = "ACCESS SHARE";
constexpr std::string_view kRowShare = "ROW SHARE";
constexpr std::string_view kRowExclusive = "ROW EXCLUSIVE";
constexpr std::string_view kShareUpdateExclusive = "SHARE UPDATE EXCLUSIVE";
constexpr std::string_view kShare = "SHARE";
constexpr std::string_view kShareRowExclusive = "SHARE ROW EXCLUSIVE";
constexpr std::string_view kExclusive = "EXCLUSIVE";
constexpr std::string_view kAccessExclusive = "ACCESS EXCLUSIVE";
constexpr std::string_view kReindex = "SHARE on the table, ACCESS EXCLUSIVE on its indexes";

bool Has(const std::vector<std::string>& tokens, std::string_view word) {
    return std::find(tokens.begin(), tokens.end(), word) != tokens.end();
}

bool At(const std::vector<std::string>& tokens, std::size_t i, std::string_view word) {
    return i < tokens.size() && tokens[i] == word;
}

bool IsOff(const std::vector<std::string>& tokens, std::size_t i) {
    return At(tokens, i, "FALSE") || At(tokens, i, "OFF");
}

// VACUUM FULL, VACUUM (FULL) or VACUUM (FULL TRUE, ...), as opposed to a plain VACUUM.
bool VacuumIsFull(const std::vector<std::string>& tokens) {
    std::size_t i = 1;
    if (At(tokens, i, "(")) {
        for (++i; i < tokens.size() && tokens[i] != ")"; ++i) {
            if (tokens[i] == "FULL" && !IsOff(tokens, i + 1))
                return true;
        }
        return false;
    }
    for (; i < tokens.size(); ++i) {
        if (tokens[i] == "FULL")
            return true;
        if (tokens[i] != "FREEZE" && tokens[i] != "VERBOSE" && tokens[i] != "ANALYZE" &&
            tokens[i] != "ANALYSE")
            return false;
    }
    return false;
}

// SELECT ... FOR UPDATE, FOR NO KEY UPDATE, FOR SHARE or FOR KEY SHARE.
bool LocksRows(const std::vector<std::string>& tokens) {
    for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
        if (tokens[i] != "FOR")
            continue;
        if (At(tokens, i + 1, "UPDATE") || At(tokens, i + 1, "SHARE") ||
            (At(tokens, i + 1, "NO") && At(tokens, i + 2, "KEY")) ||
            (At(tokens, i + 1, "KEY") && At(tokens, i + 2, "SHARE")))
            return true;
    }
    return false;
}

// LOCK [TABLE] name IN mode MODE: the mode as written; without one, ACCESS EXCLUSIVE.
std::string_view LockTableMode(const std::vector<std::string>& tokens) {
    static constexpr std::string_view kModes[] = {
        kAccessShare, kRowShare,          kRowExclusive, kShareUpdateExclusive,
        kShare,       kShareRowExclusive, kExclusive,    kAccessExclusive};
    const auto in = std::find(tokens.begin(), tokens.end(), "IN");
    const auto mode = std::find(in, tokens.end(), "MODE");
    if (in == tokens.end() || mode == tokens.end())
        return kAccessExclusive;
    std::string written;
    for (auto it = in + 1; it != mode; ++it)
        written += (written.empty() ? "" : " ") + *it;
    for (std::string_view known : kModes) {
        if (written == known)
            return known;
    }
    return {};
}

// The data-changing command of a WITH statement, found outside the parentheses of its parts.
std::string_view MainCommandOfWith(const std::vector<std::string>& tokens) {
    int depth = 0;
    for (const std::string& token : tokens) {
        if (token == "(")
            ++depth;
        else if (token == ")")
            --depth;
        else if (depth == 0 &&
                 (token == "INSERT" || token == "UPDATE" || token == "DELETE" || token == "MERGE"))
            return kRowExclusive;
    }
    return LocksRows(tokens) ? kRowShare : kAccessShare;
}

}  // namespace

std::vector<std::string> StatementWords(std::string_view sql) {
    std::vector<std::string> tokens;
    std::size_t i = 0;
    while (i < sql.size()) {
        const SkippedSql skipped = SkipSqlQuotedOrComment(sql, i);
        if (skipped.piece != SqlPiece::None) {
            if (skipped.piece == SqlPiece::Quoted)
                tokens.emplace_back("\"");
            i = skipped.end;
            continue;
        }
        const char c = sql[i];
        if (c == ';')
            break;
        if (IsSqlIdentStart(c)) {
            std::size_t j = i;
            while (j < sql.size() && IsSqlIdentChar(sql[j]))
                ++j;
            std::string word(sql.substr(i, j - i));
            for (char& letter : word)
                letter = ascii::ToUpper(letter);
            tokens.push_back(std::move(word));
            i = j;
            continue;
        }
        if (c == '(' || c == ')')
            tokens.emplace_back(1, c);
        ++i;
    }
    return tokens;
}

std::string_view StatementLockLevel(std::string_view sql) {
    const std::vector<std::string> tokens = StatementWords(sql);
    if (tokens.empty())
        return {};
    const std::string& first = tokens[0];
    if (first == "VACUUM")
        return VacuumIsFull(tokens) ? kAccessExclusive : kShareUpdateExclusive;
    if (first == "ANALYZE" || first == "ANALYSE")
        return kShareUpdateExclusive;
    if (first == "CLUSTER" || first == "TRUNCATE")
        return kAccessExclusive;
    if (first == "REINDEX")
        return Has(tokens, "CONCURRENTLY") ? kShareUpdateExclusive : kReindex;
    if (first == "DROP" && At(tokens, 1, "TABLE"))
        return kAccessExclusive;
    if (first == "DROP" && At(tokens, 1, "INDEX"))
        return At(tokens, 2, "CONCURRENTLY") ? kShareUpdateExclusive : kAccessExclusive;
    if (first == "ALTER" && At(tokens, 1, "TABLE"))
        return kAccessExclusive;
    if (first == "CREATE") {
        const std::size_t index = At(tokens, 1, "UNIQUE") ? 2 : 1;
        if (At(tokens, index, "INDEX"))
            return At(tokens, index + 1, "CONCURRENTLY") ? kShareUpdateExclusive : kShare;
        if (At(tokens, 1, "TRIGGER") || (At(tokens, 1, "CONSTRAINT") && At(tokens, 2, "TRIGGER")))
            return kShareRowExclusive;
        return {};
    }
    if (first == "REFRESH" && At(tokens, 1, "MATERIALIZED"))
        return At(tokens, 3, "CONCURRENTLY") ? kExclusive : kAccessExclusive;
    if (first == "LOCK")
        return LockTableMode(tokens);
    if (first == "INSERT" || first == "UPDATE" || first == "DELETE" || first == "MERGE")
        return kRowExclusive;
    if (first == "SELECT" || first == "TABLE" || first == "VALUES")
        return LocksRows(tokens) ? kRowShare : kAccessShare;
    if (first == "WITH")
        return MainCommandOfWith(tokens);
    return {};
}

bool RefusedInsideTransaction(std::string_view sql) {
    const std::vector<std::string> tokens = StatementWords(sql);
    if (tokens.empty())
        return false;
    const std::string& first = tokens[0];
    if (first == "VACUUM")
        return true;
    if (first == "REINDEX") {
        return Has(tokens, "CONCURRENTLY") || Has(tokens, "DATABASE") || Has(tokens, "SYSTEM");
    }
    if (first == "CLUSTER") {
        // Only the form that reclusters every table; a named table may be clustered anywhere.
        return tokens.size() == 1 || (tokens.size() == 2 && tokens[1] == "VERBOSE");
    }
    if (first == "CREATE" || first == "DROP") {
        const std::size_t index = At(tokens, 1, "UNIQUE") ? 2 : 1;
        if (At(tokens, index, "INDEX"))
            return At(tokens, index + 1, "CONCURRENTLY");
        return At(tokens, 1, "DATABASE") || At(tokens, 1, "TABLESPACE");
    }
    return first == "ALTER" && At(tokens, 1, "SYSTEM");
}

bool MaintenanceStatement(std::string_view sql) {
    const std::vector<std::string> tokens = StatementWords(sql);
    return !tokens.empty() && (tokens[0] == "VACUUM" || tokens[0] == "REINDEX");
}

bool ChangesRows(std::string_view sql) {
    const std::vector<std::string> tokens = StatementWords(sql);
    if (tokens.empty())
        return false;
    const std::string& first = tokens[0];
    return first == "DELETE" || first == "UPDATE" || first == "INSERT" || first == "MERGE" ||
           first == "TRUNCATE";
}

std::vector<std::string> ScriptStatements(std::string_view script) {
    std::vector<std::string> statements;
    std::string current;
    const auto finish = [&] {
        const auto first = current.find_first_not_of(" \t\r\n");
        if (first != std::string::npos) {
            const auto last = current.find_last_not_of(" \t\r\n");
            statements.push_back(current.substr(first, last - first + 1));
        }
        current.clear();
    };
    std::size_t i = 0;
    while (i < script.size()) {
        const SkippedSql skipped = SkipSqlQuotedOrComment(script, i);
        if (skipped.piece == SqlPiece::Quoted)
            current.append(script.substr(i, skipped.end - i));
        else if (skipped.piece == SqlPiece::Comment && script.compare(i, 2, "--") == 0)
            current += '\n';  // the comment's line end
        if (skipped.piece != SqlPiece::None) {
            i = skipped.end;
            // A comment ended by CR LF leaves one line end, as one ended by LF does.
            if (skipped.piece == SqlPiece::Comment && script[i - 1] == '\r' && i < script.size() &&
                script[i] == '\n')
                ++i;
            continue;
        }
        if (IsSqlIdentStart(script[i])) {
            // A whole word at once: a "$" inside one opens no dollar quote.
            std::size_t end = i + 1;
            while (end < script.size() && IsSqlIdentChar(script[end]))
                ++end;
            current.append(script.substr(i, end - i));
            i = end;
            continue;
        }
        if (script[i] == ';')
            finish();
        else
            current += script[i];
        ++i;
    }
    finish();
    return statements;
}

}  // namespace mendrake
