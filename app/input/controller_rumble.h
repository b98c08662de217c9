// The title's motors reach the host: DualShock rumble through the rumble
// mixer to the seat's gamepad, a JogCon's force-feedback motor as a
// constant force or a spring on a steering wheel's haptics.
//
// Per-frame entry for the host frame function, once per guest frame after
// port sampling (headless: only while PSX_RUMBLE_TRACE is set):
//   update_controller_rumble();
// Emulation thread only.
#pragma once

#include <cstdint>

#include "input/player_seats.h"

struct ControllerRumble {
    bool jogcon_ffb = false;  // player setting: wheel force feedback (experimental)
    uint32_t vblank = 0;  // calls of update_controller_rumble; the mixer's clock
};
extern ControllerRumble g_rumble;

struct PsxJogconBackend {
    void* context;
    void (*play)(void* context, PsxJogconFfb ffb, uint32_t ms);
    void (*stop)(void* context);
};

void update_controller_rumble(void);
// PSX_RUMBLE_TRACE is on (set, not empty, not "0"-led): the motors are traced,
// and a headless run updates them too.
bool controller_rumble_traced(void);

void psx_jogcon_ffb_set_player_enabled(bool on);
bool psx_jogcon_ffb_player_enabled(void);
// 1 when at least one effect could be created on the joystick's haptics.
int psx_jogcon_haptic_open(PsxJogconHaptic* h, int32_t joystick_id);
void psx_jogcon_haptic_close(PsxJogconHaptic* h);
void psx_jogcon_haptic_backend(PsxJogconBackend* out, PsxJogconHaptic* h);

// The wheel's values for a JogCon motor command and strength byte.
PsxJogconFfb jogcon_ffb_values(uint8_t command, uint8_t strength, bool invert);

// Forgets the trace decision, the setting and the clock (tests).
void controller_rumble_reset(void);
