#pragma once

// What a running statement is doing on the server, as a second connection reads it from the
// server's progress views and lock tables. Front ends show it in a status line; none of it goes
// into the log files.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace mendrake {

// The session a statement waits for.
struct LockBlocker {
    int pid = 0;
    std::string applicationName;
    std::string queryStart;  // the start of the query it runs (or ran last), on one line
};

struct StatementProgress {
    int backendPid = 0;      // the server process running the statement
    std::string command;     // as the progress view names it ("VACUUM", "CLUSTER", "COPY FROM"…)
    std::string phase;       // as the progress view names it; empty when no view reports
    std::string relation;    // the relation worked on, empty when not known
    std::int64_t done = 0;   // units done of total
    std::int64_t total = 0;  // 0 when the server does not know the total
    std::string unit;        // "blocks", "tuples", "bytes"
    std::optional<LockBlocker> blocker;  // set while the statement waits for a lock
};

// Progress now, or nothing (no statement runs, or the last one ended). Called on the watcher's
// thread, never on the thread that runs the task.
using ProgressProc = std::function<void(const std::optional<StatementProgress>&)>;

// The percentage done, when the total is known.
std::optional<int> ProgressPercent(const StatementProgress& progress);

// One line for a status bar: "VACUUM public.big: scanning heap 42% (1200 of 2857 blocks)", or
// "Waiting for a lock held by PID 4711 (psql): UPDATE big SET …" while the statement waits.
std::string ProgressStatusText(const StatementProgress& progress);

}  // namespace mendrake
