// Rewind: a rolling history of raw machine images taken every few frames at
// safe points, a view that steps back through their thumbnails, and a load
// that resumes the guest at the chosen one.
//
// Settings resolve on first use and again at every psx_rewind_configure:
//   switch    PSX_REWIND (set, not empty; first character not '0' = on) over
//             the preference; unset = off;
//   interval  the preference or 15; PSX_REWIND_INTERVAL clamped to 1..60
//             (0 = 1, negative = 60); snapped to 1, 4, 8, 12 or 15 (ties down);
//   FMV       4, or PSX_REWIND_FMV_INTERVAL clamped to 1..16 (0 = 1, negative = 16);
//   depth     the preference or 50; PSX_REWIND_DEPTH clamped to 4..200
//             (negative = 200); snapped to 50, 100, 150 or 200 (ties down).
// The preference setters snap the same way.
//
// History: configure sizes every ring buffer once (depth + 1 raw images);
// after that a capture allocates nothing. Each entry keeps its tick (frames
// counted since configuration), a 128x96 thumbnail and the texture pack's
// residency blob (all blobs together at most 32 MiB). Captures and loads
// happen only in the PSX_SERVICE_REWIND safe point; a capture due or a chosen
// load is its pending request. A failed load leaves the machine and the
// residency as they were.
//
// Emulation thread only.
#pragma once

#include <cstddef>
#include <cstdint>

struct CPUState;

void psx_rewind_set_enabled(int on);
void psx_rewind_set_depth(int depth);
void psx_rewind_set_interval(int frames);
// Per session, after the save states: (re)creates the history stamped with
// the BIOS checksum and entry PC when rewind is wanted, registers the
// service and prints the start-up line (or the allocation failure).
void psx_rewind_configure(uint32_t bios_checksum, uint32_t entry_pc);
// Frees the history, closes the view, clears the service slot.
void psx_rewind_shutdown();
// Empties the history (a disc change, a state of another disc); returns the
// entries dropped (0 when rewind is off) and logs them.
uint32_t psx_rewind_discard_history();

int psx_rewind_wanted();  // the effective switch
uint32_t psx_rewind_interval();
uint32_t psx_rewind_fmv_interval();
uint32_t psx_rewind_depth();
// Wanted, configured and a ring exists.
int psx_rewind_enabled();

// Once per presented frame: counts the frame and decides whether a capture is due.
void psx_rewind_note_frame();
// The safe point (the service's hook): a chosen load, else a due capture.
// A load resumes the guest through the scheduler and does not return.
void psx_rewind_poll(CPUState* cpu, uint32_t hint);

// What the player sees and says.
struct RewindFrontendOps {
    void (*show)(const char* text, uint32_t ms);  // one on-screen line
    void (*loaded)(void);  // after a load: the host's own resync
};
// While a netplay match runs (psx_netplay_match_running) no history is kept
// and the view stays shut.
bool psx_rewind_attach_frontend(const RewindFrontendOps* ops);

// The view.
bool psx_rewind_toggle();
void psx_rewind_cancel();
void psx_rewind_accept();
void psx_rewind_move(int delta);
// Every host iteration while open: the four held states and the time in ms.
// A new press acts once; a held left/right steps again after 280 ms, then
// every 70 ms.
void psx_rewind_nav_held(bool left, bool right, bool accept, bool cancel, uint64_t now_ms);
// A key-down event while open acts at once, so a press let go before the
// next held read is not lost; that read does not count it again.
enum RewindNavInput { REWIND_NAV_LEFT, REWIND_NAV_RIGHT, REWIND_NAV_ACCEPT, REWIND_NAV_CANCEL };
void psx_rewind_nav_press(RewindNavInput input, uint64_t now_ms);
void psx_rewind_present_tick(uint64_t now_ms);
double psx_rewind_slide();
bool psx_rewind_needs_present();

bool psx_rewind_is_open();
// How many times the view has read its held inputs (each host iteration while open).
uint64_t psx_rewind_nav_polls();
// The running title forbids rewind (its plug-ins say so through the mod
// runtime; every mod start clears it): a due capture is dropped, an open view
// closes, no frame counts and the view refuses to open. Returns 1.
int psx_rewind_set_title_blocked(int blocked);
bool psx_rewind_title_blocked();
uint32_t psx_rewind_snap_count();
uint64_t psx_rewind_hd_residency_bytes();
// The selected entry (0 = oldest) and its tick; false without entries.
bool psx_rewind_selection(uint32_t* index, uint32_t* tick);
// Tick of entry i (0 = oldest); false past the end.
bool psx_rewind_entry_tick(uint32_t i, uint32_t* tick);
// Entry i's 128x96 ARGB thumbnail, or null.
const uint32_t* psx_rewind_entry_thumb(uint32_t i);
// Times a capture grew a ring buffer since configuration (0 while warm).
uint64_t psx_rewind_ring_grows();
