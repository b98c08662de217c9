// Dynamic resolution's side of the renderer: the surface is allocated at the
// ceiling and the drawing level is any scale up to it. A step brings every
// GPU result into CPU VRAM and stages it again at the new level, so the GPU
// copy never holds a picture of two scales.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "gl_internal.h"
#include "gl_renderer.h"

int gl_renderer_dynamic_resolution_ceiling() { return g_gl.raster_ok ? g_gl.alloc_scale : 0; }

int gl_renderer_dynres_level() { return g_gl.raster_ok ? g_gl.hr_scale : 0; }

int gl_renderer_step_internal_scale_now(int level) {
    if (!g_gl.raster_ok || g_gl.alloc_scale < 2 || level < 1 || level > g_gl.alloc_scale) return 0;
    if (level == g_gl.hr_scale) return 1;
    ensure_cpu();
    g_gl.hr_scale = g_gl.out_scale = level;
    g_gl.shift_hr = 0.5f / float(level) - 0.015625f;
    g_gl.shift_hi = g_gl.shift_hr;
    gl_programs_lookup_uniforms();
    gl_renderer_restage_vram_after_savestate();
    return 1;
}

// The display area at the level, read from the GPU copy, each sample widened
// from 5 bits a channel as the software present does. 0 (nothing written)
// when dynamic resolution does not run or the area wraps.
int gl_dynres_read_display(uint32_t* out, int pitch, int x, int y, int w, int h) {
    const int s = g_gl.hr_scale;
    if (!g_gl.raster_ok || g_gl.alloc_scale < 2 || s < 2 || !out || w <= 0 || h <= 0) return 0;
    if (x < 0 || y < 0 || x + w > 1024 || y + h > 512) return 0;
    gl_renderer_flush_cpu_uploads();
    const int W = w * s, H = h * s;
    static std::vector<uint8_t> rgba;
    rgba.resize(size_t(W) * H * 4);
    g_glp.p_glBindFramebuffer(GL_READ_FRAMEBUFFER, g_gl.hr_fbo);
    g_glp.p_glReadPixels(x * s, y * s, W, H, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    g_glp.p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    auto x8 = [](uint32_t byte) {
        const uint32_t c = byte >> 3;
        return (c << 3) | (c >> 2);
    };
    const int stride = pitch > 0 ? pitch / 4 : W;
    for (int k = 0; k < H; ++k) {
        const uint8_t* p = rgba.data() + size_t(k) * W * 4;
        uint32_t* o = out + size_t(k) * stride;
        for (int i = 0; i < W; ++i, p += 4) o[i] = 0xFF000000u | x8(p[0]) << 16 | x8(p[1]) << 8 | x8(p[2]);
    }
    return W * H;
}
