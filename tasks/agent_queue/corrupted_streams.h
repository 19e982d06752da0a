#pragma once

#include <string_view>

namespace mendrake {

class TMendrakeTasksBase;

inline constexpr std::string_view kReindexQueue = "REINDEX TABLE AgentDataImportQueue";
inline constexpr std::string_view kVacuumQueue = "VACUUM FULL AgentDataImportQueue";

// Messages probed by one statement. A page is one round trip where a probe per message would be
// a thousand; a page the server cannot read is probed again message by message.
inline constexpr int kCorruptedStreamProbePage = 1000;

// Rebuilds the queue's indexes, deletes every message whose stream the server cannot read, and
// compacts the table. Only a NULL stream, a message gone since the scan, or a server error of the
// data-corrupted class marks a message as corrupted; any other error (a lost connection, a
// timeout) ends the task at once, so a sound message is never deleted for it. A deletion that
// fails is logged and the walk goes on; the task then fails after the compaction.
void TryRemoveCorruptedStreams(TMendrakeTasksBase& tasks);

// The same with `probePage` messages probed together; 1 probes each on its own, as the messages
// of a page that the server could not read are.
void TryRemoveCorruptedStreamsInPages(TMendrakeTasksBase& tasks, int probePage);

}  // namespace mendrake
