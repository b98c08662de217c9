// Software rasteriser fill rate at scale 1 (the console manages about 66
// Mpixels/s flat and 33 Mpixels/s Gouraud or textured). Arg 1 draws
// semi-transparent (mode 0).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "sw_renderer.h"

namespace {

// Measures how fast the software rasteriser fills triangles, in pixels a second and as a multiple
// of the console's rate. One fixed set of 256 triangles serves every kind of drawing, and its
// pixel count is taken once, then multiplied by the iterations. The renderer draws into the VRAM
// bound last, so a run binds a blank buffer for the count and then the patterned one, which also
// supplies the textures.
struct Tri {
    int x[3], y[3];
};

// A fixed mix of screen-sized triangles, 8 to 96 pixels across.
const std::vector<Tri>& triangles() {
    static const std::vector<Tri> tris = [] {
        std::vector<Tri> t;
        std::mt19937 rng(7);
        std::uniform_int_distribution<int> pos(0, 320), size(8, 96);
        for (int i = 0; i < 256; ++i) {
            const int cx = pos(rng), cy = pos(rng) % 240, s = size(rng);
            // The second corner sits s rows below the first and the third within s of it, so with
            // s = 8 a triangle spans at most 16 pixels each way. Corners can have negative
            // coordinates.
            std::uniform_int_distribution<int> d(-s, s);
            t.push_back(Tri{{cx, cx + d(rng), cx + d(rng)}, {cy, cy + s, cy + d(rng)}});
        }
        return t;
    }();
    return tris;
}

// Pixels the set covers, counted once by drawing on a blank VRAM.
int64_t covered_pixels(std::vector<uint16_t>& vram) {
    // Shared by all kinds and runs: once it is set, later calls neither clear nor read `vram`.
    static int64_t n = -1;
    if (n >= 0) return n;
    n = 0;
    for (const Tri& t : triangles()) {
        // Clearing before each triangle counts an overlapped pixel once per triangle, just as the
        // timed loop draws it. `vram` must be the bound buffer, or the scan misses the drawing.
        std::fill(vram.begin(), vram.end(), 0);
        sw_draw_flat_triangle(t.x[0], t.y[0], t.x[1], t.y[1], t.x[2], t.y[2], 1);
        for (uint16_t p : vram) n += p != 0;
    }
    std::fill(vram.begin(), vram.end(), 0);
    return n;
}

struct Setup {
    std::vector<uint16_t> vram = std::vector<uint16_t>(1024 * 512, 0);
    Setup() {
        sw_renderer_set_scale(1);
        sw_renderer_init(vram.data());
        // The low bit keeps every pixel non-zero, since the console treats a texel of 0x0000 as
        // transparent.
        for (size_t i = 0; i < vram.size(); ++i) vram[i] = static_cast<uint16_t>((i * 2654435761u) >> 7) | 1;
    }
};

// Kind: 0 flat, 1 Gouraud, 2 direct-colour texture, 3 4-bit, 5 8-bit; any other value, registered
// as 4, is shaded and textured. The choice is made at compile time, so the timed loop carries no
// branch for it.
template <int Kind>
void BM_TriangleFill(benchmark::State& state) {
    Setup s;
    const int mode = static_cast<int>(state.range(0));  // 0 opaque, 1 semi-transparent mode 0
    std::vector<uint16_t> blank(1024 * 512, 0);
    // covered_pixels wipes the buffer it counts in; doing that in s.vram would erase the texture
    // pattern.
    sw_renderer_rebind_vram(blank.data());
    const int64_t px = covered_pixels(blank);
    sw_renderer_rebind_vram(s.vram.data());
    sw_set_semi_transparency(mode, 0);
    // Bits 7 and 8 hold the texture depth and bit 4 selects row 256, giving 272 here, then 16 and
    // 144.
    const uint16_t page = 2u << 7 | 16;  // direct-colour texture at row 256
    const uint16_t page4 = 16;  // 4-bit texture
    const uint16_t page8 = 1u << 7 | 16;  // 8-bit texture
    for (auto _ : state) {
        for (const Tri& t : triangles()) {
            if constexpr (Kind == 0) sw_draw_flat_triangle(t.x[0], t.y[0], t.x[1], t.y[1], t.x[2], t.y[2], 0x1234);
            else if constexpr (Kind == 1)
                sw_draw_gouraud_triangle(t.x[0], t.y[0], 0x001F, t.x[1], t.y[1], 0x03E0, t.x[2], t.y[2], 0x7C00);
            else if constexpr (Kind == 2)
                sw_draw_textured_triangle(t.x[0], t.y[0], 0, 0, t.x[1], t.y[1], 255, 10, t.x[2], t.y[2], 30, 255, 0,
                                          480, page);
            else if constexpr (Kind == 3)
                sw_draw_textured_triangle(t.x[0], t.y[0], 0, 0, t.x[1], t.y[1], 255, 10, t.x[2], t.y[2], 30, 255, 0,
                                          480, page4);
            else if constexpr (Kind == 5)
                sw_draw_textured_triangle(t.x[0], t.y[0], 0, 0, t.x[1], t.y[1], 255, 10, t.x[2], t.y[2], 30, 255, 0,
                                          480, page8);
            else
                sw_draw_shaded_textured_triangle(t.x[0], t.y[0], 0, 0, 0x808080, t.x[1], t.y[1], 255, 10, 0x40FF40,
                                                 t.x[2], t.y[2], 30, 255, 0x2020FF, 0, 480, page, 0);
        }
        benchmark::ClobberMemory();
    }
    sw_set_semi_transparency(0, 0);
    // px comes from flat drawing for every kind. At 660 Mpixels a second, console_s reads 10 for
    // flat and 20 for the rest.
    state.counters["Mpixels"] = benchmark::Counter(
        static_cast<double>(px) * static_cast<double>(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
    // Console seconds of fill drawn a second: the multiple of the console at 1x.
    state.counters["console_s"] = benchmark::Counter(
        static_cast<double>(px) * static_cast<double>(state.iterations()) / (Kind == 0 ? 66e6 : 33e6),
        benchmark::Counter::kIsRate);
}

BENCHMARK_TEMPLATE(BM_TriangleFill, 0)->Name("BM_SwTriangleFlat")->Arg(0)->Arg(1);
BENCHMARK_TEMPLATE(BM_TriangleFill, 1)->Name("BM_SwTriangleGouraud")->Arg(0)->Arg(1);
BENCHMARK_TEMPLATE(BM_TriangleFill, 2)->Name("BM_SwTriangleTextured15")->Arg(0)->Arg(1);
BENCHMARK_TEMPLATE(BM_TriangleFill, 3)->Name("BM_SwTriangleTextured4")->Arg(0)->Arg(1);
BENCHMARK_TEMPLATE(BM_TriangleFill, 5)->Name("BM_SwTriangleTextured8")->Arg(0)->Arg(1);
BENCHMARK_TEMPLATE(BM_TriangleFill, 4)->Name("BM_SwTriangleShadedTextured")->Arg(0)->Arg(1);

}  // namespace
