// Texture banks on the GPU: a plug-in's 16-bit image stands in for VRAM in
// the textured draws of its packets. Each bank becomes an R16UI texture the
// first time a draw selects it (its pixels from the source the mod runtime
// installs) and stays until the bank is forgotten; the textured batches are
// flushed at every change of selection, so a batch samples one texture.
#include <cstdio>

#include "gl_draw.h"
#include "gl_internal.h"
#include "gl_render_thread.h"
#include "gl_renderer.h"

namespace {

constexpr uint32_t kSiteBank = 6629;

struct GlBanks {
    GLuint tex[65536] = {};
    GLuint selected = 0;
    GlTextureBankSource source = nullptr;
};
GlBanks s_banks;

void flush_batches() {
    if (gl_flat_pending()) gl_flat_flush(kSiteBank);
    gl_tex_flush(kSiteBank);
}

GLuint upload(uint32_t bank) {
    uint32_t w = 0, h = 0;
    const uint16_t* pixels = s_banks.source ? s_banks.source(bank, &w, &h) : nullptr;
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

void gl_renderer_set_texture_bank_source(GlTextureBankSource source) { s_banks.source = source; }

int gl_renderer_texture_banks_supported() {
    return g_gl.ctx && g_gl.raster_ok && !g_gl.hd_native_authority && !g_gl.cpu_auth_dual ? 1 : 0;
}

int gl_renderer_select_texture_bank(uint32_t bank) {
    bank &= 0xFFFF;
    if (!bank) {
        if (s_banks.selected) {
            GL_RTH_HOLD("select_texture_bank");
            flush_batches();
        }
        s_banks.selected = 0;
        return 1;
    }
    // Banks are the GPU's picture only: where CPU VRAM is the authority
    // (HD-texture mode, a netplay match) the draw keeps the title's texels.
    if (!gl_renderer_texture_banks_supported()) return 0;
    GL_RTH_HOLD("select_texture_bank");
    GLuint& t = s_banks.tex[bank];
    if (!t) t = upload(bank);
    if (!t) return 0;
    if (t != s_banks.selected) flush_batches();
    s_banks.selected = t;
    return 1;
}

void gl_renderer_forget_texture_bank_range(uint32_t first, uint32_t count) {
    first &= 0xFFFF;
    if (!first || !count || 65536u - first < count) return;
    GL_RTH_HOLD("forget_texture_bank_range");
    if (g_gl.ctx) flush_batches();
    for (uint32_t b = first; b < first + count; ++b) {
        GLuint& t = s_banks.tex[b];
        if (!t) continue;
        if (t == s_banks.selected) s_banks.selected = 0;
        if (g_gl.ctx) g_glp.p_glDeleteTextures(1, &t);
        t = 0;
    }
}

unsigned gl_texture_source_tex() { return s_banks.selected ? s_banks.selected : g_gl.raw_tex; }

void gl_texture_banks_forget_gl() {
    for (GLuint& t : s_banks.tex) t = 0;
    s_banks.selected = 0;
}
