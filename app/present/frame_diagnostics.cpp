// Frame report and FPS telemetry of the per-frame function.
#include "psx_frame_diagnostics.h"
#include "psx_host_options.h"

#include <pthread.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "psx_frame_pacing.h"
#include "psx_frame_pass.h"
#include "psx_host_audio.h"
#include "psx_host_osd.h"
#include "psx_host_time.h"
#include "psx_interp.h"
#include "psx_perf_diag.h"
#include "psx_stack_profile.h"
#include "psx_timers.h"
#include "psx_video_debug.h"
#include "psx_netplay_diag.h"
#include "psx_netplay_rb.h"

namespace {

// Reports how fast frames pass and where their time goes, on the console, in the window title and
// on the on-screen status line. frame_diag_tick runs once a frame and calls each reporter in turn;
// each keeps its own marks in s_diag and prints the difference since its last line. The busy and
// pacer figures depend on frame_diag_note_wait being given the ticks spent waiting. Options are
// read at first use, and frame_diag_reload_env makes them be read again.
bool env_on(const char* name) {
    const char* v = psx_host_option(name);
    return v && *v && *v != '0';
}

// What the bench window subtracts between its two frames.
struct BenchSnap {
    // Running totals, meaningful as the difference of two snapshots. us and cpu_us are
    // microseconds, while wait_ticks is in performance-counter ticks and needs the frequency to
    // become time.
    uint64_t frame = 0, us = 0, cpu_us = 0, wait_ticks = 0, insns = 0, dispatches = 0;
};

// The default values are the whole "nothing read, nothing started" state, because
// frame_diag_reload_env resets by assigning a fresh object. A new field needs a default that fits
// this.
struct FrameDiag {
    int32_t report_ms = -1;  // -1 unread, 0 off
    uint64_t report_first_ms = 0, report_last_ms = 0, report_last_frame = 0, report_last_wait = 0;
    uint64_t wait_ticks = 0;
    int32_t fps_enabled = -1;  // -1 unread
    uint64_t fps_last_ms = 0, fps_last_frame = 0;
    int32_t fps_started = 0;
    std::string base_title;
    std::string restore_title;  // the title to put back once the readout went off
    bool restore_pending = false;
    bool status_set = false;  // the telemetry put a status line up
    // Runtime performance diagnostics and their bench window.
    int32_t perf = -1;  // -1 unread
    uint64_t bench_start = 0, bench_end = 0;  // 0: no window
    bool bench_started = false, bench_reported = false;
    BenchSnap bench_at_start;
    // The audio-buffer line: performance-counter ticks of the first and last.
    uint64_t audio_first = 0, audio_last = 0;
};
FrameDiag s_diag;

void frame_report(uint64_t frame, uint64_t now) {
    FrameDiag& d = s_diag;
    if (d.report_ms < 0) {
        const char* v = psx_host_option("PSX_FRAME_REPORT_MS");
        // Text without a leading number and negative values both come out as 0, which turns the
        // report off for good until the options are reloaded.
        const int ms = v && *v ? std::atoi(v) : 0;
        d.report_ms = ms > 0 ? ms : 0;
        if (d.report_ms > 0) std::printf("psxmorvek: frame report every %d ms\n", d.report_ms);
    }
    if (d.report_ms == 0) return;
    if (d.report_first_ms == 0) {
        // A first time of 0 means the report has not begun, so a clock reading of 0 is stored as
        // 1. This first call sets the marks and prints nothing, as there is no span to divide by
        // yet.
        d.report_first_ms = d.report_last_ms = now ? now : 1;
        d.report_last_frame = frame;
        d.report_last_wait = d.wait_ticks;
        return;
    }
    if (now - d.report_last_ms < static_cast<uint64_t>(d.report_ms)) return;
    const double span = double(now - d.report_last_ms) / 1000.0, total = double(now - d.report_first_ms) / 1000.0;
    const double fps = double(frame - d.report_last_frame) / span;
    const double wait_ms = double(d.wait_ticks - d.report_last_wait) * 1000.0 / double(psx_host_perf_frequency());
    // The part of the span not spent waiting: 400 ms of waiting in a 1000 ms span gives 60%. Waits
    // noted can add up to slightly more than the span, hence the floor at 0.
    double busy = 100.0 * (1.0 - wait_ms / (span * 1000.0));
    if (busy < 0) busy = 0;
    // No OpenGL render thread or dynamic resolution yet: their shares read 0.
    std::printf(
        "psxmorvek: frames=%llu elapsed_ms=%llu fps=%.1f avg_fps=%.1f emu_busy=%.1f%% render_busy=%.1f%% "
        "dynres=%d load=%.2f gen_fps=%.1f real_fps=%.1f\n",
        (unsigned long long)frame, (unsigned long long)(now - d.report_first_ms), fps,
        total > 0 ? double(frame) / total : 0.0, busy, 0.0, 0, 0.0, 0.0, fps);
    std::fflush(stdout);
    // The next span starts at the actual time of this report, so a long stall leads to one late
    // line and not to a burst of them.
    d.report_last_ms = now;
    d.report_last_frame = frame;
    d.report_last_wait = d.wait_ticks;
}

uint64_t now_us() {
    const uint64_t f = psx_host_perf_frequency();
    // The product needs 128 bits: with a counter of 1 GHz, ticks times 1000000 would overflow 64
    // bits after about five hours.
    const unsigned __int128 t = (unsigned __int128)psx_host_perf_counter() * 1000000u;
    return f ? uint64_t(t / f) : 0;
}

// The process's processor time, every thread's: a match's waits for its peer
// leave it out where the wall time keeps them.
uint64_t cpu_us() {
    timespec ts{};
    // A clock that cannot be read gives 0 in both snapshots, so the bench line then shows 0 for
    // cpu_ms.
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts) != 0) return 0;
    return uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u;
}

