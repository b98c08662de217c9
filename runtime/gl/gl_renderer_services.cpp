// The OpenGL renderer's settings, kept while no OpenGL renderer is built.
#include "gl_renderer.h"

namespace {
struct GlRendererSettings {
    int texture_window_batching = 1;
};
GlRendererSettings s_gl;
}  // namespace

void gl_renderer_set_texture_window_batching(int on) { s_gl.texture_window_batching = on != 0; }
int gl_renderer_texture_window_batching() { return s_gl.texture_window_batching; }
