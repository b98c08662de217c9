// The runtime cadence log and the post-load probe, both ticked from the
// host's per-frame function.
#include "psx_host_options.h"
#include "psx_perf_diag.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gl_renderer.h"
#include "psx_clock.h"
#include "psx_cpu.h"
#include "psx_debug.h"
#include "psx_exit_origin.h"
#include "psx_freeze.h"
#include "psx_gpu.h"
#include "psx_host_audio.h"
#include "psx_host_profiler.h"
#include "psx_host_time.h"
#include "psx_headroom.h"
#include "psx_idle_skip.h"
#include "psx_latency_ring.h"
#include "gr_backend.h"
#include "psx_interp.h"
#include "psx_irq.h"
#include "psx_irq_delivery.h"
#include "psx_savestate.h"

namespace {

using ull = unsigned long long;

struct CadenceSnap {
    uint64_t us, frame, insns, dispatches, underruns;
    GlRuntimeDiag gl;
};

struct PcTable {
    uint32_t pc[8], count[8], n;
    void note(uint32_t a) {
        if (!a) return;
        for (uint32_t i = 0; i < n; ++i)
            if (pc[i] == a) {
                if (count[i] != 0xFFFFFFFFu) ++count[i];
                return;
            }
        if (n < 8) {
            pc[n] = a;
            count[n++] = 1;
        }
    }
    void dump(const char* what, const char* label) const {
        if (!n) return;
        std::fprintf(stderr, "post_load_probe %s (%s):", what, label);
        for (uint32_t i = 0; i < n; ++i) std::fprintf(stderr, " 0x%08X\xC3\x97%u", pc[i], count[i]);
        std::fprintf(stderr, "\n");
    }
};

struct PerfDiagState {
    int env_read = 0;
    int cadence_on = 0;
    uint32_t interval_ms = 5000;
    bool have_prev = false;
    CadenceSnap prev = {};
    // Post-load probe.
    int probe_env = 0;
    int left = 0, line = 0;
    uint64_t gp0_prev = 0, gp0_total = 0, insns_prev = 0, cycles_prev = 0, us_prev = 0;
    bool in_stall = false;
    int stall_run = 0;
    PcTable stall = {}, live = {};
};
PerfDiagState s_perf;

bool env_on(const char* name) {
    const char* v = psx_host_option(name);
    return v && *v && *v != '0';
}

void read_env() {
    if (s_perf.env_read) return;
    s_perf.env_read = 1;
    s_perf.cadence_on = env_on("PSX_RUNTIME_PERF_DIAG");
    bool warned = false;
    s_perf.interval_ms = runtime_perf_interval_ms(psx_host_option("PSX_RUNTIME_PERF_DIAG_MS"), &warned);
    const char* probe = psx_host_option("PSX_POST_LOAD_PROBE");
    s_perf.probe_env = probe && probe[0] == '1';
}

CadenceSnap snap_now() {
    HostAudioCounters a = {};
    host_audio_get_counters(&a);
    CadenceSnap n{
        host_clock_us(), s_frame_count, g_dirty_ram_insns_run, g_dirty_ram.window_dispatches, a.legacy_underruns, {}};
    gl_renderer_runtime_diag(&n.gl);
    return n;
}

void cadence_tick() {
    const CadenceSnap now = snap_now();
    if (s_perf.have_prev && now.us - s_perf.prev.us < uint64_t(s_perf.interval_ms) * 1000) return;
    if (!s_perf.have_prev) {
        s_perf.prev = now;
        s_perf.have_prev = true;
        return;
    }
    const CadenceSnap& p = s_perf.prev;
    const double s = double(now.us - p.us) / 1e6;
    // OpenGL's CPU uploads: per second, and milliseconds a second spent converting, uploading and drawing them.
    const double ms = 1000.0 / double(psx_host_perf_frequency() ? psx_host_perf_frequency() : 1) / s;
    const GlRuntimeDiag &g = now.gl, &q = p.gl;
    std::printf(
        "psxmorvek: runtime cadence: guest=%.2f Hz, spu=%.1f Hz, audio_fill=%.1f ms, underruns=+%llu, overflows=+%llu, "
        "corr=%+.5f; GL upload=%.1f calls/s %.1f rect/s %.2f Mpix/s, cpu=%.1f tex=%.1f draw=%.1f ms/s; work guest=%.1f "
        "pacer=%.1f canonical=%.1f sim=%.1f autocapture=%.1f provider_poll=%.1f ms/s, dirty=%.0f insn/s %.0f "
        "dispatch/s; overlay native=+%llu interp=+%llu hot_native_owner=0x%08X/activations>=+%llu shadow=+%llu "
        "div=+%llu first_div=0x%08X loads=+%u revalidations=+%u load_wall=%.1f ms max=%.1f last=%.1f ms; capture "
        "triggers=+%u overlays=+%d last_dispatch_delta=%llu\n",
        double(now.frame - p.frame) / s, double(now.frame - p.frame) / s, host_audio_fill_ms(),
        ull(now.underruns - p.underruns), 0ull, 0.0, double(g.flushes - q.flushes) / s, double(g.rects - q.rects) / s,
        double(g.pixels - q.pixels) / 1e6 / s, double(g.conv_ticks - q.conv_ticks) * ms,
        double(g.tex_ticks - q.tex_ticks) * ms, double(g.blit_ticks - q.blit_ticks) * ms, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0,
        double(now.insns - p.insns) / s, double(now.dispatches - p.dispatches) / s, 0ull, 0ull, 0u, 0ull, 0ull, 0ull,
        0u, 0u, 0u, 0.0, 0.0, 0.0, 0u, 0, 0ull);
    std::fflush(stdout);
    s_perf.prev = now;
}

}  // namespace

