// Reading a seat's host devices as console pad pieces.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host_hotkeys.h"
#include "input_router.h"
#include "keybinds.h"
#include "pad_mapping.h"
#include "player_seats.h"
#include "psx_host_dialogs.h"
#include "psx_host_input.h"
#include "psx_host_options.h"
#include "psx_input_services.h"

namespace {

constexpr int kMaxJoysticks = 64;

// Console bit for SDL buttons 0-14 (the standard translation); guide has none.
constexpr uint16_t kButtonBits[15] = {
    PSX_PAD_CROSS, PSX_PAD_CIRCLE, PSX_PAD_SQUARE, PSX_PAD_TRIANGLE, PSX_PAD_SELECT, 0,
    PSX_PAD_START, PSX_PAD_L3,     PSX_PAD_R3,     PSX_PAD_L1,       PSX_PAD_R1,     PSX_PAD_UP,
    PSX_PAD_DOWN,  PSX_PAD_LEFT,   PSX_PAD_RIGHT};

const PsxPadMapping& seat_map(const PlayerInput& seat) {
    return seat.controller_guid[0] ? controller_map_for(seat) : g_pad_maps.fallback;
}

// Axes 0-3 are the two sticks. Axes 4 and 5 fail the test, so a trigger still presses its row in
// analog mode.
bool stick_source(const PadBindingSource& s) { return (s.kind == 2 || s.kind == 3) && s.index >= 0 && s.index <= 3; }

// The mapping's word for one gamepad: claimed is the button mask to skip.
int mapped_word(PsxHostGamepad* pad, const PsxPadMapping& map, int32_t dz, bool analog, uint32_t claimed) {
    // The word is active low: all sixteen bits start set and a held row clears its own. It never
    // goes negative, which leaves -1 free to mean no device.
    int w = 0xFFFF;
    for (const PsxButtonMap& row : map)
        for (const PadBindingSource& s : row.sources) {
            // With analog sticks a deflection is reported as stick bytes instead, so a stick
            // half-axis is ignored even when bound to an ordinary button row.
            if (analog && stick_source(s)) continue;
            // A claimed button is passed over, but the row's other sources are still tried. The
            // range test comes first because shifting a 32-bit value by 32 or more is undefined.
            if (s.kind == 1 && s.index >= 0 && s.index < 32 && ((claimed >> s.index) & 1u)) continue;
            if (!psx_controller_binding_pressed(pad, pad_source_code(s), dz)) continue;
            if (row.psx_mask) w &= ~int(row.psx_mask);
            if (!analog && row.dpad_alias) w &= ~int(row.dpad_alias);
            break;
        }
    return w;
}

bool row_is(const PsxButtonMap& row, int kind, int axis) {
    return row.sources.size() == 1 && row.sources[0].kind == kind && row.sources[0].index == axis;
}

bool row_held(PsxHostGamepad* pad, const PsxButtonMap& row, int32_t dz) {
    for (const PadBindingSource& s : row.sources)
        if (psx_controller_binding_pressed(pad, pad_source_code(s), dz)) return true;
    return false;
}

// One stick: analog when its four rows are exactly the axis halves.
void stick_bytes(PsxHostGamepad* pad, const PsxPadMapping& map, int up, int axis_x, int32_t dz, uint8_t* bx,
                 uint8_t* by) {
    // Relies on the rows running up, down, left, right from the given index, and on each vertical
    // axis following its horizontal one: 0 and 1, then 2 and 3.
    const int axis_y = axis_x + 1;
    const PsxButtonMap &u = map[up], &d = map[up + 1], &l = map[up + 2], &r = map[up + 3];
    if (row_is(u, 3, axis_y) && row_is(d, 2, axis_y) && row_is(l, 3, axis_x) && row_is(r, 2, axis_x)) {
        psx_stick_to_dualshock(psx_host_gamepad_axis(pad, axis_x), psx_host_gamepad_axis(pad, axis_y), dz,
                               g_seats.anti_deadzone, bx, by);
        return;
    }
    *bx = *by = 0x80;
    // The digital fallback knows only centre and full throw. Later tests overwrite earlier ones,
    // so right beats left and down beats up.
    if (row_held(pad, l, dz)) *bx = 0;
    if (row_held(pad, r, dz)) *bx = 255;
    if (row_held(pad, u, dz)) *by = 0;
    if (row_held(pad, d, dz)) *by = 255;
}

}  // namespace

// Rounds to nearest by adding half the divisor: 64 gives 32703 / 32767 = 0, while 65 gives 32958 /
// 32767 = 1.
uint32_t psx_trigger_level(int32_t v) {
    if (v <= 0) return 0;
    if (v >= 32767) return 255;
    return (uint32_t(v) * 255u + 16383u) / 32767u;
}

