// Dynamic resolution's side of the renderer: the surface is allocated at the
// ceiling and the drawing level is any scale up to it. A step brings every
// GPU result into CPU VRAM and stages it again at the new level, so the GPU
// copy never holds a picture of two scales.
#include <cstdint>

#include "gl_internal.h"
#include "gl_render_thread.h"
#include "gl_renderer.h"

int gl_renderer_dynamic_resolution_ceiling() { return g_gl.raster_ok ? g_gl.alloc_scale : 0; }

int gl_renderer_dynres_level() { return g_gl.raster_ok ? g_gl.hr_scale : 0; }

int gl_renderer_step_internal_scale_now(int level) {
    GL_RTH_HOLD("dyn_step");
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

// The display area at the level, read from the GPU copy, while dynamic
// resolution runs; 0 (nothing written) otherwise.
int gl_dynres_read_display(uint32_t* out, int pitch, int x, int y, int w, int h) {
    if (g_gl.alloc_scale < 2) return 0;
    return gl_renderer_read_display_hires(out, pitch, x, y, w, h);
}
