#pragma once

// TDBExecSQLExt: a small executor on one session that keeps one command per SQL text (the
// text exactly as given) for as long as it lives. Belongs to the thread that created it; its
// cache is not locked.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db/db_value.h"
#include "db/pg_connection.h"

namespace mendrake {

class TDB_Engine_Session_Base;

class TDBExecSQLExt {
  public:
    explicit TDBExecSQLExt(TDB_Engine_Session_Base& session);
    ~TDBExecSQLExt();
    TDBExecSQLExt(const TDBExecSQLExt&) = delete;
    TDBExecSQLExt& operator=(const TDBExecSQLExt&) = delete;

    // Affected rows.
    std::int64_t ExecSQL(std::string_view sql);
    std::int64_t ExecSQL(std::string_view sql, std::span<const DbValue> params,
                         std::span<const FieldType> types = {});

    // Unassigned when there is no row or no column; the first row's value when there is one
    // column (Null for SQL NULL); otherwise an array of the first row's values.
    DbValue ExecSQLScalar(std::string_view sql);
    DbValue ExecSQLScalar(std::string_view sql, std::span<const DbValue> params,
                          std::span<const FieldType> types = {});

    // Stores the scalar in `value`; false when it is the unassigned value (a NULL is true).
    bool ExecSQLScalarEx(std::string_view sql, DbValue& value);
    bool ExecSQLScalarEx(std::string_view sql, std::span<const DbValue> params,
                         std::span<const FieldType> types, DbValue& value);

    std::size_t CachedCommandCount() const { return cache_.size(); }

  private:
    struct Item;
    Item& ItemFor(std::string_view sql);

    TDB_Engine_Session_Base& session_;
    std::unordered_map<std::string, std::unique_ptr<Item>> cache_;
};

}  // namespace mendrake
