// What the renderer front and the software rasteriser need of the OpenGL
// renderer. No OpenGL renderer is built yet: gl_backend_get answers none, so
// the front stays on the software rasteriser.
#pragma once

#include <cstdint>

struct GrBackend;

const GrBackend*
gl_backend_get();  // GL_RT_BACKEND while the render thread runs, else GL_BACKEND; null when unavailable
const GrBackend* vk_backend_get();  // always null: there is no Vulkan renderer

int gl_renderer_pgxp_render_wanted();
void gl_renderer_note_wide_triangle_recovery(int wide);
int gl_renderer_select_texture_bank(int bank);
int gl_renderer_select_texture_bank_live_clut(int bank);
int gl_renderer_texture_banks_supported();
// The player's texture-window batching switch; kept until a renderer reads it.
void gl_renderer_set_texture_window_batching(int on);
int gl_renderer_texture_window_batching();

// Backdrop-stretch settings of native-widescreen drawing, shared with the
// software rasteriser. Only the debug server's backdrop commands change them.
extern int32_t g_ws_bd_stretch_on;  // initially 1
extern int32_t g_ws_bd_stretch_pct;  // initially 0: stretch to the wide width
