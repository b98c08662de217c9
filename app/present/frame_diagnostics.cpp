// Frame report and FPS telemetry of the per-frame function.
#include "psx_frame_diagnostics.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "psx_frame_pacing.h"
#include "psx_frame_pass.h"
#include "psx_host_time.h"
#include "psx_timers.h"

namespace {

bool env_on(const char* name) {
    const char* v = std::getenv(name);
    return v && *v && *v != '0';
}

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
};
FrameDiag s_diag;

void frame_report(uint64_t frame, uint64_t now) {
    FrameDiag& d = s_diag;
    if (d.report_ms < 0) {
        const char* v = std::getenv("PSX_FRAME_REPORT_MS");
        const int ms = v && *v ? std::atoi(v) : 0;
        d.report_ms = ms > 0 ? ms : 0;
        if (d.report_ms > 0) std::printf("psxmorvek: frame report every %d ms\n", d.report_ms);
    }
    if (d.report_ms == 0) return;
    if (d.report_first_ms == 0) {
        d.report_first_ms = d.report_last_ms = now ? now : 1;
        d.report_last_frame = frame;
        d.report_last_wait = d.wait_ticks;
        return;
    }
    if (now - d.report_last_ms < static_cast<uint64_t>(d.report_ms)) return;
    const double span = double(now - d.report_last_ms) / 1000.0, total = double(now - d.report_first_ms) / 1000.0;
    const double fps = double(frame - d.report_last_frame) / span;
    const double wait_ms = double(d.wait_ticks - d.report_last_wait) * 1000.0 / double(psx_host_perf_frequency());
    double busy = 100.0 * (1.0 - wait_ms / (span * 1000.0));
    if (busy < 0) busy = 0;
    // No OpenGL render thread or dynamic resolution yet: their shares read 0.
    std::printf(
        "psxmorvek: frames=%llu elapsed_ms=%llu fps=%.1f avg_fps=%.1f emu_busy=%.1f%% render_busy=%.1f%% "
        "dynres=%d load=%.2f gen_fps=%.1f real_fps=%.1f\n",
        (unsigned long long)frame, (unsigned long long)(now - d.report_first_ms), fps,
        total > 0 ? double(frame) / total : 0.0, busy, 0.0, 0, 0.0, 0.0, fps);
    std::fflush(stdout);
    d.report_last_ms = now;
    d.report_last_frame = frame;
    d.report_last_wait = d.wait_ticks;
}

void fps_telemetry(uint64_t frame, uint64_t now, const FramePassWindowOps* window) {
    FrameDiag& d = s_diag;
    if (d.fps_enabled < 0) d.fps_enabled = env_on("PSX_FPS_TELEMETRY") ? 1 : 0;
    if (d.restore_pending && window && window->set_title) {
        window->set_title(d.restore_title.c_str());
        d.restore_pending = false;
    }
    if (!d.fps_enabled) return;
    if (!d.fps_started) {
        d.fps_started = 1;
        d.fps_last_ms = now;
        d.fps_last_frame = frame;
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
        frame_diag_format_title(title, sizeof title, d.base_title.c_str(), fps, pal, 0.0);
        window->set_title(title);
    }
    std::fprintf(stderr, "[FPS] game: %.1f fps (%.2fx) | frames: %llu\n", fps, fps / (pal ? 50.0 : 59.94),
                 (unsigned long long)frame);
    std::fflush(stderr);
    d.fps_last_ms = now;
    d.fps_last_frame = frame;
}

}  // namespace

int frame_diag_format_title(char* out, size_t size, const char* base, double fps, int pal, double display_hz) {
    const double ratio = fps / (pal ? 50.0 : 59.94);
    const int n = display_hz > 0 ? std::snprintf(out, size, "%s  [Game %.0f fps %.2fx | Display %.0f fps]", base, fps,
                                                 ratio, display_hz)
                                 : std::snprintf(out, size, "%s  [Game %.0f fps %.2fx]", base, fps, ratio);
    return n < 0 ? 0 : (static_cast<size_t>(n) < size ? n : static_cast<int>(size) - 1);
}

void frame_diag_reset() {
    s_diag.fps_started = 0;
    s_diag.base_title.clear();
}

int frame_diag_fps_toggle() {
    FrameDiag& d = s_diag;
    if (d.fps_enabled < 0) d.fps_enabled = env_on("PSX_FPS_TELEMETRY") ? 1 : 0;
    d.fps_enabled = !d.fps_enabled;
    if (!d.fps_enabled && d.fps_started && !d.base_title.empty()) {
        d.restore_title = d.base_title;
        d.restore_pending = true;
    }
    d.fps_started = 0;
    d.base_title.clear();
    return d.fps_enabled;
}

void frame_diag_reload_env() { s_diag = FrameDiag{}; }

void frame_diag_note_wait(uint64_t ticks) { s_diag.wait_ticks += ticks; }

void frame_diag_tick(uint64_t frame, uint64_t now_ms, const FramePassWindowOps* window) {
    frame_report(frame, now_ms);
    fps_telemetry(frame, now_ms, window);
}
