// HD texture session, as the renderer front sees it: every draw, fill, copy
// and VRAM upload is reported so replacements follow the guest's VRAM.
// Until a texture-pack session is configured (psx_hd_texture_session.h), the
// session is inactive: it neither replaces nor dumps, and every report is
// accepted and dropped.
#pragma once

#include <cstdint>

#include "psx_hd_texture_records.h"

struct GpuHdTexWindow {
    int u_min, v_min, u_max, v_max;  // 0-255 each, inclusive
};

int gpu_hd_textures_active();
int gpu_hd_textures_dump_enabled();
void gpu_hd_textures_set_vram(uint16_t* vram);
// The same VRAM contents at another address (the render thread's copies):
// the session keeps what it tracks.
void gpu_hd_textures_bind_vram(uint16_t* vram);
void gpu_hd_textures_begin_copy(int sx, int sy, int dx, int dy, int w, int h);
void gpu_hd_textures_end_copy();
void gpu_hd_textures_begin_upload(int x, int y, int w, int h);
void gpu_hd_textures_track_upload(int x, int y, int w, int h, const uint16_t* pixels);
void gpu_hd_textures_invalidate(int x, int y, int w, int h);
void gpu_hd_textures_observe_draw(int texpage, int clut_x, int clut_y, GpuHdTexWindow window,
                                  uint32_t texture_window_word, int semi_flag);
int gpu_hd_textures_replacements_enabled();
// The replacement for a draw (1, image filled) or none (0); every image
// given must be released after the draw.
int gpu_hd_textures_acquire_draw(int texpage, int clut_x, int clut_y, GpuHdTexWindow window,
                                 uint32_t texture_window_word, int semi_flag, GpuHdTextureImage* image);
// The same for the OpenGL renderer: a single config.yaml-format
// replacement its cache already holds comes without pixels, and nothing
// waits for a decode (the GPU's picture is not what the title reads).
int gpu_hd_textures_acquire_gl_draw(int texpage, int clut_x, int clut_y, GpuHdTexWindow window,
                                    uint32_t texture_window_word, int semi_flag, GpuHdTextureImage* image);
void gpu_hd_textures_release_image(GpuHdTextureImage* image);
// The VRAM image last bound by the renderer (null before any).
uint16_t* gpu_hd_textures_vram();

// A texture-pack session attaches its operations here (a complete table, or
// null to detach); detached, the session is inactive and drops every report.
struct GpuHdTexSessionOps {
    int (*active)();
    int (*dump_enabled)();
    void (*set_vram)(uint16_t* vram);
    void (*begin_copy)(int sx, int sy, int dx, int dy, int w, int h);
    void (*end_copy)();
    void (*begin_upload)(int x, int y, int w, int h);
    void (*track_upload)(int x, int y, int w, int h, const uint16_t* pixels);
    void (*invalidate)(int x, int y, int w, int h);
    void (*observe_draw)(int texpage, int clut_x, int clut_y, GpuHdTexWindow window, uint32_t texture_window_word,
                         int semi_flag);
    int (*replacements_enabled)();
    int (*acquire_draw)(int texpage, int clut_x, int clut_y, GpuHdTexWindow window, uint32_t texture_window_word,
                        int semi_flag, GpuHdTextureImage* image);
    void (*release_image)(GpuHdTextureImage* image);
    int (*acquire_gl_draw)(int texpage, int clut_x, int clut_y, GpuHdTexWindow window, uint32_t texture_window_word,
                           int semi_flag, GpuHdTextureImage* image);
};
bool gpu_hd_textures_attach(const GpuHdTexSessionOps* ops);
