// The OpenGL renderer's services as the GPU sees them while no OpenGL
// renderer is built: no backend table, no texture banks, no depth wishes.
#include "gl_renderer.h"

int32_t g_ws_bd_stretch_on = 1;
int32_t g_ws_bd_stretch_pct = 0;

namespace {
int s_texture_window_batching = 1;
}  // namespace

const GrBackend* gl_backend_get() { return nullptr; }
const GrBackend* vk_backend_get() { return nullptr; }

int gl_renderer_pgxp_render_wanted() { return 0; }
void gl_renderer_note_wide_triangle_recovery(int) {}
int gl_renderer_select_texture_bank(int) { return 0; }
int gl_renderer_select_texture_bank_live_clut(int) { return 0; }
int gl_renderer_texture_banks_supported() { return 0; }
void gl_renderer_set_texture_window_batching(int on) { s_texture_window_batching = on != 0; }
int gl_renderer_texture_window_batching() { return s_texture_window_batching; }
