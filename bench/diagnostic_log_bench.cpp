// Lines per second of the diagnostic log: every line is one open, append and close of the file,
// as the log promises, so the figure is mostly the cost of those system calls.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "runtime/diagnostic_log.h"
#include "support/scratch_folder.h"

namespace mendrake {
namespace {

struct SharedLog {
    test::ScratchFolder folder;
    DiagnosticLog log{{folder.Path() + "Logs/", "mendrake-bench [1.0.0.0]", {}}};
};

std::unique_ptr<SharedLog> g_shared;

void BM_LogToFile(benchmark::State& state) {
    if (state.thread_index() == 0)
        g_shared = std::make_unique<SharedLog>();
    // A typical task line; numbered so that the duplicate filter does not shorten it.
    const std::string text = "SQL: DELETE FROM helpdeskticket WHERE id IN (SELECT id FROM old) #" +
                             std::to_string(state.thread_index()) + "-";
    std::uint64_t n = 0;
    for (auto _ : state) {
        g_shared->log.Log(text + std::to_string(n++));
    }
    // items_per_second is the total of all threads: lines per second written to the file.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_LogToFile)->Threads(1)->Threads(2)->UseRealTime();

void BM_DuplicateFiltered(benchmark::State& state) {
    SharedLog shared;
    for (auto _ : state)
        shared.log.Log("Connecting to database...");
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_DuplicateFiltered);

}  // namespace
}  // namespace mendrake

BENCHMARK_MAIN();
