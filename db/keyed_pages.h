#pragma once

// Passes over large tables that read a row and then change it. Reading the whole table first
// would need its size in memory, and reading through one open cursor would keep a transaction
// open for the whole pass (so one failing row could abort the rest). Instead the table is read in
// pages ordered by an integer key: each page is one short query ("key > last", LIMIT n) whose
// rows are copied out before the caller sees them, so the caller's statements run in auto-commit
// between pages and a failure on one row leaves the others alone.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "db/db_value.h"

namespace mendrake {

class TDB_Engine_Session_Base;

struct KeyedPagesQuery {
    std::string table;                 // as written in FROM (a program constant, never user input)
    std::string keyColumn;             // an integer column, unique and not null
    std::vector<std::string> columns;  // the columns after the key
    std::string where;                 // an extra condition, or empty
    int pageSize = 1000;
    // Outside a transaction, read on a connection of its own, the next page asked for while the
    // caller works on this one (its writes included): the server reads and writes at once. The
    // rows read are still at most a page ahead of the caller. Inside a transaction the pages are
    // read on the session's connection, one after the other, as the transaction must see its own
    // changes.
    bool readAhead = false;
};

// One row of a page: the key, then the values of `columns` in order.
struct KeyedRow {
    std::int64_t key = 0;
    std::vector<DbValue> values;
};

// Calls `onRow` for every row in key order; returns the number of rows seen. An exception from
// `onRow` ends the pass (catch inside it to go on with the next row).
std::int64_t ForEachRowByKey(TDB_Engine_Session_Base& session, const KeyedPagesQuery& query,
                             const std::function<void(const KeyedRow&)>& onRow);

// The SELECT of one page, with the parameter ":last" for the last key seen.
std::string KeyedPageSql(const KeyedPagesQuery& query);

}  // namespace mendrake
