// Guest cadence, display refresh rule, swap interval and the frame pacer.
#include "psx_attach.h"
#include "psx_frame_pacing.h"
#include "psx_host_options.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "psx_host_time.h"
#include "psx_netplay_state.h"
#include "psx_timers.h"

// Decides how long a frame lasts and what holds it to that length. g_cadence keeps the guest's own
// period and the period really paced, which cadence_note_display_refresh may bend to a panel of
// nearly the same rate. The present code asks for a swap interval and whether to pace by the wall
// clock, and frame_pacer_wait then waits on a deadline that moves on by one period a frame. The
// clock and the driver queries are replaceable tables, with the host's clock as the default.
FrameCadence g_cadence = {.guest_frame_period_ms = kNtscFramePeriodMs,
                          .frame_period_ms = kNtscFramePeriodMs,
                          .host_refresh_display = -2,
                          .video_vsync = 1};
// A deadline of 0 means none is set; the next frame_pacer_wait then starts from the current time
// without waiting.
FramePacer s_frame_pacer;

namespace {

constexpr FramePacingClock kHostClock = {
    .now = psx_host_perf_counter, .frequency = psx_host_perf_frequency, .wait_until = psx_host_wait_until};
FramePacingClock s_clock = kHostClock;
// Empty until attached, in which case host_driver_vsync_unreliable finds no OpenGL presenter and
// answers 0.
FramePacingDriverOps s_driver{};

double guest_hz() { return g_cadence.guest_frame_period_ms > 0 ? 1000.0 / g_cadence.guest_frame_period_ms : 0.0; }

bool panel_within_2pct() {
    const double g = guest_hz();
    // For a 59.94 Hz guest this accepts about 58.7 to 61.1 Hz: a 60 Hz panel matches, a 75 Hz one
    // does not. An unknown rate of 0 never matches.
    return g_cadence.host_refresh_hz > 0 && g > 0 && std::fabs(g_cadence.host_refresh_hz - g) <= 0.02 * g;
}

bool vsync_requested_mode() { return g_cadence.video_vsync == 1 || g_cadence.video_vsync == -1; }

}  // namespace

// Null brings the host clock back.
bool frame_pacing_attach_clock(const FramePacingClock* clock) {
    return psx_ops_attach(s_clock, clock ? clock : &kHostClock, "frame pacing clock");
}

bool frame_pacing_attach_driver(const FramePacingDriverOps* ops) {
    return psx_ops_attach(s_driver, ops, "frame pacing driver");
}

int host_driver_vsync_unreliable() {
    const char* trust = psx_host_option("PSX_TRUST_DRIVER_VSYNC");
    if (trust && *trust && *trust != '0') return 0;
    const FramePacingDriverOps& d = s_driver;
    // opengl_presents alone is tested for null; a table that sets it must fill in the other three
    // queries as well, since they are called directly.
    if (!d.opengl_presents || !d.opengl_presents() || d.exclusive_fullscreen()) return 0;
    return d.render_thread() && d.vendor_nvidia() ? 1 : 0;
}

// Repeats the values of the static initialiser above, so the two must be changed together.
// Clearing the deadline keeps the pacer from chasing a time set before the reset.
void cadence_reset() {
    g_cadence = FrameCadence{};
    g_cadence.guest_frame_period_ms = kNtscFramePeriodMs;
    g_cadence.frame_period_ms = kNtscFramePeriodMs;
    g_cadence.host_refresh_display = -2;
    g_cadence.video_vsync = 1;
    s_frame_pacer.deadline_ticks = 0;
}

bool frame_pacer_behind(const FramePacer* pacer, double period_ms) {
    const uint64_t freq = s_clock.frequency();
    const uint64_t period = static_cast<uint64_t>(period_ms / 1000.0 * static_cast<double>(freq));
    const uint64_t d = pacer->deadline_ticks;
    // True once a whole period has passed beyond the pending deadline; a frame that is just a
    // little late does not count. The pacer itself is left unchanged.
    return d != 0 && s_clock.now() >= d + period;
}

