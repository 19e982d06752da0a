/*
 * Describes one test connection in two forms, an engine configuration and libpq keywords, with
 * each optional override falling back to the test server's or database's own value.
 */
#include "support/test_connection.h"

namespace mendrake::test {

std::unique_ptr<TDBEngine_Config> TestEngineConfig(const TestDatabase& db,
                                                   const TestConnection& connection) {
    // Only an unset optional falls back; an empty password counts as set and is passed on.
    const TestServer& s = db.Server();
    return std::make_unique<TDBEngine_Config>(
        "", connection.sslMode, connection.database.value_or(db.Name()), s.user,
        connection.password.value_or(s.password), s.host, connection.port.value_or(s.port),
        connection.appName, connection.keepConnection, 15, connection.switches);
}

ConnectionOptions TestConnectionOptions(const TestDatabase& db, const TestConnection& connection) {
    const TestServer& s = db.Server();
    // TLS is off here whatever sslMode says, and keepConnection and switches play no part.
    return {{"dbname", connection.database.value_or(db.Name())},
            {"user", s.user},
            {"password", connection.password.value_or(s.password)},
            {"host", s.host},
            {"port", std::to_string(connection.port.value_or(s.port))},
            {"application_name", connection.appName},
            {"client_encoding", "UTF8"},
            {"sslmode", "disable"},
            {"connect_timeout", "5"}};
}

}  // namespace mendrake::test
