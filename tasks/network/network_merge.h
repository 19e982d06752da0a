#pragma once

// The merge of duplicated top-level networks and of their maps. Everything runs on the task
// thread's session inside one task transaction, so a failure anywhere leaves nothing of it.
//
// The work is done set by set, not network by network: a real installation has tens of
// thousands of networks and maps, and one statement per row spends its time on round trips. The
// rows are read in two queries, the decisions are taken here (the same ones the row-by-row merge
// took, which depend on nothing the merge itself changes), and each kind of change goes to the
// server as one statement whose rows travel in one JSON parameter.

#include <cstdint>
#include <vector>

namespace mendrake {

class TMendrakeTasksBase;

// Merges every top-level network into the first (lowest id) one with the same start address,
// mask and router flag, removes maps left empty and networks left unused, then vacuums the
// networks table.
void CleanupDuplicatedNetworksAndMaps(TMendrakeTasksBase& tasks);

// A map not marked deleted on a duplicate network, as read before anything is changed.
struct DuplicateNetworkMap {
    std::int64_t id = 0;
    std::int64_t network = 0;
    bool hasIcons = false;  // icons on it or links to it
};

// Where each map of the duplicates goes: the first map of a network that has icons survives
// and moves to the kept network; maps before it have no icons and are deleted; later ones hand
// their icons, links and lines to it and are deleted. A network without such a map loses all.
struct MapMergePlan {
    struct HandOver {
        std::int64_t from = 0;
        std::int64_t to = 0;
    };
    std::vector<HandOver> handOvers;    // from a merged-away map to its network's survivor
    std::vector<std::int64_t> deleted;  // every map that goes, in the order read
};

// `maps` grouped by network and in id order within it, as the query reads them.
MapMergePlan PlanMapMerge(const std::vector<DuplicateNetworkMap>& maps);

}  // namespace mendrake
