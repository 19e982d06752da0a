// Reading 1,000,000 rows of (int, text(40)) through TDBQueryExt, streamed (unidirectional, by row
// set size), on demand (the default) and all at once, against raw libpq reading the same rows with
// one PQexec (the ceiling) and through the same cursor statements.
// Each benchmark also reports how far the process's peak resident memory rose while it ran
// (peak_rss_growth_MiB): streamed reading must stay bounded whatever the row count.
//
// Needs the test server: env=$(scripts/test-db start) && . "$env" && build/bench/fetch_bench
// MENDRAKE_BENCH_ROWS changes the row count.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "bench_database.h"
#include "db/db_engine.h"
#include "db/db_session.h"
#include "db/engine_config.h"
#include "db/sql_helpers.h"
#include "memory_marks.h"
#include "support/test_database.h"

namespace mendrake {
namespace {

using bench::ReadStatusKiB;
using bench::ResetPeakRss;

constexpr const char* kSelect = "SELECT id, name FROM bench_rows";

long RowCount() {
    const char* rows = std::getenv("MENDRAKE_BENCH_ROWS");
    return rows != nullptr ? std::atol(rows) : 1000000;
}

// The fresh database with its rows, and an engine on it, made once for all benchmarks.
struct Fixture {
    test::TestDatabase db;
    std::unique_ptr<TDB_Engine> engine;

    Fixture() {
        db.Exec(
            "CREATE TABLE bench_rows (id int PRIMARY KEY, name text NOT NULL);"
            "INSERT INTO bench_rows SELECT g, md5(g::text) || lpad(g::text, 8, '0') "
            "FROM generate_series(1, " +
            std::to_string(RowCount()) +
            ") g;"
            "GRANT SELECT ON bench_rows TO \"Skyfold\"");
        // The first reading of fresh rows sets their hint bits and writes every page back: done
        // here, so that no benchmark pays for it because it happens to run first.
        db.Exec("VACUUM ANALYZE bench_rows");
        engine = std::make_unique<TDB_Engine>(
            bench::EngineConfig(db, "fetch_bench", true, DbEngineSwitches{}), false);
    }

    static Fixture& Get() {
        static Fixture fixture;
        return fixture;
    }
};

void ReportPeak(benchmark::State& state, long startKiB, long rows) {
    state.counters["peak_rss_growth_MiB"] = double(ReadStatusKiB("VmHWM:") - startKiB) / 1024.0;
    state.counters["rows"] = double(rows);
    state.SetItemsProcessed(state.iterations() * rows);
}

void BM_RawLibpq(benchmark::State& state) {
    Fixture& f = Fixture::Get();
    PGconn* conn = PQconnectdb(f.db.UserConnInfo().c_str());
    long start = ResetPeakRss();
    long rows = 0;
    for (auto _ : state) {
        PGresult* res = PQexec(conn, kSelect);
        std::int64_t sum = 0;
        std::size_t bytes = 0;
        rows = PQntuples(res);
        for (int r = 0; r < rows; ++r) {
            const char* id = PQgetvalue(res, r, 0);
            int value = 0;
            std::from_chars(id, id + PQgetlength(res, r, 0), value);
            sum += value;
            std::string name(PQgetvalue(res, r, 1), std::size_t(PQgetlength(res, r, 1)));
            bytes += name.size();
        }
        PQclear(res);
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(bytes);
    }
    ReportPeak(state, start, rows);
    PQfinish(conn);
}

// The protocol's own cost of paged reading: the same cursor statements that a forward-only
// result set sends, without the result set, so the layer's share of a stream shows beside it.
void BM_RawLibpqCursor(benchmark::State& state) {
    Fixture& f = Fixture::Get();
    PGconn* conn = PQconnectdb(f.db.UserConnInfo().c_str());
    const std::string fetch = "FETCH FORWARD " + std::to_string(state.range(0)) + " FROM rows";
    long start = ResetPeakRss();
    long rows = 0;
    for (auto _ : state) {
        PQclear(PQexec(conn, "BEGIN"));
        PQclear(
            PQexec(conn, (std::string("DECLARE rows NO SCROLL CURSOR FOR ") + kSelect).c_str()));
        std::int64_t sum = 0;
        std::size_t bytes = 0;
        rows = 0;
        for (;;) {
            PGresult* res = PQexec(conn, fetch.c_str());
            int page = PQntuples(res);
            for (int r = 0; r < page; ++r) {
                const char* id = PQgetvalue(res, r, 0);
                int value = 0;
                std::from_chars(id, id + PQgetlength(res, r, 0), value);
                sum += value;
                std::string name(PQgetvalue(res, r, 1), std::size_t(PQgetlength(res, r, 1)));
                bytes += name.size();
            }
            PQclear(res);
            rows += page;
            if (page < state.range(0))
                break;
        }
        PQclear(PQexec(conn, "COMMIT"));
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(bytes);
    }
    ReportPeak(state, start, rows);
    PQfinish(conn);
}

enum class Reading { AllAtOpen, Unidirectional, OnDemand };

void ReadThroughQuery(benchmark::State& state, Reading reading) {
    Fixture& f = Fixture::Get();
    TDB_Engine_Session_Base& session = f.engine->Session();
    long start = ResetPeakRss();
    long rows = 0;
    for (auto _ : state) {
        auto query = QueryExt(session, kSelect);
        std::int64_t sum = 0;
        std::size_t bytes = 0;
        rows = 0;
        switch (reading) {
            case Reading::Unidirectional:
                query->SetUnidirectional(int(state.range(0)));
                query->Open();
                break;
            case Reading::OnDemand:
                query->Open();
                break;
            case Reading::AllAtOpen:
                query->OpenFetchAll();
                break;
        }
        DbField& id = query->FieldByName("id");
        DbField& name = query->FieldByName("name");
        for (; !query->Eof(); query->Next()) {
            sum += id.AsInteger();
            bytes += name.AsString().size();
            ++rows;
        }
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(bytes);
    }
    ReportPeak(state, start, rows);
}

void BM_QueryExtFetchAll(benchmark::State& state) {
    ReadThroughQuery(state, Reading::AllAtOpen);
}
void BM_QueryExtUnidirectional(benchmark::State& state) {
    ReadThroughQuery(state, Reading::Unidirectional);
}
void BM_QueryExtOnDemand(benchmark::State& state) {
    ReadThroughQuery(state, Reading::OnDemand);
}

// The row set size (rows per FETCH) of the forward-only reading, swept: the ceiling is raw
// libpq's fetch-all below it; the raw cursor beside it is the same paging without the layer.
BENCHMARK(BM_QueryExtUnidirectional)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(5000)
    ->Arg(20000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawLibpqCursor)->Arg(1000)->Arg(5000)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawLibpq)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueryExtOnDemand)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueryExtFetchAll)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace mendrake

BENCHMARK_MAIN();