uint16_t psx_host_buttons_to_pad_bits(uint32_t mask) {
    uint16_t bits = 0;
    for (int b = 0; b < 15; ++b)
        if ((mask >> b) & 1u) bits |= kButtonBits[b];
    return bits;
}

uint32_t psx_pad_word_to_host_buttons(uint16_t word) {
    uint32_t mask = 0;
    // The word is active low, so without the zero test the guide entry would look pressed for
    // every word.
    for (int b = 0; b < 15; ++b)
        if (kButtonBits[b] && !(word & kButtonBits[b])) mask |= 1u << b;
    return mask;
}

bool psx_controller_binding_pressed(PsxHostGamepad* pad, uint32_t code, int32_t deadzone) {
    if (!pad) return false;
    // Only the input the code names is copied into a blank device, which mi_binding_held then
    // judges. Codes 1-32 are buttons 0-31; codes 100-111 are pairs of half-axes, so 102 and 103
    // both read axis 1.
    InputRouterDevice d{};
    if (code >= 1 && code <= 32) {
        if (psx_host_gamepad_button(pad, int(code - 1))) d.buttons = 1u << (code - 1);
    } else if (code >= 100 && code <= 111) {
        d.axes[(code - 100) / 2] = psx_host_gamepad_axis(pad, int((code - 100) / 2));
    }
    return mi_binding_held(&d, code, deadzone);
}

// Returns -1 without a gamepad, as opposed to 0xFFFF for a pad with nothing held.
int pad_buttons_for(const PlayerInput& seat, int player, bool analog) {
    if (!seat.gamepad) return -1;
    return mapped_word(seat.gamepad, seat_map(seat), seat_deadzone(seat), analog,
                       player == 1 ? g_hotkeys.p1_claimed_buttons : 0u);
}

void pad_sticks_for(const PlayerInput& seat, int player, uint8_t bytes[4]) {
    // Centre is written first, so a mouse, an unfocused keyboard or a seat with no open pad
    // reports resting sticks.
    bytes[0] = bytes[1] = bytes[2] = bytes[3] = 0x80;
    if (seat.device == PSX_SEAT_KEYBOARD) {
        if (psx_host_input_focused()) psx_keybinds_sticks(psx_host_keyboard_state(), player, bytes);
        return;
    }
    if (seat.device != PSX_SEAT_GAMEPAD || !seat.gamepad) return;
    const PsxPadMapping& map = seat_map(seat);
    const int32_t dz = seat_deadzone(seat);
    stick_bytes(seat.gamepad, map, PAD_ROW_LS_UP, 0, dz, &bytes[0], &bytes[1]);
    stick_bytes(seat.gamepad, map, PAD_ROW_RS_UP, 2, dz, &bytes[2], &bytes[3]);
}

uint8_t psx_stick_to_dualshock(int32_t x16, int32_t y16, int32_t deadzone, int32_t anti, uint8_t* out_x,
                               uint8_t* out_y) {
    const double x = double(int16_t(x16)), y = double(int16_t(y16));
    uint8_t bx = 0x80, by = 0x80;
    const double d = deadzone < 0 ? 0.0 : double(deadzone);
    const double m = std::sqrt(x * x + y * y);
    // A length strictly above d is also above zero, so it can be divided by below. The upper limit
    // keeps 32767 - d from reaching zero; larger dead zones leave the stick centred.
    if (deadzone <= 32766 && d < m) {
        double t = ((m < 32767.0 ? m : 32767.0) - d) / (32767.0 - d);
        t = t < 0.0 ? 0.0 : t > 1.0 ? 1.0 : t;
        const double a = anti < 0 ? 0.0 : anti > 32767 ? 32767.0 : double(anti);
        // Both axes share one factor, so the direction is kept and only the length changes, from
        // anti at the dead zone's edge to 32767 at full throw. With dead zone 8000 and anti 0, x =
        // 20000 and y = 0 give length 15876 and byte (15876 + 32768) >> 8 = 190. With anti 6000,
        // the byte just past the edge is 151.
        const double s = (a + (32767.0 - a) * t) / m;
        auto to_byte = [](double v) {
            long r = std::lround(v);
            r = r < -32768 ? -32768 : r > 32767 ? 32767 : r;
            return uint8_t((r + 32768) >> 8);
        };
        bx = to_byte(x * s);
        by = to_byte(y * s);
    }
    if (out_x) *out_x = bx;
    if (out_y) *out_y = by;
    return by;
}

int pad_from_keyboard(int player) {
    if (!psx_host_input_focused()) return -1;
    return psx_keybinds_pad_word(psx_host_keyboard_state(), player);
}

