// A render pass's cost in its parts, on a 2 MiB console:
// - BM_RenderPassMachineCheckpoint: the machine's checkpoint and restore
//   alone (RAM pages, the scratchpad, devices, the processor), around
//   `pages` guest stores, each to a page of its own;
// - BM_RenderPassGlBackup: the OpenGL backend's pass begin and restore alone
//   (its VRAM backups and coherence state) on llvmpipe (EGL);
// - BM_RenderPassJournalFullVram: a pass's journal entry for a write over
//   all of VRAM and its rollback;
// - BM_RenderPassCheckpointRestore: the whole stereo-eye transaction around
//   a draw that stores to `pages` pages.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "bench_console.h"
#include "bench_gl.h"
#include "gl/gl_internal.h"
#include "gl/gl_pass.h"
#include "gl_renderer.h"
#include "gr_backend.h"
#include "psx_clock.h"
#include "psx_gl_host.h"
#include "psx_gpu.h"
#include "psx_memory.h"
#include "psx_render_pass.h"
#include "render_pass/render_pass_internal.h"

namespace {

constexpr uint32_t kFirstPage = 0x80010000u;  // past the vectors

// Stores to `pages` pages, as the guest's own stores do (the bus's pass
// path), each toggling one byte so the restore has something to write back.
void store_pages(int pages) {
    for (int i = 0; i < pages; ++i) {
        const uint32_t at = kFirstPage + uint32_t(i) * 4096u;
        psx_write_byte(at, psx_read_byte(at) ^ 1u);
    }
}

int store_draw(CPUState*, void* user, uint32_t) {
    store_pages(*static_cast<const int*>(user));
    return 1;
}

void BM_RenderPassMachineCheckpoint(benchmark::State& state) {
    CPUState* cpu = bench_blank_console();
    if (!cpu) {
        state.SkipWithError("no console");
        return;
    }
    const int pages = int(state.range(0));
    for (auto _ : state) {
        if (const char* why = render_pass_checkpoint_save(cpu, 0)) {
            state.SkipWithError(why);
            break;
        }
        PsxClockSaveRecord clock{};
        psx_cycle_freeze_begin(&clock, 8000000, nullptr);
        store_pages(pages);
        render_pass_checkpoint_restore(cpu);
        psx_cycle_freeze_end(&clock);
    }
    state.counters["ram_mib"] = double(g_psx_ram_size) / (1 << 20);
}
BENCHMARK(BM_RenderPassMachineCheckpoint)->ArgName("pages")->Arg(0)->Arg(1)->Arg(16)->Unit(benchmark::kMicrosecond);

// The OpenGL backend at `scale`, or false (skipped) without a context.
bool gl_up(benchmark::State& state, int scale) {
    setenv("GALLIUM_DRIVER", "llvmpipe", 0);
    gl_renderer_register();
    gr_set_backend(GR_KIND_OPENGL);
    gr_set_scale(scale);
    gr_init(gpu_get_vram());
    if (!bench_gl_init_quiet(gl_host_fake())) {
        gr_set_backend(GR_KIND_SOFTWARE);
        state.SkipWithError("no GL context on EGL");
        return false;
    }
    gr_refresh_backend();
    return true;
}

void gl_down() {
    gl_renderer_shutdown();
    gr_set_backend(GR_KIND_SOFTWARE);
    gr_set_scale(1);
    gr_init(gpu_get_vram());
}

// The GL side of a stereo pass over a small rectangle; false (skipped) when
// it is refused.
bool gl_pass_begin(benchmark::State& state) {
    if (gl_renderer_transaction_begin(512, 256, 64, 32, PSX_RP_KIND_STEREO)) return true;
    const char* why = gl_renderer_pass_begin_reason();
    state.SkipWithError(why ? why : "the begin was refused");
    return false;
}

void BM_RenderPassGlBackup(benchmark::State& state) {
    if (!bench_blank_console() || !gl_up(state, int(state.range(0)))) return;
    for (auto _ : state) {
        if (!gl_pass_begin(state)) break;
        gl_renderer_transaction_restore_ex(0);
        g_glp.p_glFinish();  // the GPU's share inside the iteration
    }
    gl_down();
}
BENCHMARK(BM_RenderPassGlBackup)->ArgName("scale")->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond);

// A write over all of VRAM inside a pass: the journal's one full-VRAM entry
// (GPU backups at scale and the 1x rows), then its rollback with the restore.
void BM_RenderPassJournalFullVram(benchmark::State& state) {
    if (!bench_blank_console() || !gl_up(state, int(state.range(0)))) return;
    for (auto _ : state) {
        if (!gl_pass_begin(state)) break;
        if (gl_pass_refuse_write("fill", 0, 0, 1024, 512)) {
            state.SkipWithError("the full-VRAM write was refused");
            gl_renderer_transaction_restore_ex(0);
            break;
        }
        gl_renderer_transaction_restore_ex(0);
        g_glp.p_glFinish();
    }
    state.counters["journaled"] = double(gl_renderer_pass_journaled());
    gl_down();
}
BENCHMARK(BM_RenderPassJournalFullVram)->ArgName("scale")->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond);

void BM_RenderPassCheckpointRestore(benchmark::State& state) {
    CPUState* cpu = bench_blank_console();
    if (!cpu) {
        state.SkipWithError("no console");
        return;
    }
    if (!gl_up(state, int(state.range(0)))) return;
    render_pass_reset_session();
    const PsxRenderPassRequest req = {16, 0, 512, 256, 64, 32};
    int pages = int(state.range(1));
    for (auto _ : state) {
        if (!render_transaction(cpu, &req, store_draw, &pages, PSX_RP_MODE_LEFT)) {
            RenderPassStats st{};
            render_pass_get_stats(&st);
            state.SkipWithError(st.last_failure.reason ? st.last_failure.reason : "the pass was refused");
            break;
        }
        g_glp.p_glFinish();  // the GPU's share inside the iteration
    }
    RenderPassStats st{};
    render_pass_get_stats(&st);
    state.counters["begin_ms"] = st.avg_begin_ms;
    state.counters["end_ms"] = st.avg_end_ms;
    state.counters["restore_ms"] = st.avg_restore_ms;
    state.counters["ram_mib"] = double(g_psx_ram_size) / (1 << 20);
    gl_down();
}
BENCHMARK(BM_RenderPassCheckpointRestore)
    ->ArgNames({"scale", "pages"})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({4, 0})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
