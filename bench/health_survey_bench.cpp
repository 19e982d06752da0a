// The health survey against one VACUUM ANALYZE of the same database in the same run, on the
// sample data at a large scale (MENDRAKE_BENCH_SCALE, 500 by default: 2.5 million rows in the
// largest table, 100,000 hosts). Run from the checkout, whose sample data it loads; reads the
// MENDRAKE_TEST_* environment like the database tests:
//   env=$(scripts/test-db start) && . "$env" && build/bench/health_survey_bench
// Figures: real time per pass; "queries" and "queries_per_table" are the survey's own count.
// Target: the survey at most as long as the VACUUM ANALYZE, with a fixed, small number of
// queries per table.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/health_survey.h"
#include "db/db_engine.h"
#include "db/db_session.h"
#include "db/engine_config.h"
#include "platform/process_spawn.h"
#include "support/test_database.h"
#include "tasks/catalogue/mendrake_tasks.h"

namespace mendrake {
namespace {

test::TestDatabase& Database() {
    static test::TestDatabase db;
    static const bool loaded = [] {
        const char* scale = std::getenv("MENDRAKE_BENCH_SCALE");
        const auto load =
            RunProcess({db.Server().pgBin + "/psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-v",
                        std::string("scale=") + (scale ? scale : "500"), "-d",
                        db.SuperuserConnInfo(), "-f", "scripts/sql/sample_data.sql"});
        if (!load.Succeeded())
            throw std::runtime_error("loading the sample data failed: " + load.error);
        // The statistics a survey reads; the vacuum is left to the ceiling below, which then
        // does the work a first VACUUM ANALYZE of freshly loaded data does.
        db.Exec("ANALYZE");
        return true;
    }();
    (void)loaded;
    return db;
}

std::unique_ptr<TMendrakeTasks> Tasks() {
    const test::TestDatabase& db = Database();
    const test::TestServer& s = db.Server();
    return std::make_unique<TMendrakeTasks>(
        [](const std::string&) {},
        std::make_unique<TDBEngine_Config>("", TDBEngine_SSLMode::dbsDisableSSL, db.Name(), s.user,
                                           s.password, s.host, s.port, "bench", false, 15));
}

void BM_HealthSurvey(benchmark::State& state) {
    auto tasks = Tasks();
    tasks->CheckConnection();
    HealthReport report;
    for (auto _ : state)
        report = SurveyHealth(tasks->Engine().Session(), HealthSurveyOptions{});
    const double tables = std::stod(Database().Scalar("SELECT count(*) FROM pg_stat_user_tables"));
    state.counters["queries"] = report.queries;
    state.counters["queries_per_table"] = report.queries / tables;
    state.counters["largest_table_rows"] =
        std::stod(Database().Scalar("SELECT max(n_live_tup) FROM pg_stat_user_tables"));
}
BENCHMARK(BM_HealthSurvey)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// The ceiling, after the survey: one VACUUM ANALYZE of the same database (a second one would find
// every page already vacuumed).
void BM_VacuumAnalyze(benchmark::State& state) {
    auto tasks = Tasks();
    tasks->CheckConnection();
    for (auto _ : state)
        tasks->Engine().Session().ExecSQL("VACUUM ANALYZE");
}
BENCHMARK(BM_VacuumAnalyze)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace mendrake

BENCHMARK_MAIN();
