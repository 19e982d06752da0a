/*
 * Makes queries, tables and executors bound to a session, and runs short jobs on the session
 * directly. The factories only set up the object they return; opening it or giving it further
 * settings is left to the caller.
 */
#include "db/sql_helpers.h"

#include "db/db_session.h"
#include "db/field_cache.h"

namespace mendrake {

std::unique_ptr<TDBQueryExt> QueryExt(TDB_Engine_Session_Base& session, std::string sql) {
    auto query = std::make_unique<TDBQueryExt>(session);
    query->SetSQL(std::move(sql));
    return query;
}

// The query has no SQL text yet, so SetSQL() must follow before it is opened.
std::unique_ptr<TDBQueryExt> QueryExt(TDB_Engine_Session_Base& session, bool dontUseFieldCache) {
    auto query = std::make_unique<TDBQueryExt>(session);
    query->SetDontUseFieldCache(dontUseFieldCache);
    return query;
}

DbTableExtPtr TableExt(TDB_Engine_Session_Base& session, std::string tableName) {
    DbTableExtPtr table(new TDBTableExt(session));
    table->SetTableName(std::move(tableName));
    return table;
}

DbTableExtPtr TableExt(TDB_Engine_Session_Base& session, bool dontUseFieldCache) {
    DbTableExtPtr table(new TDBTableExt(session));
    table->SetDontUseFieldCache(dontUseFieldCache);
    return table;
}

std::unique_ptr<TDBExecSQLExt> ExecSQLExt(TDB_Engine_Session_Base& session) {
    return std::make_unique<TDBExecSQLExt>(session);
}

std::int64_t QueryExecSQL(TDB_Engine_Session_Base& session, std::string_view sql) {
    return session.ExecSQL(sql);
}

void DumpSQLResultToCsv(TDB_Engine_Session_Base& session, std::string_view sql,
                        std::string_view fileName) {
    // The query goes between the parentheses as written, so it must be one statement without a
    // closing semicolon. COPY takes no bound parameters, hence the file name is quoted into the
    // text.
    session.ExecSQL("COPY (" + std::string(sql) + ") TO " + QuotedSQLStr(fileName) +
                    " (FORMAT CSV, HEADER ON)");
}

bool TableExists(TDB_Engine_Session_Base& session, std::string_view tableName) {
    // Both sides go through LowerFieldName(), so the comparison ignores letter case.
    std::string wanted = LowerFieldName(tableName);
    for (const auto& name : session.GetTableNames()) {
        if (LowerFieldName(name) == wanted)
            return true;
    }
    return false;
}

}  // namespace mendrake
