// Window readback of the final composition for present shots and the frame
// capture: what the player sees, overlays included, read before the swap.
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
    std::vector<uint8_t> cap_rows, cap_flipped;  // the capture's, following the window size
};
GlShotState g_glshot;

}  // namespace

bool gl_renderer_attach_shots(const GlShotOps* ops) { return psx_ops_attach(g_glshot.ops, ops, "GL present shots"); }

int gl_present_shot_due() { return g_glshot.ops.wanted && g_glshot.ops.wanted() ? 1 : 0; }

int gl_present_capture_due() { return g_glshot.ops.capture_wanted && g_glshot.ops.capture_wanted() ? 1 : 0; }

int gl_renderer_window_captures() { return g_glshot.ops.capture_frame && gl_renderer_presents_to_window() ? 1 : 0; }

namespace {

// The window as composed, top row first (GL gives the bottom row first).
void read_window(int W, int H, std::vector<uint8_t>* rows, std::vector<uint8_t>* flipped) {
    const size_t row = size_t(W) * 3, need = row * size_t(H);
    rows->resize(need);
    flipped->resize(need);
    GLint fb = 0;
    g_glp.p_glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &fb);
    g_glp.p_glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(fb));
    g_glp.p_glPixelStorei(GL_PACK_ALIGNMENT, 1);
    g_glp.p_glReadPixels(0, 0, W, H, GL_RGB, GL_UNSIGNED_BYTE, rows->data());
    g_glp.p_glPixelStorei(GL_PACK_ALIGNMENT, 4);
    for (int y = 0; y < H; ++y) std::memcpy(&(*flipped)[size_t(y) * row], &(*rows)[size_t(H - 1 - y) * row], row);
}

}  // namespace

void gl_present_shot_readback(int W, int H) {
    GlShotState& s = g_glshot;
    if (!s.ops.wanted || !g_gl.ctx || W <= 0 || H <= 0) return;
    if (s.ops.wanted()) {
        read_window(W, H, &s.rows, &s.flipped);
        s.ops.frame(s.flipped.data(), W, H);
    }
    if (s.ops.capture_wanted()) {
        read_window(W, H, &s.cap_rows, &s.cap_flipped);
        s.ops.capture_frame(s.cap_flipped.data(), W, H);
    }
}
