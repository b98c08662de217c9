// Textured sprites (plain and scaled) and triangles on the GPU copy of VRAM.
// The fragment stage does the rasteriser's own work for each native pixel
// (a triangle's walk, texture window,
// 4-bit/8-bit palette or 15-bit fetch from the raw VRAM copy, modulation,
// and the blend with a copy of the destination taken before the draw), so
// both copies agree at any scale, also where blends stack: the surface keeps
// whole 5-bit steps. Texels without and with the semi-transparency bit are
// drawn in two passes: only the second blends, and the stencil (the mask
// bit) takes the texel's own bit.
#include "gl_draw.h"
#include "gl_internal.h"
#include "gl_renderer.h"
#include "gl_textured.h"
#include "sw_renderer.h"

const char* const kGlSpriteVs =
    "#version 330\n"
    "layout(location = 0) in vec2 a_pos;\n"
    "void main() { gl_Position = vec4(a_pos.x / 512.0 - 1.0, a_pos.y / 256.0 - 1.0, 0.0, 1.0); }\n";

// u_kind: 0 sprite, 1 scaled sprite, 2 flat triangle, 3 shaded triangle.
// u_rect (x, y, u, v) of a sprite; u_size (w, h, u1 - u0, v1 - v0) of a
// scaled one; a triangle's positions in u_tpa (x0, y0, x1, y1) and u_tpb.xy,
// texture coordinates in u_tpb.zw and u_tuv (u1, v1, u2, v2), 5-bit colours
// in u_tc0-2; u_page (page x, page y, palette x, palette y);
// u_win (u and, u or, v and, v or); u_mod (r, g, b in 1/16, raw);
// u_mode (depth, pass: 1 texels without the bit, 2 with it; blend mode + 1
// or 0; set-mask); u_dest the destination copy, u_dest_off its origin.
//
// A triangle rebuilds the rasteriser's walk for its native pixel: its
// 32.32 span ends, the float edge and span interpolation of u, v and the
// colours, truncated. Every product goes through keep() before it is
// added, so no compiler fuses the two into one rounding the rasteriser
// does not make (u_nofuse is 0).

