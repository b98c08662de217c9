// One open draw of the built-in game menu at 1920x1080 into an EGL pbuffer
// (llvmpipe here), the GL work finished inside the timing.
#include <benchmark/benchmark.h>

#include "psx_gl_host.h"
#include "psx_menu_host.h"
#include "psx_overlay_menu.h"

namespace {

PsxMenuHost bench_host() {
    PsxMenuHost h{};
    h.version = 2;
    h.set_paused = [](int) { return 1; };
    h.netplay_active = [] { return 0; };
    h.video_get = [](PsxHostVideoSettings*) {};
    h.video_apply = [](const PsxHostVideoSettings*) { return 0; };
    h.disc_count = [] { return 2; };
    h.disc_mounted = [] { return 1; };
    h.disc_insert = [](int) { return 0; };
    h.state_slot_count = [] { return 12; };
    h.state_available = [] { return 0; };
    h.state_info = [](int, int64_t*) { return 0; };
    h.state_save = [](int) { return 0; };
    h.state_load = [](int) { return 0; };
    h.request_exit = [](int) { return 0; };
    h.session_enabled = [](int) { return 1; };
    h.session_get = [](int, int* out) {
        *out = 1;
        return 1;
    };
    h.session_set = [](int, int) { return 1; };
    return h;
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
    static const PsxMenuHost host = bench_host();
    const PsxMenuProvider* p = overlay_menu_provider();
    if (!p->attach(p->user_data, nullptr, &host)) {
        state.SkipWithError("the provider did not attach");
        return;
    }
    p->set_open(p->user_data, 1);
    p->draw(p->user_data, 1920, 1080);
    finish();
    for (auto _ : state) {
        p->draw(p->user_data, 1920, 1080);
        finish();
    }
    p->detach(p->user_data);
    gl->make_current(nullptr, nullptr);
    gl->destroy(ctx);
}
BENCHMARK(BM_OverlayMenuDraw1080p)->Unit(benchmark::kMillisecond);

}  // namespace
