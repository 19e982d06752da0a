#pragma once

// The sizes a run leaves in the history: the database's before and after the task, and those of
// the tables its statements name. Catalog reads only; a read that would wait for a lock another
// session holds is given up after kSizeLockWait and said in a line of the diagnostic log (the
// run's own lines stay as they are), never the run's failure.

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "db/pg_connection.h"
#include "history/run_history.h"
#include "runtime/log_proc.h"
#include "tasks/catalogue/task_plan.h"

namespace mendrake {

inline constexpr std::chrono::milliseconds kSizeLockWait{500};

// The tables a statement names (its statement facts), written as the server's lookup needs them:
// plain lower-case parts as they are, any other part quoted. A name that is no table comes
// through too: the size reads find no such relation and leave it out.
std::vector<std::string> TablesNamedBy(std::string_view sql);

// The tables a catalogue task's planned statements name, chained tasks included ("!" in front
// for a trial run is allowed); none for a name that is not in the catalogue.
std::vector<std::string> PlannedTables(std::string_view taskName);
// The same of a plan already made: a run computes its plan once.
std::vector<std::string> PlannedTables(const TaskPlan& plan);

// Reads the sizes before and after the task, each time on a connection of its own: a session
// that begins writes the server's relation cache file, which a rewrite of the catalog (VACUUM
// FULL) removes, so a read in an older session would count as freed what the next one takes
// again. Neither the task's statements nor its lock timeout see these reads.
class RunSpaceReader {
  public:
    RunSpaceReader(const ConnectionOptions& options, TLogProc log);

    // The database's size and those of `tables`, before the task's first statement.
    void ReadBefore(const std::vector<std::string>& tables);
    // The same after the task, for the tables read before and `touched`; the sizes of both.
    RunSpace ReadAfter(const std::set<std::string>& touched);

  private:
    // A new connection for a round of reads; none (and a line) when it cannot be opened.
    std::unique_ptr<PgConnection> Connect(const char* when);
    std::optional<std::int64_t> DatabaseSize(PgConnection& connection);
    std::optional<std::int64_t> TableSize(PgConnection& connection, const std::string& table);
    std::optional<std::int64_t> Read(PgConnection& connection, const std::string& what,
                                     std::string_view sql, const std::string& parameter);

    const ConnectionOptions& options_;
    TLogProc log_;
    RunSpace space_;
};

}  // namespace mendrake
