// Rumble mixer: decides what each physical gamepad's two motors do.
//
// Each player has two sources: slot 0 the console pad's own motors as the
// title drives them, slot 1 rumble a mod asked for. Each player is routed to
// at most one device (an opaque non-zero id chosen by the caller; the
// runtime uses the SDL joystick instance id plus 1). Once per frame
// mi_haptics_tick mixes every source routed to a device (the maximum of each
// motor) and sends the result through one callback; a device is told to
// stop once, re-sent only when needed, and stopped when no player routes to
// it any more or when it is released.
//
// Output callback (user, device, low, high, duration): low/high 0..65535;
// low = high = 0 with duration 0 means stop.
//
// A source slot's mode says how long it lasts at clock (a 32-bit, b 64-bit):
// 1 while (a - low 32 bits of start) < length in 32-bit arithmetic (so the
// 32-bit clock may wrap), 2 while b - start < length, anything else until
// changed.
//
// Fixed-size arrays, no allocation after creation, no locking: the runtime
// calls it from the emulation thread only.
#pragma once

#include <cstdint>

enum : uint32_t {
    MI_HAPTICS_MAX_PLAYERS = 8,
    MI_HAPTICS_SLOTS = 2,
    MI_HAPTICS_MODE_CLOCK32 = 1,
    MI_HAPTICS_MODE_CLOCK64 = 2,
};

struct RumbleSource {
    uint16_t low, high;
    uint32_t mode;
    uint64_t start, length;
};

struct RumbleOutput {
    uint32_t device;  // 0 = free
    uint16_t last_low, last_high;
    uint64_t next_send;
};

struct RumbleMixer {
    uint32_t players;
    uint32_t send_duration;
    uint32_t resend_interval;  // 0: every tick re-sends non-zero levels
    RumbleSource sources[MI_HAPTICS_MAX_PLAYERS][MI_HAPTICS_SLOTS];
    uint32_t routes[MI_HAPTICS_MAX_PLAYERS];
    RumbleOutput outputs[MI_HAPTICS_MAX_PLAYERS];
};

typedef void (*RumbleOutputFn)(void* user, uint32_t device, uint16_t low, uint16_t high, uint32_t duration);

// `config` packs the send duration (low 32 bits) and the resend interval
// (high 32 bits). Null when players is outside 1-8, the duration is 0 or
// memory runs out.
RumbleMixer* mi_haptics_create(uint32_t players, uint64_t config);
void mi_haptics_destroy(RumbleMixer* mixer);
// Ignored for a null mixer, a player at or above the count, a slot other than 0 or 1.
void mi_haptics_set(RumbleMixer* mixer, uint32_t player, uint32_t slot, uint16_t low, uint16_t high, uint32_t mode,
                    uint64_t start, uint64_t length);
// 0 removes the route.
void mi_haptics_route(RumbleMixer* mixer, uint32_t player, uint32_t device_id);
// The player's own mix at clock (a, b); outputs untouched. Zeros first.
void mi_haptics_values(RumbleMixer* mixer, uint32_t player, uint32_t a, uint64_t b, uint16_t* low, uint16_t* high);
// The per-frame step: drop stale outputs, place new routes, mix and send.
void mi_haptics_tick(RumbleMixer* mixer, uint32_t a, uint64_t b, RumbleOutputFn callback, void* user);
// Forgets a device: stops it if it was rumbling (when a callback is given)
// and clears every route to it.
void mi_haptics_release_device(RumbleMixer* mixer, uint32_t device_id, RumbleOutputFn callback, void* user);
