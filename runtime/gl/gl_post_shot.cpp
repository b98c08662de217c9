// Window readback of the final composition for present shots: what the
// player sees, overlays included, read before the swap.
#include <cstring>
#include <vector>

#include "gl_internal.h"
#include "gl_post.h"
#include "gl_post_run.h"
#include "psx_attach.h"

namespace {

struct GlShotState {
    GlShotOps ops{};
    std::vector<uint8_t> rows, flipped;  // the composition thread's buffers
};
GlShotState g_glshot;

}  // namespace

bool gl_renderer_attach_shots(const GlShotOps* ops) { return psx_ops_attach(g_glshot.ops, ops, "GL present shots"); }

int gl_present_shot_due() { return g_glshot.ops.wanted && g_glshot.ops.wanted() ? 1 : 0; }

void gl_present_shot_readback(int W, int H) {
    GlShotState& s = g_glshot;
    if (!s.ops.wanted || !g_gl.ctx || W <= 0 || H <= 0 || !s.ops.wanted()) return;
    const size_t row = size_t(W) * 3, need = row * size_t(H);
    s.rows.resize(need);
    s.flipped.resize(need);
    GLint fb = 0;
    g_glp.p_glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &fb);
    g_glp.p_glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(fb));
    g_glp.p_glPixelStorei(GL_PACK_ALIGNMENT, 1);
    g_glp.p_glReadPixels(0, 0, W, H, GL_RGB, GL_UNSIGNED_BYTE, s.rows.data());
    g_glp.p_glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // GL gives the bottom row first.
    for (int y = 0; y < H; ++y) std::memcpy(&s.flipped[size_t(y) * row], &s.rows[size_t(H - 1 - y) * row], row);
    s.ops.frame(s.flipped.data(), W, H);
}
