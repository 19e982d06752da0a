#pragma once

// Copies of data out of the suite's database into files under the Logs folder, and the way back
// for one column.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mendrake {

class TMendrakeTasksBase;

// A CSV file that the server writes: `pattern` has one "%s" for the local time stamp
// "yyyy-mm-dd hh-nn-ss" and names a file in the Logs folder. Some tasks log the file's path
// after it, so the support engineer can find it.
struct TableDumpFile {
    std::string_view pattern;
    std::string_view sql;
    bool logPath = false;
};

// One column of every selected row, each in a file "ID_%.8x.txt" named after the row's key, in
// Logs/DBTableDump/<folder>. The names are program constants, never user input.
struct FieldDumpSpec {
    std::string_view folder;
    std::string_view table;
    std::string_view keyColumn;
    std::string_view field;
    std::string_view filter;  // a WHERE condition, or empty
};

// The way back: the files of Logs/DBTableDump/<folder> into the column of the rows they name.
struct FieldRestoreSpec {
    std::string_view folder;
    std::string_view table;
    std::string_view keyColumn;
    std::string_view field;
};

void DumpTableToLogs(TMendrakeTasksBase& tasks, const TableDumpFile& file);

// Each value goes to its file in blocks of at most 1 MiB, read from one snapshot of the table, so
// memory stays flat whatever the size of the table or of a value. Bytes of a bytea column are
// written as stored, every other column as its text in UTF-8 (under the server encoding
// SQL_ASCII, which knows no characters, its bytes as stored); NULL gives an empty file. Each file
// is written under a temporary name and takes its own name only when complete, so a failure (a
// full disk) leaves no file cut short: the earlier file of that row, if any, stays as it was, and
// the error names the file.
void DumpFieldToFiles(TMendrakeTasksBase& tasks, const FieldDumpSpec& spec);

// All or nothing: every name of the form "ID_*.txt" (letter case ignored) must be exactly "ID_",
// eight hexadecimal digits and ".txt", and no two may name the same row; only then are the files
// written into their rows, in one task transaction. An entry with such a name that is not a
// regular file (a symbolic link, a folder, a FIFO) is refused by name as well. A file whose row no
// longer exists is logged ("Unable to store file ... record not found.") and the others are
// stored. A missing folder fails before anything is read. Symbolic links in the folder are never
// followed.
void RestoreFieldFromFiles(TMendrakeTasksBase& tasks, const FieldRestoreSpec& spec);

// "ID_0000001F.txt" for key 31: the key as eight upper-case hexadecimal digits of its 32-bit
// two's complement. Keys outside the signed 32-bit range would share a file name with another
// row, so they are refused with the key in the error.
std::string FieldDumpFileName(long long key);

// The key that a file name of the form "ID_" + eight hexadecimal digits + ".txt" (any letter
// case) stands for; nothing for any other name.
std::optional<std::int32_t> FieldDumpFileKey(std::string_view name);

}  // namespace mendrake
