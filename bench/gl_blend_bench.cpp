// Blended textured sprites on a hidden EGL context (llvmpipe), at 1x and 4x:
// a frame of 48 batches, each a flat rectangle then a row of semi-transparent
// sprites over it, so every blended batch follows queued work. The blend
// reads its destination in place (in_place 1, where the GL has framebuffer
// fetch) or from a copy taken before the batch (0); a present and a finish
// each frame.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bench_gl.h"
#include "gl/gl_internal.h"
#include "gl_renderer.h"
#include "gr_backend.h"
#include "psx_gl_host.h"

namespace {

void BM_GlBlendedSprites(benchmark::State& state) {
    static std::vector<uint16_t> vram(1024 * 512);
    setenv("GALLIUM_DRIVER", "llvmpipe", 0);
    GL_BACKEND.init(vram.data());
    GL_BACKEND.set_scale(int(state.range(0)));
    if (!bench_gl_init_quiet(gl_host_fake())) return state.SkipWithError("no OpenGL context");
    if (state.range(1) && !g_gl.dest_fetch) {
        gl_renderer_shutdown();
        return state.SkipWithError("no framebuffer fetch");
    }
    g_gl.dest_fetch = int(state.range(1));
    static uint16_t texels[64 * 64];
    for (int i = 0; i < 64 * 64; ++i) texels[i] = uint16_t(0x8000 | ((i * 2654435761u) >> 17));
    GL_BACKEND.set_draw_area(0, 0, 1023, 511);
    GL_BACKEND.vram_transfer_in(640, 0, 64, 64, texels);
    GL_BACKEND.set_color_modulation(128, 128, 128, 1);
    constexpr uint16_t kPage = 10 | (2 << 7);
    uint16_t colour = 0;
    for (auto _ : state) {
        for (int b = 0; b < 48; ++b) {
            const int y = (b % 12) * 20, x = (b / 12) * 80;
            GL_BACKEND.set_semi_transparency(0, 0);
            GL_BACKEND.draw_flat_rect(x, y, 80, 20, colour++ & 0x7FFF);
            GL_BACKEND.set_semi_transparency(1, b & 3);
            for (int i = 0; i < 4; ++i) GL_BACKEND.draw_textured_rect(x + i * 20, y, 18, 18, i * 8, b, 0, 0, kPage);
        }
        gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
        g_glp.p_glFinish();
    }
    GL_BACKEND.set_semi_transparency(0, 0);
    gl_renderer_shutdown();
    GL_BACKEND.set_scale(1);
}
BENCHMARK(BM_GlBlendedSprites)
    ->ArgsProduct({{1, 4}, {0, 1}})
    ->ArgNames({"scale", "in_place"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
