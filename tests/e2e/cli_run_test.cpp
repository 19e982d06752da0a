// CTest fixture: test_cluster

// mendrake-cli end to end: throwaway installations around a PostgreSQL cluster of this suite's
// own, which the runs really stop and start through the command service backend.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <thread>

#include <signal.h>

#include "app/task_runner.h"
#include "install/stored_secret_cipher.h"
#include "services/instance_marker.h"
#include "support/cli_run.h"
#include "support/cluster_installation.h"
#include "support/held_lock.h"
#include "support/run_logs.h"
#include "support/running_program.h"
#include "support/slow_vacuum.h"
#include "support/terminal_program.h"
#include "support/test_installation.h"

namespace mendrake {
namespace {

using test::CliRun;
using test::Tail;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr const char* kPassphrase = test::kCliPassphrase;

class CliRunTest : public test::CliClusterTest {
  protected:
    void WriteTkDBSrvrIni(int port) { installation.WriteTkDBSrvrIni(test::TkDBSrvrIniText(port)); }

    // The database service is the real cluster unless the test scripts a stand-in for it.
    std::string ServiceSections(bool realDatabaseService = true) const {
        std::string sections = services.IniSections();
        if (realDatabaseService)
            sections += test::DatabaseServiceSection(*cluster);
        return sections;
    }

    // The password is always encrypted with kPassphrase: another `passphrase` cannot decrypt it.
    void WriteMendrakeIni(bool realDatabaseService = true,
                          const std::string& passphrase = kPassphrase) {
        installation.WriteMendrakeIni(
            test::CipherPassphraseLine(passphrase) +
                test::EncryptedDBPasswordLine(cluster->Password(), kPassphrase),
            ServiceSections(realDatabaseService));
    }

