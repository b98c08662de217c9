// Host input over SDL2: SDL3's gamepad model (instance ids, positional
// buttons, nanosecond ticks) on SDL2's index-based joystick calls.
#include <SDL.h>

#include <cstdio>
#include <cstring>

#include "psx_host_input.h"
#include "sdl3_compat.h"
#include "psx_host_options.h"
#include "psx_host_video.h"

namespace {

// State shared by the whole input layer. Only `started` is cleared by psx_host_input_quit; the
// overrides, the window and the clock anchor outlive a quit and a new init.
struct HostInputState {
    bool started = false;
    // Borrowed from the caller of psx_host_keyboard_override, which has to keep the array alive
    // until it sets another pointer or null.
    const uint8_t* keys_override = nullptr;
    // -1 means no override. The signed 64-bit type leaves room for every 32-bit button mask, 0
    // included, which forces "no button down".
    int64_t mouse_override = -1;
    SDL_Window* window = nullptr;
    bool clock_anchored = false;
    uint64_t anchor_counter = 0, anchor_ms = 0, counter_hz = 1;
};
HostInputState s_in;

// SDL2 numbers its 21 gamepad buttons as SDL3 numbers its first 21 (face
// buttons by position, paddles P1, P3, P2, P4, touchpad); SDL3's misc
// buttons 21-25 have no SDL2 counterpart.
SDL_GameControllerButton sdl2_button(int button) {
    // Numbers outside SDL2's range turn into INVALID, which psx_host_gamepad_button reads as not
    // pressed.
    return button >= 0 && button < SDL_CONTROLLER_BUTTON_MAX ? SDL_GameControllerButton(button)
                                                             : SDL_CONTROLLER_BUTTON_INVALID;
}

// SDL2 names joysticks by a device index that shifts on every hot-plug.
int index_of(int32_t id) {
    // SDL reports -1 for a device it cannot name, so a negative id must not be allowed to match
    // one.
    if (id < 0) return -1;
    // The scan runs anew on each call because an index found earlier may name another device after
    // a hot-plug. Callers keep instance ids and use the index at once.
    const int n = SDL_NumJoysticks();
    for (int i = 0; i < n; ++i)
        if (SDL_JoystickGetDeviceInstanceID(i) == id) return i;
    return -1;
}

// PsxHostGamepad is only an opaque name for SDL_GameController: the pointer is cast both ways and
// nothing is allocated for it.
SDL_GameController* gc(PsxHostGamepad* pad) { return reinterpret_cast<SDL_GameController*>(pad); }

// Writes the GUID as hex text with its letters forced to lower case, so texts from devices and
// from open gamepads compare equal byte for byte.
void guid_text(SDL_JoystickGUID guid, char out[PSX_HOST_GUID_TEXT]) {
    SDL_JoystickGetGUIDString(guid, out, PSX_HOST_GUID_TEXT);
    for (char* c = out; *c; ++c)
        if (*c >= 'A' && *c <= 'F') *c = char(*c - 'A' + 'a');
}

// PSX_VIRTUAL_GAMEPAD (set, non-empty, not '0'-led): one software gamepad
// attached at start, for hosts without a device; the motor values it is
// asked for are printed when they change.
struct VirtualMotors {
    // -1 lies outside the Uint16 range of a motor value, so the first request always differs and
    // is printed, even when it asks for 0 and 0.
    int low = -1, high = -1;
};
VirtualMotors s_virtual_motors;

// Called by SDL when the virtual gamepad is told to rumble. Repeats of the same pair print
// nothing, and 0 reports success to SDL.
int virtual_rumble(void*, Uint16 low, Uint16 high) {
    VirtualMotors& m = s_virtual_motors;
    if (low != m.low || high != m.high) {
        std::printf("psxmorvek: virtual gamepad rumble low=%u high=%u\n", unsigned(low), unsigned(high));
        // Flushed at once so that a reader on a pipe sees the change when it happens.
        std::fflush(stdout);
    }
    m.low = low;
    m.high = high;
    return 0;
}

void attach_virtual_gamepad() {
    const char* v = psx_host_option("PSX_VIRTUAL_GAMEPAD");
    if (!v || !*v || *v == '0') return;
    SDL_VirtualJoystickDesc d{};
    d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    // Offers every axis and button SDL2 knows, so each input of the gamepad mapping has something
    // behind it.
    d.naxes = SDL_CONTROLLER_AXIS_MAX;
    d.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    d.name = "Kestravo virtual gamepad";
    d.Rumble = virtual_rumble;
    // Returns a device index, not an instance id. A refusal is only printed; input start-up goes
    // on without the gamepad.
    const int index = SDL_JoystickAttachVirtualEx(&d);
    if (index < 0) std::printf("psxmorvek: virtual gamepad refused: %s\n", SDL_GetError());
    else std::printf("psxmorvek: virtual gamepad attached (joystick %d)\n", index);
}

}  // namespace

