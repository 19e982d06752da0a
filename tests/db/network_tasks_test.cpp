// CTest fixture: test_server

// The network, map and inventory cleanup tasks against the test server. Effects are read back
// with the test database's own connection; expected rows follow from the documented statements
// and the merge's rules, worked out by hand for each fixture.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "db/engine_config.h"
#include "runtime/diagnostic_log.h"
#include "support/task_ends_seen.h"
#include "support/test_database.h"
#include "tasks/catalogue/mendrake_tasks.h"

namespace mendrake {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using Rows = std::vector<std::vector<std::string>>;

class NetworkTasksTest : public test::DatabaseTest {
  protected:
    TMendrakeTasks& Tasks() { return TasksOn(db); }
    // A task object on another database of the test server.
    TMendrakeTasks& TasksOn(const test::TestDatabase& target) {
        const auto& s = target.Server();
        tasks_ = std::make_unique<TMendrakeTasks>(
            test::RecordingTaskEnds([this](const std::string& line) { lines.push_back(line); }),
            std::make_unique<TDBEngine_Config>("", TDBEngine_SSLMode::dbsDisableSSL, target.Name(),
                                               s.user, s.password, s.host, s.port,
                                               "network tasks test", false, 15));
        return *tasks_;
    }
    void Run(const std::string& task) { Tasks().RunTask(task); }

    // One column of a query, one entry per row.
    std::vector<std::string> Column(const std::string& sql) const { return ColumnOf(db, sql); }
    static std::vector<std::string> ColumnOf(const test::TestDatabase& source,
                                             const std::string& sql) {
        std::vector<std::string> values;
        for (const auto& row : source.Rows(sql))
            values.push_back(row.at(0));
        return values;
    }

    std::vector<std::string> lines;

  private:
    std::unique_ptr<TMendrakeTasks> tasks_;
};

// Networks 1 to 3 are in use (an address, a map, a child); 4 (a child itself), 5 and 6 are not.
constexpr const char* kUnusedNetworksFixture = R"sql(
INSERT INTO networks (id, startaddress, networkmask, parentnetwork_id) VALUES
    (1, '10.0.1.0', '255.255.255.0', -1), (2, '10.0.2.0', '255.255.255.0', 0),
    (3, '10.0.3.0', '255.255.255.0', -1), (4, '10.0.3.128', '255.255.255.128', 3),
    (5, '10.0.5.0', '255.255.255.0', -1), (6, '10.0.6.0', '255.255.255.0', 0);
INSERT INTO addresses (network_id, address) VALUES (1, '10.0.1.5');
INSERT INTO maps (id, network_id) VALUES (1, 2);
)sql";

