// Input injection: pad-word overrides (one-shot presses, holds, scripted
// routes of timed steps, port 1's with sticks), the host gamepad layer, and
// host events pushed into the window's queue. The frame pass reads the
// overrides once a frame through the getters, so they act at frame granularity.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug_server_internal.h"
#include "psx_debug.h"
#include "psx_host_input.h"
#include "psx_host_launcher_window.h"
#include "psx_host_options.h"
#include "psx_host_pause.h"
#include "psx_sio.h"

namespace debug_server_detail {

namespace {

// Room for the steps is part of the static state, so appending a step allocates nothing for it; a
// route that reaches this count refuses more.
constexpr int kRouteSteps = 4096;

// One timed step. The axes are in the order lx, ly, rx, ry, and mean something only when sticks is
// set.
struct RouteStep {
    int32_t frames;
    uint16_t buttons;
    uint8_t axes[4];
    uint8_t sticks;  // the step moves port 1's sticks
};

// The one state behind these commands: handlers write it and the debug_server_get functions read
// it. Arrays of two are indexed by port minus one, so requests speak of ports 1 and 2 where the
// code uses 0 and 1.
struct InputOverrides {
    int32_t word[2];  // port 1, port 2; -1 none
    int32_t frames[2];  // frames the word still lasts; 0 or less: held until cleared
    int32_t pad_type;
    // -1 leaves the connection automatic; 0 and 1 force it.
    int32_t connected[2];
    int axis_on;
    uint8_t axes[4];
    int trigger_on;
    int32_t lt, rt;
    int host_layer;
    uint16_t host_buttons;
    uint8_t host_axes[4];
    uint8_t host_lt, host_rt;
    RouteStep route[kRouteSteps];
    // The index names the step being played and route_remaining the frames it still lasts. Once a
    // route has played out, the index equals the count.
    uint32_t route_count, route_index, route_remaining;
    int route_active, route_wait_load;
    // 0 lets the route play at once, since the frame count is never below it.
    uint64_t route_start_frame;
    uint32_t route_port;
    // The sticks of the route's step that gave this frame's word (port 1).
    int route_axes_on;
    // Valid only while route_axes_on is set; take_word fills it from the step.
    uint8_t route_axes[4];
};

// Value initialisation zeroes the struct, so just the fields whose neutral value is not zero are
// set here: -1 for no override, 128 for a centred stick and 0xFFFF for a pad word with no button
// pressed, as a pressed button is a 0 bit.
constexpr InputOverrides input_defaults() {
    InputOverrides s{};
    s.word[0] = s.word[1] = -1;
    s.pad_type = -1;
    s.connected[0] = s.connected[1] = -1;
    s.axes[0] = s.axes[1] = s.axes[2] = s.axes[3] = 128;
    s.host_buttons = 0xFFFF;
    s.host_axes[0] = s.host_axes[1] = s.host_axes[2] = s.host_axes[3] = 128;
    s.route_port = 1;
    return s;
}
InputOverrides s_in = input_defaults();

// A negative value means not given and yields the fallback; large ones saturate. With fallback
// 128, -1 gives 128 and 300 gives 255.
uint8_t clamp_byte(int v, uint8_t absent) { return v < 0 ? absent : uint8_t(std::min(v, 255)); }

// Sticks of port 1: on when one of them is given as a non-negative number.
void set_sticks(const Json& body) {
    const int v[4] = {req_int(body, "lx", -1), req_int(body, "ly", -1), req_int(body, "rx", -1),
                      req_int(body, "ry", -1)};
    // One given stick switches all four on, with the others centred: lx 200 alone gives 200, 128,
    // 128, 128. A request without sticks switches off an override set earlier.
    s_in.axis_on = (v[0] >= 0 || v[1] >= 0 || v[2] >= 0 || v[3] >= 0) ? 1 : 0;
    for (int i = 0; i < 4; ++i) s_in.axes[i] = clamp_byte(v[i], 128);
}

bool connected_ok(int c) { return c >= -1 && c <= 1; }
constexpr const char* kConnectedError = "connected must be -1 (automatic), 0, or 1";
constexpr const char* kPadTypeError = "pad_type must be -1 (automatic), 0, 1, or 2";

// Any port other than 2 is taken as port 1. Port 2 is done after its word, count and connection,
// because the sticks, pad type and host layer belong to port 1 alone.
void clear_port(int port) {
    const int i = port == 2 ? 1 : 0;
    s_in.word[i] = -1;
    s_in.frames[i] = 0;
    s_in.connected[i] = -1;
    if (i == 1) return;
    s_in.axis_on = 0;
    std::fill(std::begin(s_in.axes), std::end(s_in.axes), uint8_t(128));
    s_in.pad_type = -1;
    s_in.host_layer = 0;
    s_in.host_buttons = 0xFFFF;
    std::fill(std::begin(s_in.host_axes), std::end(s_in.host_axes), uint8_t(128));
    s_in.host_lt = s_in.host_rt = 0;
}

// The steps and their count stay, so the same route can be started again. The stick flag is
// dropped here so that the last step's sticks do not linger until port 1's word is next taken.
void route_stop() {
    s_in.route_active = 0;
    s_in.route_axes_on = 0;
    s_in.route_wait_load = 0;
    s_in.route_remaining = 0;
}

void cmd_press(const Request& r) {
    const int connected = req_int(r.body, "connected", -1);
    const int buttons = req_int(r.body, "buttons", -1);
    const int pad_type = req_int(r.body, "pad_type", -1);
    // All checks come before the first write, so a refused press leaves the running override as it
    // was.
    if (!connected_ok(connected)) return reply_error(r.id, kConnectedError);
    if (buttons < 0) return reply_error(r.id, "missing buttons");
    if (pad_type < -1 || pad_type > 2) return reply_error(r.id, kPadTypeError);
    // A press lasts two frames unless told otherwise; 0 or less holds it until cleared or
    // replaced.
    const int frames = req_int(r.body, "frames", 2);
    if (req_int(r.body, "port", 1) == 2) {
        s_in.connected[1] = connected;
        s_in.word[1] = buttons & 0xFFFF;
        s_in.frames[1] = frames;
    } else {
        s_in.connected[0] = connected;
        s_in.pad_type = pad_type;
        s_in.word[0] = buttons & 0xFFFF;
        s_in.frames[0] = frames;
        // The frame count governs the word alone. When it runs out, the sticks, pad type and
        // connection set here remain until another command changes them.
        set_sticks(r.body);
    }
    reply_plain_ok(r.id);
}

// Hexadecimal text with an optional 0x; -1 when absent or not a number.
int hex_buttons(const Json& body) {
    const std::string s = req_str(body, "buttons", "", 31);
    // The prefix is skipped only when digits follow it. A bare "0x" is therefore read as digits,
    // fails on the x and gives -1.
    size_t i = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X') ? 2 : 0;
    if (i == s.size()) return -1;
    uint32_t v = 0;
    for (; i < s.size(); ++i) {
        const int d = hex_digit(s[i]);
        // The size test comes before the shift, so no set bit is pushed out of the 32-bit value: a
        // ninth significant digit is refused.
        if (d < 0 || v > 0x0FFFFFFF) return -1;
        v = v << 4 | uint32_t(d);
    }
    // Clearing the top bit keeps the result non-negative, so a valid word cannot be mistaken for
    // the -1 of an absent one. FFFFFFFF becomes 0x7FFFFFFF, whose low 16 bits are still 0xFFFF.
    return int(v & 0x7FFFFFFF);
}

// Differs from press in three ways: the buttons are hexadecimal text, the word is held with no
// frame count, and port 1 can carry triggers. The "host" layer is a separate set of values and
// returns before the port overrides are touched.
void cmd_set_input(const Request& r) {
    const int connected = req_int(r.body, "connected", -1);
    if (!connected_ok(connected)) return reply_error(r.id, kConnectedError);
    const int buttons = hex_buttons(r.body);
    if (req_str(r.body, "layer", "", 15) == "host") {
        // Buttons are optional on this layer; without them the word is 0xFFFF, nothing pressed.
        // Each request replaces the whole layer, so sticks left out go back to the centre and
        // triggers to 0.
        s_in.host_buttons = buttons < 0 ? 0xFFFF : uint16_t(buttons);
        s_in.host_axes[0] = clamp_byte(req_int(r.body, "lx", -1), 128);
        s_in.host_axes[1] = clamp_byte(req_int(r.body, "ly", -1), 128);
        s_in.host_axes[2] = clamp_byte(req_int(r.body, "rx", -1), 128);
        s_in.host_axes[3] = clamp_byte(req_int(r.body, "ry", -1), 128);
        s_in.host_lt = clamp_byte(req_int(r.body, "lt", -1), 0);
        s_in.host_rt = clamp_byte(req_int(r.body, "rt", -1), 0);
        s_in.host_layer = 1;
        return reply_plain_ok(r.id);
    }
    const int pad_type = req_int(r.body, "pad_type", -1);
    if (buttons < 0) return reply_error(r.id, "missing buttons");
    if (pad_type < -1 || pad_type > 2) return reply_error(r.id, kPadTypeError);
    if (req_int(r.body, "port", 1) == 2) {
        s_in.connected[1] = connected;
        s_in.word[1] = buttons & 0xFFFF;
        // A zero count means hold, and also ends the countdown of an earlier press on this port.
        s_in.frames[1] = 0;
        return reply_plain_ok(r.id);
    }
    s_in.pad_type = pad_type;
    s_in.connected[0] = connected;
    s_in.word[0] = buttons & 0xFFFF;
    s_in.frames[0] = 0;
    set_sticks(r.body);
    const int lt = req_int(r.body, "lt", -1), rt = req_int(r.body, "rt", -1);
    // One trigger given switches both on, with the other at rest: lt 90 alone gives 90 and 0.
    // Giving neither ends the trigger override.
    s_in.trigger_on = (lt >= 0 || rt >= 0) ? 1 : 0;
    s_in.lt = clamp_byte(lt, 0);
    s_in.rt = clamp_byte(rt, 0);
    reply_plain_ok(r.id);
}

// Port 0, also the default, clears both ports and stops the route whichever port it plays on.
void cmd_clear_input(const Request& r) {
    const int port = req_int(r.body, "port", 0);
    if (port == 0) {
        route_stop();
        clear_port(2);
        clear_port(1);
    } else if (port == 2) {
        // A route is stopped here only if it plays on port 2, so clearing one port does not cut
        // off a route on the other.
        if (s_in.route_port == 2) route_stop();
        clear_port(2);
    } else {
        if (s_in.route_port == uint32_t(port)) route_stop();
        clear_port(1);
    }
    reply_plain_ok(r.id);
}

// Writes one slot as a JSON member. The port counts from 0 here, unlike in the requests.
void append_slot(std::string& out, const char* name, int port) {
    // Neutral values stand ready in case a getter leaves the arrays as they are.
    uint8_t st[4] = {128, 128, 128, 128}, ng[3] = {0, 0, 0};
    sio_get_pad_sticks(port, st);
    sio_get_pad_negcon(port, ng);
    const int analog = sio_get_pad_analog(port);
    append_fmt(out,
               "\"%s\":{\"buttons\":\"0x%04X\",\"connected\":%s,\"analog\":%s,\"type\":%d,\"sticks\":[%u,%u,%u,%u],"
               "\"negcon\":[%u,%u,%u],\"mode_locked\":%s}",
               name, unsigned(sio_get_pad_buttons_slot(port) & 0xFFFF), json_bool(sio_get_pad_connected(port) != 0),
               json_bool(analog != 0), analog, st[0], st[1], st[2], st[3], ng[0], ng[1], ng[2],
               json_bool(sio_get_pad_mode_locked(port) != 0));
    uint16_t gb = 0xFFFF, gx = 0, gy = 0;
    if (sio_get_guncon_state(port, &gb, &gx, &gy)) {
        // The slot's object is already closed, so its last brace is taken off to add the light gun
        // inside it; the two braces that follow close the gun and then the slot.
        out.pop_back();
        append_fmt(out, ",\"guncon\":{\"buttons\":\"0x%04X\",\"x\":%u,\"y\":%u}}", gb, gx, gy);
    }
}

// Reads the override fields straight from the state and not through take_word, so asking for the
// status does not use up a frame of a press or route.
void cmd_pad_status(const Request& r) {
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"pad\":\"0x%04X\",", r.id, unsigned(sio_get_pad_buttons_slot(0) & 0xFFFF));
    append_slot(out, "slot0", 0);
    out += ',';
    append_slot(out, "slot1", 1);
    const InputOverrides& s = s_in;
    append_fmt(out,
               ",\"override\":%d,\"override_frames\":%d,\"override_pad_type\":%d,\"override_p2\":%d,"
               "\"override_p2_frames\":%d,\"override_axes\":[%u,%u,%u,%u],\"override_axes_valid\":%s,"
               "\"host_layer\":%s,\"host_buttons\":\"0x%04X\",\"host_axes\":[%u,%u,%u,%u],\"host_lt\":%u,"
               "\"host_rt\":%u}",
               s.word[0], s.frames[0], s.pad_type, s.word[1], s.frames[1], s.axes[0], s.axes[1], s.axes[2], s.axes[3],
               json_bool(s.axis_on != 0), json_bool(s.host_layer != 0), s.host_buttons, s.host_axes[0], s.host_axes[1],
               s.host_axes[2], s.host_axes[3], s.host_lt, s.host_rt);
    debug_server_send_line(out);
}

// A step: `frames` frames of the pad word `buttons`, and on port 1 the
// sticks `lx`, `ly`, `rx`, `ry` (0..255) when one of them is given.
void cmd_route_append(const Request& r) {
    // The steps must not change under a route that is playing; stop it first.
    if (s_in.route_active) return reply_error(r.id, "input route is active");
    const int frames = req_int(r.body, "frames", 0);
    if (frames <= 0) return reply_error(r.id, "frames must be positive");
    const int buttons = req_int(r.body, "buttons", -1);
    // A number outside 16 bits is refused here, where press would mask it. It is a JSON number,
    // not the hexadecimal text of set_input.
    if (buttons < 0 || buttons > 0xFFFF) return reply_error(r.id, "buttons must be a 16-bit pad word");
    if (s_in.route_count >= uint32_t(kRouteSteps)) return reply_error(r.id, "input route is full");
    // Sticks not given stay centred; a step without any leaves them to set_input.
    RouteStep step{frames, uint16_t(buttons), {128, 128, 128, 128}, 0};
    const char* names[4] = {"lx", "ly", "rx", "ry"};
    for (int i = 0; i < 4; ++i) {
        const int v = req_int(r.body, names[i], -1);
        // -1 counts as not given, as in the other commands, but values above 255 are an error and
        // are not clamped.
        if (v < -1 || v > 255) return reply_error(r.id, "sticks must be 0 to 255");
        if (v < 0) continue;
        step.axes[i] = uint8_t(v);
        step.sticks = 1;
    }
    // The step is stored after every check has passed, so a refused request adds nothing to the
    // route.
    s_in.route[s_in.route_count++] = step;
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"steps\":%u}", r.id, s_in.route_count);
    debug_server_send_line(out);
}