    std::string DiagnosticLog() const {
        return test::ReadTextFile(installation.DiagnosticLogPath());
    }
};

TEST_F(CliRunTest, ASuccessfulVacuumRestartsTheServicesAndLogsEveryStep) {
    const std::string startedBefore = cluster->Scalar("SELECT pg_postmaster_start_time()");
    const auto run = Run({"DBVacuum"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_THAT(run.texts, ElementsAreArray(test::VacuumRunLog(test::ProgramBuildDateText(cli))));
    EXPECT_EQ(services.State("TalvekSkyfold"), "stopped");
    EXPECT_NE(cluster->Scalar("SELECT pg_postmaster_start_time()"), startedBefore);

    // The diagnostic log: byte-order mark, the header, then every line behind its prefix, with
    // CR LF line ends; the window's lines appear there unchanged and in order.
    const std::string log = DiagnosticLog();
    ASSERT_GT(log.size(), 3u);
    EXPECT_EQ(log.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_EQ(log.find('\n'), log.find("\r\n") + 1);
    const auto lines = test::SplitLines(log.substr(3));
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(std::regex_match(
        lines[0], std::regex(R"(//----------------------- mendrake-cli \[\d+\.\d+\.\d+\.\d+\] / )"
                             R"(Started \[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] / Ticks \d+ / )"
                             R"(PID \$[0-9A-F]{4,})")))
        << lines[0];
    const std::regex prefixed(
        R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\]\(\$[0-9A-F]{8}/\$[0-9A-F]{4,}\) (.*)$)");
    std::vector<std::string> messages;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, prefixed)) << lines[i];
        messages.push_back(m[1]);
    }
    ASSERT_GE(messages.size(), 3u);
    EXPECT_EQ(messages.front(), "Create");
    EXPECT_EQ(messages[1], "Run");
    EXPECT_EQ(messages.back(), "END");
    auto next = messages.begin();
    for (const auto& text : run.texts) {
        next = std::find(next, messages.end(), text);
        ASSERT_NE(next, messages.end()) << "missing in the diagnostic log: " << text;
    }
    // The stand-in stops at once, so the wait finds it stopped already.
    EXPECT_THAT(messages, Contains("TalvekSkyfold already stopped"));
    EXPECT_THAT(messages, Contains("Stop service TkDBSrvr succeeded"));
    EXPECT_THAT(messages, Contains("Start service TkDBSrvr succeeded"));
}

TEST_F(CliRunTest, EveryHousekeepingTaskHasItsEffect) {
    const auto relfilenode = [](const char* relation) {
        return cluster->Scalar(std::string("SELECT relfilenode FROM pg_class WHERE relname = '") +
                               relation + "'");
    };
    cluster->Exec(
        "DELETE FROM systemconfiguration; DELETE FROM atlases;"
        "INSERT INTO history (host, servicecounter, type, datetime, value) "
        "SELECT g % 7, g % 3, 1, now(), g FROM generate_series(1, 50) g;"
        "DELETE FROM history WHERE id % 2 = 0");
    const std::string disablePurge =
        "UPDATE systemconfiguration SET removinghistdataenabled=False,"
        "removingagentdataenabled=False,removingnteventlogdataenabled=False,"
        "removingalertsdataenabled=False,removingscreenshotsenabled=False,"
        "removingsnmptrapsdataenabled=False,removingsyslogdataenabled=False";
    ASSERT_GT(disablePurge.size(), 255u);  // the log shows its first 255 characters
    const struct {
        const char* task;
        std::string setup;
        std::function<std::string()> fact;  // a fact that the task must change
        std::vector<std::string> lines;
        std::string check;  // a query whose answer must be "t" afterwards
    } cases[] = {
        {"DBVacuum",
         "",
         nullptr,
         {"SQL: VACUUM", "Affected rows: 0"},
         "SELECT last_vacuum IS NOT NULL FROM pg_stat_user_tables WHERE relname = 'history'"},
        {"DBVacuumAnalyze",
         "",
         nullptr,
         {"SQL: VACUUM ANALYZE", "Affected rows: 0"},
         "SELECT last_analyze IS NOT NULL FROM pg_stat_user_tables WHERE relname = 'history'"},
        {"DBVacuumFull",
         "",
         [&] { return relfilenode("history"); },
         {"SQL: VACUUM FULL", "Affected rows: 0"},
         ""},
        {"DBHistoryCluster",
         "",
         [&] { return relfilenode("history"); },
         {"SQL: CLUSTER VERBOSE history USING history_idx_host_servicecounter_type",
          "Affected rows: 0"},
         "SELECT indisclustered FROM pg_index WHERE indexrelid = "
         "'history_idx_host_servicecounter_type'::regclass"},
        {"ReindexDatabase",
         "",
         [&] { return relfilenode("history_idx_host_servicecounter_type"); },
         {"SQL: REINDEX DATABASE sf_zovir", "Affected rows: 0"},
         ""},
        {"Truncate_SysLog",
         "INSERT INTO syslog (message) VALUES ('a'), ('b')",
         nullptr,
         {"SQL: TRUNCATE SysLog", "Affected rows: 0"},
         "SELECT count(*) = 0 FROM syslog"},
        {"Truncate_SnmpTraps",
         "INSERT INTO snmptraps (message) VALUES ('a')",
         nullptr,
         {"SQL: TRUNCATE SnmpTraps", "Affected rows: 0"},
         "SELECT count(*) = 0 FROM snmptraps"},
        {"Truncate_NtEventLogData",
         "INSERT INTO nteventlogdata (message) VALUES ('a')",
         nullptr,
         {"SQL: TRUNCATE NtEventLogData", "Affected rows: 0"},
         "SELECT count(*) = 0 FROM nteventlogdata"},
        {"DisableDBPurge",
         "INSERT INTO systemconfiguration DEFAULT VALUES;"
         "INSERT INTO systemconfiguration DEFAULT VALUES",
         nullptr,
         {"SQL: " + disablePurge.substr(0, 255) + "...", "Affected rows: 2"},
         "SELECT bool_and(NOT (removinghistdataenabled OR removingagentdataenabled OR "
         "removingnteventlogdataenabled OR removingalertsdataenabled OR "
         "removingscreenshotsenabled OR removingsnmptrapsdataenabled OR "
         "removingsyslogdataenabled)) FROM systemconfiguration"},
        {"ResetLastDBPurge",
         "INSERT INTO atlases (id, zovirguid, lastdbpurge) VALUES "
         "(1, '{00000000-0000-0000-0000-000000000001}', now()), "
         "(2, '{00000000-0000-0000-0000-000000000002}', NULL)",
         nullptr,
         {"SQL: UPDATE Atlases SET lastdbpurge=NULL", "Affected rows: 2"},
         "SELECT bool_and(lastdbpurge IS NULL) FROM atlases"},
    };
    // The service step has its own test; here the database only has to be running.
    for (const auto& c : cases) {
        if (!c.setup.empty())
            cluster->Exec(c.setup);
        const std::string before = c.fact ? c.fact() : "";
        const auto run = Run({c.task, "-SkipCheckServiceStatus"});
        EXPECT_EQ(run.exitCode, 0) << c.task << "\n" << run.out;
        std::vector<std::string> expected = {"[BEGIN]",
                                             "Build: " + test::ProgramBuildDateText(cli),
                                             "Skyfold service status = ssRunning",
                                             "Starting database service...",
                                             "Starting database service... OK",
                                             "Connecting to database...",
                                             "Connecting to database... OK",
                                             std::string("[") + c.task + " - BEGIN]"};
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        expected.push_back(std::string("[") + c.task + " - END]");
        expected.push_back("[END]");
        EXPECT_THAT(run.texts, ElementsAreArray(expected)) << c.task;
        if (c.fact) {
            EXPECT_NE(c.fact(), before) << c.task;
        }
        if (!c.check.empty()) {
            EXPECT_EQ(cluster->Scalar(c.check), "t") << c.task;
        }
    }
}

TEST_F(CliRunTest, ATrialRunRollsBackAndLeavesTheDataUnchanged) {
    cluster->Exec(
        "DELETE FROM systemconfiguration; INSERT INTO systemconfiguration DEFAULT VALUES;"
        "DELETE FROM syslog; INSERT INTO syslog (message) VALUES ('kept')");
    services.SetState("TalvekSkyfold", "stopped");
    auto run = Run({"!disabledbpurge"});
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_THAT(Tail(run.texts, 7),
                ElementsAre("[DisableDBPurge - BEGIN]", "SQL: START TRANSACTION",
                            HasSubstr("SQL: UPDATE systemconfiguration"), "Affected rows: 1",
                            "SQL: ROLLBACK TRANSACTION", "[DisableDBPurge - END]", "[END]"));
    EXPECT_EQ(cluster->Scalar("SELECT removinghistdataenabled FROM systemconfiguration"), "t");

    run = Run({"!Truncate_SysLog", "-SkipCheckServiceStatus"});
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(cluster->Scalar("SELECT count(*) FROM syslog"), "1");

    // A statement the server refuses inside a transaction block could only end the trial with
    // its error: the trial is refused before the service step, as one that cannot be rolled
    // back is, and the database is not even restarted.
    services.SetState("TalvekSkyfold", "running");
    const std::string startedBefore = cluster->Scalar("SELECT pg_postmaster_start_time()");
    run = Run({"!DBVacuum"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_THAT(run.texts,
                ElementsAre("[BEGIN]", StartsWith("Build: "),
                            "[[[ ERROR Task \"DBVacuum\" sends VACUUM, which the server refuses "
                            "inside a transaction block, so it cannot run as a trial run (\"!\"); "
                            "nothing was sent ]]]",
                            "[END]"));
    EXPECT_EQ(services.State("TalvekSkyfold"), "running");
    EXPECT_EQ(cluster->Scalar("SELECT pg_postmaster_start_time()"), startedBefore);
}

// A mistyped switch meant to spare the suite's service: taken for an absent one, the run would
// stop that service and restart the database. It is refused before anything is touched.
TEST_F(CliRunTest, AnUnknownSwitchIsRefusedBeforeAnyServiceIsTouched) {
    const std::string startedBefore = cluster->Scalar("SELECT pg_postmaster_start_time()");
    for (const char* mistyped : {"-SkipCheckServiceStatsu", "-Frobnicate"}) {
        const auto run = Run({"UnusedNetworksCount", mistyped});
        EXPECT_EQ(run.exitCode, 2) << mistyped;
        EXPECT_EQ(run.out, "") << mistyped;
        EXPECT_THAT(run.err, StartsWith("mendrake-cli: unknown switch " + std::string(mistyped)));
        EXPECT_THAT(run.err, EndsWith("\nsee mendrake-cli --help\n"));
        EXPECT_EQ(services.State("TalvekSkyfold"), "running") << mistyped;
        EXPECT_EQ(cluster->Scalar("SELECT pg_postmaster_start_time()"), startedBefore) << mistyped;
    }
    std::error_code absent;
    EXPECT_FALSE(std::filesystem::exists(installation.DiagnosticLogPath(), absent))
        << DiagnosticLog();
}

TEST_F(CliRunTest, RunFailuresEndWithAnErrorLine) {
    // A name that is not in the catalogue is refused before the run, as -Plan refuses it: no
    // window line, and the suite keeps running.
    auto run = Run({"NoSuchTask"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_THAT(run.texts, ElementsAre());
    EXPECT_THAT(run.err, StartsWith("Task \"NoSuchTask\" not found!\n"));
    EXPECT_EQ(services.State("TalvekSkyfold"), "running");

    run = Run({"!NoSuchTask", "-SkipCheckServiceStatus"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_THAT(run.err, StartsWith("Task \"NoSuchTask\" not found!\n"));

    // Nothing listens on the configured port. The server's message may span several lines.
    WriteTkDBSrvrIni(cluster->Port() + 1);
    run = Run({"DBVacuum"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_THAT(run.out, testing::ContainsRegex("\\] Connecting to database\\.\\.\\.\n"
                                                "\\[[^]]+\\] \\[\\[\\[ ERROR [^\n]*refused"));
    EXPECT_THAT(run.out, HasSubstr(" ]]]\n"));
    EXPECT_EQ(run.texts.back(), "[END]");
}

TEST_F(CliRunTest, AWrongPassphraseIsReportedAsARefusedPasswordWithoutShowingIt) {
    WriteMendrakeIni(true, "another passphrase");
    const auto run = Run({"DBVacuum", "-SkipCheckServiceStatus"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_THAT(run.out, HasSubstr("password authentication failed"));
    EXPECT_THAT(run.out, Not(HasSubstr(cluster->Password())));
    EXPECT_THAT(DiagnosticLog(), Not(HasSubstr(cluster->Password())));
}

TEST_F(CliRunTest, DeploymentSecretProblemsAreNamedWithoutTheirValues) {
    services.SetState("TalvekSkyfold", "stopped");
    ::chmod((installation.Dir() + "Mendrake.ini").c_str(), 0644);
    auto run = Run({"DBVacuum", "-SkipCheckServiceStatus"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_THAT(run.out, testing::ContainsRegex("ERROR [^\n]*Mendrake\\.ini"));
    EXPECT_THAT(run.out, Not(HasSubstr(kPassphrase)));

    installation.WriteMendrakeIni(test::CipherPassphraseLine(kPassphrase), ServiceSections());
    run = Run({"DBVacuum", "-SkipCheckServiceStatus"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_THAT(run.out, testing::ContainsRegex("ERROR [^\n]*EncryptedDBPassword"));
}

// Everything that can be known to fail without the database fails before the service step:
// the suite's service keeps running and the database is not restarted.
TEST_F(CliRunTest, ARunThatCannotSucceedTouchesNoService) {
    const struct {
        const char* what;
        std::function<void()> setup;
        const char* task;
        const char* error;
    } cases[] = {
        {"a trial of a task that writes files", [] {}, "!DumpUsers", "cannot run as a trial run"},
        {"a readable Mendrake.ini",
         [&] { ::chmod((installation.Dir() + "Mendrake.ini").c_str(), 0644); }, "DBVacuum",
         "are too open"},
        {"no encrypted password",
         [&] {
             installation.WriteMendrakeIni(test::CipherPassphraseLine(kPassphrase),
                                           ServiceSections());
         },
         "DBVacuum", "EncryptedDBPassword is missing"},
        {"an encrypted password that is no Base64 text",
         [&] {
             installation.WriteMendrakeIni(
                 test::CipherPassphraseLine(kPassphrase) + "EncryptedDBPassword=not*base64!\n",
                 ServiceSections());
         },
         "DBVacuum", "Base64"},
    };
    for (const auto& c : cases) {
        WriteMendrakeIni();
        services.SetState("TalvekSkyfold", "running");
        c.setup();
        const std::string startedBefore = cluster->Scalar("SELECT pg_postmaster_start_time()");
        const auto run = Run({c.task});
        EXPECT_EQ(run.exitCode, 1) << c.what;
        EXPECT_THAT(run.texts,
                    ElementsAre("[BEGIN]", StartsWith("Build: "), HasSubstr(c.error), "[END]"))
            << c.what;
        EXPECT_EQ(services.State("TalvekSkyfold"), "running") << c.what;
        EXPECT_EQ(cluster->Scalar("SELECT pg_postmaster_start_time()"), startedBefore) << c.what;
    }
}

using test::FindRunningProgram;

// Ctrl-C while the task's statement waits for a lock another session holds: the statement is
// cancelled on the server, the run ends with its ERROR line and "[END]", exit status 1.
TEST_F(CliRunTest, CtrlCCancelsTheStatementOnTheServerAndEndsTheRun) {
    cluster->Exec("INSERT INTO syslog (message) VALUES ('kept')");
    const std::string rowsBefore = cluster->Scalar("SELECT count(*) FROM syslog");
    test::HeldLock holder(*cluster, "syslog");

    CliRun run;
    std::thread runner([&] { run = Run({"Truncate_SysLog", "-SkipCheckServiceStatus"}); });
    const auto waiting = [&] {
        return cluster->Scalar(
            "SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = "
            "'Lock' AND query = 'TRUNCATE SysLog'");
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (waiting() != "1" && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(waiting(), "1") << "the task never waited for the lock";
    const pid_t pid = FindRunningProgram(cli);
    ASSERT_NE(pid, 0);
    ::kill(pid, SIGINT);
    runner.join();

    EXPECT_EQ(waiting(), "0");  // the run ended only after the server gave up the statement
    holder.Release();
    EXPECT_EQ(run.exitCode, 1) << run.out;
    EXPECT_THAT(Tail(run.texts, 2),
                ElementsAre("[[[ ERROR The run was cancelled by the user ]]]", "[END]"));
    EXPECT_THAT(DiagnosticLog(), HasSubstr("SIGINT: cancelling the run"));
    EXPECT_EQ(cluster->Scalar("SELECT count(*) FROM syslog"), rowsBefore);
}

// The settings tasks read the suite's settings through a result set, not through the session's
// own statements. While that read waits for a lock another session holds, Ctrl-C ends the run
// within seconds with the cancel message and no statement of the run stays on the server; with
// -LockTimeout=2 the wait ends naming the session in the way, and both wait lines are logged.
TEST_F(CliRunTest, AResultSetWaitingForALockIsCancelledAndBoundedLikeAnyStatement) {
    installation.WriteMendrakeIni(
        test::CipherPassphraseLine(kPassphrase) +
            test::EncryptedDBPasswordLine(cluster->Password(), kPassphrase) +
            "ServerConfigKeySuffix=e2e suffix\n",
        ServiceSections());
    test::HeldLock holder(*cluster, "atlases", "e2e holder");
    const std::string holderPid = std::to_string(holder.Pid());
    const auto waiting = [&] {
        return cluster->Scalar(
            "SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND pid <> " +
            holderPid);
    };

    CliRun cancelled;
    std::atomic<bool> ended{false};
    std::thread runner([&] {
        cancelled = Run({"ServerConfigResetPorts", "-SkipCheckServiceStatus"});
        ended = true;
    });
    const bool waited = test::WaitUntil([&] { return waiting() == "1"; }, 60);
    if (waited)
        ::kill(FindRunningProgram(cli), SIGINT);
    const bool endedByTheCancel = waited && test::WaitUntil([&] { return ended.load(); }, 20);
    const std::string leftWaiting = waiting();
    if (!endedByTheCancel)
        holder.Release();  // lets a run the cancel did not reach go on
    runner.join();
    ASSERT_TRUE(waited) << "the task never waited for the lock: " << cancelled.out;
    EXPECT_TRUE(endedByTheCancel) << "Ctrl-C did not stop the waiting read";
    EXPECT_EQ(leftWaiting, "0");
    EXPECT_EQ(cancelled.exitCode, 1) << cancelled.out;
    EXPECT_THAT(Tail(cancelled.texts, 2),
                ElementsAre("[[[ ERROR The run was cancelled by the user ]]]", "[END]"));

    const auto timedOut =
        endedByTheCancel
            ? Run({"ServerConfigResetPorts", "-SkipCheckServiceStatus", "-LockTimeout=2"})
            : CliRun{};
    holder.Release();
    EXPECT_EQ(timedOut.exitCode, 1) << timedOut.out;
    const std::string blocker =
        "PID " + holderPid + " (e2e holder): LOCK TABLE atlases IN ACCESS EXCLUSIVE MODE";
    EXPECT_THAT(timedOut.texts,
                testing::IsSupersetOf(
                    {AllOf(StartsWith("Lock wait began: PID "), EndsWith(blocker)),
                     AllOf(StartsWith("Lock wait ended: PID "), EndsWith(" s for the lock"))}));
    EXPECT_THAT(Tail(timedOut.texts, 2),
                ElementsAre("[[[ ERROR The statement waited more than 2 s for a lock held by " +
                                blocker + " ]]]",
                            "[END]"));
    const std::string log = DiagnosticLog();
    EXPECT_THAT(log, HasSubstr("waits for a lock held by " + blocker + "\r\n"));
    EXPECT_THAT(log, HasSubstr("Lock wait ended: PID "));
}

// -LockTimeout=2 while another session holds the task's table: the statement gives up after
// two seconds, the ERROR line names the session, and the wait's lines are in the log file. A
// value that is no number of seconds is refused before any service is touched.
TEST_F(CliRunTest, ALockTimeoutEndsAWaitWithAnErrorNamingTheBlocker) {
    test::HeldLock holder(*cluster, "syslog", "e2e holder");
    const std::string holderPid = std::to_string(holder.Pid());
    const auto run = Run({"Truncate_SysLog", "-SkipCheckServiceStatus", "-LockTimeout=2"});
    holder.Release();

    EXPECT_EQ(run.exitCode, 1) << run.out;
    const std::string blocker =
        "PID " + holderPid + " (e2e holder): LOCK TABLE syslog IN ACCESS EXCLUSIVE MODE";
    EXPECT_THAT(
        Tail(run.texts, 5),
        ElementsAre(
            "SQL: TRUNCATE SysLog", AllOf(StartsWith("Lock wait began: PID "), EndsWith(blocker)),
            AllOf(StartsWith("Lock wait ended: PID "), EndsWith(" s for the lock")),
            "[[[ ERROR The statement waited more than 2 s for a lock held by " + blocker + " ]]]",
            "[END]"));
    const std::string log = DiagnosticLog();
    EXPECT_THAT(log, HasSubstr("waits for a lock held by " + blocker + "\r\n"));
    EXPECT_THAT(log, HasSubstr("Lock wait ended: PID "));

    const auto refused = Run({"DBVacuum", "-LockTimeout=soon"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_THAT(refused.texts,
                ElementsAre("[BEGIN]", StartsWith("Build: "),
                            "[[[ ERROR The switch -LockTimeout=soon is not a whole number of "
                            "seconds from 0 to 2000000 (0 waits for locks as long as it takes) ]]]",
                            "[END]"));
    EXPECT_EQ(services.State("TalvekSkyfold"), "running");
}

// On a terminal a statement that takes seconds shows what it does in one status line that is
// redrawn in place below the lines; the lines themselves come out whole, and none of the
// progress reaches the diagnostic log. (Into a pipe nothing extra is written: the other tests
// compare the whole output line by line.)
TEST_F(CliRunTest, OnATerminalASlowVacuumShowsItsProgressInAStatusLine) {
    const test::SlowVacuumTable big(*cluster);
    const std::string pages = big.Pages();
    const auto run = test::RunProgramInTerminal({cli, "DBVacuum", "-SkipCheckServiceStatus"});
    EXPECT_EQ(run.exitCode, 0) << run.bytes;

    // Every status text the terminal was shown for the table.
    const std::string start = "VACUUM public.big: ";
    std::set<std::string> shown;
    for (std::size_t at = run.bytes.find(start); at != std::string::npos;
         at = run.bytes.find(start, at + 1)) {
        const std::size_t end = run.bytes.find_first_of("\r\n\x1b", at);
        shown.insert(run.bytes.substr(at, end - at));
    }
    EXPECT_GE(shown.size(), 2u) << run.bytes;
    const std::regex status("VACUUM public\\.big: [a-z ]+( \\d+% \\(\\d+ of " + pages +
                            " blocks\\))?");
    for (const std::string& text : shown)
        EXPECT_TRUE(std::regex_match(text, status)) << text;

    // The lines as the terminal ends up showing them: a status line is erased before each.
    std::string screen;
    for (std::size_t i = 0; i < run.bytes.size(); ++i) {
        if (run.bytes.compare(i, 3, "\x1b[K") == 0) {
            i += 2;
        } else if (run.bytes[i] == '\r') {
            if (i + 1 < run.bytes.size() && run.bytes[i + 1] == '\n')
                continue;  // the terminal's own line end
            screen.erase(screen.rfind('\n') == std::string::npos ? 0 : screen.rfind('\n') + 1);
        } else {
            screen += run.bytes[i];
        }
    }
    const auto lines = test::SplitLines(screen);
    EXPECT_THAT(lines, Contains(HasSubstr("] [DBVacuum - END]")));
    EXPECT_THAT(lines, Contains(HasSubstr("] [END]")));
    // Each status line was erased before the next line and at the end.
    EXPECT_THAT(lines, Not(Contains(HasSubstr("public.big")))) << screen;
    EXPECT_THAT(DiagnosticLog(), Not(HasSubstr("public.big")));
}

// An SNMP description comes from the network. The repairs log bad values as they are (so the
// diagnostic log keeps the documented text), but an escape sequence among them must not reach
// the engineer's terminal, where it would retitle the window, clear the screen or worse.
TEST_F(CliRunTest, ControlCharactersOfLoggedValuesReachTheTerminalEscaped) {
    const std::string sequence = "\x1b]0;pwned\x07\x1b[2J";
    const std::string shown = "\\x1B]0;pwned\\x07\\x1B[2J";
    cluster->Exec(
        "INSERT INTO hosts (id, hostguid, name, snmpsystemdescription) VALUES"
        " (9001, 'g9001', 'switch', E'\\u001b]0;pwned\\u0007\\u001b[2J');"
        "INSERT INTO hdticketactivitylog (hdticketactivitylogid, activitylogtype, message) VALUES"
        " (9002, 1, E'not json \\u001b]0;pwned\\u0007\\u001b[2J')");

    auto run = test::RunProgramInTerminal({cli, "FixUnicodeNames", "-SkipCheckServiceStatus"});
    EXPECT_EQ(run.exitCode, 0) << run.bytes;
    EXPECT_EQ(run.bytes.find('\x1b'), std::string::npos) << run.bytes;
    EXPECT_THAT(run.bytes,
                HasSubstr("Fixing Hosts.Id=9001 Old=\"" + shown + "\" New=\"]0;pwned[2J\""));

    run = test::RunProgramInTerminal({cli, "RewriteOldHD", "-SkipCheckServiceStatus"});
    EXPECT_EQ(run.exitCode, 0) << run.bytes;
    EXPECT_EQ(run.bytes.find('\x1b'), std::string::npos) << run.bytes;
    EXPECT_THAT(run.bytes, HasSubstr("RecordId=9002: Invalid json (nil), record will be removed: "
                                     "not json " +
                                     shown));

    const std::string log = DiagnosticLog();
    EXPECT_THAT(log,
                HasSubstr("Fixing Hosts.Id=9001 Old=\"" + sequence + "\" New=\"]0;pwned[2J\"\r\n"));
    EXPECT_THAT(log,
                HasSubstr("RecordId=9002: Invalid json (nil), record will be removed: not json " +
                          sequence + "\r\n"));
}

// Standard output that goes away (a pager closed, "| head") does not end the run: the rest of
// it still reaches the diagnostic log.
TEST_F(CliRunTest, AClosedOutputPipeLeavesTheRunGoing) {
    const auto shell =
        test::RunProgram({"/bin/bash", "-c",
                          "'" + cli +
                              "' DBVacuum -SkipCheckServiceStatus | head -c 1 >/dev/null; "
                              "echo ${PIPESTATUS[0]}"});
    EXPECT_EQ(shell.out, "0\n") << shell.err;
    const std::string log = DiagnosticLog();
    EXPECT_THAT(log, HasSubstr("[DBVacuum - END]"));
    EXPECT_THAT(log, HasSubstr(") [END]\r\n"));
}

TEST_F(CliRunTest, ServiceFailuresWithStandInServices) {
    const struct {
        const char* what;
        const char* suiteState;
        const char* suiteOnStop;
        const char* dbOnStart;
        const char* error;
    } cases[] = {
        {"stop refused", "running", "refuse", "",
         "[[[ ERROR Unable send stop command to Skyfold service: ssRunning ]]]"},
        {"start fails with 1320", "stopped", "", "fail",
         "[[[ ERROR Unable to start database service: ssStopped ]]]"},
    };
    for (const auto& c : cases) {
        services.Add("TalvekSkyfold", c.suiteState);
        services.OnStop("TalvekSkyfold", c.suiteOnStop);
        services.Add("TkDBSrvr", "running");
        services.OnStart("TkDBSrvr", c.dbOnStart);
        WriteMendrakeIni(false);
        const auto run = Run({"DBVacuum"});
        EXPECT_EQ(run.exitCode, 1) << c.what;
        ASSERT_GE(run.texts.size(), 2u);
        EXPECT_EQ(run.texts[run.texts.size() - 2], c.error) << c.what;
    }
    EXPECT_THAT(DiagnosticLog(),
                HasSubstr("DEV: FixNetworkServicePermissions works only in Skyf..."));
}

TEST_F(CliRunTest, TheSuiteServiceIsFoundUnderItsNameWithABlank) {
    test::StandInServices only(installation.Dir());
    only.Add("Talvek Skyfold", "running");
    only.Add("TkDBSrvr", "stopped");
    installation.WriteMendrakeIni(test::DeploymentLines(kPassphrase, cluster->Password()),
                                  only.IniSections());
    const auto run = Run({"DBVacuum"});
    EXPECT_EQ(only.State("Talvek Skyfold"), "stopped");
    EXPECT_THAT(run.texts, testing::IsSupersetOf({"Skyfold service status = ssRunning",
                                                  "Stopping Skyfold service... OK",
                                                  "Starting database service... OK"}));
    EXPECT_THAT(DiagnosticLog(), HasSubstr("Talvek Skyfold already stopped"));
}

TEST_F(CliRunTest, StartUpRefusals) {
    {
        InstanceMarkers first(installation.MarkerDir());
        ASSERT_FALSE(first.CheckInstanceMarker("TalvekDBRepair", false));
        const auto run = Run({"DBVacuum"});
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "Another instance is already running!\n");
    }
    installation.RemoveSkyfoldExe();
    auto run = Run({"DBVacuum"});
    EXPECT_EQ(run.exitCode, 2);
    // The documented line, then where the program looked and for what.
    const std::string lookedFor =
        "looked for Skyfold.exe in " + installation.Dir() +
        ": not there \u2014 run mendrake-cli from the suite's installation folder\n";
    EXPECT_EQ(run.err,
              "Application must be run from Skyfold installation directory!\n" + lookedFor);

    // Without the database service: that check comes first.
    test::StandInServices noDatabase(installation.Dir());
    noDatabase.Add("TalvekSkyfold", "running");
    installation.WriteMendrakeIni("", noDatabase.IniSections());
    run = Run({"DBVacuum"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.err,
              "Application must be run on system where Skyfold Server is installed!\n" + lookedFor);

    const std::string log = DiagnosticLog();
    for (const char* message :
         {"Another instance is already running!",
          "Application must be run from Skyfold installation directory!",
          "Application must be run on system where Skyfold Server is installed!"}) {
        EXPECT_THAT(log, HasSubstr(std::string(") ") + message + "\r\n"));
    }
}

TEST_F(CliRunTest, WrongUseIsRefusedBeforeAnythingRuns) {
    const struct {
        std::vector<std::string> arguments;
        const char* message;
    } cases[] = {
        {{}, "no task name given"},
        {{"  "}, "no task name given"},
        {{"DBVacuum", "DBVacuumFull"}, "one task at a time"},
        {{"devform"}, "needs the window"},
    };
    for (const auto& c : cases) {
        const auto run = Run(c.arguments);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_THAT(run.err, HasSubstr(c.message));
        EXPECT_EQ(run.out, "");
    }
    EXPECT_FALSE(std::filesystem::exists(installation.DiagnosticLogPath()));
}

TEST_F(CliRunTest, TheServiceBackendIsChosenInAnyLetterCaseAndAnUnknownOneIsFatal) {
    services.SetState("TalvekSkyfold", "stopped");
    const std::string deployment = test::DeploymentLines(kPassphrase, cluster->Password());
    const auto writeIni = [&](const std::string& backend) {
        test::WriteTextFile(installation.Dir() + "Mendrake.ini",
                            "[Deployment]\n" + deployment + "\n[Services]\nBackend=" + backend +
                                "\nMarkerDir=" + installation.MarkerDir() + "\n\n" +
                                ServiceSections(),
                            0600);
    };
    writeIni("COMMAND");
    auto run = Run({"ResetLastDBPurge", "-SkipCheckServiceStatus"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_THAT(run.texts, Contains("Connecting to database... OK"));

    writeIni("upstart");
    run = Run({"DBVacuum"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(run.err, AllOf(HasSubstr("\"upstart\""), HasSubstr("Backend")));
    EXPECT_THAT(DiagnosticLog(), HasSubstr("\"upstart\""));
}

TEST_F(CliRunTest, EncryptDBPasswordRefusals) {
    const auto encrypt = [&](const std::string& input) {
        return test::RunProgram({cli, "-EncryptDBPassword"}, input);
    };
    // Nothing to encrypt.
    for (const char* input : {"", "\n", "\r\n"}) {
        const auto result = encrypt(input);
        EXPECT_EQ(result.exitCode, 2) << "input of " << std::string(input).size() << " bytes";
        EXPECT_EQ(result.out, "");
        EXPECT_THAT(result.err, HasSubstr("no password"));
    }
    // A Mendrake.ini that others may read, or without the passphrase: named, no secret shown.
    ::chmod((installation.Dir() + "Mendrake.ini").c_str(), 0644);
    auto result = encrypt("s3cret pass\n");
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_THAT(result.err, AllOf(HasSubstr("Mendrake.ini"), Not(HasSubstr(kPassphrase)),
                                  Not(HasSubstr("s3cret"))));

    installation.WriteMendrakeIni("", ServiceSections());
    result = encrypt("s3cret pass\n");
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_THAT(result.err, AllOf(HasSubstr("CipherPassphrase"), Not(HasSubstr("s3cret"))));
}

TEST_F(CliRunTest, ListsTheCatalogueAndEncryptsAPassword) {
    const auto run = Run({"-List"});
    EXPECT_EQ(run.exitCode, 0);
    const auto lines = test::SplitLines(run.out);
    ASSERT_GE(lines.size(), 10u);
    EXPECT_THAT(lines, Contains(testing::StartsWith("  DBVacuum ")));
    EXPECT_THAT(lines, Contains(testing::StartsWith("  ResetLastDBPurge ")));

    const auto encrypted = test::RunProgram({cli, "-EncryptDBPassword"}, "s3cret pass\n");
    EXPECT_EQ(encrypted.exitCode, 0) << encrypted.err;
    ASSERT_FALSE(encrypted.out.empty());
    EXPECT_EQ(encrypted.out.back(), '\n');
    EXPECT_EQ(DecryptString(encrypted.out.substr(0, encrypted.out.size() - 1), kPassphrase, ""),
              "s3cret pass");
    EXPECT_THAT(encrypted.out, Not(HasSubstr("s3cret")));
}

}  // namespace
}  // namespace mendrake
