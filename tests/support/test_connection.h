#pragma once

#include <memory>
#include <optional>
#include <string>

#include "db/engine_config.h"
#include "db/pg_connection.h"
#include "support/test_database.h"

namespace mendrake::test {

// What a test changes in the connection to its database; everything else is the test server's:
// its address and port, the suite user and that user's password.
struct TestConnection {
    bool keepConnection = false;
    std::optional<std::string> password = std::nullopt;  // the suite user's own when not set
    std::optional<int> port = std::nullopt;              // the server's when not set
    std::optional<std::string> database = std::nullopt;  // the test's own when not set
    std::string appName = "mendrake test";
    TDBEngine_SSLMode sslMode = TDBEngine_SSLMode::dbsDisableSSL;
    DbEngineSwitches switches = {};
};

// A connection configuration of the engine for the test's own database, as the suite user over
// TCP with a password.
std::unique_ptr<TDBEngine_Config> TestEngineConfig(const TestDatabase& db,
                                                   const TestConnection& connection = {});

// The libpq keywords of the same connection, for the physical connection and the pool.
ConnectionOptions TestConnectionOptions(const TestDatabase& db,
                                        const TestConnection& connection = {});

}  // namespace mendrake::test
