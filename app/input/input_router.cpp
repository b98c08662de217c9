/*
 * Ties player slots to gamepads and turns the latest snapshot of devices and keys into a mask of
 * held inputs per player. mi_update replaces the stored devices and keys, then has reconnect bring
 * the links in line; sampling, rest checks and capture read only that stored state, so they answer
 * as of the last update. mi_assign and mi_configure build their change on a copy and store it only
 * if the commit callback agrees, while mi_restore does not ask it. Links hold device ids rather
 * than pointers, because each update rewrites the device array.
 */
#include "input_router.h"

#include <cstdlib>
#include <cstring>
#include <cstdio>

struct InputRouter {
    uint32_t player_count;
    uint32_t input_count;
    InputRouterCommitFn callback;
    void* user;
    InputRouterPlayer players[MI_MAX_PLAYERS];
    InputRouterDevice devices[MI_MAX_DEVICES];
    uint64_t device_count;
    // Zero can be a real device id, so linked[], not this value, tells whether a link exists.
    int32_t linked_id[MI_MAX_PLAYERS];
    uint32_t linked[MI_MAX_PLAYERS];
    uint8_t keys[512];
    uint8_t capture[MI_MAX_PLAYERS];  // 0 idle, 1 armed, 2 listening
    uint32_t blocked;
};

namespace {

enum : uint8_t { kIdle = 0, kArmed = 1, kListening = 2 };

// Later strcmp and %s calls would run past a field with no zero byte in it, so incoming records
// are screened here before they are stored.
template <size_t N>
bool terminated(const char (&field)[N]) {
    return std::memchr(field, 0, N) != nullptr;
}

template <size_t N>
void copy_text(char (&dst)[N], const char* src) {
    // Clearing first and copying at most N - 1 bytes leaves the last byte zero; a 64-byte label
    // takes up to 63 characters.
    std::memset(dst, 0, N);
    std::memcpy(dst, src, strnlen(src, N - 1));
}

bool valid_code(uint32_t c) { return !((c >= 33 && c <= 99) || (c >= 112 && c <= 999)); }

// Path when the player has one, else guid.
bool same_identity(const InputRouterPlayer& p, const InputRouterDevice& d) {
    return p.path[0] ? std::strcmp(p.path, d.path) == 0 : std::strcmp(p.guid, d.guid) == 0;
}

// The result points into the router's device array, so it describes another device or none once
// mi_update has run.
const InputRouterDevice* find_device(const InputRouter* r, int32_t id) {
    for (uint64_t i = 0; i < r->device_count; ++i)
        if (r->devices[i].id == id) return &r->devices[i];
    return nullptr;
}

const InputRouterDevice* linked_device(const InputRouter* r, uint32_t p) {
    return r->linked[p] ? find_device(r, r->linked_id[p]) : nullptr;
}

void unlink(InputRouter* r, uint32_t p) {
    r->linked[p] = 0;
    r->linked_id[p] = 0;
}

void set_label_from(InputRouterPlayer& p, const InputRouterDevice& d) {
    copy_text(p.label, d.name[0] ? d.name : "Gamepad");
}

bool busy(const InputRouterDevice& d) {
    if (d.buttons) return true;
    // Axis values from -7999 to 7999 count as rest, so a stick that does not quite return to zero
    // is not busy.
    for (int16_t a : d.axes)
        if (a < -7999 || a > 7999) return true;
    return false;
}

void reconnect(InputRouter* r) {
    for (uint32_t p = 0; p < r->player_count; ++p) {
        InputRouterPlayer& pl = r->players[p];
        if (!(pl.flags & MI_FLAG_GAMEPAD)) {
            unlink(r, p);
            continue;
        }
        // The id alone does not keep a link: if it now belongs to a device of another identity,
        // the player is matched afresh.
        if (r->linked[p]) {
            const InputRouterDevice* d = find_device(r, r->linked_id[p]);
            if (d && same_identity(pl, *d)) continue;
        }
        unlink(r, p);
        // Gamepad players without a link pass here on every update, so their capture is cancelled
        // each time, even if a match is found below.
        r->capture[p] = kIdle;
        // With neither path nor guid, same_identity would compare empty guids and accept a device
        // that reports none.
        if (!pl.path[0] && !pl.guid[0]) continue;
        const InputRouterDevice* match = nullptr;
        int matches = 0;
        for (uint64_t i = 0; i < r->device_count; ++i) {
            const InputRouterDevice& d = r->devices[i];
            bool taken = false;
            for (uint32_t q = 0; q < r->player_count; ++q)
                if (q != p && r->linked[q] && r->linked_id[q] == d.id) taken = true;
            if (taken || !same_identity(pl, d)) continue;
            ++matches;
            match = &d;
        }
        // Two free pads with the same guid leave no way to choose, so the player stays unlinked.
        // If another player holds one of them, a single candidate is left and it links.
        if (matches != 1) continue;
        r->linked[p] = 1;
        r->linked_id[p] = match->id;
        if (!pl.label_locked) set_label_from(pl, *match);
    }
}

// Without a callback every change is accepted. The proposed array is a local of the calling
// method, so a callback must not keep the pointer.
bool commit(InputRouter* r, const InputRouterPlayer* proposed) {
    return !r->callback || r->callback(r->user, proposed, r->player_count) != 0;
}

bool good(const InputRouter* r, uint32_t player) { return r && player < r->player_count; }

}  // namespace

