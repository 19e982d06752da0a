#pragma once

// The merge of duplicated top-level networks and of their maps. Everything runs on the task
// thread's session inside one task transaction, so a failure anywhere leaves nothing of it.

#include <cstdint>

namespace mendrake {

class TMendrakeTasksBase;
class TDB_Engine_Session_Base;

// Merges every top-level network into the first (lowest id) one with the same start address,
// mask and router flag, removes maps left empty and networks left unused, then vacuums the
// networks table.
void CleanupDuplicatedNetworksAndMaps(TMendrakeTasksBase& tasks);

// Moves the maps, addresses and child networks of network `duplicateId` to `keptId` and deletes
// the duplicate. Maps marked deleted move too, so no map is left pointing at a network that is
// gone.
void MergeDuplicateNetwork(TDB_Engine_Session_Base& session, std::int64_t duplicateId,
                           std::int64_t keptId);

// The first map of the duplicate that has icons moves to the kept network; maps before it
// without icons are deleted, later ones hand their icons, links and lines to it and go.
void MergeNetworkMaps(TDB_Engine_Session_Base& session, std::int64_t duplicateId,
                      std::int64_t keptId);

// Deletes a map with its lines, pictures, shapes and texts; its child maps become top-level
// maps. Icons on it or linking to it stay.
void DeleteMap(TDB_Engine_Session_Base& session, std::int64_t mapId);

// One pass over all maps, deleted or not: deletes each map without icons, without links to it
// and without child maps. True when the pass found at least one.
bool DeleteEmptyMaps(TDB_Engine_Session_Base& session);

}  // namespace mendrake
