// CTest fixture: test_server

// Faults of the database layer that the task families would meet, each shown against the real
// server: reading on demand, blob write streams, bytea set from text, declared parameter types,
// closing a session under open result sets, lost connections on the held paths, TableExists,
// DirectExecute and the certificate files libpq looks for.
#include <gmock/gmock.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "db/db_engine.h"
#include "db/db_errors.h"
#include "db/db_session.h"
#include "db/engine_config.h"
#include "db/sql_helpers.h"
#include "support/test_database.h"
#include "support/wait_until.h"

namespace mendrake::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

std::unique_ptr<TDBEngine_Config> ConfigFor(
    const TestDatabase& db, bool keepConnection,
    TDBEngine_SSLMode ssl = TDBEngine_SSLMode::dbsAllowSSL) {
    const TestServer& s = db.Server();
    return std::make_unique<TDBEngine_Config>("", ssl, db.Name(), s.user, s.password, s.host,
                                              s.port, "faults", keepConnection, 15,
                                              DbEngineSwitches{});
}

class DataLayerFaultsTest : public DatabaseTest {
  protected:
    TDB_Engine engine_{ConfigFor(db, true), false};
    TDB_Engine_Session_Base& Session() { return engine_.Session(); }

    // Cursors open on the session's own connection (the result sets hold it, so the session's
    // statements run there too).
    std::int64_t OpenCursors() {
        return Session().ExecSQLScalar("SELECT count(*) FROM pg_cursors").AsInt64();
    }
};

TEST_F(DataLayerFaultsTest, ResultSetsReadOnDemandByDefault) {
    constexpr int kRows = 30000;
    auto query = QueryExt(Session(),
                          "SELECT g AS id, 'row ' || g AS name "
                          "FROM generate_series(1, :n) g ORDER BY g");
    query->SetParam("n", DbValue(kRows));
    query->Open();
    // Not read at open: the rest waits on the server.
    EXPECT_EQ(OpenCursors(), 1);
    EXPECT_EQ(query->RecordCount(), kRows);

    std::int64_t sum = 0;
    int rows = 0;
    for (; !query->Eof(); query->Next()) {
        sum += query->FieldByName("id").AsInteger();
        ++rows;
    }
    EXPECT_EQ(rows, kRows);
    EXPECT_EQ(sum, std::int64_t{kRows} * (kRows + 1) / 2);
    EXPECT_EQ(OpenCursors(), 0);  // read to the end: closed

    // Back to the start, a row far on, a value that is nowhere (the position stays).
    query->First();
    EXPECT_EQ(query->FieldByName("id").AsInteger(), 1);
    ASSERT_TRUE(query->Locate("name", DbValue("row 25000")));
    EXPECT_EQ(query->FieldByName("id").AsInteger(), 25000);
    EXPECT_FALSE(query->Locate("name", DbValue("row 0")));
    EXPECT_EQ(query->FieldByName("id").AsInteger(), 25000);
    EXPECT_FALSE(query->Eof());
    query->Close();
    EXPECT_EQ(OpenCursors(), 0);

    // Asked for all at open: nothing waits on the server.
    query->SetOptimalSettingForInitialLoad("id");
    query->Open();
    EXPECT_EQ(OpenCursors(), 0);
    EXPECT_EQ(query->RecordCount(), kRows);
}

TEST_F(DataLayerFaultsTest, BlobWriteStreamBytesAreStoredOrRefusedLoudly) {
    db.Exec(
        "CREATE TABLE files (id int PRIMARY KEY, data bytea);"
        "INSERT INTO files VALUES (1, NULL), (2, NULL); GRANT ALL ON files TO \"Skyfold\"");
    auto query = QueryExt(Session(), "SELECT id, data FROM files ORDER BY id");
    query->Open();
    const std::string bytes("\0\x01\xfe\xff payload", 12);

    // Posted while the stream still lives: the bytes are part of the row.
    query->Edit();
    auto stream = query->CreateBlobWriteStream(query->FieldByName("data"));
    *stream << bytes;
    query->Post();
    EXPECT_EQ(db.Scalar("SELECT encode(data, 'hex') FROM files WHERE id = 1"),
              "0001feff207061796c6f6164");
    // The row is posted: more bytes are refused, not silently dropped.
    *stream << "late";
    EXPECT_TRUE(stream->bad());
    stream.reset();
    EXPECT_EQ(db.Scalar("SELECT length(data) FROM files WHERE id = 1"), "12");

    // An explicit finish, then Post.
    query->Next();
    query->Edit();
    auto writer = query->CreateBlobWriter(query->FieldByName("data"));
    *writer << "abc";
    writer->Finish();
    query->Post();
    EXPECT_EQ(db.Scalar("SELECT convert_from(data, 'UTF8') FROM files WHERE id = 2"), "abc");
    try {
        writer->Finish();
        FAIL() << "finished after the post";
    } catch (const DbDevError& e) {
        EXPECT_THAT(e.what(), StartsWith("DEV: "));
    }

    // Cancel drops the edit with its stream's bytes; the stream says so.
    query->Edit();
    auto cancelled = query->CreateBlobWriteStream(query->FieldByName("data"));
    *cancelled << "x";
    query->Cancel();
    *cancelled << "y";
    EXPECT_TRUE(cancelled->bad());
    cancelled.reset();
    EXPECT_EQ(db.Scalar("SELECT convert_from(data, 'UTF8') FROM files WHERE id = 2"), "abc");
}

