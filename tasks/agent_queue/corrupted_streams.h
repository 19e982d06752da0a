#pragma once

#include <string_view>

namespace mendrake {

class TMendrakeTasksBase;

inline constexpr std::string_view kReindexQueue = "REINDEX TABLE AgentDataImportQueue";
inline constexpr std::string_view kVacuumQueue = "VACUUM FULL AgentDataImportQueue";

// Rebuilds the queue's indexes, deletes every message whose stream the server cannot read, and
// compacts the table. Only a NULL stream, a message gone since the scan, or a server error of the
// data-corrupted class marks a message as corrupted; any other error (a lost connection, a
// timeout) ends the task at once, so a sound message is never deleted for it. A deletion that
// fails is logged and the walk goes on; the task then fails after the compaction.
void TryRemoveCorruptedStreams(TMendrakeTasksBase& tasks);

}  // namespace mendrake
