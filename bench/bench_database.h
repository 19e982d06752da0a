#pragma once

// The test database a benchmark works on and the connections it makes to it as the product
// connects: one database for the whole process, made from the test server's template (the
// MENDRAKE_TEST_* environment, as the database tests read it).

#include <memory>
#include <optional>
#include <string>

#include "db/engine_config.h"
#include "support/test_database.h"
#include "tasks/catalogue/mendrake_tasks.h"

namespace mendrake::bench {

inline test::TestDatabase& Database() {
    static test::TestDatabase db;
    return db;
}

// The engine's settings for `db` under the suite's login, without SSL (the test server has
// none), with the product's 15 s connect timeout; `application` names the sessions in
// pg_stat_activity. Without `switches`, the process's own command line gives them, as in the
// product.
inline std::unique_ptr<TDBEngine_Config> EngineConfig(
    const test::TestDatabase& db, const std::string& application, bool keepConnection,
    const std::optional<DbEngineSwitches>& switches = std::nullopt) {
    const test::TestServer& s = db.Server();
    if (!switches) {
        return std::make_unique<TDBEngine_Config>("", TDBEngine_SSLMode::dbsDisableSSL, db.Name(),
                                                  s.user, s.password, s.host, s.port, application,
                                                  keepConnection, 15);
    }
    return std::make_unique<TDBEngine_Config>("", TDBEngine_SSLMode::dbsDisableSSL, db.Name(),
                                              s.user, s.password, s.host, s.port, application,
                                              keepConnection, 15, *switches);
}

// A task object on Database() with the product's setting (keep-connection off) and no log.
inline std::unique_ptr<TMendrakeTasks> Tasks() {
    return std::make_unique<TMendrakeTasks>([](const std::string&) {},
                                            EngineConfig(Database(), "bench", false));
}

}  // namespace mendrake::bench
