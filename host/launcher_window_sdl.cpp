// The launcher's window over SDL2 with its GL context from the "sdl" GL host.
#include <SDL.h>

#include <cstdio>
#include <cstring>

#include "psx_gl_host.h"
#include "psx_host_input.h"
#include "psx_host_launcher_window.h"

// Runs a resizable SDL2 window with a GL 3.3 core context behind plain functions, so callers hold
// only an opaque handle. psx_host_lwin_init must succeed before psx_host_lwin_open, which pairs a
// window with its context on the heap and registers the window with the input layer;
// psx_host_lwin_close undoes all three. The functions that inject text or a close request take
// their target from that registration, not from a handle. The gamepad and virtual pad functions
// need no window, only the subsystems started by init.
struct PsxHostLauncherWindow {
    SDL_Window* window = nullptr;
    void* gl = nullptr;
};

namespace {

constexpr Uint32 kSubsystems = SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER | SDL_INIT_SENSOR;

// A cast only: no ownership changes hands and null stays null, so callers test the pad first.
SDL_GameController* gc(PsxHostGamepad* pad) { return reinterpret_cast<SDL_GameController*>(pad); }

}  // namespace

int psx_host_lwin_init(std::string* error) {
    // SDL_Init can refuse to start in a program that does not enter through SDL's own main; this
    // tells it that the entry point is taken care of.
    SDL_SetMainReady();
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI_PS5, "1");
    // Positional face buttons, as the game's own input has them.
    SDL_SetHint(SDL_HINT_GAMECONTROLLER_USE_BUTTON_LABELS, "0");
    // SDL answers 0 for success, while this function answers 1. The input layer starts only once
    // SDL is up, so a failed init leaves it untouched.
    if (SDL_Init(kSubsystems) != 0) {
        if (error) *error = SDL_GetError();
        return 0;
    }
    psx_host_input_init();
    return 1;
}

void psx_host_lwin_quit(bool all) {
    if (all) {
        // The input layer goes first, while SDL is still up for whatever it has to release.
        psx_host_input_quit();
        SDL_Quit();
    } else {
        // Controllers and the input layer stay up on this path; only the window side and the
        // sensors are given back.
        SDL_QuitSubSystem(SDL_INIT_SENSOR | SDL_INIT_VIDEO);
    }
}

PsxHostSdlVersion psx_host_lwin_version() {
    SDL_version v;
    SDL_GetVersion(&v);
    return {v.major, v.minor, v.patch, SDL_GetRevision()};
}

bool psx_host_lwin_primary_usable_bounds(int* x, int* y, int* w, int* h) {
    SDL_Rect r{};
    // Display 0 is the primary one. An empty rectangle counts as failure, and on failure the
    // outputs keep their old values.
    if (SDL_GetDisplayUsableBounds(0, &r) != 0 || r.w <= 0 || r.h <= 0) return false;
    *x = r.x, *y = r.y, *w = r.w, *h = r.h;
    return true;
}

PsxHostLauncherWindow* psx_host_lwin_open(const char* title, int width, int height, bool hidden, std::string* error) {
    // A window no one sees is no launcher: only an explicit choice of SDL's
    // offscreen or dummy driver counts.
    const char* driver = SDL_GetCurrentVideoDriver();
    const char* asked = SDL_getenv("SDL_VIDEODRIVER");
    // SDL can fall back to a driver that shows nothing. With SDL_VIDEODRIVER unset or empty, an
    // "offscreen" driver ends here with an error; with SDL_VIDEODRIVER=dummy the window is opened
    // as asked.
    if (driver && (!SDL_strcmp(driver, "offscreen") || !SDL_strcmp(driver, "dummy")) && !(asked && *asked)) {
        if (error)
            *error = std::string("SDL_CreateWindow failed: no display was found (only SDL's \"") + driver +
                     "\" driver started)";
        return nullptr;
    }
    // These attributes must be set before SDL_CreateWindow, since the window's pixel format is
    // chosen from them.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    if (hidden) flags |= SDL_WINDOW_HIDDEN;
    SDL_Window* win = SDL_CreateWindow(title ? title : "Launcher", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                       width, height, flags);
    if (!win) {
        if (error) *error = std::string("SDL_CreateWindow failed: ") + SDL_GetError();
        return nullptr;
    }
    const GlHost* gl = gl_host_sdl();
    void* ctx = gl->create(win);
    if (!ctx) {
        // The error text is copied before the window is destroyed, as later SDL calls may replace
        // it.
        if (error) *error = std::string("SDL_GL_CreateContext failed: ") + SDL_GetError();
        SDL_DestroyWindow(win);
        return nullptr;
    }
    gl->make_current(win, ctx);
    // The swap interval belongs to the current context, so this has to follow make_current.
    gl->set_swap_interval(1);
    psx_host_input_set_window(win);
    auto* w = new PsxHostLauncherWindow;
    w->window = win;
    w->gl = ctx;
    return w;
}