// Plays the route on `port` (1 or 2) from `at_frame`, or after the next
// state load; `pad_type` (port 1, as press's) is the pad its steps play on.
void cmd_route_start(const Request& r) {
    const int port = req_int(r.body, "port", 1);
    const int at_frame = req_int(r.body, "at_frame", 0);
    const int after_load = req_int(r.body, "after_load", 0);
    const int pad_type = req_int(r.body, "pad_type", -1);
    // The whole request is checked before the state changes, so a bad start leaves the overrides
    // and any running route alone. Starting while a route plays is allowed and begins again at
    // step 0.
    if (pad_type < -1 || pad_type > 2) return reply_error(r.id, kPadTypeError);
    if (s_in.route_count == 0) return reply_error(r.id, "input route is empty");
    if (port != 1 && port != 2) return reply_error(r.id, "port must be 1 or 2");
    if ((after_load != 0 && after_load != 1) || (after_load == 1 && at_frame > 0))
        return reply_error(r.id, "after_load must be 0 or 1 and cannot combine with at_frame");
    s_in.route_port = uint32_t(port);
    const int i = port - 1;
    // The port's own override is dropped, so that when the route ends the port goes back to no
    // override and not to an older press.
    s_in.word[i] = -1;
    s_in.frames[i] = 0;
    s_in.connected[i] = -1;
    if (port == 1) {
        s_in.axis_on = 0;
        s_in.pad_type = pad_type;  // a route of stick steps plays on an analog pad
    }
    s_in.route_index = 0;
    // take_word counts this down, so it has to be loaded before the first frame. Append accepts
    // only positive frame counts, so it is at least 1.
    s_in.route_remaining = uint32_t(s_in.route[0].frames);
    uint64_t reported;
    // Only a frame still ahead is scheduled. At frame 500, at_frame 600 waits until 600, while
    // at_frame 400 or 500 plays at once and reports 500 as the start.
    if (at_frame > 0 && uint64_t(at_frame) > s_frame_count) {
        s_in.route_start_frame = uint64_t(at_frame);
        s_in.route_wait_load = 0;
        reported = s_in.route_start_frame;
    } else {
        s_in.route_start_frame = 0;
        // With after_load the route is active but held back until input_route_note_load clears
        // this flag; the reported start is then 0, as the frame is not known yet.
        s_in.route_wait_load = after_load;
        reported = after_load ? 0 : s_frame_count;
    }
    s_in.route_active = 1;
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"steps\":%u,\"port\":%u,\"waiting_for_load\":%s,\"start_frame\":%llu}",
               r.id, s_in.route_count, s_in.route_port, json_bool(s_in.route_wait_load != 0),
               (unsigned long long)reported);
    debug_server_send_line(out);
}