// Returns 1 when input is running, also on a repeated call, and 0 when SDL refuses. A failed start
// leaves `started` false, so a later call tries again.
int psx_host_input_init(void) {
    if (s_in.started) return 1;
    // Positional face buttons: Cross stays south on every layout.
    SDL_SetHint(SDL_HINT_GAMECONTROLLER_USE_BUTTON_LABELS, "0");
    if (SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER) != 0) return 0;
    s_in.started = true;
    // Attaching needs the joystick subsystem, so this has to follow SDL_InitSubSystem.
    attach_virtual_gamepad();
    return 1;
}

// Does nothing unless init succeeded, which keeps SDL's counted subsystem references balanced at
// one init to one quit.
void psx_host_input_quit(void) {
    if (!s_in.started) return;
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER | SDL_INIT_JOYSTICK);
    s_in.started = false;
}

// Refreshes controller state without taking events off the queue; psx_host_poll_event does that.
void psx_host_input_pump(void) {
    if (s_in.started) SDL_GameControllerUpdate();
}

// Fills ids with the instance ids of the connected joysticks, gamepads or not, and returns how
// many were written, at most max.
int psx_host_joysticks(int32_t* ids, int max) {
    if (!s_in.started || !ids || max <= 0) return 0;
    const int n = SDL_NumJoysticks();
    int out = 0;
    for (int i = 0; i < n && out < max; ++i) {
        // A device can vanish between the count and this call. SDL then gives -1, which is
        // skipped, so the list has no gaps.
        const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(i);
        if (id >= 0) ids[out++] = id;
    }
    return out;
}

bool psx_host_is_gamepad(int32_t id) {
    const int i = index_of(id);
    return i >= 0 && SDL_IsGameController(i) == SDL_TRUE;
}

// out holds an empty string when the result is false, so it can be read either way. The caller
// provides PSX_HOST_GUID_TEXT bytes.
bool psx_host_joystick_guid(int32_t id, char out[PSX_HOST_GUID_TEXT]) {
    out[0] = 0;
    const int i = index_of(id);
    if (i < 0) return false;
    guid_text(SDL_JoystickGetDeviceGUID(i), out);
    return true;
}

// The raw 16 bytes rather than hex text; all zero when the joystick is not found.
bool psx_host_joystick_guid_bytes(int32_t id, uint8_t out[16]) {
    std::memset(out, 0, 16);
    const int i = index_of(id);
    if (i < 0) return false;
    const SDL_JoystickGUID g = SDL_JoystickGetDeviceGUID(i);
    std::memcpy(out, g.data, 16);
    return true;
}

// Null when the id is not connected or SDL cannot open it as a game controller. SDL counts opens
// of one device, so each successful open needs its own psx_host_gamepad_close.
PsxHostGamepad* psx_host_gamepad_open(int32_t id) {
    const int i = index_of(id);
    if (i < 0) return nullptr;
    return reinterpret_cast<PsxHostGamepad*>(SDL_GameControllerOpen(i));
}

