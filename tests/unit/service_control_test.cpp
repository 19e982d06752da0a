/*
 * Checks service control and the service step before a task against scripted services, which the
 * command backend starts, stops and queries. The fixture builds manager and control anew from the
 * services' current sections, runs the step and collects its window lines, with a raised error as
 * the last one. What goes to the diagnostic log instead is read back from the file, from the
 * test's start on and for this process alone. The tests then compare these lines with the state
 * the services ended in and, for the cancel, with the requests they received.
 */
#include "services/service_control.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/ini_file.h"
#include "platform/thread_identity.h"
#include "runtime/diagnostic_log.h"
#include "services/instance_marker.h"
#include "services/service_manager_command.h"
#include "support/sanitizer.h"
#include "support/test_installation.h"

namespace mendrake {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using S = TServiceState;

// The suite's service may also be called "Talvek Skyfold", with a blank; the tests spell that name
// out.
constexpr const char* kDb = "TkDBSrvr";
constexpr const char* kSuite = "TalvekSkyfold";

// With a wait of 1 s and a step of 100 ms, a wait that fails polls about ten times, so the failure
// cases stay quick. Designated initializers must keep the order in which ServiceTimings declares
// its fields.
ServiceTimings ShortTimings() {
    return {.suiteStopSeconds = 1,
            .dbStopSeconds = 1,
            .dbStartSeconds = 1,
            .pollStep = std::chrono::milliseconds(100),
            .stopStartPause = std::chrono::milliseconds(1)};
}

// Scripted services behind the command backend, with short waits.
class ServiceControlTest : public ::testing::Test {
  protected:
    // Both members take the folder's path, so the folder has to be declared before them.
    ServiceControlTest() : services(folder.Path()), markers(folder.Path()) {}

    // Reads the sections afresh on every call, so a service added since the last call is known.
    // The call replaces both objects, so a reference from an earlier call must not be used after
    // it.
    ServiceControl& Control() {
        const auto ini = IniFile::Parse(services.IniSections());
        manager = std::make_unique<CommandServiceManager>(CommandServiceManager::ReadServices(ini),
                                                          folder.Path());
        // Works on the manager made just above, so the two are replaced in this order.
        control = std::make_unique<ServiceControl>(*manager, kDb, ShortTimings());
        return *control;
    }

    // Runs the service step; the window lines, and the error text when it fails.
    std::vector<std::string> Prepare(bool skipStops = false) {
        std::vector<std::string> lines;
        try {
            PrepareServices(
                Control(), markers, [&](const std::string& s) { lines.push_back(s); }, skipStops);
        } catch (const std::runtime_error& e) {
            // The prefix sets the error apart from the window lines; callers look at lines.back()
            // to see how the step ended.
            lines.push_back(std::string("raised: ") + e.what());
        }
        return lines;
    }

    // The diagnostic log's lines written since the test began.
    std::vector<std::string> FileLogLines() const {
        // Writes out what is still buffered, or the newest lines would be missing from the file.
        FlushLogFile(0, 0);
        const std::string text = test::ReadTextFile(DiagnosticLog::Program().FilePath());
        // Other test programs may write to the same file at the same time: keep ours only.
        char pid[32];
        // The process id as the log writes it, in upper-case hexadecimal with at least four
        // digits: process 4660 gives "/$1234) ".
        std::snprintf(pid, sizeof pid, "/$%04X) ", static_cast<unsigned>(ProcessId()));
        std::vector<std::string> ours;
        // substr throws when the start lies past the end, so the start is capped in case the file
        // has become shorter.
        for (auto& line : test::SplitLines(text.substr(std::min(logStart, text.size())))) {
            if (line.find(pid) != std::string::npos)
                ours.push_back(std::move(line));
        }
        return ours;
    }
    // Compares the end of each line, because log lines begin with a prefix of their own. The text
    // must therefore be the complete tail; words from the middle of a line are not found.
    static bool Contains(const std::vector<std::string>& lines, const std::string& text) {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.size() >= text.size() &&
                   line.compare(line.size() - text.size(), text.size(), text) == 0;
        });
    }

    // Set while the fixture is built, ahead of the members below. Logging a line and flushing it
    // first makes sure that there is a file to read; its size is then where the test's own lines
    // begin.
    std::size_t logStart = [] {
        LogToFile("-- service control test --");
        FlushLogFile(0, 0);
        return test::ReadTextFile(DiagnosticLog::Program().FilePath()).size();
    }();
    // Declared before its users, so it is built first and removed last.
    test::TempFolder folder;
    test::StandInServices services;
    InstanceMarkers markers;
    // Declared before control, which refers to it and so is destroyed first.
    std::unique_ptr<CommandServiceManager> manager;
    std::unique_ptr<ServiceControl> control;
};