void cmd_route_stop(const Request& r) {
    route_stop();
    reply_plain_ok(r.id);
}

void cmd_route_clear(const Request& r) {
    route_stop();
    // A zero count is enough to empty the route, because steps are read below the count only and
    // append writes over the old ones.
    s_in.route_count = 0;
    s_in.route_index = 0;
    reply_plain_ok(r.id);
}

// After a route has played to its end, active is false, index equals steps and remaining is 0.
void cmd_route_status(const Request& r) {
    std::string out;
    append_fmt(out,
               "{\"id\":%d,\"ok\":true,\"active\":%s,\"steps\":%u,\"port\":%u,\"waiting_for_load\":%s,\"index\":%u,"
               "\"remaining\":%u}",
               r.id, json_bool(s_in.route_active != 0), s_in.route_count, s_in.route_port,
               json_bool(s_in.route_wait_load != 0), s_in.route_index, s_in.route_remaining);
    debug_server_send_line(out);
}

// A refused host event is told by ok false without an error text.
void reply_pushed(int id, bool ok) {
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":%s}", id, json_bool(ok));
    debug_server_send_line(out);
}

// down: non-zero press, 0 release, -1 press then release.
template <typename Push>
bool push_press(int down, Push push) {
    // The release is pushed only if the press was accepted. This is also what the host commands do
    // when "down" is not given.
    if (down == -1) return push(true) && push(false);
    return push(down != 0);
}