uint32_t runtime_perf_interval_ms(const char* text, bool* warned) {
    if (warned) *warned = false;
    if (!text || !*text) return 5000;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 10);
    if (end == text || *end) {
        std::fprintf(stderr, "psxmorvek: PSX_RUNTIME_PERF_DIAG_MS=%s is not a number; 5000 ms is kept\n", text);
        if (warned) *warned = true;
        return 5000;
    }
    return uint32_t(v < 250 ? 250 : v > 600000 ? 600000 : v);
}

int runtime_perf_diag_enabled(uint32_t* interval_ms) {
    read_env();
    if (interval_ms) *interval_ms = s_perf.interval_ms;
    return s_perf.cadence_on;
}

void diag_session_start() {
    const int k = gr_backend();
    latency_ring_set_backend(k == GR_KIND_OPENGL ? "opengl" : k == GR_KIND_VULKAN ? "vulkan" : "software");
    host_sampler_start();
    freeze_heartbeat_start("psx-runtime");
}

void diag_session_end() {
    freeze_heartbeat_stop();
    host_sampler_stop();
}

void diag_frame_tick(uint32_t paced_us) {
    read_env();
    latency_ring_frame_begin();
    psx_headroom_record_frame();
    psx_stop_signal_poll();
    freeze_heartbeat_publish();
    host_frame_stamp(uint32_t(s_frame_count), uint32_t(g_dirty_ram_insns_run), paced_us);
    if (s_perf.cadence_on) cadence_tick();
    post_load_probe_on_vblank(0, 0);
}

void post_load_probe_on_state_loaded() {
    read_env();
    if (!s_perf.probe_env) {
        s_perf.left = 0;
        return;
    }
    post_load_probe_arm();
    std::fprintf(stderr,
                 "savestate: post_load_probe armed (300 vblanks; PSX_POST_LOAD_PROBE=1; live_pc/ci/adv diag on)\n");
}

void post_load_probe_arm() {
    s_perf.left = 300;
    s_perf.line = 0;
    s_perf.gp0_prev = gpu_get_gp0_count();
    s_perf.gp0_total = 0;
    s_perf.insns_prev = g_dirty_ram_insns_run;
    s_perf.cycles_prev = psx_get_cycle_count();
    s_perf.us_prev = host_clock_us();
    s_perf.in_stall = false;
    s_perf.stall_run = 0;
    s_perf.stall = {};
    s_perf.live = {};
}

