// The per-port pad pipeline between the host pad and the console port: the
// 8-byte pad record, the local capture that resolves a seat's devices into
// it, and the hook table the pipeline works through. Mod controller sources
// and pad transforms plug into the same table; with none installed a port's
// pad is the local capture.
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

struct PSXModControllerState;
struct PSXModPadFrame;
struct PSXModPadOutput;

struct PadExtHooks {
    void* context;
    int (*capture_local)(void* context, int port, PsxNetPad* out);
    int (*source_sample)(void* context, int port, PSXModControllerState* state, int* released);
    void (*source_release)(void* context, int port, PsxNetPad* out);
    void (*source_resolve)(void* context, int port, const PSXModControllerState* state, PsxNetPad* out);
    void (*mouse_reset)(void* context);
    void (*mouse_fold)(void* context, int valid, int type, uint16_t buttons, uint8_t* rx, uint8_t* ry);
    void (*host_extras)(void* context, int port, uint32_t* flags, uint32_t* left_trigger, uint32_t* right_trigger);
    int (*pad_transform)(void* context, int port, const PSXModPadFrame* frame, const PSXModPadOutput* def,
                         PSXModPadOutput* out);
    int (*host_pad)(void* context, int port, uint16_t* buttons, uint8_t sticks[4]);
};

// The port's pad this frame; false when it has none.
bool pad_ext_resolve(const PadExtHooks* hooks, int port, PsxNetPad* out);
// `count` condition words; live only when every one is 0.
bool pad_ext_live(const uint32_t* conditions, int count);
// Mod sources and transforms (mod_input.h): whether one drives the port.
bool mod_controller_source_present(int port);
int mod_pad_transform_initial_type(int port);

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
int pad_ext_host_pad(void* context, int port, uint16_t* buttons, uint8_t sticks[4]);
void pad_ext_mouse_reset(void* context);
int pad_ext_source_sample(void* context, int port, PSXModControllerState* state, int* released);
void pad_ext_source_release(void* context, int port, PsxNetPad* out);
void pad_ext_source_resolve(void* context, int port, const PSXModControllerState* state, PsxNetPad* out);
int pad_ext_pad_transform(void* context, int port, const PSXModPadFrame* frame, const PSXModPadOutput* def,
                          PSXModPadOutput* out);
void pad_ext_mouse_fold(void* context, int valid, int type, uint16_t buttons, uint8_t* rx, uint8_t* ry);
