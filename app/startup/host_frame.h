// The host's per-frame function: the GPU calls it at every guest vertical
// blank (installed by the session's bring-up with gpu_set_vblank_callback).
// This is where the frame pass runs (input sampling, hotkeys, pauses and
// menus, audio pump, presentation); until it is built the function counts
// the frame, moves the frame's audio to the device and keeps the window's
// event queue drained.
#pragma once

#include <cstdint>

void host_frame_vblank();
// Quit requests (window closed) seen by the frame function this session.
uint32_t host_frame_quit_requests();
// Forgets the session's counts; called at every session bring-up.
void host_frame_reset_session();
