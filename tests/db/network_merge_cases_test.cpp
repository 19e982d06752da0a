// CTest fixture: test_server

// The merge of duplicated networks and their maps, case by case, against the test server. Each
// case seeds a few networks and maps and states by hand the rows left afterwards, worked out from
// the documented rules: of networks with the same key ("%s|%s|%d" of start address, mask and
// router flag) the lowest id stays; of a duplicate's maps not marked deleted the first with icons
// or links to it survives and moves, those before it go, those after it hand over their icons,
// links and lines and go; every map follows its network; then empty maps and unused networks go.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/duplicate_networks.h"
#include "support/test_connection.h"
#include "support/test_database.h"
#include "tasks/catalogue/mendrake_tasks.h"

namespace mendrake {
namespace {

using Rows = std::vector<std::vector<std::string>>;

struct MergeCase {
    const char* name;
    const char* seed;
    Rows networks;   // id, parentnetwork_id
    Rows addresses;  // id, network_id
    Rows maps;       // id, network_id, parentmap_id
    Rows icons;      // id, map_id, maplink_id
    Rows parts;      // 'l'ines, 'p'ictures, 's'hapes, 't'exts: kind, id, map_id
};

void PrintTo(const MergeCase& c, std::ostream* out) {
    *out << c.name;
}

const MergeCase kCases[] = {
    {"NoMapOfTheDuplicateHasIcons",
     test::kDuplicateNetworksWithMaps,
     {{"1", "-1"}},
     {{"1", "1"}, {"2", "1"}},
     {{"12", "", "-1"}, {"13", "1", "-1"}},
     {{"1", "12", ""}, {"2", "13", ""}},
     {{"l", "2", "13"}, {"t", "2", "13"}}},
    {"ALinkToTheFirstMapMakesItTheSurvivor",
     R"sql(
INSERT INTO networks (id, startaddress, networkmask, parentnetwork_id) VALUES
    (1, '10.0.0.0', '255.255.255.0', -1), (2, '10.0.0.0', '255.255.255.0', 0);
INSERT INTO maps (id, network_id, parentmap_id) VALUES (10, 2, -1), (11, 2, -1), (30, 1, -1);
INSERT INTO mapsicons (id, map_id, maplink_id, host_id, icontype) VALUES
    (1, 30, 10, NULL, 1), (2, 11, NULL, 1, 0), (3, 30, NULL, 1, 0);
INSERT INTO mapslines (id, map_id) VALUES (1, 11);
INSERT INTO mapspictures (id, map_id) VALUES (1, 11);
)sql",
     {{"1", "-1"}},
     {},
     {{"10", "1", "-1"}, {"30", "1", "-1"}},
     {{"1", "30", "10"}, {"2", "10", ""}, {"3", "30", ""}},
     {{"l", "1", "10"}}},
    {"ThreeOfAKindWithMapsMarkedDeleted",
     R"sql(
INSERT INTO networks (id, startaddress, networkmask, parentnetwork_id) VALUES
    (1, '10.0.0.0', '255.255.255.0', -1), (2, '10.0.0.0', '255.255.255.0', NULL),
    (3, '10.0.0.0', '255.255.255.0', -1), (4, '10.0.0.0', '255.255.0.0', -1);
INSERT INTO addresses (id, network_id, address) VALUES (1, 4, 'a');
INSERT INTO maps (id, network_id, parentmap_id, deleted) VALUES
    (20, 2, -1, true), (21, 2, -1, false), (22, 2, -1, true), (30, 3, -1, false),
    (31, 3, -1, false), (32, 3, -1, false), (40, 4, -1, false);
INSERT INTO mapsicons (id, map_id, maplink_id, host_id, icontype) VALUES
    (1, 20, NULL, 1, 0), (2, 21, NULL, 1, 0), (3, 31, NULL, 1, 0), (4, 32, NULL, 1, 0),
    (5, 40, NULL, 1, 0), (6, 40, 32, NULL, 1);
INSERT INTO mapslines (id, map_id) VALUES (1, 32);
INSERT INTO mapstexts (id, map_id) VALUES (1, 30);
)sql",
     {{"1", "-1"}, {"4", "-1"}},
     {{"1", "4"}},
     {{"20", "1", "-1"}, {"21", "1", "-1"}, {"31", "1", "-1"}, {"40", "4", "-1"}},
     {{"1", "20", ""},
      {"2", "21", ""},
      {"3", "31", ""},
      {"4", "31", ""},
      {"5", "40", ""},
      {"6", "40", "31"}},
     {{"l", "1", "31"}}},
    {"TheKeyIsTheJoinedText",
     // "10.0.0.0|24" and "x" make the same key as "10.0.0.0" and "24|x"; the router flag not.
     R"sql(
INSERT INTO networks (id, startaddress, networkmask, behindrouter, parentnetwork_id) VALUES
    (1, '10.0.0.0|24', 'x', false, -1), (2, '10.0.0.0', '24|x', false, -1),
    (3, '10.0.0.0', '24|x', true, -1), (4, '10.0.0.0', '24', false, 1);
INSERT INTO addresses (id, network_id, address) VALUES (1, 1, 'a'), (2, 2, 'b'), (3, 3, 'c'),
    (4, 4, 'd');
)sql",
     {{"1", "-1"}, {"3", "-1"}, {"4", "1"}},
     {{"1", "1"}, {"2", "1"}, {"3", "3"}, {"4", "4"}},
     {},
     {},
     {}},
    {"ChildNetworksFollowAndTheEmptyParentChainGoes",
     R"sql(
INSERT INTO networks (id, startaddress, networkmask, parentnetwork_id) VALUES
    (1, '10.0.0.0', '255.255.255.0', -1), (2, '10.0.0.0', '255.255.255.0', -1),
    (5, '10.0.0.128', '255.255.255.128', 2);
INSERT INTO addresses (id, network_id, address) VALUES (1, 5, 'a');
INSERT INTO maps (id, network_id, parentmap_id) VALUES
    (10, 2, -1), (11, NULL, 10), (12, NULL, 11), (13, 2, -1), (14, NULL, 13);
INSERT INTO mapsicons (id, map_id, host_id) VALUES (1, 13, 1);
INSERT INTO mapstexts (id, map_id) VALUES (1, 12), (2, 14);
)sql",
     {{"1", "-1"}, {"5", "1"}},
     {{"1", "5"}},
     {{"13", "1", "-1"}},
     {{"1", "13", ""}},
     {}},
};

