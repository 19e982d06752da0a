/*
 * Answers one question at a time about a SQL statement, by parsing it and handing back a field or
 * a verdict on its verb, and cuts a script into its statements. The text overloads parse again on
 * every call, so a caller with several questions should parse once and pass the ParsedStatement.
 * The script splitter runs its own scan and does not go through ParseStatement.
 */
#include "tasks/framework/statement_lock.h"

#include "db/sql_lexer.h"
#include "tasks/framework/statement_facts.h"

namespace mendrake {

std::vector<std::string> StatementWords(std::string_view sql) {
    return ParseStatement(sql).words;
}

std::string_view StatementLockLevel(std::string_view sql) {
    return ParseStatement(sql).lock;
}

bool RefusedInsideTransaction(std::string_view sql) {
    return ParseStatement(sql).refusedInsideTransaction;
}

bool MaintenanceStatement(const ParsedStatement& statement) {
    return statement.verb == "VACUUM" || statement.verb == "REINDEX";
}

bool MaintenanceStatement(std::string_view sql) {
    return MaintenanceStatement(ParseStatement(sql));
}

bool ChangesRows(const ParsedStatement& statement) {
    const std::string& verb = statement.verb;
    return verb == "DELETE" || verb == "UPDATE" || verb == "INSERT" || verb == "MERGE" ||
           verb == "TRUNCATE";
}

bool ChangesRows(std::string_view sql) {
    return ChangesRows(ParseStatement(sql));
}

std::vector<std::string> ScriptStatements(std::string_view script) {
    std::vector<std::string> statements;
    std::string current;
    // Runs at each semicolon and once more after the scan, so the last statement needs no
    // semicolon. Blank text adds nothing: "a; ;b" gives "a" and "b".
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
        // Quoted text is copied whole, so a semicolon inside it never reaches the split below. A
        // line comment is replaced by a line end to keep its neighbours apart: "SELECT 1--x", then
        // "FROM t" on the next line, must not become "SELECT 1FROM t".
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
