// Widescreen site lookups as the interpreter asks them: a binary search of a
// full 256-entry address list on every candidate instruction, a linear
// keyed scan of 256 entries that misses, and the screen-cull detection
// cache on a hit and on a miss (a 257-word scan of the code around the PC);
// the native-wide present against the 4:3 one.
#include <benchmark/benchmark.h>

#include <vector>

#include "interp_harness.h"
#include "psx_code_tracking.h"
#include "psx_gpu.h"
#include "psx_widescreen.h"
#include "psx_ws_engine.h"

namespace {

std::vector<uint32_t> full_list(uint32_t base) {
    std::vector<uint32_t> v;
    for (uint32_t i = 0; i < 256; ++i) v.push_back(base + 8 * i);
    return v;
}

void BM_WsSiteLookup(benchmark::State& state) {
    const std::vector<uint32_t> sites = full_list(0x80010000u);
    gpu_ws_set_cull_screen_x_sites(sites.data(), 256);
    uint32_t pc = 0x80010000u, hits = 0;
    for (auto _ : state) {
        hits += uint32_t(psx_ws_is_cull_screen_x_site(pc));
        pc = 0x80010000u + ((pc + 4) & 0xFFFu);
    }
    benchmark::DoNotOptimize(hits);
    gpu_ws_engine_reset();
}
BENCHMARK(BM_WsSiteLookup);

void BM_WsKeyedScanMiss(benchmark::State& state) {
    const std::vector<uint32_t> sites = full_list(0x80010000u);
    const std::vector<uint32_t> words(256, 0x0082102Au);  // slt v0, a0, v0
    const std::vector<int32_t> keep(256, 1);
    gpu_ws_set_cull_keep_sites(sites.data(), words.data(), keep.data(), 256);
    uint32_t out = 0, hits = 0;
    for (auto _ : state) hits += uint32_t(psx_ws_cull_keep_site(0x80020000u, 0x0082102Au, 0, &out));
    benchmark::DoNotOptimize(hits);
    gpu_ws_engine_reset();
}
BENCHMARK(BM_WsKeyedScanMiss);

// Arg 0: the same PC every time (a hit); arg 1: the code generation moves
// each time (a miss and a rescan).
void BM_WsCullDetection(benchmark::State& state) {
    CPUState ctx;
    if (!kvtest::machine_reset(&ctx)) {
        state.SkipWithError("machine reset failed");
        return;
    }
    const uint16_t w[] = {320, 321}, h[] = {224, 241};
    psx_ws_set_auto_cull(1, w, 2, h, 2);
    uint32_t found = 0;
    for (auto _ : state) {
        if (state.range(0) == 1) ++g_dirty_ram_code_gen;
        found += uint32_t(ws_cull_site(0x80010400u));
    }
    benchmark::DoNotOptimize(found);
    gpu_ws_engine_reset();
}
BENCHMARK(BM_WsCullDetection)->Arg(0)->Arg(1);

// The presented picture of a 320-wide display: arg 0 the 4:3 rows from
// VRAM, arg 1 native wide at 16:9 (426 columns: the bands from the wide
// surface, the frame from VRAM).
void BM_WsNativeWidePresent(benchmark::State& state) {
    CPUState ctx;
    if (!kvtest::machine_reset(&ctx)) {
        state.SkipWithError("machine reset failed");
        return;
    }
    gpu_write_gp1(0x08000001u);
    gpu_write_gp1(0x06C60260u);
    gpu_write_gp1(0x07042018u);
    gpu_write_gp1(0x03000000u);
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0, 0, state.range(0) == 1 ? 2 : 0);
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    std::vector<uint32_t> out(size_t(426) * 512);
    int w = 0, h = 0;
    for (auto _ : state) {
        if (!ws_nw_render_present(&info, out.data(), 1, &w, &h))
            for (int y = 0; y < info.height; ++y) gpu_display_row_argb(&info, y, out.data() + size_t(y) * 320, 320);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["width"] = double(ws_nw_present_width());
    gpu_ws_engine_reset();
}
BENCHMARK(BM_WsNativeWidePresent)->Arg(0)->Arg(1);

}  // namespace
