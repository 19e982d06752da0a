#pragma once

// One look at what some server processes are doing: their progress views and their lock waits,
// read with one query.

#include <optional>
#include <vector>

#include "db/statement_progress.h"

namespace mendrake {

class PgConnection;

struct PolledStatement {
    StatementProgress progress;  // blocker set while the statement waits for a lock
    // How long the statement has waited for its lock, by the server's clock; set while it waits.
    std::optional<double> waitedSeconds;
};

// One entry per process of `backendPids` that the server still knows, in no particular order.
// The connection's search_path must be empty, so relation names come schema-qualified.
std::vector<PolledStatement> PollStatements(PgConnection& connection,
                                            const std::vector<int>& backendPids);

}  // namespace mendrake
