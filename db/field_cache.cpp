/*
 * Builds a name index over an open result set once, then answers look-ups from it without scanning
 * the fields. Names are folded to lower case both when stored and when sought, so case never
 * matters. The index holds plain pointers to the data set's fields and must not be used after they
 * are gone.
 */
#include "db/field_cache.h"

#include "db/db_data_set.h"
#include "db/db_errors.h"
#include "platform/ascii.h"

namespace mendrake {

std::string LowerFieldName(std::string_view name) {
    return ascii::ToLower(name);
}

TDataSetFieldsCache::TDataSetFieldsCache(DbDataSet& dataSet) {
    if (!dataSet.Active())
        throw DbError("DataSet not active");
    cache_.reserve(32);
    for (int i = 0; i < dataSet.FieldCount(); ++i) {
        DbField& field = dataSet.Fields(i);
        // Fields "Id" and "ID" share the key "id".
        cache_[LowerFieldName(field.FieldName())] = &field;  // a later duplicate wins
    }
}

std::shared_ptr<TDataSetFieldsCache> TDataSetFieldsCache::GetDataSetFieldsCache(
    DbDataSet& dataSet) {
    return std::make_shared<TDataSetFieldsCache>(dataSet);
}

DbField* TDataSetFieldsCache::FieldByName(std::string_view fieldName,
                                          bool raiseExceptionIfNotFound) const {
    DbField* field = FindField(fieldName);
    // Without the flag, a missing field yields null, which the caller must check.
    if (field == nullptr && raiseExceptionIfNotFound) {
        throw DbError("Field '" + std::string(fieldName) + "' not found");
    }
    return field;
}

DbField* TDataSetFieldsCache::FindField(std::string_view fieldName) const {
    auto it = cache_.find(LowerFieldName(fieldName));
    return it == cache_.end() ? nullptr : it->second;
}

bool TDataSetFieldsCache::IsField(std::string_view fieldName) const {
    return FindField(fieldName) != nullptr;
}

}  // namespace mendrake
