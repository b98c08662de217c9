#include "psx_host_hooks.h"

#include "psx_attach.h"

#include <atomic>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace {

struct DrawRecord {
    int (*fn)(int width, int height, void* context);
    void* context;
};

struct HostHooks {
    int (*sink)(const void* event, void* context) = nullptr;
    void* sink_context = nullptr;
    std::atomic<DrawRecord*> draw{nullptr};
    std::atomic<int> draws_in_flight{0};
    std::mutex retired_mu;
    std::vector<DrawRecord*> retired;  // replaced from inside a draw, freed by the next replacement
    std::atomic<int> ui_capture{0};
};
HostHooks s_hooks;
thread_local int t_in_draw = 0;

}  // namespace

int psx_host_input_sink_dispatch(const void* event) {
    if (!event || !s_hooks.sink) return 0;
    return s_hooks.sink(event, s_hooks.sink_context) ? 1 : 0;
}

namespace {

// Swaps the draw record in; the old one is freed once no draw can hold it.
bool replace_draw(int (*fn)(int, int, void*), void* context) {
    DrawRecord* next = fn ? new (std::nothrow) DrawRecord{fn, context} : nullptr;
    if (fn && !next) return false;
    DrawRecord* old = s_hooks.draw.exchange(next);
    std::vector<DrawRecord*> done;
    {
        std::lock_guard<std::mutex> lock(s_hooks.retired_mu);
        if (old) s_hooks.retired.push_back(old);
        // A draw running on this thread still uses the old record: keep it.
        if (t_in_draw) return true;
        done.swap(s_hooks.retired);
    }
    // Every draw that could hold one of these began before it was replaced.
    while (s_hooks.draws_in_flight.load() > 0) std::this_thread::yield();
    for (DrawRecord* r : done) delete r;
    return true;
}

}  // namespace

bool psx_host_attach_overlay(const PsxHostOverlayOps* ops, void* context) {
    PsxHostOverlayOps checked{};
    if (!psx_ops_attach(checked, ops, "host overlay")) return false;
    if (!replace_draw(checked.draw, context)) return false;
    s_hooks.sink = checked.input_sink;
    s_hooks.sink_context = ops ? context : nullptr;
    return true;
}

int psx_host_overlay_has_draw() { return s_hooks.draw.load() ? 1 : 0; }

int psx_host_overlay_draw(int width, int height) {
    s_hooks.draws_in_flight.fetch_add(1);
    int drew = 0;
    if (const DrawRecord* r = s_hooks.draw.load()) {
        ++t_in_draw;
        drew = r->fn(width, height, r->context);
        --t_in_draw;
    }
    s_hooks.draws_in_flight.fetch_sub(1);
    return drew;
}

void psx_host_set_ui_capture(int on) { s_hooks.ui_capture.store(on ? 1 : 0); }

int psx_host_ui_capture_active() { return s_hooks.ui_capture.load(); }

namespace {

// A plug-in's drawing over the presented picture: read and set under a spin
// lock, since presenters call it off the emulation thread.
struct HudHook {
    std::atomic_flag lock = ATOMIC_FLAG_INIT;
    void (*fn)(int width, int height, void* context) = nullptr;
    void* context = nullptr;
    std::atomic<int> in_flight{0};
};
HudHook s_hud;
thread_local int t_in_hud_draw = 0;

void hud_lock() {
    while (s_hud.lock.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
}
void hud_unlock() { s_hud.lock.clear(std::memory_order_release); }

}  // namespace

int psx_host_set_hud_draw_cb(void (*fn)(int width, int height, void* context), void* context) {
    hud_lock();
    s_hud.fn = fn;
    s_hud.context = fn ? context : nullptr;
    hud_unlock();
    // A draw on this thread still runs the old callback: waiting would hang.
    if (t_in_hud_draw) return 1;
    while (s_hud.in_flight.load() > 0) std::this_thread::yield();
    return 0;
}

void psx_host_hud_draw(int width, int height) {
    if (width < 1 || height < 1) return;
    hud_lock();
    void (*fn)(int, int, void*) = s_hud.fn;
    void* context = s_hud.context;
    if (fn) s_hud.in_flight.fetch_add(1);
    hud_unlock();
    if (!fn) return;
    ++t_in_hud_draw;
    fn(width, height, context);
    --t_in_hud_draw;
    s_hud.in_flight.fetch_sub(1);
}