InputRouter* mi_create(uint32_t players, uint32_t inputs, InputRouterCommitFn callback, void* user) {
    if (players < 1 || players > MI_MAX_PLAYERS || inputs < 1 || inputs > MI_MAX_INPUTS) return nullptr;
    // Zeroed memory is the starting state: no links, captures idle, nothing blocked, all inputs
    // unbound.
    InputRouter* r = static_cast<InputRouter*>(std::calloc(1, sizeof(InputRouter)));
    if (!r) return nullptr;
    r->player_count = players;
    r->input_count = inputs;
    r->callback = callback;
    r->user = user;
    for (InputRouterPlayer& p : r->players) p.deadzone = 25;
    return r;
}

void mi_destroy(InputRouter* router) { std::free(router); }

void mi_update(InputRouter* r, const InputRouterDevice* devices, size_t device_count, const uint8_t* keys,
               size_t keys_len) {
    if (!r) return;
    r->device_count = 0;
    // The limit counts accepted records, so skipped ones do not use up a slot.
    for (size_t i = 0; devices && i < device_count && r->device_count < MI_MAX_DEVICES; ++i) {
        const InputRouterDevice& d = devices[i];
        if (!terminated(d.name) || !terminated(d.guid) || !terminated(d.path)) continue;
        // The first record with an id wins, which keeps lookups by id unambiguous.
        if (find_device(r, d.id)) continue;
        r->devices[r->device_count++] = d;
    }
    std::memset(r->keys, 0, sizeof r->keys);
    // The array was cleared above, so keys beyond a short input read as up, and a null pointer
    // releases them all.
    if (keys) std::memcpy(r->keys, keys, keys_len < sizeof r->keys ? keys_len : sizeof r->keys);
    // Must come last, since it matches players against the devices just stored.
    reconnect(r);
}

size_t mi_devices(const InputRouter* r, InputRouterDevice* out, size_t max) {
    if (!r || !out) return 0;
    const size_t n = r->device_count < max ? size_t(r->device_count) : max;
    std::memcpy(out, r->devices, n * sizeof *out);
    return n;
}

bool mi_device_label(const InputRouter* r, int32_t device_id, char* buf, size_t size) {
    if (!buf || size == 0) return false;
    buf[0] = 0;
    if (!r) return false;
    const InputRouterDevice* d = find_device(r, device_id);
    if (!d) return false;
    const char* name = d->name[0] ? d->name : "Gamepad";
    // Equal names are numbered in snapshot order: two devices named Pad become "Pad (1)" and "Pad
    // (2)", while a unique name stays bare. The raw names are compared, so nameless devices are
    // numbered among themselves.
    unsigned same = 0, position = 0;
    for (uint64_t i = 0; i < r->device_count; ++i)
        if (std::strcmp(r->devices[i].name, d->name) == 0) {
            ++same;
            if (&r->devices[i] == d) position = same;
        }
    if (same >= 2) std::snprintf(buf, size, "%s (%u)", name, position);
    else std::snprintf(buf, size, "%s", name);
    return true;
}