void psx_host_lwin_close(PsxHostLauncherWindow* w) {
    if (!w) return;
    // Unregisters only its own window: if another one has been registered since, that one keeps
    // receiving input.
    if (psx_host_input_window() == w->window) psx_host_input_set_window(nullptr);
    // The context is released from the thread and destroyed while its window still exists.
    gl_host_sdl()->make_current(w->window, nullptr);
    gl_host_sdl()->destroy(w->gl);
    SDL_DestroyWindow(w->window);
    delete w;
}

bool psx_host_lwin_hidden(const PsxHostLauncherWindow* w) {
    return w && (SDL_GetWindowFlags(w->window) & SDL_WINDOW_HIDDEN) != 0;
}

void psx_host_lwin_size(const PsxHostLauncherWindow* w, int* width, int* height) {
    *width = *height = 0;
    if (w) SDL_GetWindowSize(w->window, width, height);
}

// Size in pixels, for the GL viewport; on a high-DPI display it can be larger than the window
// coordinates psx_host_lwin_size reports. A null window gives 0 x 0.
void psx_host_lwin_pixel_size(const PsxHostLauncherWindow* w, int* width, int* height) {
    *width = *height = 0;
    if (w) SDL_GL_GetDrawableSize(w->window, width, height);
}

float psx_host_lwin_display_scale(const PsxHostLauncherWindow* w) {
    // SDL2 reports no content scale; its window coordinates are pixels here.
    (void)w;
    return 1.0f;
}

void psx_host_lwin_set_size(PsxHostLauncherWindow* w, int width, int height) {
    if (w) SDL_SetWindowSize(w->window, width, height);
}

void psx_host_lwin_set_position(PsxHostLauncherWindow* w, int x, int y) {
    if (w) SDL_SetWindowPosition(w->window, x, y);
}

void psx_host_lwin_center(PsxHostLauncherWindow* w) {
    if (w) SDL_SetWindowPosition(w->window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
}

bool psx_host_lwin_borders(const PsxHostLauncherWindow* w, int* top, int* left, int* bottom, int* right) {
    *top = *left = *bottom = *right = 0;
    return w && SDL_GetWindowBordersSize(w->window, top, left, bottom, right) == 0;
}

bool psx_host_lwin_display_usable_bounds(const PsxHostLauncherWindow* w, int* x, int* y, int* width, int* height) {
    if (!w) return false;
    // Asked on each call, so the answer follows the window when it moves to another display; a
    // negative index means SDL could not tell.
    const int display = SDL_GetWindowDisplayIndex(w->window);
    SDL_Rect r{};
    if (display < 0 || SDL_GetDisplayUsableBounds(display, &r) != 0 || r.w <= 0 || r.h <= 0) return false;
    *x = r.x, *y = r.y, *width = r.w, *height = r.h;
    return true;
}

void psx_host_lwin_set_icon_rgba(PsxHostLauncherWindow* w, const uint8_t* rgba, int width, int height) {
    if (!w || !rgba || width <= 0 || height <= 0) return;
    // The surface borrows the caller's pixels, hence the const_cast, and expects rows without
    // padding: a 64-pixel-wide icon has 256 bytes per row. SDL_SetWindowIcon makes its own copy,
    // so the surface can be freed at once and the caller keeps its buffer.
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t*>(rgba), width, height, 32, width * 4,
                                                        SDL_PIXELFORMAT_RGBA32);
    if (!s) return;
    SDL_SetWindowIcon(w->window, s);
    SDL_FreeSurface(s);
}

void psx_host_lwin_swap(PsxHostLauncherWindow* w) {
    if (w) gl_host_sdl()->swap(w->window);
}

void* psx_host_lwin_gl_proc(const char* name) { return gl_host_sdl()->get_proc(name); }

// The null event pointer leaves the event in the queue, so the normal pump still sees what ended
// the wait.
bool psx_host_lwin_wait_event(int timeout_ms) { return SDL_WaitEventTimeout(nullptr, timeout_ms) == 1; }

bool psx_host_lwin_open_url(const char* url) {
    if (!url) return false;
    const bool known =
        !std::strncmp(url, "http://", 7) || !std::strncmp(url, "https://", 8) || !std::strncmp(url, "file://", 7);
    return known && SDL_OpenURL(url) == 0;
}

