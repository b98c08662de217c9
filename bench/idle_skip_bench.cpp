// Host time of a 600-vblank wait (10 s of guest time: a RAM poll for each
// vertical blank and a counted delay loop after it) on the whole console,
// without idle skip (arg 0) and with it (arg 1). Both leave the same machine
// (tests/interp/idle_skip_test.cpp); this measures what skipping saves.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "interp_harness.h"
#include "psx_clock.h"
#include "psx_console.h"
#include "psx_idle_skip.h"
#include "psx_scheduler.h"

namespace {

void BM_IdleWait600Vblanks(benchmark::State& state) {
    const std::string dir = std::string(KV_BINARY_DIR) + "/fixtures/";
    const std::string rom = dir + "bootrom.rom";
    const std::vector<uint8_t> exe = kvtest::read_file(dir + "idle_wait.exe");
    if (exe.empty()) {
        state.SkipWithError("fixtures missing: build mips_bootrom and mips_idle_wait");
        return;
    }
    uint64_t cycles = 0, skips = 0;
    for (auto _ : state) {
        char err[256] = {};
        const PsxConsoleConfig config = {.bios_path = rom.c_str(), .disc_path = nullptr};
        if (!psx_console_init(&config, err, sizeof err) ||
            !psx_console_load_exe(exe.data(), exe.size(), nullptr, err, sizeof err)) {
            state.SkipWithError(err);
            return;
        }
        g_idle_skip_enabled = (int32_t)state.range(0);
        psx_idle_skip_reset(psx_get_cycle_count());
        const uint64_t skips0 = g_idle_skip_count;
        const auto t0 = std::chrono::steady_clock::now();
        psx_scheduler_run(psx_console_cpu());
        psx_cyc_batch_flush();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        cycles += psx_get_cycle_count();
        skips += g_idle_skip_count - skips0;
        psx_console_shutdown();
        g_idle_skip_enabled = 0;
    }
    state.counters["guest_realtime_x"] = benchmark::Counter((double)cycles / 33868800.0, benchmark::Counter::kIsRate);
    state.counters["skips_per_run"] = (double)skips / (double)state.iterations();
}
BENCHMARK(BM_IdleWait600Vblanks)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