// Finds a gamepad that is already open and adds no reference, so the result must not be closed on
// its own account.
PsxHostGamepad* psx_host_gamepad_from_id(int32_t id) {
    return s_in.started ? reinterpret_cast<PsxHostGamepad*>(SDL_GameControllerFromInstanceID(id)) : nullptr;
}

void psx_host_gamepad_close(PsxHostGamepad* pad) {
    if (pad) SDL_GameControllerClose(gc(pad));
}

bool psx_host_gamepad_connected(PsxHostGamepad* pad) {
    return pad && SDL_GameControllerGetAttached(gc(pad)) == SDL_TRUE;
}

// -1 for a null pad or one without a joystick behind it. This is the same id that
// psx_host_joysticks lists and that events carry in `which`.
int32_t psx_host_gamepad_id(PsxHostGamepad* pad) {
    if (!pad) return -1;
    SDL_Joystick* j = SDL_GameControllerGetJoystick(gc(pad));
    return j ? SDL_JoystickInstanceID(j) : -1;
}

const char* psx_host_gamepad_name(PsxHostGamepad* pad) { return pad ? SDL_GameControllerName(gc(pad)) : nullptr; }

// Works from the open handle, so unlike psx_host_joystick_guid it needs no search through the
// device list.
bool psx_host_gamepad_guid(PsxHostGamepad* pad, char out[PSX_HOST_GUID_TEXT]) {
    out[0] = 0;
    SDL_Joystick* j = pad ? SDL_GameControllerGetJoystick(gc(pad)) : nullptr;
    if (!j) return false;
    guid_text(SDL_JoystickGetGUID(j), out);
    return true;
}

bool psx_host_gamepad_button(PsxHostGamepad* pad, int button) {
    const SDL_GameControllerButton b = sdl2_button(button);
    return pad && b != SDL_CONTROLLER_BUTTON_INVALID && SDL_GameControllerGetButton(gc(pad), b) != 0;
}

int16_t psx_host_gamepad_axis(PsxHostGamepad* pad, int axis) {
    if (!pad || axis < 0 || axis >= SDL_CONTROLLER_AXIS_MAX) return 0;
    return SDL_GameControllerGetAxis(gc(pad), SDL_GameControllerAxis(axis));
}

// Motor strengths run from 0 to 65535 and SDL stops the motors after ms. A new call replaces the
// running rumble, so 0 and 0 stop it early. Returns 0 on success and -1 without a pad.
int psx_host_gamepad_rumble(PsxHostGamepad* pad, uint16_t low, uint16_t high, uint32_t ms) {
    return pad ? SDL_GameControllerRumble(gc(pad), low, high, ms) : -1;
}

// Either output may be null when only the other is wanted. SDL reports 0 for a number it does not
// know.
bool psx_host_gamepad_ids(PsxHostGamepad* pad, uint16_t* vendor, uint16_t* product) {
    if (!pad) return false;
    if (vendor) *vendor = SDL_GameControllerGetVendor(gc(pad));
    if (product) *product = SDL_GameControllerGetProduct(gc(pad));
    return true;
}

namespace {
SDL_Haptic* hap(PsxHostHaptic* h) { return reinterpret_cast<SDL_Haptic*>(h); }

// Builds the effect for both create and play, so the two agree on type and direction. Whatever is
// not PSX_HOST_EFFECT_CONSTANT becomes a spring. The length is in milliseconds, and the largest
// 32-bit value is SDL's "endless".
SDL_HapticEffect haptic_effect(int effect, int16_t level, uint32_t ms) {
    SDL_HapticEffect e{};
    const Uint32 length = ms;
    // SDL_HapticEffect is a union; only the member that belongs to the type may be filled in.
    if (effect == PSX_HOST_EFFECT_CONSTANT) {
        e.type = SDL_HAPTIC_CONSTANT;
        e.constant.direction.type = SDL_HAPTIC_CARTESIAN;
        e.constant.direction.dir[0] = 1;
        e.constant.length = length;
        e.constant.level = level;
    } else {
        e.type = SDL_HAPTIC_SPRING;
        e.condition.direction.type = SDL_HAPTIC_CARTESIAN;
        e.condition.direction.dir[0] = 1;
        e.condition.length = length;
        // Full saturation on both sides, so the coefficient alone decides how strongly the spring
        // pulls. The centre and dead band stay 0 from the initialiser.
        e.condition.right_sat[0] = e.condition.left_sat[0] = 0xFFFF;
        e.condition.right_coeff[0] = e.condition.left_coeff[0] = level;
    }
    return e;
}
}  // namespace

