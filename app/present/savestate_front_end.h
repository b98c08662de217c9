// The host's front end to save states: a player's slot request becomes a
// save-state request (or an on-screen refusal), and the outcome of every save,
// load and refusal is shown on screen. After a load the host state that must
// not carry over the replaced guest state (frame pacer, audio timeline, held
// mouse and a short input guard) is reset.
//
// Slots 0..11 are shown as 1..12; slot 12 is the quick slot. Emulation thread.
#pragma once

#include <cstdint>

// Non-zero when a request was queued.
int savestate_submit_slot(int slot, int save);
// Installs the notifications in the save-state and rewind code (every session).
void savestate_front_end_install();

// The notifications (the save-state code calls them through its hooks).
void psx_frontend_on_savestate_notify(int is_load, int slot, int ok);
void psx_frontend_on_savestate_refused(int op, int slot, const char* message);
void psx_frontend_on_savestate_loaded();
// A match's rollback snapshot was loaded: the next presents are held (a few
// more over movie media) and the renderers restage VRAM; pacing and audio
// run on.
void psx_frontend_on_rb_snap_loaded();
constexpr uint32_t kRbLoadHold = 2, kRbLoadMediaHold = 6;
// The self-check's reloads: the host's pacing, audio and picture resync as
// after any load.
void psx_frontend_on_selfcheck_snap_loaded();
