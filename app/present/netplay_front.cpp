// The front end's part of a netplay match (psx_netplay_front.h): the
// renderer lock every machine rasterises alike under, the last frame shown
// again while the match waits or a replay runs ticks again (the present
// gate), and the wait step that keeps the debug server, stop signals and the
// window answering meanwhile.
#include "psx_netplay_front.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "gl_renderer.h"
#include "gr_backend.h"
#include "input/host_events.h"
#include "psx_debug_server.h"
#include "psx_exit_origin.h"
#include "psx_frame_pacing.h"
#include "psx_frame_present.h"
#include "psx_host_dialogs.h"
#include "psx_host_hooks.h"
#include "psx_host_input.h"
#include "psx_host_present.h"
#include "psx_host_time.h"
#include "psx_latency_ring.h"
#include "psx_netplay_match.h"
#include "sw_renderer.h"

namespace {

// The lock's state for one match. Release clears all of it but the end query.
struct NetplayFront {
    int sw_gpu_locked = 0;
    int sim_native_scale = 0;
    int gl_present = 0;
    uint64_t hold_last_ms = 0;  // 0: never held
    int hold_said = 0;
    int (*end_requested)() = nullptr;
} s_front;

constexpr int kEscapeScancode = 41;

}  // namespace

// A period of 16.68 ms gives 17. A period that is not finite becomes 0 and is then raised to the
// floor of 8.
int netplay_hold_interval_ms(double frame_period_ms) {
    const double r = std::isfinite(frame_period_ms) ? std::round(frame_period_ms) : 0.0;
    return int(std::clamp(r, 8.0, 33.0));
}

// The scale counts in both directions: 2 gives 4 * 640 * 576 = 1474560 pixels. A match always uses
// 1, whatever the setting.
size_t netplay_sw_staging_pixels(int video_scale, int netplay_flag) {
    const size_t k = netplay_flag ? 1 : size_t(std::clamp(video_scale, 1, 4));
    return k * k * 640 * 576;
}

// Cross-multiplying in 64 bits compares the ratios exactly: 1920 by 1080 gives 17280 on both sides
// and so mode 1, while 3440 by 1440 gives 30960 against 30240 and falls back to 0.
int netplay_aspect_mode(int num, int den) {
    if (num <= 0 || den <= 0) return 0;
    if (int64_t(num) * 9 == int64_t(den) * 21) return 2;
    if (int64_t(num) * 9 == int64_t(den) * 16) return 1;
    return 0;
}

// The first source present decides. Valid caps win even when their ratio yields mode 0, and a
// feature index is returned as it stands.
int netplay_match_aspect_mode(const NetplayAspectSources* s) {
    if (!s) return 0;
    if (s->caps_valid) return netplay_aspect_mode(s->caps_num, s->caps_den);
    if (s->feature_index >= 0) return s->feature_index;
    return netplay_aspect_mode(s->setting_num, s->setting_den);
}

int ensure_sw_sdl_present() {
    // A headless run has nothing to present; a window presents through the
    // software presenter the session attached.
    if (g_headless) return 0;
    return host_present_attached() ? 0 : -1;
}

// May be called again while the lock is on: the setup is repeated, but the line announcing it is
// printed only when the lock was off.
void psx_frontend_netplay_force_sw_gpu() {
    NetplayFront& f = s_front;
    sw_set_faithful_authority(1);
    if (gr_backend() == GR_KIND_OPENGL) {
        // Dual raster: the software copy at 1x decides, OpenGL only presents.
        const int fresh = !f.sw_gpu_locked;
        // The sync has to come before the software copy takes over, and is needed only on that
        // switch; on a repeat call that copy already decides.
        if (!gl_renderer_cpu_auth_dual()) gr_sync_cpu();
        gl_renderer_set_cpu_auth_dual(1);
        // This clamped scale is only for the message below.
        const int scale = std::clamp(gr_scale(), 1, 32);
        f.gl_present = 1;
        f.sim_native_scale = 1;
        gr_restage_vram();
        present_stage_force_next();
        f.sw_gpu_locked = 1;
        latency_ring_set_backend("opengl");
        if (fresh)
            std::printf("psxmorvek: netplay dual-raster (SW@1x CPU-auth + OpenGL@%dx present; no FBO readback)\n",
                        scale);
        std::fflush(stdout);
        return;
    }
    const int fresh = !f.sw_gpu_locked;
    gr_set_backend(GR_KIND_SOFTWARE);
    f.sim_native_scale = 1;
    f.gl_present = 0;
    if (ensure_sw_sdl_present() != 0) {
        // Leaving the lock off lets a later successful call announce itself. The native scale flag
        // stays set, so release still undoes the authority set above.
        f.sw_gpu_locked = 0;
        std::printf(
            "psxmorvek: netplay SW GPU forced but present path failed (expect black/empty window \xE2\x80\x94 will "
            "retry)\n");
        std::fflush(stdout);
        return;
    }
    f.sw_gpu_locked = 1;
    latency_ring_set_backend("software");
    if (fresh) std::printf("psxmorvek: netplay software GPU (CPU-authoritative VRAM; sim scale 1)\n");
    std::fflush(stdout);
}

