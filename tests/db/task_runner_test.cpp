// CTest fixture: test_server

#include "app/task_runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <libpq-fe.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "cli/run_output.h"
#include "db/engine_config.h"
#include "platform/ini_file.h"
#include "runtime/build_stamp.h"
#include "runtime/diagnostic_log.h"
#include "runtime/stop_signals.h"
#include "services/instance_marker.h"
#include "services/service_control.h"
#include "services/service_manager_command.h"
#include "support/run_logs.h"
#include "support/test_connection.h"
#include "support/test_database.h"
#include "support/test_installation.h"
#include "support/wait_until.h"
#include "tasks/catalogue/mendrake_tasks.h"

namespace mendrake {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// The local time of every second from `from` to now in the locale's short date and long time
// ("%x %X"), the window's stamp.
// Seconds as the runner's clock reads them. time() reads the kernel's coarse clock, which can
// still show the second before when the runner's clock has passed into the next one.
std::time_t Now() {
    return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
}

std::set<std::string> LocalStampsFrom(std::time_t from) {
    std::set<std::string> stamps;
    for (std::time_t t = from; t <= Now(); ++t) {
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

    // A runner on the stand-in services whose lines go to `lines`; `onLine` (if set) sees each
    // text as the front end gets it, on the thread that logged it.
    std::unique_ptr<TaskRunner> MakeRunner(TaskRunnerHooks hooks = {},
                                           TaskRunnerOptions options = {}) {
        const auto ini = IniFile::Parse(services.IniSections());
        manager = std::make_unique<CommandServiceManager>(CommandServiceManager::ReadServices(ini),
                                                          folder.Path());
        control = std::make_unique<ServiceControl>(
            *manager, "TkDBSrvr",
            ServiceTimings{.suiteStopSeconds = 1,
                           .dbStopSeconds = 1,
                           .dbStartSeconds = 1,
                           .pollStep = std::chrono::milliseconds(100),
                           .stopStartPause = std::chrono::milliseconds(1)});
        hooks.line = [this](const std::string& line) {
            // Two threads inside at once would let two lines share one line of a front end.
            if (++inside > 1)
                overlapped = true;
            {
                std::lock_guard lock(linesMutex);
                lines.push_back(line);
            }
            if (onLine)
                onLine(Text(line));
            --inside;
        };
        if (!hooks.finished) {
            hooks.finished = [this] { lines.push_back("finished"); };
        }
        options.makeTasks = [this](TLogProc log) {
            return std::make_unique<TMendrakeTasks>(
                std::move(log), test::TestEngineConfig(db, {.appName = "task runner test"}));
        };
        if (runsBegan == 0)
            runsBegan = Now();
        return std::make_unique<TaskRunner>(*control, markers, std::move(hooks),
                                            std::move(options));
    }

    bool Run(const std::string& taskName, TaskRunnerHooks hooks = {}) {
        return MakeRunner(std::move(hooks))->RunTaskInThread(taskName);
    }

    static std::string Text(const std::string& line) {
        static const std::regex stamped(R"(^\[([^\]]+)\] ([\s\S]*)$)");
        std::smatch m;
        return std::regex_match(line, m, stamped) ? std::string(m[2]) : "?" + line;
    }

    // The texts of the window lines without their stamp; a line without a stamp of a second of
    // the run in the local short date and long time format is marked with "?".
    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        const std::set<std::string> stamps = LocalStampsFrom(runsBegan);
        static const std::regex line(R"(^\[([^\]]+)\] ([\s\S]*)$)");
        for (const auto& l : lines) {
            std::smatch m;
            const bool stamped = std::regex_match(l, m, line) && stamps.contains(m[1]);
            texts.push_back(stamped ? std::string(m[2]) : "?" + l);
        }
        return texts;
    }

    std::time_t runsBegan = 0;  // when the first runner was made

    test::TempFolder folder;
    test::StandInServices services;
    InstanceMarkers markers;
    std::unique_ptr<CommandServiceManager> manager;
    std::unique_ptr<ServiceControl> control;
    std::mutex linesMutex;
    std::vector<std::string> lines;
    std::function<void(const std::string& text)> onLine;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
};

// A session of the test's own that holds a table locked until Release: a channel the code under
// test does not control.
class TableLock {
  public:
    TableLock(const test::TestDatabase& db, const std::string& table)
        : conn_(PQconnectdb(db.UserConnInfo().c_str())) {
        if (PQstatus(conn_) != CONNECTION_OK)
            throw std::runtime_error(PQerrorMessage(conn_));
        Exec("BEGIN");
        Exec(("LOCK TABLE " + table + " IN ACCESS EXCLUSIVE MODE").c_str());
    }
    ~TableLock() { PQfinish(conn_); }
    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;

