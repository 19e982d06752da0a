/*
 * Holds an SQL text with values by name and turns them into the list by position that opening the
 * data set needs. SetSQL() has to come before SetParam(), since it drops the values set so far.
 * SelectParams() then matches names to values without regard to case.
 */
#include "db/query_ext.h"

#include "db/db_errors.h"
#include "db/field_cache.h"
#include "db/sql_parameters.h"
#include "platform/thread_identity.h"
#include "runtime/diagnostic_log.h"

namespace mendrake {

void TDB_Meta_Query_WithFieldCache::SetSQL(std::string sql) {
    if (Active())
        Close();
    sql_ = std::move(sql);
    params_.clear();
}

void TDB_Meta_Query_WithFieldCache::SetParam(std::string_view name, DbValue value) {
    std::string lower = LowerFieldName(name);
    for (auto& [n, v] : params_) {
        if (LowerFieldName(n) == lower) {
            v = std::move(value);
            return;
        }
    }
    params_.emplace_back(std::string(name), std::move(value));
}

std::vector<DbValue> TDB_Meta_Query_WithFieldCache::SelectParams() const {
    // With no values set the text is not searched for names at all, so a missing value is not
    // reported here.
    if (params_.empty())
        return {};
    ConvertedSql converted = ConvertNamedParameters(sql_);
    std::vector<DbValue> values;
    // The order is that of converted.names, not of the SetParam() calls, and a value whose name is
    // not among them is left out.
    for (const auto& name : converted.names) {
        std::string lower = LowerFieldName(name);
        auto it = std::find_if(params_.begin(), params_.end(),
                               [&](const auto& p) { return LowerFieldName(p.first) == lower; });
        if (it == params_.end())
            throw DbDevError("Parameter '" + name + "' has no value");
        values.push_back(it->second);
    }
    return values;
}

void TDB_Meta_Query_WithFieldCache::SetUnidirectional(int rowSetSize) {
    SetFetchMode(FetchMode::Streamed, rowSetSize);
}

void TDB_Meta_Query_WithFieldCache::OpenFetchAll() {
    if (Active())
        Close();
    SetFetchMode(FetchMode::All, 50);
    Open();
}

TDBQueryExt::TDBQueryExt(TDB_Engine_Session_Base& session)
    : TDB_Meta_Query_WithFieldCache(session), threadId_(CurrentThreadId()) {}

TDBQueryExt::~TDBQueryExt() {
    if (CurrentThreadId() != threadId_)
        LogWithStackToFile("TDB_Meta_Query_Ext.Destroy");
}

}  // namespace mendrake
