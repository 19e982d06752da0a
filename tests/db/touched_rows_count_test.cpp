// CTest fixture: test_server

// The count made from a DELETE's or UPDATE's facts must be what the server then really changes:
// each case counts first and then runs the statement, whose row count the server reports. And
// every DELETE and UPDATE the catalogue's plans send as they stand (no placeholder, no bound
// value) must give a count the server accepts on the suite's schema.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "support/test_database.h"
#include "tasks/catalogue/task_plan.h"
#include "tasks/catalogue/task_registry.h"
#include "tasks/framework/statement_facts.h"

namespace mendrake {
namespace {

constexpr const char* kFixture =
    "CREATE TABLE a (id int, k text);"
    "CREATE TABLE b (id int);"
    "INSERT INTO a VALUES (1, 'x'), (2, 'keep'), (3, 'x'), (4, 'x');"
    // Row 1 of a joins both rows 1 of b: a join would count it twice.
    "INSERT INTO b VALUES (1), (1), (3)";

TEST(TouchedRowsCountTest, CountsWhatTheServerThenChanges) {
    const char* statements[] = {
        "DELETE FROM a AS x USING b WHERE x.id = b.id AND x.k <> 'keep'",
        "UPDATE a SET k = 'y' FROM b WHERE a.id <= b.id",
        "DELETE FROM a WHERE id < 3 RETURNING id",
        "UPDATE a SET k = 'z'",
        "DELETE FROM a USING b",
    };
    for (const char* sql : statements) {
        test::TestDatabase db;
        db.Exec(kFixture);
        const std::optional<std::string> count = TouchedRowsCountSql(ParseStatement(sql));
        ASSERT_TRUE(count) << sql;
        const std::string counted = db.Scalar(*count);
        // The server's own figure: the rows the statement changed, returned by a data-changing
        // WITH part.
        std::string statement = sql;
        if (const auto returning = statement.find(" RETURNING"); returning != std::string::npos)
            statement.erase(returning);
        const std::string changed = db.Scalar("WITH changed AS (" + statement +
                                              " RETURNING 1) SELECT count(*) FROM changed");
        EXPECT_EQ(counted, changed) << sql << "\n" << *count;
    }
}

TEST(TouchedRowsCountTest, EveryFixedDeleteAndUpdateOfThePlansGivesACountTheServerRuns) {
    test::TestDatabase db;
    int counted = 0;
    for (const TaskDefinition& task : TaskCatalogue()) {
        for (const PlannedStep& planned : PlanOfTask(task.name).steps) {
            const ParsedStatement& statement = planned.statement;
            // A change of its own; one inside WITH has no single target to count on.
            if (statement.words.empty() ||
                (statement.words[0] != "DELETE" && statement.words[0] != "UPDATE"))
                continue;
            const std::optional<std::string> count = TouchedRowsCountSql(statement);
            if (statement.HasPlaceholders() || !statement.parameters.empty()) {
                EXPECT_FALSE(count) << statement.sql;
                continue;
            }
            ASSERT_TRUE(count) << task.name << ": " << statement.sql;
            EXPECT_NO_THROW(db.Scalar(*count)) << task.name << ": " << *count;
            ++counted;
        }
    }
    // The catalogue's purges and settings switches: far more than a handful.
    EXPECT_GT(counted, 20);
}

}  // namespace
}  // namespace mendrake
