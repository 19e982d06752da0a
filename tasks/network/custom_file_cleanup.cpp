/*
 * Removes surplus custom-file data in four passes: duplicated dictionary entries, duplicated file
 * rows, entries with non-ASCII names, and oversized entries. The first two passes read their
 * groups whole, then send statements group by group; the last two fetch one joined id list and
 * delete by it. The order counts: folding entries points file rows at a common entry, which can
 * make rows equal that differed before, so duplicated files are looked for afterwards.
 */
#include "tasks/network/custom_file_cleanup.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "db/db_engine.h"
#include "db/query_ext.h"
#include "tasks/framework/task_base.h"
#include "tasks/network/network_sql.h"

namespace mendrake {
namespace {

using network_sql::CheckedIdList;
using network_sql::FormatSql;

// The lowest id appears both as id_min and inside id_list: entries 12, 15 and 40 give 12 and a
// list holding all three. GROUP BY treats NULLs as equal, so entries that both lack Metadata can
// share a group.
constexpr std::string_view kDuplicatedEntries =
    "SELECT * FROM (\r\n"
    "SELECT min(CustomFileDictionaryId) AS id_min, string_agg(CustomFileDictionaryId::text, "
    "',')::text AS id_list, count(*) AS ct FROM CustomFileDictionary\r\n"
    "GROUP BY Name, Size, Metadata, Category) a\r\n"
    "WHERE ct > 1\r\n";

// Rows marked deleted are neither counted nor removed by this pass.
constexpr std::string_view kDuplicatedFiles =
    "SELECT * FROM (\r\n"
    "SELECT min(CustomFileId) AS id_min, string_agg(CustomFileId::text, ',')::text AS id_list, "
    "COUNT(*) ct FROM CustomFile WHERE NOT Deleted\r\n"
    "GROUP BY CustomFileDictionaryId, PathDictionaryId, NodeId, Modified\r\n"
    ") a WHERE ct > 1\r\n";

// The query text is logged as it stands, without the "SQL:" prefix, and read whole at open so
// the statements sent for its rows never change what it walks over.
void OpenLogged(TMendrakeTasksBase& tasks, TDBQueryExt& query, std::string_view sql) {
    // The same query object serves both passes, so the previous result is closed before the text
    // is replaced.
    query.Close();
    query.SetSQL(std::string(sql));
    tasks.DoLog(std::string(sql));
    query.OpenFetchAll();
}

// The ids of a group; the one to keep is read as a 64-bit value.
struct IdGroup {
    std::int64_t keep;
    std::string list;
};

IdGroup ReadGroup(TDBQueryExt& query) {
    // The list is checked here, before it can reach a statement; bad text throws and ends the
    // cleanup.
    return {query.FieldByName("id_min").AsLargeInt(),
            CheckedIdList(query.FieldByName("id_list").AsString())};
}

void DeleteEntriesAndTheirFiles(TMendrakeTasksBase& tasks, const std::string& list) {
    const std::string& ids = CheckedIdList(list);
    // Files go before their entries, so no file row is left pointing at an entry already deleted.
    tasks.DoExecSQL(FormatSql("DELETE FROM CustomFile WHERE CustomFileDictionaryId IN(%s)", {ids}));
    tasks.DoExecSQL(
        FormatSql("DELETE FROM CustomFileDictionary WHERE CustomFileDictionaryId IN(%s)", {ids}));
}

std::string ScalarList(TMendrakeTasksBase& tasks, std::string_view sql) {
    // string_agg over no rows yields NULL; the callers treat an empty text as nothing found.
    return ValueAsText(tasks.Engine().Session().ExecSQLScalar(sql));
}

}  // namespace

void CleanupCustomFileDictionary_Old(TMendrakeTasksBase& tasks) {
    auto query = tasks.Engine().QueryExt(true);

    OpenLogged(tasks, *query, kDuplicatedEntries);
    for (; !query->Eof(); query->Next()) {
        const IdGroup group = ReadGroup(*query);
        // Files move to the kept entry before the others are deleted. With keep 12 and list
        // 12,15,40, files of 15 and 40 are changed to 12.
        tasks.DoExecSQL(
            FormatSql("UPDATE CustomFile SET CustomFileDictionaryId=%d WHERE "
                      "(CustomFileDictionaryId <> %d) AND (CustomFileDictionaryId "
                      "IN(%s))",
                      {group.keep, group.keep, group.list}));
        // The kept id is in the list too, so without the <> test the whole group would go.
        tasks.DoExecSQL(
            FormatSql("DELETE FROM CustomFileDictionary WHERE (CustomFileDictionaryId "
                      "<> %d) AND (CustomFileDictionaryId IN(%s))",
                      {group.keep, group.list}));
    }

    OpenLogged(tasks, *query, kDuplicatedFiles);
    for (; !query->Eof(); query->Next()) {
        const IdGroup group = ReadGroup(*query);
        tasks.DoExecSQL(
            FormatSql("DELETE FROM CustomFile WHERE (CustomFileId <> %d) AND (CustomFileId IN(%s))",
                      {group.keep, group.list}));
    }
    query->Close();

    // length(name) counts characters while length of the converted value counts bytes. In a UTF-8
    // database "café" has 4 characters but 5 bytes, so it is selected.
    const std::string nonAscii = ScalarList(
        tasks,
        "SELECT string_agg(CustomFileDictionaryId::text, ',') FROM CustomFileDictionary WHERE "
        "length(name) <> length(convert_to(name, 'SQL_ASCII'))");
    tasks.DoLog(nonAscii);
    if (!nonAscii.empty())
        DeleteEntriesAndTheirFiles(tasks, nonAscii);

    // The bound is the largest signed 32-bit value, so a size of exactly 2147483647 is included.
    // Entries deleted for their names no longer show up here.
    const std::string oversized = ScalarList(tasks,
                                             "SELECT string_agg(CustomFileDictionaryId::text, ',') "
                                             "FROM CustomFileDictionary WHERE size >= 2147483647");
    if (!oversized.empty())
        DeleteEntriesAndTheirFiles(tasks, oversized);
}

}  // namespace mendrake
