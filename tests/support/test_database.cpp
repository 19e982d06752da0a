/*
 * Finds the throwaway PostgreSQL server and gives each TestDatabase object a database of its own
 * on it. The server's description is read once per process, from the environment or the fixture's
 * file. The constructor creates the database through a short-lived superuser connection and the
 * destructor drops it the same way, while checks made by tests share one superuser connection that
 * is opened on demand and guarded by a mutex. Failed connections and statements become
 * std::runtime_error, on which the retries rely.
 */
#include "test_database.h"

#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <thread>
#include "support/build_paths.h"

namespace mendrake::test {
namespace {

// The variables of the fixture's environment file: lines "export NAME='value'".
std::map<std::string, std::string> FixtureVariables() {
    // An unset folder or a file that cannot be read gives an empty map; EnvOrThrow then reports
    // the variable that is lacking.
    std::map<std::string, std::string> variables;
    const char* dir = std::getenv("MENDRAKE_TEST_FIXTURES_DIR");
    if (dir == nullptr || *dir == '\0')
        return variables;
    std::ifstream in(std::string(dir) + "/test-server.env");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("export ", 0) == 0)
            line.erase(0, 7);
        // Only the first equals sign splits the line, so "export A='b=c'" gives A the value "b=c"
        // once the outer quotes are off.
        const auto equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        std::string value = line.substr(equals + 1);
        if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'')
            value = value.substr(1, value.size() - 2);
        variables[line.substr(0, equals)] = value;
    }
    return variables;
}

// The process environment goes before the fixture's map, and an empty value counts as unset in
// both.
std::string EnvOrThrow(const std::map<std::string, std::string>& fixture, const char* name) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0')
        return value;
    if (const auto it = fixture.find(name); it != fixture.end() && !it->second.empty())
        return it->second;
    throw std::runtime_error(
        std::string("database tests need the throwaway PostgreSQL server, but ") + name +
        " is not set. Run them through ctest (it starts one), or start one with: "
        "env=$(scripts/test-db start) && . \"$env\" (and stop it with scripts/test-db stop "
        "\"$env\"), or run scripts/test");
}