std::string psx_host_lwin_base_path() {
    char* p = SDL_GetBasePath();
    std::string s = p ? p : "";
    // SDL allocated the string, so it is copied and then released with SDL_free, which accepts
    // null.
    SDL_free(p);
    return s;
}

std::string psx_host_lwin_clipboard() {
    char* t = SDL_GetClipboardText();
    std::string s = t ? t : "";
    SDL_free(t);
    return s;
}

void psx_host_lwin_set_clipboard(const char* text) { SDL_SetClipboardText(text ? text : ""); }

bool psx_host_lwin_keyboard_focused() { return SDL_GetKeyboardFocus() != nullptr; }

bool psx_host_lwin_push_text(const char* text) {
    SDL_Window* win = psx_host_input_window();
    if (!win || !text) return false;
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    e.text.windowID = SDL_GetWindowID(win);
    // One event holds a fixed 32-byte text field, so at most 31 bytes and the terminator are sent.
    std::snprintf(e.text.text, sizeof e.text.text, "%s", text);
    return SDL_PushEvent(&e) == 1;
}

// Queues the same event a click on the window's close button makes. The window itself stays open
// until the event's handler calls psx_host_lwin_close.
bool psx_host_lwin_push_close() {
    SDL_Window* win = psx_host_input_window();
    if (!win) return false;
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_CLOSE;
    e.window.windowID = SDL_GetWindowID(win);
    return SDL_PushEvent(&e) == 1;
}

bool psx_host_gamepad_has_gyro(PsxHostGamepad* pad) {
    return pad && SDL_GameControllerHasSensor(gc(pad), SDL_SENSOR_GYRO) == SDL_TRUE;
}

// SDL leaves sensors off by default, so the gyro must be switched on here before
// psx_host_gamepad_gyro has readings to return.
bool psx_host_gamepad_set_gyro(PsxHostGamepad* pad, bool on) {
    return pad && SDL_GameControllerSetSensorEnabled(gc(pad), SDL_SENSOR_GYRO, on ? SDL_TRUE : SDL_FALSE) == 0;
}

bool psx_host_gamepad_gyro(PsxHostGamepad* pad, float out[3]) {
    return pad && SDL_GameControllerGetSensorData(gc(pad), SDL_SENSOR_GYRO, out, 3) == 0;
}

std::string psx_host_gamepad_mapping(PsxHostGamepad* pad) {
    if (!pad) return {};
    char* m = SDL_GameControllerMapping(gc(pad));
    std::string s = m ? m : "";
    SDL_free(m);
    return s;
}

namespace {

constexpr char kVirtualName[] = "Kestravo virtual gamepad";
SDL_Joystick* s_virtual = nullptr;

SDL_Joystick* virtual_pad() {
    // The pad is opened once and then shared by the button and axis functions. A failed attempt
    // leaves s_virtual null, so the next call tries again.
    if (s_virtual) return s_virtual;
    int index = -1;
    // Looks for a virtual pad of this name that is already attached, so that a second one is not
    // added.
    for (int i = 0; i < SDL_NumJoysticks(); ++i)
        if (SDL_JoystickIsVirtual(i) && SDL_JoystickNameForIndex(i) &&
            !std::strcmp(SDL_JoystickNameForIndex(i), kVirtualName))
            index = i;
    if (index < 0) {
        SDL_VirtualJoystickDesc d{};
        d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        // Sized by SDL's controller enums, so the button and axis numbers callers pass are
        // SDL_CONTROLLER_* values.
        d.naxes = SDL_CONTROLLER_AXIS_MAX;
        d.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        d.name = kVirtualName;
        index = SDL_JoystickAttachVirtualEx(&d);
    }
    if (index >= 0) s_virtual = SDL_JoystickOpen(index);
    return s_virtual;
}

}  // namespace

bool psx_host_virtual_pad_button(int button, bool down) {
    SDL_Joystick* j = virtual_pad();
    // The pad is fetched before the range check, so even a call with a bad button number attaches
    // it.
    if (!j || button < 0 || button >= SDL_CONTROLLER_BUTTON_MAX) return false;
    const bool ok = SDL_JoystickSetVirtualButton(j, button, down ? 1 : 0) == 0;
    // Setting a virtual button only stores its state; the update turns it into joystick events
    // straight away.
    SDL_JoystickUpdate();
    return ok;
}

bool psx_host_virtual_pad_axis(int axis, int16_t value) {
    SDL_Joystick* j = virtual_pad();
    if (!j || axis < 0 || axis >= SDL_CONTROLLER_AXIS_MAX) return false;
    const bool ok = SDL_JoystickSetVirtualAxis(j, axis, value) == 0;
    SDL_JoystickUpdate();
    return ok;
}
