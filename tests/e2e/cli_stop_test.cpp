// CTest fixture: test_cluster

// Stopping mendrake-cli end to end: every stop signal cancels what runs on the server, the
// database service is never left down by repeated signals, and the checks before a task (alone
// with -Check, or before a run) wait for locks under the same watcher and timeout as any
// statement. The server's own views, the stand-in services' state files and the run history read
// by sqlite3 are the witnesses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "history/run_history.h"
#include "support/cli_run.h"
#include "support/cluster_installation.h"
#include "support/held_lock.h"
#include "support/history_store.h"
#include "support/running_program.h"
#include "support/test_installation.h"
#include "support/wait_until.h"
#include "support/window_line.h"

namespace mendrake {
namespace {

using test::CliRun;
using test::Tail;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsSupersetOf;
using ::testing::StartsWith;

constexpr const char* kCancelling = "Cancelling: waiting for the current step to stop...";
constexpr const char* kCancelledLine = "[[[ ERROR The run was cancelled by the user ]]]";

// mendrake-cli started on a thread of the test, so the test can act on it while it runs.
class ProgramInBackground {
  public:
    explicit ProgramInBackground(std::vector<std::string> argv)
        : thread_([this, argv = std::move(argv)] {
              run_ = test::RunCli(argv);
              ended_.store(true);
          }) {}
    ~ProgramInBackground() {
        if (thread_.joinable())
            thread_.join();
    }
    ProgramInBackground(const ProgramInBackground&) = delete;
    ProgramInBackground& operator=(const ProgramInBackground&) = delete;

    bool Ended() const { return ended_.load(); }
    // Waits for the end; the run as it ended.
    const CliRun& Result() {
        if (thread_.joinable())
            thread_.join();
        return run_;
    }

