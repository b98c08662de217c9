// The host's per-frame function, run once per guest vertical blank on the
// emulation thread. Start-up installs sdl_vblank_present as the GPU's
// vertical-blank work (frame_pass_install).
//
// Order of one pass: guest cadence, headless-capture step (state loads, the
// pads' words, end of run), the services' host poll (the debug server's
// per-frame service), frame counter, host events and seat upkeep, the
// pause loops (psx_pause_loops.h), pad sampling, CD-ROM savestate boost, turbo-load gate, fast-forward request,
// audio gate and pump, then (with a window) the display refresh probe, the
// speed modes, the pacer and the present stage.
// Headless runs never pace or present: the guest runs flat out (a capture
// still gets its read-back).
//
// Neighbours attach operations tables (refused when a slot is empty; null
// detaches): the session's, always, and the game window's when there is one.
#pragma once

#include <cstdint>

struct VblankPassResult {
    int32_t netplay_tail;  // a netplay match was active when input was sampled
    int32_t skip_pacing;  // the pass is not paced (no present, or a replay or catch-up frame)
    int32_t admit_input;  // the player-1 override in force (negative: none)
};

struct FramePassSessionOps {
    // The run must end (capture complete or failed): status and reason.
    // Unattached, the pass finishes the capture and exits itself.
    void (*end_run)(int status, const char* reason);
};
bool frame_pass_attach_session(const FramePassSessionOps* ops);

struct FramePassWindowOps {
    // Host events and pause loops; 0 when the session is being left (the pass
    // ends). Unattached, host input's own pump keeps the devices fresh.
    int (*host_events)(void);
    // The window's display and refresh rate (hz <= 0 unknown); 0 when unknown.
    int (*probe_display)(int* display, double* hz);
    // Sets / reads the window title (FPS telemetry).
    void (*set_title)(const char* title);
    const char* (*get_title)(void);
    // The window's size (the adaptive widescreen aspect follows it); 0 when
    // unknown.
    int (*size)(int* w, int* h);
};
bool frame_pass_attach_window(const FramePassWindowOps* ops);

// The fast-forward key or toggle (1 down, 0 not); the session attaches the
// hotkeys' request (host_hotkeys.h) with its window.
struct FramePassFastForwardOps {
    int (*down)(void);
};
bool frame_pass_attach_fast_forward(const FramePassFastForwardOps* ops);

struct FramePassConfig {
    int32_t headless;
    int32_t turbo_loads_enabled;
    int32_t turbo_load_release_frames;
    int32_t turbo_load_wall_multiplier;
    int32_t turbo_audio_sink;
    double fast_forward_speed;  // psx_fast_forward_preference; negative: "max"
};
void frame_pass_configure(const FramePassConfig* config);
const FramePassConfig* frame_pass_config();

void sdl_vblank_present();
void sdl_vblank_present_body(VblankPassResult* result);
void frame_pass_install();  // attaches sdl_vblank_present as the GPU's per-frame work
// Session start and after pause loops: present, speed-mode and pacer state.
void present_session_reset();
// Changes to roster disc `disc` (origin "auto") when a mod asks for it and is
// ready, once a request and not to the disc already in; -1 when nothing was
// done, else the tray's result.
int psx_disc_tray_auto_poll(int disc, int ready);

struct FramePassStats {
    uint64_t passes;
    uint64_t presents;
    uint64_t paced;  // passes that waited in the pacer
    uint64_t wait_ticks;  // pacer wait, performance-counter ticks
};
FramePassStats frame_pass_stats();
