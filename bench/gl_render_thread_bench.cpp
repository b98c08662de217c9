// The render thread on llvmpipe (EGL): a hold (the context taken from the
// render thread and given back at the frame boundary, both VRAM copies
// brought level) with nothing pending and after a fill (goal: under 1 ms),
// and what a queued draw costs the emulation thread (the proxy and its
// record, a frame boundary every 1000 draws) against the same draws made
// directly at 4x (argument 0).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <vector>

#include "gl_renderer.h"
#include "gr_backend.h"
#include "psx_gl_host.h"

namespace {

struct Session {
    std::vector<uint16_t> vram = std::vector<uint16_t>(1024 * 512);
    bool ok = false;
    explicit Session(int scale, bool threaded = true) {
        setenv("GALLIUM_DRIVER", "llvmpipe", 0);
        gl_renderer_register();
        gr_set_backend(GR_KIND_OPENGL);
        gr_init(vram.data());
        gr_set_scale(scale);
        ok = gl_renderer_init_context(gl_host_fake(), nullptr) && (gr_refresh_backend(), true) &&
             (!threaded || gl_renderer_render_thread_start(2));
    }
    ~Session() {
        gl_renderer_shutdown();
        gr_set_backend(GR_KIND_SOFTWARE);
        gr_set_scale(1);
    }
};

void BM_RenderThreadHold(benchmark::State& state) {
    Session s(int(state.range(0)));
    if (!s.ok) {
        state.SkipWithError("no render thread on EGL");
        return;
    }
    const bool pending = state.range(1) != 0;
    for (auto _ : state) {
        if (pending) gr_fill_rect(0, 0, 256, 256, 0x1234);
        gl_renderer_render_thread_sync("bench");
        gl_renderer_render_thread_frame_boundary();
    }
}
BENCHMARK(BM_RenderThreadHold)->Args({1, 0})->Args({1, 1})->Args({4, 1})->Unit(benchmark::kMicrosecond);

void BM_RenderThreadQueuedDraw(benchmark::State& state) {
    const bool threaded = state.range(0) != 0;
    Session s(4, threaded);
    if (!s.ok) {
        state.SkipWithError("no render thread on EGL");
        return;
    }
    // The emulation thread's own CPU time (the render thread's and the
    // driver's threads are not the producer's cost).
    auto thread_ns = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
    };
    int n = 0;
    const double t0 = thread_ns();
    for (auto _ : state) {
        const int x = n % 600, y = (n * 7) % 400;
        gr_draw_flat_triangle(x, y, x + 20, y + 3, x + 5, y + 18, uint16_t(n));
        // Direct, the batches flush as they fill and the driver queues the work.
        if (++n % 1000 == 0 && threaded) gl_renderer_render_thread_frame_boundary();
    }
    state.SetItemsProcessed(n);
    state.counters["producer_ns"] = n ? (thread_ns() - t0) / n : 0.0;
}
BENCHMARK(BM_RenderThreadQueuedDraw)->Arg(0)->Arg(1)->UseRealTime();

}  // namespace
