// CTest fixture: test_server

// A slow step of the user-sessions pass, made slow on the server: a trigger holds the update of
// one user for 150 ms, so the save of that row takes at least that long and its line names the
// step and the time, as the suite documents ("* [Id:%d] %s" with "\"%s\" took %fms", two
// decimals).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/test_connection.h"
#include "support/test_database.h"
#include "tasks/catalogue/mendrake_tasks.h"

namespace mendrake {
namespace {

class SessionsStepTimingTest : public test::DatabaseTest {};

TEST_F(SessionsStepTimingTest, ASaveHeldUpByTheServerIsLoggedUnderItsStepWithItsTime) {
    db.Exec(R"SQL(
INSERT INTO fatypes (id, buildin, name) VALUES
    (41, '{4056F56B-82E1-4116-824B-C75FDE1AE546}', 'User');
INSERT INTO fafields (id, typeid, buildin, name) VALUES
    (17, 41, '{E96789B2-D0E9-4B8D-A196-B151538EBD87}', 'Sessions');
INSERT INTO faitems (id, typeid, category, name, values) VALUES
    (1, 41, 1, 'quick', '{"17":{"V":"[{\"id\":1}]"}}'),
    (2, 41, 1, 'held up', '{"17":{"V":"[{\"id\":1}]"}}');
CREATE FUNCTION hold_user_2() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
    IF NEW.id = 2 THEN PERFORM pg_sleep(0.15); END IF;
    RETURN NEW;
END $$;
CREATE TRIGGER hold_user_2 BEFORE UPDATE ON faitems FOR EACH ROW EXECUTE FUNCTION hold_user_2();
)SQL");
    std::vector<std::string> lines;
    TMendrakeTasks tasks([&](const std::string& line) { lines.push_back(line); },
                         test::TestEngineConfig(db, {.appName = "sessions step timing test"}));
    tasks.RunTask("RemoveFAUserSessions");

    static const std::regex kSaveLine(
        R"(\* \[Id:2\] "Saving Values to database" took (\d+)[.,](\d\d)ms)");
    std::vector<double> saves;
    for (const std::string& line : lines) {
        std::smatch m;
        if (std::regex_match(line, m, kSaveLine))
            saves.push_back(std::stod(m[1].str()) + std::stod(m[2].str()) / 100);
    }
    ASSERT_EQ(saves.size(), 1u) << ::testing::PrintToString(lines);
    EXPECT_GE(saves[0], 150.0);
    EXPECT_EQ(db.Scalar("SELECT values FROM faitems WHERE id = 2"), R"({"17":{"V":"[]"}})");
}

}  // namespace
}  // namespace mendrake
