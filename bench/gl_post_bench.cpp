// FXAA over the presented rectangle of a window, with its copy of the
// window: 960x720 and 1920x1080 (a 1440x1080 picture) on llvmpipe with 8
// threads; goals: under 6 ms and 16 ms.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_gl.h"
#include "gl/gl_internal.h"
#include "gl/gl_post_run.h"
#include "gl/gl_present.h"
#include "gl_post.h"
#include "gr_backend.h"
#include "psx_gl_host.h"

namespace {

void BM_GlFxaaPresentedRect(benchmark::State& state) {
    const int W = int(state.range(0)), H = int(state.range(1));
    setenv("GALLIUM_DRIVER", "llvmpipe", 0);
    setenv("LP_NUM_THREADS", "8", 0);
    static std::vector<uint16_t> vram(1024 * 512);
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) vram[y * 1024 + x] = uint16_t(((x / 5 + y / 7) & 1) ? 0x7FFF : 0x0421);
    GL_BACKEND.init(vram.data());
    gl_host_egl_set_size(W, H);
    const int ok = bench_gl_init_quiet(gl_host_egl());
    if (!ok) {
        gl_host_egl_set_size(16, 16);
        state.SkipWithError("no OpenGL context");
        return;
    }
    using Finish = void (*)();
    const auto finish = reinterpret_cast<Finish>(gl_host_egl()->get_proc("glFinish"));
    up_add(0, 0, 319, 239);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);  // the picture in the window
    const GlViewport vp = gl_fit_viewport(W, H, 4, 3);
    gl_renderer_set_post_aa(1);
    const uint64_t before = gl_renderer_post_aa_passes();
    for (auto _ : state) {
        pres_record(0, 0, 0, 320, 240, vp.x, vp.y, vp.w, vp.h);
        finish();
    }
    if (gl_renderer_post_aa_passes() == before) state.SkipWithError("FXAA did not run");
    gl_renderer_set_post_aa(0);
    gl_renderer_shutdown();
    gl_host_egl_set_size(16, 16);
}
BENCHMARK(BM_GlFxaaPresentedRect)->Args({960, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