// 0 and 3 are the usual status codes of an init script for running and not running. Codes without
// a meaning here, such as 1, 4, 150 and 158, give ssUnknown and are never taken for a stopped
// service.
TEST(CommandServiceManager, MapsStatusExitCodes) {
    const struct {
        int code;
        S state;
    } cases[] = {{0, S::ssRunning},        {3, S::ssStopped},       {1, S::ssUnknown},
                 {4, S::ssUnknown},        {150, S::ssUnknown},     {151, S::ssStopped},
                 {152, S::ssStartPending}, {153, S::ssStopPending}, {157, S::ssPaused},
                 {158, S::ssUnknown}};
    for (const auto& c : cases) {
        EXPECT_EQ(CommandServiceManager::StateFromStatusExitCode(c.code), c.state) << c.code;
    }
}

// A service section is the word "service" in any letter case, a blank and the name, which may hold
// blanks itself. [Services] and [Serviceless] begin alike but do not count, which leaves two. A
// key that is not given reads as an empty string.
TEST(CommandServiceManager, ReadsServiceSectionsIgnoringCase) {
    const auto ini = IniFile::Parse(
        "[Services]\nBackend=command\n[service Talvek Skyfold]\nStart=a\nStop=b\nStatus=c\n"
        "[Service TkDBSrvr]\nStatus=d\nExitCode=e\n[Serviceless]\nStart=x\n");
    const auto services = CommandServiceManager::ReadServices(ini);
    ASSERT_EQ(services.size(), 2u);
    EXPECT_EQ(services.at("Talvek Skyfold").stop, "b");
    EXPECT_EQ(services.at("TkDBSrvr").exitCode, "e");
    EXPECT_EQ(services.at("TkDBSrvr").start, "");
}

TEST_F(ServiceControlTest, QueriesStatesAndExitCodes) {
    services.Add(kDb, "running");
    services.Add("Paused one", "paused");
    auto& c = Control();
    EXPECT_EQ(c.GetDBServiceState(), S::ssRunning);
    EXPECT_EQ(c.GetDBServiceState("tkdbsrvr"), S::ssRunning);    // names ignore case
    EXPECT_EQ(c.GetDBServiceState("Paused one"), S::ssUnknown);  // "paused" is not scripted
    EXPECT_EQ(c.GetDBServiceState("NoSuchService"), S::ssUnknown);
    // Starts at -1 so that the 0 below proves the call wrote it.
    int code = -1;
    EXPECT_TRUE(c.QueryServiceSpecificExitCode(kDb, code));
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(c.QueryServiceSpecificExitCode("NoSuchService", code));
}

// Success means that the wanted state was reached, not just asked for, so the scripted service's
// own state is read as well. Stopping a service that is already stopped succeeds too.
TEST_F(ServiceControlTest, StopAndStartWaitForTheWantedState) {
    services.Add(kDb, "running");
    auto& c = Control();
    EXPECT_TRUE(c.StopDBService(1));
    EXPECT_EQ(services.State(kDb), "stopped");
    EXPECT_TRUE(c.StopDBService(1));  // already stopped
    EXPECT_TRUE(c.StartDBService(1));
    EXPECT_EQ(services.State(kDb), "running");
}

