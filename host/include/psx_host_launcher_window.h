// The launcher's window on the host: SDL up for video, gamepads and sensors,
// one resizable window with a GL 3.3 core context (through the "sdl" GL
// host), its bounds, borders, pixel scale and icon, a wait for events with
// a timeout, URL opening, the program's base folder and the clipboard. Pads
// come through psx_host_input.h; the gyro calls here add their sensors.
//
// UI thread only (the game's main thread).
#pragma once

#include <cstdint>
#include <string>

struct PsxHostLauncherWindow;
struct PsxHostGamepad;

struct PsxHostSdlVersion {
    int major, minor, patch;
    const char* revision;
};

// SDL's video, gamepad and sensor subsystems; 0 with SDL's text in *error.
int psx_host_lwin_init(std::string* error);
// Leaves SDL whole (`all`), or only the three subsystems the window took.
void psx_host_lwin_quit(bool all);
PsxHostSdlVersion psx_host_lwin_version();
// The primary display's usable area; false when it has none.
bool psx_host_lwin_primary_usable_bounds(int* x, int* y, int* w, int* h);

// Opens the window (OpenGL, resizable, high pixel density, hidden when
// asked) with its context current and the swap synced; null with the failed
// step's SDL text in *error ("SDL_CreateWindow failed: ..." or
// "SDL_GL_CreateContext failed: ...").
PsxHostLauncherWindow* psx_host_lwin_open(const char* title, int width, int height, bool hidden, std::string* error);
void psx_host_lwin_close(PsxHostLauncherWindow* w);
bool psx_host_lwin_hidden(const PsxHostLauncherWindow* w);
void psx_host_lwin_size(const PsxHostLauncherWindow* w, int* width, int* height);
void psx_host_lwin_pixel_size(const PsxHostLauncherWindow* w, int* width, int* height);
// The display's content scale (1 where the host reports none).
float psx_host_lwin_display_scale(const PsxHostLauncherWindow* w);
void psx_host_lwin_set_size(PsxHostLauncherWindow* w, int width, int height);
void psx_host_lwin_set_position(PsxHostLauncherWindow* w, int x, int y);
void psx_host_lwin_center(PsxHostLauncherWindow* w);
bool psx_host_lwin_borders(const PsxHostLauncherWindow* w, int* top, int* left, int* bottom, int* right);
bool psx_host_lwin_display_usable_bounds(const PsxHostLauncherWindow* w, int* x, int* y, int* width, int* height);
// An RGBA picture (4 bytes a pixel, rows top first) as the window icon.
void psx_host_lwin_set_icon_rgba(PsxHostLauncherWindow* w, const uint8_t* rgba, int width, int height);
void psx_host_lwin_swap(PsxHostLauncherWindow* w);
void* psx_host_lwin_gl_proc(const char* name);
// Sleeps until an event is queued or `timeout_ms` passed; true when one is.
// The event stays queued for psx_host_poll_event.
bool psx_host_lwin_wait_event(int timeout_ms);
// Opens an http, https or file URL with the desktop's handler.
bool psx_host_lwin_open_url(const char* url);
std::string psx_host_lwin_base_path();
std::string psx_host_lwin_clipboard();
void psx_host_lwin_set_clipboard(const char* text);
// Whether any of the program's windows has the keyboard (a key capture ends
// when the player switches away).
bool psx_host_lwin_keyboard_focused();
// Pushes a text-input event for the window.
bool psx_host_lwin_push_text(const char* text);
// Queues a close request for the launcher window, as its close button does.
bool psx_host_lwin_push_close();

// A pad's gyroscope.
bool psx_host_gamepad_has_gyro(PsxHostGamepad* pad);
bool psx_host_gamepad_set_gyro(PsxHostGamepad* pad, bool on);
bool psx_host_gamepad_gyro(PsxHostGamepad* pad, float out[3]);
// SDL's mapping text of the pad ("" when none).
std::string psx_host_gamepad_mapping(PsxHostGamepad* pad);

// The host's virtual gamepad (attached now when none is): a button held or
// released, an axis moved. Its events then come as any pad's.
bool psx_host_virtual_pad_button(int button, bool down);
bool psx_host_virtual_pad_axis(int axis, int16_t value);
