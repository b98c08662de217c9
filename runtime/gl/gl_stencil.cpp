// Stencil bit 0 of the VRAM surface (the mask bit check-mask tests) rebuilt
// from the colour alpha where it may have fallen behind it. A level change
// carries the picture's detail over in colour only, so inside those
// rectangles the samples' alpha, not the restaged native pixel, says which
// are masked; samples an upload writes directly and a render pass's restore
// leave it behind too. The rebuild waits until a draw checks the mask,
// covers only the stale rectangle, and runs in tiles of at most 2048 x 2048
// so the scratch stays small. Bit 1 (the bloom class) is never touched.
#include <algorithm>

#include "gl_internal.h"

namespace {

constexpr int kTile = 2048;

struct GlStencilState {
    int valid = 1;  // bit 0 agrees with the alpha everywhere
    DirtyRect stale;  // native VRAM pixels where it may not
    uint64_t rebuilds = 0, tiles = 0;
};
GlStencilState g_glstencil;

// Bit 0 of the tiles of (x, y, w, h) in the surface, from the alpha copied
// into the scratch a tile at a time.
void rebuild_tiled(GLuint fbo, int tw, int th, int x, int y, int w, int h) {
    GlStencilTile tiles[kStencilTilesMax];
    const int n = gl_stencil_tiles(tw, th, x, y, w, h, tiles, kStencilTilesMax);
    if (!n) return;
    if (!stage_tex_grow(g_gl.scratch_tex, &g_gl.scratch_w, &g_gl.scratch_h, std::min(w, kTile), std::min(h, kTile),
                        "copy/stencil scratch", &g_gl.scratch_refused_logged))
        return;
    for (int i = 0; i < n; ++i) {
        const GlStencilTile& t = tiles[i];
        glcap_disable(GL_SCISSOR_TEST);
        g_glp.p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
        g_glp.p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, g_gl.scratch_fbo);
        g_glp.p_glBlitFramebuffer(t.x, t.y, t.x + t.w, t.y + t.h, 0, 0, t.w, t.h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        g_glp.p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        g_glp.p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        g_glp.p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        g_glp.p_glViewport(0, 0, tw, th);
        g_glp.p_glEnable(GL_SCISSOR_TEST);
        g_glp.p_glScissor(t.x, t.y, t.w, t.h);
        glcap_disable_cached(GL_BLEND);
        glcap_enable(GL_STENCIL_TEST);
        g_glp.p_glStencilMask(1);
        g_glp.p_glClearStencil(0);
        g_glp.p_glClear(GL_STENCIL_BUFFER_BIT);
        g_glp.p_glStencilFunc(GL_ALWAYS, 1, 1);
        g_glp.p_glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
        g_glp.p_glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        g_glp.p_glUseProgram(g_gl.stencil_prog);
        g_glp.p_glActiveTexture(GL_TEXTURE0);
        g_glp.p_glBindTexture(GL_TEXTURE_2D, g_gl.scratch_tex);
        g_glp.p_glUniform1i(g_glu.stencil_src, 0);
        g_glp.p_glUniform2i(g_glu.stencil_off, t.x, t.y);
        g_glp.p_glBindVertexArray(g_gl.empty_vao);
        g_glp.p_glDrawArrays(GL_TRIANGLES, 0, 3);
        g_glp.p_glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        ++g_glstencil.tiles;
    }
    g_glp.p_glUniform2i(g_glu.stencil_off, 0, 0);
    glcap_disable_cached(GL_STENCIL_TEST);
    g_glp.p_glStencilMask(0xFF);
    g_glp.p_glDisable(GL_SCISSOR_TEST);
    g_glp.p_glBindVertexArray(0);
    g_glp.p_glUseProgram(0);
    g_glp.p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

}  // namespace

int gl_stencil_tiles(int tw, int th, int x, int y, int w, int h, GlStencilTile* out, int max) {
    if (x < 0) w += x, x = 0;
    if (y < 0) h += y, y = 0;
    w = std::min(w, tw - x), h = std::min(h, th - y);
    if (w <= 0 || h <= 0) return 0;
    int n = 0;
    for (int ty = y; ty < y + h; ty += kTile)
        for (int tx = x; tx < x + w; tx += kTile) {
            if (n < max) out[n] = {tx, ty, std::min(kTile, x + w - tx), std::min(kTile, y + h - ty)};
            ++n;
        }
    return n;
}

void gl_stencil_rebuild_rect(GLuint fbo, int tw, int th, int x, int y, int w, int h) {
    rebuild_tiled(fbo, tw, th, x, y, w, h);
}

void gl_stencil_stale_add(int x0, int y0, int x1, int y1) {
    rect_add(g_glstencil.stale, x0, y0, x1, y1);
    if (g_glstencil.stale.valid) g_glstencil.valid = 0;
}

void gl_stencil_rebuild_if_stale() {
    GlStencilState& st = g_glstencil;
    if (st.valid || !g_gl.raster_ok) return;
    if (st.stale.valid) {
        const int s = g_gl.hr_scale;
        const DirtyRect& r = st.stale;
        rebuild_tiled(g_gl.hr_fbo, 1024 * s, 512 * s, r.x0 * s, r.y0 * s, (r.x1 - r.x0 + 1) * s, (r.y1 - r.y0 + 1) * s);
        ++st.rebuilds;
    }
    st.stale = DirtyRect{};
    st.valid = 1;
}

int gl_stencil_valid() { return g_glstencil.valid; }

uint64_t gl_stencil_rebuilds() { return g_glstencil.rebuilds; }

void gl_stencil_reset() { g_glstencil = GlStencilState{}; }
