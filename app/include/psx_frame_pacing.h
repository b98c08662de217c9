// Guest cadence and the host frame pacer.
//
// The host paces presents to the guest's video standard (59.94 Hz NTSC,
// 50 Hz PAL). When the display refreshes within 2% of the guest rate the
// pacer runs at the display's own period so presents line up with the panel;
// driver vsync is requested only when the panel is fast enough and trusted.
//
// Calls: the frame pass runs cadence_sync_guest_standard() every pass and
// cadence_note_display_refresh(hz, force) whenever the host layer probed the
// display (at most once a second, or forced after a standard change); the
// swap interval the host renderer should use is present_effective_swap_interval().
#pragma once

#include <cstdint>

// The clock the pacer reads and waits on. The product uses the host clock
// (psx_host_time.h); tests install a simulated one.
struct FramePacingClock {
    uint64_t (*now)(void);
    uint64_t (*frequency)(void);
    // Waits until `deadline` (at most `longest` ticks); returns ticks waited.
    uint64_t (*wait_until)(uint64_t deadline, uint64_t frequency, uint64_t longest);
};
// Another clock for the pacer (a simulated one); refused when a slot is
// empty, null: the host clock.
bool frame_pacing_attach_clock(const FramePacingClock* clock);

struct FramePacer {
    uint64_t deadline_ticks;  // 0: not started
    double period_ms;  // the period of the last wait (0: none yet)
};
// Holds until the pacer's deadline and moves it on by one period. A frame late
// by fewer than 12 periods is released at once (the deadline still advances
// by one period so the following frames catch up); 12 or more restarts the
// pacer from now. Returns the ticks waited.
uint64_t frame_pacer_wait(FramePacer* pacer, double period_ms);
// The pacer has a deadline and its clock is at least one period past it.
bool frame_pacer_behind(const FramePacer* pacer, double period_ms);
// Milliseconds to sleep before a deadline, one short.
unsigned frame_pacing_sleep_ms(uint64_t now, uint64_t deadline, uint64_t freq, uint64_t max_ticks);

constexpr double kNtscFramePeriodMs = 16.683350016683352;  // 1000 / 59.94
constexpr double kPalFramePeriodMs = 20.0;

// Cadence state (emulation thread; the GL present path may read it).
struct FrameCadence {
    double guest_frame_period_ms;
    double frame_period_ms;  // period in force; <= 0: no pacing
    double host_refresh_hz;  // 0 unknown
    int32_t host_refresh_display;  // display of the last probe (-2 none)
    uint32_t video_timing_generation_seen;
    int32_t mod_native_vblank_rate;
    int32_t video_vsync;  // 1 on, 0 immediate, -1 adaptive, 2 VRR
    int32_t netplay_vsync_forced_off;
    int32_t frame_interpolation;
    int32_t vsync_disabled_by_present;  // the slow-present fallback turned vsync off
    int32_t capture_requested;
};
extern FrameCadence g_cadence;
extern FramePacer s_frame_pacer;

void cadence_reset();  // the defaults above (tests, session start)
// Re-reads the guest standard; returns 1 when the periods changed (the caller
// then reprobes the display with force).
int cadence_sync_guest_standard();
// A display refresh probe's result (hz <= 0 unknown; PSX_HOST_REFRESH_HZ,
// when positive, replaces it). Applies the period rule unless nothing changed
// and force is 0; returns 1 when it applied.
int cadence_note_display_refresh(int display, double hz, int force);
int present_effective_swap_interval();
int psx_present_vsync_owns_cadence();

// What the driver-vsync rule asks of the window's renderer; the session
// attaches its answers with the window (unattached, none of them holds).
struct FramePacingDriverOps {
    int (*opengl_presents)(void);  // the OpenGL renderer presents the window
    int (*render_thread)(void);  // its render thread runs
    int (*vendor_nvidia)(void);  // the GL vendor is NVIDIA
    int (*exclusive_fullscreen)(void);  // the window is in exclusive fullscreen
};
bool frame_pacing_attach_driver(const FramePacingDriverOps* ops);
// The driver's vsync is not trusted: an NVIDIA OpenGL window fed by the
// render thread, not in exclusive fullscreen, unless PSX_TRUST_DRIVER_VSYNC
// is set (and not "0"). The swap interval is then 0 and the pacer alone
// holds the cadence.
int host_driver_vsync_unreliable();
int present_should_wall_pace();
void log_present_cadence();
// Normalises a fast-forward speed: below 1 -> 1, at most 5, one decimal.
double psx_fast_forward_preference(double x);
