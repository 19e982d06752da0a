#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct pg_result;  // libpq's PGresult

namespace mendrake::test {

// The throwaway server started by scripts/test-db, as its environment file describes it: the
// MENDRAKE_TEST_* variables of a server started by hand, otherwise the file that the CTest
// fixture wrote ("test-server.env" in the folder MENDRAKE_TEST_FIXTURES_DIR names).
struct TestServer {
    std::string host;
    int port = 0;
    std::string socketDir;
    std::string superuser;
    std::string user;  // the suite user "Skyfold"
    std::string password;
    std::string templateDb;
    std::string pgBin;
    std::string dir;  // the server's folder (data, socket, certificates of the tests)

    // Throws with instructions for starting the server when the environment does not name one.
    static const TestServer& Get();
};

// The server encoding of a test database. SqlAscii is what an initdb under the C locale gives:
// the server keeps the bytes of text as they come, UTF-8 or not.
enum class ServerEncoding { Utf8, SqlAscii };

// A fresh database copied from the template that holds the suite's schema, owned by the suite
// user and dropped again when the object goes. A SQL_ASCII database cannot be copied from the
// UTF8 template; it is made from template0 and gets the schema loaded as the template got it.
class TestDatabase {
  public:
    explicit TestDatabase(ServerEncoding encoding = ServerEncoding::Utf8);
    ~TestDatabase();
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    const std::string& Name() const { return name_; }
    const TestServer& Server() const { return server_; }

    // libpq connection strings for the suite user (password over TCP) and the superuser.
    std::string UserConnInfo() const;
    std::string SuperuserConnInfo() const;

    // Direct checks as the superuser, independent of the code under test, over one connection
    // opened at the first call (and again after the server dropped it). Any thread may call
    // them; the calls take turns. That connection is this process's only one to the database
    // apart from those of the code under test: count it out in pg_stat_activity with
    // "pid <> pg_backend_pid()" in a query sent through these calls.
    void Exec(const std::string& sql) const;
    std::string Scalar(const std::string& sql) const;  // first column of the first row; "" for NULL
    std::vector<std::vector<std::string>> Rows(const std::string& sql) const;

    // The connections to this database other than the superuser connection above.
    int OtherConnections() const;

  private:
    struct Superuser;
    // The result of one statement as the superuser; the caller frees it.
    ::pg_result* RunAsSuperuser(const std::string& sql) const;

    const TestServer& server_;
    std::string name_;
    mutable std::mutex mutex_;
    mutable std::unique_ptr<Superuser> superuser_;
};

// Base fixture: every test gets its own database.
class DatabaseTest : public ::testing::Test {
  protected:
    TestDatabase db;
};

}  // namespace mendrake::test