void cmd_host_key(const Request& r) {
    const std::string name = req_str(r.body, "name", "", 63);
    // 0 stands for no key, so an unknown or empty name pushes nothing. Gamepad buttons use -1 for
    // this instead, because button 0 is accepted.
    const int scancode = name.empty() ? 0 : psx_host_scancode_from_name(name.c_str());
    const int mods = req_int(r.body, "mod", 0);
    const bool ok = scancode > 0 && push_press(req_int(r.body, "down", -1),
                                               [&](bool d) { return psx_host_push_key(scancode, mods, d); });
    reply_pushed(r.id, ok);
}

void cmd_host_button(const Request& r) {
    const std::string name = req_str(r.body, "name", "", 63);
    const int button = name.empty() ? -1 : psx_host_gamepad_button_from_string(name.c_str());
    const bool ok = button >= 0 && push_press(req_int(r.body, "down", -1),
                                              [&](bool d) { return psx_host_push_gamepad_button(button, d); });
    reply_pushed(r.id, ok);
}

// The host's software pad (attached with PSX_VIRTUAL_GAMEPAD): a button held
// or let go ("button", "down"), or an axis moved ("axis", "value"). The game
// reads it as any pad, through that pad's input.ini mapping.
void cmd_virtual_pad(const Request& r) {
    const int button = req_int(r.body, "button", -1), axis = req_int(r.body, "axis", -1);
    bool ok = false;
    // A button takes precedence when both are given, and without "down" it is let go.
    if (button >= 0) ok = psx_host_virtual_pad_button(button, req_int(r.body, "down", 0) != 0);
    else if (axis >= 0) {
        const int v = req_int(r.body, "value", 0);
        // The range is checked before the narrowing, which would otherwise wrap: 40000 would turn
        // into -25536.
        ok = v >= -32768 && v <= 32767 && psx_host_virtual_pad_axis(axis, int16_t(v));
    }
    reply_pushed(r.id, ok);
}

