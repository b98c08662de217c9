// HD texture session, as the renderer front sees it: every draw, fill, copy
// and VRAM upload is reported so replacements follow the guest's VRAM.
// Until a texture-pack session exists, the session is inactive: it neither
// replaces nor dumps, and every report is accepted and dropped.
#pragma once

#include <cstdint>

struct GpuHdTexWindow {
    int u_min, v_min, u_max, v_max;  // 0-255 each, inclusive
};

int gpu_hd_textures_active();
int gpu_hd_textures_dump_enabled();
void gpu_hd_textures_set_vram(uint16_t* vram);
void gpu_hd_textures_begin_copy(int sx, int sy, int dx, int dy, int w, int h);
void gpu_hd_textures_end_copy();
void gpu_hd_textures_begin_upload(int x, int y, int w, int h);
void gpu_hd_textures_track_upload(int x, int y, int w, int h, const uint16_t* pixels);
void gpu_hd_textures_invalidate(int x, int y, int w, int h);
void gpu_hd_textures_observe_draw(int texpage, int clut_x, int clut_y, GpuHdTexWindow window,
                                  uint32_t texture_window_word, int semi_flag);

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
};
bool gpu_hd_textures_attach(const GpuHdTexSessionOps* ops);
