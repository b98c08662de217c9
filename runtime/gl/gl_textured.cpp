// Textured sprites on the GPU copy of VRAM. The fragment stage does the
// rasteriser's own integer work for each native pixel (texture window,
// 4-bit/8-bit palette or 15-bit fetch from the raw VRAM copy, modulation,
// and the blend with a copy of the destination taken before the draw), so
// both copies agree at any scale, also where blends stack: the surface keeps
// whole 5-bit steps. Texels without and with the semi-transparency bit are
// drawn in two passes: only the second blends, and the stencil (the mask
// bit) takes the texel's own bit.
#include "gl_draw.h"
#include "gl_internal.h"
#include "gl_textured.h"

const char* const kGlSpriteVs =
    "#version 330\n"
    "layout(location = 0) in vec2 a_pos;\n"
    "void main() { gl_Position = vec4(a_pos.x / 512.0 - 1.0, a_pos.y / 256.0 - 1.0, 0.0, 1.0); }\n";

// u_rect (x, y, u, v); u_page (page x, page y, palette x, palette y);
// u_win (u and, u or, v and, v or); u_mod (r, g, b in 1/16, raw);
// u_mode (depth, pass: 1 texels without the bit, 2 with it; blend mode + 1
// or 0; set-mask); u_dest the destination copy, u_dest_off its origin.

const char* const kGlSpriteFs =
    "#version 330\n"
    "uniform usampler2D u_vram;\n"
    "uniform ivec4 u_rect; uniform ivec4 u_page; uniform ivec4 u_win; uniform ivec4 u_mod; uniform ivec4 u_mode;\n"
    "uniform int u_scale; uniform int u_accurate; uniform sampler2D u_dest; uniform ivec2 u_dest_off;\n"
    "out vec4 frag;\n"
    "uint word_at(int x, int y) { return texelFetch(u_vram, ivec2(x & 1023, y & 511), 0).r; }\n"
    "void main() {\n"
    "  ivec2 n = ivec2(gl_FragCoord.xy) / u_scale;\n"
    "  int tu = (u_rect.z + n.x - u_rect.x) & 255, tv = (u_rect.w + n.y - u_rect.y) & 255;\n"
    "  tu = (tu & u_win.x) | u_win.y; tv = (tv & u_win.z) | u_win.w;\n"
    "  int row = u_page.y + tv;\n"
    "  uint t;\n"
    "  if (u_mode.x == 0) {\n"
    "    uint w = word_at(u_page.x + (tu >> 2), row);\n"
    "    t = word_at(u_page.z + int((w >> uint((tu & 3) * 4)) & 15u), u_page.w);\n"
    "  } else if (u_mode.x == 1) {\n"
    "    uint w = word_at(u_page.x + (tu >> 1), row);\n"
    "    t = word_at(u_page.z + int((w >> uint((tu & 1) * 8)) & 255u), u_page.w);\n"
    "  } else {\n"
    "    t = word_at(u_page.x + tu, row);\n"
    "  }\n"
    "  if (t == 0u) discard;\n"
    "  bool stp = (t & 0x8000u) != 0u;\n"
    "  if ((u_mode.y == 1 && stp) || (u_mode.y == 2 && !stp)) discard;\n"
    "  ivec3 k = ivec3(int(t & 31u), int((t >> 5) & 31u), int((t >> 10) & 31u));\n"
    "  if (u_mod.w == 0) k = min((k * u_mod.xyz) >> 4, ivec3(31));\n"
    "  if (u_mode.z != 0) {\n"
    "    vec3 d = texelFetch(u_dest, ivec2(gl_FragCoord.xy) - u_dest_off, 0).rgb;\n"
    "    ivec3 b = ivec3(floor(d * 255.0 + 0.5)) >> 3;\n"
    "    if (u_mode.z == 1) k = (b + k) >> 1;\n"
    "    else if (u_mode.z == 2) k = min(b + k, ivec3(31));\n"
    "    else if (u_mode.z == 3) k = max(b - k, ivec3(0));\n"
    "    else k = min(b + (k >> 2), ivec3(31));\n"
    "  }\n"
    "  vec3 c = u_accurate != 0 ? vec3(k) * (8.0 / 255.0) : vec3(k) / 31.0;\n"
    "  frag = vec4(c, (stp || u_mode.w != 0) ? 1.0 : 0.0);\n"
    "}\n";

