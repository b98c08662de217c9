// The GL host on an SDL window. The window itself is made by the video layer
// with SDL_WINDOW_OPENGL after the 3.3 core request (psx_host_video.h).
#include <SDL.h>

#include "psx_gl_host.h"

namespace {

// While the present thread holds a hidden window's surface, the main context
// binds to a hidden 1x1 window of its own: on EGL (SDL's offscreen driver, a
// hidden window without a display) a surface is current on one thread only.
SDL_Window* s_beside = nullptr;

bool hidden(SDL_Window* w) { return w && (SDL_GetWindowFlags(w) & SDL_WINDOW_HIDDEN) != 0; }

void* sdl_create(void* window) {
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
    return window ? SDL_GL_CreateContext(static_cast<SDL_Window*>(window)) : nullptr;
}

void* sdl_create_shared(void* window, void* share) {
    SDL_Window* w = static_cast<SDL_Window*>(window);
    if (!w || SDL_GL_MakeCurrent(w, static_cast<SDL_GLContext>(share)) != 0) return nullptr;
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 1);
    void* ctx = SDL_GL_CreateContext(w);
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
    // Made here, on the thread that owns the windows, for sdl_make_current_beside.
    if (ctx && hidden(w) && !s_beside)
        s_beside = SDL_CreateWindow("", 0, 0, 1, 1, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    SDL_GL_MakeCurrent(w, static_cast<SDL_GLContext>(share));
    return ctx;
}

int sdl_make_current(void* window, void* ctx) {
    return SDL_GL_MakeCurrent(static_cast<SDL_Window*>(window), static_cast<SDL_GLContext>(ctx)) == 0;
}

// The main context beside the present thread: a hidden window leaves its
// surface to that thread.
int sdl_make_current_beside(void* window, void* ctx) {
    if (ctx && s_beside && hidden(static_cast<SDL_Window*>(window)))
        return SDL_GL_MakeCurrent(s_beside, static_cast<SDL_GLContext>(ctx)) == 0;
    return sdl_make_current(window, ctx);
}

void sdl_destroy(void* ctx) {
    if (ctx) SDL_GL_DeleteContext(static_cast<SDL_GLContext>(ctx));
}

int sdl_swap(void* window) {
    if (!window) return 0;
    SDL_GL_SwapWindow(static_cast<SDL_Window*>(window));
    return 1;
}

void* sdl_get_proc(const char* name) { return SDL_GL_GetProcAddress(name); }

void sdl_drawable_size(void* window, int* w, int* h) {
    int dw = 0, dh = 0;
    if (window) SDL_GL_GetDrawableSize(static_cast<SDL_Window*>(window), &dw, &dh);
    if (w) *w = dw;
    if (h) *h = dh;
}

int sdl_swap_interval(int interval) { return SDL_GL_SetSwapInterval(interval) == 0; }

const char* sdl_error() { return SDL_GetError(); }

const GlHost kSdl = {.name = "sdl",
                     .create = sdl_create,
                     .create_shared = sdl_create_shared,
                     .make_current = sdl_make_current,
                     .make_current_shared_window = sdl_make_current_beside,
                     .destroy = sdl_destroy,
                     .swap = sdl_swap,
                     .get_proc = sdl_get_proc,
                     .drawable_size = sdl_drawable_size,
                     .set_swap_interval = sdl_swap_interval,
                     .error = sdl_error};

}  // namespace

const GlHost* gl_host_sdl() { return &kSdl; }
