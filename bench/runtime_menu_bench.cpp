// The runtime menu's integer renderer over a 640x480 overlay: every standard
// item, the menu open on its first section (the panel, the section list and
// a page of rows drawn each time); nothing allocated in the loop.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_allocs.h"
#include "psx_runtime_ui.h"

namespace {

int bench_get(void*, const MorvekRuntimeUiItem* it, int* out) {
    *out = it->min;
    return 1;
}

void BM_RuntimeMenuSoftware640x480(benchmark::State& state) {
    MorvekRuntimeUiStandardDesc d{};
    d.base.title = "Game menu";
    d.base.theme_id = "psx";
    d.base.get = bench_get;
    d.flags = ~0ull;
    d.view_modes = 6;
    MorvekRuntimeUi* ui = morvek_runtime_ui_create_standard(&d);
    if (!ui) {
        state.SkipWithError("no standard menu");
        return;
    }
    morvek_runtime_ui_open(ui);
    std::vector<uint32_t> px(640 * 480, 0xFF10151Cu);
    morvek_runtime_ui_render_argb8888(ui, px.data(), 640, 480, 640 * 4);
    const uint64_t news = g_bench_news.load();
    for (auto _ : state) {
        morvek_runtime_ui_render_argb8888(ui, px.data(), 640, 480, 640 * 4);
        benchmark::ClobberMemory();
    }
    state.counters["allocations"] = double(g_bench_news.load() - news);
    state.counters["rows"] = double(morvek_runtime_ui_view_row_count(ui));
    morvek_runtime_ui_destroy(ui);
}
BENCHMARK(BM_RuntimeMenuSoftware640x480)->Unit(benchmark::kMicrosecond);

}  // namespace
