/*
 * Checks how SystemdServiceManager turns what systemctl prints and returns into service states,
 * request results and exit codes. The mapping from LoadState and ActiveState is a static function
 * and is checked with a table. The fixture's tests run the manager against a shell script in a
 * temporary folder: a test sets the answers first, calls the manager, then compares the logged
 * command lines. The last test gives a path at which no program exists.
 */
#include "services/service_manager_systemd.h"

#include <gtest/gtest.h>

#include "support/test_installation.h"

namespace mendrake {
namespace {

using S = TServiceState;

// A unit that is "not-found" or "masked" also reports "inactive", so the load state has to be
// weighed as well: "inactive" means ssStopped only for a loaded unit.
TEST(SystemdServiceManager, MapsUnitStates) {
    const struct {
        const char* load;
        const char* active;
        S state;
    } cases[] = {
        {"loaded", "active", S::ssRunning},          {"loaded", "reloading", S::ssRunning},
        {"loaded", "inactive", S::ssStopped},        {"loaded", "failed", S::ssStopped},
        {"loaded", "activating", S::ssStartPending}, {"loaded", "deactivating", S::ssStopPending},
        {"loaded", "maintenance", S::ssUnknown},     {"not-found", "inactive", S::ssUnknown},
        {"masked", "inactive", S::ssUnknown},        {"", "", S::ssUnknown},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SystemdServiceManager::StateFromUnitProperties(c.load, c.active), c.state)
            << c.load << "/" << c.active;
    }
}

// A stand-in for systemctl that records its arguments and answers from files.
class SystemdServiceManagerTest : public ::testing::Test {
  protected:
    SystemdServiceManagerTest() : manager(folder.Path() + "systemctl") {
        // The script finds its files through dirname "$0", so it works from any current folder.
        // Mode 0755 lets it be executed like the real program.
        test::WriteTextFile(folder.Path() + "systemctl",
                            "#!/bin/sh\n"
                            "d=$(dirname \"$0\")\n"
                            "echo \"$*\" >>\"$d/calls\"\n"
                            "case \"$1\" in\n"
                            "show) cat \"$d/show.out\" ;;\n"
                            "*) exit \"$(cat \"$d/request.rc\")\" ;;\n"
                            "esac\n",
                            0755);
        // Every request other than show reads request.rc, so a default answer of 0 makes Start and
        // Stop succeed until a test sets another.
        Answer("", 0);
    }
    void Answer(const std::string& show, int requestExitCode) {
        test::WriteTextFile(folder.Path() + "show.out", show);
        test::WriteTextFile(folder.Path() + "request.rc", std::to_string(requestExitCode));
    }
    // The script appends to "calls", so the lines cover the whole test in call order, whatever
    // Answer was set in between.
    std::vector<std::string> Calls() const {
        return test::SplitLines(test::ReadTextFile(folder.Path() + "calls"));
    }

    // Must stay declared before manager: members are built in this order, and manager's
    // initializer reads folder.Path().
    test::TempFolder folder;
    SystemdServiceManager manager;
};

TEST_F(SystemdServiceManagerTest, QueriesStateAndExitCodeWithShow) {
    Answer("LoadState=loaded\nActiveState=failed\nExecMainStatus=1320\n", 0);
    EXPECT_EQ(manager.QueryState("TkDBSrvr"), S::ssStopped);
    // 1320 does not fit in the eight bits of a process exit status; it can arrive only as the
    // printed ExecMainStatus text.
    EXPECT_EQ(manager.QueryExitCode("TkDBSrvr"), 1320);
    EXPECT_EQ(Calls().at(0), "show -p LoadState,ActiveState,ExecMainStatus -- TkDBSrvr.service");

    Answer("LoadState=not-found\nActiveState=inactive\nExecMainStatus=0\n", 0);
    EXPECT_EQ(manager.QueryState("Talvek Skyfold"), S::ssUnknown);
    // A unit that is not found still prints ExecMainStatus=0, which must not be taken for a
    // successful exit.
    EXPECT_EQ(manager.QueryExitCode("Talvek Skyfold"), std::nullopt);
}

TEST_F(SystemdServiceManagerTest, SendsRequestsWithoutBlocking) {
    EXPECT_TRUE(manager.Stop("TalvekSkyfold"));
    // A name that already ends in ".service" is passed on without a second suffix, unlike
    // TalvekSkyfold above.
    EXPECT_TRUE(manager.Start("postgresql@15-main.service"));
    Answer("", 5);
    EXPECT_FALSE(manager.Start("TkDBSrvr"));
    EXPECT_EQ(Calls(), (std::vector<std::string>{
                           "stop --no-block -- TalvekSkyfold.service",
                           "start --no-block -- postgresql@15-main.service",
                           "start --no-block -- TkDBSrvr.service",
                       }));
}

TEST(SystemdServiceManagerWithoutSystemctl, EverythingIsUnknownOrFails) {
    SystemdServiceManager manager("/nonexistent/systemctl");
    EXPECT_EQ(manager.QueryState("TkDBSrvr"), S::ssUnknown);
    EXPECT_FALSE(manager.Stop("TkDBSrvr"));
    EXPECT_EQ(manager.QueryExitCode("TkDBSrvr"), std::nullopt);
}

}  // namespace
}  // namespace mendrake
