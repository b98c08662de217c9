// The game's host side on SDL: the SDL hints, the video and gamepad
// subsystems, the game window with its icon, the software present path's
// renderer and streaming texture, and the event pump. Only this layer
// includes SDL; the rest of the program sees these plain functions.
//
// A headless session calls none of them: no SDL hint is set, no window and
// no audio device open. Main thread (the emulation thread) only.
#pragma once

#include <cstdint>
#include <string>

struct PsxHostVideoRequest {
    const char* title;  // window title
    int32_t width, height;  // window size in pixels
    int32_t hidden;  // non-zero: the window is created hidden
    int32_t fullscreen;  // 0 windowed, 1 borderless desktop, 2 exclusive
    int32_t antialias;  // render scale quality "1" when set
    int32_t vsync;  // present with vsync when non-zero
    int32_t texture_width, texture_height;  // software present texture
    const char* argv0;  // for the window icon; may be null
    int32_t opengl;  // non-zero: a GL 3.3 core window (SDL_WINDOW_OPENGL), no SDL renderer
};

// The hints, then SDL's video and gamepad subsystems when not yet up. 0, or
// -1 with SDL's error text in *error. SDL's offscreen driver (no display) is
// taken only for a window nothing is shown in (`allow_offscreen`).
int psx_host_video_init(std::string* error, int allow_offscreen = 0);
// Before any SDL subsystem starts: SDL installs no signal handlers of its
// own (the program's handle SIGINT and SIGTERM).
void psx_host_sdl_leave_signals();
// Opens the window, its renderer and the present texture and shows one black
// frame (so the window never shows what was behind it). 0, or the failed step
// (1 window, 2 renderer, 3 texture) with SDL's error text in *error; what was
// made before the failure is released again.
int psx_host_video_open(const PsxHostVideoRequest* request, std::string* error);
// The software present path (renderer and texture) on the open window, for a
// GL window whose context could not be made. 0, or 2 / 3 as above.
int psx_host_video_attach_software_present(const PsxHostVideoRequest* request, std::string* error);
// Non-zero while a window is open.
int psx_host_video_window_open();
// The open SDL_Window* and SDL_Renderer* (null without a window), for the
// frame pass's present and window seams.
void* psx_host_video_window();
void* psx_host_video_renderer();
// Drains the host event queue; returns the number of quit requests seen
// (window closed, SIGINT through SDL).
int psx_host_video_pump_events();
// Destroys texture, renderer and window (each once) and leaves SDL. Safe to
// call when nothing was opened, and twice.
void psx_host_video_shutdown();
