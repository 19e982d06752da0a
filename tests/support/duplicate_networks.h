#pragma once

namespace mendrake::test {

// Seed rows for the merge of duplicated networks: networks 1 and 2 with the same key (1 stays,
// 2 is the duplicate), an address on each; maps 10 and 11 of the duplicate, 12 a submap of 10
// without a network, 13 of the network that stays; icons on 12 and 13, and lines, pictures,
// shapes and texts spread over the maps. The merge has something to move and to delete in every
// table it touches.
inline constexpr const char* kDuplicateNetworksWithMaps = R"sql(
INSERT INTO networks (id, startaddress, networkmask, parentnetwork_id) VALUES
    (1, '10.0.0.0', '255.255.255.0', -1), (2, '10.0.0.0', '255.255.255.0', -1);
INSERT INTO addresses (id, network_id, address) VALUES (1, 1, 'a'), (2, 2, 'b');
INSERT INTO maps (id, network_id, parentmap_id) VALUES
    (10, 2, -1), (11, 2, -1), (12, NULL, 10), (13, 1, -1);
INSERT INTO mapsicons (id, map_id, host_id) VALUES (1, 12, 1), (2, 13, 1);
INSERT INTO mapslines (id, map_id) VALUES (1, 10), (2, 13);
INSERT INTO mapspictures (id, map_id) VALUES (1, 10);
INSERT INTO mapsshapes (id, map_id) VALUES (1, 11);
INSERT INTO mapstexts (id, map_id) VALUES (1, 11), (2, 13);
)sql";

}  // namespace mendrake::test