PsxHostHaptic* psx_host_haptic_open(int32_t joystick_id) {
    // The haptic subsystem starts on first use, apart from psx_host_input_init.
    if (!SDL_WasInit(SDL_INIT_HAPTIC) && SDL_InitSubSystem(SDL_INIT_HAPTIC) != 0) return nullptr;
    // Finds joysticks that are already open only, so psx_host_gamepad_open, or another open of the
    // same device, has to come first.
    SDL_Joystick* joy = SDL_JoystickFromInstanceID(SDL_JoystickID(joystick_id));
    if (!joy) return nullptr;
    return reinterpret_cast<PsxHostHaptic*>(SDL_HapticOpenFromJoystick(joy));
}

void psx_host_haptic_close(PsxHostHaptic* h) {
    if (!h) return;
    // Running effects are stopped before the handle they belong to goes away.
    SDL_HapticStopAll(hap(h));
    SDL_HapticClose(hap(h));
}

bool psx_host_haptic_supports(PsxHostHaptic* h, int effect) {
    if (!h) return false;
    const unsigned int want = effect == PSX_HOST_EFFECT_CONSTANT ? SDL_HAPTIC_CONSTANT : SDL_HAPTIC_SPRING;
    return (SDL_HapticQuery(hap(h)) & want) != 0;
}

// Uploads the effect without starting it and returns its id for play and stop, or -1 when the
// device refuses it.
int psx_host_haptic_create(PsxHostHaptic* h, int effect, int16_t level, uint32_t ms) {
    if (!h) return -1;
    SDL_HapticEffect e = haptic_effect(effect, level, ms);
    const int id = SDL_HapticNewEffect(hap(h), &e);
    return id < 0 ? -1 : id;
}

// Updates the stored effect with the new level and length, then runs it once. SDL cannot change
// the type of an uploaded effect, so `effect` has to be the one given to psx_host_haptic_create
// for this id.
bool psx_host_haptic_play(PsxHostHaptic* h, int id, int effect, int16_t level, uint32_t ms) {
    if (!h || id < 0) return false;
    SDL_HapticEffect e = haptic_effect(effect, level, ms);
    return SDL_HapticUpdateEffect(hap(h), id, &e) == 0 && SDL_HapticRunEffect(hap(h), id, 1) == 0;
}

void psx_host_haptic_stop(PsxHostHaptic* h, int id) {
    if (h && id >= 0) SDL_HapticStopEffect(hap(h), id);
}

void psx_host_haptic_stop_all(PsxHostHaptic* h) {
    if (h) SDL_HapticStopAll(hap(h));
}

// SDL's text for the last error on this thread. SDL owns the buffer and a later failure overwrites
// it, so copy it to keep it.
const char* psx_host_error(void) { return SDL_GetError(); }

// Unknown names give -1, the same as null, since SDL's INVALID button is -1.
int psx_host_gamepad_button_from_string(const char* name) {
    return name ? int(SDL_GameControllerGetButtonFromString(name)) : -1;
}

int psx_host_gamepad_axis_from_string(const char* name) {
    return name ? int(SDL_GameControllerGetAxisFromString(name)) : -1;
}

const char* psx_host_gamepad_button_name(int button) {
    // Bounded by the SDL3 count, not SDL2's. A button can therefore pass this check and still
    // never read as pressed through sdl2_button.
    if (button < 0 || button >= SDL_GAMEPAD_BUTTON_COUNT) return nullptr;
    return SDL_GetGamepadStringForButton(SDL_GamepadButton(button));
}

