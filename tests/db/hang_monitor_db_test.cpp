// CTest fixture: test_server

// "-MonitorMainThreadHangs" end to end: a configuration built with the switch attaches the hang
// monitor, and the main thread's real statements through libpq reach it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "db/db_engine.h"
#include "db/db_session.h"
#include "db/engine_config.h"
#include "db/main_thread_hang_monitor.h"
#include "db/pg_connection.h"
#include "support/scratch_folder.h"
#include "support/test_connection.h"
#include "support/test_database.h"
#include "tasks/catalogue/mendrake_tasks.h"

namespace mendrake {
namespace {

using ::testing::HasSubstr;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class HangMonitorDbTest : public test::DatabaseTest {
  protected:
    std::unique_ptr<TMendrakeTasks> Tasks() {
        DbEngineSwitches switches;
        switches.monitorMainThreadHangs = true;
        return std::make_unique<TMendrakeTasks>(
            [](const std::string&) {},
            test::TestEngineConfig(db, {.appName = "hang test", .switches = switches}));
    }
    std::vector<std::function<void()>> queued_;
    const std::unique_ptr<MainThreadHangMonitorHost::Installation> host_ =
        MainThreadHangMonitorHost::Install(
            [this](std::function<void()> flush) { queued_.push_back(std::move(flush)); });
};

// The server holds the main thread in a statement for 4 s: that is the hang being watched.
TEST_F(HangMonitorDbTest, MainThreadStatementsOverFourSecondsAreWritten) {
    auto tasks = Tasks();
    auto* monitor =
        dynamic_cast<TTkFDMoniMainThreadHangClientLink*>(tasks->Engine().Config().Monitor());
    ASSERT_NE(monitor, nullptr);
    const std::string file = monitor->FileName();
    std::filesystem::remove(file);

    // A worker's statement is not the main thread's hang.
    std::thread([&] { tasks->Engine().Session().ExecSQL("SELECT 'from a worker'"); }).join();
    tasks->DoExecSQL("SELECT 'first'");
    tasks->DoExecSQL("SELECT pg_sleep(4)");
    tasks->DoExecSQL("SELECT 'after the sleep'");
    ASSERT_EQ(queued_.size(), 1u);
    for (auto& flush : queued_)
        flush();

    const std::string text = ReadFile(file);
    EXPECT_EQ(text.rfind(std::string(20, '-') + "\r\n", 0), 0u) << text;
    EXPECT_THAT(text, HasSubstr(" . PQexec"));
    EXPECT_THAT(text, HasSubstr("SELECT 'first'"));
    EXPECT_THAT(text, HasSubstr("SELECT 'after the sleep'"));
    EXPECT_THAT(text, HasSubstr("Total hang time is 4s\r\n"));
    EXPECT_THAT(text, ::testing::Not(HasSubstr("from a worker")));
    // The stack stands right before the statement that came after the 3-second mark.
    const auto stack = text.find("#");
    EXPECT_LT(text.find("pg_sleep"), stack);
    EXPECT_LT(stack, text.find("SELECT 'after the sleep'"));
    tasks.reset();
    EXPECT_EQ(ReadFile(file), text) << "nothing pending was left for the destructor";
    std::filesystem::remove(file);
}

// A cursor's FETCH of the next page goes out with PQsendQuery ahead of time, and the main thread
// waits for it when it reads that page; a statement is prepared with PQprepare. Both are statement
// calls of the main thread, and a window past the mark shows them. The clock is the test's.
TEST(HangMonitorCallsTest, PrefetchedFetchesAndPreparesAreStatementCalls) {
    test::TestDatabase db;
    test::ScratchFolder logs;
    auto now = std::chrono::system_clock::now();
    std::vector<std::function<void()>> queued;
    HangMonitorEnvironment env;
    env.now = [&] { return now; };
    env.isMainThread = [] { return true; };
    env.mainThreadStack = [] { return std::string("#0 the main thread"); };
    env.scheduleFlush = [&](std::function<void()> flush) { queued.push_back(std::move(flush)); };
    env.logsDir = logs.Path();
    env.programName = "mendrake";
    env.processId = 0x1234;
    auto monitor = std::make_shared<TTkFDMoniMainThreadHangClientLink>(env);
    {
        PgConnection connection(test::TestConnectionOptions(db), monitor);
        connection.Exec("SELECT 'window opens'");
        now += std::chrono::seconds(5);
        PgCursor cursor = connection.OpenCursor("SELECT g FROM generate_series(1, 10000) g");
        while (cursor.FetchNext().RowCount() > 0) {
        }
        connection.SetPrepareStatements(true);
        const DbValue params[] = {DbValue(7)};
        connection.Exec("SELECT :n::int + 1", params);
    }
    ASSERT_EQ(queued.size(), 1u);
    queued.front()();

    const std::string text = ReadFile(monitor->FileName());
    EXPECT_THAT(text, HasSubstr("PGconn . PQsendQuery [FETCH FORWARD "));
    EXPECT_THAT(text, HasSubstr("PGconn . PQprepare [SELECT $1::int + 1]"));
    EXPECT_THAT(text, HasSubstr("Total hang time is 5s\r\n"));
}

}  // namespace
}  // namespace mendrake
