#pragma once

// Copies of data out of the suite's database into files under the Logs folder.

#include <string>
#include <string_view>

namespace mendrake {

class TMendrakeTasksBase;

// A CSV file that the server writes: `pattern` has one "%s" for the local time stamp
// "yyyy-mm-dd hh-nn-ss" and names a file in the Logs folder.
struct TableDumpFile {
    std::string_view pattern;
    std::string_view sql;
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

void DumpTableToLogs(TMendrakeTasksBase& tasks, const TableDumpFile& file);
void DumpFieldToFiles(TMendrakeTasksBase& tasks, const FieldDumpSpec& spec);

// "ID_0000001F.txt" for key 31: the key, a signed 32-bit integer, as eight upper-case
// hexadecimal digits of its 32 bits (-1 is "ID_FFFFFFFF.txt"). A key outside that range would
// share a file name with another row, so it is refused with the key in the error.
std::string FieldDumpFileName(long long key);

}  // namespace mendrake
