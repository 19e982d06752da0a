/*
 * Builds the query of a table result set and ties the freeing of caller-owned tables to the thread
 * that created them. Free reports a refusal by throwing, while the deleter, run by the smart
 * pointer, can only log it.
 */
#include "db/table_ext.h"

#include "db/db_errors.h"
#include "platform/thread_identity.h"
#include "runtime/diagnostic_log.h"

namespace mendrake {

void TDB_Meta_Table_WithFieldCache::SetTableName(std::string tableName) {
    // Open rows belong to the old name, so they are closed before it changes, even when the new
    // name is the same.
    if (Active())
        Close();
    tableName_ = std::move(tableName);
}

void TDB_Meta_Table_WithFieldCache::SetCustomSQLWhere(std::string where) {
    if (Active())
        Close();
    customWhere_ = std::move(where);
}

void TDB_Meta_Table_WithFieldCache::SetLiveData(int rowSetSize) {
    SetFetchMode(FetchMode::Streamed, rowSetSize);
}

std::string TDB_Meta_Table_WithFieldCache::SelectSql() const {
    if (tableName_.empty())
        throw DbDevError("The table object has no table name");
    std::string sql = "SELECT * FROM " + tableName_;
    if (!customWhere_.empty())
        sql += " WHERE " + customWhere_;
    return sql;
}

TDBTableExt::TDBTableExt(TDB_Engine_Session_Base& session)
    : TDB_Meta_Table_WithFieldCache(session), threadId_(CurrentThreadId()) {}

void TDBTableExt::Free(DbTableExtPtr& table) {
    if (!table)
        return;
    // Checked before the reset, so after a throw the caller's pointer still holds the table.
    if (CurrentThreadId() != table->threadId_) {
        LogToFile("TDB_Meta_Table_Ext.Destroy");
        throw DbDevError("Better crippled in body than corrupt in mind.");
    }
    table.reset();
}

void DbTableExtDeleter::operator()(TDBTableExt* table) const noexcept {
    if (CurrentThreadId() != table->threadId_) {
        LogWithStackToFile("TDB_Meta_Table_Ext.Destroy");
        return;  // left alone: its session belongs to another thread
    }
    delete table;
}

}  // namespace mendrake
