// The game window on SDL2 (see psx_host_video.h). SDL3's meanings are kept
// where they differ: gamepad buttons are positional (no label swap).
#include <SDL.h>

#include "psx_host_video.h"
#include "psx_window_icon.h"

namespace {

struct HostVideo {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    bool sdl_up = false;
};
HostVideo s_video;

void set_hints(int antialias) {
    SDL_SetHint(SDL_HINT_GAMECONTROLLER_USE_BUTTON_LABELS, "0");
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, antialias ? "1" : "0");
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "1");
    SDL_SetHint(SDL_HINT_JOYSTICK_RAWINPUT, "0");
    SDL_SetHintWithPriority("SDL_JOYSTICK_ENHANCED_REPORTS", "1", SDL_HINT_OVERRIDE);
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI_XBOX, "1");
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI_STEAM, "1");
}

void release() {
    if (s_video.texture) SDL_DestroyTexture(s_video.texture);
    if (s_video.renderer) SDL_DestroyRenderer(s_video.renderer);
    if (s_video.window) SDL_DestroyWindow(s_video.window);
    s_video.texture = nullptr;
    s_video.renderer = nullptr;
    s_video.window = nullptr;
}

}  // namespace

void psx_host_sdl_leave_signals() { SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1"); }

int psx_host_video_init(std::string* error, int allow_offscreen) {
    set_hints(0);
    const Uint32 wanted = SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER;
    if (SDL_WasInit(wanted) == wanted) return 0;
    if (SDL_Init(wanted) != 0) {
        if (error) *error = SDL_GetError();
        return -1;
    }
    // Without a display SDL falls back to a driver that shows nothing; the
    // player would get a game no one can see. Only an explicit choice counts.
    const char* driver = SDL_GetCurrentVideoDriver();
    const char* asked = SDL_getenv("SDL_VIDEODRIVER");
    const bool offscreen_ok = allow_offscreen && driver && !SDL_strcmp(driver, "offscreen");
    if (driver && (!SDL_strcmp(driver, "offscreen") || !SDL_strcmp(driver, "dummy")) && !(asked && *asked) &&
        !offscreen_ok) {
        if (error) *error = std::string("no display was found (only SDL's \"") + driver + "\" driver started)";
        SDL_Quit();
        return -1;
    }
    s_video.sdl_up = true;
    return 0;
}

int psx_host_video_open(const PsxHostVideoRequest* r, std::string* error) {
    set_hints(r->antialias);
    Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    flags |= r->hidden ? SDL_WINDOW_HIDDEN : SDL_WINDOW_SHOWN;
    if (!r->hidden && r->fullscreen == 1) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    if (!r->hidden && r->fullscreen == 2) flags |= SDL_WINDOW_FULLSCREEN;
    if (r->opengl) {
        // The GL renderer's context: 3.3 core, double-buffered, a window
        // without depth or stencil (the renderer draws into its own targets;
        // llvmpipe draws a plain present into such a window much faster).
        flags |= SDL_WINDOW_OPENGL;
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
        SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    }
    s_video.window = SDL_CreateWindow(r->title ? r->title : "", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                      r->width, r->height, flags);
    if (!s_video.window) {
        if (error) *error = SDL_GetError();
        return 1;
    }
    psx_apply_window_icon(s_video.window, r->argv0);
    if (r->opengl) return 0;  // no SDL renderer while GL draws the window
    return psx_host_video_attach_software_present(r, error);
}

int psx_host_video_attach_software_present(const PsxHostVideoRequest* r, std::string* error) {
    if (!s_video.window) return 1;
    // A GL window asked for a core context; SDL's own renderer wants the default.
    SDL_GL_ResetAttributes();
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
    s_video.renderer =
        SDL_CreateRenderer(s_video.window, -1, SDL_RENDERER_ACCELERATED | (r->vsync ? SDL_RENDERER_PRESENTVSYNC : 0));
    if (!s_video.renderer) s_video.renderer = SDL_CreateRenderer(s_video.window, -1, SDL_RENDERER_SOFTWARE);
    if (!s_video.renderer) {
        if (error) *error = SDL_GetError();
        release();
        return 2;
    }
    SDL_RenderSetLogicalSize(s_video.renderer, r->width, r->height);
    s_video.texture = SDL_CreateTexture(s_video.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                        r->texture_width, r->texture_height);
    if (!s_video.texture) {
        if (error) *error = SDL_GetError();
        release();
        return 3;
    }
    SDL_SetRenderDrawColor(s_video.renderer, 0, 0, 0, 255);
    SDL_RenderClear(s_video.renderer);
    SDL_RenderPresent(s_video.renderer);
    return 0;
}

int psx_host_video_window_open() { return s_video.window != nullptr; }

void* psx_host_video_window() { return s_video.window; }

void* psx_host_video_renderer() { return s_video.renderer; }

int psx_host_video_pump_events() {
    if (!s_video.sdl_up && !SDL_WasInit(SDL_INIT_VIDEO)) return 0;
    int quits = 0;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        if (e.type == SDL_QUIT) ++quits;
        if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE) ++quits;
    }
    return quits;
}

void psx_host_video_shutdown() {
    release();
    if (s_video.sdl_up) {
        SDL_Quit();
        s_video.sdl_up = false;
    }
}