namespace {

struct GlSpriteUniforms {
    GLuint prog = 0;
    GLint vram = -1, rect = -1, page = -1, win = -1, mod = -1, mode = -1, scale = -1, accurate = -1, dest = -1,
          dest_off = -1;
};

// The sprite program's uniform locations, looked up for the program they
// belong to (a new context builds a new one).
struct GlTexturedState {
    GlSpriteUniforms u;
};
GlTexturedState g_gltex;

const GlSpriteUniforms& sprite_uniforms() {
    GlSpriteUniforms& u = g_gltex.u;
    if (u.prog == g_gl.sprite_prog) return u;
    const GLuint p = g_gl.sprite_prog;
    auto loc = [p](const char* name) { return g_glp.p_glGetUniformLocation(p, name); };
    u = GlSpriteUniforms{p,
                         loc("u_vram"),
                         loc("u_rect"),
                         loc("u_page"),
                         loc("u_win"),
                         loc("u_mod"),
                         loc("u_mode"),
                         loc("u_scale"),
                         loc("u_accurate"),
                         loc("u_dest"),
                         loc("u_dest_off")};
    return u;
}

bool overlaps(const DirtyRect& a, const DirtyRect& b) {
    return a.valid && b.valid && a.x0 <= b.x1 && b.x0 <= a.x1 && a.y0 <= b.y1 && b.y0 <= a.y1;
}

// Whether any piece of the (wrapping) VRAM area meets `r`.
bool area_meets(unsigned x, unsigned y, int w, int h, const DirtyRect& r) {
    DirtyRect pieces[4];
    const int n = vram_wrapped_pieces(x, y, w, h, pieces);
    for (int i = 0; i < n; ++i)
        if (overlaps(pieces[i], r)) return true;
    return false;
}

}  // namespace

