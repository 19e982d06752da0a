// The corrupted-stream walk over 100,000 sound messages of 4 KiB against bare round trips, one per
// message, in the same run; and the walk with pages of one message (a probe each, as a page the
// server cannot read is probed). Reads the MENDRAKE_TEST_* environment like the database tests:
//   env=$(scripts/test-db start) && . "$env" && build/bench/agent_queue_bench
// MENDRAKE_BENCH_MESSAGES changes the count.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "bench_database.h"
#include "db/db_engine.h"
#include "db/db_session.h"
#include "db/engine_config.h"
#include "tasks/agent_queue/corrupted_streams.h"
#include "tasks/catalogue/mendrake_tasks.h"

namespace mendrake {
namespace {

using bench::Database;
using bench::Tasks;

long Messages() {
    const char* value = std::getenv("MENDRAKE_BENCH_MESSAGES");
    return value != nullptr ? std::atol(value) : 100000;
}

void SoundQueue() {
    static bool loaded = false;
    if (loaded)
        return;
    Database().Exec(
        "TRUNCATE agentdataimportqueue; INSERT INTO agentdataimportqueue (id, hostguid, "
        "datamessagetype, stream) SELECT i, 'h' || i % 50, 1, decode(repeat(md5(i::text), 128), "
        "'hex') FROM generate_series(1, " +
        std::to_string(Messages()) + ") i");
    Database().Exec("VACUUM ANALYZE agentdataimportqueue");
    loaded = true;
}

void BM_CorruptedStreamWalk(benchmark::State& state) {
    SoundQueue();
    const int probePage = static_cast<int>(state.range(0));
    for (auto _ : state) {
        auto tasks = Tasks();
        TryRemoveCorruptedStreamsInPages(*tasks, probePage);
    }
    state.SetItemsProcessed(state.iterations() * Messages());
}
BENCHMARK(BM_CorruptedStreamWalk)
    ->ArgName("page")
    ->Arg(kCorruptedStreamProbePage)
    ->Arg(1)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The ceiling the walk is held against: a bare "SELECT 1" per message.
void BM_BareRoundTrips(benchmark::State& state) {
    const long messages = Messages();
    for (auto _ : state) {
        auto tasks = Tasks();
        auto& session = tasks->Engine().Session();
        for (long i = 0; i < messages; ++i)
            benchmark::DoNotOptimize(session.ExecSQLScalar("SELECT 1"));
    }
    state.SetItemsProcessed(state.iterations() * messages);
}
BENCHMARK(BM_BareRoundTrips)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace mendrake

BENCHMARK_MAIN();