const char* psx_host_gamepad_axis_name(int axis) {
    if (axis < 0 || axis >= SDL_GAMEPAD_AXIS_COUNT) return nullptr;
    return SDL_GetGamepadStringForAxis(SDL_GamepadAxis(axis));
}

// 0 is SDL_SCANCODE_UNKNOWN, so it stands for a null, empty or unknown name and never for a real
// key.
int psx_host_scancode_from_name(const char* name) {
    if (!name || !*name) return 0;
    const SDL_Scancode sc = SDL_GetScancodeFromName(name);
    return sc > SDL_SCANCODE_UNKNOWN && sc < SDL_NUM_SCANCODES ? int(sc) : 0;
}

const char* psx_host_scancode_name(int scancode) {
    if (scancode <= 0 || scancode >= SDL_NUM_SCANCODES) return "";
    const char* n = SDL_GetScancodeName(SDL_Scancode(scancode));
    return n ? n : "";
}

namespace {
// Counts an event as the game's when no input window was named or when the event carries no window
// id; otherwise the ids have to match.
bool on_game_window(uint32_t window_id) {
    SDL_Window* w = psx_host_input_window();
    return !w || window_id == 0 || SDL_GetWindowID(w) == window_id;
}
}  // namespace

namespace {
// The input layer's window when one was named, else the game window itself.
SDL_Window* game_window() {
    SDL_Window* w = psx_host_input_window();
    return w ? w : static_cast<SDL_Window*>(psx_host_video_window());
}
uint32_t window_id_or_zero() {
    SDL_Window* w = game_window();
    return w ? SDL_GetWindowID(w) : 0;
}
// Refuses when there is no window at all. SDL_PushEvent copies the event, so the caller's local
// may go; it returns 1 when queued and 0 when an event filter dropped it, which counts as failure
// here.
bool push(SDL_Event& e) { return game_window() && SDL_PushEvent(&e) == 1; }
}  // namespace

// Queues a made-up key event that comes back through psx_host_poll_event like a real one. It does
// not change the array SDL keeps for psx_host_keyboard_state; psx_host_keyboard_override does that
// job.
bool psx_host_push_key(int scancode, int mods, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.windowID = window_id_or_zero();
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = SDL_Scancode(scancode);
    // The key code follows from the scancode under the current keyboard layout, as it would for a
    // real press.
    e.key.keysym.sym = SDL_GetKeyFromScancode(SDL_Scancode(scancode));
    e.key.keysym.mod = uint16_t(mods);
    return push(e);
}

bool psx_host_push_gamepad_button(int button, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
    e.cbutton.which = 0;
    e.cbutton.button = uint8_t(button);
    e.cbutton.state = down ? SDL_PRESSED : SDL_RELEASED;
    return push(e);
}

bool psx_host_push_mouse_motion(int x, int y) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = window_id_or_zero();
    e.motion.x = x;
    e.motion.y = y;
    return push(e);
}

// Button 1 is SDL's left button.
bool psx_host_push_mouse_button(int x, int y, bool down) { return psx_host_push_mouse_button_of(x, y, 1, down); }

bool psx_host_push_mouse_button_of(int x, int y, int button, bool down) {
    // SDL numbers the mouse buttons 1 to 5: left, middle, right and two extra ones.
    if (button < 1 || button > 5) return false;
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.windowID = window_id_or_zero();
    e.button.button = uint8_t(button);
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.button.clicks = 1;
    e.button.x = x;
    e.button.y = y;
    return push(e);
}

// Positive steps scroll up. The pointer position fits into the event only from SDL 2.26 on; with
// older headers x and y are ignored.
bool psx_host_push_mouse_wheel(int x, int y, int steps) {
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.windowID = window_id_or_zero();
    e.wheel.y = steps;
    e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
#if SDL_VERSION_ATLEAST(2, 26, 0)
    e.wheel.mouseX = x;
    e.wheel.mouseY = y;
#else
    (void)x;
    (void)y;
#endif
    return push(e);
}

