#include "tasks/framework/data_dumps.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <vector>

#include "db/db_engine.h"
#include "db/pg_types.h"
#include "db/query_ext.h"
#include "platform/ascii.h"
#include "platform/error.h"
#include "platform/folder_entries.h"
#include "platform/no_follow_file.h"
#include "platform/replaced_file.h"
#include "runtime/diagnostic_log.h"
#include "tasks/framework/task_base.h"
#include "tasks/framework/task_transaction.h"

namespace mendrake {
namespace {

// Values up to this size come with their row; larger ones are read in blocks, so that neither a
// batch of rows nor one value ever has to fit in memory whole.
constexpr std::int64_t kInlineBytes = 256 * 1024;
constexpr int kRowsPerFetch = 32;
constexpr std::int64_t kBlockBytes = 1024 * 1024;

std::string DumpFolderRelative(std::string_view folder) {
    return "DBTableDump/" + std::string(folder);
}

// The rows and the later blocks of a long value come from one snapshot, so a value changed or
// deleted while the dump runs cannot tear a file. Inside a caller's transaction the caller's
// isolation holds. Read-only, so ending it is a rollback and sends nothing to the log.
class ReadSnapshot {
  public:
    explicit ReadSnapshot(TDB_Engine_Session_Base& session) : session_(session) {
        if (session_.InTransaction())
            return;
        session_.StartTransaction();
        own_ = true;
        try {
            session_.ExecSQL("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ, READ ONLY");
        } catch (...) {
            End();
            throw;
        }
    }
    ~ReadSnapshot() { End(); }
    ReadSnapshot(const ReadSnapshot&) = delete;
    ReadSnapshot& operator=(const ReadSnapshot&) = delete;

  private:
    void End() noexcept {
        if (!own_)
            return;
        own_ = false;
        try {
            session_.Rollback();
        } catch (const std::exception& e) {
            LogExceptionToFile(e, "Field dump snapshot");
        }
    }

