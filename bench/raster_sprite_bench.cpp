// Software rasteriser at scale 1: rectangles, sprites of each texture depth
// and lines (console: about 66 Mpixels/s flat, 33 textured or Gouraud), and
// the state blob's save and load.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "sw_renderer.h"

namespace {

struct Rect {
    int x, y, w, h, u, v;
};

// A fixed mix of sprites, 8 to 64 pixels a side, inside the drawing area.
const std::vector<Rect>& rects() {
    static const std::vector<Rect> r = [] {
        std::vector<Rect> out;
        std::mt19937 rng(11);
        std::uniform_int_distribution<int> size(8, 64), x(0, 560), y(0, 190), uv(0, 191);
        for (int i = 0; i < 256; ++i) out.push_back(Rect{x(rng), y(rng), size(rng), size(rng), uv(rng), uv(rng)});
        return out;
    }();
    return r;
}

int64_t rect_pixels() {
    int64_t n = 0;
    for (const Rect& r : rects()) n += static_cast<int64_t>(r.w) * r.h;
    return n;
}

struct Line {
    int x0, y0, x1, y1;
};

// Lines of every direction, up to 200 pixels long.
const std::vector<Line>& lines() {
    static const std::vector<Line> l = [] {
        std::vector<Line> out;
        std::mt19937 rng(13);
        std::uniform_int_distribution<int> x(0, 600), y(0, 400), d(-200, 200);
        for (int i = 0; i < 256; ++i) {
            const int x0 = x(rng), y0 = y(rng);
            out.push_back(Line{x0, y0, x0 + d(rng), y0 + d(rng) / 2});
        }
        return out;
    }();
    return l;
}

int64_t line_pixels() {
    int64_t n = 0;
    for (const Line& l : lines()) n += std::max(std::abs(l.x1 - l.x0), std::abs(l.y1 - l.y0)) + 1;
    return n;
}

struct Vram {
    std::vector<uint16_t> vram = std::vector<uint16_t>(1024 * 512, 0);
    Vram() {
        sw_renderer_set_scale(1);
        sw_renderer_init(vram.data());
        for (size_t i = 0; i < vram.size(); ++i) vram[i] = static_cast<uint16_t>((i * 2654435761u) >> 7) | 1;
    }
};

// console_rate: the console's fill for the class at 1x (pixels a second);
// console_s, console seconds of fill drawn a second, is the multiple of it.
void rate(benchmark::State& state, int64_t pixels, double console_rate) {
    const double drawn = static_cast<double>(pixels) * static_cast<double>(state.iterations());
    state.counters["Mpixels"] = benchmark::Counter(drawn / 1e6, benchmark::Counter::kIsRate);
    state.counters["console_s"] = benchmark::Counter(drawn / console_rate, benchmark::Counter::kIsRate);
}

// Kind: 0 flat rectangle, 1-3 sprites of 4, 8 and 15 bits. Arg 1 draws
// semi-transparent (mode 0).
template <int Kind>
void BM_Rect(benchmark::State& state) {
    Vram v;
    sw_set_semi_transparency(static_cast<int>(state.range(0)), 0);
    sw_set_color_modulation(128, 128, 128, 0);
    const uint16_t page = static_cast<uint16_t>((Kind - 1) << 7 | 16);  // texture page at row 256
    for (auto _ : state) {
        for (const Rect& r : rects()) {
            if constexpr (Kind == 0) sw_draw_flat_rect(r.x, r.y, r.w, r.h, 0x1234);
            else sw_draw_textured_rect(r.x, r.y, r.w, r.h, r.u, r.v, 0, 480, page);
        }
        benchmark::ClobberMemory();
    }
    sw_set_semi_transparency(0, 0);
    rate(state, rect_pixels(), Kind == 0 ? 66e6 : 33e6);
}
BENCHMARK_TEMPLATE(BM_Rect, 0)->Name("BM_SwRectFlat")->Arg(0)->Arg(1);
BENCHMARK_TEMPLATE(BM_Rect, 1)->Name("BM_SwSprite4")->Arg(0)->Arg(1);
BENCHMARK_TEMPLATE(BM_Rect, 2)->Name("BM_SwSprite8")->Arg(0)->Arg(1);
BENCHMARK_TEMPLATE(BM_Rect, 3)->Name("BM_SwSprite15")->Arg(0)->Arg(1);

// Kind: 0 flat, 1 shaded. Arg 1 draws semi-transparent (mode 0).
template <int Kind>
void BM_Line(benchmark::State& state) {
    Vram v;
    sw_set_semi_transparency(static_cast<int>(state.range(0)), 0);
    for (auto _ : state) {
        for (const Line& l : lines()) {
            if constexpr (Kind == 0) sw_draw_line(l.x0, l.y0, l.x1, l.y1, 0x1234);
            else sw_draw_shaded_line(l.x0, l.y0, 0x001F, l.x1, l.y1, 0x7C00);
        }
        benchmark::ClobberMemory();
    }
    sw_set_semi_transparency(0, 0);
    rate(state, line_pixels(), Kind == 0 ? 66e6 : 33e6);
}
BENCHMARK_TEMPLATE(BM_Line, 0)->Name("BM_SwLineFlat")->Arg(0)->Arg(1);
BENCHMARK_TEMPLATE(BM_Line, 1)->Name("BM_SwLineShaded")->Arg(0)->Arg(1);

// One save and one load of the "PSXSWS1" blob.
void BM_SwBlobSaveLoad(benchmark::State& state) {
    Vram v;
    sw_renderer_set_scale(static_cast<int>(state.range(0)));
    std::vector<uint8_t> blob(sw_state_size());
    for (auto _ : state) {
        if (!sw_state_save(blob.data(), blob.size())) state.SkipWithError("save refused");
        if (!sw_state_load(blob.data(), blob.size())) state.SkipWithError("load refused");
        benchmark::ClobberMemory();
    }
    sw_renderer_set_scale(1);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(blob.size()) * 2);
}
BENCHMARK(BM_SwBlobSaveLoad)->Arg(1)->Arg(2)->ArgName("scale");

}  // namespace
