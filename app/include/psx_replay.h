// Replays: recording player 1's input into a ".psxrpl" file (from power-on)
// and playing one back with a sync verdict. The front end turns the run's
// options into session actions at the frame boundaries; the frame pass calls
// it around each frame's input:
//
//   replay_frontend_prepare   before the frame's input reaches the ports
//                             (1: it supplies port 1's input this frame);
//   replay_frontend_observe   after, with port 1's final input;
//   replay_frontend_take_exit after either: the run must end with a status
//                             (0 done, 3 diverged, 4 not played or failed,
//                             5 not recorded) and reason.
//
// Lines on standard output: "replay_recording: ...", "replay_recorded:
// path=... frames=...", "replay_playing: ...", "replay_end: ...",
// "replay_osd: <notice>"; refusals on standard error as "replay: ...".
// Emulation thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct ReplayIdentity;
struct ReplayDigest;

struct ReplayFrontendOptions {
    const char* play_path;  // replay to play at the first boundary, or null
    const char* verdict_path;  // where playback writes its verdict, or null
    const char* record_file;  // file to record into, or null
    int32_t record_from_boot;
    int32_t exit_at_end;
    int32_t fast;  // fast-forward while a playback runs
    int64_t record_at;  // anchored recordings only; -1 none
    int64_t record_frames;  // stop after this many recorded frames; 0 no limit
};

// Fills the options from the command line's replay path, verdict and fast
// flag and the PSX_REPLAY_* variables.
void replay_frontend_options_from_env(const char* cli_play, const char* cli_verdict, int cli_fast,
                                      ReplayFrontendOptions* out);
void replay_frontend_configure(const ReplayFrontendOptions* options);
int replay_frontend_prepare(int live_buttons, const uint8_t live_sticks[4], uint16_t* out_buttons,
                            uint8_t out_sticks[4]);
void replay_frontend_observe(uint16_t buttons, const uint8_t sticks[4]);
bool replay_frontend_take_exit(int* status, const char** reason);
// Fast-forward forced by a running playback.
int replay_frontend_fast_forward();
void replay_frontend_reset();
// As reset, but configuration stays closed (the session ends). A recording
// keeps the frames up to its last checkpoint; a final one is taken first
// when the guest stands between frames.
void replay_frontend_shutdown();
// The frame pass's start (1) and end (0). From the start to port 1's
// observed input the guest stands at the boundary of the frames recorded:
// the only place a last checkpoint matches them (elsewhere, as when the
// debug server's quit is served inside a frame, the guest is part-way on).
void replay_frontend_pass(int inside);
int replay_frontend_configured();
int64_t replay_frontend_frame();

// The recording request of the built-in plug-in "psx.playable-replays",
// registered with the plug-in registry before main; PSX_REPLAY_RECORD_BOOT=0/1
// overrides it.
void replay_recording_request(int on);
int replay_recording_requested();
void replay_on();
void replay_off();

// The session: 0 idle, 2 recording, 4 playing.
int replay_session_state();
int replay_session_last_result();
int replay_session_owns_p1();
// 1 while a playback waits for its anchor state to land.
int replay_session_awaits_anchor();
// A save state was restored: a recording ends there.
void replay_session_on_state_restore();
// A last checkpoint before the program shuts down: only where the guest
// stands at the boundary of the frames recorded (the front end knows).
void replay_session_checkpoint_at_boundary();

// Everything the replay session and front end ask of the program, as one
// table attached once a session (`replay_attach_host`, psx_attach.h rules:
// every slot filled, null detaches). The program's table
// (`replay_host_program_ops`) is app/replay/replay_host.cpp's functions;
// tests attach their own.
struct ReplayHostOps {
    void (*osd)(const char* message, uint32_t ms);
    int (*identity)(ReplayIdentity* out, char* message, size_t size);
    bool (*at_power_on)();
    void (*note_state_restored)();
    bool (*can_record)(char* message, size_t size);
    bool (*input_contract)(uint64_t* profile, char* message, size_t size);
    void (*settings_capture)(char* buffer, size_t size);
    void (*settings_apply)(const char* text, char* unswitchable, size_t size);
    void (*settings_restore)();
    void (*product)(char* buffer, size_t size);
    bool (*state_digest)(ReplayDigest* parts);
    const uint8_t* (*ram)();
    uint64_t (*cycle)();
    bool (*cards_capture)(uint8_t* buffer, uint32_t* mask);
    bool (*cards_install)(const uint8_t* buffer, uint32_t mask);
    void (*cards_restore)();
    void (*boot_path)(char* buffer, size_t size);
    bool (*request_anchor)();
    int (*take_anchor)(uint8_t** blob, size_t* len, uint8_t* cards, uint32_t* mask);
    bool (*load_anchor)(const uint8_t* blob, size_t len);
    bool (*anchor_load_failed)();
    bool (*anchor_loaded)();
    void (*cancel_anchor_load)();
    bool (*finish_capture)();
    // The native code loader's units, as a replay records and admits them
    // (empty slots: a host without one).
    std::string (*code_set)(int* count);  // one unit a line
    void (*code_watch)(void (*observer)(int kind, const char* name));
    void (*code_admit)(bool on);
    bool (*code_admit_unit)(const char* name);
    // 1 when the unit is in the local cache; with `load`, the loader's load
    // result (negative when it does not load), after the local compile
    // still running has ended when the unit is not there yet.
    int (*code_unit)(const char* name, bool load);
    void (*code_rescan)();
    // Autocapture in a replay: the schedule paces it (0 off, 1 paced, 2
    // paced with autocapture input); a capture waits until no capture or
    // compile is pending and starts one: 1 started, 0 failed, -1 nothing
    // compiles code in this run. The watch also hears each capture
    // autocapture starts (kind 'C', name "-").
    void (*code_capture_schedule)(int mode);
    int (*code_capture)();
};
const ReplayHostOps* replay_host_program_ops();
bool replay_attach_host(const ReplayHostOps* ops);
// The attached table (every slot empty before the first attach).
const ReplayHostOps& replay_host();
