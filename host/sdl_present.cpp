// SDL software present: a streaming ARGB texture that only grows, drawn over
// the renderer's logical area (the logical presentation letterboxes it).
#include <SDL.h>

#include <cmath>
#include <cstdio>

#include "psx_host_osd.h"
#include "psx_host_present.h"
#include "psx_host_time.h"

namespace {

struct SdlPresent {
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    int tex_w = 0, tex_h = 0;
    int logical_w = 640;
    int scale = 1;
    int linear = 0;
    int scale_nearest = -1;  // scale mode last set on the texture
    int scanlines = 0;
    uint8_t scanline_alpha = 128;
    double last_ms = 0;
    uint64_t swap_begin = 0, swap_end = 0;  // the last present's counter ticks
    // One streaming texture per overlay (message, volume bar, slot menu,
    // rewind view), remade on a size change.
    SDL_Texture* osd_tex[4] = {};
    int osd_w[4] = {}, osd_h[4] = {};
    HostPresentViewFn views = nullptr;
};
SdlPresent s_sdl;

uint32_t s_osd_text[kHostOsdTextMaxW * kHostOsdTextMaxH];
uint32_t s_osd_volume[kHostOsdVolumeW * kHostOsdVolumeH];

void drop_osd_textures() {
    for (int i = 0; i < 4; ++i) {
        if (s_sdl.osd_tex[i]) SDL_DestroyTexture(s_sdl.osd_tex[i]);
        s_sdl.osd_tex[i] = nullptr;
        s_sdl.osd_w[i] = s_sdl.osd_h[i] = 0;
    }
}

// Uploads an ARGB image into overlay texture `k` and draws it at `dst`; a
// texture that cannot be made leaves the overlay undrawn this frame.
void blit_argb_at(int k, const uint32_t* px, int w, int h, const SDL_Rect& dst, bool nearest) {
    SdlPresent& s = s_sdl;
    if (s.osd_tex[k] && (s.osd_w[k] != w || s.osd_h[k] != h)) {
        SDL_DestroyTexture(s.osd_tex[k]);
        s.osd_tex[k] = nullptr;
    }
    if (!s.osd_tex[k]) {
        s.osd_tex[k] = SDL_CreateTexture(s.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
        if (!s.osd_tex[k]) return;
        SDL_SetTextureBlendMode(s.osd_tex[k], SDL_BLENDMODE_BLEND);
        if (nearest) SDL_SetTextureScaleMode(s.osd_tex[k], SDL_ScaleModeNearest);
        s.osd_w[k] = w;
        s.osd_h[k] = h;
    }
    SDL_UpdateTexture(s.osd_tex[k], nullptr, px, w * 4);
    SDL_RenderCopy(s.renderer, s.osd_tex[k], nullptr, &dst);
}

void blit_argb(int k, const uint32_t* px, int w, int h, HostOsdPlace at) {
    blit_argb_at(k, px, w, h, SDL_Rect{at.x, at.y, w * at.scale, h * at.scale}, false);
}

// The slot menu and the rewind view, 640-wide images over the logical area's
// width from their top line down, drawn at the window's size rather than
// squeezed into the picture first (their 8x8 text loses rows otherwise).
void draw_views() {
    SdlPresent& s = s_sdl;
    if (!s.views) return;
    for (int i = 0; i < 2; ++i) {
        const uint32_t* px = nullptr;
        int ih = 0;
        double top = 0;
        if (!s.views(i, &px, &ih, &top) || !px || ih <= 0) continue;
        const SDL_Rect dst = {0, int(std::lround(top * s.scale)), s.logical_w, ih * s.scale};
        blit_argb_at(2 + i, px, kHostPresentViewWidth, ih, dst, true);
    }
}

// The overlays over the logical area, placed as on a capture of that size.
void draw_osd() {
    const int tw = s_sdl.logical_w, th = 480 * s_sdl.scale;
    int w = 0, h = 0;
    if (host_osd_text_image(s_osd_text, kHostOsdTextMaxW * kHostOsdTextMaxH, &w, &h))
        blit_argb(0, s_osd_text, w, h, host_osd_place_text(tw, th));
    if (host_osd_volume_image(s_osd_volume, kHostOsdVolumeW * kHostOsdVolumeH, &w, &h))
        blit_argb(1, s_osd_volume, w, h, host_osd_place_volume(tw, th, w, h));
}

// Grows to cover w x h; on failure the old texture stays.
int ensure_texture(int w, int h) {
    SdlPresent& s = s_sdl;
    if (s.texture && w <= s.tex_w && h <= s.tex_h) return 0;
    const int nw = w > s.tex_w ? w : s.tex_w, nh = h > s.tex_h ? h : s.tex_h;
    SDL_Texture* t = SDL_CreateTexture(s.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, nw, nh);
    if (!t) {
        std::fprintf(stderr, "psxmorvek: SDL_CreateTexture %dx%d failed: %s\n", nw, nh, SDL_GetError());
        return -1;
    }
    if (s.texture) SDL_DestroyTexture(s.texture);
    s.texture = t;
    s.tex_w = nw;
    s.tex_h = nh;
    s.scale_nearest = -1;
    return 0;
}

// Darkens part of each picture line of an h-line picture over the logical area.
void draw_scanlines(int h) {
    SdlPresent& s = s_sdl;
    const int area_h = 480 * s.scale;
    static SDL_Rect rects[1024 * 4];
    int n = 0;
    for (int y = 0; y < h && n < int(sizeof rects / sizeof rects[0]); ++y) {
        const int y0 = y * area_h / h, y1 = (y + 1) * area_h / h;
        if (y1 - y0 >= 2) rects[n++] = {0, (y0 + y1) / 2, s.logical_w, y1 - (y0 + y1) / 2};
        else if (y & 1) rects[n++] = {0, y0, s.logical_w, y1 - y0};
    }
    SDL_SetRenderDrawBlendMode(s.renderer, SDL_BLENDMODE_BLEND);
    SDL_SetRenderDrawColor(s.renderer, 0, 0, 0, s.scanline_alpha);
    SDL_RenderFillRects(s.renderer, rects, n);
    SDL_SetRenderDrawBlendMode(s.renderer, SDL_BLENDMODE_NONE);
}

int present_timed() {
    s_sdl.swap_begin = psx_host_perf_counter();
    SDL_RenderPresent(s_sdl.renderer);
    s_sdl.swap_end = psx_host_perf_counter();
    s_sdl.last_ms = double(s_sdl.swap_end - s_sdl.swap_begin) * 1000.0 / double(psx_host_perf_frequency());
    return 1;
}

}  // namespace

void host_present_attach(void* renderer, int logical_w, int scale) {
    SdlPresent& s = s_sdl;
    if (s.texture && renderer != s.renderer) {
        SDL_DestroyTexture(s.texture);
        s.texture = nullptr;
        s.tex_w = s.tex_h = 0;
    }
    if (renderer != s.renderer) drop_osd_textures();
    s.renderer = static_cast<SDL_Renderer*>(renderer);
    s.logical_w = logical_w > 0 ? logical_w : 640;
    s.scale = scale > 0 ? scale : 1;
    s.scale_nearest = -1;
    // The logical presentation letterboxes the picture into any window size.
    if (s.renderer) SDL_RenderSetLogicalSize(s.renderer, s.logical_w, 480 * s.scale);
}

void host_present_set_views(HostPresentViewFn views) { s_sdl.views = views; }

int host_present_attached() { return s_sdl.renderer != nullptr; }

void host_present_set_logical_width(int logical_w) {
    SdlPresent& s = s_sdl;
    if (!s.renderer || logical_w <= 0 || logical_w == s.logical_w) return;
    s.logical_w = logical_w;
    SDL_RenderSetLogicalSize(s.renderer, s.logical_w, 480 * s.scale);
}

int host_present_logical_size(int* w, int* h) {
    if (!s_sdl.renderer) return 0;
    *w = s_sdl.logical_w;
    *h = 480 * s_sdl.scale;
    return 1;
}

void host_present_set_linear(int linear) { s_sdl.linear = linear ? 1 : 0; }

void host_present_set_scanlines(int on, float strength) {
    s_sdl.scanlines = on ? 1 : 0;
    const float k = strength < 0 ? 0 : strength > 1 ? 1 : strength;
    s_sdl.scanline_alpha = uint8_t(k * 255.0f + 0.5f);
}

int host_present_draw(const uint32_t* pixels, int w, int h, int nearest) {
    SdlPresent& s = s_sdl;
    if (!s.renderer || !pixels || w <= 0 || h <= 0) return 0;
    if (ensure_texture(w, h) != 0) return 0;
    const SDL_Rect src = {0, 0, w, h};
    SDL_UpdateTexture(s.texture, &src, pixels, w * 4);
    // A black row below the picture keeps linear filtering off undefined texels.
    if (h < s.tex_h && 576 * s.scale > h) {
        static uint32_t black[1024 * 4];
        const SDL_Rect row = {0, h, w <= 4096 ? w : 4096, 1};
        for (int i = 0; i < row.w; ++i) black[i] = 0xFF000000u;
        SDL_UpdateTexture(s.texture, &row, black, row.w * 4);
    }
    const int want_nearest = nearest >= 0 ? nearest : !s.linear;
    if (want_nearest != s.scale_nearest) {
        SDL_SetTextureScaleMode(s.texture, want_nearest ? SDL_ScaleModeNearest : SDL_ScaleModeLinear);
        s.scale_nearest = want_nearest;
    }
    const SDL_Rect dst = {0, 0, s.logical_w, 480 * s.scale};
    SDL_SetRenderDrawColor(s.renderer, 0, 0, 0, 255);
    SDL_RenderClear(s.renderer);
    SDL_RenderCopy(s.renderer, s.texture, &src, &dst);
    if (s.scanlines) draw_scanlines(h);
    draw_views();
    draw_osd();
    return present_timed();
}

int host_present_blank() {
    if (!s_sdl.renderer) return 0;
    SDL_SetRenderDrawColor(s_sdl.renderer, 0, 0, 0, 255);
    SDL_RenderClear(s_sdl.renderer);
    draw_osd();
    return present_timed();
}

double host_present_last_ms() { return s_sdl.last_ms; }

int host_present_last_swap(uint64_t* begin, uint64_t* end) {
    if (!s_sdl.swap_begin) return 0;
    *begin = s_sdl.swap_begin;
    *end = s_sdl.swap_end;
    return 1;
}

int host_present_set_vsync(int on) {
    if (!s_sdl.renderer) return 0;
    return SDL_RenderSetVSync(s_sdl.renderer, on ? 1 : 0) == 0 ? 1 : 0;
}

int host_present_texture_size(int* w, int* h) {
    *w = s_sdl.tex_w;
    *h = s_sdl.tex_h;
    return s_sdl.texture != nullptr;
}

int host_window_probe_display(void* window, int* display, double* hz) {
    SDL_Window* w = static_cast<SDL_Window*>(window);
    if (!w) return 0;
    const int idx = SDL_GetWindowDisplayIndex(w);
    *display = idx;
    *hz = 0;
    SDL_DisplayMode mode;
    if (idx >= 0 && SDL_GetCurrentDisplayMode(idx, &mode) == 0 && mode.refresh_rate > 0) *hz = mode.refresh_rate;
    return 1;
}

int host_window_size(void* window, int* w, int* h) {
    if (!window) return 0;
    SDL_GetWindowSize(static_cast<SDL_Window*>(window), w, h);
    return 1;
}

int host_window_set_size(void* window, int w, int h) {
    if (!window) return 0;
    SDL_SetWindowSize(static_cast<SDL_Window*>(window), w, h);
    return 1;
}

int host_present_output_size(int* w, int* h) {
    *w = *h = 0;
    if (!s_sdl.renderer) return 0;
    return SDL_GetRendererOutputSize(s_sdl.renderer, w, h) == 0 ? 1 : 0;
}

void host_window_set_title(void* window, const char* title) {
    if (window) SDL_SetWindowTitle(static_cast<SDL_Window*>(window), title);
}

const char* host_window_get_title(void* window) {
    return window ? SDL_GetWindowTitle(static_cast<SDL_Window*>(window)) : nullptr;
}
