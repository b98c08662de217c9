// HD texture session, as the renderer front sees it: every draw, fill, copy
// and VRAM upload is reported so replacements follow the guest's VRAM. The
// GPU owns these entry points; a texture-pack session attaches its
// operations below at its configuration. Until one is attached the session
// is inactive: it neither replaces nor dumps, and every report is accepted
// and dropped.
#pragma once

#include <cstdint>

// Image kinds: where a replacement came from.
enum : int32_t {
    HD_IMAGE_HASHES_PALETTED = 1,  // key: texture hash << 32 | palette hash
    HD_IMAGE_SINGLE = 2,
    HD_IMAGE_SINGLE_SEMI = 3,
    HD_IMAGE_COMPOSED = 4,
    HD_IMAGE_HASHES_INDEX = 5,  // palette hash 0xFFFFFFFF
};

struct GpuHdTextureOwner;

// The replacement found for one textured draw, handed to the renderer, which
// releases it after the draw.
struct GpuHdTextureImage {
    const uint8_t* pixels;  // RGBA8 rows top to bottom; null when the renderer holds the image
    uint32_t width;
    uint32_t height;
    uint32_t stride;  // bytes a row
    uint64_t key;
    uint64_t key_generation;  // the session generation at acquisition
    int32_t origin_u, origin_v;  // draw texel of the image's top-left corner
    uint32_t span_u, span_v;  // draw texels the whole image covers
    int32_t kind;
    GpuHdTextureOwner* owner;  // keeps the pixels alive; null after release
};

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
// A replacement was drawn (counted by the session).
void gpu_hd_textures_note_applied();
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
    void (*note_applied)();
};
bool gpu_hd_textures_attach(const GpuHdTexSessionOps* ops);
