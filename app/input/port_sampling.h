// Per-frame sampling of host input into the two console ports.
//
// Entry point for the host frame function, once per guest vertical blank:
//   host_input_sample_frame(o1, o2)
// which runs, in order, sample_pad_into_sio(o1), apply_input_override_port2(o2)
// and env_pad_hold_apply(); o1 and o2 are the debug server's port 1 and port 2
// override words (-1 for none). The host's device state must be fresh
// (psx_host_input_pump or the frame's event drain) before it runs.
#pragma once

#include <cstdint>

#include "psx_session_options.h"

struct PortSampling {
    bool ports_swapped = false;  // the player's port swap
    // Mouse seats: whether relative mode is on and the fraction carried to
    // the next frame (the capture choice and motion scale are session options).
    bool mouse_captured = false;
    double mouse_frac[2] = {0.0, 0.0};
};
extern PortSampling g_port_sampling;

void host_input_sample_frame(int o1, int o2);
void sample_pad_into_sio(int o1);
// While a plug-in's controller source or pad transform is registered the
// ports go through the pad-extension pipeline: true when it ran.
bool sample_pad_ext_ports(void);
// The player's port swap as the console sees it.
bool port_swap_effective(void);
// While the self-check is armed: its generated buttons (mash mode) reach
// the ports, and both ports' pads are noted for its recording.
void selfcheck_sample_ports(void);
void apply_input_override_to_sio(int word);
void apply_input_override_port2(int word);
void env_pad_hold_apply(void);
bool mouse_capture_requested(void);
void mouse_set_relative(bool on);

// Where a GunCon aimed with the host pointer points. The picture is
// letterboxed into the window by the displayed aspect; the displayed area is
// the GPU's (horizontal video-clock span, first and last line).
struct GunconView {
    int window_w, window_h;
    int32_t aspect_num, aspect_den;  // 0 or below: 4:3
    double pointer_x, pointer_y;
    uint32_t h_start, h_end;
    int32_t first_line, last_line;
    bool pal;
};
// X and Y the gun reports; off-screen (1, 10) when `no_light` or the pointer
// is outside the picture.
void guncon_position(const GunconView& view, bool no_light, uint16_t* x, uint16_t* y);

// Re-reads PSX_HOLD_PADS on the next call (tests).
void env_pad_hold_reset(void);

// Start-up: input.ini and keybinds.ini from the program's folder, the seats
// from the settings (device texts, pad modes, dead zones; a negative dead
// zone means the global one), then the first device upkeep.
void host_input_start(const char* argv0, const char* const devices[2], const int pad_modes[2], const int deadzones[2],
                      int global_deadzone);
