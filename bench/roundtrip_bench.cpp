// One statement with one parameter, there and back: the engine's session against raw libpq on
// the same server in the same run. Reads the MENDRAKE_TEST_* environment like the database tests:
//   env=$(scripts/test-db start) && . "$env" && build/bench/roundtrip_bench
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_database.h"
#include "db/db_engine.h"

namespace mendrake {
namespace {

using bench::Database;

std::unique_ptr<TDBEngine_Config> BenchConfig(bool keepConnection) {
    const test::TestDatabase& db = Database();
    const test::TestServer& s = db.Server();
    return std::make_unique<TDBEngine_Config>("", TDBEngine_SSLMode::dbsAllowSSL, db.Name(), s.user,
                                              s.password, s.host, s.port, "bench", keepConnection,
                                              15, DbEngineSwitches{});
}

void BM_RawPQexecParams(benchmark::State& state) {
    PGconn* conn = PQconnectdb(Database().UserConnInfo().c_str());
    if (PQstatus(conn) != CONNECTION_OK) {
        state.SkipWithError(PQerrorMessage(conn));
        PQfinish(conn);
        return;
    }
    const char* values[] = {"41"};
    std::int64_t sum = 0;
    for (auto _ : state) {
        PGresult* res =
            PQexecParams(conn, "SELECT 1 + $1", 1, nullptr, values, nullptr, nullptr, 0);
        if (PQresultStatus(res) != PGRES_TUPLES_OK) {
            state.SkipWithError(PQresultErrorMessage(res));
            PQclear(res);
            break;
        }
        sum += std::strtoll(PQgetvalue(res, 0, 0), nullptr, 10);
        PQclear(res);
    }
    benchmark::DoNotOptimize(sum);
    PQfinish(conn);
}
BENCHMARK(BM_RawPQexecParams)->UseRealTime();

// The product's setting: keep-connection off, so every statement takes a pooled connection.
void BM_SessionExecSQLScalar(benchmark::State& state) {
    const bool keepConnection = state.range(0) != 0;
    TDB_Engine engine(BenchConfig(keepConnection), false);
    const std::vector<DbValue> params = {DbValue(41)};
    std::int64_t sum = 0;
    for (auto _ : state) {
        sum += engine.Session().ExecSQLScalar("SELECT 1 + :n", params).AsInt64();
    }
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_SessionExecSQLScalar)->ArgName("keep")->Arg(0)->Arg(1)->UseRealTime();

}  // namespace
}  // namespace mendrake

BENCHMARK_MAIN();