TEST_F(ServiceControlTest, WaitWithZeroTimeoutFailsAtOnceAndAWrongWayMoveEndsTheWait) {
    services.Add(kDb, "stopped");
    auto& c = Control();
    // A timeout of 0 gives false even though the service is already in the wanted state.
    EXPECT_FALSE(c.WaitForDBSvcStatus(S::ssStopped, 0, kDb));
    const auto start = std::chrono::steady_clock::now();
    // Stopped is not on the way to running, so the wait gives up long before its 30 seconds.
    EXPECT_FALSE(c.WaitForDBSvcStatus(S::ssRunning, 30, kDb));
    // The time limit is left out under a sanitizer, where everything runs slower.
    if (!test::kUnderSanitizer) {
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }
}

// Control() is called again for each check, so it sees the second service once that is added. With
// both present, the name without a blank wins.
TEST_F(ServiceControlTest, SuiteServiceIsFoundUnderEitherName) {
    services.Add(kDb, "running");
    services.Add("Talvek Skyfold", "running");
    EXPECT_EQ(Control().GetSuiteServiceName(), "Talvek Skyfold");
    EXPECT_EQ(Control().GetSuiteServiceState(), S::ssRunning);
    services.Add(kSuite, "stopped");
    EXPECT_EQ(Control().GetSuiteServiceName(), kSuite);
    EXPECT_EQ(Control().GetSuiteServiceState(), S::ssStopped);
}

