// What the replay session needs of the rest of the program: notices, the
// run's identity, save-state and card facts, pads, settings, digests and the
// guest's RAM and clock. Emulation thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "psx_replay.h"
#include "psx_replay_file.h"

// Prints "replay_osd: <message>" and shows it for `ms`.
void replay_host_osd(const char* message, uint32_t ms);
int replay_host_identity(ReplayIdentity* out, char* message, size_t size);
bool replay_host_at_power_on();
void replay_host_note_state_restored();
bool replay_host_can_record(char* message, size_t size);
bool replay_host_input_contract(uint64_t* profile, char* message, size_t size);
void replay_host_settings_capture(char* buffer, size_t size);
// Applies the recorded settings (the current ones are kept for the
// restore); the keys that could not be switched go to `unswitchable`.
void replay_host_settings_apply(const char* text, char* unswitchable, size_t size);
void replay_host_settings_restore();
void replay_host_product(char* buffer, size_t size);
bool replay_host_state_digest(ReplayDigest* parts);
const uint8_t* replay_host_ram();
uint64_t replay_host_cycle();
// Both slots' raw images (131,072 bytes each) and the mask of the slots read.
bool replay_host_cards_capture(uint8_t* buffer, uint32_t* mask);
bool replay_host_cards_install(const uint8_t* buffer, uint32_t mask);
void replay_host_cards_restore();
// The power-on recording path ("" when there is none).
void replay_host_boot_path(char* buffer, size_t size);

// The save-state anchor of a recording or playback and the end of the
// run's headless capture, as the host table (psx_replay.h) hands them over.
bool replay_host_request_anchor();
int replay_host_take_anchor(uint8_t** blob, size_t* len, uint8_t* cards, uint32_t* mask);
bool replay_host_load_anchor(const uint8_t* blob, size_t len);
bool replay_host_anchor_load_failed();
bool replay_host_anchor_loaded();
void replay_host_cancel_anchor_load();
// Finishes the run's headless capture; true when it failed.
bool replay_host_finish_capture();

// Native code capture for the recording's code log and a playback's pacing
// (the slots of psx_replay.h): autocapture's writes reported as kind 'C', the
// pacing mode handed on, and a capture once pending work is done.
void replay_host_code_watch(void (*observer)(char kind, const char* name));
void replay_host_code_capture_schedule(int mode);
int replay_host_code_capture();

// The settings text's own reader (exposed for the tests): applies each
// "key=value" line whose value is in range.
void replay_settings_apply_text(const char* text, char* unswitchable, size_t size);
