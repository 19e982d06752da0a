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
#include "platform/no_follow_file.h"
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
// Text is cut by characters; a character takes at most four bytes in UTF-8.
constexpr std::int64_t kBlockChars = kBlockBytes / 4;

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

std::int64_t Utf8Characters(std::string_view text) {
    return std::count_if(text.begin(), text.end(),
                         [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
}

// Copies a value too long to come with its row, one block per round trip.
void CopyInBlocks(TDB_Engine_Session_Base& session, const FieldDumpSpec& spec, bool binary,
                  std::int64_t key, std::int64_t size, const UniqueFd& file) {
    const std::string value = binary ? std::string(spec.field) : std::string(spec.field) + "::text";
    const std::string sql = "SELECT substring(" + value + " FROM :o FOR :n) FROM " +
                            std::string(spec.table) + " WHERE " + std::string(spec.keyColumn) +
                            " = :k";
    const std::int64_t block = binary ? kBlockBytes : kBlockChars;
    for (std::int64_t offset = 1;; offset += block) {
        const std::array<DbValue, 3> params{DbValue(offset), DbValue(block), DbValue(key)};
        const DbValue part = session.ExecSQLScalar(sql, params);
        if (part.IsEmpty()) {
            throw Error("The row " + std::to_string(key) + " of " + std::string(spec.table) +
                        " changed while its " + std::string(spec.field) + " was being dumped");
        }
        if (binary) {
            const DbBytes bytes = part.AsBytes();
            WriteAll(file, bytes.data);
            if (offset - 1 + block >= size)
                return;
        } else {
            const std::string text = part.AsString();
            WriteAll(file, text);
            if (Utf8Characters(text) < block)
                return;
        }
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
// copy.txt") or two names of one row would otherwise leave a half-restored table.
std::vector<RestoreFile> CheckedRestoreFiles(const UniqueFd& folder, const std::string& path) {
    std::vector<std::string> names = RegularFilesIn(folder);
    std::sort(names.begin(), names.end());
    std::vector<RestoreFile> files;
    std::map<std::int32_t, std::string> byKey;
    for (std::string& name : names) {
        if (!NamedLikeDumpFile(name))
            continue;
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
    tasks.Engine().DumpSQLResultToCsv(file.sql, LogsFileName(file.pattern, true));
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
    const UniqueFd folder = OpenFolderBelow(LogsDir(), DumpFolderRelative(spec.folder), true);
    TDB_Engine_Session_Base& session = tasks.Engine().Session();
    const ReadSnapshot snapshot(session);
    const bool binary = ColumnType(tasks, spec.table, spec.field) == pg_type::kBytea;
    const std::string value = binary ? std::string(spec.field) : std::string(spec.field) + "::text";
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
        const UniqueFd file = CreateFileIn(folder, FieldDumpFileName(key));
        if (query->Fields(2).IsNull())
            continue;  // NULL: an empty file
        if (TDBField& inline_ = query->Fields(1); !inline_.IsNull()) {
            WriteAll(file, binary ? inline_.AsBytes().data : inline_.AsString());
            continue;
        }
        CopyInBlocks(session, spec, binary, key, query->Fields(2).AsLargeInt(), file);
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
