// Autocapture: once a presented frame, whether enough new code ran from RAM
// to write a capture, the writer thread, and the hand-over of a committed
// capture to the compile driver. Capturing only reads the evidence, so the
// guest never sees it.
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

#include "psx_cdrom.h"
#include "psx_debug.h"
#include "psx_host_time.h"
#include "psx_interp.h"
#include "psx_overlay_autocompile.h"
#include "psx_overlay_capture.h"
#include "psx_overlay_loader.h"
#include "psx_overlay_toolchain.h"

namespace {

struct Autocap {
    bool enabled = false;
    OverlayAutocapture gate;
    std::thread writer;
    std::atomic<int> write_state{0};  // 0 idle, 1 writing, 2 written
    std::atomic<uint64_t> written_sig{0};
    uint64_t pending_sig = 0, retry_frame = 0;
    uint32_t attempts = 0;
    uint64_t sig_at_req = 0;
    int reg_at_req = -1;
    uint32_t backoff = 1, futile = 0, triggers = 0;
    // A way out that skips the shutdown must not end in std::terminate.
    ~Autocap() {
        if (writer.joinable()) writer.detach();
    }
};
Autocap a;

void writer_main(std::unique_ptr<OverlayCaptureSnapshot> snap, uint64_t seq) {
    pthread_setname_np(pthread_self(), "ovl-capture-wr");
    a.written_sig.store(overlay_capture_write_and_commit(*snap, "autocap", seq));
    a.write_state.store(2);
}

void provider_request(uint64_t f, uint64_t now) {
    if (!a.pending_sig || f < a.retry_frame || overlay_autocompile_busy()) return;
    if (a.pending_sig == a.sig_at_req && overlay_loader_entry_count() == a.reg_at_req) {
        // Nothing new since the last accepted compile: wait longer each time.
        ++a.futile;
        if (a.backoff <= 63) a.backoff *= 2;
        a.gate.next_ok_frame = f + uint64_t(a.backoff) * 300;
        a.gate.next_ok_ms = now + uint64_t(a.backoff) * 5000;
        a.pending_sig = 0;
        a.retry_frame = 0;
        a.attempts = 0;
        return;
    }
    if (overlay_autocompile_request(now)) {
        ++a.triggers;
        a.backoff = 1;
        a.sig_at_req = a.pending_sig;
        a.reg_at_req = overlay_loader_entry_count();
        a.pending_sig = 0;
        a.retry_frame = 0;
        a.attempts = 0;
        return;
    }
    ++a.attempts;
    a.retry_frame = f + std::min<uint64_t>(6ull * a.attempts, 60);
}

}  // namespace

bool overlay_autocapture_decide(OverlayAutocapture& g, uint64_t frame, uint64_t ms, uint64_t dispatches,
                                uint64_t insns) {
    if (g.sampled_once && frame - g.last_frame <= 119 && ms - g.last_ms <= 1999) {
        g.gate = 6;
        return false;
    }
    g.gate = 0;
    g.sampled_once = true;
    g.last_frame = frame;
    g.last_ms = ms;
    g.dispatch_delta = dispatches - g.last_dispatch;
    g.insns_delta = insns - g.last_insns;
    g.last_dispatch = dispatches;
    g.last_insns = insns;
    if (g.dispatch_delta <= 127 && g.insns_delta < 100000) return false;
    if (frame < g.next_ok_frame && ms < g.next_ok_ms) return false;
    g.next_ok_frame = frame + 300;
    g.next_ok_ms = ms + 5000;
    return true;
}

void overlay_autocapture_enable(bool on) { a.enabled = on; }

void overlay_autocapture_tick() {
    const uint64_t f = s_frame_count, now = psx_host_mono_ms();
    overlay_autocompile_poll(now);
    if (a.write_state.load() == 2) {
        a.writer.join();
        a.write_state.store(0);
        if (const uint64_t sig = a.written_sig.load()) {
            a.pending_sig = sig;
            a.retry_frame = f;
            a.attempts = 0;
            provider_request(f, now);
        }
        return;
    }
    if (a.pending_sig) {
        provider_request(f, now);
        return;
    }
    if (!a.enabled || a.write_state.load() != 0) return;
    if (!overlay_autocapture_decide(a.gate, f, now, g_dirty_ram.window_dispatches, g_dirty_ram_insns_run)) return;
    if (turbo_loads_engaged() || overlay_autocompile_busy()) return;
    auto snap = std::make_unique<OverlayCaptureSnapshot>(overlay_capture_take());
    a.write_state.store(1);
    a.writer = std::thread(writer_main, std::move(snap), overlay_capture_next_seq());
}

uint64_t overlay_autocapture_next_seq() { return overlay_capture_next_seq(); }

void overlay_autocapture_shutdown() {
    if (a.writer.joinable()) a.writer.join();
    a.write_state.store(0);
}
