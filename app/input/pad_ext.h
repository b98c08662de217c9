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
