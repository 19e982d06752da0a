// RemoveFAUserSessions on 100,000 users with 20 sessions each, against one set-based UPDATE that
// empties the same lists in the same run. The pass reads page by page and writes each page in one
// statement (a refused page goes row by row, so one failing row still costs only that row); the
// counter `ratio` is its time over the statement's (target: 2 or less). `peak_rss_growth_MiB` is
// how far the process's peak resident memory rose during the pass: paged reading keeps it flat
// whatever the number of users. `check_s` is the check pass over the same users: the reading
// alone, without the writes.
//
// Needs the test server: env=$(scripts/test-db start) && . "$env" &&
// build/bench/fa_user_sessions_bench. MENDRAKE_BENCH_USERS changes the number of users.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "db/engine_config.h"
#include "memory_marks.h"
#include "support/test_database.h"
#include "tasks/catalogue/mendrake_tasks.h"

namespace mendrake {
namespace {

using bench::ReadStatusKiB;
using bench::ResetPeakRss;

long UserCount() {
    const char* users = std::getenv("MENDRAKE_BENCH_USERS");
    return users != nullptr ? std::atol(users) : 100000;
}

constexpr const char* kRestore =
    "UPDATE faitems f SET values = o.values FROM bench_original o WHERE o.id = f.id";
constexpr const char* kEmptied =
    "SELECT count(*) FROM faitems WHERE category = 1 AND values::json->'3'->>'V' = '[]'";
// The same end state in one statement: every user's sessions "V" holds the empty list text.
constexpr const char* kSetBased =
    "UPDATE faitems SET values = jsonb_set(values::jsonb, '{3,V}', '\"[]\"')::text "
    "WHERE category = 1";

struct Fixture {
    test::TestDatabase db;

    Fixture() {
        db.Exec(
            "INSERT INTO fatypes (id, buildin, name) VALUES "
            "(1, '{4056F56B-82E1-4116-824B-C75FDE1AE546}', 'User');"
            "INSERT INTO fafields (id, typeid, buildin, name) VALUES "
            "(1, 1, '{A7D5453F-4928-4E0C-A73A-E2EC1700F273}', 'Display name'),"
            "(3, 1, '{E96789B2-D0E9-4B8D-A196-B151538EBD87}', 'Sessions');"
            "CREATE TEMP TABLE s AS SELECT json_agg(json_build_object('id', s, 'host', "
            "'{' || upper(md5(s::text)::uuid::text) || '}', 'start', '2026-01-01T08:00:00'))::text "
            "AS list FROM generate_series(1, 20) s;"
            "INSERT INTO faitems (id, typeid, category, name, values) SELECT i, 1, 1, 'user' || i, "
            "json_build_object('1', json_build_object('V', 'User ' || i), '3', "
            "json_build_object('V', (SELECT list FROM s)))::text FROM generate_series(1, " +
            std::to_string(UserCount()) +
            ") i;"
            "CREATE TABLE bench_original AS SELECT id, values FROM faitems");
        db.Exec("VACUUM ANALYZE faitems");
    }

    static Fixture& Get() {
        static Fixture fixture;
        return fixture;
    }

    // As the program connects: pooled, not keeping a connection between statements.
    std::unique_ptr<TMendrakeTasks> Tasks() const {
        const auto& s = db.Server();
        return std::make_unique<TMendrakeTasks>(
            [](const std::string&) {},
            std::make_unique<TDBEngine_Config>("", TDBEngine_SSLMode::dbsDisableSSL, db.Name(),
                                               s.user, s.password, s.host, s.port,
                                               "fa_user_sessions_bench", false, 15));
    }
};

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void BM_RemoveFAUserSessionsAgainstSetBasedSql(benchmark::State& state) {
    Fixture& f = Fixture::Get();
    const std::string users = std::to_string(UserCount());
    for (auto _ : state) {
        f.db.Exec(kRestore);
        auto tasks = f.Tasks();
        tasks->CheckConnection();
        const long startKiB = ResetPeakRss();
        auto start = std::chrono::steady_clock::now();
        tasks->RunTask("RemoveFAUserSessions");
        const double pass = Seconds(start);
        const double peakMiB = double(ReadStatusKiB("VmHWM:") - startKiB) / 1024.0;
        if (f.db.Scalar(kEmptied) != users)
            state.SkipWithError("the pass left sessions behind");

        // The reading alone: the check pass reads and parses every user as the removal does.
        f.db.Exec(kRestore);
        start = std::chrono::steady_clock::now();
        f.Tasks()->RunTask("CheckFAUserSessions");
        const double check = Seconds(start);

        f.db.Exec(kRestore);
        start = std::chrono::steady_clock::now();
        f.db.Exec(kSetBased);
        const double sql = Seconds(start);
        if (f.db.Scalar(kEmptied) != users)
            state.SkipWithError("the statement left sessions behind");

        state.SetIterationTime(pass);
        state.counters["pass_s"] = pass;
        state.counters["set_based_s"] = sql;
        state.counters["check_s"] = check;
        state.counters["ratio"] = pass / sql;
        state.counters["peak_rss_growth_MiB"] = peakMiB;
        state.counters["users"] = double(UserCount());
    }
}

BENCHMARK(BM_RemoveFAUserSessionsAgainstSetBasedSql)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
}  // namespace mendrake

BENCHMARK_MAIN();
