// The launcher's start and idle costs. BM_LauncherCpuScore times the CPU
// test of the performance warning (fill_perf_warning) against the time the
// launcher takes to its first swap (`kestravo --launcher` on xvfb-run,
// LQV_SMOKE_FRAMES=2, read from its boot marks): goal a small share
// (`share` well under 1). BM_LauncherIdleWait times the frame loop's wait
// with no events: goal one wake per 16 ms wait (`ms_per_wake` about 16, no
// busy loop).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "launcher_bridge.h"
#include "psx_host_launcher_window.h"

namespace {

namespace fs = std::filesystem;

// Milliseconds from the program's first mark to mui:first_swap; negative when it did not run.
double first_swap_ms() {
    if (access("/usr/bin/xvfb-run", X_OK) != 0) return -1;
    const fs::path dir = fs::temp_directory_path() / ("kv_launcher_bench_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string bin = std::string(KV_BINARY_DIR) + "/app/kestravo";
    const std::string cmd = "cd '" + dir.string() + "' && env -i PATH=/usr/bin:/bin HOME='" + dir.string() +
                            "' SDL_AUDIODRIVER=dummy LIBGL_ALWAYS_SOFTWARE=1 LQV_SMOKE_FRAMES=2 "
                            "PSX_LAUNCHER_BOOT_TIMING=1 /usr/bin/xvfb-run -a '" +
                            bin + "' --launcher --bios '" + KV_BINARY_DIR + "/fixtures/bootrom.rom' --disc '" +
                            KV_BINARY_DIR + "/demo_disc/kestravo_demo.cue' 2>&1";
    double ms = -1;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, p)) {
            double total = 0;
            if (std::strstr(line, "mui:first_swap") &&
                std::sscanf(line, "[boot-timing] +%*f ms  total %lf", &total) == 1)
                ms = total;
        }
        pclose(p);
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return ms;
}

void BM_LauncherCpuScore(benchmark::State& state) {
    double score = 0, ms = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        score = launcher_cpu_score();
        ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        benchmark::DoNotOptimize(score);
    }
    const double swap = first_swap_ms();
    state.counters["score"] = score;
    state.counters["test_ms"] = ms;
    state.counters["first_swap_ms"] = swap;
    if (swap > 0) state.counters["share"] = ms / swap;
}
BENCHMARK(BM_LauncherCpuScore)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LauncherIdleWait(benchmark::State& state) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    std::string error;
    if (!psx_host_lwin_init(&error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    int wakes = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        benchmark::DoNotOptimize(psx_host_lwin_wait_event(16));
        ++wakes;
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    state.counters["ms_per_wake"] = wakes ? ms / wakes : 0;
    psx_host_lwin_quit(true);
}
BENCHMARK(BM_LauncherIdleWait)->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace
