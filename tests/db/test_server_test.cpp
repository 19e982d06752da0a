// CTest fixture: test_server

// The harness itself: a fresh database per test holding the suite's schema, and a suite user
// who must log in with the right password.
#include <libpq-fe.h>

#include "support/test_database.h"

namespace mendrake::test {
namespace {

using TestServerTest = DatabaseTest;

TEST_F(TestServerTest, FreshDatabaseHoldsSuiteSchemaOwnedBySuiteUser) {
    EXPECT_EQ(db.Scalar("SELECT pg_get_userbyid(datdba) FROM pg_database WHERE datname = "
                        "current_database()"),
              "Skyfold");
    EXPECT_EQ(db.Scalar("SELECT count(*) FROM pg_extension WHERE extname = 'citext'"), "1");
}

TEST_F(TestServerTest, SuiteUserNeedsItsPassword) {
    PGconn* good = PQconnectdb(db.UserConnInfo().c_str());
    EXPECT_EQ(PQstatus(good), CONNECTION_OK) << PQerrorMessage(good);
    PQfinish(good);

    const auto& s = db.Server();
    std::string wrong = "host=127.0.0.1 port=" + std::to_string(s.port) +
                        " user=Skyfold password=wrong dbname=" + db.Name();
    PGconn* bad = PQconnectdb(wrong.c_str());
    EXPECT_EQ(PQstatus(bad), CONNECTION_BAD);
    EXPECT_NE(std::string(PQerrorMessage(bad)).find("password authentication failed"),
              std::string::npos);
    PQfinish(bad);
}

}  // namespace
}  // namespace mendrake::test
