#pragma once

// Per-row passes change a few rows of large tables; one statement per changed row makes them
// wait on the server for every row. A page batch sends a page's changes as one statement and
// keeps the per-row behaviour where it matters: the rows' log lines are held until their page
// is written, and a page the server refuses is rolled back and replayed row by row through the
// pass's own row statement, so the row at fault fails (or is skipped) exactly as it always has,
// with the rows before it written.

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace mendrake {

class TMendrakeTasksBase;

// The column a pass writes: program constants, never user input.
struct PageColumn {
    std::string table;
    std::string keyColumn;  // an integer column, unique and not null
    std::string column;
};

// Ends the held lines of a written row when the connection went during its page's statement:
// the page may or may not have committed.
inline constexpr const char* kCommitUnknownMarker = "(commit unknown)";

// Rows per page of the row passes. One row per page is the row-by-row pass of old, statement
// for statement.
inline constexpr int kRowsPerPage = 1000;

// The statement that writes a page: the keys and new values come as one JSON text in ":rows",
// read on the server, so the statement is the same whatever the page holds.
std::string PageUpdateSql(const PageColumn& target);

// The ":rows" text of a page: [{"row_key":1,"row_value":"..."},...]. The values must be UTF-8
// (the server refuses the page otherwise, which then goes row by row).
std::string PageRowsJson(const std::vector<std::pair<std::int64_t, std::string>>& rows);

// An error after which nothing more should be sent: the connection is gone (whether the
// statement took effect is unknown), or the run or its statement was cancelled (the user asked
// the pass to stop, not to go on by other means).
bool EndsThePass(TMendrakeTasksBase& tasks, const std::exception& e);

// What one row of a pass does: its log lines, in order, and the value it writes, if any.
struct PageRow {
    std::int64_t key = 0;
    std::vector<std::string> lines;
    std::optional<std::string> value;
};

class PageBatch {
  public:
    // Writes one row as the pass always has, logging and failing as the pass documents.
    using RowWriter = std::function<void(std::int64_t key, const std::string& value)>;
    // The line, if any, that reports how long the statement of a whole page took; it stands after
    // the lines of the page's last written row (`key`), where that row's own timing would be.
    using PageTimeLine = std::function<std::optional<std::string>(std::int64_t key, double ms)>;

    // `rowsPerPage` must be the page size of the reading, so that a page is written before the
    // next one is read and a failing read leaves every row before it done.
    PageBatch(TMendrakeTasksBase& tasks, PageColumn target, int rowsPerPage, RowWriter writeRow,
              PageTimeLine pageTimeLine = {});

    // Takes every row the pass reads, changed or not; writes the page once it is full.
    void Add(PageRow row);
    // Writes what is held. Call once the reading is done.
    void Flush();

  private:
    bool TryPageStatement(const std::vector<std::pair<std::int64_t, std::string>>& writes,
                          double& ms);
    void Replay();
    void LogPage(std::int64_t lastWritten, double ms);
    void LogCommitUnknown();

    TMendrakeTasksBase& tasks_;
    PageColumn target_;
    std::size_t rowsPerPage_;
    RowWriter writeRow_;
    PageTimeLine pageTimeLine_;
    std::vector<PageRow> held_;
};

}  // namespace mendrake
