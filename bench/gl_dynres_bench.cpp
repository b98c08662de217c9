// A dynamic-resolution step on llvmpipe (EGL): the surface prepared for a 4x
// ceiling, the drawing level taken down to the argument and back to 4x each
// iteration, after a fill so that the step has GPU work to bring over. The
// figure reported is the time of one step (half an iteration).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "gl_renderer.h"
#include "gr_backend.h"
#include "psx_gl_host.h"

namespace {

struct DynresSession {
    std::vector<uint16_t> vram = std::vector<uint16_t>(1024 * 512);
    bool ok = false;
    DynresSession() {
        setenv("GALLIUM_DRIVER", "llvmpipe", 0);
        gl_renderer_register();
        gr_set_backend(GR_KIND_OPENGL);
        gr_init(vram.data());
        gr_set_scale(4);
        gl_renderer_set_dynamic_resolution(1);
        ok = gl_renderer_init_context(gl_host_fake(), nullptr) && (gr_refresh_backend(), true) &&
             gl_renderer_dynamic_resolution_ceiling() == 4;
    }
    ~DynresSession() {
        gl_renderer_shutdown();
        gl_renderer_set_dynamic_resolution(0);
        gr_set_backend(GR_KIND_SOFTWARE);
        gr_set_scale(1);
    }
};

void BM_DynresStep(benchmark::State& state) {
    DynresSession s;
    if (!s.ok) {
        state.SkipWithError("no dynamic resolution on EGL");
        return;
    }
    const int level = int(state.range(0));
    uint16_t colour = 0;
    for (auto _ : state) {
        gr_fill_rect(0, 0, 320, 240, ++colour);
        if (!gl_renderer_step_internal_scale_now(level) || !gl_renderer_step_internal_scale_now(4)) {
            state.SkipWithError("a step was refused");
            return;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 2);
}
BENCHMARK(BM_DynresStep)->Arg(2)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