  private:
    CliRun run_;
    std::atomic<bool> ended_{false};
    std::thread thread_;
};

class CliStopTest : public test::CliClusterTest {
  protected:
    std::string DiagnosticLog() const {
        return test::ReadTextFile(installation.DiagnosticLogPath());
    }
    std::vector<std::string> History(const std::string& sql) const {
        return test::HistoryRows(installation.Dir() + kRunHistoryFileName, sql);
    }
    void SignalProgram(int signal) const {
        const pid_t pid = test::FindRunningProgram(cli);
        ASSERT_NE(pid, 0) << "mendrake-cli does not run";
        ::kill(pid, signal);
    }
};

// Two Ctrl-C while the database service is stopping: the first says at once that the run is
// being cancelled, the second does not end the program while the database is down; once the
// stop is over the database is started again and the run ends cancelled. The stand-in database
// stays in stop-pending until the test lets it stop, so the signals surely fall into the stop.
TEST_F(CliStopTest, TwoCtrlCDuringTheDatabaseStopLeaveTheDatabaseRunning) {
    services.Add("TalvekSkyfold", "stopped");
    services.Add("TkDBSrvr", "running");
    services.OnStop("TkDBSrvr", "stick");
    installation.WriteMendrakeIni(test::DeploymentLines(test::kCliPassphrase, cluster->Password()),
                                  services.IniSections());

    ProgramInBackground program({cli, "DBVacuum"});
    ASSERT_TRUE(test::WaitUntil([&] { return services.State("TkDBSrvr") == "stop-pending"; }))
        << "the database service was never stopped";
    SignalProgram(SIGINT);
    ASSERT_TRUE(test::WaitUntil(
        [&] { return DiagnosticLog().find("SIGINT: cancelling the run") != std::string::npos; }));
    SignalProgram(SIGINT);
    const bool heldOn = test::WaitUntil([&] {
        return DiagnosticLog().find("the database service is being started again") !=
               std::string::npos;
    });
    services.SetState("TkDBSrvr", "stopped");  // the stop is over
    const CliRun& run = program.Result();
    ASSERT_TRUE(heldOn);

    EXPECT_EQ(services.State("TkDBSrvr"), "running");
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_THAT(run.err, StartsWith(std::string(kCancelling) + "\n"));
    EXPECT_THAT(run.err, HasSubstr("the database service is being started again"));
    EXPECT_THAT(Tail(run.texts, 4),
                ElementsAre("Starting database service...", "Starting database service... OK",
                            kCancelledLine, "[END]"));
    EXPECT_THAT(History("SELECT outcome || '|' || exit_status FROM runs"),
                ElementsAre("cancelled|1"));
}

// SIGTERM (a service manager's stop, `kill`) and SIGHUP (a dropped SSH session) while the
// task's statement waits for a lock: each cancels the statement on the server like Ctrl-C, the
// run ends with its cancel line, and none of the run's sessions stays on the server.
TEST_F(CliStopTest, SigTermAndSigHupCancelAStatementWaitingForALock) {
    for (const int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGHUP");
        test::HeldLock holder(*cluster, "syslog");

        ProgramInBackground program({cli, "Truncate_SysLog", "-SkipCheckServiceStatus"});
        const bool waited =
            test::WaitUntil([&] { return test::StatementsWaitingForALock(*cluster) == "1"; }, 60);
        if (waited)
            SignalProgram(signal);
        const bool ended = waited && test::WaitUntil([&] { return program.Ended(); }, 30);
        const std::string leftWaiting = test::StatementsWaitingForALock(*cluster);
        if (!ended)
            holder.Release();  // lets a run the signal did not reach go on
        const CliRun& run = program.Result();
        ASSERT_TRUE(waited) << "the task never waited for the lock: " << run.out;
        EXPECT_TRUE(ended) << "the signal did not stop the waiting statement";
        EXPECT_EQ(leftWaiting, "0");
        EXPECT_TRUE(test::WaitUntil(
            [&] { return test::SessionsOfTheSuiteLogin(*cluster, holder.Pid()) == "0"; }, 10))
            << "a session of the run stayed on the server";
        EXPECT_EQ(run.exitCode, 1) << run.out;
        EXPECT_THAT(run.err, HasSubstr(kCancelling));
        EXPECT_THAT(Tail(run.texts, 2), ElementsAre(kCancelledLine, "[END]"));
        if (ended)
            holder.Release();
    }
}

// The checks before a full vacuum read every table's size, which waits for a table another
// session holds. Before a run, and alone with -Check, the wait is watched like any statement's:
// its lines name the session in the way, and -LockTimeout ends it with an error that names it.
TEST_F(CliStopTest, ALockHeldDuringTheChecksIsNamedAndBoundedByTheLockTimeout) {
    test::HeldLock holder(*cluster, "hosts", "e2e holder");
    const std::string blocker = "PID " + std::to_string(holder.Pid()) +
                                " (e2e holder): LOCK TABLE hosts IN ACCESS EXCLUSIVE MODE";
    const std::string timedOut = "The statement waited more than 2 s for a lock held by " + blocker;

    // Without the switch the database runs and the service step would stop the suite's
    // service: the checks come before it, under the same watcher, and the step never begins.
    const std::vector<std::string> runArguments[] = {
        {cli, "DBVacuumFull", "-SkipCheckServiceStatus", "-LockTimeout=2"},
        {cli, "DBVacuumFull", "-LockTimeout=2"}};
    std::vector<test::ProgramOutput> runs;
    for (const auto& arguments : runArguments)
        runs.push_back(test::RunProgram(arguments));
    const auto check = test::RunProgram({cli, "-Check", "DBVacuumFull", "-LockTimeout=2"});
    holder.Release();

    for (const auto& run : runs) {
        const auto texts = test::WindowLineTexts(run.out);
        EXPECT_EQ(run.exitCode, 1) << run.out;
        EXPECT_THAT(texts,
                    IsSupersetOf(
                        {AllOf(StartsWith("Lock wait began: PID "), EndsWith(blocker)),
                         AllOf(StartsWith("Lock wait ended: PID "), EndsWith(" s for the lock"))}));
        EXPECT_THAT(Tail(texts, 2), ElementsAre("[[[ ERROR " + timedOut + " ]]]", "[END]"));
    }
    EXPECT_THAT(services.Actions(), testing::IsEmpty());
    EXPECT_EQ(services.State("TalvekSkyfold"), "running");

    EXPECT_EQ(check.exitCode, 1) << check.out << check.err;
    EXPECT_THAT(check.out, HasSubstr("Lock wait began: PID "));
    EXPECT_THAT(check.err, HasSubstr(timedOut));
}

// Ctrl-C on -Check while a check waits for a lock: the program ends and its query does not stay
// waiting on the server. No -LockTimeout: the wait would otherwise go on until -Check's own
// bound.
TEST_F(CliStopTest, CtrlCOnCheckLeavesNoQueryOnTheServer) {
    test::HeldLock holder(*cluster, "hosts");

    ProgramInBackground program({cli, "-Check", "DBVacuumFull"});
    const bool waited =
        test::WaitUntil([&] { return test::StatementsWaitingForALock(*cluster) == "1"; }, 60);
    if (waited)
        SignalProgram(SIGINT);
    const bool ended = waited && test::WaitUntil([&] { return program.Ended(); }, 20);
    const std::string leftWaiting = test::StatementsWaitingForALock(*cluster);
    holder.Release();
    const CliRun& run = program.Result();
    ASSERT_TRUE(waited) << "the checks never waited for the lock: " << run.out << run.err;
    EXPECT_TRUE(ended) << "Ctrl-C did not end -Check";
    EXPECT_EQ(leftWaiting, "0");
    EXPECT_TRUE(test::WaitUntil(
        [&] { return test::SessionsOfTheSuiteLogin(*cluster, holder.Pid()) == "0"; }, 10));
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_THAT(run.err, HasSubstr(kCancelling));
}

}  // namespace
}  // namespace mendrake