BenchSnap bench_snap(uint64_t frame) {
    // The values are matched to the fields by position, so their order must follow the declaration
    // of BenchSnap.
    return {frame, now_us(), cpu_us(), s_diag.wait_ticks, g_dirty_ram_insns_run, g_dirty_ram.window_dispatches};
}

// "start:end", start >= 1 and end > start; false otherwise.
bool parse_bench_window(const char* text, uint64_t* start, uint64_t* end) {
    // The outputs are written after every check has passed. A rejected text therefore leaves the
    // caller's values alone, which for perf_init means 0 and no window.
    if (!text || !*text) return false;
    char* mid = nullptr;
    const unsigned long long a = std::strtoull(text, &mid, 10);
    // No digits leaves mid at the start of the text. "600:1200" stops at the colon, and the second
    // number must then run to the end of the string.
    if (mid == text || *mid != ':') return false;
    char* tail = nullptr;
    const unsigned long long b = std::strtoull(mid + 1, &tail, 10);
    if (tail == mid + 1 || *tail || a < 1 || b <= a) return false;
    *start = a;
    *end = b;
    return true;
}

void perf_init() {
    FrameDiag& d = s_diag;
    uint32_t interval = 5000;
    d.perf = runtime_perf_diag_enabled(&interval) ? 1 : 0;
    // With the diagnostics off the bench window is not even read, so PSX_BENCH_WINDOW has no
    // effect on its own.
    if (!d.perf) return;
    const char* w = psx_host_option("PSX_BENCH_WINDOW");
    if (w && !parse_bench_window(w, &d.bench_start, &d.bench_end))
        std::printf("psxmorvek: ignoring invalid PSX_BENCH_WINDOW='%s' (expected start:end, start >= 1, end > start)\n",
                    w);
    std::printf("psxmorvek: runtime perf diagnostics enabled: interval=%u ms", interval);
    if (d.bench_end)
        std::printf(", bench=%llu:%llu", (unsigned long long)d.bench_start, (unsigned long long)d.bench_end);
    std::printf("\n");
    std::fflush(stdout);
}

