#pragma once

// The run history read as any SQLite client reads it (the sqlite3 program, read-only), not
// through the program's own reader.

#include <string>
#include <vector>

#include "support/test_installation.h"

namespace mendrake::test {

// The rows of `sql` on the store, one string per row, columns joined with "|".
inline std::vector<std::string> HistoryRows(const std::string& store, const std::string& sql) {
    const ProgramOutput output = RunProgram({"/usr/bin/sqlite3", "-readonly", store, sql});
    if (output.exitCode != 0)
        return {"sqlite3 failed: " + output.err};
    std::vector<std::string> rows;
    std::string::size_type start = 0;
    while (start < output.out.size()) {
        const auto end = output.out.find('\n', start);
        rows.push_back(output.out.substr(start, end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return rows;
}

}  // namespace mendrake::test
