// On-screen messages and the volume bar, drawn over the presented picture.
//
// A timed message (the newest replaces the one shown) and the volume bar
// are kept here and rendered into small ARGB images with a built-in 8x8
// font (every font pixel a 2x2 block). Presenters either composite them onto
// a picture (host_osd_composite: a headless capture and the window's
// screenshots record what the window shows) or draw them on the window's
// renderer (the SDL present does). Frames with nothing showing are left
// untouched.
//
// The state is shared between the emulation thread (setters) and whoever
// presents, under one lock. Times come from the OSD clock: the host's
// monotonic milliseconds, or a clock the session sets (a headless run uses
// guest time, so what a capture shows does not depend on the host's speed).
#pragma once

#include <cstdint>

// Shows `text` for `ms` milliseconds (2000 when ms <= 0); null or empty does
// nothing. At most 255 characters are kept.
void host_osd_push(const char* text, int ms);
// The persistent status line, shown while no timed message is: non-empty text
// sets it (returns its length, at most 255 kept), null or empty clears it
// (returns whether one was set).
int host_osd_set_status(const char* text);
// Shows the volume bar at `pct` (clamped to 0..100) for `ms` (2000 when <= 0).
void host_osd_show_volume(int pct, int ms);
// The clock messages expire by. A null table restores the host's monotonic
// clock; a table with an empty slot is refused.
struct HostOsdClockOps {
    uint64_t (*now_ms)(void);
};
bool host_osd_attach_clock(const HostOsdClockOps* ops);
void host_osd_reset(void);  // nothing showing, host clock

// Whether a message, the status line or the volume bar shows now (expired ones are dropped).
int host_osd_active(void);
// Changes whenever what shows changes (a message or the bar came or went).
uint32_t host_osd_generation(void);
// Draws what shows onto an ARGB picture (w x h, `stride` pixels a row) by
// the presenter's placement; 1 when something was drawn.
int host_osd_composite(uint32_t* px, int w, int h, int stride);
// Copies the current text / volume image (at most `cap` pixels); 0 with
// sizes 0 when none shows or it does not fit.
int host_osd_text_image(uint32_t* out, int cap, int* w, int* h);
int host_osd_volume_image(uint32_t* out, int cap, int* w, int* h);

// ---- Pure parts (tests, benchmarks) -------------------------------------------------
constexpr int kHostOsdTextMaxW = 1032, kHostOsdTextMaxH = 64;
constexpr int kHostOsdVolumeW = 32, kHostOsdVolumeH = 240;
// The text's lines as the image lays them out (at most 3, "..." on overflow).
int host_osd_layout(const char* text, char lines[3][40]);
// Renders `text` into `out` (kHostOsdTextMaxW x
// kHostOsdTextMaxH at least); returns 1 with the image's size.
int host_osd_render_text(const char* text, uint32_t* out, int* w, int* h);
void host_osd_render_volume(int pct, uint32_t* out);
// Where an image of iw x ih goes on a target of tw x th, and its scale.
struct HostOsdPlace {
    int x, y, scale;
};
HostOsdPlace host_osd_place_text(int tw, int th);
HostOsdPlace host_osd_place_volume(int tw, int th, int iw, int ih);
