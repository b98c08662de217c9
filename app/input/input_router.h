// Player-input router: assigns host input devices to up to eight players and
// answers, per player, which bound inputs are held. It knows nothing of SDL
// or the console; its owner pushes device snapshots, the keyboard state and
// each player's configuration in.
//
// Gamepad binding codes (also the runtime pad code's scheme): 0 unbound;
// 1-32 button code-1; 100-111 a half-axis, axis (code-100)/2 in the order
// left X, left Y, right X, right Y, left trigger, right trigger, odd codes the
// positive half; 1001 and above a chord of the button mask code-1000 (1000,
// the empty chord, is valid but never held). 33-99 and 112-999 are invalid.
//
// Player links survive reconnects by device identity (path when the player
// has one, else guid). The commit callback may veto a configuration change.
// One thread owns a router; no locking.
#pragma once

#include <cstddef>
#include <cstdint>

enum : uint32_t {
    MI_MAX_PLAYERS = 8,
    MI_MAX_INPUTS = 24,
    MI_MAX_DEVICES = 8,
    MI_FLAG_KEYBOARD = 1u << 0,
    MI_FLAG_GAMEPAD = 1u << 1,
};

struct InputRouterDevice {
    int32_t id;
    uint32_t buttons;
    char name[64];
    char guid[40];
    char path[128];
    int16_t axes[6];
};

struct InputRouterPlayer {
    uint32_t flags;
    uint32_t deadzone;  // percent, 0-100
    uint32_t pad_codes[MI_MAX_INPUTS];
    uint16_t keys[MI_MAX_INPUTS];
    char guid[40];
    char path[128];
    char label[64];
    uint32_t label_locked;
};

typedef int (*InputRouterCommitFn)(void* user, const InputRouterPlayer* players, uint32_t count);

struct InputRouter;

InputRouter* mi_create(uint32_t players, uint32_t inputs, InputRouterCommitFn callback, void* user);
void mi_destroy(InputRouter* router);
void mi_update(InputRouter* router, const InputRouterDevice* devices, size_t device_count, const uint8_t* keys,
               size_t keys_len);
size_t mi_devices(const InputRouter* router, InputRouterDevice* out, size_t max);
bool mi_device_label(const InputRouter* router, int32_t device_id, char* buf, size_t size);
bool mi_assign(InputRouter* router, uint32_t player, uint32_t flags, int32_t device_id);
bool mi_configure(InputRouter* router, uint32_t player, const InputRouterPlayer* config);
bool mi_get_player(const InputRouter* router, uint32_t player, InputRouterPlayer* out);
bool mi_restore(InputRouter* router, const InputRouterPlayer* players, uint32_t count);
bool mi_connected(const InputRouter* router, uint32_t player);
const char* mi_player_label(const InputRouter* router, uint32_t player);
uint32_t mi_sample(const InputRouter* router, uint32_t player);
void mi_gameplay_blocked(InputRouter* router, int blocked);
bool mi_at_rest(const InputRouter* router, uint32_t player);
bool mi_capture_begin(InputRouter* router, uint32_t player);
uint32_t mi_capture_poll(InputRouter* router, uint32_t player);

// The binding-code test against one device record, axis threshold explicit.
bool mi_binding_held(const InputRouterDevice* device, uint32_t code, int32_t threshold);
// Stick value to a console byte (low byte of the result): mode 1 cuts the
// dead zone without rescaling, any other mode rescales the rest to the rim.
int mi_axis_u8(int32_t value, uint32_t deadzone_percent, int mode);
// Trigger value 0..32767 with its dead zone (at most 90 %) cut and rescaled.
int mi_axis_half(int32_t value, uint32_t deadzone_percent);