// The bench window's line at its end frame; 1 when PSX_BENCH_EXIT asks the
// run to end there. Sections this build does not time read 0.
int bench_window(uint64_t frame) {
    FrameDiag& d = s_diag;
    if (d.perf < 0) perf_init();
    if (!d.perf || !d.bench_end || d.bench_reported) return 0;
    // Starts at the first frame at or past the start, so a skipped frame number does not lose the
    // window. For 600:1200 without skips, the snapshots are taken at 600 and 1200 and cover 600
    // frames.
    if (!d.bench_started && frame >= d.bench_start) {
        d.bench_started = true;
        d.bench_at_start = bench_snap(frame);
        return 0;
    }
    if (!d.bench_started || frame < d.bench_end) return 0;
    // Set before printing and not cleared by later frames, so the window is reported once.
    d.bench_reported = true;
    const BenchSnap a = d.bench_at_start, b = bench_snap(frame);
    // A frequency of 0 is replaced by 1 to keep the division below defined.
    const double freq = double(psx_host_perf_frequency() ? psx_host_perf_frequency() : 1);
    const double wall_ms = double(b.us - a.us) / 1000.0;
    // Time in the pacer is subtracted from the wall time to give guest_work_ms, which is held at 0
    // if the waits exceed the wall time.
    const double pacer_ms = double(b.wait_ticks - a.wait_ticks) * 1000.0 / freq;
    std::printf(
        "[BENCH] window=%llu:%llu frames=%llu wall_ms=%.3f guest_work_ms=%.3f pacer_ms=%.3f canonical_ms=%.3f "
        "sim_ms=%.3f autocapture_main_ms=%.3f provider_poll_ms=%.3f dirty_insns=+%llu dirty_dispatches=+%llu "
        "overlay_native=+%llu overlay_interp=+%llu overlay_loads=+%u overlay_invalidations=+%u "
        "overlay_unregistered=+%u overlay_stale=+%llu overlay_revalidations=+%u capture_triggers=+%u "
        "capture_overlays=+%d capture_last_dispatch_delta=%llu cpu_ms=%.3f\n",
        (unsigned long long)d.bench_start, (unsigned long long)d.bench_end, (unsigned long long)(b.frame - a.frame),
        wall_ms, wall_ms > pacer_ms ? wall_ms - pacer_ms : 0.0, pacer_ms, 0.0, 0.0, 0.0, 0.0,
        (unsigned long long)(b.insns - a.insns), (unsigned long long)(b.dispatches - a.dispatches), 0ull, 0ull, 0u, 0u,
        0u, 0ull, 0u, 0u, 0, 0ull, double(b.cpu_us - a.cpu_us) / 1000.0);
    std::fflush(stdout);
    const char* exit = psx_host_option("PSX_BENCH_EXIT");
    // Just the exact text "1" asks for the exit; other values that would switch an option on
    // elsewhere do not count here.
    if (!exit || std::strcmp(exit, "1") != 0) return 0;
    std::printf("[BENCH] self_exit=normal frame=%llu\n", (unsigned long long)frame);
    std::fflush(stdout);
    return 1;
}

// With audio sync's diagnostics on and a converter playing, once a second.
void audio_buffer_line() {
    FrameDiag& d = s_diag;
    if (!psx_audio_sync_diagnostics()) return;
    const uint64_t now = psx_host_perf_counter(), freq = psx_host_perf_frequency() ? psx_host_perf_frequency() : 1;
    // freq ticks are one second. A zero audio_last means no line has been printed yet, so the
    // first one is not delayed.
    if (d.audio_last && now - d.audio_last < freq) return;
    HostAudioBufferView v;
    // Returns before the marks are set, so time_ms counts from the first line printed and not from
    // the first attempt.
    if (!host_audio_buffer_view(&v)) return;
    if (!d.audio_first) d.audio_first = now;
    d.audio_last = now;
    std::fprintf(stderr,
                 "audio-buffer time_ms=%.1f configured_target_ms=%d active_target_ms=%.1f fill_ms=%.2f underruns=%llu "
                 "overflow_frames=%llu device_closes=%llu stream_clears=%llu bridge_initializations=%llu\n",
                 double(now - d.audio_first) * 1000.0 / double(freq), psx_audio_sync_target(180), v.active_target_ms,
                 v.fill_ms, (unsigned long long)v.stats.underruns, (unsigned long long)v.stats.overflows,
                 (unsigned long long)v.device_closes, (unsigned long long)v.stream_clears,
                 (unsigned long long)v.bridge_initializations);
    std::fflush(stderr);
}