// The database is restarted even if it was stopped at the outset, and its stop is announced
// without an OK line. With the stops skipped, the suite keeps running, its marker is not taken and
// the database is just started.
TEST_F(ServiceControlTest, PrepareSuccessPaths) {
    const struct {
        const char* what;
        const char* suiteName;
        const char* suiteState;
        const char* dbState;
        bool skipStops;
        std::vector<std::string> lines;
        const char* suiteAfter;
        // Whether the step still holds the suite's marker after it has returned.
        bool suiteMarkerHeld;
    } cases[] = {
        {"the suite running",
         kSuite,
         "running",
         "running",
         false,
         {"Skyfold service status = ssRunning", "Stopping Skyfold service...",
          "Stopping Skyfold service... OK", "Stopping database service...",
          "Starting database service...", "Starting database service... OK"},
         "stopped",
         true},
        {"the suite already stopped",
         kSuite,
         "stopped",
         "stopped",
         false,
         {"Skyfold service status = ssStopped", "Stopping database service...",
          "Starting database service...", "Starting database service... OK"},
         "stopped",
         true},
        {"the suite's service name with a blank",
         "Talvek Skyfold",
         "running",
         "running",
         false,
         {"Skyfold service status = ssRunning", "Stopping Skyfold service...",
          "Stopping Skyfold service... OK", "Stopping database service...",
          "Starting database service...", "Starting database service... OK"},
         "stopped",
         true},
        {"stops skipped",
         kSuite,
         "running",
         "stopped",
         true,
         {"Skyfold service status = ssRunning", "Starting database service...",
          "Starting database service... OK"},
         "running",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case in a fresh folder of services and markers of its own.
        test::TempFolder caseFolder;
        test::StandInServices caseServices(caseFolder.Path());
        caseServices.Add(kDb, c.dbState);
        caseServices.Add(c.suiteName, c.suiteState);
        const auto ini = IniFile::Parse(caseServices.IniSections());
        CommandServiceManager caseManager(CommandServiceManager::ReadServices(ini),
                                          caseFolder.Path());
        ServiceControl caseControl(caseManager, kDb, ShortTimings());
        std::vector<std::string> lines;
        {
            // The markers live until the end of this block, so the check below meets them while
            // they are still held.
            InstanceMarkers caseMarkers(caseFolder.Path());
            PrepareServices(
                caseControl, caseMarkers, [&](const std::string& line) { lines.push_back(line); },
                c.skipStops);
            EXPECT_THAT(lines, ElementsAreArray(c.lines));
            EXPECT_EQ(caseServices.State(c.suiteName), c.suiteAfter);
            EXPECT_EQ(caseServices.State(kDb), "running");
            // A second set of markers on the same folder plays another process that asks for the
            // suite's marker. The marker has the name without a blank even when the service has
            // the one with it.
            InstanceMarkers other(caseFolder.Path());
            EXPECT_EQ(other.CheckInstanceMarker("TalvekSkyfold", true), c.suiteMarkerHeld);
        }
    }
}

// With the stops skipped the start meets a running database. That goes to the diagnostic log, so
// the window lines are ignored here.
TEST_F(ServiceControlTest, PrepareWithSkippedStopsFindsTheDatabaseRunning) {
    services.Add(kDb, "running");
    services.Add(kSuite, "running");
    Prepare(true);
    EXPECT_TRUE(Contains(FileLogLines(), "TkDBSrvr already running"));
}

TEST_F(ServiceControlTest, PrepareFailures) {
    const struct {
        const char* what;
        const char* suiteState;
        // "refuse" leaves the service running, while "stick" leaves it in stop-pending until the
        // wait of 1 s is over. The state at the end of the message tells the two apart.
        const char* suiteOnStop;
        const char* dbOnStart;
        const char* lastLine;
    } cases[] = {
        {"stop refused", "running", "refuse", "",
         "raised: Unable send stop command to Skyfold service: ssRunning"},
        {"stuck in stop-pending", "running", "stick", "",
         "raised: Unable to stop Skyfold service: ssStopPending"},
        {"database start fails", "stopped", "", "fail",
         "raised: Unable to start database service: ssStopped"},
        {"database start refused", "stopped", "", "refuse",
         "raised: Unable to start database service: ssStopped"},
    };
    // The cases share the fixture's services, so states and scripts are all set again; an empty
    // script takes back what the case before asked for.
    for (const auto& c : cases) {
        services.Add(kDb, "running");
        services.Add(kSuite, c.suiteState);
        services.OnStop(kSuite, c.suiteOnStop);
        services.OnStart(kDb, c.dbOnStart);
        const auto lines = Prepare();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), c.lastLine) << c.what;
    }
}

// The hint has to be the line right after the timeout's line.
TEST_F(ServiceControlTest, AFailedDatabaseStartWithExitCode1320LeavesTheDeveloperHint) {
    services.Add(kDb, "stopped");
    services.OnStart(kDb, "fail");
    EXPECT_FALSE(Control().StartDBService(1));
    const auto lines = FileLogLines();
    const auto timeout = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.ends_with("Start service TkDBSrvr failed due to 1s timeout or error");
    });
    // These are ASSERTs because the next lines step past the iterator and read there, which is not
    // allowed at the end.
    ASSERT_NE(timeout, lines.end());
    ASSERT_NE(timeout + 1, lines.end());
    EXPECT_TRUE(
        (timeout + 1)->ends_with("DEV: FixNetworkServicePermissions works only in Skyf..."));

    // Only for the database service itself, not when it is named.
    logStart = test::ReadTextFile(DiagnosticLog::Program().FilePath()).size();
    // The same service, this time passed by name: the start fails again, but without the hint.
    EXPECT_FALSE(Control().StartDBService(1, kDb));
    EXPECT_FALSE(
        Contains(FileLogLines(), "DEV: FixNetworkServicePermissions works only in Skyf..."));
}

