// mendrake-cli -Plan end to end: in a throwaway installation whose database server is not
// running and whose suite service is, the plan is printed, no service changes state and nothing
// connects to the configured database port.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "config/json.h"
#include "config/json_reader.h"
#include "support/build_paths.h"
#include "support/cluster_installation.h"
#include "support/test_installation.h"

namespace mendrake {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A TCP port on the loopback that listens and never accepts: a client that connects lands in its
// backlog, where a non-blocking accept finds it afterwards.
class ListeningPort {
  public:
    // The port in `address` stays zero, so the kernel picks a free one and getsockname reads it
    // back; parallel tests cannot collide on a fixed number. On failure port_ stays 0.
    ListeningPort() {
        // Non-blocking, so that the accept in SomeoneConnected returns at once when nobody came; a
        // blocking socket would hang exactly the tests that pass.
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The chain stops at the first call that fails, and its order matters: the port number
        // exists only after bind, and clients can reach the backlog only after listen.
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(fd_, 16) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            // ADD_FAILURE and not an ASSERT macro, because those return a value on failure, which
            // a constructor may not do.
            ADD_FAILURE() << "cannot listen on the loopback";
            return;
        }
        port_ = ntohs(address.sin_port);
    }
    ~ListeningPort() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // A copy would hold the same descriptor, and both destructors would close it.
    ListeningPort(const ListeningPort&) = delete;
    ListeningPort& operator=(const ListeningPort&) = delete;

    int Port() const { return port_; }
    // Asked after the program has ended: a connection it made and closed again still waits in the
    // backlog. Each call takes one connection out, so after a single client the first call gives
    // true and the next one false.
    bool SomeoneConnected() const {
        const int client = ::accept(fd_, nullptr, nullptr);
        if (client >= 0) {
            ::close(client);
            return true;
        }
        // Only an empty backlog counts as "nobody". Another error, such as EBADF when the
        // constructor got no socket, answers true, so a broken listener fails the test and does
        // not pass it unnoticed.
        return errno != EAGAIN && errno != EWOULDBLOCK;
    }

  private:
    int fd_ = -1;
    int port_ = 0;
};

class CliPlanTest : public ::testing::Test {
  protected:
    void SetUp() override {
        cli = installation.AddProgram(test::CliProgramPath());
        installation.AddSkyfoldExe();
        // The settings name the listener's port, so a program that followed them to the database
        // would be caught by SomeoneConnected.
        installation.WriteTkDBSrvrIni(test::TkDBSrvrIniText(database.Port()));
        services.Add("TalvekSkyfold", "running");
        services.Add("TkDBSrvr", "stopped");
        installation.WriteMendrakeIni(test::CipherPassphraseLine("plan test, not a real one"),
                                      services.IniSections());
    }

    // Takes the arguments by value and puts the program and the switch in front: {"DBVacuum"} is
    // run as cli, -Plan, DBVacuum.
    test::ProgramOutput Plan(std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(), {cli, "-Plan"});
        return test::RunProgram(arguments);
    }

    // Compares with the states SetUp gave the services. States and backlog last for the whole
    // test, so one call after several plans covers all the plans before it.
    void ExpectNothingTouched() const {
        EXPECT_EQ(services.State("TalvekSkyfold"), "running");
        EXPECT_EQ(services.State("TkDBSrvr"), "stopped");
        EXPECT_FALSE(database.SomeoneConnected());
    }

    // Declaration order counts: the initializer of `services` calls installation.Dir(), so
    // `installation` must be built before it.
    ListeningPort database;
    test::TestInstallation installation;
    test::StandInServices services{installation.Dir()};
    std::string cli;
};

