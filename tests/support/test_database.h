#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mendrake::test {

// The throwaway server started by scripts/test-db, as its environment file describes it.
struct TestServer {
    std::string host;
    int port = 0;
    std::string socketDir;
    std::string superuser;
    std::string user;  // the suite user "Skyfold"
    std::string password;
    std::string templateDb;
    std::string pgBin;

    // Throws with instructions for starting the server when the environment does not name one.
    static const TestServer& Get();
};

// A fresh database copied from the template that holds the suite's schema, owned by the suite
// user and dropped again when the object goes.
class TestDatabase {
public:
    TestDatabase();
    ~TestDatabase();
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    const std::string& Name() const { return name_; }
    const TestServer& Server() const { return server_; }

    // libpq connection strings for the suite user (password over TCP) and the superuser.
    std::string UserConnInfo() const;
    std::string SuperuserConnInfo() const;

    // Direct checks as the superuser, independent of the code under test.
    void Exec(const std::string& sql) const;
    std::string Scalar(const std::string& sql) const;  // first column of the first row; "" for NULL
    std::vector<std::vector<std::string>> Rows(const std::string& sql) const;

private:
    const TestServer& server_;
    std::string name_;
};

// Base fixture: every test gets its own database.
class DatabaseTest : public ::testing::Test {
protected:
    TestDatabase db;
};

}  // namespace mendrake::test
