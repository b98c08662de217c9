// The diagnostics that write or wait: one freeze dump written with the
// published values (into a folder of its own, removed after each), and a
// debug-server poll with the server listening and nothing asked.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "psx_debug_server.h"
#include "psx_freeze.h"

namespace {

namespace fs = std::filesystem;

void BM_FreezeDumpWrite(benchmark::State& state) {
    const fs::path was = fs::current_path();
    const fs::path dir = fs::temp_directory_path() / ("kv_freeze_dump_bench_" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::current_path(dir);
    for (auto _ : state) {
        if (!freeze_dump_write_now(1)) {
            state.SkipWithError("no dump written");
            break;
        }
        state.PauseTiming();
        for (const fs::directory_entry& e : fs::directory_iterator(dir)) fs::remove(e.path());
        state.ResumeTiming();
    }
    fs::current_path(was);
    std::error_code ec;
    fs::remove_all(dir, ec);
}
BENCHMARK(BM_FreezeDumpWrite)->Unit(benchmark::kMicrosecond);

void BM_DebugServerPollIdle(benchmark::State& state) {
    // A port of this process's own, away from the usual 4370.
    if (!debug_server_init(20000 + int(getpid() % 20000))) return state.SkipWithError("no loopback port");
    for (auto _ : state) debug_server_poll();
    debug_server_shutdown();
}
BENCHMARK(BM_DebugServerPollIdle);

}  // namespace
