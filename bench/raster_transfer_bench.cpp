// Software rasteriser VRAM transfers and display output conversion.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "sw_renderer.h"

namespace {

// Times copies into VRAM, whole and for one 256 x 256 block, and the conversion of a 320 x 240
// area to 32-bit output pixels. Each benchmark hands its own buffer to the renderer before its
// loop. The scale is renderer state that outlasts a benchmark.
void BM_SwFullVramTransferIn(benchmark::State& state) {
    std::vector<uint16_t> vram(1024 * 512, 0), src(1024 * 512);
    // The odd multiplier takes the low 16 bits through all 65,536 values, eight times over the
    // buffer.
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint16_t>(i * 40503u);
    sw_renderer_init(vram.data());
    sw_renderer_set_scale(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        sw_vram_transfer_in(0, 0, 1024, 512, src.data());
        benchmark::ClobberMemory();
    }
    // The display benchmark sets no scale itself, so a 2 left here would carry into it.
    sw_renderer_set_scale(1);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 1024 * 512 * 2);
}
BENCHMARK(BM_SwFullVramTransferIn)->Arg(1)->Arg(2)->ArgName("scale");

void BM_SwVramTransferInRect(benchmark::State& state) {
    std::vector<uint16_t> vram(1024 * 512, 0), src(256 * 256, 0x1234);
    sw_renderer_init(vram.data());
    sw_renderer_set_scale(1);
    for (auto _ : state) {
        // Covers columns 512 to 767 and rows 256 to 511, ending exactly at VRAM's bottom edge.
        sw_vram_transfer_in(512, 256, 256, 256, src.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 256 * 256 * 2);
}
BENCHMARK(BM_SwVramTransferInRect);

void BM_SwRenderDisplay320x240(benchmark::State& state) {
    std::vector<uint16_t> vram(1024 * 512);
    for (size_t i = 0; i < vram.size(); ++i) vram[i] = static_cast<uint16_t>(i * 2654435761u >> 5);
    sw_renderer_init(vram.data());
    std::vector<uint32_t> out(320 * 240);
    for (auto _ : state) {
        benchmark::DoNotOptimize(sw_render_display(out.data(), 320 * 4, 0, 0, 320, 240));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 320 * 240);
}
BENCHMARK(BM_SwRenderDisplay320x240);

}  // namespace
