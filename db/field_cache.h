#pragma once

// The fast, case-insensitive field look-up of an open result set: lower-case name → field.

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace mendrake {

class DbDataSet;
class DbField;

class TDataSetFieldsCache {
  public:
    // Throws DbError "DataSet not active" when the result set is not open.
    explicit TDataSetFieldsCache(DbDataSet& dataSet);

    static std::shared_ptr<TDataSetFieldsCache> GetDataSetFieldsCache(DbDataSet& dataSet);

    // Throws DbError "Field '%s' not found" (the name as passed) when missing and asked to.
    DbField* FieldByName(std::string_view fieldName, bool raiseExceptionIfNotFound) const;
    DbField* FindField(std::string_view fieldName) const;
    bool IsField(std::string_view fieldName) const;

  private:
    std::unordered_map<std::string, DbField*> cache_;
};

// ASCII letters folded to lower case, the rest unchanged.
std::string LowerFieldName(std::string_view name);

}  // namespace mendrake
