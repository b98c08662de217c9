// The host layer's software present (host/sdl_present.cpp): draws into the
// SDL renderer attached by the session (a streaming ARGB texture that only
// grows, letterboxed by the renderer's logical size), and the window queries
// the frame pass uses.
#pragma once

#include <cstdint>

// The SDL_Renderer* the software path draws with (null detaches). `scale` is the
// destination scale: the logical area is logical_w x 480*scale.
void host_present_attach(void* sdl_renderer, int logical_w, int scale);
int host_present_attached();
// The views drawn over the picture at the window's size (after the picture and
// its scanlines, before the on-screen messages): view `index` (0, 1) as it
// shows now, a kHostPresentViewWidth-wide ARGB image of `height` rows whose
// top row sits on logical line `top` of 480; 0 when it does not show.
enum : int { kHostPresentViewWidth = 640 };
using HostPresentViewFn = int (*)(int index, const uint32_t** pixels, int* height, double* top);
void host_present_set_views(HostPresentViewFn views);
// The logical area's width (the height stays): a picture wider than 4:3 keeps
// its own aspect in the window. Nothing without a renderer or when unchanged.
void host_present_set_logical_width(int logical_w);
// The logical area's size in the units SDL gives mouse events while the
// renderer letterboxes (0 with no renderer attached).
int host_present_logical_size(int* w, int* h);
// Uploads w x h ARGB pixels and presents them over the whole logical area.
// nearest: 1 nearest-neighbour, 0 linear, -1 the session's filter
// (host_present_set_linear). 1 presented, 0 skipped.
int host_present_draw(const uint32_t* pixels, int w, int h, int nearest);
void host_present_set_linear(int linear);
// Scanlines over the picture: the lower half of each picture line (every
// other line of a 480-line picture) darkened by `strength` (0..1).
void host_present_set_scanlines(int on, float strength);
int host_present_blank();  // a black frame; 1 presented
// The ms the last SDL present took (the slow-present fallback reads it).
double host_present_last_ms();
// The last present's swap, entered and left, in psx_host_perf_counter ticks;
// 0 before the first.
int host_present_last_swap(uint64_t* begin, uint64_t* end);
int host_present_set_vsync(int on);  // 1 when the renderer took it
int host_present_texture_size(int* w, int* h);  // the streaming texture (0x0 none)

// An SDL_Window*'s display and refresh rate (hz 0 unknown); 0 with no window.
int host_window_probe_display(void* window, int* display, double* hz);
void host_window_set_title(void* window, const char* title);
// The window's fullscreen kind: 0 windowed, 1 borderless, 2 exclusive.
int psx_window_fullscreen_kind(void* window);
// Switches to that kind; 0 on success (also when already in it), -1 when
// it failed (the recorded kind stays). Borderless is a borderless window one
// pixel taller than the display; the windowed look is given back on return.
int psx_window_fullscreen_set(void* window, int kind);
// The primary display's usable bounds; 0 when unknown.
int host_display_usable_bounds(int* w, int* h);
// An SDL_Window*'s size in screen coordinates; 0 with no window.
int host_window_size(void* window, int* w, int* h);
// The part of the window the picture is for: its size, less the borderless
// mode's extra line below the display; 0 with no window.
int host_window_picture_size(void* window, int* w, int* h);
// Resizes an SDL_Window* (screen coordinates); 0 with no window.
int host_window_set_size(void* window, int w, int h);
// The present renderer's output in pixels (a high-DPI window's drawable); 0
// with no renderer attached.
int host_present_output_size(int* w, int* h);
const char* host_window_get_title(void* window);  // null with no window
