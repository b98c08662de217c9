// On-screen messages and the volume bar: a message that changes every frame
// (its image rebuilt) composited with the bar onto a 320x240 capture and a
// 1080p frame; the loop must allocate nothing.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_allocs.h"
#include "psx_host_osd.h"

namespace {

uint64_t s_now = 1000;
uint64_t bench_clock() { return s_now; }

void BM_OsdRebuildAndComposite(benchmark::State& state) {
    const int w = int(state.range(0)), h = int(state.range(1));
    std::vector<uint32_t> frame(size_t(w) * h, 0xFF204060u);
    host_osd_reset();
    static const HostOsdClockOps kBenchClock = {.now_ms = bench_clock};
    host_osd_attach_clock(&kBenchClock);
    const char* texts[2] = {"State saved to slot 1", "Volume: 70% (keypad + and -)"};
    host_osd_push(texts[0], 2000);
    host_osd_show_volume(50, 2000);
    host_osd_composite(frame.data(), w, h, w);
    const uint64_t news = g_bench_news.load();
    uint64_t i = 0;
    for (auto _ : state) {
        host_osd_push(texts[++i & 1], 2000);
        host_osd_show_volume(int(i % 101), 2000);
        benchmark::DoNotOptimize(host_osd_composite(frame.data(), w, h, w));
        benchmark::ClobberMemory();
    }
    state.counters["allocations"] = double(g_bench_news.load() - news);
    host_osd_reset();
}
BENCHMARK(BM_OsdRebuildAndComposite)->Args({320, 240})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);

}  // namespace
