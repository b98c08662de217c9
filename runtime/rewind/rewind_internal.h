// Rewind's one state record, shared by its settings, history and view files.
//
// Rules of rewind: the frame pass calls `psx_rewind_note_frame` once a pass
// and the view's pause loop `rewind_pad_poll(now)`; views take held keys through
// `psx_rewind_nav_held` and key-down events through `psx_rewind_nav_press`;
// ring images come from `psx_capture_ring_save`. Another disc in the tray
// empties the history: the CD tray asks through the table rewind attaches
// (`cdrom_attach_tray_rewind`) and logs the count as the tray event's
// `rewind_dropped`. A title plug-in forbids rewind with
// `psx_mod_set_rewind_blocked` (mods/runtime/title_blocks.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "psx_rewind.h"

struct MbeSnapRing;

namespace rewind_detail {

constexpr uint32_t kThumbW = 128, kThumbH = 96;
constexpr uint64_t kHdBudget = 33554432;  // residency blobs held by the history

struct Entry {
    uint32_t tick;
    uint32_t* thumb;  // kThumbW * kThumbH, owned by the history's one block
    uint8_t* hd;  // residency blob (malloc), may be null
    uint64_t hd_len;
};

struct Rewind {
    // Settings.
    int enabled_pref = -1, interval_pref = -1, depth_pref = -1;
    int enabled = -1;  // -1 until resolved
    uint32_t interval = 15, fmv_interval = 4, depth = 50;
    uint32_t bios = 0, entry = 0;
    bool title_blocked = false;
    // History.
    MbeSnapRing* ring = nullptr;
    bool configured = false;
    uint32_t capacity = 0;  // entries the history was made for (depth may change after)
    Entry* entries = nullptr;  // capacity, oldest first
    uint32_t* thumbs = nullptr;  // capacity thumbnails, one block
    uint32_t* scratch_thumb = nullptr;  // the capture's thumbnail before it has a place
    uint32_t count = 0;
    uint64_t hd_bytes = 0;
    uint32_t frame = 0;
    int64_t last_capture_frame = -1;
    bool capture_due = false;
    // View.
    bool open = false;
    uint32_t sel = 0;
    bool load_pending = false;
    uint32_t load_tick = 0;
    int anim_dir = 0;
    uint64_t anim_t0 = 0;
    double slide = 0;
    bool left_was = false, right_was = false, acc_was = false, can_was = false;
    int rep_dir = 0;
    uint64_t rep_next = 0;
    bool panel_dirty = true;
    uint64_t nav_polls = 0;  // held-input reads while open (a test's witness)
    RewindFrontendOps fe{};
};

Rewind& rewind_state();
void resolve_settings();
void resolve_settings_once();
// On screen through the front end, and on stdout.
void rewind_say(const char* text, uint32_t ms);
// A netplay match runs (psx_netplay_state.h).
bool rewind_netplay_active();
// The view closes (with its animation).
void view_close();

}  // namespace rewind_detail