const char* const kGlSpriteFs =
    "#version 330\n"
    "uniform usampler2D u_vram;\n"
    "uniform int u_kind; uniform ivec4 u_rect; uniform ivec4 u_size;\n"
    "uniform ivec4 u_tpa; uniform ivec4 u_tpb; uniform ivec4 u_tuv; uniform ivec4 u_tc0; uniform ivec4 u_tc1;\n"
    "uniform ivec4 u_tc2; uniform int u_nofuse;\n"
    "ivec2 P[3], UV[3]; ivec3 C[3];\n"
    "uniform ivec4 u_page; uniform ivec4 u_win; uniform ivec4 u_mod; uniform ivec4 u_mode;\n"
    "uniform int u_scale; uniform int u_accurate; uniform sampler2D u_dest; uniform ivec2 u_dest_off;\n"
    "out vec4 frag;\n"
    "uint word_at(int x, int y) { return texelFetch(u_vram, ivec2(x & 1023, y & 511), 0).r; }\n"
    "vec4 keep(vec4 x) { return uintBitsToFloat(floatBitsToUint(x) ^ uint(u_nofuse)); }\n"
    "float keep(float x) { return uintBitsToFloat(floatBitsToUint(x) ^ uint(u_nofuse)); }\n"
    "int ceil_div(int n, int d) { return n >= 0 ? (n + d - 1) / d : -((-n) / d); }\n"
    "int edge_col(ivec2 a, ivec2 b, int y) { return a.x + ceil_div((b.x - a.x) * (y - a.y), max(b.y - a.y, 1)); }\n"
    "int div0(int n, int d) { return n >= 0 ? n / d : -((-n) / d); }\n"
    "vec4 attr_a(int i) { return vec4(vec2(UV[i]), vec2(C[i].xy)); }\n"
    "float edge_t(int a, int b, int y) { return float(y - P[a].y) / float(P[b].y - P[a].y); }\n"
    "bool tri_walk(ivec2 p, out ivec2 uv, out ivec3 m) {\n"
    "  uv = ivec2(0); m = ivec3(16);\n"
    "  P = ivec2[3](u_tpa.xy, u_tpa.zw, u_tpb.xy); UV = ivec2[3](u_tpb.zw, u_tuv.xy, u_tuv.zw);\n"
    "  C = ivec3[3](u_tc0.xyz, u_tc1.xyz, u_tc2.xyz);\n"
    "  int a = 0, b = 1, c = 2, t;\n"
    "  if (P[b].y < P[a].y) { t = a; a = b; b = t; }\n"
    "  if (P[c].y < P[b].y) { t = b; b = c; c = t; }\n"
    "  if (P[b].y < P[a].y) { t = a; a = b; b = t; }\n"
    "  int y = p.y;\n"
    "  if (y < P[a].y || y >= P[c].y) return false;\n"
    "  int s0 = y < P[b].y ? a : b, s1 = y < P[b].y ? b : c;\n"
    "  int cl = edge_col(P[a], P[c], y), cs = edge_col(P[s0], P[s1], y);\n"
    "  if (cl == cs) return false;\n"
    "  int xl = min(cl, cs), xr = max(cl, cs);\n"
    "  if (p.x < xl || p.x >= xr) return false;\n"
    "  float tl = edge_t(a, c, y), ts = edge_t(s0, s1, y);\n"
    "  vec4 el = keep((attr_a(c) - attr_a(a)) * tl) + attr_a(a);\n"
    "  vec4 es = keep((attr_a(s1) - attr_a(s0)) * ts) + attr_a(s0);\n"
    "  float bl = keep(float(C[c].z - C[a].z) * tl) + float(C[a].z);\n"
    "  float bs = keep(float(C[s1].z - C[s0].z) * ts) + float(C[s0].z);\n"
    "  vec4 l = cl < cs ? el : es, r = cl < cs ? es : el;\n"
    "  float lb = cl < cs ? bl : bs, rb = cl < cs ? bs : bl;\n"
    "  float s = float(p.x - xl) / float(max(xr - xl, 1));\n"
    "  vec4 f = keep(s * (r - l)) + l;\n"
    "  uv = ivec2(f.xy) & 255;\n"
    "  m = clamp(ivec3(int(f.z), int(f.w), int(keep(s * (rb - lb)) + lb)), 0, 31);\n"
    "  return true;\n"
    "}\n"
    "void main() {\n"
    "  ivec2 n = ivec2(gl_FragCoord.xy) / u_scale;\n"
    "  int tu, tv;\n"
    "  ivec3 m = u_mod.xyz;\n"
    "  if (u_kind == 0) {\n"
    "    tu = (u_rect.z + n.x - u_rect.x) & 255; tv = (u_rect.w + n.y - u_rect.y) & 255;\n"
    "  } else if (u_kind == 1) {\n"
    "    tu = (u_rect.z + div0((n.x - u_rect.x) * u_size.z, u_size.x)) & 255;\n"
    "    tv = (u_rect.w + div0((n.y - u_rect.y) * u_size.w, u_size.y)) & 255;\n"
    "  } else {\n"
    "    ivec2 uv; ivec3 sm;\n"
    "    if (!tri_walk(n, uv, sm)) discard;\n"
    "    tu = uv.x; tv = uv.y;\n"
    "    if (u_kind == 3) m = sm;\n"
    "  }\n"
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
    "  if (u_mod.w == 0) k = min((k * m) >> 4, ivec3(31));\n"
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
    GLint vram = -1, kind = -1, rect = -1, size = -1, tpa = -1, tpb = -1, tuv = -1, tc[3] = {-1, -1, -1}, nofuse = -1,
          page = -1, win = -1, mod = -1, mode = -1, scale = -1, accurate = -1, dest = -1, dest_off = -1;
};

// The textured program's uniform locations, looked up for the program they
// belong to (a new context builds a new one), and the draws it has made.
struct GlTexturedState {
    GlSpriteUniforms u;
    uint64_t gpu_draws[4] = {};  // by kind
};
GlTexturedState g_gltex;

