// The frame pacer on the host's clock: the guest rate it holds frames to at
// the display period and under fast forward (4x), measured in one run so the
// ratio compares like with like on a noisy host.
#include <benchmark/benchmark.h>

#include "psx_frame_pacing.h"
#include "psx_host_time.h"
#include "psx_speed_modes.h"

namespace {

double seconds_since(uint64_t t0) { return double(psx_host_perf_counter() - t0) / double(psx_host_perf_frequency()); }

void BM_FramePacerFastForwardRate(benchmark::State& state) {
    constexpr int kNormalFrames = 15, kFastFrames = 60;
    double normal_s = 0, fast_s = 0;
    for (auto _ : state) {
        speed_modes_reset();
        s_frame_pacer = FramePacer{};
        frame_pacer_wait(&s_frame_pacer, kNtscFramePeriodMs);  // starts the schedule
        uint64_t t0 = psx_host_perf_counter();
        for (int i = 0; i < kNormalFrames; ++i) frame_pacer_wait(&s_frame_pacer, kNtscFramePeriodMs);
        normal_s += seconds_since(t0);
        SpeedModeInput in{};
        in.fast_forward = 1;
        in.ff_speed = 4.0;
        SpeedModeResult r{};
        t0 = psx_host_perf_counter();
        for (int i = 0; i < kFastFrames; ++i) speed_modes_pace_step(&in, kNtscFramePeriodMs, &r);
        fast_s += seconds_since(t0);
    }
    const double n = double(state.iterations());
    const double normal_hz = normal_s > 0 ? kNormalFrames * n / normal_s : 0;
    const double fast_hz = fast_s > 0 ? kFastFrames * n / fast_s : 0;
    state.counters["normal_hz"] = normal_hz;
    state.counters["fast_hz"] = fast_hz;
    state.counters["ratio"] = normal_hz > 0 ? fast_hz / normal_hz : 0;
    speed_modes_reset();
    s_frame_pacer = FramePacer{};
}
BENCHMARK(BM_FramePacerFastForwardRate)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
