// The determinism self-check: one machine proves that re-running frames
// from a snapshot with the same input reproduces every device.
//
// Armed by PSX_RB_SELFCHECK at start-up (the HLE scheduler is required).
// Every interval frames a window snapshots the running game at an interrupt
// check, records the input and the device digests of `span` frames, then
// reloads the snapshot and replays the recorded input (warm-up passes, then
// three counted passes); pass 3 must equal pass 2 on every compared part,
// else the window's verdict is FAIL. Its lines start "psxmorvek: selfcheck ".
//
// Who calls what: the session calls psx_selfcheck_init once; the frame pass
// calls psx_selfcheck_finish_frame once per presented frame and
// psx_selfcheck_flush_load at present time; port sampling calls
// psx_selfcheck_mash_override and psx_selfcheck_note_pad; the interrupt check
// reaches psx_selfcheck_poll through the services registry. The front end
// attaches the pad and post-load operations it owns.
//
// Emulation thread only.
#pragma once

#include <cstddef>
#include <cstdint>

struct CPUState;

struct SelfcheckFrontendOps {
    // The recorded pad of a port (0 or 1) goes to the console's pad.
    void (*apply_pad)(int port, uint16_t buttons, const uint8_t sticks[4], int type);
    // A rollback snapshot was loaded: the host's own resync.
    void (*snap_loaded)(void);
};
bool psx_selfcheck_attach_frontend(const SelfcheckFrontendOps* ops);

void psx_selfcheck_init(CPUState* cpu, uint32_t bios_identity, uint32_t entry_pc);
// Off again, everything freed (session end, tests).
void psx_selfcheck_shutdown();

int psx_selfcheck_enabled();  // armed (any phase but off)
int psx_selfcheck_defer_present();  // a window is open
int psx_selfcheck_resim_active();  // recording or replaying
bool psx_selfcheck_input_locked();  // live host input is kept out of the game
int psx_selfcheck_replay_input();  // recorded input is being fed

void psx_selfcheck_note_pad(int port, uint16_t buttons, uint8_t s0, uint8_t s1, uint8_t s2, uint8_t s3, int type);
// In mash mode, before and while recording: the generated buttons replace *buttons; 1 then.
int psx_selfcheck_mash_override(uint16_t* buttons);
void psx_selfcheck_finish_frame(int hold);
void psx_selfcheck_flush_load();
void psx_selfcheck_poll(CPUState* cpu, uint32_t pc);

// ---- Pieces the tests reach -------------------------------------------------
struct SelfcheckSettings {
    uint32_t interval, span;
    int fault;
    uint32_t prime;
    int mash;
    uint32_t rate, seed;
};
// The settings as the environment gives them, clamped.
SelfcheckSettings psx_selfcheck_read_settings();
// The generated input: seeded state, then one frame boundary at a time.
struct SelfcheckMash {
    uint32_t state;
    uint16_t word;
    uint32_t hold;
    uint32_t edges;
};
void psx_selfcheck_mash_reset(SelfcheckMash* m, uint32_t seed);
void psx_selfcheck_mash_step(SelfcheckMash* m, uint32_t rate);
// Runs at every frame boundary of a recording or replay, before the
// frame's digests (tests plant host noise with it).
void psx_selfcheck_set_frame_probe(void (*probe)(void));
// The boundary of the first window (900 at init); a short run reaches one sooner.
void psx_selfcheck_set_first_window(uint32_t boundary);
// The snapshot image the open window holds (null when none).
uint8_t* psx_selfcheck_snapshot(size_t* len);
