#include "db/keyed_pages.h"

#include <limits>

#include "db/db_errors.h"
#include "db/query_ext.h"

namespace mendrake {

std::string KeyedPageSql(const KeyedPagesQuery& query) {
    std::string sql = "SELECT " + query.keyColumn;
    for (const auto& column : query.columns)
        sql += ", " + column;
    sql += " FROM " + query.table + " WHERE " + query.keyColumn + " > :last";
    if (!query.where.empty())
        sql += " AND (" + query.where + ")";
    return sql + " ORDER BY " + query.keyColumn + " LIMIT " + std::to_string(query.pageSize);
}

std::int64_t ForEachRowByKey(TDB_Engine_Session_Base& session, const KeyedPagesQuery& query,
                             const std::function<void(const KeyedRow&)>& onRow) {
    if (query.pageSize <= 0)
        throw DbDevError("DEV: page size must be positive");
    const std::string sql = KeyedPageSql(query);
    std::int64_t last = std::numeric_limits<std::int64_t>::min();
    std::int64_t seen = 0;
    std::vector<KeyedRow> page;
    for (;;) {
        page.clear();
        {
            TDBQueryExt reader(session);
            reader.SetSQL(sql);
            reader.SetParam("last", DbValue(last));
            reader.OpenFetchAll();
            for (; !reader.Eof(); reader.Next()) {
                KeyedRow row;
                row.key = reader.Fields(0).AsLargeInt();
                row.values.reserve(query.columns.size());
                for (int i = 1; i < reader.FieldCount(); ++i)
                    row.values.push_back(reader.Fields(i).Value());
                page.push_back(std::move(row));
            }
        }  // the page's result set is closed before the caller changes anything
        for (const KeyedRow& row : page) {
            last = row.key;
            ++seen;
            onRow(row);
        }
        if (page.size() < static_cast<std::size_t>(query.pageSize))
            return seen;
    }
}

}  // namespace mendrake