const GlSpriteUniforms& sprite_uniforms() {
    GlSpriteUniforms& u = g_gltex.u;
    if (u.prog == g_gl.sprite_prog) return u;
    const GLuint p = g_gl.sprite_prog;
    auto loc = [p](const char* name) { return g_glp.p_glGetUniformLocation(p, name); };
    u = GlSpriteUniforms{p,
                         loc("u_vram"),
                         loc("u_kind"),
                         loc("u_rect"),
                         loc("u_size"),
                         loc("u_tpa"),
                         loc("u_tpb"),
                         loc("u_tuv"),
                         {loc("u_tc0"), loc("u_tc1"), loc("u_tc2")},
                         loc("u_nofuse"),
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

enum : int { KIND_SPRITE = 0, KIND_SCALED = 1, KIND_FLAT_TRI = 2, KIND_SHADED_TRI = 3 };

// One textured draw: the box it may cover (native pixels, inclusive, before
// the drawing area cuts it) and what its kind samples with.
struct TexDraw {
    int kind = KIND_SPRITE;
    int x0 = 0, y0 = 0, x1 = -1, y1 = -1;
    int rect[4] = {}, size[4] = {};
    int tp[6] = {}, tuv[6] = {}, tc[9] = {};
    int raw = 0;
    uint16_t clut_x = 0, clut_y = 0, tpage = 0;
};

bool in_reach(int v) { return v >= -2048 && v <= 2048; }

// Draws `d` in the current state; 0 when it must take the interim way.
int draw_textured(const TexDraw& d) {
    const GlPipeline& p = g_glpipe;
    // A texture replacement staged for this draw lives in the rasteriser's
    // own texels, not in the raw VRAM copy.
    if (!g_gl.sprite_prog || p.tex_filter != 0 || sw_replacement_staged()) return 0;
    // What the draw may write: its box inside the drawing area.
    DirtyRect dst;
    rect_add(dst, d.x0 > p.area_x1 ? d.x0 : p.area_x1, d.y0 > p.area_y1 ? d.y0 : p.area_y1,
             d.x1 < p.area_x2 ? d.x1 : p.area_x2, d.y1 < p.area_y2 ? d.y1 : p.area_y2);
    if (!dst.valid) return 1;
    const uint16_t tpage = d.tpage;
    const int depth = ((tpage >> 7) & 3) < 2 ? (tpage >> 7) & 3 : 2;
    const unsigned page_x = unsigned(tpage & 15) * 64, page_y = 256u * ((tpage >> 4) & 1);
    const int page_w = depth == 0 ? 64 : depth == 1 ? 128 : 256, clut_w = depth == 0 ? 16 : 256;
    const unsigned cy = d.clut_y & 511u;
    // A draw over its own texels or palette reads what it has just
    // written, row by row: the rasteriser does that one.
    if (area_meets(page_x, page_y, page_w, 256, dst) || (depth < 2 && area_meets(d.clut_x, cy, clut_w, 1, dst)))
        return 0;
    // Texels the GPU drew since the last pack (the pending batch included)
    // are packed before they are read.
    if (area_meets(page_x, page_y, page_w, 256, g_glcoh.pack_dirty)) {
        gl_flat_flush(SITE_TEX_PAGE_PACK);
        pack_flush();
    } else if (depth < 2 && area_meets(d.clut_x, cy, clut_w, 1, g_glcoh.pack_dirty)) {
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
    g_glp.p_glScissor(dst.x0 * s, dst.y0 * s, bw * s, bh * s);
    g_glp.p_glUseProgram(g_gl.sprite_prog);
    g_glp.p_glActiveTexture(GL_TEXTURE0);
    g_glp.p_glBindTexture(GL_TEXTURE_2D, g_gl.raw_tex);
    g_glp.p_glUniform1i(su.vram, 0);
    g_glp.p_glActiveTexture(GL_TEXTURE1);
    g_glp.p_glBindTexture(GL_TEXTURE_2D, g_gl.scratch_tex);
    g_glp.p_glActiveTexture(GL_TEXTURE0);
    g_glp.p_glUniform1i(su.dest, 1);
    g_glp.p_glUniform2i(su.dest_off, dst.x0 * s, dst.y0 * s);
    g_glp.p_glUniform1i(su.kind, d.kind);
    g_glp.p_glUniform4i(su.rect, d.rect[0], d.rect[1], d.rect[2], d.rect[3]);
    g_glp.p_glUniform4i(su.size, d.size[0], d.size[1], d.size[2], d.size[3]);
    if (d.kind >= KIND_FLAT_TRI) {
        g_glp.p_glUniform4i(su.tpa, d.tp[0], d.tp[1], d.tp[2], d.tp[3]);
        g_glp.p_glUniform4i(su.tpb, d.tp[4], d.tp[5], d.tuv[0], d.tuv[1]);
        g_glp.p_glUniform4i(su.tuv, d.tuv[2], d.tuv[3], d.tuv[4], d.tuv[5]);
        for (int i = 0; i < 3; ++i) g_glp.p_glUniform4i(su.tc[i], d.tc[3 * i], d.tc[3 * i + 1], d.tc[3 * i + 2], 0);
        g_glp.p_glUniform1i(su.nofuse, 0);
    }
    g_glp.p_glUniform4i(su.page, int(page_x), int(page_y), d.clut_x, int(cy));
    g_glp.p_glUniform4i(su.win, ~(p.tw_mask_x * 8) & 255, (p.tw_off_x & p.tw_mask_x) * 8, ~(p.tw_mask_y * 8) & 255,
                        (p.tw_off_y & p.tw_mask_y) * 8);
    g_glp.p_glUniform4i(su.mod, p.mod_r >> 3, p.mod_g >> 3, p.mod_b >> 3, d.raw);
    g_glp.p_glUniform1i(su.scale, s);
    g_glp.p_glUniform1i(su.accurate, g_gl_settings.accurate_blend ? 1 : 0);
    g_glp.p_glBindVertexArray(g_gl.blit_vao);
    g_glp.p_glBindBuffer(GL_ARRAY_BUFFER, g_gl.blit_vbo);
    const float l = float(dst.x0), t = float(dst.y0), r = float(dst.x1 + 1), b = float(dst.y1 + 1);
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
    ++g_gltex.gpu_draws[d.kind];
    return 1;
}

}  // namespace

int gl_gpu_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y, uint16_t tpage) {
    if (!in_reach(x) || !in_reach(y) || w > 1024 || h > 512) return 0;
    if (w <= 0 || h <= 0) return 1;
    TexDraw d;
    d.kind = KIND_SPRITE;
    d.x0 = x, d.y0 = y, d.x1 = x + w - 1, d.y1 = y + h - 1;
    d.rect[0] = x, d.rect[1] = y, d.rect[2] = u, d.rect[3] = v;
    d.raw = g_glpipe.mod_raw ? 1 : 0;
    d.clut_x = clut_x, d.clut_y = clut_y, d.tpage = tpage;
    return draw_textured(d);
}

int gl_gpu_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                uint16_t clut_y, uint16_t tpage) {
    if (!in_reach(x) || !in_reach(y) || w > 1024 || h > 512 || !in_reach(u0) || !in_reach(v0) || !in_reach(u1) ||
        !in_reach(v1))
        return 0;
    if (w < 1 || h < 1) return 1;
    TexDraw d;
    d.kind = KIND_SCALED;
    d.x0 = x, d.y0 = y, d.x1 = x + w - 1, d.y1 = y + h - 1;
    d.rect[0] = x, d.rect[1] = y, d.rect[2] = u0, d.rect[3] = v0;
    d.size[0] = w, d.size[1] = h, d.size[2] = u1 - u0, d.size[3] = v1 - v0;
    d.raw = g_glpipe.mod_raw ? 1 : 0;
    d.clut_x = clut_x, d.clut_y = clut_y, d.tpage = tpage;
    return draw_textured(d);
}