TEST_F(DataLayerFaultsTest, ByteaSetFromTextStoresThoseBytes) {
    db.Exec(
        "CREATE TABLE blobs (id int PRIMARY KEY, data bytea); INSERT INTO blobs VALUES (1, NULL);"
        "GRANT ALL ON blobs TO \"Skyfold\"");
    auto query = QueryExt(Session(), "SELECT id, data FROM blobs");
    query->Open();
    // Text that the server would read as a bytea literal in hex or escape form.
    for (const std::string text : {"\\x41", "a\\\\b", "\\000"}) {
        SCOPED_TRACE(text);
        query->Edit();
        query->FieldByName("data").SetAsString(text);
        query->Post();
        EXPECT_EQ(db.Scalar("SELECT octet_length(data) FROM blobs"), std::to_string(text.size()));
        EXPECT_EQ(query->FieldByName("data").AsString(), text);
    }
}

TEST_F(DataLayerFaultsTest, DeclaredParameterTypesReachTheServer) {
    struct Case {
        const char* name;
        DbValue value;
        FieldType type;
        const char* typeName;
    };
    const Case cases[] = {
        {"null text", DbValue::Null(), FieldType::ftString, "text"},
        {"null memo", DbValue::Null(), FieldType::ftWideMemo, "text"},
        {"null bigint", DbValue::Null(), FieldType::ftLargeint, "bigint"},
        {"null uuid", DbValue::Null(), FieldType::ftGuid, "uuid"},
        {"null timestamp", DbValue::Null(), FieldType::ftDateTime, "timestamp without time zone"},
        {"text", DbValue("12"), FieldType::ftString, "text"},
        {"bytes", DbValue("ab"), FieldType::ftBlob, "bytea"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<DbValue> params{c.value};
        std::vector<FieldType> types{c.type};
        EXPECT_EQ(Session().ExecSQLScalar("SELECT pg_typeof(:p)::text", params, types),
                  DbValue(c.typeName));
        // Nothing to infer the type from: only the declared type makes this work.
        EXPECT_EQ(Session().ExecSQLScalar("SELECT :p IS NULL", params, types),
                  DbValue(c.value.IsNull()));
    }
    auto exec = ExecSQLExt(Session());
    std::vector<DbValue> params{DbValue::Null()};
    std::vector<FieldType> types{FieldType::ftInteger};
    EXPECT_EQ(exec->ExecSQLScalar("SELECT coalesce(:p, 7) + 1", params, types), DbValue(8));
}

TEST_F(DataLayerFaultsTest, ClosingASessionUnderOpenResultSetsIsRefused) {
    auto query = QueryExt(Session(), "SELECT g FROM generate_series(1, 5000) g");
    query->Open();
    const std::string pid = Session().ExecSQLScalar("SELECT pg_backend_pid()").ToText();
    try {
        engine_.CloseSession(true);
        FAIL() << "closed";
    } catch (const DbDevError& e) {
        EXPECT_THAT(e.what(), StartsWith("DEV: "));
    }
    // Nothing was torn from under the result set.
    int rows = 0;
    for (; !query->Eof(); query->Next())
        ++rows;
    EXPECT_EQ(rows, 5000);
    query->Close();
    engine_.CloseSession(true);
    // The server process ends a moment after the client lets go of its connection.
    EXPECT_TRUE(test::WaitUntil([&] {
        return db.Scalar("SELECT count(*) FROM pg_stat_activity WHERE pid = " + pid) == "0";
    }));

    // The session itself goes while a result set is open: the result set lets go of it.
    auto orphan = QueryExt(Session(), "SELECT g FROM generate_series(1, 5000) g");
    orphan->Open();
    engine_.RemoveComponentsForThread(0);
    EXPECT_FALSE(orphan->Active());
    try {
        orphan->Open();
        FAIL() << "opened";
    } catch (const DbDevError& e) {
        EXPECT_THAT(e.what(), StartsWith("DEV: "));
    }
    orphan.reset();
}

TEST_F(DataLayerFaultsTest, LostHeldConnectionLeavesTheSessionAtOnce) {
    db.Exec(
        "CREATE TABLE notes (id int PRIMARY KEY, note text); INSERT INTO notes VALUES (1, 'a');"
        "GRANT ALL ON notes TO \"Skyfold\"");
    auto exec = ExecSQLExt(Session());
    auto query = QueryExt(Session(), "SELECT id, note FROM notes");
    auto terminate = [&] {
        const auto pid = Session().ExecSQLScalar("SELECT pg_backend_pid()").AsInt64();
        db.Exec("SELECT pg_terminate_backend(" + std::to_string(pid) + ", 5000)");
    };
    struct Path {
        const char* name;
        std::function<void()> run;
    };
    const Path paths[] = {
        {"executor", [&] { exec->ExecSQLScalar("SELECT 1"); }},
        {"data-set open",
         [&] {
             query->Close();
             query->Open();
         }},
    };
    for (const Path& path : paths) {
        SCOPED_TRACE(path.name);
        terminate();
        EXPECT_THROW(path.run(), DbConnectionLostError);
        EXPECT_NO_THROW(path.run());  // the next statement finds a working connection
    }

    // Post on a connection that died under the open result set.
    query->Close();
    query->SetOptimalSettingForInitialLoad("id");
    query->Open();
    terminate();
    query->Edit();
    query->FieldByName("note").SetAsString("b");
    EXPECT_THROW(query->Post(), DbConnectionLostError);
    query->Cancel();
    EXPECT_EQ(Session().ExecSQLScalar("SELECT 2"), DbValue(2));
    query->Close();
    query->Open();
    query->Edit();
    query->FieldByName("note").SetAsString("c");
    query->Post();
    EXPECT_EQ(db.Scalar("SELECT note FROM notes"), "c");
}

TEST_F(DataLayerFaultsTest, TableExistsSeesOnlyTheUsersOwnObjects) {
    db.Exec(
        "CREATE TABLE granted_only (x int); GRANT ALL ON granted_only TO \"Skyfold\";"
        "CREATE SCHEMA theirs; GRANT USAGE ON SCHEMA theirs TO \"Skyfold\";"
        "CREATE TABLE theirs.lent (x int); GRANT SELECT ON theirs.lent TO \"Skyfold\";"
        "CREATE TABLE theirs.owned (x int); ALTER TABLE theirs.owned OWNER TO \"Skyfold\";"
        "CREATE VIEW own_view AS SELECT 1 AS x; ALTER VIEW own_view OWNER TO \"Skyfold\"");
    struct Case {
        const char* name;
        bool exists;
    };
    for (const Case& c :
         {Case{"Atlases", true}, Case{"OWN_VIEW", true}, Case{"theirs.owned", true},
          Case{"granted_only", false}, Case{"theirs.lent", false}, Case{"pg_class", false}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TableExists(Session(), c.name), c.exists);
    }
}

TEST_F(DataLayerFaultsTest, DirectExecuteDecidesWhetherStatementsArePrepared) {
    for (bool direct : {true, false}) {
        SCOPED_TRACE(direct ? "direct" : "prepared");
        auto config = ConfigFor(db, true);
        config->SetDirectExecute(direct);
        TDB_Engine engine(std::move(config), false);
        TDB_Engine_Session_Base& session = engine.Session();
        std::vector<DbValue> params{DbValue(41)};
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(session.ExecSQLScalar("SELECT :n + 1", params), DbValue(42));
        EXPECT_EQ(session.ExecSQLScalar("SELECT count(*) FROM pg_prepared_statements"),
                  DbValue(direct ? 0 : 1));
    }
}

// root.crt and root.crl that match nothing, in a folder, removed again with the folder when the
// folder was made for them. Nothing is planted over files that are there already.
class PlantedFiles {
  public:
    explicit PlantedFiles(std::string folder) : folder_(std::move(folder)) {
        std::error_code ec;
        madeFolder_ = std::filesystem::create_directories(folder_, ec);
        if (std::filesystem::exists(folder_ + "/root.crt") ||
            std::filesystem::exists(folder_ + "/root.crl")) {
            return;
        }
        std::ofstream(folder_ + "/root.crt") << "not a certificate\n";
        std::ofstream(folder_ + "/root.crl") << "not a revocation list\n";
        planted_ = true;
    }
    ~PlantedFiles() {
        std::error_code ec;
        if (planted_) {
            std::filesystem::remove(folder_ + "/root.crt", ec);
            std::filesystem::remove(folder_ + "/root.crl", ec);
        }
        if (madeFolder_)
            std::filesystem::remove(folder_, ec);
    }
    PlantedFiles(const PlantedFiles&) = delete;
    PlantedFiles& operator=(const PlantedFiles&) = delete;

    bool Planted() const { return planted_; }

  private:
    std::string folder_;
    bool madeFolder_ = false;
    bool planted_ = false;
};

// The server answers SSL with a throwaway certificate; libpq would check it against a root
// certificate in ~/.postgresql when it found one there.
class CertificateFilesTest : public DatabaseTest {
  protected:
    static void EnableServerSsl(const TestDatabase& db) {
        const std::string ssl = db.Server().dir + "/ssl";
        std::filesystem::create_directories(ssl);
        if (!std::filesystem::exists(ssl + "/server.key")) {
            const std::string command =
                "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -keyout '" +
                ssl + "/server.key' -out '" + ssl + "/server.crt' >/dev/null 2>&1";
            ASSERT_EQ(std::system(command.c_str()), 0);
            const passwd* postgres = getpwnam("postgres");
            ASSERT_NE(postgres, nullptr);
            for (const char* file : {"/server.key", "/server.crt"}) {
                ASSERT_EQ(chown((ssl + file).c_str(), postgres->pw_uid, postgres->pw_gid), 0);
            }
            std::filesystem::permissions(
                ssl + "/server.key",
                std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        }
        db.Exec("ALTER SYSTEM SET ssl_cert_file = '" + ssl + "/server.crt'");
        db.Exec("ALTER SYSTEM SET ssl_key_file = '" + ssl + "/server.key'");
        db.Exec("ALTER SYSTEM SET ssl = on");
        db.Exec("SELECT pg_reload_conf()");
        for (int i = 0; i < 500 && db.Scalar("SHOW ssl") != "on"; ++i)
            usleep(10000);  // waits for the reload to arrive, proves nothing by itself
        ASSERT_EQ(db.Scalar("SHOW ssl"), "on");
    }
};

TEST_F(CertificateFilesTest, NoRootCertificateMeansNoneFromTheHomeFolder) {
    EnableServerSsl(db);
    // A root certificate that matches nothing, planted where libpq looks by default: the home
    // folder of the user the test runs as, from the password database (libpq ignores $HOME).
    const passwd* user = getpwuid(geteuid());
    ASSERT_NE(user, nullptr);
    PlantedFiles planted(std::string(user->pw_dir) + "/.postgresql");
    if (!planted.Planted())
        GTEST_SKIP() << "~/.postgresql holds root.crt or root.crl of its own: left alone";

    // Control: libpq with an empty sslrootcert finds the planted file and fails on it.
    const TestServer& s = db.Server();
    const std::string conninfo =
        "host=" + s.host + " port=" + std::to_string(s.port) + " dbname=" + db.Name() +
        " user=" + s.user + " password=" + s.password + " sslmode=require sslrootcert='' sslcrl=''";
    PGconn* raw = PQconnectdb(conninfo.c_str());
    const bool rawConnected = PQstatus(raw) == CONNECTION_OK;
    const std::string rawError = PQerrorMessage(raw);
    PQfinish(raw);

    std::string error;
    std::string sslUsed;
    try {
        TDB_Engine engine(ConfigFor(db, true, TDBEngine_SSLMode::dbsRequireSSL), false);
        sslUsed = engine.Session()
                      .ExecSQLScalar("SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()")
                      .ToText();
    } catch (const std::exception& e) {
        error = e.what();
    }

    EXPECT_FALSE(rawConnected);
    EXPECT_THAT(rawError, HasSubstr("root certificate"));
    EXPECT_EQ(error, "");
    EXPECT_EQ(sslUsed, "True");
}

}  // namespace
}  // namespace mendrake::test
