// The per-row repair passes against one set-based statement doing the same work on the same
// data in the same run (the corrupted-stream walk has its own, agent_queue_bench). Reads the
// MENDRAKE_TEST_* environment like the database tests:
//   env=$(scripts/test-db start) && . "$env" && build/bench/repairs_bench
// Figures: real time per pass; "peak_rss_MiB" is the process's peak resident memory so far.
// Targets: each pass at most twice its set-based statement (FixUnicodeNames) or one and a half
// times (RewriteOldHD), the two measured in the same run.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench_database.h"
#include "db/db_engine.h"
#include "db/db_session.h"
#include "db/engine_config.h"
#include "memory_marks.h"
#include "tasks/catalogue/mendrake_tasks.h"

namespace mendrake {
namespace {

using bench::Database;
using bench::Tasks;

// The process's peak resident memory so far.
double PeakRssMiB() {
    return double(bench::ReadStatusKiB("VmHWM:")) / 1024.0;
}

// 200,000 hosts; every hundredth has a control character in its name.
void DirtyHosts() {
    Database().Exec(
        "TRUNCATE hosts; INSERT INTO hosts (id, hostguid, name, info1, description) "
        "SELECT i, 'g' || i, CASE WHEN i % 100 = 0 THEN 'ws-' || i || chr(1) ELSE 'ws-' || i "
        "END, 'Room ' || i, 'Workstation ' || i FROM generate_series(1, 200000) i");
    Database().Exec("VACUUM ANALYZE hosts");
}

void BM_FixUnicodeNames(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        DirtyHosts();
        auto tasks = Tasks();
        state.ResumeTiming();
        tasks->RunTask("FixUnicodeNames");
    }
    state.counters["peak_rss_MiB"] = PeakRssMiB();
}
BENCHMARK(BM_FixUnicodeNames)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same cleaning of the same twelve columns as one UPDATE per table.
void BM_FixUnicodeNamesSetBased(benchmark::State& state) {
    const std::string clean =
        "regexp_replace(%, '[\\x01-\\x08\\x0B\\x0C\\x0E-\\x1F\\uFFFE\\uFFFF]', '', 'g')";
    auto col = [&](const std::string& c) {
        std::string expr = clean;
        return c + "=" + expr.replace(expr.find('%'), 1, c);
    };
    const std::string sql =
        "UPDATE maps SET " + col("name") + "; UPDATE alerts SET " + col("name") +
        "; UPDATE actions SET " + col("name") + "; UPDATE events SET " + col("name") +
        "; UPDATE hosts SET " + col("name") + ", " + col("info1") + ", " + col("info2") + ", " +
        col("snmpname") + ", " + col("snmpsystem") + ", " + col("snmplocation") + ", " +
        col("snmpsystemdescription") + ", " + col("description") +
        " WHERE name ~ '[\\x01-\\x08\\x0B\\x0C\\x0E-\\x1F\\uFFFE\\uFFFF]'";
    for (auto _ : state) {
        state.PauseTiming();
        DirtyHosts();
        auto tasks = Tasks();
        state.ResumeTiming();
        tasks->Engine().Session().ExecSQL(sql);
    }
}
BENCHMARK(BM_FixUnicodeNamesSetBased)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

// 200,000 messages: nine in ten compact, one in ten relaxed.
void OldMessages() {
    Database().Exec(
        "TRUNCATE hdticketactivitylog; INSERT INTO hdticketactivitylog (hdticketactivitylogid, "
        "activitylogtype, message) SELECT i, 1, CASE WHEN i % 10 = 0 THEN '{ \"status\" : ' || "
        "i % 3 || ', \"by\" : \"user' || i % 20 || '\" }' ELSE '{\"status\":' || i % 3 || "
        "',\"by\":\"user' || i % 20 || '\"}' END FROM generate_series(1, 200000) i");
    Database().Exec("VACUUM ANALYZE hdticketactivitylog");
}

void BM_RewriteOldHD(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        OldMessages();
        auto tasks = Tasks();
        state.ResumeTiming();
        tasks->RunTask("RewriteOldHD");
    }
    state.counters["peak_rss_MiB"] = PeakRssMiB();
}
BENCHMARK(BM_RewriteOldHD)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

// The server's own compact form of the same messages, in one statement.
void BM_RewriteOldHDSetBased(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        OldMessages();
        auto tasks = Tasks();
        state.ResumeTiming();
        tasks->Engine().Session().ExecSQL(
            "UPDATE hdticketactivitylog SET message = message::jsonb::text WHERE "
            "activitylogtype > 0 AND message IS DISTINCT FROM message::jsonb::text");
    }
}
BENCHMARK(BM_RewriteOldHDSetBased)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace mendrake

BENCHMARK_MAIN();