int gl_gpu_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y, uint16_t tpage) {
    const GlPipeline& p = g_glpipe;
    if (!g_gl.sprite_prog || p.tex_filter != 0) return 0;
    if (x < -2048 || x > 2048 || y < -2048 || y > 2048 || w > 1024 || h > 512) return 0;
    if (w <= 0 || h <= 0) return 1;
    // What the sprite may write: the rectangle inside the drawing area.
    DirtyRect dst;
    rect_add(dst, x > p.area_x1 ? x : p.area_x1, y > p.area_y1 ? y : p.area_y1,
             x + w - 1 < p.area_x2 ? x + w - 1 : p.area_x2, y + h - 1 < p.area_y2 ? y + h - 1 : p.area_y2);
    if (!dst.valid) return 1;
    const int depth = ((tpage >> 7) & 3) < 2 ? (tpage >> 7) & 3 : 2;
    const unsigned page_x = unsigned(tpage & 15) * 64, page_y = 256u * ((tpage >> 4) & 1);
    const int page_w = depth == 0 ? 64 : depth == 1 ? 128 : 256, clut_w = depth == 0 ? 16 : 256;
    const unsigned cy = clut_y & 511u;
    // A sprite over its own texels or palette reads what it has just
    // written, row by row: the rasteriser does that one.
    if (area_meets(page_x, page_y, page_w, 256, dst) || (depth < 2 && area_meets(clut_x, cy, clut_w, 1, dst))) return 0;
    // Texels the GPU drew since the last pack (the pending batch included)
    // are packed before they are read.
    if (area_meets(page_x, page_y, page_w, 256, g_glcoh.pack_dirty)) {
        gl_flat_flush(SITE_TEX_PAGE_PACK);
        pack_flush();
    } else if (depth < 2 && area_meets(clut_x, cy, clut_w, 1, g_glcoh.pack_dirty)) {
        gl_flat_flush(SITE_TEX_CLUT_PACK);
        pack_flush();
    }
    gl_flat_flush(SITE_TEX_PENDING);
    if (g_glcoh.up_nrects) flush_cpu_upload();
    const int s = g_gl.hr_scale;
    const int bw = dst.x1 - dst.x0 + 1, bh = dst.y1 - dst.y0 + 1;
    if (p.semi_en) {
        // The blend reads the destination as it was before the draw.
        if (!stage_tex_grow(g_gl.scratch_tex, &g_gl.scratch_w, &g_gl.scratch_h, bw * s, bh * s, "copy/stencil scratch",
                            &g_gl.scratch_refused_logged))
            return 0;
        g_glp.p_glDisable(GL_SCISSOR_TEST);
        g_glp.p_glBindFramebuffer(GL_READ_FRAMEBUFFER, g_gl.hr_fbo);
        g_glp.p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, g_gl.scratch_fbo);
        g_glp.p_glBlitFramebuffer(dst.x0 * s, dst.y0 * s, (dst.x1 + 1) * s, (dst.y1 + 1) * s, 0, 0, bw * s, bh * s,
                                  GL_COLOR_BUFFER_BIT, GL_NEAREST);
        g_glp.p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        g_glp.p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    }
    const GlSpriteUniforms& su = sprite_uniforms();
    gl_surface_begin();
    g_glp.p_glScissor(dst.x0 * s, dst.y0 * s, (dst.x1 - dst.x0 + 1) * s, (dst.y1 - dst.y0 + 1) * s);
    g_glp.p_glUseProgram(g_gl.sprite_prog);
    g_glp.p_glActiveTexture(GL_TEXTURE0);
    g_glp.p_glBindTexture(GL_TEXTURE_2D, g_gl.raw_tex);
    g_glp.p_glUniform1i(su.vram, 0);
    g_glp.p_glActiveTexture(GL_TEXTURE1);
    g_glp.p_glBindTexture(GL_TEXTURE_2D, g_gl.scratch_tex);
    g_glp.p_glActiveTexture(GL_TEXTURE0);
    g_glp.p_glUniform1i(su.dest, 1);
    g_glp.p_glUniform2i(su.dest_off, dst.x0 * s, dst.y0 * s);
    g_glp.p_glUniform4i(su.rect, x, y, u, v);
    g_glp.p_glUniform4i(su.page, int(page_x), int(page_y), clut_x, int(cy));
    g_glp.p_glUniform4i(su.win, ~(p.tw_mask_x * 8) & 255, (p.tw_off_x & p.tw_mask_x) * 8, ~(p.tw_mask_y * 8) & 255,
                        (p.tw_off_y & p.tw_mask_y) * 8);
    g_glp.p_glUniform4i(su.mod, p.mod_r >> 3, p.mod_g >> 3, p.mod_b >> 3, p.mod_raw ? 1 : 0);
    g_glp.p_glUniform1i(su.scale, s);
    g_glp.p_glUniform1i(su.accurate, g_gl_settings.accurate_blend ? 1 : 0);
    g_glp.p_glBindVertexArray(g_gl.blit_vao);
    g_glp.p_glBindBuffer(GL_ARRAY_BUFFER, g_gl.blit_vbo);
    const float l = float(x), t = float(y), r = float(x + w), b = float(y + h);
    const float quad[12] = {l, t, r, t, l, b, r, t, r, b, l, b};
    g_glp.p_glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STREAM_DRAW);
    const int set_mask = p.set_mask ? 1 : 0;
    for (int pass = 1; pass <= 2; ++pass) {
        const bool blended = pass == 2 && p.semi_en;
        glcap_disable_cached(GL_BLEND);
        gl_mask_stencil(pass == 2 || set_mask);
        g_glp.p_glUniform4i(su.mode, depth, pass, blended ? (p.semi_mode & 3) + 1 : 0, set_mask);
        g_glp.p_glDrawArrays(GL_TRIANGLES, 0, 6);
    }
    g_glp.p_glActiveTexture(GL_TEXTURE1);
    g_glp.p_glBindTexture(GL_TEXTURE_2D, 0);
    g_glp.p_glActiveTexture(GL_TEXTURE0);
    g_glp.p_glBindVertexArray(0);
    g_glp.p_glBindBuffer(GL_ARRAY_BUFFER, 0);
    g_glp.p_glUseProgram(0);
    gl_surface_end();
    gpu_changed(COH_DRAW, dst.x0, dst.y0, dst.x1, dst.y1);
    return 1;
}
