#pragma once

// The health survey ("mendrake-cli -Health" and the window's Health dialog): which tasks of the
// catalogue this database needs now, and why, read without changing anything. The cleanups are
// counted from their own statements (count_query.h); the housekeeping from the server's
// statistics. Every query reads only (ACCESS SHARE at most), in a read-only transaction of its
// own, so no lock is held between queries, with its own statement_timeout; a count past that
// time gives the planner's estimate instead, marked as such.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mendrake {

class TDB_Engine_Session_Base;

// What one counted statement of a task would touch.
struct HealthStatementFigure {
    std::string verb;                  // DELETE, UPDATE, TRUNCATE
    std::string table;                 // as the statement names it
    std::optional<std::int64_t> rows;  // none when it could not be counted
    bool estimate = false;             // the planner's estimate, not a count
    std::string note;                  // why it was not counted
    // For a task's own count of what its pass over the data finds (rather than the rows of one
    // of its statements): what the rows are, e.g. "suspect rows"; empty for a statement's count.
    std::string what = {};
};

enum class HealthKind {
    Cleanup,       // deletes (and updates) rows that match a condition
    Housekeeping,  // vacuum, rewrite, reindex, freezing
    OnRequest,     // empties whole tables: only for who asks for it
    NotCounted,    // its work depends on a pass over the data or on something outside
};

struct HealthLine {
    std::string task;
    HealthKind kind = HealthKind::Cleanup;
    bool recommended = false;
    std::int64_t rows = 0;  // rows it would touch (cleanups), dead rows (vacuum)
    bool rowsEstimated = false;
    // "suspect rows" when `rows` counts rows the task will look at, of which it may leave some
    // as they are; empty when they are the rows it changes.
    std::string rowsWhat = {};
    std::uint64_t reclaimableBytes = 0;
    bool bytesEstimated = false;
    std::uint64_t neededBytes = 0;  // free space its heaviest rewrite needs; 0 for none
    std::optional<std::uint64_t> freeBytes = {};  // of the data directory, as the checks measure it
    std::string evidence = {};                    // one line: what was found
    std::vector<HealthStatementFigure> statements = {};
    // What ranks it: about the bytes it frees or the urgency it answers.
    std::uint64_t weight = 0;
};

struct HealthReport {
    std::vector<HealthLine> lines;  // the recommended first, by weight; the rest in catalogue order
    std::chrono::milliseconds took{0};
    int queries = 0;
    std::string freeSpaceNote;  // why the free space is not known, when it is not

    bool Recommends() const;
};

struct HealthSurveyOptions {
    // Each query's statement_timeout; a count past it falls back to the planner's estimate.
    std::chrono::milliseconds queryTimeout{5000};
};

// Throws for a failed survey (a lost connection, a lock wait stopped by the lock timeout, a
// cancel); a single count that fails on the server is noted on its line instead.
HealthReport SurveyHealth(TDB_Engine_Session_Base& session, const HealthSurveyOptions& options);

// A size as the report writes it: "812 bytes", "3.4 MB" (units of 1024).
std::string HealthBytesText(std::uint64_t bytes);

}  // namespace mendrake