void cmd_host_mouse(const Request& r) {
    const int x = req_int(r.body, "x", 0), y = req_int(r.body, "y", 0), wheel = req_int(r.body, "wheel", 0);
    // The pointer is moved first, so that the wheel or click that follows lands at x, y. A zero
    // wheel means a click, pressed and released; the first push refused ends the sequence.
    bool ok = psx_host_push_mouse_motion(x, y);
    if (ok) {
        if (wheel != 0) ok = psx_host_push_mouse_wheel(x, y, wheel);
        else ok = psx_host_push_mouse_button(x, y, true) && psx_host_push_mouse_button(x, y, false);
    }
    reply_pushed(r.id, ok);
}

// A "debug" reason on the host pause stack: the frame pass holds the guest
// in its pause loop, which keeps serving this server.
// A pause asked to begin at a frame (0: none).
uint64_t s_pause_at;

// Three uses: at_frame with on 1 books a pause for later, on 1 or 0 alone pushes or pops one now,
// and without "on" the request just reports the depth and the booked frame.
void cmd_host_pause(const Request& r) {
    const int on = req_int(r.body, "on", -1);
    const long long at = req_int(r.body, "at_frame", 0);
    bool ok = true;
    if (at != 0) {
        // The guest stands at that frame once it is reached, whatever the
        // client's timing (a pause already held stays until let go).
        if (on != 1) return reply_error(r.id, "at_frame needs on 1");
        // The current frame counts as passed too, since the pause has to be booked ahead. One
        // frame can be booked at a time; a later request replaces it.
        if (at < 0 || uint64_t(at) <= s_frame_count) return reply_error(r.id, "at_frame has passed");
        s_pause_at = uint64_t(at);
    } else if (on == 1) {
        ok = psx_host_pause_push("debug") != 0;
    } else if (on == 0) {
        psx_host_pause_pop();
    }
    std::string out;
    // The frame the request was served in: a new pause holds the guest at the next one.
    append_fmt(out, "{\"id\":%d,\"ok\":%s,\"depth\":%d,\"frame\":%llu,\"at_frame\":%llu}", r.id, ok ? "true" : "false",
               psx_host_pause_depth(), static_cast<unsigned long long>(s_frame_count),
               static_cast<unsigned long long>(s_pause_at));
    debug_server_send_line(out);
}