// Asks the system rather than the event queue, so it also sees a press outside the program's
// windows.
bool psx_host_global_left_down(void) { return (SDL_GetGlobalMouseState(nullptr, nullptr) & SDL_BUTTON_LMASK) != 0; }

// Takes one event off SDL's queue and translates it; false only when the queue is empty. Event
// kinds with no case here still return true, as OTHER, so a caller can loop until false.
bool psx_host_poll_event(PsxHostEvent* out) {
    SDL_Event e;
    if (!SDL_PollEvent(&e)) return false;
    PsxHostEvent ev{};
    // SDL2 stamps are 32-bit milliseconds. They are widened to nanoseconds on the clock that
    // psx_host_ticks_ns is anchored to, so the two can be compared.
    ev.time_ns = psx_host_event_time_ns(e.common.timestamp);
    // Defaults for events without a window or a device. Gamepad events keep on_game_window true,
    // since they belong to no window.
    ev.on_game_window = true;
    ev.which = -1;
    switch (e.type) {
        case SDL_QUIT: ev.type = PSX_HOST_EVENT_QUIT; break;
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            ev.type = e.type == SDL_KEYDOWN ? PSX_HOST_EVENT_KEY_DOWN : PSX_HOST_EVENT_KEY_UP;
            ev.key = int32_t(e.key.keysym.sym);
            ev.scancode = int32_t(e.key.keysym.scancode);
            ev.mods = int32_t(e.key.keysym.mod);
            ev.repeat = e.key.repeat != 0;
            ev.on_game_window = on_game_window(e.key.windowID);
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            ev.type = e.type == SDL_MOUSEBUTTONDOWN ? PSX_HOST_EVENT_MOUSE_BUTTON_DOWN : PSX_HOST_EVENT_MOUSE_BUTTON_UP;
            ev.which = int32_t(e.button.which);
            ev.button = e.button.button;
            ev.on_game_window = on_game_window(e.button.windowID);
            ev.x = e.button.x;
            ev.y = e.button.y;
            break;
        case SDL_MOUSEWHEEL: {
            // Up is positive whichever way the system scrolls.
            const double sign = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0 : 1.0;
            ev.type = PSX_HOST_EVENT_MOUSE_WHEEL;
            ev.which = int32_t(e.wheel.which);
            ev.on_game_window = on_game_window(e.wheel.windowID);
            ev.dx = sign * e.wheel.x;
            ev.dy = sign * e.wheel.y;
#if SDL_VERSION_ATLEAST(2, 26, 0)
            ev.x = e.wheel.mouseX;
            ev.y = e.wheel.mouseY;
#endif
            break;
        }
        case SDL_MOUSEMOTION:
            ev.type = PSX_HOST_EVENT_MOUSE_MOTION;
            ev.which = int32_t(e.motion.which);
            ev.on_game_window = on_game_window(e.motion.windowID);
            ev.dx = e.motion.xrel;
            ev.dy = e.motion.yrel;
            ev.x = e.motion.x;
            ev.y = e.motion.y;
            break;
        case SDL_CONTROLLERBUTTONDOWN:
        case SDL_CONTROLLERBUTTONUP:
            ev.type = e.type == SDL_CONTROLLERBUTTONDOWN ? PSX_HOST_EVENT_GAMEPAD_BUTTON_DOWN
                                                         : PSX_HOST_EVENT_GAMEPAD_BUTTON_UP;
            ev.which = int32_t(e.cbutton.which);
            ev.button = e.cbutton.button;
            break;
        case SDL_CONTROLLERAXISMOTION:
            ev.type = PSX_HOST_EVENT_GAMEPAD_AXIS_MOTION;
            ev.which = int32_t(e.caxis.which);
            // The axis number travels in the button field; the position is in axis_value.
            ev.button = e.caxis.axis;
            ev.axis_value = e.caxis.value;
            break;
        case SDL_TEXTINPUT:
            ev.type = PSX_HOST_EVENT_TEXT_INPUT;
            // Cut to the size of ev.text and always zero-terminated.
            std::snprintf(ev.text, sizeof ev.text, "%s", e.text.text);
            ev.on_game_window = on_game_window(e.text.windowID);
            break;
        case SDL_CONTROLLERDEVICEADDED:
            // SDL2 names the device by index here; SDL3 by instance id.
            ev.type = PSX_HOST_EVENT_GAMEPAD_ADDED;
            ev.which = int32_t(SDL_JoystickGetDeviceInstanceID(e.cdevice.which));
            break;
        case SDL_CONTROLLERDEVICEREMOVED:
            ev.type = PSX_HOST_EVENT_GAMEPAD_REMOVED;
            // Removal already carries the instance id, so no lookup is needed, and by now the
            // device has no index to look up.
            ev.which = int32_t(e.cdevice.which);
            break;
        case SDL_WINDOWEVENT:
            // Closing the game window ends the game even where SDL sends no
            // quit after the last window's close.
            if (e.window.event == SDL_WINDOWEVENT_CLOSE && on_game_window(e.window.windowID))
                ev.type = PSX_HOST_EVENT_QUIT;
            else if (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) ev.type = PSX_HOST_EVENT_WINDOW_FOCUS_GAINED;
            else if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) ev.type = PSX_HOST_EVENT_WINDOW_FOCUS_LOST;
            else if (e.window.event == SDL_WINDOWEVENT_HIDDEN || e.window.event == SDL_WINDOWEVENT_MINIMIZED)
                ev.type = PSX_HOST_EVENT_WINDOW_HIDDEN;
            ev.on_game_window = on_game_window(e.window.windowID);
            break;
        default: ev.type = PSX_HOST_EVENT_OTHER; break;
    }
    *out = ev;
    return true;
}

