/*
 * Hands the rows of a table to a callback in key order, one page at a time. KeyedPageSql builds a
 * SELECT whose :last parameter moves on from page to page, and a page shorter than pageSize ends
 * the pass. ForEachRowByKey picks between two loops: one copies a page out of the session's query
 * before the callback runs, the other uses a leased reader connection and sends for the next page
 * before handing out the current one.
 */
#include "db/keyed_pages.h"

#include <array>
#include <limits>
#include <memory>
#include <optional>

#include "db/db_errors.h"
#include "db/db_session.h"
#include "db/engine_config.h"
#include "db/pg_connection.h"
#include "db/query_ext.h"

namespace mendrake {
namespace {

// Stands in for the last key seen, so the first page runs the same SQL as the later ones.
constexpr std::int64_t kBeforeFirstKey = std::numeric_limits<std::int64_t>::min();
// How often the caller's work stops to take in what has arrived of the next page.
constexpr int kRowsBetweenReads = 16;

// The session's reader connection for the length of a pass, given back when it ends.
class ReaderLease {
  public:
    explicit ReaderLease(TDB_Engine_Session_Base& session)
        : session_(session), reader_(session.TakeReaderConnection()) {}
    ~ReaderLease() { session_.GiveBackReaderConnection(std::move(reader_)); }
    ReaderLease(const ReaderLease&) = delete;
    ReaderLease& operator=(const ReaderLease&) = delete;

    PgConnection& Connection() { return reader_->Connection(); }

  private:
    TDB_Engine_Session_Base& session_;
    std::unique_ptr<DbPhysicalConnection> reader_;
};

std::int64_t ForEachRowReadingAhead(TDB_Engine_Session_Base& session, const KeyedPagesQuery& query,
                                    const std::string& sql,
                                    const std::function<void(const KeyedRow&)>& onRow) {
    // Declared before the pending query, so on return or on an exception from onRow the pending
    // query is destroyed first and the connection given back after it.
    ReaderLease reader(session);
    PgConnection& connection = reader.Connection();
    std::int64_t seen = 0;
    std::optional<PgPendingQuery> next;
    next.emplace(connection.SendQuery(sql, std::array{DbValue(kBeforeFirstKey)}));
    for (;;) {
        const PgResult page = next->Take();
        // Emptied before another SendQuery on this connection, and left empty after the last page,
        // which the test in the row loop relies on.
        next.reset();
        const int rows = page.RowCount();
        // With pageSize 1000, 2500 rows come as 1000, 1000 and 500, and the 500 ends the pass;
        // 2000 rows need a third, empty page to show the end.
        const bool full = rows >= query.pageSize;
        if (full) {
            const DbValue last = page.Value(rows - 1, 0);
            next.emplace(connection.SendQuery(sql, std::array{DbValue(last.AsInt64())}));
        }
        KeyedRow row;
        for (int r = 0; r < rows; ++r) {
            row.key = page.Value(r, 0).AsInt64();
            row.values.clear();
            for (int c = 1; c < page.ColumnCount(); ++c)
                row.values.push_back(page.Value(r, c));
            ++seen;
            onRow(row);
            if (next && r % kRowsBetweenReads == 0)
                next->ReadArrived();
        }
        if (!full)
            return seen;
    }
}

}  // namespace

std::string KeyedPageSql(const KeyedPagesQuery& query) {
    std::string sql = "SELECT " + query.keyColumn;
    for (const auto& column : query.columns)
        sql += ", " + column;
    sql += " FROM " + query.table + " WHERE " + query.keyColumn + " > :last";
    // The parentheses keep an OR inside the condition from undoing the key bound: "a OR b" becomes
    // key > :last AND (a OR b).
    if (!query.where.empty())
        sql += " AND (" + query.where + ")";
    return sql + " ORDER BY " + query.keyColumn + " LIMIT " + std::to_string(query.pageSize);
}

std::int64_t ForEachRowByKey(TDB_Engine_Session_Base& session, const KeyedPagesQuery& query,
                             const std::function<void(const KeyedRow&)>& onRow) {
    // At 0 an empty page would still count as full, so neither loop would find its end.
    if (query.pageSize <= 0)
        throw DbDevError("DEV: page size must be positive");
    const std::string sql = KeyedPageSql(query);
    if (query.readAhead && !session.InTransaction())
        return ForEachRowReadingAhead(session, query, sql, onRow);
    std::int64_t last = kBeforeFirstKey;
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
