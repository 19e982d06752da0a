// CTest fixture: test_server

// The tasks that walk a whole table, on tables longer than one page of rows: every row on either
// side of a page boundary must be read once, and the deletions collected over several pages must
// all go. 2345 rows cross the boundaries of pages of 1000 and of 1024 rows. Effects are read
// back over the test database's own connection; the expected rows follow from the documented
// rules of each task.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/test_connection.h"
#include "support/test_database.h"
#include "tasks/catalogue/mendrake_tasks.h"

namespace mendrake {
namespace {

constexpr int kRows = 2345;

class PageBoundariesTest : public test::DatabaseTest {
  protected:
    void Run(const std::string& task) {
        TMendrakeTasks tasks([this](const std::string& line) { lines.push_back(line); },
                             test::TestEngineConfig(db, {.appName = "page boundaries test"}));
        tasks.RunTask(task);
    }
    long Lines(const std::string& prefix) const {
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& l) { return l.starts_with(prefix); });
    }

    std::vector<std::string> lines;
};

TEST_F(PageBoundariesTest, RewriteOldHDReadsEveryRowAndDeletesEveryNonObject) {
    // Half the messages are arrays: 1172 rows to delete. Of the others, one in two is relaxed
    // (rewritten) and one in two already compact (left alone).
    db.Exec(R"SQL(
INSERT INTO hdticketactivitylog (hdticketactivitylogid, activitylogtype, message)
SELECT i, 1, CASE i % 4 WHEN 0 THEN '{ "a" : 1 }' WHEN 1 THEN '{"a":1}' ELSE '[1]' END
FROM generate_series(1, 2345) i;
)SQL");
    Run("RewriteOldHD");
    EXPECT_EQ(db.Scalar("SELECT count(*) FROM hdticketactivitylog"), "1173");
    EXPECT_EQ(db.Scalar("SELECT count(*) FROM hdticketactivitylog WHERE message <> '{\"a\":1}'"),
              "0");
    long rewritten = 0;
    long removed = 0;
    for (const std::string& line : lines) {
        rewritten += line.find(": Rewriting JSON (Old=") != std::string::npos;
        removed +=
            line.find(": Invalid json type, record will be removed: [1]") != std::string::npos;
    }
    EXPECT_EQ(rewritten, 586);
    EXPECT_EQ(removed, 1172);
}

TEST_F(PageBoundariesTest, FixUnicodeNamesRepairsEveryRow) {
    db.Exec(R"SQL(
INSERT INTO hosts (id, hostguid, name)
SELECT i, 'g' || i, 'host' || chr(1) || i FROM generate_series(1, 2345) i;
)SQL");
    Run("FixUnicodeNames");
    EXPECT_EQ(db.Scalar("SELECT count(*) FROM hosts WHERE name = 'host' || id"),
              std::to_string(kRows));
    EXPECT_EQ(Lines("Fixing Hosts.Id="), kRows);
}

TEST_F(PageBoundariesTest, TheAgentQueueWalkProbesEveryMessage) {
    // Unreadable (NULL) messages on both sides of each boundary and at both ends.
    db.Exec(R"SQL(
INSERT INTO agentdataimportqueue (id, hostguid, datamessagetype, stream)
SELECT i, 'A', 1, CASE WHEN i IN (1, 999, 1000, 1001, 1024, 1025, 2000, 2001, 2345)
                       THEN NULL ELSE 'x'::bytea END
FROM generate_series(1, 2345) i;
)SQL");
    Run("TryRemoveCorruptedAgentDataImportQueueStreams");
    EXPECT_EQ(db.Scalar("SELECT count(*) FROM agentdataimportqueue"), std::to_string(kRows - 9));
    EXPECT_EQ(db.Scalar("SELECT count(*) FROM agentdataimportqueue WHERE stream IS NULL"), "0");
    EXPECT_EQ(Lines("Invalid Stream Id="), 9);
}

}  // namespace
}  // namespace mendrake
