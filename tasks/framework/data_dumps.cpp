#include "tasks/framework/data_dumps.h"

#include <cstdint>
#include <cstdio>
#include <stdexcept>

#include "db/db_engine.h"
#include "db/query_ext.h"
#include "platform/no_follow_file.h"
#include "runtime/diagnostic_log.h"
#include "tasks/framework/task_base.h"

namespace mendrake {
namespace {

constexpr int kRowsPerFetch = 64;

}  // namespace

void DumpTableToLogs(TMendrakeTasksBase& tasks, const TableDumpFile& file) {
    tasks.Engine().DumpSQLResultToCsv(file.sql, LogsFileName(file.pattern, true));
}

std::string FieldDumpFileName(long long key) {
    if (key < INT32_MIN || key > INT32_MAX)
        throw std::out_of_range("The key " + std::to_string(key) + " is outside the 32-bit range");
    char name[32];
    std::snprintf(name, sizeof name, "ID_%.8X.txt", static_cast<std::uint32_t>(key));
    return name;
}

void DumpFieldToFiles(TMendrakeTasksBase& tasks, const FieldDumpSpec& spec) {
    const UniqueFd folder =
        OpenFolderBelow(LogsDir(), "DBTableDump/" + std::string(spec.folder), true);
    std::string sql = "SELECT " + std::string(spec.keyColumn) + ", " + std::string(spec.field) +
                      " FROM " + std::string(spec.table);
    if (!spec.filter.empty())
        sql += "\nWHERE " + std::string(spec.filter);
    auto query = tasks.Engine().QueryExt(sql);
    query->SetUnidirectional(kRowsPerFetch);
    query->Open();
    for (; !query->Eof(); query->Next()) {
        const UniqueFd file =
            CreateFileIn(folder, FieldDumpFileName(query->Fields(0).AsLargeInt()));
        WriteAll(file, ValueAsText(query->Fields(1).Value()));
    }
}

}  // namespace mendrake