int32_t psx_host_key_from_name(const char* name) {
    if (!name || !*name) return 0;
    const SDL_Keycode k = SDL_GetKeyFromName(name);
    return k == SDLK_UNKNOWN ? 0 : int32_t(k);
}

const char* psx_host_key_name(int32_t key) {
    const char* n = SDL_GetKeyName(SDL_Keycode(key));
    return n ? n : "";
}

int psx_host_mod_state(void) { return int(SDL_GetModState()); }

// Without an override this is SDL's own live array, indexed by scancode. It belongs to SDL, must
// not be freed and changes as events are pumped.
const uint8_t* psx_host_keyboard_state(void) {
    if (s_in.keys_override) return s_in.keys_override;
    static_assert(int(SDL_NUM_SCANCODES) == int(PSX_HOST_KEYS), "the key state is 512 bytes");
    return SDL_GetKeyboardState(nullptr);
}

void psx_host_keyboard_override(const uint8_t* keys) { s_in.keys_override = keys; }

// The override replaces the button mask only; the position is the real one either way.
uint32_t psx_host_mouse_buttons(float* x, float* y) {
    int ix = 0, iy = 0;
    const uint32_t mask = SDL_GetMouseState(&ix, &iy);
    if (x) *x = float(ix);
    if (y) *y = float(iy);
    return s_in.mouse_override >= 0 ? uint32_t(s_in.mouse_override) : mask;
}

void psx_host_mouse_override(int64_t buttons) { s_in.mouse_override = buttons < 0 ? -1 : buttons; }

// Movement since the previous call, which SDL resets on each read. Two readers would each get only
// part of the motion.
uint32_t psx_host_relative_mouse(float* dx, float* dy) {
    int x = 0, y = 0;
    const uint32_t mask = SDL_GetRelativeMouseState(&x, &y);
    if (dx) *dx = float(x);
    if (dy) *dy = float(y);
    return mask;
}

int psx_host_set_relative_mouse(bool on) {
    // SDL2's relative mode belongs to the focused window, which is the game's.
    if (!s_in.window) return 0;
    return SDL_SetRelativeMouseMode(on ? SDL_TRUE : SDL_FALSE) == 0 ? 1 : 0;
}

