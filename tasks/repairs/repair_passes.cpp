#include "tasks/repairs/repair_passes.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "config/json_numbers.h"
#include "config/json_reader.h"
#include "config/json_writer.h"
#include "db/db_engine.h"
#include "db/db_session.h"
#include "db/keyed_pages.h"
#include "db/query_ext.h"
#include "platform/error.h"
#include "tasks/framework/task_base.h"
#include "tasks/repairs/xml_chars.h"

namespace mendrake {
namespace {

// Keys per DELETE: keeps each statement a reasonable size however many rows go.
constexpr std::size_t kKeysPerDelete = 1000;

std::string UpdateSql(const RepairColumn& target) {
    return "UPDATE " + target.table + " SET " + target.column + "=:value WHERE " +
           target.keyColumn + "=:key";
}

// Sets the column of one row in auto-commit mode.
void UpdateRow(TDB_Engine_Session_Base& session, const std::string& sql, std::int64_t key,
               std::string value) {
    const std::array<DbValue, 2> params = {DbValue(std::move(value)), DbValue(key)};
    const std::array<FieldType, 2> types = {FieldType::ftWideMemo, FieldType::ftLargeint};
    session.ExecSQL(sql, params, types);
}

std::string RowText(const KeyedRow& row) {
    return ValueAsText(row.values.at(0));
}

void DeleteKeys(TMendrakeTasksBase& tasks, const RepairColumn& target,
                const std::vector<std::int64_t>& keys) {
    for (std::size_t start = 0; start < keys.size(); start += kKeysPerDelete) {
        const std::size_t end = std::min(keys.size(), start + kKeysPerDelete);
        std::string list;
        for (std::size_t i = start; i < end; ++i) {
            if (i > start)
                list += ',';
            list += std::to_string(keys[i]);
        }
        tasks.DoExecSQL("DELETE FROM " + target.table + " WHERE " + target.keyColumn + " IN (" +
                        list + ")");
    }
}

KeyedPagesQuery Pages(const RepairColumn& target, const std::string& filter,
                      int rowsPerPage = kRowsPerPage) {
    return {target.table, target.keyColumn, {target.column}, filter, rowsPerPage};
}

PageBatch RowPages(TMendrakeTasksBase& tasks, const RepairColumn& target, int rowsPerPage) {
    auto& session = tasks.Engine().Session();
    return PageBatch(
        tasks, {target.table, target.keyColumn, target.column}, rowsPerPage,
        [&session, update = UpdateSql(target)](std::int64_t key, const std::string& value) {
            UpdateRow(session, update, key, value);
        });
}

// What one row of RewriteJsonColumn comes to: its line, its new text, or its key among the doomed.
void RewriteJsonRow(const KeyedRow& row, const std::vector<JsonKind>& allowed, PageRow& change,
                    std::vector<std::int64_t>& doomed) {
    const std::string stored = RowText(row);
    const std::string id = "RecordId=" + std::to_string(row.key);
    const std::optional<Json> value = ParseJsonLenient(stored);
    if (!value) {
        change.lines.push_back(id + ": Invalid json (nil), record will be removed: " + stored);
        doomed.push_back(row.key);
        return;
    }
    if (!allowed.empty() &&
        std::find(allowed.begin(), allowed.end(), JsonKindOf(*value)) == allowed.end()) {
        change.lines.push_back(id + ": Invalid json type, record will be removed: " + stored);
        doomed.push_back(row.key);
        return;
    }
    std::string rewritten = JsonToText(*value);
    if (rewritten == stored)
        return;
    if (!JsonNumbersSurviveRewrite(stored)) {
        // The reader keeps integers beyond 64 bits only as floating point: writing them back
        // would change the stored number.
        change.lines.push_back(
            id + ": JSON numbers would change in a rewrite, record left unchanged: " + stored);
        return;
    }
    change.lines.push_back(id + ": Rewriting JSON (Old=" + stored + "; New=" + rewritten + ")");
    change.value = std::move(rewritten);
}

std::string Suspect(const std::string& column) {
    return column + " ~ " + std::string(kInvalidXmlCharsPattern);
}

void FixColumn(TMendrakeTasksBase& tasks, const RepairColumn& target,
               const std::string& restriction, int rowsPerPage) {
    // The client's own check still decides: the server's pattern only spares it the rows that
    // cannot change, which are nearly all of them.
    std::string suspects = SuspectRowsCondition(std::span(&target, 1));
    if (!restriction.empty())
        suspects = restriction + " AND " + suspects;
    PageBatch batch = RowPages(tasks, target, rowsPerPage);
    ForEachRowByKey(
        tasks.Engine().Session(), Pages(target, suspects, rowsPerPage), [&](const KeyedRow& row) {
            PageRow change{row.key, {}, {}};
            const std::string old = RowText(row);
            std::string cleaned = RemoveInvalidXmlChars(std::string_view(old));
            if (cleaned != old) {
                change.lines.push_back("Fixing " + target.table + "." + target.keyColumn + "=" +
                                       std::to_string(row.key) + " Old=\"" + old + "\" New=\"" +
                                       cleaned + "\"");
                change.value = std::move(cleaned);
            }
            batch.Add(std::move(change));
        });
    batch.Flush();
}

// Keys listed in the WHERE of each column's query: beyond this the list costs more than the
// scans it saves.
constexpr std::size_t kMaxSuspectKeys = 20000;

// For each of the columns (all of one table), the keys of its rows that hold a suspect
// character, comma-separated; none when the search fails or finds too many. One scan tests the
// columns run together (cheaper than testing each, and a character of any column is a character
// of the whole); only the rows it finds are tested column by column.
std::optional<std::vector<std::string>> SuspectKeyLists(TMendrakeTasksBase& tasks,
                                                        std::span<const RepairColumn> columns) {
    std::string sql = "SELECT " + columns.front().keyColumn;
    for (const RepairColumn& column : columns)
        sql += ", " + Suspect(column.column);
    sql += " FROM " + columns.front().table + " WHERE " + SuspectRowsCondition(columns) +
           " ORDER BY " + columns.front().keyColumn + " LIMIT " +
           std::to_string(kMaxSuspectKeys + 1);
    auto& session = tasks.Engine().Session();
    // Inside a trial run's transaction a failed search would abort the transaction.
    const bool savepoint = session.InTransaction();
    if (savepoint)
        session.ExecSQL("SAVEPOINT mendrake_suspects");
    std::vector<std::string> keys(columns.size());
    std::size_t count = 0;
    try {
        TDBQueryExt reader(session);
        reader.SetSQL(sql);
        reader.OpenFetchAll();
        for (; !reader.Eof(); reader.Next(), ++count) {
            const std::string key = std::to_string(reader.Fields(0).AsLargeInt());
            for (std::size_t i = 0; i < columns.size(); ++i) {
                const DbValue flag = reader.Fields(static_cast<int>(i) + 1).Value();
                if (flag.IsNull() || !flag.AsBool())
                    continue;
                keys[i] += (keys[i].empty() ? "" : ",") + key;
            }
        }
    } catch (const std::exception& e) {
        if (EndsThePass(tasks, e))
            throw;
        // Each column then searches by itself, and the one at fault fails as it always has.
        if (savepoint) {
            session.ExecSQL("ROLLBACK TO SAVEPOINT mendrake_suspects");
            session.ExecSQL("RELEASE SAVEPOINT mendrake_suspects");
        }
        return std::nullopt;
    }
    if (savepoint)
        session.ExecSQL("RELEASE SAVEPOINT mendrake_suspects");
    if (count > kMaxSuspectKeys)
        return std::nullopt;
    return keys;
}

}  // namespace

void RequireUtf8Server(TMendrakeTasksBase& tasks, std::string_view task) {
    const std::string encoding =
        tasks.Engine().Session().ExecSQLScalar(kServerEncodingSql).ToText();
    if (encoding == "UTF8")
        return;
    throw Error(std::string(task) + " works only on a database whose server encoding is UTF8; " +
                "this one's is " + encoding +
                ", whose text may hold bytes that are not UTF-8 and that the repair would "
                "destroy. Nothing was changed. Convert the database to UTF8 (dump it and restore "
                "it into a UTF8 database) before running it.");
}

namespace {

// The runs of neighbouring columns of one table and key: each run is searched, counted and
// repaired together.
std::vector<std::span<const RepairColumn>> SameTableGroups(std::span<const RepairColumn> columns) {
    std::vector<std::span<const RepairColumn>> groups;
    for (std::size_t first = 0; first < columns.size();) {
        std::size_t end = first + 1;
        while (end < columns.size() && columns[end].table == columns[first].table &&
               columns[end].keyColumn == columns[first].keyColumn) {
            ++end;
        }
        groups.push_back(columns.subspan(first, end - first));
        first = end;
    }
    return groups;
}

}  // namespace

std::string SuspectRowsCondition(std::span<const RepairColumn> columns) {
    if (columns.size() == 1)
        return Suspect(columns.front().column);
    std::string joined;
    for (const RepairColumn& column : columns)
        joined += (joined.empty() ? "" : ", ") + column.column;
    return Suspect("concat(" + joined + ")");
}

std::vector<SurveyCount> SuspectRowCounts(std::span<const RepairColumn> columns) {
    std::vector<SurveyCount> counts;
    for (const auto group : SameTableGroups(columns)) {
        counts.push_back({"UPDATE", group.front().table,
                          "FROM " + group.front().table + " WHERE " + SuspectRowsCondition(group),
                          "suspect rows", true});
    }
    return counts;
}

std::string RepairPageSql(const RepairColumn& target, const std::string& filter) {
    return KeyedPageSql(Pages(target, filter));
}

void FixUnicodeColumn(TMendrakeTasksBase& tasks, const RepairColumn& target, int rowsPerPage) {
    FixColumn(tasks, target, {}, rowsPerPage);
}

void FixUnicodeColumns(TMendrakeTasksBase& tasks, std::span<const RepairColumn> columns) {
    for (const auto group : SameTableGroups(columns)) {
        const std::optional<std::vector<std::string>> keys =
            group.size() > 1 ? SuspectKeyLists(tasks, group) : std::nullopt;
        for (std::size_t i = 0; i < group.size(); ++i) {
            const RepairColumn& column = group[i];
            if (!keys)
                FixColumn(tasks, column, {}, kSuspectRowsPerPage);
            else if (!(*keys)[i].empty())
                FixColumn(tasks, column, column.keyColumn + " IN (" + (*keys)[i] + ")",
                          kSuspectRowsPerPage);
        }
    }
}
void RewriteJsonColumn(TMendrakeTasksBase& tasks, const RepairColumn& target,
                       const std::string& filter, const std::vector<JsonKind>& allowed,
                       int rowsPerPage) {
    std::string shown =
        "SELECT " + target.keyColumn + ", " + target.column + " FROM " + target.table;
    if (!filter.empty())
        shown += " WHERE " + filter;
    tasks.DoLog(shown + " ORDER BY " + target.keyColumn);

    PageBatch batch = RowPages(tasks, target, rowsPerPage);
    std::vector<std::int64_t> doomed;
    ForEachRowByKey(tasks.Engine().Session(), Pages(target, filter, rowsPerPage),
                    [&](const KeyedRow& row) {
                        PageRow change{row.key, {}, {}};
                        RewriteJsonRow(row, allowed, change, doomed);
                        batch.Add(std::move(change));
                    });
    batch.Flush();
    if (!doomed.empty())
        DeleteKeys(tasks, target, doomed);
}

}  // namespace mendrake
