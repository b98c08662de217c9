// The game window's mode: windowed, borderless (a borderless window one pixel
// taller than the display, so drivers do not take it for exclusive mode) and
// exclusive fullscreen. The windowed look is saved each time the window
// leaves windowed mode and given back when it returns.
#include <SDL.h>

#include <cmath>
#include <cstdlib>

#include "psx_host_options.h"
#include "psx_host_present.h"

namespace {

struct WindowMode {
    SDL_Window* window = nullptr;  // the window the record is about
    int mode = 0;
    bool tall = false;  // borderless, one line taller than the display
    bool saved = false;
    bool maximized = false, resizable = true, bordered = true, cursor = true;
    int x = 0, y = 0, w = 0, h = 0;
};
WindowMode s_mode;

int flags_kind(SDL_Window* w) {
    const Uint32 f = SDL_GetWindowFlags(w);
    if ((f & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN_DESKTOP) return 1;
    return (f & SDL_WINDOW_FULLSCREEN) ? 2 : 0;
}

// The record follows one window; a new window starts from its own flags.
WindowMode& record(SDL_Window* w) {
    if (s_mode.window != w) {
        s_mode = WindowMode{};
        s_mode.window = w;
        s_mode.mode = flags_kind(w);
    }
    return s_mode;
}

void save_windowed(WindowMode& m, SDL_Window* w) {
    const Uint32 f = SDL_GetWindowFlags(w);
    m.maximized = (f & SDL_WINDOW_MAXIMIZED) != 0;
    m.resizable = (f & SDL_WINDOW_RESIZABLE) != 0;
    m.bordered = (f & SDL_WINDOW_BORDERLESS) == 0;
    if (m.maximized) SDL_RestoreWindow(w);
    SDL_GetWindowPosition(w, &m.x, &m.y);
    SDL_GetWindowSize(w, &m.w, &m.h);
    m.cursor = SDL_ShowCursor(SDL_QUERY) == SDL_ENABLE;
    m.saved = true;
}

void restore_look(const WindowMode& m, SDL_Window* w) {
    SDL_RestoreWindow(w);
    SDL_SetWindowBordered(w, m.bordered ? SDL_TRUE : SDL_FALSE);
    SDL_SetWindowResizable(w, m.resizable ? SDL_TRUE : SDL_FALSE);
    if (m.saved) {
        SDL_SetWindowSize(w, m.w, m.h);
        SDL_SetWindowPosition(w, m.x, m.y);
    }
}

// The desktop's mode, or one at PSX_EXCLUSIVE_REFRESH_HZ with the desktop's
// size when the display offers it within 0.2%.
bool exclusive_mode(int display, SDL_DisplayMode* out) {
    SDL_DisplayMode dm;
    if (SDL_GetDesktopDisplayMode(display, &dm) != 0) return false;
    if (!SDL_GetClosestDisplayMode(display, &dm, out)) return false;
    const char* env = psx_host_option("PSX_EXCLUSIVE_REFRESH_HZ");
    const double v = env ? std::atof(env) : 0.0;
    if (v >= 30.0 && v <= 1000.0) {
        SDL_DisplayMode want = dm, got;
        want.refresh_rate = int(std::lround(v));
        if (SDL_GetClosestDisplayMode(display, &want, &got) && got.w == dm.w && got.h == dm.h &&
            std::fabs(double(got.refresh_rate) - v) <= 0.002 * v)
            *out = got;
    }
    return true;
}

}  // namespace

int psx_window_fullscreen_kind(void* window) {
    if (!window) return 0;
    return record(static_cast<SDL_Window*>(window)).mode;
}

int psx_window_fullscreen_set(void* window, int kind) {
    if (!window || kind < 0 || kind > 2) return -1;
    SDL_Window* w = static_cast<SDL_Window*>(window);
    WindowMode& m = record(w);
    if (kind == m.mode) return 0;
    if (m.mode == 0) save_windowed(m, w);
    const int display = SDL_GetWindowDisplayIndex(w);
    if (kind == 1) {
        SDL_Rect b;
        if (display < 0 || SDL_GetDisplayBounds(display, &b) != 0) return -1;
        if (SDL_SetWindowFullscreen(w, 0) != 0) return -1;
        SDL_RestoreWindow(w);
        SDL_SetWindowBordered(w, SDL_FALSE);
        SDL_SetWindowResizable(w, SDL_FALSE);
        SDL_SetWindowPosition(w, b.x, b.y);
        SDL_SetWindowSize(w, b.w, b.h + 1);
        m.mode = 1;
        m.tall = true;
        SDL_ShowCursor(SDL_DISABLE);
        return 0;
    }
    if (kind == 2) {
        SDL_DisplayMode dm;
        if (display < 0 || !exclusive_mode(display, &dm)) return -1;
        if (SDL_SetWindowFullscreen(w, 0) != 0 || SDL_SetWindowDisplayMode(w, &dm) != 0) return -1;
        restore_look(m, w);
        if (SDL_SetWindowFullscreen(w, SDL_WINDOW_FULLSCREEN) != 0) return -1;
        m.mode = 2;
        m.tall = false;
        SDL_ShowCursor(SDL_DISABLE);
        return 0;
    }
    if (SDL_SetWindowFullscreen(w, 0) != 0) return -1;
    restore_look(m, w);
    if (m.maximized) SDL_MaximizeWindow(w);
    m.mode = 0;
    m.tall = false;
    SDL_ShowCursor(m.cursor ? SDL_ENABLE : SDL_DISABLE);
    return 0;
}

int host_window_picture_size(void* window, int* w, int* h) {
    if (!window) return 0;
    SDL_Window* sw = static_cast<SDL_Window*>(window);
    SDL_GetWindowSize(sw, w, h);
    if (record(sw).tall && *h > 1) --*h;
    return 1;
}

int host_display_usable_bounds(int* w, int* h) {
    *w = *h = 0;
    SDL_Rect r;
    if (SDL_GetDisplayUsableBounds(0, &r) != 0 || r.w <= 0 || r.h <= 0) return 0;
    *w = r.w;
    *h = r.h;
    return 1;
}
