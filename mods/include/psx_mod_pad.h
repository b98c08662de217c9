// Plug-in pad extensions: a controller source that delivers a port's whole
// pad, a pad transform that rewrites the pad the host resolved, and the
// host's per-frame hook list. The records open with their own size.
//
// The host's port sampling asks `mod_pad_ext_registered()` once a frame and
// takes its usual path while it answers false; otherwise it runs each port
// through the pad-extension pipeline (app/input/pad_ext.h), which samples
// the source at most once a frame (`mod_controller_source_begin_frame`).
// Session start drops both (`mod_pad_ext_reset`): a removal leaves one
// neutral frame behind, so the console pad comes to rest before the host
// pad takes over again. Emulation thread only.
#pragma once

#include <cstdint>

struct PSXModControllerState {
    uint32_t struct_size;  // 28
    uint32_t buttons;  // active low, <= 0xFFFF
    uint32_t lx, ly, rx, ry;  // <= 255
    uint32_t analog;  // 0 or 1; 0 centres the sticks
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
    uint32_t allowed_types;  // bits 0-3: the pad types it may give
    uint32_t initial_type;
    int (*callback)(const PSXModPadFrame* in, PSXModPadOutput* out, const PSXModPadTransform* self);
};
static_assert(sizeof(PSXModControllerState) == 28 && sizeof(PSXModPadFrame) == 44 && sizeof(PSXModPadOutput) == 40);
static_assert(sizeof(PSXModPadTransform) == 24);

typedef int (*PsxModControllerSource)(PSXModControllerState* state);
typedef void (*PsxModFrameHook)();

constexpr PSXModControllerState kNeutralControllerState = {28, 0xFFFF, 128, 128, 128, 128, 1};

// Plug-in side; 1 taken, 0 refused (a refused transform says why on stderr
// and leaves the previous one in place).
int psx_mod_set_controller_source(uint32_t port, PsxModControllerSource source);
int psx_mod_set_controller_source_connected(uint32_t port, int connected);
int psx_mod_set_pad_transform(uint32_t port, const PSXModPadTransform* descriptor);
// Called once a guest vertical blank in registration order, after the
// plan's vblank callbacks; the list lasts the process. Null is ignored.
void mod_register_frame_hook(PsxModFrameHook hook);

// Host side.
// True while a source, a transform or a pending release exists on a port.
bool mod_pad_ext_registered();
bool mod_controller_source_present(int port);
bool mod_controller_source_connected(int port);
void mod_controller_source_begin_frame();
// The port's state this frame (the source runs at most once a frame);
// false without a source or a pending release. `released` is set for the
// one neutral frame after a removal.
bool mod_controller_source_sample(int port, PSXModControllerState* state, int* released);
int mod_pad_transform_initial_type(int port);
// `def` may be null (the frame's own values); false without a transform.
bool mod_pad_transform_run(int port, const PSXModPadFrame* frame, const PSXModPadOutput* def, PSXModPadOutput* out);
void mod_pad_ext_reset();
void mod_run_frame_hooks();
