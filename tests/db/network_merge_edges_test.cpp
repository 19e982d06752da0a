// CTest fixture: test_server

// The merge of duplicated networks and maps at its edges, against the test server: keys built
// from missing values, and more empty maps than one page of rows. Expected rows follow from the
// documented key ("%s|%s|%d" of the texts of start address and mask and the router flag as 0 or
// 1) and the documented passes, worked out by hand; they are read back over the test database's
// own connection.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_connection.h"
#include "support/test_database.h"
#include "tasks/catalogue/mendrake_tasks.h"

namespace mendrake {
namespace {

using Column = std::vector<std::string>;

class NetworkMergeEdgesTest : public test::DatabaseTest {
  protected:
    void Merge() {
        TMendrakeTasks tasks([this](const std::string& line) { lines.push_back(line); },
                             test::TestEngineConfig(db, {.appName = "network merge edges test"}));
        tasks.RunTask("CleanupDuplicatedNetworksAndMaps");
    }
    Column ColumnOf(const std::string& sql) const {
        Column values;
        for (const auto& row : db.Rows(sql))
            values.push_back(row.at(0));
        return values;
    }

    std::vector<std::string> lines;
};

TEST_F(NetworkMergeEdgesTest, AMissingAddressMaskOrRouterFlagIsAnEmptyTextOrNoRouterInTheKey) {
    // Older rows of the suite may lack them; the key takes the empty text and "no router".
    db.Exec(R"sql(
ALTER TABLE networks ALTER COLUMN startaddress DROP NOT NULL,
                     ALTER COLUMN networkmask DROP NOT NULL,
                     ALTER COLUMN behindrouter DROP NOT NULL;
INSERT INTO networks (id, startaddress, networkmask, behindrouter, parentnetwork_id) VALUES
    (1, NULL, '255.255.255.0', false, -1),
    (2, NULL, '255.255.255.0', NULL, -1),        -- "|255.255.255.0|0": merged into 1
    (3, '', '255.255.255.0', true, -1),          -- "|255.255.255.0|1": another key
    (4, '10.0.0.0', NULL, NULL, -1),
    (5, '10.0.0.0', '', false, 0),               -- "10.0.0.0||0": merged into 4
    (6, NULL, NULL, NULL, -1),
    (7, NULL, NULL, true, -1),                   -- "||1": another key than 6
    (8, '10.0.0.0', NULL, true, NULL),           -- top level too: "10.0.0.0||1"
    (9, '', '', false, NULL);                    -- "||0": merged into 6
INSERT INTO addresses (network_id, address)
    SELECT id, '10.9.9.' || id FROM networks;
)sql");
    Merge();
    EXPECT_EQ(ColumnOf("SELECT id FROM networks ORDER BY id"),
              (Column{"1", "3", "4", "6", "7", "8"}));
    EXPECT_EQ(ColumnOf("SELECT network_id FROM addresses ORDER BY address"),
              (Column{"1", "1", "3", "4", "4", "6", "7", "8", "6"}));
}

TEST_F(NetworkMergeEdgesTest, MoreEmptyMapsThanAPageOfRowsAreAllRemoved) {
    // 450 empty maps in the first pass; 250 of them are the only children of map 1, which is
    // left empty and goes in the second pass. Map 2 keeps its icon.
    db.Exec(R"sql(
INSERT INTO maps (id, parentmap_id) VALUES (1, -1), (2, -1);
INSERT INTO maps (id, parentmap_id) SELECT 100 + n, 1 FROM generate_series(1, 250) n;
INSERT INTO maps (id, parentmap_id) SELECT 1000 + n, -1 FROM generate_series(1, 200) n;
INSERT INTO mapsicons (map_id, host_id, icontype) VALUES (2, 1, 0);
)sql");
    Merge();
    EXPECT_EQ(ColumnOf("SELECT id FROM maps ORDER BY id"), (Column{"2"}));
    EXPECT_THAT(lines, ::testing::Contains("Maps: 452"));
    EXPECT_THAT(lines, ::testing::Contains("Maps: 1"));
}

}  // namespace
}  // namespace mendrake
