// CTest fixture: test_server

#include "app/task_runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <set>
#include <string>

#include "db/engine_config.h"
#include "platform/ini_file.h"
#include "runtime/build_stamp.h"
#include "services/instance_marker.h"
#include "services/service_control.h"
#include "services/service_manager_command.h"
#include "support/run_logs.h"
#include "support/test_connection.h"
#include "support/test_database.h"
#include "support/test_installation.h"
#include "tasks/catalogue/mendrake_tasks.h"

namespace mendrake {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// The local time of every second from `from` to now in the locale's short date and long time
// ("%x %X"), the window's stamp.
std::set<std::string> LocalStampsFrom(std::time_t from) {
    std::set<std::string> stamps;
    for (std::time_t t = from; t <= std::time(nullptr); ++t) {
        std::tm local{};
        ::localtime_r(&t, &local);
        char text[64];
        std::strftime(text, sizeof text, "%x %X", &local);
        stamps.insert(text);
    }
    return stamps;
}

// The run body in process: stand-in services with short waits, the task object on the test's
// database, the front end's hooks recording what they get.
class TaskRunnerTest : public test::DatabaseTest {
  protected:
    TaskRunnerTest() : services(folder.Path()), markers(folder.Path()) {
        services.Add("TalvekSkyfold", "running");
        services.Add("TkDBSrvr", "running");
    }

    bool Run(const std::string& taskName, TaskRunnerHooks hooks = {}) {
        const auto ini = IniFile::Parse(services.IniSections());
        CommandServiceManager manager(CommandServiceManager::ReadServices(ini), folder.Path());
        ServiceControl control(manager, "TkDBSrvr",
                               {.suiteStopSeconds = 1,
                                .dbStopSeconds = 1,
                                .dbStartSeconds = 1,
                                .pollStep = std::chrono::milliseconds(100),
                                .stopStartPause = std::chrono::milliseconds(1)});
        hooks.line = [this](const std::string& line) { lines.push_back(line); };
        if (!hooks.finished) {
            hooks.finished = [this] { lines.push_back("finished"); };
        }
        TaskRunnerOptions options;
        options.makeTasks = [this](TLogProc log) {
            return std::make_unique<TMendrakeTasks>(
                std::move(log), test::TestEngineConfig(db, {.appName = "task runner test"}));
        };
        TaskRunner runner(control, markers, std::move(hooks), std::move(options));
        const std::time_t start = std::time(nullptr);
        const bool succeeded = runner.RunTaskInThread(taskName);
        stamps = LocalStampsFrom(start);
        return succeeded;
    }

    // The texts of the window lines without their stamp; a line without a stamp of a second of
    // the run in the local short date and long time format is marked with "?".
    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        static const std::regex line(R"(^\[([^\]]+)\] ([\s\S]*)$)");
        for (const auto& l : lines) {
            std::smatch m;
            const bool stamped = std::regex_match(l, m, line) && stamps.contains(m[1]);
            texts.push_back(stamped ? std::string(m[2]) : "?" + l);
        }
        return texts;
    }

    std::set<std::string> stamps;  // of every second since the last run began

    test::TempFolder folder;
    test::StandInServices services;
    InstanceMarkers markers;
    std::vector<std::string> lines;
};

TEST_F(TaskRunnerTest, ASuccessfulRunEndsWithEndAndThenHandsBack) {
    EXPECT_TRUE(Run("dbvacuum"));
    auto expected = test::VacuumRunLog(BuildDateText());
    expected.push_back("?finished");
    EXPECT_THAT(Texts(), ElementsAreArray(expected));
}

TEST_F(TaskRunnerTest, ASuiteServiceStuckInStopPendingEndsTheRun) {
    services.OnStop("TalvekSkyfold", "stick");
    EXPECT_FALSE(Run("DBVacuum"));
    EXPECT_THAT(Texts(),
                ElementsAre("[BEGIN]", "Build: " + BuildDateText(),
                            "Skyfold service status = ssRunning", "Stopping Skyfold service...",
                            "[[[ ERROR Unable to stop Skyfold service: ssStopPending ]]]", "[END]",
                            "?finished"));
    EXPECT_EQ(services.State("TkDBSrvr"), "running");  // the database was left alone
}

TEST_F(TaskRunnerTest, ATaskErrorStandsRightBeforeEnd) {
    services.SetState("TalvekSkyfold", "stopped");
    EXPECT_FALSE(Run("Unknown"));
    const auto texts = Texts();
    ASSERT_GE(texts.size(), 3u);
    EXPECT_THAT(std::vector<std::string>(texts.end() - 3, texts.end()),
                ElementsAre("[[[ ERROR Task \"Unknown\" not found! ]]]", "[END]", "?finished"));
}

TEST_F(TaskRunnerTest, DevFormGoesToTheDeveloperHookOrFailsWithoutIt) {
    services.SetState("TalvekSkyfold", "stopped");
    EXPECT_FALSE(Run("DevForm"));
    EXPECT_THAT(Texts(), testing::Contains(HasSubstr("[[[ ERROR DevForm needs the window")));

    lines.clear();
    bool opened = false;
    EXPECT_TRUE(Run("devFORM", {.line = {},
                                .developerForm = [&](TMendrakeTasks&) { opened = true; },
                                .finished = {},
                                .progress = {}}));
    EXPECT_TRUE(opened);
    EXPECT_THAT(Texts(), testing::Not(testing::Contains(HasSubstr("ERROR"))));

    // Behind "!" the name is an ordinary task name, which does not exist.
    lines.clear();
    EXPECT_FALSE(Run("!DevForm", {.line = {},
                                  .developerForm = [&](TMendrakeTasks&) { FAIL(); },
                                  .finished = {},
                                  .progress = {}}));
    EXPECT_THAT(Texts(), testing::Contains("[[[ ERROR Task \"DevForm\" not found! ]]]"));
}

// The date and time format itself, at fixed instants and time zones: window_date_time_test.
TEST(WindowLogLine, StampsTheTextWithTheLocalDateAndTime) {
    const std::time_t before = std::time(nullptr);
    const std::string line = WindowLogLine("[BEGIN]");
    std::set<std::string> expected;
    for (const std::string& stamp : LocalStampsFrom(before))
        expected.insert("[" + stamp + "] [BEGIN]");
    EXPECT_TRUE(expected.contains(line)) << line;
}

}  // namespace
}  // namespace mendrake
