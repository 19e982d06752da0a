// CTest fixture: test_server

// The engine against the real server: one session per thread, pause, the garbage collector,
// pooled connections held by transactions, per-session application names, connect failures.
#include "db/db_engine.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <exception>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

#include "platform/thread_identity.h"
#include "runtime/diagnostic_log.h"
#include "support/test_connection.h"
#include "support/test_database.h"
#include "support/wait_until.h"

namespace mendrake::test {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

// With keepConnection true a session holds on to its physical connection between statements. With
// false the connection goes back to a pool after each piece of work, unless a transaction or an
// open query holds it. A test that expects the same backend pid over several statements outside a
// transaction therefore has to pass true.
std::unique_ptr<TDBEngine_Config> ConfigFor(const TestDatabase& db, bool keepConnection) {
    return TestEngineConfig(db, {.keepConnection = keepConnection,
                                 .appName = "et",
                                 .sslMode = TDBEngine_SSLMode::dbsAllowSSL});
}

// Runs the work on a thread of its own and hands back what it threw.
std::exception_ptr RunOnThread(const std::function<void()>& work) {
    // Written by the worker and read after join(), which orders the two accesses, so no lock is
    // needed. A null pointer means the work threw nothing. Callers also rely on the thread having
    // ended by the time this returns.
    std::exception_ptr error;
    std::thread([&] {
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
    }).join();
    return error;
}

// PostgreSQL serves each connection with a backend process of its own, so two different pids mean
// two different connections. The question is itself a statement: on a session that has lost or
// closed its connection it makes the session connect again.
int BackendPid(TDB_Engine_Session_Base& session) {
    return static_cast<int>(session.ExecSQLScalar("SELECT pg_backend_pid()").AsInt64());
}

std::string ErrorText(const std::function<void()>& work) {
    try {
        work();
    } catch (const std::exception& e) {
        return e.what();
    }
    // The failure is not fatal. The caller goes on and compares an empty text, so the missing
    // exception shows up there as well.
    ADD_FAILURE() << "no exception";
    return {};
}

using EngineTest = DatabaseTest;

TEST_F(EngineTest, EachThreadHasItsOwnSessionAndKeepsIt) {
    TDB_Engine engine(ConfigFor(db, true), false);
    TDB_Engine_Session_Base& mine = engine.Session();
    const int myPid = BackendPid(mine);
    EXPECT_EQ(&engine.Session(), &mine);
    EXPECT_EQ(BackendPid(engine.Session()), myPid);
    // Two statements have run by now, so a count of 1 shows that the second reused the first one's
    // connection.
    EXPECT_EQ(mine.PhysicalConnectCount(), 1u);

    // Kept for comparing addresses once the worker has ended; it is dereferenced on the worker's
    // own thread and nowhere else.
    TDB_Engine_Session_Base* theirs = nullptr;
    int theirPid = 0;
    ASSERT_FALSE(RunOnThread([&] {
        theirs = &engine.Session();
        theirPid = BackendPid(*theirs);
        EXPECT_EQ(&engine.Session(), theirs);
    }));
    EXPECT_NE(theirs, &mine);
    EXPECT_NE(theirPid, myPid);
    // One session for this thread and one for the worker. The worker has already ended, so the end
    // of a thread does not by itself remove its session.
    EXPECT_EQ(engine.ComponentCount(), 2u);
}

TEST_F(EngineTest, PausedEngineRefusesWorkersButServesTheMainThread) {
    TDB_Engine engine(ConfigFor(db, false), false);
    engine.SetPaused(true);
    EXPECT_TRUE(engine.Paused());
    std::exception_ptr error = RunOnThread([&] { engine.Session(); });
    ASSERT_TRUE(error);
    // Rethrown here to check the type. An exception of another type passes this catch and fails
    // the test.
    try {
        std::rethrow_exception(error);
    } catch (const TDB_Engine_Exception_Paused& e) {
        EXPECT_STREQ(e.what(), "DEV: DB_Engine paused");
    }
    EXPECT_EQ(engine.ComponentCount(), 0u);  // nothing was created for the worker
    // The engine is still paused here. This call creates the main thread's session, so it has to
    // come after the check that the count is 0.
    EXPECT_EQ(engine.Session().ExecSQLScalar("SELECT 7").AsInt64(), 7);

    engine.SetPaused(false);
    EXPECT_FALSE(RunOnThread([&] { engine.Session().ExecSQL("SELECT 1"); }));
}

TEST_F(EngineTest, GarbageCollectorFreesEndedThreadsOnly) {
    DbEngineOptions options;
    options.garbageCollectorThread = true;
    options.garbageCollectorSleepMS = 20;
    TDB_Engine engine(ConfigFor(db, true), std::move(options));
    // Gives the collector a session of a living thread, which it must spare.
    engine.Session();

    std::uint32_t workerId = 0;
    int workerPid = 0;
    ASSERT_FALSE(RunOnThread([&] {
        // The id has to be taken on the worker itself, because the thread is gone when RunOnThread
        // returns.
        workerId = CurrentThreadId();
        workerPid = BackendPid(engine.Session());
    }));
    // The loop ends on success or after five seconds, so the expectation below it decides which of
    // the two happened.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (engine.HasSessionForThread(workerId) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(engine.HasSessionForThread(workerId));
    EXPECT_TRUE(engine.HasSessionForThread(CurrentThreadId()));
    // The worker's connection was closed with its session.
    for (int i = 0; i < 100 && db.Scalar("SELECT count(*) FROM pg_stat_activity WHERE pid = " +
                                         std::to_string(workerPid)) != "0";
         ++i) {
        // The server takes a moment to end a backend after its client has gone. 100 tries of 10 ms
        // allow it about a second.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Asked once more, because the loop also ends when its tries run out.
    EXPECT_EQ(
        db.Scalar("SELECT count(*) FROM pg_stat_activity WHERE pid = " + std::to_string(workerPid)),
        "0");
}

TEST_F(EngineTest, PausingTheEngineAlsoPausesTheGarbageCollector) {
    DbEngineOptions options;
    options.garbageCollectorThread = true;
    options.garbageCollectorSleepMS = 10;
    TDB_Engine engine(ConfigFor(db, false), std::move(options));
    // The collector's rounds go on while it is paused; two more than at a moment mean that it
    // had a whole turn after that moment.
    const auto twoMoreRounds = [&engine] {
        // If the count is 7, this waits for 9. The round under way at 7 may have begun earlier,
        // but the one after it lies wholly after the call.
        const std::uint64_t from = engine.CollectorRounds();
        return WaitUntil([&] { return engine.CollectorRounds() >= from + 2; });
    };

    // Holds the worker alive until the pause is in force. If it ended sooner, a sweep could free
    // its session before the pause and the test would prove nothing.
    std::promise<void> release;
    std::promise<std::uint32_t> created;
    std::thread worker([&] {
        engine.Session();
        // Set after Session() has returned, so whoever reads the id knows that the session exists.
        created.set_value(CurrentThreadId());
        release.get_future().wait();
    });
    const std::uint32_t workerId = created.get_future().get();
    engine.SetPaused(true);
    ASSERT_TRUE(twoMoreRounds());  // a sweep that began before the pause is over
    release.set_value();
    worker.join();
    // The thread has ended and the collector has had a whole turn since, so a session that is
    // still there was spared because of the pause.
    ASSERT_TRUE(twoMoreRounds());
    EXPECT_TRUE(engine.HasSessionForThread(workerId));

    engine.SetPaused(false);
    // Nothing but the pause has changed, and now the same session goes. This shows that the
    // collector was able to free it all along.
    EXPECT_TRUE(WaitUntil([&] { return !engine.HasSessionForThread(workerId); }));
}

TEST_F(EngineTest, RemovedSessionIsReplacedByANewConnection) {
    TDB_Engine engine(ConfigFor(db, true), false);
    // Keeps the pid and no reference to the session, since the session object does not outlive the
    // removal below.
    const int before = BackendPid(engine.Session());
    // Thread id 0 stands for the calling thread, as the next check by real id confirms.
    engine.RemoveComponentsForThread(0);
    EXPECT_FALSE(engine.HasSessionForThread(CurrentThreadId()));
    TDB_Engine_Session_Base& fresh = engine.Session();
    // A count of 1 shows a new session object. The old one connecting again would count 2, as in
    // the CloseSession test.
    EXPECT_EQ(fresh.PhysicalConnectCount(), 1u);
    EXPECT_NE(BackendPid(fresh), before);
}

TEST_F(EngineTest, TransactionsKeepOnePooledConnection) {
    TDB_Engine engine(ConfigFor(db, false), false);
    TDB_Engine_Session_Base& session = engine.Session();
    EXPECT_FALSE(session.HoldsPhysicalConnection());  // pooled: given back after connecting

    session.StartTransaction();
    // The transaction pins the connection, so this pid must come back for each statement up to the
    // commit.
    const int pid = BackendPid(session);
    session.ExecSQL("CREATE TABLE engine_tx (n int)");
    // Another thread meanwhile must get a connection of its own.
    ASSERT_FALSE(RunOnThread([&] { EXPECT_NE(BackendPid(engine.Session()), pid); }));
    session.ExecSQL("INSERT INTO engine_tx VALUES (:n)", std::vector<DbValue>{DbValue(5)});
    EXPECT_EQ(BackendPid(session), pid);
    EXPECT_TRUE(session.HoldsPhysicalConnection());
    session.Commit();
    EXPECT_FALSE(session.HoldsPhysicalConnection());
    // Read through the fixture's own connection, which sees committed rows and nothing else, so
    // the 5 proves that the commit reached the server.
    EXPECT_EQ(db.Scalar("SELECT sum(n) FROM engine_tx"), "5");

    session.StartTransaction();
    session.ExecSQL("INSERT INTO engine_tx VALUES (6)");
    session.Rollback();
    EXPECT_EQ(db.Scalar("SELECT sum(n) FROM engine_tx"), "5");

    // A script's own BEGIN holds the connection until its COMMIT, too.
    session.ExecSQL("BEGIN");
    // No StartTransaction() was called here: the session has to notice the transaction that the
    // SQL text opened, or the INSERT could land on another pooled connection.
    const int scriptPid = BackendPid(session);
    session.ExecSQL("INSERT INTO engine_tx VALUES (1)");
    EXPECT_EQ(BackendPid(session), scriptPid);
    session.ExecSQL("COMMIT");
    EXPECT_FALSE(session.HoldsPhysicalConnection());
    // 5 from the first transaction plus 1 from this one. The rolled back 6 would have made it 12.
    EXPECT_EQ(db.Scalar("SELECT sum(n) FROM engine_tx"), "6");
}

TEST_F(EngineTest, ConnectionTerminatedByTheServerIsReplaced) {
    auto terminate = [&](int pid) {
        // Sent over the fixture's connection. The second argument makes the server wait up to 5000
        // ms for the backend to end, so the next statement on the session meets a connection that
        // is already dead.
        db.Exec("SELECT pg_terminate_backend(" + std::to_string(pid) + ", 5000)");
    };
    {
        // A kept connection breaks under the running work: a clear error, then a fresh one.
        TDB_Engine engine(ConfigFor(db, true), false);
        TDB_Engine_Session_Base& session = engine.Session();
        session.StartTransaction();
        const int pid = BackendPid(session);
        terminate(pid);
        // Inside a transaction the loss must surface. Connecting again silently would run the rest
        // of the work without the part that was lost.
        EXPECT_THROW(session.ExecSQL("SELECT 1"), DbConnectionLostError);
        // The transaction died with its connection, so the caller can go on without a Rollback().
        EXPECT_FALSE(session.InTransaction());
        EXPECT_NE(BackendPid(session), pid);
    }
    {
        // A pooled connection that died while idle is never handed out again.
        TDB_Engine engine(ConfigFor(db, false), false);
        TDB_Engine_Session_Base& session = engine.Session();
        const int pid = BackendPid(session);
        terminate(pid);
        // Outside a transaction nothing is lost with the connection, so the statement gets another
        // one and the caller sees no error.
        EXPECT_NE(BackendPid(session), pid);
    }
}

TEST_F(EngineTest, CloseSessionSparesActiveWorkUnlessForced) {
    TDB_Engine engine(ConfigFor(db, true), false);
    engine.CloseSession(false);  // no session yet: nothing to do
    TDB_Engine_Session_Base& session = engine.Session();
    session.StartTransaction();
    // Without force, a session inside a transaction is left as it is.
    engine.CloseSession(false);
    EXPECT_TRUE(session.Connected());
    EXPECT_TRUE(session.InTransaction());
    // Force drops the connection and the transaction with it. The session object itself stays, so
    // the reference is still good below, unlike after RemoveComponentsForThread().
    engine.CloseSession(true);
    EXPECT_FALSE(session.Connected());
    EXPECT_FALSE(session.InTransaction());
    // The next statement connects again.
    EXPECT_EQ(session.ExecSQLScalar("SELECT 2"), DbValue(2));
    // The first connect and the one after the forced close.
    EXPECT_EQ(session.PhysicalConnectCount(), 2u);
    // With no transaction open, the unforced call does close.
    engine.CloseSession(false);
    EXPECT_FALSE(session.Connected());
}

TEST_F(EngineTest, SessionReportsItsApplicationNameAndIdleBeforeDisconnect) {
    for (bool keepConnection : {false, true}) {
        SCOPED_TRACE(keepConnection ? "kept" : "pooled");
        auto config = ConfigFor(db, keepConnection);
        config->SetSesssionAppName(true);
        // Worked out before the configuration is moved into the engine, because the pointer is
        // empty afterwards. The last part is the name that the worker gives itself below.
        const std::string expected = config->ApplicationNameFull() + "/AppNameWorker";
        TDB_Engine engine(std::move(config), false);
        ASSERT_FALSE(RunOnThread([&] {
            SetCurrentThreadName("AppNameWorker");
            TDB_Engine_Session_Base& session = engine.Session();
            // In pooled mode the transaction keeps the connection with this session, so the pid
            // and the name that the server shows belong together while they are checked.
            session.StartTransaction();
            const int pid = BackendPid(session);
            const std::string query =
                "SELECT application_name FROM pg_stat_activity WHERE pid = " + std::to_string(pid);
            EXPECT_EQ(db.Scalar(query), expected);
            session.Commit();
            session.Close();
            // Pooled: the connection waits in the pool; kept: it is gone with the session.
            if (!keepConnection) {
                EXPECT_EQ(db.Scalar(query), "[IDLE]/" + expected);
            }
            // Done on the worker itself, since 0 means the calling thread.
            engine.RemoveComponentsForThread(0);
        }));
    }
    // Without the setting the connection keeps the definition's name.
    TDB_Engine plain(ConfigFor(db, true), false);
    EXPECT_EQ(plain.Session().ExecSQLScalar("SELECT current_setting('application_name')"),
              DbValue(plain.Config().ApplicationNameFull()));
}

TEST_F(EngineTest, ScalarsStatementsAndScripts) {
    TDB_Engine engine(ConfigFor(db, false), false);
    TDB_Engine_Session_Base& s = engine.Session();
    EXPECT_TRUE(s.ExecSQLScalar("SELECT NULL").IsNull());
    // A NULL value and a missing row are told apart: the first is Null, the second Unassigned.
    EXPECT_TRUE(s.ExecSQLScalar("SELECT 1 WHERE false").IsUnassigned());
    EXPECT_EQ(s.ExecSQLScalar("SELECT 1 + :n", std::vector<DbValue>{DbValue(41)}), DbValue(42));
    const std::vector<DbValue> text = {DbValue("O'Brien")};
    const std::vector<FieldType> types = {FieldType::ftString};
    // The placeholder :t is followed directly by a ::text cast, whose colons must not be taken for
    // another parameter. The quote in the value would break the statement if it were pasted into
    // the text.
    EXPECT_EQ(s.ExecSQLScalar("SELECT :t::text || '!'", text, types), DbValue("O'Brien!"));
    EXPECT_EQ(s.ExecSQLScalar("SELECT '&x' || '!' "), DbValue("&x!"));

    // A whole script is one command; the count is that of its last statement.
    EXPECT_EQ(s.ExecSQL("CREATE TABLE engine_script (n int); "
                        "INSERT INTO engine_script VALUES (1); "
                        "INSERT INTO engine_script VALUES (2), (3)"),
              2);
    // The table holds 1, 2 and 3, and the rows above 1 are two.
    EXPECT_EQ(s.ExecSQL("UPDATE engine_script SET n = n + 1 WHERE n > :m",
                        std::vector<DbValue>{DbValue(1)}),
              2);
    // PostgreSQL refuses VACUUM inside a transaction block, so this also shows that ExecSQL does
    // not wrap a statement in one.
    EXPECT_EQ(s.ExecSQL("VACUUM engine_script"), 0);

    s.Close();
    EXPECT_FALSE(s.Connected());
    // A closed session connects by itself for its next statement.
    EXPECT_EQ(s.ExecSQLScalar("SELECT count(*) FROM engine_script"), DbValue(3));
    EXPECT_TRUE(s.Connected());

    const auto tables = s.GetTableNames();
    EXPECT_THAT(tables, ::testing::Contains("engine_script"));
    EXPECT_THAT(tables, ::testing::Contains("atlases"));
    EXPECT_THAT(tables, Not(::testing::Contains("pg_class")));
}

TEST_F(EngineTest, SessionUsedFromAnotherThreadIsReported) {
    TDB_Engine engine(ConfigFor(db, true), false);
    TDB_Engine_Session_Base& mine = engine.Session();
    const std::string logFile = DiagnosticLog::Program().FilePath();
    auto logText = [&] {
        std::ifstream in(logFile);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    // Stops in the middle of the thread name, so it matches both workers below. The last check
    // completes it with "User".
    const std::string marker = "SESSION_CHECKER: incorrect session!!! CurrentThread: Foreign";
    // The log may hold earlier text, so both checks look only at what follows this offset.
    const std::size_t before = logText().size();

    ASSERT_FALSE(RunOnThread([&] {
        SetCurrentThreadName("ForeignSilent");
        // In force until the end of this lambda, so it covers the call below but not the second
        // worker.
        SessionCheckSilencer silence;
        mine.ExecSQL("SELECT 1");
    }));
    EXPECT_THAT(logText().substr(before), Not(HasSubstr(marker)));

    ASSERT_FALSE(RunOnThread([&] {
        SetCurrentThreadName("ForeignUser");
        mine.ExecSQL("SELECT 1");  // goes on, but is written down
    }));
    EXPECT_THAT(logText().substr(before),
                HasSubstr(marker + "User, SessionThread: " + mine.ThreadName()));
}

// A port that nobody listens on: bound once to learn a free one, then closed.
int ClosedPort() {
    int sock = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the address is still 0, which lets the system choose a free one. The socket
    // never listens, so a connection to that port is refused.
    EXPECT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    // Reads back the port that the system chose; bind() does not write it into the address.
    getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length);
    close(sock);
    return ntohs(address.sin_port);
}

TEST_F(EngineTest, BadConnectionOptionsAreRefusedWithoutShowingThePassword) {
    const std::string wrong = "Wr0ng-Secret-Pass";
    const int port = ClosedPort();
    const struct {
        const char* what;
        TestConnection connection;
        std::vector<std::string> shown;
    } cases[] = {
        {"wrong password", {.password = wrong}, {"password authentication failed"}},
        {"stopped server", {.port = port}, {std::to_string(port), "refused"}},
        {"no such database",
         {.database = "no_such_database"},
         {"database \"no_such_database\" does not exist"}},
    };
    // A copy, because the cases are const and the name and SSL mode are filled in here.
    for (auto c : cases) {
        c.connection.appName = "et";
        c.connection.sslMode = TDBEngine_SSLMode::dbsAllowSSL;
        // Outside the try block: creating the engine does not connect, and the refusal is expected
        // from Session() below.
        TDB_Engine engine(TestEngineConfig(db, c.connection), false);
        try {
            engine.Session();
            ADD_FAILURE() << "connected: " << c.what;
        } catch (const DbConnectError& e) {
            for (const auto& text : c.shown)
                EXPECT_THAT(e.what(), HasSubstr(text)) << c.what;
            // Neither the password that was tried nor the server's real one may appear, whichever
            // of them the case used.
            EXPECT_THAT(e.what(),
                        AllOf(Not(HasSubstr(wrong)), Not(HasSubstr(db.Server().password))))
                << c.what;
        }
        EXPECT_FALSE(engine.HasSessionForThread(CurrentThreadId()))
            << c.what << ": the next call tries again";
    }
}

TEST_F(EngineTest, EngineTablesAndQueriesPerThreadAndIndex) {
    TDB_Engine engine(ConfigFor(db, false), false);
    // The texts are compared word for word, so their spelling is part of what is checked.
    EXPECT_EQ(ErrorText([&] { engine.Table(0); }), "TDB_Engine.Table Idx must be greater then 0!");
    EXPECT_EQ(ErrorText([&] { engine.Query(-1); }), "TDB_Engine.Query Idx must be greater then 0!");
    EXPECT_EQ(engine.ComponentCount(), 0u);  // a refused index creates nothing

    TDBQueryEngine& query = engine.Query(1);
    EXPECT_EQ(&engine.Query(1), &query);
    EXPECT_NE(&engine.Query(2), &query);
    ASSERT_FALSE(RunOnThread([&] { EXPECT_NE(&engine.Query(1), &query); }));

    TDBTableEngine& table = engine.Table(1);
    table.SetIndexName("ix_previous_use");
    EXPECT_EQ(engine.Table(1).IndexName(), "");  // handed out closed: the index name is cleared

    // An open query holds the pooled connection until the engine frees it.
    query.SetSQL("SELECT n FROM generate_series(1, 3) AS n");
    query.Open();
    TDB_Engine_Session_Base& session = engine.Session();
    EXPECT_TRUE(session.HoldsPhysicalConnection());
    // Works beside the query that is still open and returns the number of rows, here 1.
    EXPECT_EQ(engine.QueryExecSQL("SELECT 1"), 1);
    EXPECT_TRUE(engine.TableExists("atlases"));
    // Frees the open query and the table along with the session, so the references taken above
    // must not be used after this.
    engine.RemoveComponentsForThread(0);
    EXPECT_FALSE(engine.HasSessionForThread(CurrentThreadId()));
}

struct QueriesModule : DbEngineComponentObject {
    std::uint32_t createdOn = CurrentThreadId();
    TDB_Engine_Session_Base* boundTo = nullptr;
    // Session() answers for the thread that calls it. The binding therefore has to run on the
    // thread that owns the component, or boundTo would point to another thread's session.
    void BindToSession(TDB_Engine& engine) override { boundTo = &engine.Session(); }
};
struct OtherModule : DbEngineComponentObject {};

TEST_F(EngineTest, ComponentsPerThreadAndIndex) {
    int invoked = 0;
    DbEngineOptions options;
    // Plays the main-thread executor by running the work at once on the calling thread. A plain
    // counter is enough, because RunOnThread joins its worker before the test reads it.
    options.mainThread.invoke = [&](const std::function<void()>& work) {
        ++invoked;
        work();
    };
    TDB_Engine engine(ConfigFor(db, false), std::move(options));

    EXPECT_EQ(ErrorText([&] { engine.VCLComponent<QueriesModule>(0); }),
              "TDB_Engine.Component Idx must be greater then 0!");
    QueriesModule& module = engine.VCLComponent<QueriesModule>(1);
    EXPECT_EQ(&engine.VCLComponent<QueriesModule>(1), &module);
    EXPECT_EQ(module.boundTo, &engine.Session());
    EXPECT_EQ(invoked, 0);  // on the main thread already: created in place
    // An index belongs to one class per thread: 1 already holds a QueriesModule, so asking for it
    // as another class is an error and not a second object.
    EXPECT_EQ(ErrorText([&] { engine.VCLComponent<OtherModule>(1); }), "DEV: Mismatch classes");
    EXPECT_NE(&engine.VCLComponent<OtherModule>(2), nullptr);

    ASSERT_FALSE(RunOnThread([&] {
        QueriesModule& theirs = engine.VCLComponent<QueriesModule>(1);
        EXPECT_NE(&theirs, &module);
        EXPECT_EQ(theirs.boundTo, &engine.Session());
    }));
    EXPECT_EQ(invoked, 1);  // a worker's instance is made by the main-thread executor
}

}  // namespace
}  // namespace mendrake::test