void post_load_probe_on_vblank(int turbo, int reached) {
    if (s_perf.left <= 0) return;
    ++s_perf.line;
    --s_perf.left;
    const uint64_t gp0 = gpu_get_gp0_count(), dgp0 = gp0 - s_perf.gp0_prev;
    s_perf.gp0_prev = gp0;
    s_perf.gp0_total += dgp0;
    const uint64_t insns = g_dirty_ram_insns_run, dins = insns - s_perf.insns_prev;
    s_perf.insns_prev = insns;
    const uint64_t cyc = psx_get_cycle_count();
    s_perf.cycles_prev = cyc;
    const uint64_t us = host_clock_us();
    const double host_ms = double(us - s_perf.us_prev) / 1000.0;
    s_perf.us_prev = us;
    const CPUState* cpu = debug_cpu_ptr;
    const uint32_t live = cpu ? cpu->pc : 0, ra = cpu ? cpu->r[31] : 0, sr = cpu ? cpu->cop0[12] : 0;
    const uint32_t cause = cpu ? cpu->cop0[13] : 0;
    const uint32_t func = g_debug_current_func_addr;
    uint64_t checks = 0, deliveries = 0, nested = 0;
    int32_t dc = 0, in_exc = 0, cool = 0;
    psx_get_freeze_diag(&checks, &dc, &in_exc, &cool, &deliveries, &nested);
    GpuDisplayInfo d = {};
    gpu_get_display_info(&d);
    const bool stalled = dgp0 == 0;
    if (stalled) {
        ++s_perf.stall_run;
        s_perf.in_stall = true;
        s_perf.stall.note(func);
        s_perf.live.note(live);
    } else {
        if (s_perf.in_stall) {
            std::fprintf(stderr,
                         "post_load_probe STALL_END at #%d after %d vblanks (irq_pc=0x%08X resume=0x%08X func=0x%08X "
                         "live=0x%08X ra=0x%08X unit=%d disp=%d)\n",
                         s_perf.line, s_perf.stall_run, 0u, 0u, func, live, ra, 0, 0);
            s_perf.stall.dump("stall_pcs", "end");
            s_perf.live.dump("live_pcs", "end");
            s_perf.in_stall = false;
            s_perf.stall_run = 0;
            s_perf.stall = {};
            s_perf.live = {};
        }
    }
    if (stalled || s_perf.line <= 32 || s_perf.line % 15 == 0 || s_perf.left == 0) {
        std::fprintf(
            stderr,
            "post_load_probe #%d: live=0x%08X ra=0x%08X irq_pc=0x%08X resume=0x%08X func=0x%08X store=0x%08X "
            "idle=0x%08X unit=%d disp=%d turbo=%d reached=%d swap=%llu skip=%llu dirty_marks=%llu force=%d "
            "rect_dirty=%d fb=%ux%u@(%u,%u) dis=%d d24=%d gp0=%llu exc=%d cool=%d istat=0x%X imask=0x%X "
            "dins=%llu sr=0x%08X iec=%d im2=%d cause=0x%08X cyc=%llu host_ms=%.2f idle_skip(n=%llu cyc=%llu)\n",
            s_perf.line, live, ra, 0u, 0u, func, g_debug_last_store_pc, g_idle_skip_last_pc, 0, 0, turbo, reached, 0ull,
            0ull, 0ull, 0, 0, unsigned(d.width), unsigned(d.height), unsigned(d.display_x), unsigned(d.display_y),
            d.disabled, d.depth24, ull(dgp0), in_exc, cool > 0 ? cool : 0, psx_irq_stat(), psx_irq_mask(), ull(dins),
            sr, int(sr & 1u), int((sr >> 10) & 1u), cause, ull(cyc), host_ms, ull(g_idle_skip_count),
            ull(g_idle_skip_cycles));
    }
    if (s_perf.left == 0) {
        if (s_perf.in_stall) {
            s_perf.stall.dump("stall_pcs", "done-still-stalled");
            s_perf.live.dump("live_pcs", "done-still-stalled");
        }
        g_plp_cycle_diag = 0;
        std::fprintf(stderr, "post_load_probe DONE: n=%d swap_tot=%llu skip_tot=%llu dirty_tot=%llu gp0_tot=%llu\n",
                     s_perf.line, 0ull, 0ull, 0ull, ull(s_perf.gp0_total));
    }
}
