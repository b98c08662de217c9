// The OpenGL context with all its resources on a hidden EGL context (the goal
// on llvmpipe: within 0.5 s at 4x), and the direct table's state slots,
// without and with a live context, against the software table's (goal:
// within 2x).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_gl.h"
#include "gl_renderer.h"
#include "gr_backend.h"
#include "psx_gl_host.h"
#include "sw_renderer.h"

namespace {

std::vector<uint16_t>& bench_vram() {
    static std::vector<uint16_t> v(1024 * 512);
    return v;
}

int quiet_init_context() { return bench_gl_init_quiet(gl_host_fake()); }

void BM_GlContextAndResources(benchmark::State& state) {
    setenv("GALLIUM_DRIVER", "llvmpipe", 0);
    GL_BACKEND.init(bench_vram().data());
    GL_BACKEND.set_scale(int(state.range(0)));
    for (auto _ : state) {
        if (!quiet_init_context()) {
            state.SkipWithError("no OpenGL context");
            break;
        }
        gl_renderer_shutdown();
    }
    GL_BACKEND.set_scale(1);
}
BENCHMARK(BM_GlContextAndResources)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(3);

template <const GrBackend* T>
void BM_StateSlots(benchmark::State& state) {
    T->init(bench_vram().data());
    uint32_t i = 0;
    for (auto _ : state) {
        T->set_semi_transparency(1, int(i & 3));
        T->set_texture_window(i & 0xFFFFF);
        T->set_color_modulation(int(i & 255), 128, 64, 0);
        T->set_mask_bits(int(i & 1), 0);
        T->set_texture_filter(int(i & 3));
        ++i;
    }
    state.SetItemsProcessed(state.iterations() * 5);
}
BENCHMARK_TEMPLATE(BM_StateSlots, &SW_BACKEND)->Name("BM_StateSlots/software");
BENCHMARK_TEMPLATE(BM_StateSlots, &GL_BACKEND)->Name("BM_StateSlots/opengl");

// The same calls on the table a running game has: a live context at 4x.
void BM_StateSlotsWithContext(benchmark::State& state) {
    setenv("GALLIUM_DRIVER", "llvmpipe", 0);
    GL_BACKEND.init(bench_vram().data());
    GL_BACKEND.set_scale(4);
    if (!quiet_init_context()) {
        state.SkipWithError("no OpenGL context");
        GL_BACKEND.set_scale(1);
        return;
    }
    BM_StateSlots<&GL_BACKEND>(state);
    gl_renderer_shutdown();
    GL_BACKEND.set_scale(1);
}
BENCHMARK(BM_StateSlotsWithContext)->Name("BM_StateSlots/opengl_context");

}  // namespace
