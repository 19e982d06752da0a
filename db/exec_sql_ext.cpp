/*
 * Runs commands and scalar queries on one borrowed session, which must outlive this object. Every
 * call first passes its SQL through a per-text cache of converted markers. Commands then go to the
 * session's own ExecSQL, while scalar queries check the value count against the cached names, hold
 * the session's connection and run on it directly. The short overloads forward to the full ones
 * with empty spans.
 */
#include "db/exec_sql_ext.h"

#include "db/db_errors.h"
#include "db/db_session.h"
#include "db/sql_parameters.h"

namespace mendrake {

// One command: the text with its markers already converted, reused on every call.
struct TDBExecSQLExt::Item {
    ConvertedSql converted;
};

TDBExecSQLExt::TDBExecSQLExt(TDB_Engine_Session_Base& session) : session_(session) {}

TDBExecSQLExt::~TDBExecSQLExt() = default;

TDBExecSQLExt::Item& TDBExecSQLExt::ItemFor(std::string_view sql) {
    auto it = cache_.find(std::string(sql));
    if (it != cache_.end())
        return *it->second;
    // The item is filled before it enters the map, so a conversion that throws leaves no
    // half-built entry behind.
    auto item = std::make_unique<Item>();
    item->converted = ConvertNamedParameters(sql);
    return *cache_.emplace(std::string(sql), std::move(item)).first->second;
}

std::int64_t TDBExecSQLExt::ExecSQL(std::string_view sql) {
    return ExecSQL(sql, {}, {});
}

std::int64_t TDBExecSQLExt::ExecSQL(std::string_view sql, std::span<const DbValue> params,
                                    std::span<const FieldType> types) {
    ItemFor(sql);
    // With no values the plain overload is chosen, and `types` is ignored.
    return params.empty() ? session_.ExecSQL(sql) : session_.ExecSQL(sql, params, types);
}

DbValue TDBExecSQLExt::ExecSQLScalar(std::string_view sql) {
    return ExecSQLScalar(sql, {}, {});
}

DbValue TDBExecSQLExt::ExecSQLScalar(std::string_view sql, std::span<const DbValue> params,
                                     std::span<const FieldType> types) {
    Item& item = ItemFor(sql);
    // A mismatch, such as two names with one value, throws before the connection is used.
    if (item.converted.names.size() != params.size()) {
        throw DbDevError("The SQL text has " + std::to_string(item.converted.names.size()) +
                         " parameter(s) but " + std::to_string(params.size()) +
                         " value(s) were given: " + std::string(sql.substr(0, 255)));
    }
    session_.SessionChecker("ExecSQLScalar");
    // Lives until the return, so the connection stays held while the statement runs and its result
    // is read.
    SessionConnectionHold hold(session_, this);
    PgResult result;
    try {
        result = session_.HeldConnection().Exec(sql, params, types);
    } catch (const DbConnectionLostError&) {
        session_.DropLostConnection();  // the next statement gets a working connection
        throw;
    }
    if (result.RowCount() == 0 || result.ColumnCount() == 0)
        return DbValue();
    if (result.ColumnCount() == 1)
        return result.Value(0, 0);
    // Three columns give an array of three values; rows after the first are ignored.
    std::vector<DbValue> row;
    row.reserve(static_cast<std::size_t>(result.ColumnCount()));
    for (int c = 0; c < result.ColumnCount(); ++c)
        row.push_back(result.Value(0, c));
    return DbValue(std::move(row));
}

bool TDBExecSQLExt::ExecSQLScalarEx(std::string_view sql, DbValue& value) {
    return ExecSQLScalarEx(sql, {}, {}, value);
}

bool TDBExecSQLExt::ExecSQLScalarEx(std::string_view sql, std::span<const DbValue> params,
                                    std::span<const FieldType> types, DbValue& value) {
    value = ExecSQLScalar(sql, params, types);
    // Only a missing row or column counts as false.
    return !value.IsUnassigned();
}

}  // namespace mendrake