bool mi_assign(InputRouter* r, uint32_t player, uint32_t flags, int32_t device_id) {
    if (!good(r, player) || flags > 3) return false;
    InputRouterPlayer copy[MI_MAX_PLAYERS];
    std::memcpy(copy, r->players, sizeof copy);
    InputRouterPlayer& me = copy[player];
    const InputRouterDevice* d = nullptr;
    me.flags = flags;
    if (flags & MI_FLAG_GAMEPAD) {
        d = find_device(r, device_id);
        if (!d) return false;
        for (uint32_t q = 0; q < r->player_count; ++q)
            if (q != player && r->linked[q] && r->linked_id[q] == device_id) {
                // The former owner gives up the pad but keeps its keyboard flag; its link goes
                // after the commit, when the cleared flag is seen.
                copy[q].flags &= ~MI_FLAG_GAMEPAD;
                copy[q].guid[0] = copy[q].path[0] = copy[q].label[0] = 0;
            }
        // Has to be worked out before the guid and path are overwritten, because same_identity
        // reads them. A locked label survives only when the same device is assigned again.
        const bool keep_lock = me.label_locked && same_identity(me, *d);
        copy_text(me.guid, d->guid);
        copy_text(me.path, d->path);
        if (!keep_lock) {
            set_label_from(me, *d);
            me.label_locked = 0;
        }
    } else {
        std::memset(me.guid, 0, sizeof me.guid);
        std::memset(me.path, 0, sizeof me.path);
        std::memset(me.label, 0, sizeof me.label);
    }
    if (!commit(r, copy)) return false;
    std::memcpy(r->players, copy, sizeof copy);
    // Runs on the stored players, so a refused change leaves all links as they were.
    for (uint32_t q = 0; q < r->player_count; ++q)
        if (!(r->players[q].flags & MI_FLAG_GAMEPAD)) unlink(r, q);
    if (d) {
        r->linked[player] = 1;
        r->linked_id[player] = device_id;
    } else {
        unlink(r, player);
    }
    r->capture[player] = kIdle;
    return true;
}

namespace {
bool valid_config(const InputRouter* r, const InputRouterPlayer& c) {
    if (c.flags > 3 || c.deadzone > 100) return false;
    if (!terminated(c.guid) || !terminated(c.path) || !terminated(c.label)) return false;
    // Only the first input_count bindings are checked, the same range mi_sample reads.
    for (uint32_t i = 0; i < r->input_count; ++i)
        if (c.keys[i] > 511 || !valid_code(c.pad_codes[i])) return false;
    return true;
}
}  // namespace

bool mi_configure(InputRouter* r, uint32_t player, const InputRouterPlayer* config) {
    if (!good(r, player) || !config || !valid_config(r, *config)) return false;
    const InputRouterPlayer& old = r->players[player];
    // Compared before the store below, because old refers to the live record and would already
    // show the new identity.
    const bool changed = std::strcmp(config->guid, old.guid) != 0 || std::strcmp(config->path, old.path) != 0;
    InputRouterPlayer copy[MI_MAX_PLAYERS];
    std::memcpy(copy, r->players, sizeof copy);
    copy[player] = *config;
    if (!commit(r, copy)) return false;
    r->players[player] = *config;
    if (changed || !(config->flags & MI_FLAG_GAMEPAD)) unlink(r, player);
    r->capture[player] = kIdle;
    reconnect(r);
    return true;
}

bool mi_get_player(const InputRouter* r, uint32_t player, InputRouterPlayer* out) {
    if (!good(r, player) || !out) return false;
    *out = r->players[player];
    return true;
}

bool mi_restore(InputRouter* r, const InputRouterPlayer* players, uint32_t count) {
    if (!r || !players || count != r->player_count) return false;
    // All records are checked before the first is written, so a bad one leaves the router
    // unchanged.
    for (uint32_t p = 0; p < count; ++p)
        if (!valid_config(r, players[p])) return false;
    std::memcpy(r->players, players, count * sizeof *players);
    for (uint32_t p = 0; p < MI_MAX_PLAYERS; ++p) {
        unlink(r, p);
        r->capture[p] = kIdle;
    }
    reconnect(r);
    return true;
}

bool mi_connected(const InputRouter* r, uint32_t player) {
    if (!good(r, player)) return false;
    return (r->players[player].flags & MI_FLAG_KEYBOARD) || r->linked[player];
}

const char* mi_player_label(const InputRouter* r, uint32_t player) {
    if (!good(r, player)) return "None";
    const InputRouterPlayer& p = r->players[player];
    if (p.flags & MI_FLAG_GAMEPAD) {
        // A stored label is shown even while the pad is away; the fallback texts serve only a
        // blank one.
        if (p.label[0]) return p.label;
        return r->linked[player] ? "Gamepad" : "Disconnected gamepad";
    }
    return p.flags & MI_FLAG_KEYBOARD ? "Keyboard" : "None";
}

bool mi_binding_held(const InputRouterDevice* d, uint32_t code, int32_t threshold) {
    if (!d || code == 0) return false;
    if (code <= 32) return (d->buttons >> (code - 1)) & 1u;
    if (code >= 100 && code <= 111) {
        // Code 103 gives axis 1 and, being odd, its positive half; 102 is the negative half of the
        // same axis.
        const int32_t v = d->axes[(code - 100) / 2];
        return (code & 1u) ? v > threshold : v < -threshold;
    }
    if (code > 1000) {
        const uint32_t mask = code - 1000;
        // The whole chord must be down: code 1003 has mask 3 and needs buttons 0 and 1 together,
        // and other buttons do not matter.
        return (d->buttons & mask) == mask;
    }
    return false;
}

