// Rumble mixer: per-player sources, routes to devices, one mix per device per tick.
#include "input/rumble_mixer.h"

#include <new>

namespace {

// Unsigned subtraction does the whole test. With start 0xFFFFFFF0 and length 0x20, a 32-bit clock
// of 5 gives 0x15 and the source is still active across the wrap. A length of 0 is inactive at
// once in both clock modes.
bool source_active(const RumbleSource& s, uint32_t a, uint64_t b) {
    switch (s.mode) {
        case MI_HAPTICS_MODE_CLOCK32: return (uint32_t)(a - (uint32_t)s.start) < s.length;
        case MI_HAPTICS_MODE_CLOCK64: return b - s.start < s.length;
        default: return true;
    }
}

// The louder source wins for each motor on its own and nothing is added up: 100/200 from the pad
// and 150/50 from a mod give 150/200. An expired source counts as silent.
void player_mix(const RumbleMixer* m, uint32_t p, uint32_t a, uint64_t b, uint16_t* low, uint16_t* high) {
    const RumbleSource& own = m->sources[p][0];
    const RumbleSource& mod = m->sources[p][1];
    uint16_t lo = 0, hi = 0;
    if (source_active(own, a, b)) {
        lo = own.low;
        hi = own.high;
    }
    if (source_active(mod, a, b)) {
        if (mod.low > lo) lo = mod.low;
        if (mod.high > hi) hi = mod.high;
    }
    *low = lo;
    *high = hi;
}

bool routed(const RumbleMixer* m, uint32_t device) {
    for (uint32_t p = 0; p < m->players; ++p)
        if (m->routes[p] == device) return true;
    return false;
}

// The stop is sent only if the last levels were not zero. Clearing the record sets its device to
// 0, which marks it free.
void stop_and_free(RumbleOutput& o, RumbleOutputFn callback, void* user) {
    if (callback && (o.last_low || o.last_high)) callback(user, o.device, 0, 0, 0);
    o = RumbleOutput{};
}

}  // namespace

RumbleMixer* mi_haptics_create(uint32_t players, uint64_t config) {
    const uint32_t duration = (uint32_t)config, interval = (uint32_t)(config >> 32);
    if (players < 1 || players > MI_HAPTICS_MAX_PLAYERS || duration == 0) return nullptr;
    // The braces zero everything: no routes, free outputs, and sources of mode 0 that are active
    // but silent.
    RumbleMixer* m = new (std::nothrow) RumbleMixer{};
    if (!m) return nullptr;
    m->players = players;
    m->send_duration = duration;
    m->resend_interval = interval;
    return m;
}

void mi_haptics_destroy(RumbleMixer* mixer) { delete mixer; }

void mi_haptics_set(RumbleMixer* mixer, uint32_t player, uint32_t slot, uint16_t low, uint16_t high, uint32_t mode,
                    uint64_t start, uint64_t length) {
    if (!mixer || player >= mixer->players || slot >= MI_HAPTICS_SLOTS) return;
    // Replaces the whole source, levels and timing together; the device hears of it at the next
    // tick.
    mixer->sources[player][slot] = RumbleSource{low, high, mode, start, length};
}

void mi_haptics_route(RumbleMixer* mixer, uint32_t player, uint32_t device_id) {
    if (!mixer || player >= mixer->players) return;
    mixer->routes[player] = device_id;
}

void mi_haptics_values(RumbleMixer* mixer, uint32_t player, uint32_t a, uint64_t b, uint16_t* low, uint16_t* high) {
    if (low) *low = 0;
    if (high) *high = 0;
    if (!mixer || player >= mixer->players) return;
    uint16_t lo, hi;
    player_mix(mixer, player, a, b, &lo, &hi);
    if (low) *low = lo;
    if (high) *high = hi;
}

void mi_haptics_tick(RumbleMixer* mixer, uint32_t a, uint64_t b, RumbleOutputFn callback, void* user) {
    if (!mixer || !callback) return;
    RumbleMixer& m = *mixer;
    const uint32_t n = m.players;
    // Stale outputs go first so that their records can be taken again below. There are as many
    // records as players, and a player has one route, so each routed device finds a place.
    for (uint32_t i = 0; i < n; ++i) {
        RumbleOutput& o = m.outputs[i];
        if (o.device && !routed(&m, o.device)) stop_and_free(o, callback, user);
    }
    for (uint32_t p = 0; p < n; ++p) {
        const uint32_t dev = m.routes[p];
        if (!dev) continue;
        int free_slot = -1;
        bool held = false;
        for (uint32_t i = 0; i < n; ++i) {
            // Players routed to the same device share its one output, which is mixed once from all
            // of them below.
            if (m.outputs[i].device == dev) held = true;
            else if (!m.outputs[i].device) free_slot = (int)i;  // the last free one
        }
        if (!held && free_slot >= 0) m.outputs[free_slot].device = dev;
    }
    for (uint32_t i = 0; i < n; ++i) {
        RumbleOutput& o = m.outputs[i];
        if (!o.device) continue;
        uint16_t low = 0, high = 0;
        for (uint32_t p = 0; p < n; ++p) {
            if (m.routes[p] != o.device) continue;
            uint16_t lo, hi;
            player_mix(&m, p, a, b, &lo, &hi);
            if (lo > low) low = lo;
            if (hi > high) high = hi;
        }
        // A stop goes out once, on the change to silence. Clearing next_send lets the next rumble
        // start without waiting for the interval.
        if (!low && !high) {
            if (o.last_low || o.last_high) callback(user, o.device, 0, 0, 0);
            o.next_send = 0;
        } else if (m.resend_interval == 0 || b >= o.next_send || low != o.last_low || high != o.last_high) {
            // Sent on any change of level, or when the interval has passed: with an interval of
            // 100, a send at clock 1000 is repeated from 1100 on while the levels hold.
            callback(user, o.device, low, high, m.send_duration);
            o.next_send = b + m.resend_interval;
        }
        o.last_low = low;
        o.last_high = high;
    }
}

void mi_haptics_release_device(RumbleMixer* mixer, uint32_t device_id, RumbleOutputFn callback, void* user) {
    if (!mixer || !device_id || !mixer->players) return;
    for (uint32_t i = 0; i < mixer->players; ++i) {
        RumbleOutput& o = mixer->outputs[i];
        if (o.device == device_id) stop_and_free(o, callback, user);
        // The route must go too, or the next tick would claim an output for the device again.
        if (mixer->routes[i] == device_id) mixer->routes[i] = 0;
    }
}
