// DumpSnapshots over 20,000 snapshots of 100 KiB each, against psql writing the same values with
// COPY ... TO on the same server in the same run: binary, so the values go out as their bytes,
// and text, where they go out in hex as in every text-format result.
// Both report bytes per second of snapshot data; the dump also reports how far the process's
// peak resident memory rose while it ran (peak_rss_growth_MiB), which must stay flat whatever
// the row count: each value goes to its file in blocks, never the whole table at once.
//
// Needs the test server: env=$(scripts/test-db start) && . "$env" &&
//   build/bench/dump_snapshots_bench
// MENDRAKE_BENCH_ROWS changes the row count, MENDRAKE_BENCH_VALUE_KIB the size of a value.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench_database.h"
#include "db/engine_config.h"
#include "memory_marks.h"
#include "runtime/diagnostic_log.h"
#include "support/test_database.h"
#include "support/test_installation.h"
#include "tasks/catalogue/mendrake_tasks.h"

namespace mendrake {
namespace {

using bench::ReadStatusKiB;
using bench::ResetPeakRss;

namespace fs = std::filesystem;

long EnvNumber(const char* name, long fallback) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::atol(value) : fallback;
}

long Rows() {
    return EnvNumber("MENDRAKE_BENCH_ROWS", 20000);
}
long ValueBytes() {
    return EnvNumber("MENDRAKE_BENCH_VALUE_KIB", 100) * 1024;
}

// The fresh database with its snapshots, made once for both benchmarks. Stored uncompressed
// (as the suite's snapshots, images, hardly compress), so the server reads the same bytes the
// files receive.
struct Fixture {
    test::TestDatabase db;

    Fixture() {
        const long md5PerValue = ValueBytes() / 16;
        db.Exec("ALTER TABLE snapshots ALTER COLUMN snapdata SET STORAGE EXTERNAL");
        db.Exec(
            "INSERT INTO snapshots (id, nodeid, snapdata) SELECT g, g, "
            "decode(repeat(md5(g::text), " +
            std::to_string(md5PerValue) + "), 'hex') FROM generate_series(1, " +
            std::to_string(Rows()) + ") g");
        db.Exec("VACUUM ANALYZE snapshots");
    }

    std::int64_t TotalBytes() const {
        return std::stoll(db.Scalar("SELECT sum(octet_length(snapdata)) FROM snapshots"));
    }

    static Fixture& Get() {
        static Fixture fixture;
        return fixture;
    }
};

void BM_DumpSnapshots(benchmark::State& state) {
    Fixture& f = Fixture::Get();
    TMendrakeTasks tasks([](const std::string&) {},
                         bench::EngineConfig(f.db, "dump snapshots bench", false));
    tasks.CheckConnection();
    const std::string folder = LogsDir() + "DBTableDump/snapshots";
    const long start = ResetPeakRss();
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(folder);
        state.ResumeTiming();
        tasks.RunTask("DumpSnapshots");
    }
    state.counters["peak_rss_growth_MiB"] = double(ReadStatusKiB("VmHWM:") - start) / 1024.0;
    state.SetBytesProcessed(state.iterations() * f.TotalBytes());
    fs::remove_all(folder);
}

std::string ShellQuote(const std::string& word) {
    std::string out = "'";
    for (char c : word)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// psql writing the values to a file with COPY; `format` "binary" sends them as their bytes,
// "text" in the hex form that every text-format result of bytea has.
void PsqlCopyTo(benchmark::State& state, const std::string& format) {
    Fixture& f = Fixture::Get();
    const auto& s = f.db.Server();
    test::TempFolder folder("mendrake-bench-copy");
    const std::string command =
        "PGPASSWORD=" + ShellQuote(s.password) + " " + ShellQuote(s.pgBin + "/psql") + " -X -q" +
        " -h " + ShellQuote(s.host) + " -p " + std::to_string(s.port) + " -U " +
        ShellQuote(s.user) + " -d " + ShellQuote(f.db.Name()) + " -c " +
        ShellQuote("COPY (SELECT snapdata FROM snapshots) TO STDOUT WITH (FORMAT " + format + ")") +
        " > " + ShellQuote(folder.Path() + "snapshots.out");
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0)
            throw std::runtime_error("psql failed: " + command);
    }
    state.SetBytesProcessed(state.iterations() * f.TotalBytes());
}

void BM_PsqlCopyTo(benchmark::State& state) {
    PsqlCopyTo(state, "binary");
}
void BM_PsqlCopyToText(benchmark::State& state) {
    PsqlCopyTo(state, "text");
}

BENCHMARK(BM_PsqlCopyTo)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PsqlCopyToText)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DumpSnapshots)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace mendrake

BENCHMARK_MAIN();