class NetworkMergeCasesTest : public test::DatabaseTest,
                              public ::testing::WithParamInterface<MergeCase> {};

INSTANTIATE_TEST_SUITE_P(Cases, NetworkMergeCasesTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(NetworkMergeCasesTest, LeavesTheRowsWorkedOutByHand) {
    const MergeCase& c = GetParam();
    db.Exec(c.seed);
    TMendrakeTasks tasks([](const std::string&) {},
                         test::TestEngineConfig(db, {.appName = "network merge cases test"}));
    tasks.RunTask("CleanupDuplicatedNetworksAndMaps");

    EXPECT_EQ(db.Rows("SELECT id, parentnetwork_id FROM networks ORDER BY id"), c.networks);
    EXPECT_EQ(db.Rows("SELECT id, network_id FROM addresses ORDER BY id"), c.addresses);
    EXPECT_EQ(db.Rows("SELECT id, network_id, parentmap_id FROM maps ORDER BY id"), c.maps);
    EXPECT_EQ(db.Rows("SELECT id, map_id, maplink_id FROM mapsicons ORDER BY id"), c.icons);
    EXPECT_EQ(db.Rows("SELECT 'l', id, map_id FROM mapslines UNION ALL "
                      "SELECT 'p', id, map_id FROM mapspictures UNION ALL "
                      "SELECT 's', id, map_id FROM mapsshapes UNION ALL "
                      "SELECT 't', id, map_id FROM mapstexts ORDER BY 1, 2"),
              c.parts);
}

}  // namespace
}  // namespace mendrake
