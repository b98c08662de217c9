// One OpenGL present of a changed 320x240 frame (quad from the scaled copy,
// composition, swap) into a 960x720 pbuffer at 1x, 4x and 8x on llvmpipe
// (goal: under 3 ms each), and the present of an unchanged frame, which
// decides before any GL call (the GL table is emptied around it); and the
// 1920x1080 present under the open game menu, which darkens the picture in
// the same pass (against the same present without the dim).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_gl.h"
#include "gl/gl_internal.h"
#include "gl_renderer.h"
#include "gr_backend.h"
#include "psx_gl_host.h"

namespace {

std::vector<uint16_t>& present_bench_vram() {
    static std::vector<uint16_t> v(1024 * 512);
    return v;
}

// A context at `scale` with a frame in VRAM and its GPU copy; false skips.
bool open_context(benchmark::State& state, int scale, int w = 960, int h = 720) {
    setenv("GALLIUM_DRIVER", "llvmpipe", 0);
    std::vector<uint16_t>& vram = present_bench_vram();
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) vram[y * 1024 + x] = uint16_t((x * 7 + y * 3) & 0x7FFF);
    GL_BACKEND.init(vram.data());
    GL_BACKEND.set_scale(scale);
    gl_host_egl_set_size(w, h);
    const int ok = bench_gl_init_quiet(gl_host_egl());
    if (!ok) state.SkipWithError("no OpenGL context");
    return ok != 0;
}

void close_context() {
    gl_renderer_shutdown();
    gl_host_egl_set_size(16, 16);
    GL_BACKEND.set_scale(1);
}

void BM_GlPresentChangedFrame(benchmark::State& state) {
    if (!open_context(state, int(state.range(0)))) return;
    up_add(0, 0, 319, 239);
    using Finish = void (*)();
    const auto finish = reinterpret_cast<Finish>(gl_host_egl()->get_proc("glFinish"));
    // The first present also sends all of VRAM up at scale: not what a frame costs.
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    finish();
    for (auto _ : state) {
        for (uint64_t& band : g_glcoh.present_dirty) band = ~0ull;  // the guest drew the whole frame
        if (gl_renderer_present_vram(0, 0, 320, 240, 0, 0) != 1) {
            state.SkipWithError("the changed frame was not presented");
            break;
        }
        finish();  // the present's work done, not only queued
    }
    close_context();
}
BENCHMARK(BM_GlPresentChangedFrame)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

float s_bench_dim = 0;
const uint8_t* no_image(int*, int*) { return nullptr; }
int no_menu(int, int) { return 0; }
int menu_hidden() { return 0; }
const uint8_t* no_rewind(int*, double*) { return nullptr; }
int not_due() { return 0; }
void presented() {}
float bench_dim() { return s_bench_dim; }

// Arg 1: the menu's backdrop (150 of 255, its default) taken by the present.
void BM_GlPresentMenuBackdrop1080p(benchmark::State& state) {
    if (!open_context(state, 1, 1920, 1080)) return;
    static const GlOverlayOps kOps = {.osd_image = no_image,
                                      .volume_image = no_image,
                                      .menu_image = no_image,
                                      .menu_draw = no_menu,
                                      .rewind_image = no_rewind,
                                      .needs_present = not_due,
                                      .presented = presented,
                                      .menu_shows = menu_hidden,
                                      .backdrop_dim = bench_dim};
    gl_renderer_attach_overlay(&kOps);
    s_bench_dim = state.range(0) ? 150.0f / 255.0f : 0.0f;
    up_add(0, 0, 319, 239);
    using Finish = void (*)();
    const auto finish = reinterpret_cast<Finish>(gl_host_egl()->get_proc("glFinish"));
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    finish();
    for (auto _ : state) {
        for (uint64_t& band : g_glcoh.present_dirty) band = ~0ull;
        if (gl_renderer_present_vram(0, 0, 320, 240, 0, 0) != 1) {
            state.SkipWithError("the frame was not presented");
            break;
        }
        finish();
    }
    gl_renderer_attach_overlay(nullptr);
    s_bench_dim = 0;
    close_context();
}
BENCHMARK(BM_GlPresentMenuBackdrop1080p)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GlPresentUnchangedFrame(benchmark::State& state) {
    if (!open_context(state, 1)) return;
    up_add(0, 0, 319, 239);
    gl_renderer_invalidate_present();
    // The forced presents after a context comes up, then the first skip.
    for (int i = 0; i < 32 && gl_renderer_present_vram(0, 0, 320, 240, 0, 0) != 0; ++i) {}
    // Any GL call from here on would jump through a null entry.
    const GlProcs loaded = g_glp;
    g_glp = GlProcs{};
    for (auto _ : state)
        if (gl_renderer_present_vram(0, 0, 320, 240, 0, 0) != 0) {
            state.SkipWithError("an unchanged frame was drawn");
            break;
        }
    g_glp = loaded;
    close_context();
}
BENCHMARK(BM_GlPresentUnchangedFrame);

}  // namespace