uint64_t frame_pacer_wait(FramePacer* pacer, double period_ms) {
    const uint64_t freq = s_clock.frequency();
    const uint64_t period = static_cast<uint64_t>(period_ms / 1000.0 * static_cast<double>(freq));
    const uint64_t now = s_clock.now();
    const uint64_t d = pacer->deadline_ticks;
    pacer->period_ms = period_ms;
    // A late frame keeps the old rhythm, so following frames catch up without waiting. With a 20
    // ms period and a deadline at 1000 ms, arriving at 1050 returns at once and sets 1020. From
    // 1240 on, twelve periods late, the rhythm restarts from now, which limits the rush after a
    // long stall.
    if (d != 0 && now < d + 12 * period) {
        pacer->deadline_ticks = d + period;
        if (now < d) return s_clock.wait_until(d, freq, period);
        return 0;
    }
    pacer->deadline_ticks = now + period;
    return 0;
}

unsigned frame_pacing_sleep_ms(uint64_t now, uint64_t deadline, uint64_t freq, uint64_t max_ticks) {
    if (now >= deadline || freq == 0) return 0;
    uint64_t left = deadline - now;
    if (left > max_ticks) left = max_ticks;
    const uint64_t ms = left * 1000 / freq;
    // Asks for one millisecond less than is left, as a sleep may overrun. With 5.5 ms remaining it
    // returns 4, and below 2 ms it returns 0, leaving the rest to the caller.
    return ms > 1 ? static_cast<unsigned>(ms - 1) : 0;
}

int cadence_sync_guest_standard() {
    const uint32_t gen = psx_video_timing_generation();
    if (gen == g_cadence.video_timing_generation_seen) return 0;
    // Marked as seen before the checks below, so each generation is looked at once, even when a
    // mod's own vblank rate keeps the standard from being applied.
    g_cadence.video_timing_generation_seen = gen;
    if (g_cadence.mod_native_vblank_rate) return 0;
    const bool pal = psx_video_timing_is_pal() != 0;
    const double period = pal ? kPalFramePeriodMs : kNtscFramePeriodMs;
    // Exact comparison works because the stored period is normally one of these same two
    // constants.
    if (period == g_cadence.guest_frame_period_ms) return 0;
    g_cadence.guest_frame_period_ms = period;
    // Any match to the panel's rate is dropped with the old standard; cadence_note_display_refresh
    // works it out against the new period.
    g_cadence.frame_period_ms = period;
    std::printf("psxmorvek: guest video standard %s: pacing %.2f Hz\n", pal ? "PAL" : "NTSC", pal ? 50.0 : 59.94);
    return 1;
}

int cadence_note_display_refresh(int display, double hz, int force) {
    if (const char* e = psx_host_option("PSX_HOST_REFRESH_HZ")) {
        const double v = std::atof(e);
        if (v > 0) hz = v;
    }
    if (hz < 0) hz = 0;
    const bool same_display = display == g_cadence.host_refresh_display;
    // Bit 0 of force repeats the decision even if nothing changed. Otherwise the same display
    // within 0.05 Hz is ignored, so small measuring jitter does not alter the pace.
    if (!(force & 1) && same_display && std::fabs(hz - g_cadence.host_refresh_hz) <= 0.05) return 0;
    g_cadence.host_refresh_display = display;
    g_cadence.host_refresh_hz = hz;
    // Starts again from the guest period, so moving from a matching panel to another one undoes
    // the earlier adjustment.
    g_cadence.frame_period_ms = g_cadence.guest_frame_period_ms;
    const double g = guest_hz();
    // A 60 Hz panel differs from 59.94 by 0.06, well within the 1.2 allowed, so the frame becomes
    // 16.6667 ms and the guest runs about 0.1% fast. At 144 Hz the guest period stays.
    if (hz > 0 && g_cadence.guest_frame_period_ms > 0 && std::fabs(hz - g) <= 0.02 * g) {
        g_cadence.frame_period_ms = 1000.0 / hz;
        std::printf("psxmorvek: sync-to-host-refresh: pacing to %.1f Hz panel (%.4f ms/frame)\n", hz,
                    g_cadence.frame_period_ms);
    } else if (hz > 0) {
        std::printf("psxmorvek: host panel %.1f Hz does not match guest cadence; keeping %.2f Hz pacing\n", hz, g);
    } else {
        std::printf("psxmorvek: host refresh unknown; keeping %.2f Hz pacing\n", g);
    }
    return 1;
}