TEST_F(NetworkTasksTest, UnusedNetworksAreFoundAndRemovedWhateverNullsTheReferencesHold) {
    const struct {
        const char* name;
        const char* extra;
        const char* count;
        std::vector<std::string> remaining;
    } cases[] = {
        {"no NULL references", "", "3", {"1", "2", "3"}},
        {"a map without a network",
         "INSERT INTO maps (id, network_id) VALUES (2, NULL)",
         "3",
         {"1", "2", "3"}},
        {"a network without a parent",
         "UPDATE networks SET parentnetwork_id = NULL WHERE id = 6",
         "3",
         {"1", "2", "3"}},
        {"both",
         "INSERT INTO maps (id, network_id) VALUES (2, NULL);"
         "UPDATE networks SET parentnetwork_id = NULL WHERE id IN (1, 5)",
         "3",
         {"1", "2", "3"}},
        {"every network used",
         "DELETE FROM networks WHERE id IN (5, 6);"
         "INSERT INTO addresses (network_id, address) VALUES (4, '10.0.3.130');"
         "INSERT INTO maps (id, network_id) VALUES (2, NULL)",
         "0",
         {"1", "2", "3", "4"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestDatabase fresh;
        fresh.Exec(kUnusedNetworksFixture);
        if (*c.extra != '\0')
            fresh.Exec(c.extra);
        lines.clear();
        TasksOn(fresh).RunTask("UnusedNetworksCount");
        EXPECT_THAT(lines, Contains(std::string("Unused networks: ") + c.count));
        TasksOn(fresh).RunTask("UnusedNetworksRemove");
        EXPECT_EQ(ColumnOf(fresh, "SELECT id FROM networks ORDER BY id"), c.remaining);
        EXPECT_THAT(lines, Contains("SQL: VACUUM FULL Networks"));
    }
}

// Top-level networks 1, 2 (parent 0) and 3 (no parent) share address, mask and router flag;
// 4 differs only in the flag, 5 is a child with the same key, 6 is marked deleted, 7 is a child
// of duplicate 2 and 8 is used by nothing.
//
// Maps of duplicate 2: 10 without icons (picture, text), 11 with an icon (the survivor; picture,
// line), 12 marked deleted with an icon, 13 with an icon, a link to it from map 30, a line, a
// picture, a shape and a text, and 14, a child of 13 without network. Duplicate 3 has map 20
// (icon, text). Network 1 has map 30 (icon, link to 13, shape). Map 40 is marked deleted and
// empty.
constexpr const char* kMergeFixture = R"sql(
INSERT INTO networks (id, startaddress, networkmask, behindrouter, parentnetwork_id, deleted) VALUES
    (1, '10.0.0.0', '255.255.255.0', false, -1, false),
    (2, '10.0.0.0', '255.255.255.0', false, 0, false),
    (3, '10.0.0.0', '255.255.255.0', false, NULL, false),
    (4, '10.0.0.0', '255.255.255.0', true, -1, false),
    (5, '10.0.0.0', '255.255.255.0', false, 1, false),
    (6, '10.0.0.0', '255.255.255.0', false, -1, true),
    (7, '10.0.0.128', '255.255.255.128', false, 2, false),
    (8, '10.1.0.0', '255.255.255.0', false, -1, false);
INSERT INTO addresses (id, network_id, address) VALUES
    (1, 1, '10.0.0.1'), (2, 2, '10.0.0.2'), (3, 3, '10.0.0.3'), (4, 4, '10.0.0.4'),
    (5, 5, '10.0.0.5'), (6, 6, '10.0.0.6'), (7, 7, '10.0.0.130');
INSERT INTO maps (id, name, network_id, parentmap_id, deleted) VALUES
    (10, 'empty', 2, -1, false), (11, 'survivor', 2, -1, false), (12, 'deleted', 2, -1, true),
    (13, 'merged away', 2, -1, false), (14, 'child of 13', NULL, 13, false),
    (20, 'of 3', 3, -1, false), (30, 'of 1', 1, -1, false), (40, 'deleted empty', NULL, -1, true);
INSERT INTO mapsicons (id, map_id, maplink_id, host_id, icontype) VALUES
    (1, 11, NULL, 1, 0), (2, 12, NULL, 1, 0), (3, 13, NULL, 1, 0), (4, 30, 13, NULL, 1),
    (5, 20, NULL, 1, 0), (6, 30, NULL, 1, 0), (7, 14, NULL, 1, 0);
INSERT INTO mapslines (id, map_id, fromicon_id, toicon_id) VALUES (1, 13, 3, 3), (2, 11, 1, 1);
INSERT INTO mapspictures (id, map_id, picture) VALUES (1, 10, '\x01'), (2, 11, '\x02'), (3, 13, '\x03');
INSERT INTO mapsshapes (id, map_id) VALUES (1, 13), (2, 30);
INSERT INTO mapstexts (id, map_id, text_) VALUES (1, 10, 'a'), (2, 13, 'b'), (3, 20, 'c');
)sql";

// Every table the merge touches, as text, for a before-and-after comparison.
Rows MergeTables(const test::TestDatabase& db) {
    Rows all;
    for (const char* sql : {
             "SELECT 'n', id, startaddress, behindrouter, parentnetwork_id, deleted FROM networks",
             "SELECT 'a', id, network_id FROM addresses",
             "SELECT 'm', id, network_id, parentmap_id, deleted FROM maps",
             "SELECT 'i', id, map_id, maplink_id FROM mapsicons",
             "SELECT 'l', id, map_id FROM mapslines",
             "SELECT 'p', id, map_id FROM mapspictures",
             "SELECT 's', id, map_id FROM mapsshapes",
             "SELECT 't', id, map_id FROM mapstexts",
         }) {
        for (auto& row : db.Rows(std::string(sql) + " ORDER BY id"))
            all.push_back(std::move(row));
    }
    return all;
}

TEST_F(NetworkTasksTest, DuplicatedNetworksAndTheirMapsAreMergedIntoTheOldest) {
    db.Exec(kMergeFixture);
    Run("CleanupDuplicatedNetworksAndMaps");

    // 2 and 3 merged into 1; 8 unused; the router twin, the child and the deleted one stay.
    EXPECT_EQ(db.Rows("SELECT id, parentnetwork_id FROM networks ORDER BY id"),
              (Rows{{"1", "-1"}, {"4", "-1"}, {"5", "1"}, {"6", "-1"}, {"7", "1"}}));
    EXPECT_EQ(Column("SELECT network_id FROM addresses ORDER BY id"),
              (std::vector<std::string>{"1", "1", "1", "4", "5", "6", "7"}));
    // 10 had no icons, 13 handed everything to 11, 40 was empty; the deleted map 12 was not
    // merged but follows its network to 1; 14 lost its parent.
    EXPECT_EQ(db.Rows("SELECT id, network_id, parentmap_id FROM maps ORDER BY id"),
              (Rows{{"11", "1", "-1"},
                    {"12", "1", "-1"},
                    {"14", "", "-1"},
                    {"20", "1", "-1"},
                    {"30", "1", "-1"}}));
    EXPECT_EQ(db.Rows("SELECT id, map_id, maplink_id FROM mapsicons ORDER BY id"),
              (Rows{{"1", "11", ""},
                    {"2", "12", ""},
                    {"3", "11", ""},
                    {"4", "30", "11"},
                    {"5", "20", ""},
                    {"6", "30", ""},
                    {"7", "14", ""}}));
    EXPECT_EQ(db.Rows("SELECT id, map_id FROM mapslines ORDER BY id"),
              (Rows{{"1", "11"}, {"2", "11"}}));
    EXPECT_EQ(db.Rows("SELECT id, map_id FROM mapspictures ORDER BY id"), (Rows{{"2", "11"}}));
    EXPECT_EQ(db.Rows("SELECT id, map_id FROM mapsshapes ORDER BY id"), (Rows{{"2", "30"}}));
    EXPECT_EQ(db.Rows("SELECT id, map_id FROM mapstexts ORDER BY id"), (Rows{{"3", "20"}}));

    // Only the counts and the statements outside the merge's own steps are logged.
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_THAT(std::vector<std::string>(lines.begin(), lines.begin() + 3),
                ElementsAre("[CleanupDuplicatedNetworksAndMaps - BEGIN]", "SQL: START TRANSACTION",
                            "Networks: 8"));
    EXPECT_EQ(lines[3], "Maps: 8");
    EXPECT_THAT(lines[4], AllOf(HasSubstr("SQL:\r\nDELETE\r\nFROM Networks"), HasSubstr("NOT IN")));
    EXPECT_THAT(std::vector<std::string>(lines.begin() + 5, lines.end()),
                ElementsAre("Affected rows: 1", "Networks: 5", "Maps: 5", "SQL: COMMIT",
                            "SQL: VACUUM FULL Networks", "Affected rows: 0",
                            "[CleanupDuplicatedNetworksAndMaps - END]"));
}

TEST_F(NetworkTasksTest, NoMapIsLeftOnADeletedNetworkEvenWhenAForeignKeyWatches) {
    db.Exec(kMergeFixture);
    // Maps marked deleted on the duplicates: 15 has an icon, 16 a child with an icon, so the
    // removal of empty maps keeps both.
    db.Exec(R"sql(
INSERT INTO maps (id, name, network_id, parentmap_id, deleted) VALUES
    (15, 'deleted with icon', 3, -1, true), (16, 'deleted parent', 2, -1, true),
    (17, 'child of 16', NULL, 16, false);
INSERT INTO mapsicons (id, map_id, maplink_id, host_id, icontype) VALUES
    (8, 15, NULL, 1, 0), (9, 17, NULL, 1, 0);
ALTER TABLE maps ADD CONSTRAINT maps_network_fk FOREIGN KEY (network_id) REFERENCES networks (id);
)sql");
    Run("CleanupDuplicatedNetworksAndMaps");

    EXPECT_EQ(Column("SELECT id FROM networks ORDER BY id"),
              (std::vector<std::string>{"1", "4", "5", "6", "7"}));
    EXPECT_EQ(db.Rows("SELECT id, network_id, deleted FROM maps WHERE id IN (12, 15, 16, 17) "
                      "ORDER BY id"),
              (Rows{{"12", "1", "t"}, {"15", "1", "t"}, {"16", "1", "t"}, {"17", "", "f"}}));
    EXPECT_EQ(db.Scalar("SELECT count(*) FROM maps m WHERE m.network_id IS NOT NULL AND NOT "
                        "EXISTS (SELECT 1 FROM networks n WHERE n.id = m.network_id)"),
              "0");
}

TEST_F(NetworkTasksTest, AFailurePartWayThroughTheMergeLeavesTheDatabaseAsItWas) {
    db.Exec(kMergeFixture);
    // Network 3 goes only after network 2 and its maps have been merged.
    db.Exec(R"sql(
CREATE FUNCTION refuse_network_delete() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN RAISE EXCEPTION 'injected failure'; END $$;
CREATE TRIGGER refuse_network_delete BEFORE DELETE ON networks
    FOR EACH ROW WHEN (OLD.id = 3) EXECUTE FUNCTION refuse_network_delete();
)sql");
    const Rows before = MergeTables(db);

    try {
        Run("CleanupDuplicatedNetworksAndMaps");
        FAIL() << "the injected failure did not stop the task";
    } catch (const std::exception& e) {
        EXPECT_THAT(e.what(), HasSubstr("injected failure"));
    }
    EXPECT_EQ(MergeTables(db), before);
    EXPECT_THAT(lines, Contains("Networks: 8"));
    EXPECT_THAT(lines, Not(Contains("Networks: 5")));
    EXPECT_THAT(lines, Not(Contains("SQL: COMMIT")));
    EXPECT_THAT(lines, Not(Contains("SQL: VACUUM FULL Networks")));
}

TEST_F(NetworkTasksTest, ATrialRunOfTheMergeShowsItLeavesTheVacuumOutAndKeepsTheData) {
    db.Exec(kMergeFixture);
    const Rows before = MergeTables(db);
    // The merge runs in the trial's transaction and is rolled back; the vacuum after it cannot
    // run in a transaction and is named instead of sent.
    Run("!CleanupDuplicatedNetworksAndMaps");
    EXPECT_EQ(MergeTables(db), before);
    EXPECT_THAT(lines, Contains("Not run in a trial: VACUUM FULL Networks"));
    EXPECT_THAT(lines, Not(Contains("SQL: VACUUM FULL Networks")));
    EXPECT_THAT(lines, Contains("SQL: ROLLBACK TRANSACTION"));
}

TEST_F(NetworkTasksTest, EmptyMapsAreRemovedUntilNoneIsLeft) {
    // 50 <- 51 <- 52: a chain of maps without icons, each emptied by the removal of its child.
    // 53 has an icon and keeps it, its empty child 54 goes; 55 is only the target of a link on
    // 57; 56 is marked deleted and empty.
    db.Exec(R"sql(
INSERT INTO maps (id, network_id, parentmap_id, deleted) VALUES
    (50, NULL, -1, false), (51, NULL, 50, false), (52, NULL, 51, false), (53, NULL, -1, false),
    (54, NULL, 53, false), (55, NULL, -1, false), (56, NULL, -1, true), (57, NULL, -1, false);
INSERT INTO mapsicons (map_id, maplink_id, host_id, icontype) VALUES
    (53, NULL, 1, 0), (57, 55, NULL, 1);
INSERT INTO mapspictures (map_id, picture) VALUES (50, '\x00'), (52, '\x00'), (53, '\x00');
INSERT INTO mapstexts (map_id, text_) VALUES (51, 'x'), (54, 'y');
)sql");
    Run("CleanupDuplicatedNetworksAndMaps");
    EXPECT_EQ(Column("SELECT id FROM maps ORDER BY id"),
              (std::vector<std::string>{"53", "55", "57"}));
    EXPECT_EQ(Column("SELECT map_id FROM mapspictures"), (std::vector<std::string>{"53"}));
    EXPECT_EQ(db.Scalar("SELECT count(*) FROM mapstexts"), "0");
    EXPECT_THAT(lines, Contains("Maps: 8"));
    EXPECT_THAT(lines, Contains("Maps: 3"));
}

TEST_F(NetworkTasksTest, OfDuplicatedTimelineRowsTheLongestStaysEvenBesideRowsWithoutALength) {
    for (const std::string table : {"ApplicationsTimeline", "PagesTimeline"}) {
        SCOPED_TRACE(table);
        // Some installations have no NOT NULL on the length.
        db.Exec("ALTER TABLE " + table + " ALTER COLUMN length DROP NOT NULL");
        // Per user, node, date and time: NULL against 5; 5 against two 9s; two NULLs; a single
        // row; and a row that differs only in the node.
        db.Exec("INSERT INTO " + table + R"sql( (id, userid, nodeid, date, time, length) VALUES
    (1, 1, 1, '2026-01-01', '08:00', NULL), (2, 1, 1, '2026-01-01', '08:00', 5),
    (3, 1, 1, '2026-01-01', '09:00', 5), (4, 1, 1, '2026-01-01', '09:00', 9),
    (5, 1, 1, '2026-01-01', '09:00', 9),
    (6, 1, 1, '2026-01-02', '08:00', NULL), (7, 1, 1, '2026-01-02', '08:00', NULL),
    (8, 1, 1, '2026-01-03', '08:00', 3), (9, 1, 2, '2026-01-03', '08:00', 1)
)sql");
    }
    lines.clear();
    Run("CleanDuplicatedApplicationsTimeline");
    EXPECT_THAT(lines, Contains("Affected rows: 4"));
    Run("CleanDuplicatedPagesTimeline");
    const std::vector<std::string> kept = {"2", "4", "6", "8", "9"};
    EXPECT_EQ(Column("SELECT id FROM applicationstimeline ORDER BY id"), kept);
    EXPECT_EQ(Column("SELECT id FROM pagestimeline ORDER BY id"), kept);
}

TEST_F(NetworkTasksTest, RedirectedPrintersWithoutPermissionGoWhateverNullsThePermissionsHold) {
    // Some installations have no NOT NULL on the permission's device.
    db.Exec("ALTER TABLE dgpermissions ALTER COLUMN deviceid DROP NOT NULL");
    constexpr const char* kPrintQueues = "{1ED2BBF9-11F0-4084-B21F-AD83A8E6DCDC}";
    const struct {
        int type;
        const char* deviceClass;
        const char* name;
        bool permission;
        bool deleted;
    } devices[] = {
        {6, kPrintQueues, "HP LaserJet (redirected 2)", false, true},
        {6, kPrintQueues, "Canon MX (przekierowana sesja: 3)", false, true},
        {6, kPrintQueues, "Microsoft Print to PDF (redirected 12)", false, true},
        {6, kPrintQueues, "HP LaserJet (redirected 4)", true, false},
        {6, kPrintQueues, "Brother HL-2130", false, false},
        {6, kPrintQueues, "(redirected 1)", false, false},
        {6, kPrintQueues, "Canon (redirected)", false, false},
        {3, kPrintQueues, "Camera (redirected 1)", false, false},
        {6, "{36FC9E60-C465-11CF-8056-444553540000}", "Scanner (redirected 1)", false, false},
    };
    std::vector<std::string> expected;
    int id = 0;
    for (const auto& d : devices) {
        ++id;
        db.Exec("INSERT INTO dgdevices (id, devicetype, deviceclass, displayname) VALUES (" +
                std::to_string(id) + ", " + std::to_string(d.type) + ", '" + d.deviceClass +
                "', '" + d.name + "')");
        if (d.permission)
            db.Exec("INSERT INTO dgpermissions (deviceid) VALUES (" + std::to_string(id) + ")");
        if (!d.deleted)
            expected.push_back(std::to_string(id));
    }
    db.Exec("INSERT INTO dgpermissions (deviceid) VALUES (NULL)");
    Run("CleanupDGPrinters");
    EXPECT_EQ(Column("SELECT id FROM dgdevices ORDER BY id"), expected);
}

constexpr const char* kCustomFileQueryTexts[] = {
    "SELECT * FROM (\r\n"
    "SELECT min(CustomFileDictionaryId) AS id_min, string_agg(CustomFileDictionaryId::text, "
    "',')::text AS id_list, count(*) AS ct FROM CustomFileDictionary\r\n"
    "GROUP BY Name, Size, Metadata, Category) a\r\n"
    "WHERE ct > 1\r\n",
    "SELECT * FROM (\r\n"
    "SELECT min(CustomFileId) AS id_min, string_agg(CustomFileId::text, ',')::text AS id_list, "
    "COUNT(*) ct FROM CustomFile WHERE NOT Deleted\r\n"
    "GROUP BY CustomFileDictionaryId, PathDictionaryId, NodeId, Modified\r\n"
    ") a WHERE ct > 1\r\n",
};

TEST_F(NetworkTasksTest, CustomFileDictionaryWithoutDuplicatesLogsTheQueriesAndChangesNothing) {
    db.Exec(R"sql(
INSERT INTO customfiledictionary (customfiledictionaryid, name, size, metadata, category) VALUES
    (1, 'a.exe', 10, 'v=1', 0), (2, 'a.exe', 10, 'v=1', 1), (3, 'a.exe', 11, 'v=1', 0),
    (4, 'b.dll', 2147483646, '', 0);
INSERT INTO customfile (customfileid, customfiledictionaryid, pathdictionaryid, nodeid, modified,
                        deleted) VALUES
    (1, 1, 1, 1, '2026-01-01', false), (2, 1, 1, 2, '2026-01-01', false),
    (3, 1, 1, 1, '2026-01-01', true);
)sql");
    Run("CleanupCustomFileDictionary_Old");
    EXPECT_THAT(lines, ElementsAre("[CleanupCustomFileDictionary_Old - BEGIN]",
                                   kCustomFileQueryTexts[0], kCustomFileQueryTexts[1], "",
                                   "[CleanupCustomFileDictionary_Old - END]"));
    EXPECT_EQ(db.Scalar("SELECT count(*) FROM customfiledictionary"), "4");
    EXPECT_EQ(db.Scalar("SELECT count(*) FROM customfile"), "3");
}

TEST_F(NetworkTasksTest, CustomFileDuplicatesFoldIntoTheLowestIdAndOddEntriesGo) {
    // Entries 1, 3 and 5 are one entry; 2 has a name outside ASCII, 4 is 2 GiB. Files 10 and 12
    // agree in everything once entry 3 is folded into 1; 11 differs in the node. Of the two files
    // of entry 6, the one to keep has an id beyond 32 bits.
    db.Exec(R"sql(
INSERT INTO customfiledictionary (customfiledictionaryid, name, size, metadata, category) VALUES
    (1, 'setup.exe', 10, 'v=1', 0), (2, 'raport_łódź.docx', 20, '', 0),
    (3, 'setup.exe', 10, 'v=1', 0), (4, 'disk.img', 2147483647, '', 0),
    (5, 'setup.exe', 10, 'v=1', 0), (6, 'other.exe', 10, 'v=1', 0);
INSERT INTO customfile (customfileid, customfiledictionaryid, pathdictionaryid, nodeid, modified) VALUES
    (10, 3, 1, 1, '2026-01-01'), (11, 5, 1, 2, '2026-01-01'), (12, 1, 1, 1, '2026-01-01'),
    (13, 2, 1, 1, '2026-01-01'), (14, 4, 1, 1, '2026-01-01'),
    (5000000001, 6, 1, 1, '2026-01-01'), (5000000000, 6, 1, 1, '2026-01-01');
)sql");
    Run("CleanupCustomFileDictionary_Old");
    EXPECT_EQ(Column("SELECT customfiledictionaryid FROM customfiledictionary ORDER BY 1"),
              (std::vector<std::string>{"1", "6"}));
    EXPECT_EQ(db.Rows("SELECT customfileid, customfiledictionaryid FROM customfile ORDER BY 1"),
              (Rows{{"10", "1"}, {"11", "1"}, {"5000000000", "6"}}));
    EXPECT_THAT(lines, Contains("2"));  // the non-ASCII list as read
}

TEST_F(NetworkTasksTest, TheApplicationDumpBeforeTheDeleteHoldsTheDeletedRows) {
    // The database server writes the dumps as its own user.
    const std::filesystem::path logs = LogsDir();
    std::filesystem::create_directories(logs);
    chmod(logs.c_str(), 0777);
    for (const auto& entry : std::filesystem::directory_iterator(logs)) {
        if (entry.path().filename().string().starts_with("DumpAppNullHost"))
            std::filesystem::remove(entry.path());
    }
    db.Exec(R"sql(
INSERT INTO hosts (id, hostguid) VALUES (1, 'a'), (2, 'b');
INSERT INTO application (applicationid, nodeid, applicationtemplateid) VALUES
    (1, 1, 7), (2, 99, 8), (3, 2, 9), (4, 100, 10);
)sql");
    Run("CleanupApplication");
    EXPECT_EQ(Column("SELECT applicationid FROM application ORDER BY 1"),
              (std::vector<std::string>{"1", "3"}));

    auto read = [&](const std::string& prefix) {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(logs)) {
            if (entry.path().filename().string().starts_with(prefix)) {
                std::ifstream in(entry.path());
                std::stringstream text;
                text << in.rdbuf();
                found.push_back(text.str());
            }
        }
        return found;
    };
    const auto before = read("DumpAppNullHostBe - ");
    const auto after = read("DumpAppNullHostAf - ");
    ASSERT_EQ(before.size(), 1u);
    ASSERT_EQ(after.size(), 1u);
    std::vector<std::string> beforeLines;
    std::istringstream in(before[0]);
    for (std::string line; std::getline(in, line);)
        beforeLines.push_back(line.substr(0, line.find(',', line.find(',') + 1)));
    EXPECT_THAT(beforeLines, ElementsAre("applicationid,nodeid", "2,99", "4,100"));
    EXPECT_EQ(after[0].find('\n'), after[0].size() - 1) << after[0];
    EXPECT_THAT(after[0], HasSubstr("applicationid,nodeid"));
}

}  // namespace
}  // namespace mendrake