void fps_telemetry(uint64_t frame, uint64_t now, const FramePassWindowOps* window) {
    FrameDiag& d = s_diag;
    if (d.fps_enabled < 0) d.fps_enabled = env_on("PSX_FPS_TELEMETRY") ? 1 : 0;
    // Comes before the enabled test because the readout is already off when a title waits to be
    // restored. frame_diag_fps_toggle has no window at hand and leaves the work to the next tick
    // that has one.
    if (d.restore_pending && window && window->set_title) {
        window->set_title(d.restore_title.c_str());
        d.restore_pending = false;
    }
    if (!d.fps_enabled) return;
    if (!d.fps_started) {
        d.fps_started = 1;
        d.fps_last_ms = now;
        d.fps_last_frame = frame;
        // The title has to be taken before the first set_title below. Otherwise the readout would
        // become part of the base and grow with every update.
        if (d.base_title.empty() && window && window->get_title) {
            const char* t = window->get_title();
            d.base_title = t ? t : "";
        }
        return;
    }
    if (now - d.fps_last_ms < 1000) return;
    const double secs = double(now - d.fps_last_ms) / 1000.0;
    const double fps = double(frame - d.fps_last_frame) / secs;
    const int pal = psx_video_timing_is_pal() != 0;
    if (window && window->set_title) {
        char title[256];
        // n is the length really stored, at most 255 here, so the cadence text appended at title +
        // n always has room for at least its terminator.
        const int n = frame_diag_format_title(title, sizeof title, d.base_title.c_str(), fps, pal, 0.0);
        DebugVideoCadence c{};
        psx_video_telemetry_cadence(1000, 0, &c);
        std::snprintf(title + n, sizeof title - size_t(n), " [Present %.1f fps, %u hitch, max %u ms]", c.fps, c.hitches,
                      c.max_us / 1000);
        window->set_title(title);
        char status[64];
        // The factor compares with the guest standard's full rate: 30 fps reads 0.50x under NTSC
        // and 0.60x under PAL.
        std::snprintf(status, sizeof status, "Game %.0f FPS  %.2fx", fps, fps / (pal ? 50.0 : 59.94));
        host_osd_set_status(status);
        d.status_set = true;
    }
    NetplayTimingReport np{};
    // With match figures available this longer line takes the place of the plain one; the window
    // title and status line are the same in both cases.
    if (netplay_timing_take(&np)) {
        // A match's own figures: where a frame's time went, and how evenly it was shown.
        const uint32_t replayed = psx_netplay_rb_take_replay_ticks();
        std::fprintf(stderr,
                     "[FPS] game: %.1f fps (%.2fx) | frames: %llu | guest=%.2f ms/f admit=%.2f ms/f replay=%.0f%% "
                     "present_gap_p95=%u ms max=%u ms (n=%llu)\n",
                     fps, fps / (pal ? 50.0 : 59.94), (unsigned long long)frame, np.guest_ms_per_frame,
                     np.admit_ms_per_frame, 100.0 * double(replayed) / double(np.frames), np.gap_p95_ms, np.gap_max_ms,
                     (unsigned long long)np.gaps);
    } else {
        std::fprintf(stderr, "[FPS] game: %.1f fps (%.2fx) | frames: %llu\n", fps, fps / (pal ? 50.0 : 59.94),
                     (unsigned long long)frame);
    }
    std::fflush(stderr);
    d.fps_last_ms = now;
    d.fps_last_frame = frame;
}