// The step asks for the stop once, and the wait asks again; the service, already in stop-pending,
// refuses that second request. The log then shows the refusal, the state the wait ended in and the
// timeout.
TEST_F(ServiceControlTest, ASecondStopRequestToAStoppingServiceIsLogged) {
    services.Add(kDb, "running");
    services.Add(kSuite, "running");
    services.OnStop(kSuite, "stick");
    Prepare();
    const auto lines = FileLogLines();
    EXPECT_TRUE(Contains(lines, "StopServiceByName(TalvekSkyfold) failed!"));
    EXPECT_TRUE(
        Contains(lines, "WaitForDBSvcStatus(ssStopped) failed - current status: ssStopPending"));
    EXPECT_TRUE(Contains(lines, "Stop service TalvekSkyfold failed due to 1s timeout or error"));
}

}  // namespace
}  // namespace mendrake

namespace mendrake {
namespace {

// The front end hears that the database may be down from just before its stop is asked for until
// its start is over, whichever way the step ends: what each report saw of the requests the
// stand-ins got tells. A cancel during the suite's stop gives that wait up (the stand-in stays
// in stop-pending) and ends the step before the database is touched.
TEST_F(ServiceControlTest, TheStepTellsWhileTheDatabaseIsDownAndACancelGivesUpTheSuiteStop) {
    using Actions = std::vector<std::string>;
    const Actions all = {"TalvekSkyfold stop", "TkDBSrvr stop", "TkDBSrvr start"};
    const struct {
        const char* what;
        const char* suiteOnStop;
        const char* dbOnStart;
        // Each report with the requests received up to then. {true, {"TalvekSkyfold stop"}} proves
        // that the report came before the database's stop was asked for, {false, all} that the
        // other came after its start.
        std::vector<std::pair<bool, Actions>> reports;
        Actions actions;
        const char* raised;
    } cases[] = {
        {"restarted", "", "", {{true, {"TalvekSkyfold stop"}}, {false, all}}, all, ""},
        {"start refused",
         "",
         "refuse",
         {{true, {"TalvekSkyfold stop"}}, {false, all}},
         all,
         "Unable to start database service: ssStopped"},
        // The step's request, and the wait's own one that the stand-in in stop-pending refuses.
        {"cancelled during the suite's stop",
         "stick",
         "",
         {},
         {"TalvekSkyfold stop", "TalvekSkyfold stop"},
         "cancelled"},
    };
    for (const auto& c : cases) {
        services.Add(kSuite, "running");
        services.OnStop(kSuite, c.suiteOnStop);
        services.Add(kDb, "running");
        services.OnStart(kDb, c.dbOnStart);
        // Forgets the requests of the case before, so the lists compared below start empty.
        services.ClearActions();
        std::vector<std::pair<bool, Actions>> reports;
        const bool cancelling = std::string(c.suiteOnStop) == "stick";
        // Turns true once the suite is in stop-pending, so the cancel falls within the wait for
        // its stop and not before the first request.
        const auto cancelled = [&] {
            return cancelling && services.State(kSuite) == "stop-pending";
        };
        std::string raised;
        try {
            // Made anew for each case and released when the try block ends, so the next case can
            // take the same markers in the same folder.
            InstanceMarkers caseMarkers(folder.Path());
            PrepareServices(
                Control(), caseMarkers, [](const std::string&) {}, false,
                [&] {
                    // The expected text "cancelled" comes from here; the step lets this exception
                    // through to its caller.
                    if (cancelled())
                        throw std::runtime_error("cancelled");
                },
                {.cancelled = cancelled, .databaseDown = [&](bool down) {
                     // Copies the requests at the moment of the report; read after the step they
                     // would be the same for every report.
                     reports.emplace_back(down, services.Actions());
                 }});
        } catch (const std::runtime_error& e) {
            raised = e.what();
        }
        EXPECT_EQ(raised, c.raised) << c.what;
        // For the cancelled case the list is empty: the step ended before it reported the database
        // as down.
        EXPECT_EQ(reports, c.reports) << c.what;
        EXPECT_EQ(services.Actions(), c.actions) << c.what;
    }
}

}  // namespace
}  // namespace mendrake