void psx_frontend_netplay_release() {
    NetplayFront& f = s_front;
    if (f.sw_gpu_locked || f.sim_native_scale) {
        sw_set_faithful_authority(0);
        if (f.gl_present) gl_renderer_set_cpu_auth_dual(0);
    }
    // The end query is set separately from the lock, so it has to survive the reset.
    const auto end_requested = f.end_requested;
    f = NetplayFront{};
    f.end_requested = end_requested;
}

// Returns 1 only when the held frame was shown on this call, so a caller may poll it as fast as it
// likes.
int netplay_hold_last_present_tick() {
    NetplayFront& f = s_front;
    if (g_headless) return 0;
    const uint64_t now = psx_host_mono_ms();
    const double period = g_cadence.frame_period_ms > 0 ? g_cadence.frame_period_ms : kNtscFramePeriodMs;
    if (f.hold_last_ms && now - f.hold_last_ms < uint64_t(netplay_hold_interval_ms(period))) return 0;
    present_stage_show_held();
    // A clock reading of 0 is stored as 1, because 0 means never held.
    f.hold_last_ms = now ? now : 1;
    return 1;
}

namespace {
bool is_tick(uint32_t t) { return t != 0 && t != 0xFFFFFFFFu; }
}  // namespace

// Outside a replay every frame shows. In one, with the watermark at 100, tick 98 is held or
// thinned out as catch-up, while tick 101 shows and raises the watermark. Media holds even a fresh
// tick.
NetplayPresentVerdict netplay_present_gate_step(NetplayPresentGate* g, const NetplayPresentView* v) {
    NetplayPresentVerdict verdict = NETPLAY_PRESENT_SHOW;
    if (v->resimulating) {
        const bool fresh = is_tick(v->sim) && v->sim > g->watermark;
        if (v->media) return NETPLAY_PRESENT_HOLD;
        if (!fresh) {
            if (v->remaining <= kNetplayCatchupRemaining) return NETPLAY_PRESENT_HOLD;
            // In a long replay, old ticks still show now and then, spaced by this interval, so the
            // picture keeps moving.
            if (g->catchup_ms && v->now_ms - g->catchup_ms < kNetplayCatchupPresentMs) return NETPLAY_PRESENT_HOLD;
            g->catchup_ms = v->now_ms ? v->now_ms : 1;
            verdict = NETPLAY_PRESENT_CATCHUP;
            // The SAY verdict comes once for a given tick, so repeats of it stay quiet.
            if (v->sim != g->log_sim) {
                g->log_sim = v->sim;
                verdict = NETPLAY_PRESENT_CATCHUP_SAY;
            }
        }
    }
    // The holds returned above, so a held tick does not raise the watermark and still counts as
    // fresh when it comes round again.
    if (is_tick(v->sim) && v->sim > g->watermark) g->watermark = v->sim;
    return verdict;
}

unsigned netplay_fmv_present_divider(const char* text) {
    // As "%u" reads it, but a number past the range is refused, not wrapped.
    if (!text || !*text) return kNetplayFmvPresentDivider;
    char* end = nullptr;
    const unsigned long d = std::strtoul(text, &end, 10);
    // Out-of-range input comes back from strtoul as its largest value and fails the upper bound.
    // Text after the digits is ignored, so "4x" gives 4.
    if (end == text || d < 1 || d > 8) return kNetplayFmvPresentDivider;
    return unsigned(d);
}

// Shows one frame, then drops divider - 1: with 3 the pattern is show, drop, drop. Leaving the
// movie or the match clears the count, so the next movie's first frame shows.
bool netplay_fmv_present_step(uint32_t* skip, unsigned divider, bool match, bool depth24_movie) {
    if (!match || !depth24_movie || divider <= 1) {
        *skip = 0;
        return true;
    }
    if (*skip > 0) {
        --*skip;
        return false;
    }
    *skip = divider - 1;
    return true;
}

void netplay_front_set_end_query(int (*end_requested)()) { s_front.end_requested = end_requested; }

// One turn of the wait: null means keep waiting, and a string is the reason to stop. A stop
// returns at once, leaving later events in the queue.
const char* netplay_front_wait_step() {
    debug_server_poll();
    psx_stop_signal_poll();  // inside the scheduler a stop leaves at once; before it, it is asked below
    if (s_front.end_requested && s_front.end_requested()) return "netplay_local_quit";
    if (g_headless) return nullptr;
    PsxHostEvent ev;
    while (psx_host_poll_event(&ev)) {
        switch (ev.type) {
            case PSX_HOST_EVENT_QUIT: return "sdl_window_close";
            case PSX_HOST_EVENT_KEY_DOWN:
                // Only a fresh press leaves the wait; the repeats of an Escape already held go to
                // the input sink like other keys.
                if (ev.scancode == kEscapeScancode && !ev.repeat) return "netplay_barrier_escape";
                psx_host_input_sink_dispatch(&ev);
                break;
            case PSX_HOST_EVENT_GAMEPAD_ADDED:
            case PSX_HOST_EVENT_GAMEPAD_REMOVED: host_event_handle(ev); break;
            default: psx_host_input_sink_dispatch(&ev); break;
        }
    }
    // The notice waits for the first frame actually held and is printed once until release resets
    // the flag.
    if (netplay_hold_last_present_tick() && !s_front.hold_said) {
        s_front.hold_said = 1;
        std::printf("psxmorvek: netplay waiting for the other player (the last frame held on screen)\n");
        std::fflush(stdout);
    }
    return nullptr;
}
