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

// ---- Rumble and the press-preserving digital pad ------------------------
// The caller keeps the state between reads (struct_size 152); it primes
// itself on the first read and whenever it goes stale (another pad
// history, a skipped frame, more than four presses of one button).
struct PSXModDigitalPadState {
    uint32_t struct_size;  // 152
    uint32_t epoch;  // the port's pad history epoch
    uint32_t last_word;  // last delivered, bit set = pressed
    uint32_t primed;
    uint64_t frame;  // host frame of the last update
    uint32_t counters[16];  // press counters as last seen
    uint32_t pending[16];  // presses not yet delivered
};
static_assert(sizeof(PSXModDigitalPadState) == 152);

// Port 0-1: the small motor on or off and the large one's strength (0-255)
// for the next 8 guest frames; 0 for another port.
int psx_mod_set_host_rumble(uint32_t port, int small_on, uint32_t large);
// Port 0's buttons as a pressed mask in `out`, every press between two
// reads delivered as at least one pressed and one released read. 0 when
// the local pad cannot be read so (netplay, a plug-in source, transform or
// mode override on the port, two pads...), or while the state primes.
int psx_mod_read_digital_pad(uint32_t port, PSXModDigitalPadState* state, uint32_t initial_buttons, uint32_t* out);

// The local player's four stick bytes for port 0-1 (0x80 centred), also
// while the console pad is digital; 0 with centred bytes when the port has
// no local stick, during netplay or for another port.
int psx_mod_read_local_pad_sticks(uint32_t port, uint8_t out[4]);

// Host side: the app's rumble, sticks and the port's press history, installed at
// start-up; without them both calls refuse.
struct ModPadHostOps {
    int (*rumble)(uint32_t port, int small_on, uint32_t large);
    // 1 with port 0's pressed mask, history epoch and press counters when
    // the local digital pad may be read this frame.
    int (*digital_history)(uint32_t* pressed, uint32_t* epoch, uint32_t presses[16]);
    uint64_t (*frame)();  // advanced once a guest vertical blank
    int (*local_sticks)(uint32_t port, uint8_t out[4]);
};
void mod_set_pad_host_ops(const ModPadHostOps* ops);
// One read on frame `frame` of the history (pressed, epoch, presses).
int mod_digital_pad_step(PSXModDigitalPadState* state, uint32_t pressed, uint32_t epoch, const uint32_t presses[16],
                         uint64_t frame, uint32_t initial_buttons, uint32_t* out);

// ---- Controller-presentation policy --------------------------------------
// A plug-in may decide per port whether the pad presents itself as analog
// (1) or digital (2), from what the player is touching.
struct PSXModControllerPolicyQuery {
    uint32_t struct_size;  // 48
    uint32_t player;  // 1-based
    uint32_t port;
    uint32_t host_mode, requested_mode;  // both 2 when the host would present digital, else 1
    uint32_t stick_active;  // the left stick is past the dead zone
    uint32_t dpad_active;  // a d-pad direction is held
    uint32_t buttons;
    uint32_t sticks[4];
};
static_assert(sizeof(PSXModControllerPolicyQuery) == 48);
typedef uint32_t (*PsxModControllerPolicy)(const PSXModControllerPolicyQuery* query);

int psx_mod_set_controller_presentation_policy(uint32_t port, PsxModControllerPolicy policy, uint32_t initial_mode,
                                               int config_capable);
// Host side: the port's policy (null without one) and whether it lets the
// pad answer the DualShock configuration commands. Session start drops it.
PsxModControllerPolicy mod_controller_policy(int port);
bool mod_controller_policy_config_capable(int port);
// The policy's answer for `query` (port's policy installed): 1 or 2; any
// other answer says so on stderr and gives `mode`.
uint32_t mod_controller_policy_ask(int port, const PSXModControllerPolicyQuery* query, uint32_t mode);

// ---- Local mouse policy ---------------------------------------------------
// A plug-in may let the local player's mouse take part in play: a left
// click in the game window captures it, motion and wheel turns reach the
// plug-in as events while captured, and its sample callback may set port
// 0's right stick each frame. The runtime decides when capture is allowed
// and releases it at the first doubt (focus, stale times, a pad that does
// not suit the mouse, the plug-in's own veto); every release tells the
// plug-in with a reset event (kind 0).
struct PSXModMouseEvent {
    uint32_t struct_size;  // 32
    uint32_t kind;  // 0 reset, 1 capture started, 2 motion, 3 hold started, 4 hold ended, 5 wheel
    uint64_t time;  // ns on the host's event clock, 0 where none
    double x, y;  // motion or wheel turn
};
struct PSXModMouseSample {
    uint32_t struct_size;  // 16
    uint32_t active;  // 1: rx and ry below replace the pad's right stick
    uint32_t rx, ry;  // 0-255
};
struct PSXModMousePolicy {
    uint32_t struct_size;  // 32
    uint32_t mode;  // 0 no hold control, 1 hold with the right button, 2 hold with Left Alt
    int (*allow)(uint32_t pad_buttons);  // port 0's active-low word; non-zero lets the mouse act
    void (*event)(const PSXModMouseEvent* event);
    void (*sample)(uint64_t now_ns, PSXModMouseSample* sample);
};
static_assert(sizeof(PSXModMouseEvent) == 32 && sizeof(PSXModMouseSample) == 16 && sizeof(PSXModMousePolicy) == 32);

// Plug-in side: 1 taken, 0 refused (an install refused says why on
// stderr). One policy a session; a plug-in cannot remove it. The two flags
// (0 or 1) release capture before they change.
int psx_mod_set_local_mouse_policy(const PSXModMousePolicy* policy);
int psx_mod_set_local_mouse_persistent_capture(int on);
int psx_mod_set_local_mouse_capture_across_transitions(int on);

// Host side. The app says whether a player 1 binding uses a binding code
// (513-517 mouse buttons, else a scancode); without it holds are never bound.
void mod_set_local_mouse_hold_bound(bool (*hold_bound)(uint32_t binding_code));
// A control the policy used for itself (the capturing click, the Escape
// that released) reads as released for player 1 until it is released.
bool psx_local_mouse_suppressed(uint32_t binding_code);
bool psx_local_mouse_installed();
// Start of each host frame and pause-loop iteration; `live`: the mouse may act.
void psx_local_mouse_begin(bool live);
// One host event; true when the policy used it and nothing else may.
struct PsxHostEvent;
bool psx_local_mouse_event(const PsxHostEvent& event);
// Port 0's pad fold: may replace the right stick.
void psx_local_mouse_pad(bool valid, bool analog, uint16_t buttons, uint8_t* rx, uint8_t* ry);
void psx_local_mouse_reset();
// Removes the policy (session start and shutdown).
void psx_local_mouse_clear();
// For debug reports: installed, captured, suspended, hold active.
struct ModLocalMouseStatus {
    bool installed, captured, suspended, hold_active;
    uint32_t events;  // sent to the plug-in since install
};
ModLocalMouseStatus psx_local_mouse_status();
