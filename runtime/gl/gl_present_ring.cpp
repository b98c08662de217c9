// The present ring: what every GL present drew from where to where, for the
// debug server; one writer (the thread presenting), readers take the hold.
#include <cstdlib>

#include "gl_internal.h"
#include "gl_post_run.h"
#include "gl_render_thread.h"
#include "psx_debug.h"
#include "psx_host_options.h"
#include "psx_host_time.h"

namespace {

// An event's slot is its sequence number modulo this size, so event 4096 overwrites event 0.
constexpr uint64_t kPresRing = 4096;

struct GlPresRing {
    PresEvent ring[kPresRing] = {};
    // Counts events ever appended and never wraps back; it is both the next index and the bound
    // the readers check against.
    uint64_t seq = 0;
    int probe = -1;  // PSX_GL_PRESENT_PROBE, read at the first present
};
GlPresRing s_pres;

// Clamps rather than casts: a plain cast would turn 40000 into -25536, here it becomes 32767.
int16_t i16(int v) { return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

}  // namespace

void pres_ring_append(int kind, int sx, int sy, int sw, int sh, int dx, int dy, int dw, int dh) {
    GlPresRing& r = s_pres;
    if (r.probe < 0) {
        const char* v = psx_host_option("PSX_GL_PRESENT_PROBE");
        r.probe = v && v[0] == '1';
    }
    PresEvent& e = r.ring[r.seq % kPresRing];
    // The slot is reused, so it is cleared first; otherwise a present that takes no probe would
    // show the old event's colours.
    e = PresEvent{};
    e.frame = gl_frame_stamp();
    e.ms = uint32_t(psx_host_mono_ms());
    e.kind = uint8_t(kind);
    e.src[0] = i16(sx), e.src[1] = i16(sy), e.src[2] = i16(sw), e.src[3] = i16(sh);
    e.dst[0] = i16(dx), e.dst[1] = i16(dy), e.dst[2] = i16(dw), e.dst[3] = i16(dh);
    if (r.probe && g_gl.ctx) {
        e.gl_error = uint16_t(g_glp.p_glGetError());
        g_glp.p_glPixelStorei(GL_PACK_ALIGNMENT, 1);
        if (dw > 0 && dh > 0) {
            // Reads the middle of the rectangle just drawn from whatever framebuffer was the draw
            // target: 0, 0, 640, 480 gives pixel 320, 240.
            GLint fb = 0;
            g_glp.p_glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &fb);
            g_glp.p_glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(fb));
            g_glp.p_glReadPixels(dx + dw / 2, dy + dh / 2, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, e.probe_rgb);
        }
        // The source is in unscaled units, so its centre is multiplied up: sx 0, sw 320 at scale 4
        // reads column 640.
        if (kind == 0 && sw > 0 && sh > 0 && g_gl.hr_fbo) {
            g_glp.p_glBindFramebuffer(GL_READ_FRAMEBUFFER, g_gl.hr_fbo);
            g_glp.p_glReadPixels((sx + sw / 2) * g_gl.hr_scale, (sy + sh / 2) * g_gl.hr_scale, 1, 1, GL_RGB,
                                 GL_UNSIGNED_BYTE, e.src_rgb);
            e.src_probed = 1;
        }
        g_glp.p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        g_glp.p_glPixelStorei(GL_PACK_ALIGNMENT, 4);
    }
    ++r.seq;
}

uint64_t gl_renderer_pres_total() {
    GL_RTH_HOLD("pres_total");
    return s_pres.seq;
}

int gl_renderer_pres_get(uint64_t index, PresEvent* out) {
    GL_RTH_HOLD("pres_get");
    // The first bound keeps the subtraction from going below zero. With seq 5000 the readable
    // indices are 904 to 4999; 903 has been overwritten.
    if (!out || index >= s_pres.seq || s_pres.seq - index > kPresRing) return 0;
    *out = s_pres.ring[index % kPresRing];
    return 1;
}

const char* gl_renderer_pres_kind_name(unsigned kind) {
    static const char* const kNames[] = {"vram", "wide", "cpu", "blank", "interp", "stereo", "geometry"};
    return kind < 7 ? kNames[kind] : "?";
}