// Quoting keeps spaces and empty values intact in a libpq connection string; inside the quotes, a
// quote or backslash needs a backslash before it, so "a'b" becomes "'a\'b'".
std::string QuoteConnValue(const std::string& value) {
    std::string out = "'";
    for (char c : value) {
        if (c == '\'' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "'";
}

struct PgConnCloser {
    void operator()(PGconn* c) const { PQfinish(c); }
};
struct PgResultCloser {
    void operator()(PGresult* r) const { PQclear(r); }
};
using ConnPtr = std::unique_ptr<PGconn, PgConnCloser>;
using ResultPtr = std::unique_ptr<PGresult, PgResultCloser>;

// libpq hands back a connection object even when connecting fails, and it must still be finished;
// the owning pointer does that when this throws.
ConnPtr Connect(const std::string& conninfo) {
    ConnPtr conn(PQconnectdb(conninfo.c_str()));
    if (PQstatus(conn.get()) != CONNECTION_OK) {
        throw std::runtime_error("cannot connect to the test server: " +
                                 std::string(PQerrorMessage(conn.get())));
    }
    return conn;
}

// A null result from PQexec has the status of a fatal error in libpq, so it ends in the exception
// as well. With several statements in one string, only the last result comes back.
ResultPtr Run(PGconn* conn, const std::string& sql) {
    ResultPtr res(PQexec(conn, sql.c_str()));
    auto status = PQresultStatus(res.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        throw std::runtime_error("test SQL failed: " + sql + ": " +
                                 PQresultErrorMessage(res.get()));
    }
    return res;
}

// libpq takes a host that begins with "/" as the folder of a Unix socket. No password is passed on
// this path.
std::string SuperuserConnInfoFor(const TestServer& s, const std::string& db) {
    return "host=" + QuoteConnValue(s.socketDir) + " port=" + std::to_string(s.port) +
           " user=" + QuoteConnValue(s.superuser) + " dbname=" + QuoteConnValue(db);
}

// As scripts/test-db loads the template: the extension as the superuser, then every object of
// the schema as the suite user, who owns them.
void LoadSuiteSchema(const std::string& conninfo, const std::string& suiteUser) {
    const std::string file = test::SourceDir() + "/scripts/sql/skyfold_schema.sql";
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read the suite's schema " + file);
    const std::string schema{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto conn = Connect(conninfo);
    Run(conn.get(), "CREATE EXTENSION IF NOT EXISTS citext");
    // The role lasts for this session only, which closes when the function returns.
    Run(conn.get(), "SET ROLE \"" + suiteUser + "\"");
    Run(conn.get(), schema);
}

}  // namespace

const TestServer& TestServer::Get() {
    // The static is initialised once, even with several threads calling; if the lambda throws, the
    // next call tries again.
    static const TestServer server = [] {
        // A server started by hand wins over the fixture's, so its variables are read first.
        const bool byHand = std::getenv("MENDRAKE_TEST_PGHOST") != nullptr;
        // The map stays empty for a server started by hand, so a variable forgotten there raises
        // an error instead of being filled in from a different server.
        const auto fixture = byHand ? std::map<std::string, std::string>() : FixtureVariables();
        TestServer s;
        s.host = EnvOrThrow(fixture, "MENDRAKE_TEST_PGHOST");
        s.port = std::stoi(EnvOrThrow(fixture, "MENDRAKE_TEST_PGPORT"));
        s.socketDir = EnvOrThrow(fixture, "MENDRAKE_TEST_SOCKET_DIR");
        s.superuser = EnvOrThrow(fixture, "MENDRAKE_TEST_SUPERUSER");
        s.user = EnvOrThrow(fixture, "MENDRAKE_TEST_USER");
        s.password = EnvOrThrow(fixture, "MENDRAKE_TEST_PASSWORD");
        s.templateDb = EnvOrThrow(fixture, "MENDRAKE_TEST_TEMPLATE");
        s.pgBin = EnvOrThrow(fixture, "MENDRAKE_TEST_PG_BIN");
        s.dir = EnvOrThrow(fixture, "MENDRAKE_TEST_DIR");
        return s;
    }();
    return server;
}

struct TestDatabase::Superuser {
    ConnPtr conn;
};

TestDatabase::TestDatabase(ServerEncoding encoding) : server_(TestServer::Get()) {
    static std::atomic<int> counter{0};
    // Process 4711 makes "mt_4711_0", then "mt_4711_1". The name is safe to use unquoted in SQL,
    // and the drop below clears a leftover from an earlier process with the same pid.
    name_ = "mt_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
    // The work is done from the "postgres" database because a session cannot drop the database it
    // is connected to.
    auto admin = Connect(SuperuserConnInfoFor(server_, "postgres"));
    Run(admin.get(), "DROP DATABASE IF EXISTS " + name_);
    if (encoding == ServerEncoding::SqlAscii) {
        Run(admin.get(), "CREATE DATABASE " + name_ +
                             " ENCODING 'SQL_ASCII' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE "
                             "template0 OWNER \"" +
                             server_.user + "\"");
        LoadSuiteSchema(SuperuserConnInfoFor(server_, name_), server_.user);
        return;
    }
    // Two test processes copying the template at the same moment can collide; try again.
    for (int attempt = 0;; ++attempt) {
        try {
            Run(admin.get(), "CREATE DATABASE " + name_ + " TEMPLATE " + server_.templateDb +
                                 " OWNER \"" + server_.user + "\"");
            break;
        } catch (const std::runtime_error&) {
            // Attempts 0 to 20 make 21 tries with 20 pauses of 100 ms, so a lasting error surfaces
            // after about two seconds of waiting.
            if (attempt >= 20)
                throw;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
}

TestDatabase::~TestDatabase() {
    // The object's own connection closes first; FORCE then ends sessions that a test left open,
    // which would otherwise block the drop. An exception must not leave a destructor, so a failure
    // is reported to the test instead.
    superuser_.reset();
    try {
        auto admin = Connect(SuperuserConnInfoFor(server_, "postgres"));
        Run(admin.get(), "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
    } catch (const std::exception& e) {
        ADD_FAILURE() << "could not drop test database " << name_ << ": " << e.what();
    }
}

std::string TestDatabase::UserConnInfo() const {
    return "host=" + QuoteConnValue(server_.host) + " port=" + std::to_string(server_.port) +
           " user=" + QuoteConnValue(server_.user) +
           " password=" + QuoteConnValue(server_.password) + " dbname=" + QuoteConnValue(name_);
}

std::string TestDatabase::SuperuserConnInfo() const {
    return SuperuserConnInfoFor(server_, name_);
}

PGresult* TestDatabase::RunAsSuperuser(const std::string& sql) const {
    std::lock_guard lock(mutex_);
    if (!superuser_ || PQstatus(superuser_->conn.get()) != CONNECTION_OK)
        superuser_ = std::make_unique<Superuser>(Superuser{Connect(SuperuserConnInfo())});
    try {
        // Ownership of the result passes to the caller, which must clear it.
        return Run(superuser_->conn.get(), sql).release();
    } catch (const std::runtime_error&) {
        // The server dropped the connection (a restart, a terminated backend): once more anew.
        if (PQstatus(superuser_->conn.get()) == CONNECTION_OK)
            throw;
        // The statement is sent a second time in a new session, so session settings from earlier
        // calls are gone, and a statement that took effect just before the connection broke runs
        // twice. A second failure goes to the caller.
        superuser_ = std::make_unique<Superuser>(Superuser{Connect(SuperuserConnInfo())});
        return Run(superuser_->conn.get(), sql).release();
    }
}

void TestDatabase::Exec(const std::string& sql) const {
    PQclear(RunAsSuperuser(sql));
}

std::string TestDatabase::Scalar(const std::string& sql) const {
    ResultPtr res(RunAsSuperuser(sql));
    // A command without a result set, or a query that finds no row, is an error here; only a NULL
    // value gives "".
    if (PQntuples(res.get()) == 0 || PQnfields(res.get()) == 0) {
        throw std::runtime_error("test SQL returned no value: " + sql);
    }
    return PQgetisnull(res.get(), 0, 0) ? std::string() : PQgetvalue(res.get(), 0, 0);
}

std::vector<std::vector<std::string>> TestDatabase::Rows(const std::string& sql) const {
    ResultPtr res(RunAsSuperuser(sql));
    std::vector<std::vector<std::string>> rows;
    for (int r = 0; r < PQntuples(res.get()); ++r) {
        auto& row = rows.emplace_back();
        for (int c = 0; c < PQnfields(res.get()); ++c) {
            // NULL and an empty string look the same in the returned rows.
            row.emplace_back(PQgetisnull(res.get(), r, c) ? "" : PQgetvalue(res.get(), r, c));
        }
    }
    return rows;
}

int TestDatabase::OtherConnections() const {
    // The query runs on the superuser connection, so pg_backend_pid() excludes exactly that one.
    // An autovacuum worker busy in this database has a row in the view too and is counted.
    return std::stoi(Scalar("SELECT count(*) FROM pg_stat_activity WHERE datname = '" + name_ +
                            "' AND pid <> pg_backend_pid()"));
}

}  // namespace mendrake::test