TEST_F(CliPlanTest, PrintsThePlanWithoutConnectingOrTouchingAService) {
    const auto run = Plan({"DBVacuumFull"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const auto lines = test::SplitLines(run.out);
    using ::testing::Contains;
    // Contains looks at one line at a time, so these checks prove that the steps are listed, not
    // in which order.
    EXPECT_THAT(lines, Contains(HasSubstr("stop the suite's server service \"TalvekSkyfold\"")));
    EXPECT_THAT(lines, Contains(HasSubstr("stop the database service \"TkDBSrvr\"")));
    EXPECT_THAT(lines, Contains(HasSubstr("start the database service \"TkDBSrvr\"")));
    // Compared as a whole line: the statement is step 1, and nothing follows VACUUM FULL.
    EXPECT_THAT(lines, Contains("  1. SQL [ACCESS EXCLUSIVE] VACUUM FULL"));
    EXPECT_THAT(lines, Contains(HasSubstr("Trial run (\"!\"): refused: the server refuses VACUUM "
                                          "FULL inside a transaction block")));
    ExpectNothingTouched();
}

TEST_F(CliPlanTest, ShowsFilesProgramsFoldersAndTheServiceStepAsTheSwitchesSay) {
    // With the switch, the plan drops the stop of the suite's service but keeps the start of the
    // database service, which is stopped here.
    auto run = Plan({"CleanHelpDesk10_3", "-SkipCheckServiceStatus"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("start the database service \"TkDBSrvr\""));
    EXPECT_THAT(run.out, Not(HasSubstr("stop the suite's server service")));
    EXPECT_THAT(run.out, HasSubstr("script cleanDb_10_3, sent as one command"));
    // The closing newline pins the end of the line, so an extra argument or a longer path would
    // not match.
    EXPECT_THAT(run.out, HasSubstr("  " + installation.Dir() +
                                   "HelpDesk/bin/Talvek.Helpdesk.exe search-index:rebuild\n"));
    EXPECT_THAT(run.out, HasSubstr("  " + installation.Dir() + "Logs/HelpDesk/ElasticSearch\n"));
    EXPECT_THAT(run.out, HasSubstr("  " + installation.Dir() + "HelpDesk/elasticsearch/data\n"));
    EXPECT_THAT(run.out, HasSubstr("Trial run (\"!\"): refused"));
    ExpectNothingTouched();

    // Planning a trial that a run would refuse is no failure: the exit status is 0 and the refusal
    // is part of the printed plan.
    run = Plan({"!DumpUsers"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // The file name holds a literal pattern where a run would put its time.
    EXPECT_THAT(run.out, HasSubstr(installation.Dir() +
                                   "Logs/DumpUsers - <yyyy-mm-dd hh-nn-ss>.txt (written by the "
                                   "database server)"));
    EXPECT_THAT(run.out, HasSubstr("(none: the run refuses the trial before any service is "
                                   "touched)"));
    EXPECT_THAT(run.out, HasSubstr("Trial run (\"!\"): refused"));

    run = Plan({"!DBVacuum"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("(none: the run refuses the trial before any service is "
                                   "touched)"));
    EXPECT_THAT(run.out, HasSubstr("Trial run (\"!\"): refused: the server refuses VACUUM inside "
                                   "a transaction block"));

    run = Plan({"!DisableDBPurge"});
    // Both lines in one string, joined by the newline, prove that the UPDATE directly follows the
    // start of the transaction.
    EXPECT_THAT(run.out, HasSubstr("  1. SQL START TRANSACTION\n"
                                   "  2. SQL [ROW EXCLUSIVE] UPDATE systemconfiguration SET "));
    EXPECT_THAT(run.out, HasSubstr("  3. SQL ROLLBACK TRANSACTION\n"));
    EXPECT_THAT(run.out, HasSubstr("Trial run (\"!\"): allowed"));
    ExpectNothingTouched();

    // Inside the trial's transaction the task's own one is a savepoint, and the file that keeps a
    // stored text the task replaces is among the files written.
    run = Plan({"!EnableCustomCertificate"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("  1. SQL START TRANSACTION\n"
                                   "  2. SQL SAVEPOINT mendrake_task\n"));
    // Begins at the full stop after the step number, so the count of statements between the
    // savepoint and its release is left open.
    EXPECT_THAT(run.out, HasSubstr(". SQL RELEASE SAVEPOINT mendrake_task\n"));
    // A commit inside the trial would make permanent what the closing rollback is there to undo.
    EXPECT_THAT(run.out, Not(HasSubstr("SQL COMMIT")));
    EXPECT_THAT(run.out, HasSubstr("Files written:\n  " + installation.Dir() +
                                   "Logs/CustomSettings - <yyyy-mm-dd hh-nn-ss>.txt (only when"));
    ExpectNothingTouched();
}

TEST_F(CliPlanTest, WithoutTheInstallationSettingsTheServiceStepIsToldWithoutNames) {
    ::unlink((installation.Dir() + "TkDBSrvr.ini").c_str());
    const auto run = Plan({"DBVacuum"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("stop the database service (TkDBSrvr.ini"));
    EXPECT_THAT(run.out, Not(HasSubstr("\"TkDBSrvr\"")));
    ExpectNothingTouched();
}

// -Plan TASK -Json: one JSON document, its steps with the lock each statement takes as the
// server's manual names the modes, for a run, a trial and a task of several kinds of steps.
TEST_F(CliPlanTest, AsJsonThePlanIsOneDocumentWithItsStepsLocksAndTables) {
    struct Step {
        const char* kind;
        const char* text;  // the start of its text
        // A Json value, so that a mode name and null go through the same comparison below.
        Json lock;         // null: none shown
        std::vector<std::string> tables;
    };
    const struct {
        const char* task;
        bool trial;
        const char* trialRun;
        std::vector<std::string> checks;
        std::vector<Step> steps;  // all of them, in order; empty: only `kinds` are checked
        std::vector<std::string> kinds;
    } cases[] = {
        {"DBVacuumFull",
         false,
         "refused",
         {"free space for table rewrites", "snapshots holding back cleanup",
          "transaction ID and multixact age"},
         {{"sql", "VACUUM FULL", "ACCESS EXCLUSIVE", {}}},
         {}},
        {"!DisableDBPurge",
         true,
         "allowed",
         {"transaction ID and multixact age"},
         {{"sql", "START TRANSACTION", nullptr, {}},
          {"sql", "UPDATE systemconfiguration SET ", "ROW EXCLUSIVE", {"systemconfiguration"}},
          {"sql", "ROLLBACK TRANSACTION", nullptr, {}}},
         {}},
        {"CleanHelpDesk10_3", false, "refused", {}, {}, {"script", "run_program", "delete_folder"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.task);
        const auto run = Plan({c.task, "-Json"});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "");
        const auto document = ParseJson(run.out);
        ASSERT_TRUE(document.has_value()) << run.out;
        EXPECT_EQ(document->value("format", 0), 1);
        // A trial's "!" is not part of the reported name: "!DisableDBPurge" gives
        // "DisableDBPurge".
        EXPECT_EQ(document->value("task", ""), std::string(c.task).substr(c.trial ? 1 : 0));
        // The default is the opposite of what is expected, so a document without the member fails
        // for runs and trials alike.
        EXPECT_EQ(document->value("trial", !c.trial), c.trial);
        EXPECT_EQ(document->value("trial_run", ""), c.trialRun);
        // An empty list in the table means "not compared", not "the plan has no checks";
        // CleanHelpDesk10_3 uses this.
        if (!c.checks.empty()) {
            EXPECT_EQ(document->at("checks").get<std::vector<std::string>>(), c.checks);
        }
        const Json& steps = document->at("steps");
        if (!c.steps.empty()) {
            // Must stop the test on a mismatch, since the loop indexes both lists by the same i.
            ASSERT_EQ(steps.size(), c.steps.size()) << steps.dump();
            for (std::size_t i = 0; i < c.steps.size(); ++i) {
                EXPECT_EQ(steps[i].value("kind", ""), c.steps[i].kind);
                EXPECT_THAT(steps[i].value("text", ""), ::testing::StartsWith(c.steps[i].text));
                // Read with at(), not value(): a statement without a lock must still carry the
                // member, as null.
                EXPECT_EQ(steps[i].at("lock"), c.steps[i].lock) << steps[i].dump();
                EXPECT_EQ(steps[i].at("tables").get<std::vector<std::string>>(), c.steps[i].tables);
            }
        }
        // Asks only that each kind occurs somewhere; order and number of such steps are left open.
        for (const std::string& kind : c.kinds) {
            EXPECT_TRUE(
                std::any_of(steps.begin(), steps.end(),
                            [&](const Json& step) { return step.value("kind", "") == kind; }))
                << kind << " in " << steps.dump();
        }
    }
    ExpectNothingTouched();
}

TEST_F(CliPlanTest, AnUnknownTaskIsRefusedAsARunRefusesIt) {
    // Both spellings must give the same message, with the name shown without its "!".
    for (const char* name : {"NoSuchTask", "!NoSuchTask"}) {
        const auto run = Plan({name});
        EXPECT_EQ(run.exitCode, 2) << name;
        EXPECT_EQ(run.out, "") << name;
        EXPECT_EQ(run.err, "Task \"NoSuchTask\" not found!\nsee mendrake-cli -List\n") << name;
    }
    // No task at all: the program gets -Plan as its only argument.
    const auto run = Plan({});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(run.err, HasSubstr("no task name given"));
    ExpectNothingTouched();
}

}  // namespace
}  // namespace mendrake
