// The render-pass availability answer. The passes themselves are not built,
// so the answer is the backend's: the OpenGL renderer's reason, or "not
// offered" for any other backend.
#include "gl_renderer.h"
#include "gr_backend.h"
#include "psx_render_pass.h"

int psx_mod_render_pass_status() {
    if (gr_backend() != GR_KIND_OPENGL || !gl_renderer_ready()) return GL_PASS_NOT_OFFERED;
    return gl_renderer_pass_availability();
}

int psx_mod_render_local_view_status() { return 4; }
