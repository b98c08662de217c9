// The front end's part of a netplay match: the renderer lock under which
// every machine rasterises video memory alike, the last frame shown again
// while the match waits or a replay runs (the present gate), and the wait
// step the admission barrier calls.
// Emulation thread only.
#pragma once

#include <cstddef>
#include <cstdint>

// The software rasteriser becomes the authority: at 1x on the software
// path, or at 1x under OpenGL, which then only presents (dual raster).
void psx_frontend_netplay_force_sw_gpu();
// The lock undone when the match's session ends.
void psx_frontend_netplay_release();
// 0 when the software present can show a frame (a headless run has nothing
// to show), -1 when a window has no presenter.
int ensure_sw_sdl_present();
// The last frame again, at most once a frame period (rounded, 8..33 ms):
// 1 when it was shown now.
int netplay_hold_last_present_tick();
int netplay_hold_interval_ms(double frame_period_ms);
// The software present's staging pixels for a scale: 640 x 576 times the
// scale (at most 4) squared, or once under a netplay lock.
size_t netplay_sw_staging_pixels(int video_scale, int netplay_flag);

// The aspect mode a match commits its mods with: 2 for 21:9, 1 for 16:9,
// else 0 (a non-positive term too).
int netplay_aspect_mode(int num, int den);
struct NetplayAspectSources {
    int caps_valid, caps_num, caps_den;  // the room's match caps
    int feature_index;  // the title's aspect feature, -1 none
    int setting_num, setting_den;  // the player's video aspect
};
// The room's caps first, then the title's aspect feature, then the setting.
int netplay_match_aspect_mode(const NetplayAspectSources* s);

// The wait step (psx_netplay_set_wait_step): the debug server, stop signals,
// window events (close, Escape) and the held frame.
const char* netplay_front_wait_step();
// Whether the session was asked to end meanwhile (a debug quit or a stop
// signal before the scheduler runs).
void netplay_front_set_end_query(int (*end_requested)());

// The present stage's gate during a match. While the rollback engine runs
// ticks again, a frame is new when its tick lies above every tick the
// match presented (the watermark): a new frame is presented, one that is
// not is held (the last frame shown again), so a replay never shows the
// ticks it runs again. Movie media holds both. A long catch-up (more than
// 24 confirmed ticks still to run) shows a live frame every 150 ms instead.
// Outside a replay the watermark follows the tick.
struct NetplayPresentGate {
    uint32_t watermark;  // the highest tick presented
    uint64_t catchup_ms;  // the last live present of a catch-up, 0 none
    uint32_t log_sim;  // the tick the catch-up line last named
};
struct NetplayPresentView {
    int32_t resimulating;  // the rollback engine runs ticks again
    uint32_t sim;  // the tick in the machine (0 and 0xFFFFFFFF are none)
    uint32_t remaining;  // confirmed ticks the replay has still to run
    int32_t media;  // movie media plays
    uint64_t now_ms;
};
enum NetplayPresentVerdict : int {
    NETPLAY_PRESENT_SHOW = 0,
    NETPLAY_PRESENT_HOLD,  // the last frame again; nothing new is presented
    NETPLAY_PRESENT_CATCHUP,  // a live frame of a long catch-up
    NETPLAY_PRESENT_CATCHUP_SAY,  // the same at a tick its line has not named yet
};
constexpr uint32_t kNetplayCatchupRemaining = 24;
constexpr uint64_t kNetplayCatchupPresentMs = 150;
NetplayPresentVerdict netplay_present_gate_step(NetplayPresentGate* g, const NetplayPresentView* v);

// A match's 24-bit movie shows one frame of every `divider` (the display at
// 24-bit and the movie decoder busy within the last 8 frames): decoding a
// movie at 24-bit costs more than a peer's frame budget leaves. The divider
// is PSX_NET_FMV_PRESENT_DIV's number, 1..8; absent, empty or anything else
// gives 2.
constexpr unsigned kNetplayFmvPresentDivider = 2;
unsigned netplay_fmv_present_divider(const char* text);
// One present pass under the divider: true when it presents. `skip` holds
// the passes still to skip; it is 0 outside a match, outside such a movie
// and with a divider of 1.
bool netplay_fmv_present_step(uint32_t* skip, unsigned divider, bool match, bool depth24_movie);