uint32_t mi_sample(const InputRouter* r, uint32_t player) {
    if (!good(r, player) || r->blocked) return 0;
    const InputRouterPlayer& p = r->players[player];
    // The default 25 gives 8191. At 100 the threshold is 32767, which no positive axis value can
    // exceed.
    const int32_t threshold = int32_t(p.deadzone * 32767u / 100u);
    const InputRouterDevice* d = linked_device(r, player);
    uint32_t bits = 0;
    for (uint32_t i = 0; i < r->input_count; ++i) {
        bool on = false;
        if ((p.flags & MI_FLAG_KEYBOARD) && p.keys[i] && p.keys[i] < 512 && r->keys[p.keys[i]]) on = true;
        if ((p.flags & MI_FLAG_GAMEPAD) && d && mi_binding_held(d, p.pad_codes[i], threshold)) on = true;
        // Bit i stands for input i, and keyboard and pad can each set it. The limit of 24 inputs
        // keeps the shift within 32 bits.
        if (on) bits |= 1u << i;
    }
    return bits;
}

void mi_gameplay_blocked(InputRouter* r, int blocked) {
    if (r) r->blocked = blocked != 0;
}

bool mi_at_rest(const InputRouter* r, uint32_t player) {
    if (!good(r, player)) return true;
    const InputRouterDevice* d = linked_device(r, player);
    return !d || !busy(*d);
}

bool mi_capture_begin(InputRouter* r, uint32_t player) {
    if (!good(r, player)) return false;
    r->capture[player] = kArmed;
    return true;
}

uint32_t mi_capture_poll(InputRouter* r, uint32_t player) {
    if (!good(r, player)) return 0;
    const InputRouterDevice* d = linked_device(r, player);
    if (r->capture[player] == kArmed) {
        // Listening starts only once the pad is at rest, so a button still down from opening the
        // prompt is not captured. This poll returns 0 either way.
        if (!(d && busy(*d))) r->capture[player] = kListening;
        return 0;
    }
    if (r->capture[player] != kListening || !d) return 0;
    // Buttons go before axes and the lowest first: buttons 3 and 5 down together yield code 4. A
    // hit returns to idle, so each capture gives one code.
    for (uint32_t b = 0; b < 32; ++b)
        if ((d->buttons >> b) & 1u) {
            r->capture[player] = kIdle;
            return b + 1;
        }
    // The bound of 20000 lies well above the rest limit, so a light touch is not taken. Axis 2 at
    // -25000 gives 104, at 25000 gives 105.
    for (uint32_t a = 0; a < 6; ++a)
        if (d->axes[a] < -20000 || d->axes[a] > 20000) {
            r->capture[player] = kIdle;
            return 100 + 2 * a + (d->axes[a] > 0 ? 1 : 0);
        }
    return 0;
}

int mi_axis_u8(int32_t value, uint32_t pct, int mode) {
    if (pct > 100) pct = 100;
    const int32_t t = int32_t(pct * 32767u / 100u);
    if (mode == 1) {
        // Leaving the dead zone makes a jump in this mode: at 25 percent, 8190 still gives 128 but
        // 8191 gives 8191 / 256 + 128 = 159.
        if (value > -t && value < t) return 128;
        const int32_t v = value / 256 + 128;
        return v < 0 ? 0 : v > 255 ? 255 : v;
    }
    if (value >= 0) {
        const int32_t v = value < 32767 ? value : 32767;
        if (v <= t || pct == 100) return 128;
        // Stretches what lies beyond the dead zone over 128 to 255. At 25 percent t is 8191, so
        // 20479 gives 128 + 12288 * 127 / 24576 = 191.
        return 128 + (v - t) * 127 / (32767 - t);
    }
    // The clamp also brings -32768 to 32767, so full deflection ends exactly at 0.
    const int32_t v = -value < 32767 ? -value : 32767;
    if (v <= t || pct == 100) return 128;
    return 127 - (v - t) * 127 / (32767 - t);
}

int mi_axis_half(int32_t value, uint32_t pct) {
    // The cap keeps the divisor below well above zero.
    if (pct > 90) pct = 90;
    if (pct == 0) return value;
    const int64_t t = int64_t(pct) * 32768 / 100;
    if (value <= t) return 0;
    // At 50 percent t is 16384, so 24576 becomes 8192 * 32768 / 16384 = 16384.
    return int((int64_t(value) - t) * 32768 / (32768 - t));
}
