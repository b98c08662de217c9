// The per-port pad between the host pad and the console port: the 8-byte pad
// record and the local capture that resolves a seat's devices into it.
#pragma once

#include <cstdint>

#include "psx_net_pad.h"

// Writes a pad into a port: buttons, sticks (NeGcon values for type 3).
void psx_pad_update_input(int port, const PsxNetPad* pad);
// The same, and the pad's type requested for the next idle point.
void psx_pad_apply_to_sio(int port, const PsxNetPad* pad);

// Local captures of a seat (slot 0 or 1). 1 when the seat has a pad.
// Exclusive: the seat's own device only, for netplay (`port`: the console
// port an injected debug pad is resolved against). View: may merge the
// keyboard and, with development input, every gamepad.
int capture_pad_slot_exclusive(int slot, PsxNetPad* pad, int port);
int capture_pad_slot_view(int slot, PsxNetPad* pad, int blank, int analog_sticks);
// The debug server's host pad (its word and four stick bytes) as player 1's
// pad, typed by console port `port`'s mode: a digital pad takes the left
// stick as its d-pad, an analog one the sticks. Blank releases everything.
// The type written, or -1 when blanked.
int capture_host_layer_pad(PsxNetPad* pad, uint16_t word, const uint8_t sticks[4], int blank, int analog, int port);

// ---- The pad-extension pipeline (pad_ext_resolve.cpp) --------------------
// Plug-in controller sources and pad transforms (psx_mod_pad.h) take part
// in a port's pad through a table of hooks; port sampling runs it only
// while one is registered. A null optional slot is skipped.
struct PSXModControllerState;
struct PSXModPadFrame;
struct PSXModPadOutput;

struct PadExtHooks {
    void* context;
    int (*guard_active)(void* context);  // optional
    int (*capture_local)(void* context, int port, PsxNetPad* out, int guard);
    int (*source_sample)(void* context, int port, PSXModControllerState* state, int* released);
    void (*source_release)(void* context, int port, PsxNetPad* out);
    void (*source_resolve)(void* context, int port, const PSXModControllerState* state, int guard, PsxNetPad* out);
    void (*mouse_reset)(void* context);  // optional
    void (*mouse_fold)(void* context, int valid, int type, uint16_t buttons, uint8_t* rx, uint8_t* ry);  // optional
    void (*host_extras)(void* context, int port, uint32_t* flags, uint32_t* left_trigger,
                        uint32_t* right_trigger);  // optional
    int (*pad_transform)(void* context, int port, const PSXModPadFrame* frame, const PSXModPadOutput* def,
                         PSXModPadOutput* out);  // optional
    int (*host_pad)(void* context, int port, uint16_t* buttons, uint8_t sticks[4]);  // optional
};

// The port's pad this frame; false when it has none.
bool pad_ext_resolve(const PadExtHooks* hooks, int port, PsxNetPad* out);
// The runtime's table: the local capture, the plug-ins' registries, the
// save-state input guard.
extern const PadExtHooks kRuntimePadExtHooks;

// The mode (1 analog, 2 digital) port `port` presents: `mode`, or what the
// port's controller-presentation policy answers from what the player
// touches on the sources it may read.
struct PadSources;
struct PlayerInput;
uint32_t controller_policy_resolve_mode(int port, int player, uint32_t mode, PadSources sources,
                                        const PlayerInput& seat, uint16_t buttons, const uint8_t sticks[4]);