// The top of the calling thread's stack (0 when unknown), found once a thread.
uintptr_t stack_base() {
    // 1 means not looked up yet and 0 means the lookup failed; neither can be the top of a real
    // stack. Each thread has its own copy because each has its own stack.
    thread_local uintptr_t base = 1;
    if (base != 1) return base;
    // Set before the lookup, so a failure is remembered and not repeated every frame.
    base = 0;
    pthread_attr_t a;
    if (pthread_getattr_np(pthread_self(), &a) == 0) {
        void* lo = nullptr;
        size_t size = 0;
        // pthread_attr_getstack gives the lowest address, so the size is added to reach the top,
        // where a downward-growing stack begins.
        if (pthread_attr_getstack(&a, &lo, &size) == 0) base = reinterpret_cast<uintptr_t>(lo) + size;
        pthread_attr_destroy(&a);
    }
    return base;
}

void stack_sample(uint64_t frame) {
    // The address of a local stands in for the current stack depth; volatile keeps the variable
    // from being optimised away.
    volatile char here = 0;
    const uintptr_t at = reinterpret_cast<uintptr_t>(&here), base = stack_base();
    // Depth in whole KiB, rounded down: 40000 bytes are noted as 39. An unknown base of 0 fails
    // the comparison and is noted as depth 0.
    stack_profile_note(uint32_t(frame), at < base ? uint32_t((base - at) / 1024) : 0);
}

}  // namespace

// Returns the number of characters stored, without the terminator, so a caller can append there.
// snprintf reports the length it wanted: 300 for a buffer of 256 is returned as 255. The size must
// be at least 1. A display_hz of 0 leaves out the display part.
int frame_diag_format_title(char* out, size_t size, const char* base, double fps, int pal, double display_hz) {
    const double ratio = fps / (pal ? 50.0 : 59.94);
    const int n = display_hz > 0 ? std::snprintf(out, size, "%s  [Game %.0f fps %.2fx | Display %.0f fps]", base, fps,
                                                 ratio, display_hz)
                                 : std::snprintf(out, size, "%s  [Game %.0f fps %.2fx]", base, fps, ratio);
    return n < 0 ? 0 : (static_cast<size_t>(n) < size ? n : static_cast<int>(size) - 1);
}

// Takes down the status line the telemetry put up; nobody else clears it.
static void clear_status() {
    // Without this check a status line set by other code would be wiped.
    if (!s_diag.status_set) return;
    host_osd_set_status(nullptr);
    s_diag.status_set = false;
}

// Keeps the on/off choice but drops the interval and the base title, so the next tick with the
// readout on starts measuring afresh and reads the window's title again.
void frame_diag_reset() {
    s_diag.fps_started = 0;
    s_diag.base_title.clear();
    clear_status();
}

int frame_diag_fps_toggle() {
    FrameDiag& d = s_diag;
    // The option is read first, so the first toggle reverses what the option asked for and not an
    // unread -1.
    if (d.fps_enabled < 0) d.fps_enabled = env_on("PSX_FPS_TELEMETRY") ? 1 : 0;
    d.fps_enabled = !d.fps_enabled;
    // The base title is handed over before it is cleared below. If the readout never started there
    // is nothing to put back.
    if (!d.fps_enabled && d.fps_started && !d.base_title.empty()) {
        d.restore_title = d.base_title;
        d.restore_pending = true;
    }
    if (!d.fps_enabled) clear_status();
    d.fps_started = 0;
    d.base_title.clear();
    return d.fps_enabled;
}

void frame_diag_reload_env() {
    // Has to come first: the assignment below clears status_set, after which clear_status would
    // leave the old line on screen.
    clear_status();
    s_diag = FrameDiag{};
}

// Adds performance-counter ticks to a total that is not reset between reports; the frame report
// and the bench window each subtract their own earlier reading.
void frame_diag_note_wait(uint64_t ticks) { s_diag.wait_ticks += ticks; }

int frame_diag_tick(uint64_t frame, uint64_t now_ms, const FramePassWindowOps* window) {
    frame_report(frame, now_ms);
    // The result is kept until the end, so the other reporters still run on the frame that ends
    // the bench.
    const int end = bench_window(frame);
    audio_buffer_line();
    fps_telemetry(frame, now_ms, window);
    stack_sample(frame);
    return end;
}
