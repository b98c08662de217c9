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
