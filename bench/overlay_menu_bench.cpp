// One open draw of the built-in game menu at 1920x1080 into an EGL pbuffer
// (llvmpipe here), the GL work finished inside the timing.
#include <benchmark/benchmark.h>

#include "fake_menu_host.h"
#include "psx_gl_host.h"
#include "psx_menu_host.h"
#include "psx_overlay_menu.h"

namespace {

PsxMenuHost bench_host() {
    return kvtest::fake_menu_host([](int) { return 1; }, true);
}

void BM_OverlayMenuDraw1080p(benchmark::State& state) {
    const GlHost* gl = gl_host_egl();
    gl_host_egl_set_size(1920, 1080);
    void* ctx = gl->create(nullptr);
    if (!ctx || !gl->make_current(nullptr, ctx)) {
        state.SkipWithError("no EGL context");
        return;
    }
    using Finish = void (*)();
    const auto finish = reinterpret_cast<Finish>(gl->get_proc("glFinish"));
    // Static, so the host table whose address goes to attach outlives this call and is built once.
    static const PsxMenuHost host = bench_host();
    const PsxMenuProvider* p = overlay_menu_provider();
    if (!p->attach(p->user_data, nullptr, &host)) {
        state.SkipWithError("the provider did not attach");
        return;
    }
    p->set_open(p->user_data, 1);
    // A first draw, finished before the loop, keeps one-time work out of the timing.
    p->draw(p->user_data, 1920, 1080);
    finish();
    for (auto _ : state) {
        p->draw(p->user_data, 1920, 1080);
        // glFinish returns only when the GL work is complete; without it the loop could time mere
        // command submission.
        finish();
    }
    // The provider detaches while the context is still current; the context is then released, and
    // destroyed last.
    p->detach(p->user_data);
    gl->make_current(nullptr, nullptr);
    gl->destroy(ctx);
}
BENCHMARK(BM_OverlayMenuDraw1080p)->Unit(benchmark::kMillisecond);

}  // namespace