bool controller_mapped_dpad_active(const PlayerInput& seat, PsxHostGamepad* pad, int32_t deadzone) {
    if (!pad) return false;
    const int32_t dz = deadzone > 0 ? deadzone : g_seats.deadzone;
    int w = 0xFFFF;
    for (const PsxButtonMap& row : seat_map(seat))
        for (const PadBindingSource& s : row.sources) {
            // Stick half-axes are skipped whatever the pad's mode, so only buttons and triggers
            // bound to d-pad rows count.
            if (stick_source(s)) continue;
            if (!psx_controller_binding_pressed(pad, pad_source_code(s), dz)) continue;
            w &= ~int(row.psx_mask);
            break;
        }
    return (~w & 0x00F0) != 0;
}

bool p1_host_button_down(void*, int b) {
    return b >= 0 && b < PSX_HOST_PAD_BUTTONS && psx_host_gamepad_button(g_seats.players[0].gamepad, b);
}

int16_t p1_host_axis_value(void*, int a) {
    return a >= 0 && a < PSX_HOST_PAD_AXES ? psx_host_gamepad_axis(g_seats.players[0].gamepad, a) : 0;
}

bool dev_any_input_enabled(void) {
    // -1 means not read yet; the option is looked up once and later changes go unnoticed.
    static int cached = -1;
    if (cached < 0) {
        const char* v = psx_host_option("PSX_DEV_INPUT");
        const std::string s = lower_copy(trim_copy(v ? v : ""));
        cached = s == "1" || s == "true" || s == "yes" || s == "on";
    }
    return cached != 0;
}

namespace {
// Every connected gamepad, opened when nobody has it open yet (it stays open).
int each_gamepad(PsxHostGamepad** out, int max) {
    int32_t ids[kMaxJoysticks];
    const int n = psx_host_joysticks(ids, kMaxJoysticks);
    int k = 0;
    for (int i = 0; i < n && k < max; ++i) {
        if (!psx_host_is_gamepad(ids[i])) continue;
        PsxHostGamepad* g = psx_host_gamepad_from_id(ids[i]);
        if (!g) g = psx_host_gamepad_open(ids[i]);
        if (g) out[k++] = g;
    }
    return k;
}

// The mapping of a pad's GUID, else the default one.
const PsxPadMapping& default_mapping(PsxHostGamepad* pad) {
    char guid[PSX_HOST_GUID_TEXT];
    psx_host_gamepad_guid(pad, guid);
    const auto it = g_pad_maps.by_guid.find(guid);
    return it != g_pad_maps.by_guid.end() ? it->second : g_pad_maps.fallback;
}
}  // namespace

int dev_all_controllers_buttons(bool analog) {
    int32_t ids[1];
    // No joystick at all gives -1; joysticks without a usable gamepad among them give 0xFFFF.
    if (psx_host_joysticks(ids, 1) == 0) return -1;
    PsxHostGamepad* pads[kMaxJoysticks];
    const int n = each_gamepad(pads, kMaxJoysticks);
    int w = 0xFFFF;
    // ANDing active-low words lets a press on any one pad through. Hotkey claims are not applied.
    for (int i = 0; i < n; ++i) w &= mapped_word(pads[i], default_mapping(pads[i]), g_seats.deadzone, analog, 0u);
    return w;
}

bool dev_any_controller_stick_active() {
    PsxHostGamepad* pads[kMaxJoysticks];
    const int n = each_gamepad(pads, kMaxJoysticks);
    for (int i = 0; i < n; ++i) {
        const double x = psx_host_gamepad_axis(pads[i], 0), y = psx_host_gamepad_axis(pads[i], 1);
        if (std::sqrt(x * x + y * y) > double(g_seats.deadzone)) return true;
    }
    return false;
}

bool dev_any_controller_dpad_active() {
    PsxHostGamepad* pads[kMaxJoysticks];
    const int n = each_gamepad(pads, kMaxJoysticks);
    // Passing analog as true keeps stick deflections and d-pad aliases out of the word, so bits
    // 4-7 answer only to buttons and triggers.
    for (int i = 0; i < n; ++i)
        if (~mapped_word(pads[i], default_mapping(pads[i]), g_seats.deadzone, true, 0u) & 0x00F0) return true;
    return false;
}

void dev_any_controller_sticks(uint8_t bytes[4]) {
    PsxHostGamepad* pads[kMaxJoysticks];
    const int n = each_gamepad(pads, kMaxJoysticks);
    for (int i = 0; i < n; ++i)
        for (int s = 0; s < 2; ++s) {
            uint8_t x, y;
            psx_stick_to_dualshock(psx_host_gamepad_axis(pads[i], 2 * s), psx_host_gamepad_axis(pads[i], 2 * s + 1),
                                   g_seats.deadzone, g_seats.anti_deadzone, &x, &y);
            // A centred stick writes nothing, so the caller must fill bytes beforehand. Of several
            // moved pads the last listed wins, separately for each stick.
            if (x != 0x80 || y != 0x80) bytes[2 * s] = x, bytes[2 * s + 1] = y;
        }
}