    TDB_Engine_Session_Base& session_;
    bool own_ = false;
};

PgOid ColumnType(TMendrakeTasksBase& tasks, std::string_view table, std::string_view field) {
    auto query = tasks.Engine().QueryExt("SELECT " + std::string(field) + " FROM " +
                                         std::string(table) + " WHERE false");
    query->Open();
    return query->Fields(0).DataType();
}

// The value as the bytes its file gets: a bytea as stored, any other column as its text in
// UTF-8. Text travels as bytes too, so that blocks are cut by bytes, whatever the server counts
// as a character (under SQL_ASCII a byte), and a block that ends inside a character still
// arrives; the conversion refuses text that is not UTF-8 under SQL_ASCII.
std::string DumpedBytes(const FieldDumpSpec& spec, bool binary) {
    const std::string field(spec.field);
    return binary ? field : "convert_to(" + field + "::text, 'UTF8')";
}

// Copies a value too long to come with its row, one block per round trip, until the server has
// no more.
void CopyInBlocks(TDB_Engine_Session_Base& session, const FieldDumpSpec& spec,
                  const std::string& bytes, std::int64_t key, ReplacedFile& file) {
    const std::string sql = "SELECT substring(" + bytes + " FROM :o FOR :n) FROM " +
                            std::string(spec.table) + " WHERE " + std::string(spec.keyColumn) +
                            " = :k";
    for (std::int64_t offset = 1;; offset += kBlockBytes) {
        const std::array<DbValue, 3> params{DbValue(offset), DbValue(kBlockBytes), DbValue(key)};
        const DbValue part = session.ExecSQLScalar(sql, params);
        if (part.IsUnassigned()) {
            throw Error("The row " + std::to_string(key) + " of " + std::string(spec.table) +
                        " changed while its " + std::string(spec.field) + " was being dumped");
        }
        if (part.IsNull())
            return;
        const DbBytes block = part.AsBytes();
        if (block.data.empty())
            return;
        file.Write(block.data);
    }
}

bool NamedLikeDumpFile(std::string_view name) {
    return name.size() >= 7 && ascii::StartsWithIgnoreCase(name, "ID_") &&
           ascii::EqualsIgnoreCase(name.substr(name.size() - 4), ".txt");
}

struct RestoreFile {
    std::string name;
    std::int32_t key;
};

// Every name is checked before any row is touched: a copy left beside a file ("ID_0000001F -
// copy.txt"), two names of one row, or an entry named like a dump that is not a regular file (a
// link, a folder, a FIFO, whose row would silently keep its old value) would otherwise leave a
// half-restored table.
std::vector<RestoreFile> CheckedRestoreFiles(const UniqueFd& folder, const std::string& path) {
    std::vector<FolderEntry> entries = EntriesIn(folder);
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    std::vector<RestoreFile> files;
    std::map<std::int32_t, std::string> byKey;
    for (FolderEntry& entry : entries) {
        std::string& name = entry.name;
        if (!NamedLikeDumpFile(name))
            continue;
        if (entry.kind != FolderEntryKind::RegularFile) {
            throw Error("Nothing restored: \"" + path + name + "\" is " + DescribeKind(entry.kind) +
                        ", not a regular file");
        }
        const std::optional<std::int32_t> key = FieldDumpFileKey(name);
        if (!key) {
            throw Error("Nothing restored: the file \"" + path + name +
                        "\" is not named ID_ with eight hexadecimal digits and .txt");
        }
        if (const auto [it, fresh] = byKey.emplace(*key, name); !fresh) {
            throw Error("Nothing restored: the files \"" + path + it->second + "\" and \"" + path +
                        name + "\" belong to the same record");
        }
        files.push_back({std::move(name), *key});
    }
    return files;
}

}  // namespace

void DumpTableToLogs(TMendrakeTasksBase& tasks, const TableDumpFile& file) {
    const std::string path = LogsFileName(file.pattern, true);
    tasks.Engine().DumpSQLResultToCsv(file.sql, path);
    if (file.logPath)
        tasks.DoLog(path);
}

std::string FieldDumpFileName(long long key) {
    if (key < INT32_MIN || key > INT32_MAX)
        throw Error("The key " + std::to_string(key) + " is outside the 32-bit range");
    char name[32];
    std::snprintf(name, sizeof name, "ID_%.8X.txt",
                  static_cast<std::uint32_t>(static_cast<std::int32_t>(key)));
    return name;
}

std::optional<std::int32_t> FieldDumpFileKey(std::string_view name) {
    if (name.size() != 15 || !NamedLikeDumpFile(name))
        return std::nullopt;
    std::uint32_t value = 0;
    for (char c : name.substr(3, 8)) {
        const int digit = ascii::HexValue(c);
        if (digit < 0)
            return std::nullopt;
        value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    return static_cast<std::int32_t>(value);
}

void DumpFieldToFiles(TMendrakeTasksBase& tasks, const FieldDumpSpec& spec) {
    const std::string path = LogsDir() + DumpFolderRelative(spec.folder) + "/";
    const UniqueFd folder = OpenFolderBelow(LogsDir(), DumpFolderRelative(spec.folder), true);
    TDB_Engine_Session_Base& session = tasks.Engine().Session();
    const ReadSnapshot snapshot(session);
    const std::string value =
        DumpedBytes(spec, ColumnType(tasks, spec.table, spec.field) == pg_type::kBytea);
    std::string sql = "SELECT " + std::string(spec.keyColumn) + ", CASE WHEN octet_length(" +
                      value + ") <= " + std::to_string(kInlineBytes) + " THEN " + value +
                      " END, octet_length(" + value + ") FROM " + std::string(spec.table);
    if (!spec.filter.empty())
        sql += "\nWHERE " + std::string(spec.filter);
    auto query = tasks.Engine().QueryExt(sql);
    query->SetUnidirectional(kRowsPerFetch);
    query->Open();
    for (; !query->Eof(); query->Next()) {
        if (query->Fields(0).IsNull()) {
            throw Error("A row of " + std::string(spec.table) + " has no " +
                        std::string(spec.keyColumn) + " to name its file");
        }
        const std::int64_t key = query->Fields(0).AsLargeInt();
        const std::string name = FieldDumpFileName(key);
        ReplacedFile file(folder, name, path + name);
        // NULL leaves the file empty.
        if (DbField& inline_ = query->Fields(1); !inline_.IsNull())
            file.Write(inline_.AsBytes().data);
        else if (!query->Fields(2).IsNull())
            CopyInBlocks(session, spec, value, key, file);
        file.Commit();
    }
}

void RestoreFieldFromFiles(TMendrakeTasksBase& tasks, const FieldRestoreSpec& spec) {
    const std::string path = LogsDir() + DumpFolderRelative(spec.folder) + "/";
    const UniqueFd folder = OpenFolderBelow(LogsDir(), DumpFolderRelative(spec.folder), false);
    const std::vector<RestoreFile> files = CheckedRestoreFiles(folder, path);
    const bool binary = ColumnType(tasks, spec.table, spec.field) == pg_type::kBytea;
    const std::string sql = "UPDATE " + std::string(spec.table) + " SET " +
                            std::string(spec.field) + " = :v WHERE " + std::string(spec.keyColumn) +
                            " = :k";
    TDB_Engine_Session_Base& session = tasks.Engine().Session();
    // The restore logs only the files it could not store; its transaction has no lines.
    TaskTransaction transaction(tasks, TransactionLines::Unlogged);
    for (const RestoreFile& file : files) {
        std::string content = ReadAll(OpenFileIn(folder, file.name));
        const std::array<DbValue, 2> params{
            binary ? DbValue(DbBytes{std::move(content)}) : DbValue(std::move(content)),
            DbValue(file.key)};
        if (session.ExecSQL(sql, params) == 0) {
            tasks.DoLog("Unable to store file \"" + path + file.name +
                        "\" in database, record not found.");
        }
    }
    transaction.Commit();
}

}  // namespace mendrake
