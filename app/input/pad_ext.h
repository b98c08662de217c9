// The per-port pad pipeline between the host pad and the console port: the
// 8-byte pad record, the local capture that resolves a seat's devices into
// it, and the hook table the pipeline works through.
#pragma once

#include <cstdint>

struct PsxNetPad {
    uint16_t buttons;  // active low
    uint8_t lx, ly, rx, ry;  // NeGcon: twist, L, I, II
    uint8_t type;  // 0 digital, 1 DualShock, 2 JogCon, 3 NeGcon
    uint8_t valid;
};
static_assert(sizeof(PsxNetPad) == 8);

constexpr PsxNetPad kEmptyNetPad = {0xFFFF, 0x80, 0x80, 0x80, 0x80, 0, 0};

// Every slot is filled (port sampling's table, or a test's).
struct PadExtHooks {
    void* context;
    int (*capture_local)(void* context, int port, PsxNetPad* out);
    void (*mouse_reset)(void* context);
    void (*mouse_fold)(void* context, int valid, int type, uint16_t buttons, uint8_t* rx, uint8_t* ry);
};

// The port's pad this frame (the local capture, port 0 with the mouse
// folded in); false when it has none.
bool pad_ext_resolve(const PadExtHooks* hooks, int port, PsxNetPad* out);
// `count` condition words; live only when every one is 0.
bool pad_ext_live(const uint32_t* conditions, int count);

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
int capture_host_layer_pad(PsxNetPad* pad, uint16_t word, const uint8_t sticks[4], int blank, int analog, int port);

// The runtime's hook table slots.
int pad_ext_capture_local(void* context, int port, PsxNetPad* pad);
void pad_ext_mouse_reset(void* context);
void pad_ext_mouse_fold(void* context, int valid, int type, uint16_t buttons, uint8_t* rx, uint8_t* ry);