// The software path's vsync is always trusted (no render thread of its own).
int present_effective_swap_interval() {
    const FrameCadence& c = g_cadence;
    if (c.capture_requested || c.netplay_vsync_forced_off) return 0;
    if (psx_netplay_match_running() || c.frame_interpolation) return 0;
    if (c.vsync_disabled_by_present || host_driver_vsync_unreliable()) return 0;
    if (c.frame_period_ms <= 0 || !vsync_requested_mode() || c.host_refresh_hz <= 0) return 0;
    // A panel slower than the paced rate would hold the guest back with every synchronised swap.
    // For 59.94 Hz the limit is about 58.7 Hz, so 144 Hz passes and 50 Hz does not.
    if (c.host_refresh_hz < 0.98 * (1000.0 / c.frame_period_ms)) return 0;
    return c.video_vsync;
}

int psx_present_vsync_owns_cadence() {
    const FrameCadence& c = g_cadence;
    if (c.video_vsync == 0 || c.video_vsync == 2 || c.vsync_disabled_by_present) return 0;
    if (host_driver_vsync_unreliable()) return 0;
    if (c.frame_period_ms <= 0 || c.frame_interpolation || c.netplay_vsync_forced_off || psx_netplay_match_running())
        return 0;
    // Stricter than the swap interval rule: a 144 Hz panel may have synchronised swaps, but its
    // refresh cannot set the guest's pace.
    return panel_within_2pct() ? 1 : 0;
}

// Does not ask whether vsync owns the cadence; the wall clock then still acts as a cap.
int present_should_wall_pace() { return g_cadence.frame_period_ms > 0 ? 1 : 0; }

void log_present_cadence() {
    const FrameCadence& c = g_cadence;
    const bool unreliable = host_driver_vsync_unreliable() != 0;
    if (vsync_requested_mode() && !c.vsync_disabled_by_present && !unreliable) {
        if (c.frame_period_ms <= 0) {
            std::printf("psxmorvek: present cadence: uncapped (no pacer, no vsync)\n");
            return;
        }
        // The same conditions as in psx_present_vsync_owns_cadence; a change there has to be made
        // here too, or the log will name the wrong pacer.
        if (!c.frame_interpolation && !c.netplay_vsync_forced_off && !psx_netplay_match_running() &&
            panel_within_2pct()) {
            std::printf("psxmorvek: present cadence: driver vsync (%.1f Hz panel; wall-clock cap %.4f ms/frame)\n",
                        c.host_refresh_hz, c.frame_period_ms);
            return;
        }
    }
    if (c.frame_period_ms > 0) {
        // The wall clock sets the pace from here on. This branch adds why vsync does not; with
        // vsync off, interpolation on or netplay forcing it off, the short line below is printed.
        if (c.video_vsync != 0 && !c.frame_interpolation && !c.netplay_vsync_forced_off) {
            if (unreliable)
                std::printf(
                    "psxmorvek: present cadence: wall-clock pacer (%.4f ms/frame); driver vsync off (Windows GL, "
                    "NVIDIA render thread: DWM composes)\n",
                    c.frame_period_ms);
            else if (present_effective_swap_interval() != 0)
                std::printf(
                    "psxmorvek: present cadence: wall-clock pacer (%.4f ms/frame); synchronized swaps on %.0f "
                    "Hz panel\n",
                    c.frame_period_ms, c.host_refresh_hz);
            else if (c.host_refresh_hz > 0)
                std::printf(
                    "psxmorvek: present cadence: wall-clock pacer (%.4f ms/frame); driver vsync off on %.0f Hz "
                    "panel\n",
                    c.frame_period_ms, c.host_refresh_hz);
            else
                std::printf(
                    "psxmorvek: present cadence: wall-clock pacer (%.4f ms/frame); driver vsync off (host "
                    "refresh unknown)\n",
                    c.frame_period_ms);
            return;
        }
        std::printf("psxmorvek: present cadence: wall-clock pacer (%.4f ms/frame)\n", c.frame_period_ms);
        return;
    }
    std::printf("psxmorvek: present cadence: uncapped (no pacer, no vsync)\n");
}

double psx_fast_forward_preference(double x) {
    // Written as a negated test so that NaN, which fails every comparison, also gives 1.0.
    if (!(x >= 1.0)) return 1.0;
    const double v = x < 5.0 ? x : 5.0;
    // Rounds to tenths after the cap at 5: 2.34 becomes 2.3 and 2.36 becomes 2.4.
    return std::floor(v * 10.0 + 0.5) / 10.0;
}