SDL_Window* psx_host_game_window(void) { return game_window(); }

// Needs keyboard focus and a window that is neither hidden nor minimised. A null window is never
// focused.
bool psx_host_window_focused(SDL_Window* w) {
    if (!w) return false;
    const uint32_t f = SDL_GetWindowFlags(w);
    return SDL_GetKeyboardFocus() == w && !(f & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED));
}

int psx_host_set_relative_mouse_on(SDL_Window* w, bool on) {
    // Without a window, turning relative mode off counts as done and turning it on as failed.
    if (!w) return on ? 0 : 1;
    return SDL_SetRelativeMouseMode(on ? SDL_TRUE : SDL_FALSE) == 0 ? 1 : 0;
}

void psx_host_show_crosshair(bool on) {
    static SDL_Cursor* crosshair = nullptr;
    static bool tried = false;
    // The cursor is created once, on first use. `tried` is set whatever the outcome, so a system
    // without this cursor is not asked again, and the pointer then keeps its shape.
    if (on && !tried) {
        tried = true;
        crosshair = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_CROSSHAIR);
    }
    SDL_Cursor* c = on ? crosshair : SDL_GetDefaultCursor();
    if (c) SDL_SetCursor(c);
}

bool psx_host_window_size(int* w, int* h) {
    SDL_Window* window = game_window();
    if (!window) return false;
    SDL_GetWindowSize(window, w, h);
    return true;
}

// The window is borrowed: nothing here destroys it. Null makes game_window fall back to the video
// window.
void psx_host_input_set_window(SDL_Window* window) { s_in.window = window; }
SDL_Window* psx_host_input_window(void) { return s_in.window; }

// With no window named the input counts as focused, so it is not held back.
bool psx_host_input_focused(void) {
    return !s_in.window || (SDL_GetWindowFlags(s_in.window) & SDL_WINDOW_INPUT_FOCUS) != 0;
}

// The first call fixes the anchor pair; later ones add the performance counter's advance to it,
// which gives finer steps than a millisecond.
uint64_t psx_host_ticks_ns(void) {
    // Anchored on SDL's millisecond clock so event stamps and ticks agree.
    if (!s_in.clock_anchored) {
        s_in.counter_hz = SDL_GetPerformanceFrequency();
        if (s_in.counter_hz == 0) s_in.counter_hz = 1;
        s_in.anchor_ms = SDL_GetTicks64();
        s_in.anchor_counter = SDL_GetPerformanceCounter();
        s_in.clock_anchored = true;
    }
    const uint64_t d = SDL_GetPerformanceCounter() - s_in.anchor_counter;
    // Whole seconds and the remainder are scaled apart, because d * 1000000000 alone would
    // overflow 64 bits after about 18 seconds at 1 GHz. At 10 MHz, d = 25000000 gives 2 s plus
    // 500000000 ns.
    const uint64_t ns = d / s_in.counter_hz * 1000000000ull + d % s_in.counter_hz * 1000000000ull / s_in.counter_hz;
    return s_in.anchor_ms * 1000000ull + ns;
}

// Rebuilds a 64-bit time from a stamp that wraps every 2^32 ms, about 49.7 days, by borrowing the
// upper half of now_ms.
uint64_t psx_host_widen_ms(uint64_t now_ms, uint32_t stamp_ms) {
    uint64_t t = (now_ms & ~0xFFFFFFFFull) | stamp_ms;
    // A result later than now means the stamp predates the last wrap. With now 0x100000005 and
    // stamp 0xFFFFFFF0, the first guess 0x1FFFFFFF0 drops by 2^32 to 0xFFFFFFF0. Before the first
    // wrap there is nothing to subtract, so now is used.
    if (t > now_ms) t = t >= (1ull << 32) ? t - (1ull << 32) : now_ms;
    return t;
}

uint64_t psx_host_event_time_ns(uint32_t stamp_ms) {
    return psx_host_widen_ms(SDL_GetTicks64(), stamp_ms) * 1000000ull;
}
