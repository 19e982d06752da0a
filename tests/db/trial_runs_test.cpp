// CTest fixture: test_server

// A trial run ("!" in front of a task's name) promises to change nothing: its statements run in
// one transaction that is rolled back. Every task of the catalogue is tried here on a database
// with the sample rows the tasks look for. A trial either runs to its end and leaves every row
// as it was, or it is refused before the task object has ever connected, so nothing reached the
// server; and the plan says beforehand which of the two it is.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>

#include <map>
#include <string>
#include <vector>

#include "platform/process_spawn.h"
#include "support/build_paths.h"
#include "support/test_connection.h"
#include "support/test_database.h"
#include "tasks/catalogue/mendrake_tasks.h"
#include "tasks/catalogue/task_plan.h"
#include "tasks/catalogue/task_registry.h"
#include "tasks/framework/task_base.h"

namespace mendrake {
namespace {

// Every row of every ordinary table, as one digest per table, read as the superuser.
constexpr const char* kTableDigests =
    "SELECT c.oid::regclass::text, (xpath('/row/h/text()', query_to_xml(format("
    "'SELECT md5(coalesce(string_agg(t::text, chr(10) ORDER BY t::text), '''')) AS h "
    "FROM %s t', c.oid::regclass), false, false, '')))[1]::text "
    "FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
    "WHERE c.relkind IN ('r', 'p') AND n.nspname NOT IN ('pg_catalog', 'information_schema') "
    "AND n.nspname NOT LIKE 'pg_toast%' ORDER BY 1";

std::vector<std::string> ChangedTables(const std::map<std::string, std::string>& before,
                                       const std::map<std::string, std::string>& after) {
    std::vector<std::string> changed;
    for (const auto& [table, digest] : after) {
        const auto it = before.find(table);
        if (it == before.end() || it->second != digest)
            changed.push_back(table);
    }
    if (after.size() != before.size())
        changed.push_back("(tables made or dropped)");
    return changed;
}

class TrialRunsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The settings tasks read and write the server configuration under these.
        ::setenv("MENDRAKE_CIPHER_PASSPHRASE", "trial runs test", 1);
        ::setenv("MENDRAKE_SERVER_CONFIG_KEY_SUFFIX", "trials", 1);
        const auto load = RunProcess({db.Server().pgBin + "/psql", "-X", "-q", "-v",
                                      "ON_ERROR_STOP=1", "-d", db.SuperuserConnInfo(), "-f",
                                      test::SourceDir() + "/scripts/sql/sample_data.sql"});
        ASSERT_TRUE(load.Succeeded()) << "loading the sample rows: " << load.error;
        // The restore reads what the dump leaves under Logs; the dump changes no row.
        TMendrakeTasks([](const std::string&) {},
                       test::TestEngineConfig(db, {.appName = "trial runs test dump"}))
            .RunTask("DumpReportDefinitions");
    }
    void TearDown() override {
        ::unsetenv("MENDRAKE_CIPHER_PASSPHRASE");
        ::unsetenv("MENDRAKE_SERVER_CONFIG_KEY_SUFFIX");
    }

    std::map<std::string, std::string> Digests() const {
        std::map<std::string, std::string> digests;
        for (const auto& row : db.Rows(kTableDigests))
            digests[row.at(0)] = row.at(1);
        return digests;
    }

    test::TestDatabase db;
};

TEST_F(TrialRunsTest, EveryTrialRunsAndChangesNothingOrIsRefusedBeforeAnythingIsSent) {
    const auto before = Digests();
    ASSERT_FALSE(before.empty());
    int refused = 0;
    for (const TaskDefinition& task : TaskCatalogue()) {
        const std::string name = "!" + std::string(task.name);
        SCOPED_TRACE(name);
        std::vector<std::string> lines;
        // A name of its own: the connections of the tasks before may still be ending.
        const std::string appName = "trial " + std::string(task.name);
        TMendrakeTasks tasks([&](const std::string& line) { lines.push_back(line); },
                             test::TestEngineConfig(db, {.appName = appName}));
        const bool planRefuses = PlanOfTask(name).TrialRefused();
        try {
            tasks.RunTask(name);
            EXPECT_FALSE(planRefuses) << "the plan says the trial is refused, but it ran";
            EXPECT_THAT(lines, ::testing::Contains("SQL: ROLLBACK TRANSACTION"));
        } catch (const TrialRunRefusedError& e) {
            ++refused;
            EXPECT_TRUE(planRefuses) << "the plan says the trial runs: " << e.what();
            EXPECT_THAT(lines, ::testing::IsEmpty());
            EXPECT_EQ(db.Scalar("SELECT count(*) FROM pg_stat_activity WHERE application_name = '" +
                                appName + "'"),
                      "0")
                << "the refused trial connected";
        } catch (const std::exception& e) {
            ADD_FAILURE() << "the trial failed: " << e.what() << "\n"
                          << ::testing::PrintToString(lines);
        }
        EXPECT_THAT(ChangedTables(before, Digests()), ::testing::IsEmpty());
    }
    EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace mendrake