// Answers ok false for every key. Keys 0 to 9 and 110 to 112 get the text saying why, others an
// empty state.
void cmd_debug_key(const Request& r) {
    const int key = req_int(r.body, "key", -1);
    const bool known = (key >= 0 && key <= 9) || (key >= 110 && key <= 112);
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":false,\"state\":\"%s\"}", r.id,
               known ? "unavailable (debug tools not built)" : "");
    debug_server_send_line(out);
}

// One frame's word for a port (0 or 1): the route first, then the override.
int take_word(int i) {
    InputOverrides& s = s_in;
    // Cleared on every call for port 1, so route sticks last just as long as the steps that carry
    // them. The axis getter must therefore be called after port 1's word has been taken for the
    // frame.
    if (i == 0) s.route_axes_on = 0;
    if (s.route_active && s.route_port == uint32_t(i + 1) && s.route_index < s.route_count && !s.route_wait_load &&
        s_frame_count >= s.route_start_frame) {
        const RouteStep& step = s.route[s.route_index];
        const int word = step.buttons;
        if (i == 0 && step.sticks) {
            s.route_axes_on = 1;
            std::memcpy(s.route_axes, step.axes, 4);
        }
        // The word was read above, so this call still plays the old step while it moves on. Steps
        // of 3 and 2 frames give the first word on calls 1 to 3 and the second on calls 4 and 5;
        // call 5 also ends the route, and call 6 falls through to the override.
        if (s.route_remaining != 0 && --s.route_remaining == 0) {
            if (++s.route_index < s.route_count) s.route_remaining = uint32_t(s.route[s.route_index].frames);
            else s.route_active = 0;
        }
        return word;
    }
    const int word = s.word[i];
    if (word < 0) return -1;
    // Not reached while a route supplies the word, so a press made meanwhile keeps its full
    // length. A count of 2 gives the word twice, then clears it; a count of 0 never runs down.
    if (s.frames[i] > 0 && --s.frames[i] == 0) s.word[i] = -1;
    return word;
}

}  // namespace

