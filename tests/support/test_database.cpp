#include "test_database.h"

#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <thread>

namespace mendrake::test {
namespace {

std::string EnvOrThrow(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        throw std::runtime_error(
            std::string("database tests need the throwaway PostgreSQL server, but ") + name +
            " is not set. Start one with: env=$(scripts/test-db start) && . \"$env\" "
            "(and stop it with scripts/test-db stop \"$env\"), or run scripts/test");
    }
    return value;
}

std::string QuoteConnValue(const std::string& value) {
    std::string out = "'";
    for (char c : value) {
        if (c == '\'' || c == '\\') out += '\\';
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

ConnPtr Connect(const std::string& conninfo) {
    ConnPtr conn(PQconnectdb(conninfo.c_str()));
    if (PQstatus(conn.get()) != CONNECTION_OK) {
        throw std::runtime_error("cannot connect to the test server: " +
                                 std::string(PQerrorMessage(conn.get())));
    }
    return conn;
}

ResultPtr Run(PGconn* conn, const std::string& sql) {
    ResultPtr res(PQexec(conn, sql.c_str()));
    auto status = PQresultStatus(res.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        throw std::runtime_error("test SQL failed: " + sql + ": " +
                                 PQresultErrorMessage(res.get()));
    }
    return res;
}

std::string SuperuserConnInfoFor(const TestServer& s, const std::string& db) {
    return "host=" + QuoteConnValue(s.socketDir) + " port=" + std::to_string(s.port) +
           " user=" + QuoteConnValue(s.superuser) + " dbname=" + QuoteConnValue(db);
}

}  // namespace

const TestServer& TestServer::Get() {
    static const TestServer server = [] {
        TestServer s;
        s.host = EnvOrThrow("MENDRAKE_TEST_PGHOST");
        s.port = std::stoi(EnvOrThrow("MENDRAKE_TEST_PGPORT"));
        s.socketDir = EnvOrThrow("MENDRAKE_TEST_SOCKET_DIR");
        s.superuser = EnvOrThrow("MENDRAKE_TEST_SUPERUSER");
        s.user = EnvOrThrow("MENDRAKE_TEST_USER");
        s.password = EnvOrThrow("MENDRAKE_TEST_PASSWORD");
        s.templateDb = EnvOrThrow("MENDRAKE_TEST_TEMPLATE");
        s.pgBin = EnvOrThrow("MENDRAKE_TEST_PG_BIN");
        return s;
    }();
    return server;
}

TestDatabase::TestDatabase() : server_(TestServer::Get()) {
    static std::atomic<int> counter{0};
    name_ = "mt_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
    auto admin = Connect(SuperuserConnInfoFor(server_, "postgres"));
    Run(admin.get(), "DROP DATABASE IF EXISTS " + name_);
    // Two test processes copying the template at the same moment can collide; try again.
    for (int attempt = 0;; ++attempt) {
        try {
            Run(admin.get(), "CREATE DATABASE " + name_ + " TEMPLATE " + server_.templateDb +
                                 " OWNER \"" + server_.user + "\"");
            break;
        } catch (const std::runtime_error&) {
            if (attempt >= 20) throw;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
}

TestDatabase::~TestDatabase() {
    try {
        auto admin = Connect(SuperuserConnInfoFor(server_, "postgres"));
        Run(admin.get(), "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
    } catch (const std::exception& e) {
        ADD_FAILURE() << "could not drop test database " << name_ << ": " << e.what();
    }
}

std::string TestDatabase::UserConnInfo() const {
    return "host=" + QuoteConnValue(server_.host) + " port=" + std::to_string(server_.port) +
           " user=" + QuoteConnValue(server_.user) + " password=" +
           QuoteConnValue(server_.password) + " dbname=" + QuoteConnValue(name_);
}

std::string TestDatabase::SuperuserConnInfo() const {
    return SuperuserConnInfoFor(server_, name_);
}

void TestDatabase::Exec(const std::string& sql) const {
    auto conn = Connect(SuperuserConnInfo());
    Run(conn.get(), sql);
}

std::string TestDatabase::Scalar(const std::string& sql) const {
    auto conn = Connect(SuperuserConnInfo());
    auto res = Run(conn.get(), sql);
    if (PQntuples(res.get()) == 0 || PQnfields(res.get()) == 0) {
        throw std::runtime_error("test SQL returned no value: " + sql);
    }
    return PQgetisnull(res.get(), 0, 0) ? std::string() : PQgetvalue(res.get(), 0, 0);
}

std::vector<std::vector<std::string>> TestDatabase::Rows(const std::string& sql) const {
    auto conn = Connect(SuperuserConnInfo());
    auto res = Run(conn.get(), sql);
    std::vector<std::vector<std::string>> rows;
    for (int r = 0; r < PQntuples(res.get()); ++r) {
        auto& row = rows.emplace_back();
        for (int c = 0; c < PQnfields(res.get()); ++c) {
            row.emplace_back(PQgetisnull(res.get(), r, c) ? "" : PQgetvalue(res.get(), r, c));
        }
    }
    return rows;
}

}  // namespace mendrake::test
