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

extern bool g_controller_ports_swapped;
extern uint16_t g_replay_p1_buttons;
extern uint8_t g_replay_p1_sticks[4];

void host_input_sample_frame(int o1, int o2);
void sample_pad_into_sio(int o1);
void apply_input_override_to_sio(int word);
void apply_input_override_port2(int word);
void env_pad_hold_apply(void);
// Re-reads PSX_HOLD_PADS on the next call (tests).
void env_pad_hold_reset(void);

// Start-up: input.ini and keybinds.ini from the program's folder, the seats
// from the settings (device texts, pad modes, dead zones; a negative dead
// zone means the global one), then the first device upkeep.
void host_input_start(const char* argv0, const char* const devices[2], const int pad_modes[2], const int deadzones[2],
                      int global_deadzone);