const Command kInputCommands[] = {
    {"press", cmd_press},
    {"set_input", cmd_set_input},
    {"clear_input", cmd_clear_input},
    {"pad_status", cmd_pad_status},
    {"input_route_append", cmd_route_append},
    {"input_route_start", cmd_route_start},
    {"input_route_stop", cmd_route_stop},
    {"input_route_clear", cmd_route_clear},
    {"input_route_status", cmd_route_status},
    {"host_key", cmd_host_key},
    {"host_button", cmd_host_button},
    {"host_mouse", cmd_host_mouse},
    {"virtual_pad", cmd_virtual_pad},
    {"host_pause", cmd_host_pause},
    {"debug_key", cmd_debug_key},
    {nullptr, nullptr},
};

// Sets up port 1 before any command has arrived. An unset or empty option changes nothing.
void input_apply_cold_boot_pad_type() {
    const char* v = psx_host_option("PSX_DEBUG_INITIAL_PAD_TYPE");
    if (!v || !*v) return;
    char* end = nullptr;
    const long t = std::strtol(v, &end, 0);
    // The whole text must be a number from 0 to 2. Base 0 also takes hexadecimal and octal, so 0x1
    // is accepted, while "1a" is refused for its leftover letter.
    if (end == v || *end || t < 0 || t > 2) {
        std::fprintf(stderr, "psxmorvek: invalid PSX_DEBUG_INITIAL_PAD_TYPE='%s' (expected 0, 1, or 2)\n", v);
        return;
    }
    s_in.pad_type = int32_t(t);
    // The override is switched on with no button pressed and, with a zero count, held until a
    // command replaces or clears it.
    s_in.word[0] = 0xFFFF;
    s_in.frames[0] = 0;
    s_in.axis_on = 1;
    std::fill(std::begin(s_in.axes), std::end(s_in.axes), uint8_t(128));
    std::printf("psxmorvek: debug cold-boot pad type=%ld\n", t);
}

// Begins the booked pause. The test is "at or after", so the pause still comes if the count steps
// over the exact frame, and the booking is dropped so that it is pushed once.
void input_pause_frame() {
    if (s_pause_at == 0 || s_frame_count < s_pause_at) return;
    s_pause_at = 0;
    psx_host_pause_push("debug");
}

// Releases a route waiting for a state load and returns true only when it did. The route is
// rewound to its first step, and the zero start frame lets it play whatever the frame count is
// after the load.
bool input_route_note_load() {
    InputOverrides& s = s_in;
    if (!s.route_active || !s.route_wait_load || s.route_count == 0) return false;
    s.route_wait_load = 0;
    s.route_index = 0;
    s.route_remaining = uint32_t(s.route[0].frames);
    s.route_start_frame = 0;
    return true;
}

}  // namespace debug_server_detail

using namespace debug_server_detail;

// These two are not plain reads: each call uses up one frame of the port's route or press. Calling
// one twice in a frame would play the input at double speed.
int debug_server_get_input_override() { return take_word(0); }
int debug_server_get_input_override_port2() { return take_word(1); }

// Returns 0 and leaves the outputs alone while the host layer is off. A null pointer skips that
// value.
int debug_server_get_host_pad(uint16_t* buttons, uint8_t* axes, uint8_t* lt, uint8_t* rt) {
    if (!s_in.host_layer) return 0;
    if (buttons) *buttons = s_in.host_buttons;
    if (axes) std::memcpy(axes, s_in.host_axes, 4);
    if (lt) *lt = s_in.host_lt;
    if (rt) *rt = s_in.host_rt;
    return 1;
}

int debug_server_get_axis_override(uint8_t* axes) {
    if (!s_in.axis_on && !s_in.route_axes_on) return 0;
    // The route's sticks win over those of press and set_input, which come back on steps that
    // carry none.
    if (axes) std::memcpy(axes, s_in.route_axes_on ? s_in.route_axes : s_in.axes, 4);
    return 1;
}

int debug_server_get_trigger_override(uint8_t* lt, uint8_t* rt) {
    if (!s_in.trigger_on) return 0;
    if (lt) *lt = uint8_t(s_in.lt);
    if (rt) *rt = uint8_t(s_in.rt);
    return 1;
}

int debug_server_get_pad_type_override() { return s_in.pad_type; }
// The index counts from 0; any index but 0 and 1 gets -1, automatic.
int debug_server_get_pad_connected_override(int index) { return index < 0 || index > 1 ? -1 : s_in.connected[index]; }
