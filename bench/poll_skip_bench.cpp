// Guest busy waits (fixture poll_wait), about two guest seconds each: arg
// `wait` 1 waits on GPUSTAT bit 31 in an interlaced frame, 2 on timer 2's
// count; `skip` runs the block path with poll skip off (0) or on (1).
// guest_realtime_x is guest cycles per host second over the console's
// 33,868,800; iterations_per_skip and skipped_share say how the skips went.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "interp_harness.h"
#include "interp_session.h"
#include "psx_gpu.h"
#include "psx_interp.h"
#include "psx_io.h"
#include "psx_poll_skip.h"
#include "psx_timers.h"

namespace {

std::string fixture(const char* name) { return std::string(KV_BINARY_DIR) + "/fixtures/" + name; }

void BM_PollWait(benchmark::State& state) {
    const std::vector<uint8_t> rom = kvtest::read_file(fixture("bootrom.rom"));
    const std::vector<uint8_t> exe = kvtest::read_file(fixture("poll_wait.exe"));
    if (rom.empty() || exe.empty()) {
        state.SkipWithError("fixtures missing: build mips_bootrom and mips_poll_wait");
        return;
    }
    kvtest::SessionOptions opt;
    opt.program_arg = (uint32_t)state.range(0);
    // The counters and the GPU the waits read.
    opt.before_run = [] {
        timers_init();
        gpu_init();
    };
    const int32_t block = interp_set_block_path(1);
    const int32_t skip = psx_poll_skip_set((int32_t)state.range(1));
    CPUState ctx;
    uint64_t cycles = 0;
    PsxPollSkipStats s0, s1;
    psx_poll_skip_stats(&s0);
    for (auto _ : state) {
        const kvtest::SessionResult r = kvtest::run_session(&ctx, rom, exe, opt);
        if (!r.ok) {
            state.SkipWithError(r.error.c_str());
            break;
        }
        cycles += r.cycles;
        state.SetIterationTime(r.run_seconds);
    }
    psx_poll_skip_stats(&s1);
    psx_poll_skip_set(skip);
    interp_set_block_path(block);
    psx_io_attach_gpu(nullptr);
    state.counters["guest_realtime_x"] = benchmark::Counter((double)cycles / 33868800.0, benchmark::Counter::kIsRate);
    state.counters["guest_s_per_run"] = (double)cycles / 33868800.0 / (double)state.iterations();
    // How the skips went: loop iterations a skip, the share of guest time skipped.
    if (s1.skips > s0.skips)
        state.counters["iterations_per_skip"] = (double)(s1.iterations - s0.iterations) / (double)(s1.skips - s0.skips);
    state.counters["skipped_share"] = (double)(s1.cycles - s0.cycles) / (double)(cycles ? cycles : 1);
}
BENCHMARK(BM_PollWait)
    ->ArgsProduct({{1, 2}, {0, 1}})
    ->ArgNames({"wait", "skip"})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

}  // namespace
