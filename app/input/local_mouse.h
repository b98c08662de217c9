// The local mouse policy as the runtime runs it (see local_mouse_policy.h).
//
// Per-frame entry for the host frame function and each pause-loop
// iteration, before the event drain:
//   psx_local_mouse_begin(window, live)
// with live = pad_ext_live(...) over the frame's blocking conditions (false
// while a seat uses a mouse device; false in pause loops). The event drain
// offers each event to psx_local_mouse_event (done by drain_host_events);
// the pad extension folds port 0 through psx_local_mouse_pad.
#pragma once

#include <cstdint>

struct SDL_Window;
struct PSXModMousePolicy;

void psx_local_mouse_begin(SDL_Window* window, bool live);
void psx_local_mouse_pad(bool valid, bool analog, uint32_t buttons, uint8_t* rx, uint8_t* ry);
// Shutdown and session reset: removes the policy and forgets the window.
void psx_local_mouse_clear(void);
bool psx_local_mouse_installed(void);

// The mod runtime's entries; 1 on success.
int psx_mod_set_local_mouse_policy(const PSXModMousePolicy* policy);
int psx_mod_set_local_mouse_persistent_capture(int on);
int psx_mod_set_local_mouse_capture_across_transitions(int on);
