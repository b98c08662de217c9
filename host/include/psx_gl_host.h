// A GL 3.3 core context on a host surface, behind one small table: SDL2 on
// the game window (the product), EGL on Mesa's surfaceless platform with a
// pbuffer (hidden runs, tools and tests), and a fake-swap back end (an EGL
// context whose swap only counts). Only this layer includes SDL or EGL; the
// renderer reaches every GL entry point through `get_proc`.
//
// Contexts and windows are opaque pointers. A window is an SDL_Window* for
// the SDL back end and ignored (may be null) by the others. One thread.
#pragma once

#include <cstdint>

struct GlHost {
    const char* name;  // "sdl", "egl" or "fake"
    // A new 3.3 core context (8-bit stencil, double-buffered where there is a
    // window); null with the reason in error().
    void* (*create)(void* window);
    // A context sharing objects with `share`, not made current.
    void* (*create_shared)(void* window, void* share);
    // Makes `ctx` current on `window`; a null ctx releases the current one.
    int (*make_current)(void* window, void* ctx);
    // Makes `ctx` current while another thread's context has the window's
    // surface (the present thread's): on X11 both bind the window; EGL's
    // pbuffer can be current on one thread only, so the context binds
    // without a surface. Null: not possible.
    int (*make_current_shared_window)(void* window, void* ctx);
    void (*destroy)(void* ctx);
    int (*swap)(void* window);
    void* (*get_proc)(const char* name);
    void (*drawable_size)(void* window, int* w, int* h);
    // 1 when the interval (-1 adaptive, 0 off, 1 on) was taken.
    int (*set_swap_interval)(int interval);
    const char* (*error)();
};

const GlHost* gl_host_sdl();
const GlHost* gl_host_egl();
const GlHost* gl_host_fake();

// Swaps the fake back end has taken since the process started.
uint64_t gl_host_fake_swaps();
// The pbuffer size (EGL and fake; 16x16 by default) the display takes when
// the next context finds none live: benchmarks draw into a window's size.
void gl_host_egl_set_size(int w, int h);