int gl_gpu_textured_triangle(const int xs[3], const int ys[3], const int us[3], const int vs[3],
                             const uint32_t* colours, uint16_t clut_x, uint16_t clut_y, uint16_t tpage, int raw) {
    // Perspective-correct texturing is the rasteriser's own.
    if (g_glpipe.pq_valid) return 0;
    for (int i = 0; i < 3; ++i)
        if (!in_reach(xs[i]) || !in_reach(ys[i]) || !in_reach(us[i]) || !in_reach(vs[i])) return 0;
    // Collinear corners draw nothing.
    if (int64_t(xs[2] - xs[0]) * (ys[1] - ys[0]) == int64_t(ys[2] - ys[0]) * (xs[1] - xs[0])) return 1;
    TexDraw d;
    d.kind = colours ? KIND_SHADED_TRI : KIND_FLAT_TRI;
    d.x0 = d.x1 = xs[0], d.y0 = d.y1 = ys[0];
    for (int i = 0; i < 3; ++i) {
        d.x0 = xs[i] < d.x0 ? xs[i] : d.x0, d.x1 = xs[i] > d.x1 ? xs[i] : d.x1;
        d.y0 = ys[i] < d.y0 ? ys[i] : d.y0, d.y1 = ys[i] > d.y1 ? ys[i] : d.y1;
        d.tp[2 * i] = xs[i], d.tp[2 * i + 1] = ys[i];
        d.tuv[2 * i] = us[i], d.tuv[2 * i + 1] = vs[i];
        for (int c = 0; c < 3 && colours; ++c) d.tc[3 * i + c] = int((colours[i] >> (8 * c + 3)) & 31);
    }
    // Spans end before the rightmost column and the last row.
    d.x1 -= 1, d.y1 -= 1;
    d.raw = raw ? 1 : 0;
    d.clut_x = clut_x, d.clut_y = clut_y, d.tpage = tpage;
    return draw_textured(d);
}

uint64_t gl_renderer_textured_gpu_draws(uint64_t by_kind[4]) {
    uint64_t sum = 0;
    for (int k = 0; k < 4; ++k) {
        if (by_kind) by_kind[k] = g_gltex.gpu_draws[k];
        sum += g_gltex.gpu_draws[k];
    }
    return sum;
}
