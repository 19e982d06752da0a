#pragma once

// The one-call helpers on the calling thread's session. The engine exposes them as its members
// (after its pause check); each takes the session that the engine hands out for this thread.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "db/exec_sql_ext.h"
#include "db/query_ext.h"
#include "db/quoted_sql.h"
#include "db/table_ext.h"

namespace mendrake {

class TDB_Engine_Session_Base;

// New result sets and executors bound to the session; the caller owns them and frees them on
// the same thread.
// The text overloads also take string literals: without the const char* forms a literal would
// convert to bool and pick the flag overload.
std::unique_ptr<TDBQueryExt> QueryExt(TDB_Engine_Session_Base& session, std::string sql);
inline std::unique_ptr<TDBQueryExt> QueryExt(TDB_Engine_Session_Base& session, const char* sql) {
    return QueryExt(session, std::string(sql));
}
std::unique_ptr<TDBQueryExt> QueryExt(TDB_Engine_Session_Base& session, bool dontUseFieldCache);
DbTableExtPtr TableExt(TDB_Engine_Session_Base& session, std::string tableName);
inline DbTableExtPtr TableExt(TDB_Engine_Session_Base& session, const char* tableName) {
    return TableExt(session, std::string(tableName));
}
DbTableExtPtr TableExt(TDB_Engine_Session_Base& session, bool dontUseFieldCache);
std::unique_ptr<TDBExecSQLExt> ExecSQLExt(TDB_Engine_Session_Base& session);

// Runs the text on the session; affected rows.
std::int64_t QueryExecSQL(TDB_Engine_Session_Base& session, std::string_view sql);

// Has the database server write the result of the query to `fileName` on its own machine, with
// its own rights, as CSV with a header line. The file name goes in as a quoted literal.
void DumpSQLResultToCsv(TDB_Engine_Session_Base& session, std::string_view sql,
                        std::string_view fileName);

// Whether the tables and views that the user owns include this name (schema-qualified outside the
// default schema), ignoring letter case.
bool TableExists(TDB_Engine_Session_Base& session, std::string_view tableName);

}  // namespace mendrake
