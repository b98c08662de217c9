// A packet-tag lookup as the GPU makes it for every drawing command: a
// 12-word command (a shaded textured quad) whose key shares its home slot
// with seven other tagged packets, so the scan walks all 8 probes; the
// command's words are hashed once (each iteration starts a new command).
// Arg 0: the HUD-anchor lookup finds it at the last probe (a hit); arg 1:
// the screen-tag question for an untagged command (both passes, 16 probes,
// no hash: sprite tags carry no words). Allocations are counted.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench_allocs.h"
#include "interp_harness.h"
#include "psx_debug.h"
#include "psx_gpu.h"
#include "psx_memory.h"
#include "psx_ws_engine.h"
#include "psx_ws_tags.h"

namespace {

constexpr uint32_t kNode = 0x80100000u, kStride = 0x4000u;  // one home slot

void packet(uint32_t node, uint32_t x) {
    psx_write_word(node, 12u << 24);
    psx_write_word(node + 4, 0x3C808080u);
    for (uint32_t i = 1; i < 12; ++i) psx_write_word(node + 4 + 4 * i, x + i);
}

void BM_WsTagLookup(benchmark::State& state) {
    CPUState ctx;
    if (!kvtest::machine_reset(&ctx)) {
        state.SkipWithError("no machine");
        return;
    }
    gpu_write_gp1(0x06C60260u);
    gpu_ws_configure(16, 9, 0x80090000u, 0, 1);
    ws_tags_reset();
    const uint64_t frame0 = s_frame_count;
    s_frame_count = 100;
    for (uint32_t i = 0; i < 8; ++i) {
        packet(kNode + i * kStride, i);
        gpu_ws_tag_hud_prim(kNode + i * kStride, 1);
    }
    const uint32_t target = state.range(0) == 0 ? kNode + 7 * kStride : kNode + 8 * kStride;
    packet(target, 7);
    uint32_t words[12];
    const uint32_t n = ws_hud_command_words(target, words);
    int found = 0;
    const uint64_t news = g_bench_news.load();
    for (auto _ : state) {
        ws_tags_begin_command(target + 4, words, n);
        int32_t anchor = 0, projected = 0;
        found += state.range(0) == 0 ? ws_explicit_hud_anchor_ex(&anchor, &projected) : psx_ws_prim_is_tagged();
        benchmark::DoNotOptimize(anchor);
    }
    state.counters["allocations"] = double(g_bench_news.load() - news);
    state.counters["found"] = benchmark::Counter(double(found), benchmark::Counter::kAvgIterations);
    ws_tags_reset();
    gpu_ws_engine_reset();
    s_frame_count = frame0;
}
BENCHMARK(BM_WsTagLookup)->Arg(0)->Arg(1);

}  // namespace
