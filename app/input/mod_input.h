// Mod controller sources and pad transforms, per console port: the records
// mods fill, their registries with validation and once-per-frame caching.
//
// Per-frame entry for the host frame function, at the start of each frame:
//   mod_controller_source_begin_frame();
// At game-session reset: mod_controller_source_reset(), mod_pad_transform_reset().
// Emulation thread only.
#pragma once

#include <cstdint>

struct PSXModControllerState {
    uint32_t struct_size;  // 28
    uint32_t buttons;  // active low, <= 0xFFFF
    uint32_t lx, ly, rx, ry;
    uint32_t analog;  // 0: the sticks are centred
};
struct PSXModPadFrame {
    uint32_t struct_size;  // 44
    uint32_t port;
    uint32_t buttons, lx, ly, rx, ry, type;
    uint32_t flags;  // bit 0 host pad present, 1/2 trigger levels valid, 3 source-driven
    uint32_t left_trigger, right_trigger;
};
struct PSXModPadOutput {
    uint32_t struct_size;  // 40
    uint32_t buttons, type, lx, ly, rx, ry;
    uint32_t negcon_i, negcon_ii, negcon_l;
};
struct PSXModPadTransform {
    uint32_t struct_size;  // 24
    uint32_t allowed_types;  // bits 0-3
    uint32_t initial_type;
    int (*callback)(const PSXModPadFrame* in, PSXModPadOutput* out, const PSXModPadTransform* self);
};
static_assert(sizeof(PSXModControllerState) == 28 && sizeof(PSXModPadFrame) == 44 && sizeof(PSXModPadOutput) == 40);
static_assert(sizeof(PSXModPadTransform) == 24);

typedef int (*PsxModControllerSource)(PSXModControllerState* state);

constexpr PSXModControllerState kNeutralControllerState = {28, 0xFFFF, 128, 128, 128, 128, 1};

// Mod-facing; 1 on success.
int psx_mod_set_controller_source(uint32_t port, PsxModControllerSource source);
int psx_mod_set_controller_source_connected(uint32_t port, int connected);
int psx_mod_set_pad_transform(uint32_t port, const PSXModPadTransform* descriptor);

bool mod_controller_source_connected(int port);
void mod_controller_source_begin_frame(void);
// The port's state this frame (the source runs at most once a frame); false
// without a source or a pending release.
bool mod_controller_source_sample(int port, PSXModControllerState* state, int* released);
void mod_controller_source_reset(void);
void mod_pad_transform_reset(void);
bool mod_pad_transform_run(int port, const PSXModPadFrame* frame, const PSXModPadOutput* def, PSXModPadOutput* out);