    void Release() { Exec("ROLLBACK"); }

  private:
    void Exec(const char* sql) {
        PGresult* result = PQexec(conn_, sql);
        const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
        PQclear(result);
        if (!ok)
            throw std::runtime_error(PQerrorMessage(conn_));
    }
    PGconn* conn_;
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

// A cancel that arrives during the service step ends the run before the next service action:
// the services are only asked what they request (the stand-ins record each start and stop). A
// database already stopped is started again, so a cancelled run never leaves it down.
TEST_F(TaskRunnerTest, ACancelDuringTheServiceStepTouchesNoServiceMore) {
    const struct {
        const char* cancelAt;  // the line on which the cancel arrives
        bool skipStops;
        std::vector<std::string> actions;
    } cases[] = {
        {"[BEGIN]", false, {}},
        {"Skyfold service status = ssRunning", false, {}},
        {"Skyfold service status = ssRunning", true, {}},
        {"Stopping Skyfold service... OK", false, {"TalvekSkyfold stop"}},
        {"Stopping database service...",
         false,
         {"TalvekSkyfold stop", "TkDBSrvr stop", "TkDBSrvr start"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cancelAt);
        services.Add("TalvekSkyfold", "running");
        services.Add("TkDBSrvr", "running");
        services.ClearActions();
        lines.clear();
        TaskRunnerOptions options;
        options.skipServiceStops = c.skipStops;
        const auto runner = MakeRunner({}, std::move(options));
        onLine = [&](const std::string& text) {
            if (text == c.cancelAt)
                runner->Cancel();
        };
        EXPECT_FALSE(runner->RunTaskInThread("DBVacuum"));
        onLine = nullptr;
        EXPECT_EQ(services.Actions(), c.actions);
        EXPECT_EQ(services.State("TkDBSrvr"), "running");
        const auto texts = Texts();
        ASSERT_GE(texts.size(), 3u);
        EXPECT_THAT(
            std::vector<std::string>(texts.end() - 3, texts.end()),
            ElementsAre("[[[ ERROR The run was cancelled by the user ]]]", "[END]", "?finished"));
        EXPECT_THAT(texts, testing::Not(testing::Contains("Connecting to database...")));
    }
}

// A cancel that comes when the task's last step has ended changes nothing: the run succeeds and
// says why the confirmed cancel did not stop it. One that comes before a statement is sent
// stops the run there.
TEST_F(TaskRunnerTest, ACancelAfterTheLastStepIsTooLateAndOneBeforeItCancels) {
    const struct {
        const char* cancelAt;  // the line on which the cancel arrives
        bool succeeded;
        std::vector<std::string> tail;
    } cases[] = {
        {"[DBVacuum - END]",
         true,
         {"[DBVacuum - END]", "Cancel not needed: the task had ended before the cancel took effect",
          "[END]", "?finished"}},
        {"SQL: VACUUM",
         false,
         {"SQL: VACUUM", "[[[ ERROR The run was cancelled by the user ]]]", "[END]", "?finished"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cancelAt);
        services.Add("TalvekSkyfold", "running");
        lines.clear();
        const auto runner = MakeRunner();
        onLine = [&](const std::string& text) {
            if (text == c.cancelAt)
                runner->Cancel();
        };
        EXPECT_EQ(runner->RunTaskInThread("DBVacuum"), c.succeeded);
        onLine = nullptr;
        const auto texts = Texts();
        ASSERT_GE(texts.size(), c.tail.size());
        EXPECT_EQ(std::vector<std::string>(texts.end() - static_cast<std::ptrdiff_t>(c.tail.size()),
                                           texts.end()),
                  c.tail);
    }
}

// The window keeps one runner for its whole life: a cancelled run leaves the next one alone.
TEST_F(TaskRunnerTest, ACancelBelongsToTheRunItStopped) {
    const auto runner = MakeRunner();
    onLine = [&](const std::string& text) {
        if (text == "[BEGIN]")
            runner->Cancel();
    };
    EXPECT_FALSE(runner->RunTaskInThread("DBVacuum"));
    onLine = nullptr;
    lines.clear();
    services.SetState("TalvekSkyfold", "running");
    EXPECT_TRUE(runner->RunTaskInThread("DBVacuum"));
    auto expected = test::VacuumRunLog(BuildDateText());
    expected.push_back("?finished");
    EXPECT_THAT(Texts(), ElementsAreArray(expected));
}

// The progress watcher logs a lock wait's lines from its own thread while the run logs its own:
// the front end still gets one whole line at a time. The run's first line after the wait stays
// with the front end until the watcher has written the wait's end line to the diagnostic log,
// the moment it goes on to the front end too.
TEST_F(TaskRunnerTest, LockWaitLinesFromTheWatcherNeverShareTheFrontEndWithTheRunsLines) {
    services.SetState("TalvekSkyfold", "stopped");
    TableLock holder(db, "syslog");
    const auto diagnosticLog = [] {
        FlushLogFile(0, 0);
        return test::ReadTextFile(DiagnosticLog::Program().FilePath());
    };
    bool waitEndedFirst = true;
    onLine = [&](const std::string& text) {
        if (text.starts_with("Lock wait began: ")) {
            holder.Release();
        } else if (text.starts_with("Affected rows: ")) {
            waitEndedFirst = test::WaitUntil(
                [&] { return diagnosticLog().find("Lock wait ended: ") != std::string::npos; });
        }
    };
    const auto runner = MakeRunner();
    EXPECT_TRUE(runner->RunTaskInThread("Truncate_SysLog"));
    onLine = nullptr;
    EXPECT_TRUE(waitEndedFirst);
    EXPECT_FALSE(overlapped.load());
    const auto texts = Texts();
    EXPECT_THAT(texts, testing::Contains(testing::StartsWith("Lock wait began: ")));
    EXPECT_THAT(texts, testing::Contains(testing::StartsWith("Lock wait ended: ")));
}

// What crosses threads while a statement waits for a lock: the stop comes from a thread of the
// front end's (the window's Cancel, or a stop signal read by the signal thread as mendrake-cli
// has it), the run's lines come from the run's thread and the watcher's, and a terminal's
// output with its status line and the -Json output take them all. The server's view of the
// statement and the outputs' text are the witnesses; ThreadSanitizer runs this too.
TEST_F(TaskRunnerTest, ACancelFromAnotherThreadOrAStopSignalStopsAStatementWaitingForALock) {
    // The task's own statement in this test's database: the run's size reads wait for the same
    // lock, briefly, before it, and other tests' runs wait in databases of their own.
    const std::string waiting =
        "SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND "
        "application_name LIKE '%task runner test' AND query ILIKE 'TRUNCATE%' AND "
        "datname = current_database()";
    for (const bool bySignal : {false, true}) {
        SCOPED_TRACE(bySignal ? "SIGTERM to the signal thread" : "Cancel from another thread");
        services.SetState("TalvekSkyfold", "stopped");
        lines.clear();
        TableLock holder(db, "syslog");
        std::ostringstream terminal;
        std::ostringstream json;
        TaskRunnerHooks hooks;
        std::optional<cli::TextOutput> text;
        text.emplace(terminal, true);
        cli::JsonOutput jsonOutput(json);
        hooks.entry = [&](std::chrono::system_clock::time_point when, const LogEntry& entry) {
            text->Line(when, entry);
            jsonOutput.Line(when, entry);
        };
        hooks.progress = [&](const std::optional<StatementProgress>& progress) {
            text->Progress(progress);
        };
        const auto runner = MakeRunner(std::move(hooks));

        std::mutex toldMutex;
        std::vector<std::string> told;
        std::atomic<bool> readerReady{false};
        std::jthread reader;
        if (bySignal) {
            reader = std::jthread([&](const std::stop_token& stop) {
                StopSignalSource source;  // blocks the signals in this thread
                StopSignalReaction reaction(
                    {.cancel = [&] { runner->Cancel(); },
                     .mustFinishStep = [&] { return runner->DatabaseServiceDown(); },
                     .tell =
                         [&](const std::string& line) {
                             std::lock_guard lock(toldMutex);
                             told.push_back(line);
                         },
                     .endProgram = [](int) { ADD_FAILURE() << "ended"; }});
                readerReady.store(true);
                while (!stop.stop_requested()) {
                    for (const int signal : source.WaitAndTake(std::chrono::milliseconds(20)))
                        reaction.OnSignal(signal);
                }
            });
        }
        std::atomic<bool> stopSent{false};
        std::jthread stopper([&] {
            if (!test::WaitUntil(
                    [&] { return db.Scalar(waiting) == "1" && (!bySignal || readerReady); })) {
                holder.Release();  // the run never waited: let it end
                return;
            }
            // The main thread is inside the run; the front end reads its state meanwhile.
            EXPECT_FALSE(runner->CancelRequested());
            EXPECT_FALSE(runner->DatabaseServiceDown());
            if (bySignal)
                ::pthread_kill(reader.native_handle(), SIGTERM);
            else
                runner->Cancel();
            stopSent.store(true);
        });

        EXPECT_FALSE(runner->RunTaskInThread("Truncate_SysLog"));
        stopper.join();
        if (reader.joinable()) {
            reader.request_stop();
            reader.join();
        }
        text.reset();  // clears the status line as mendrake-cli's end does
        ASSERT_TRUE(stopSent.load()) << "the statement never waited for the lock";
        // The lock is still held: a statement the cancel missed would wait on for ever.
        EXPECT_TRUE(test::WaitUntil([&] { return db.Scalar(waiting) == "0"; }));
        const auto texts = Texts();
        ASSERT_GE(texts.size(), 3u);
        EXPECT_THAT(
            std::vector<std::string>(texts.end() - 3, texts.end()),
            ElementsAre("[[[ ERROR The run was cancelled by the user ]]]", "[END]", "?finished"));
        if (bySignal) {
            EXPECT_THAT(told, ElementsAre(StopSignalReaction::kCancellingMessage));
        }

        // Each window line came out whole on the terminal, in order, whatever status line stood
        // below it; -Json has one object per line.
        std::vector<std::string> windowLines;
        {
            std::lock_guard lock(linesMutex);
            for (const std::string& line : lines) {
                if (line != "finished")
                    windowLines.push_back(line);
            }
        }
        std::vector<std::string> shown;
        std::istringstream in(terminal.str());
        for (std::string piece; std::getline(in, piece);) {
            const std::size_t cleared = piece.rfind("\x1b[K");
            shown.push_back(cleared == std::string::npos ? piece : piece.substr(cleared + 3));
        }
        if (!shown.empty() && shown.back().empty())
            shown.pop_back();
        EXPECT_EQ(shown, windowLines);
        const std::string jsonText = json.str();
        EXPECT_EQ(static_cast<std::size_t>(std::count(jsonText.begin(), jsonText.end(), '\n')),
                  windowLines.size());
        holder.Release();
    }
}

// The date and time format itself, at fixed instants and time zones: window_date_time_test.
TEST(WindowLogLine, StampsTheTextWithTheLocalDateAndTime) {
    const std::time_t before = Now();
    const std::string line = WindowLogLine("[BEGIN]");
    std::set<std::string> expected;
    for (const std::string& stamp : LocalStampsFrom(before))
        expected.insert("[" + stamp + "] [BEGIN]");
    EXPECT_TRUE(expected.contains(line)) << line;
}

}  // namespace
}  // namespace mendrake
