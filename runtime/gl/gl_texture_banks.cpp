// Texture banks on the GPU: a plug-in's 16-bit image stands in for VRAM in
// the textured draws of its packets. Each bank becomes an R16UI texture the
// first time a draw selects it (its pixels from the source the mod runtime
// installs) and stays until the bank is forgotten. The textured batches keep
// the bank they began with in their key, so consecutive draws of one bank
// share a batch when the mod runtime lets them, and a batch samples one
// texture. A plain selection reads the palette from the bank too; the
// live-CLUT one reads the title's palette from the CLUT cache.
#include <cstdio>

#include "gl_draw.h"
#include "gl_internal.h"
#include "gl_render_thread.h"
#include "gl_renderer.h"
#include "gl_textured.h"

namespace {

struct GlBanks {
    GLuint tex[65536] = {};
    GLuint selected = 0;
    int live = 0;
    GLuint drawing = 0;
    GlTextureBankOps ops = {};
};
GlBanks s_banks;

void flush_batches() {
    if (gl_flat_pending()) gl_flat_flush(kGlSiteBank);
    gl_tex_flush(kGlSiteBank);
}

GLuint upload(uint32_t bank) {
    uint32_t w = 0, h = 0;
    const uint16_t* pixels = s_banks.ops.pixels ? s_banks.ops.pixels(bank, &w, &h) : nullptr;
    if (!pixels || !w || !h || w > 1024 || h > 512) return 0;
    GLuint t = 0;
    while (g_glp.p_glGetError() != GL_NO_ERROR) {}
    g_glp.p_glActiveTexture(GL_TEXTURE0);
    g_glp.p_glGenTextures(1, &t);
    g_glp.p_glBindTexture(GL_TEXTURE_2D, t);
    g_glp.p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    g_glp.p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    g_glp.p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    g_glp.p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    g_glp.p_glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
    g_glp.p_glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    g_glp.p_glTexImage2D(GL_TEXTURE_2D, 0, GL_R16UI, GLsizei(w), GLsizei(h), 0, GL_RED_INTEGER, GL_UNSIGNED_SHORT,
                         pixels);
    g_glp.p_glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    const bool failed = g_glp.p_glGetError() != GL_NO_ERROR;
    g_glp.p_glBindTexture(GL_TEXTURE_2D, g_gl.raw_tex);
    if (failed) {
        g_glp.p_glDeleteTextures(1, &t);
        return 0;
    }
    return t;
}

}  // namespace

void gl_renderer_set_texture_bank_ops(const GlTextureBankOps* ops) { s_banks.ops = ops ? *ops : GlTextureBankOps{}; }

int gl_renderer_texture_banks_supported() {
    if (!g_gl.ctx || !g_gl.raster_ok || g_gl.hd_native_authority) return 0;
    // Where CPU VRAM is the authority (a netplay match) the GPU's picture
    // is each side's own: banks only for a match whose profile needs them.
    if (!g_gl.cpu_auth_dual) return 1;
    return s_banks.ops.match_needs_banks && s_banks.ops.match_needs_banks() ? 1 : 0;
}

namespace {

int select_bank(uint32_t bank, int live) {
    bank &= 0xFFFF;
    if (!bank) {
        // The render thread may be drawing with the selection.
        if (s_banks.selected) {
            GL_RTH_HOLD("select_texture_bank");
            s_banks.selected = 0, s_banks.live = 0;
        }
        return 1;
    }
    // Banks are the GPU's picture only: where CPU VRAM is the authority
    // (HD-texture mode) the draw keeps the title's texels.
    if (!gl_renderer_texture_banks_supported()) return 0;
    GL_RTH_HOLD(live ? "select_texture_bank_live_clut" : "select_texture_bank");
    GLuint& t = s_banks.tex[bank];
    if (!t) t = upload(bank);
    if (!t) return 0;
    s_banks.selected = t, s_banks.live = live;
    return 1;
}

}  // namespace

int gl_renderer_select_texture_bank(uint32_t bank) { return select_bank(bank, 0); }
int gl_renderer_select_texture_bank_live_clut(uint32_t bank) { return select_bank(bank, 1); }

void gl_renderer_forget_texture_bank_range(uint32_t first, uint32_t count) {
    first &= 0xFFFF;
    if (!first || !count || 65536u - first < count) return;
    GL_RTH_HOLD("forget_texture_bank_range");
    // Queued draws may still name a bank that goes.
    if (g_gl.ctx) flush_batches();
    for (uint32_t b = first; b < first + count; ++b) {
        GLuint& t = s_banks.tex[b];
        if (!t) continue;
        if (t == s_banks.selected) s_banks.selected = 0, s_banks.live = 0;
        if (g_gl.ctx) g_glp.p_glDeleteTextures(1, &t);
        t = 0;
    }
}

GlBankKey gl_bank_key(int semi, int mask_check) {
    GlBankKey k;
    if (!s_banks.selected) return k;
    k.tex = s_banks.selected, k.live = s_banks.live;
    k.alone = !(s_banks.ops.batchable && s_banks.ops.batchable(1, mask_check, semi));
    return k;
}

int gl_bank_clut_row(const GlBankKey& key, uint16_t tpage, uint16_t clut_x, uint16_t clut_y) {
    if (!key.tex) return gl_clut_row(tpage, clut_x, clut_y);
    if (!key.live || ((tpage >> 7) & 3) >= 2) return clut_y & 511;
    gl_clut_set_aside();
    return gl_clut_row(tpage, clut_x, clut_y);
}

void gl_bank_drawing(const GlBankKey& key) { s_banks.drawing = key.tex; }

unsigned gl_texture_source_tex() { return s_banks.drawing ? s_banks.drawing : g_gl.raw_tex; }

void gl_texture_banks_forget_gl() {
    for (GLuint& t : s_banks.tex) t = 0;
    s_banks.selected = 0, s_banks.live = 0, s_banks.drawing = 0;
}
