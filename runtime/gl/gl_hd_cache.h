// GL textures of texture replacements, kept by the image's identity within a
// byte budget, least recently used first out; and the replacement the
// renderer front found for the next textured draw.
#pragma once

#include <cstdint>

#include "gl_internal.h"

#include "psx_hd_textures.h"

// The budget for PSX_HD_GL_CACHE_MIB's text (null when unset): 2048 MiB
// unset, the leading decimal number clamped to 64..16384 MiB (no number
// reads as 0, so 64), in bytes.
uint64_t gl_hd_cache_budget(const char* text);

// The entry holding (key1, key2), or -1.
int gl_hd_find(uint64_t key1, uint64_t key2);

// The GL texture of `image` (looked up by its key and generation, uploaded
// on a miss, evicting what the budget needs), or 0 when refused.
GLuint gl_hd_acquire(const GpuHdTextureImage* image);

// The replacement staged for the next textured draw: its image (the
// texels' placement over the page) and the page word and palette the draw
// named before the front redirected it; null when none is staged.
struct GlHdStaged {
    const GpuHdTextureImage* image = nullptr;
    uint16_t tpage = 0, clut_x = 0, clut_y = 0;
};
const GlHdStaged& gl_hd_staged();

// With the render thread the session is asked where the draw runs: the
// image found is held and staged until the draw is done.
void gl_hd_acquire_for_draw(int texpage, int clut_x, int clut_y, GpuHdTexWindow window, uint32_t texture_window_word,
                            int semi_flag);
void gl_hd_release_for_draw();

// A CPU-to-VRAM upload closed: an HD-texture mode switch left waiting for
// it is made now.
void gl_hd_upload_closed();

// A draw of the replacement drawn on the GPU.
void gl_hd_note_gpu_draw();

// Deletes every cached texture (the context is still current) and prints
// what the cache did when it was used; the state returns to empty.
void gl_hd_cache_release();
