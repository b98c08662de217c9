// A render pass's checkpoint and restore of the whole machine (2 MiB RAM,
// the scratchpad, devices and the GL backend's VRAM backup) around an empty
// stereo eye on llvmpipe (EGL). The draw changes nothing, so the restore
// compares every page and writes none back; `ram_page` makes each iteration
// dirty one page so the restore writes one.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "bench_gl.h"
#include "bench_console.h"
#include "gl_renderer.h"
#include "gr_backend.h"
#include "psx_gl_host.h"
#include "psx_gpu.h"
#include "psx_memory.h"
#include "psx_render_pass.h"

namespace {

int keep_image(CPUState*, void*, uint32_t) { return 1; }
int touch_a_page(CPUState*, void*, uint32_t) {
    g_psx_ram[0x10000] ^= 1;  // outside the vectors, restored by the pass
    return 1;
}

void BM_RenderPassCheckpointRestore(benchmark::State& state) {
    CPUState* cpu = bench_blank_console();
    if (!cpu) {
        state.SkipWithError("no console");
        return;
    }
    setenv("GALLIUM_DRIVER", "llvmpipe", 0);
    gr_set_backend(GR_KIND_OPENGL);
    gr_set_scale(int(state.range(0)));
    gr_init(gpu_get_vram());
    if (!bench_gl_init_quiet(gl_host_fake())) {
        gr_set_backend(GR_KIND_SOFTWARE);
        state.SkipWithError("no GL context on EGL");
        return;
    }
    gr_refresh_backend();
    render_pass_reset_session();
    const PsxRenderPassRequest req = {16, 0, 512, 256, 64, 32};
    const PsxRenderPassDraw draw = state.range(1) ? touch_a_page : keep_image;
    for (auto _ : state)
        if (!render_transaction(cpu, &req, draw, nullptr, PSX_RP_MODE_LEFT)) {
            RenderPassStats st{};
            render_pass_get_stats(&st);
            state.SkipWithError(st.last_failure.reason ? st.last_failure.reason : "the pass was refused");
            break;
        }
    RenderPassStats st{};
    render_pass_get_stats(&st);
    state.counters["begin_ms"] = st.avg_begin_ms;
    state.counters["restore_ms"] = st.avg_restore_ms;
    state.counters["ram_mib"] = double(g_psx_ram_size) / (1 << 20);
    gl_renderer_shutdown();
    gr_set_backend(GR_KIND_SOFTWARE);
    gr_set_scale(1);
    gr_init(gpu_get_vram());
}
BENCHMARK(BM_RenderPassCheckpointRestore)
    ->ArgNames({"scale", "ram_page"})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({4, 0})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
