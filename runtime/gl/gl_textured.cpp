// Textured sprites (plain and scaled) and triangles on the GPU copy of VRAM,
// collected in the textured batch. The fragment stage does the rasteriser's
// own work for each native pixel (a triangle's walk, texture window, 4-bit/
// 8-bit palette or 15-bit fetch from the raw VRAM copy, modulation, and the
// blend with a copy of the destination taken before the batch), so both
// copies agree at any scale, also where blends stack: the surface keeps
// whole 5-bit steps. Texels without and with the semi-transparency bit are
// drawn in two passes: only the second blends, and the stencil (the mask
// bit) takes the texel's own bit. Because of the copy and the two passes,
// the primitives of one batch never overlap: one that meets an earlier one
// flushes the batch first.
#include <cstring>

#include "gl_draw.h"
#include "gl_internal.h"
#include "gl_render_thread.h"
#include "gl_renderer.h"
#include "gl_textured.h"
#include "sw_renderer.h"

// Each primitive is one quad of six vertices: the vertex stage names its
// record by the vertex number.
const char* const kGlSpriteVs =
    "#version 330\n"
    "layout(location = 0) in vec2 a_pos;\n"
    "flat out int v_prim;\n"
    "void main() {\n"
    "  v_prim = gl_VertexID / 6;\n"
    "  gl_Position = vec4(a_pos.x / 512.0 - 1.0, a_pos.y / 256.0 - 1.0, 0.0, 1.0);\n"
    "}\n";

// A primitive's record (row v_prim of u_rec, twelve ivec4): 0 (kind: 0
// sprite, 1 scaled sprite, 2 flat triangle, 3 shaded triangle; depth; raw;
// a precise 3D triangle);
// 1 (x, y, u, v) of a sprite; 2 (w, h, u1 - u0, v1 - v0) of a scaled one; a
// triangle's positions in 3 (x0, y0, x1, y1) and 4.xy, texture coordinates
// in 4.zw and 5 (u1, v1, u2, v2), 5-bit colours in 6-8; 9 (page x, page y,
// palette x, palette y); 10 the modulation (r, g, b in 1/16); 11 the texture
// window (u and, u or, v and, v or); 12 a triangle's perspective weights (as
// float bits) and whether it has them. u_mode (pass: 1 texels without the bit,
// 2 with it; blend mode + 1 or 0; set-mask; 2 for the bloom class's mark
// pass, which keeps 3D primitives and, with pass 2, bit-15 texels); u_dest the destination copy,
// u_dest_off its origin.
//
// A triangle rebuilds the rasteriser's walk for its native pixel: its
// 32.32 span ends, the float edge and span interpolation of u, v and the
// colours, truncated. Every product goes through keep() before it is
// added, so no compiler fuses the two into one rounding the rasteriser
// does not make (u_nofuse is 0).

const char* const kGlSpriteFs =
    "#version 330\n"
    "flat in int v_prim;\n"
    "uniform usampler2D u_vram; uniform isampler2D u_rec; uniform int u_nofuse;\n"
    "uniform ivec4 u_mode;\n"
    "uniform int u_scale; uniform int u_accurate; uniform sampler2D u_dest; uniform ivec2 u_dest_off;\n"
    "out vec4 frag;\n"
    "ivec2 P[3], UV[3]; ivec3 C[3];\n"
    "ivec4 rec(int i) { return texelFetch(u_rec, ivec2(i, v_prim), 0); }\n"
    "uint word_at(int x, int y) { return texelFetch(u_vram, ivec2(x & 1023, y & 511), 0).r; }\n"
    "vec4 keep(vec4 x) { return uintBitsToFloat(floatBitsToUint(x) ^ uint(u_nofuse)); }\n"
    "vec3 keep(vec3 x) { return uintBitsToFloat(floatBitsToUint(x) ^ uint(u_nofuse)); }\n"
    "float keep(float x) { return uintBitsToFloat(floatBitsToUint(x) ^ uint(u_nofuse)); }\n"
    "int f2i(float f) { return f > -2147483904.0 && f < 2147483648.0 ? int(f) : 0; }\n"
    "vec3 PQ[3];\n"
    "int ceil_div(int n, int d) { return n >= 0 ? (n + d - 1) / d : -((-n) / d); }\n"
    "int edge_col(ivec2 a, ivec2 b, int y) { return a.x + ceil_div((b.x - a.x) * (y - a.y), max(b.y - a.y, 1)); }\n"
    "int div0(int n, int d) { return n >= 0 ? n / d : -((-n) / d); }\n"
    "vec4 attr_a(int i) { return vec4(vec2(UV[i]), vec2(C[i].xy)); }\n"
    "float edge_t(int a, int b, int y) { return float(y - P[a].y) / float(P[b].y - P[a].y); }\n"
    "bool tri_walk(ivec2 p, out ivec2 uv, out ivec3 m) {\n"
    "  uv = ivec2(0); m = ivec3(16);\n"
    "  ivec4 ta = rec(3), tb = rec(4), tu = rec(5);\n"
    "  P = ivec2[3](ta.xy, ta.zw, tb.xy); UV = ivec2[3](tb.zw, tu.xy, tu.zw);\n"
    "  C = ivec3[3](rec(6).xyz, rec(7).xyz, rec(8).xyz);\n"
    "  ivec4 pr = rec(12);\n"
    "  vec3 q = intBitsToFloat(pr.xyz);\n"
    "  vec3 qu = keep(vec3(UV[0].x, UV[1].x, UV[2].x) * q), qv = keep(vec3(UV[0].y, UV[1].y, UV[2].y) * q);\n"
    "  for (int i = 0; i < 3; ++i) PQ[i] = vec3(q[i], qu[i], qv[i]);\n"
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
    "  if (pr.w != 0) {\n"
    "    vec3 ga = keep((PQ[c] - PQ[a]) * tl) + PQ[a], gs = keep((PQ[s1] - PQ[s0]) * ts) + PQ[s0];\n"
    "    vec3 L = cl < cs ? ga : gs, R = cl < cs ? gs : ga;\n"
    "    vec3 g = keep(s * (R - L)) + L;\n"
    "    if (g.x > 1e-12) f.xy = vec2(g.y / g.x, g.z / g.x);\n"
    "  }\n"
    "  uv = ivec2(f2i(f.x), f2i(f.y)) & 255;\n"
    "  m = clamp(ivec3(int(f.z), int(f.w), int(keep(s * (rb - lb)) + lb)), 0, 31);\n"
    "  return true;\n"
    "}\n"
    "void main() {\n"
    "  ivec2 n = ivec2(gl_FragCoord.xy) / u_scale;\n"
    "  ivec4 r0 = rec(0), win = rec(11), page = rec(9);\n"
    "  int kind = r0.x, depth = r0.y, tu, tv;\n"
    "  ivec3 m = rec(10).xyz;\n"
    "  if (kind == 0) {\n"
    "    ivec4 r = rec(1);\n"
    "    tu = (r.z + n.x - r.x) & 255; tv = (r.w + n.y - r.y) & 255;\n"
    "  } else if (kind == 1) {\n"
    "    ivec4 r = rec(1), z = rec(2);\n"
    "    tu = (r.z + div0((n.x - r.x) * z.z, z.x)) & 255;\n"
    "    tv = (r.w + div0((n.y - r.y) * z.w, z.y)) & 255;\n"
    "  } else {\n"
    "    ivec2 uv; ivec3 sm;\n"
    "    if (!tri_walk(n, uv, sm)) discard;\n"
    "    tu = uv.x; tv = uv.y;\n"
    "    if (kind == 3) m = sm;\n"
    "  }\n"
    "  tu = (tu & win.x) | win.y; tv = (tv & win.z) | win.w;\n"
    "  int row = page.y + tv;\n"
    "  uint t;\n"
    "  if (depth == 0) {\n"
    "    uint w = word_at(page.x + (tu >> 2), row);\n"
    "    t = word_at(page.z + int((w >> uint((tu & 3) * 4)) & 15u), page.w);\n"
    "  } else if (depth == 1) {\n"
    "    uint w = word_at(page.x + (tu >> 1), row);\n"
    "    t = word_at(page.z + int((w >> uint((tu & 1) * 8)) & 255u), page.w);\n"
    "  } else {\n"
    "    t = word_at(page.x + tu, row);\n"
    "  }\n"
    "  if (t == 0u) discard;\n"
    "  bool stp = (t & 0x8000u) != 0u;\n"
    "  if (u_mode.w == 2) {\n"
    "    if (r0.w == 0 && !(stp && u_mode.x == 2)) discard;\n"
    "  } else if ((u_mode.x == 1 && stp) || (u_mode.x == 2 && !stp)) discard;\n"
    "  ivec3 k = ivec3(int(t & 31u), int((t >> 5) & 31u), int((t >> 10) & 31u));\n"
    "  if (r0.z == 0) k = min((k * m) >> 4, ivec3(31));\n"
    "  if (u_mode.y != 0) {\n"
    "    vec3 d = texelFetch(u_dest, ivec2(gl_FragCoord.xy) - u_dest_off, 0).rgb;\n"
    "    ivec3 b = ivec3(floor(d * 255.0 + 0.5)) >> 3;\n"
    "    if (u_mode.y == 1) k = (b + k) >> 1;\n"
    "    else if (u_mode.y == 2) k = min(b + k, ivec3(31));\n"
    "    else if (u_mode.y == 3) k = max(b - k, ivec3(0));\n"
    "    else k = min(b + (k >> 2), ivec3(31));\n"
    "  }\n"
    "  vec3 c = u_accurate != 0 ? vec3(k) * (8.0 / 255.0) : vec3(k) / 31.0;\n"
    "  frag = vec4(c, (stp || u_mode.z != 0) ? 1.0 : 0.0);\n"
    "}\n";

namespace {

constexpr int kRecRows = 13;  // ivec4 a record
constexpr int kTexBatchMax = 256;  // primitives a batch

struct GlSpriteUniforms {
    GLuint prog = 0;
    GLint vram = -1, rec = -1, nofuse = -1, mode = -1, scale = -1, accurate = -1, dest = -1, dest_off = -1;
};

// The textured batch: its primitives' records, quads and boxes (inside the
// drawing area), the boxes' union, and its key (blend class, set-mask).
struct GlTexBatch {
    int32_t rec[kTexBatchMax][kRecRows * 4];
    float quad[kTexBatchMax][12];
    DirtyRect box[kTexBatchMax];
    DirtyRect all;
    int n = 0;
    int semi = -1, mask = 0;
    int b3d = 0;  // some primitive is a precise 3D triangle
};

// The textured program's uniform locations and the record texture, made for
// the program they belong to (a new context builds a new one, and frees the
// old ones with it); the batch; the draws the GPU has made, by kind.
struct GlTexturedState {
    GlSpriteUniforms u;
    GLuint rec_tex = 0, rec_prog = 0;
    GlTexBatch b;
    uint64_t gpu_draws[5] = {};  // by kind, then the perspective-correct triangles
};
GlTexturedState g_gltex;

const GlSpriteUniforms& sprite_uniforms() {
    GlSpriteUniforms& u = g_gltex.u;
    if (u.prog == g_gl.sprite_prog) return u;
    const GLuint p = g_gl.sprite_prog;
    auto loc = [p](const char* name) { return g_glp.p_glGetUniformLocation(p, name); };
    u = GlSpriteUniforms{p,
                         loc("u_vram"),
                         loc("u_rec"),
                         loc("u_nofuse"),
                         loc("u_mode"),
                         loc("u_scale"),
                         loc("u_accurate"),
                         loc("u_dest"),
                         loc("u_dest_off")};
    return u;
}

GLuint record_texture() {
    if (g_gltex.rec_prog == g_gl.sprite_prog && g_gltex.rec_tex) return g_gltex.rec_tex;
    g_glp.p_glGenTextures(1, &g_gltex.rec_tex);
    g_glp.p_glBindTexture(GL_TEXTURE_2D, g_gltex.rec_tex);
    g_glp.p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    g_glp.p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    g_glp.p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32I, kRecRows, kTexBatchMax, 0, GL_RGBA_INTEGER, GL_INT, nullptr);
    g_glp.p_glBindTexture(GL_TEXTURE_2D, 0);
    g_gltex.rec_prog = g_gl.sprite_prog;
    return g_gltex.rec_tex;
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
    int32_t q[3] = {};  // perspective weights' bits
    int persp = 0;
    int raw = 0;
    uint16_t clut_x = 0, clut_y = 0, tpage = 0;
};

bool in_reach(int v) { return v >= -2048 && v <= 2048; }

// Draws the batch: the destination copy of its union for blends, the
// records, then both passes over every quad.
void flush_tex_batch_impl() {
    GlTexBatch& tb = g_gltex.b;
    const int n = tb.n;
    tb.n = 0;
    const DirtyRect all = tb.all;
    tb.all = DirtyRect{};
    const int b3d = tb.b3d;
    tb.b3d = 0;
    const int s = g_gl.hr_scale;
    const int bw = all.x1 - all.x0 + 1, bh = all.y1 - all.y0 + 1;
    if (tb.semi >= 0) {
        // The blend reads the destination as it was before the batch (the
        // scratch was grown for the union when the primitives joined).
        g_glp.p_glDisable(GL_SCISSOR_TEST);
        g_glp.p_glBindFramebuffer(GL_READ_FRAMEBUFFER, g_gl.hr_fbo);
        g_glp.p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, g_gl.scratch_fbo);
        g_glp.p_glBlitFramebuffer(all.x0 * s, all.y0 * s, (all.x1 + 1) * s, (all.y1 + 1) * s, 0, 0, bw * s, bh * s,
                                  GL_COLOR_BUFFER_BIT, GL_NEAREST);
        g_glp.p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        g_glp.p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    }
    const GlSpriteUniforms& su = sprite_uniforms();
    const GLuint rec = record_texture();
    gl_surface_begin();
    g_glp.p_glScissor(all.x0 * s, all.y0 * s, bw * s, bh * s);
    g_glp.p_glUseProgram(g_gl.sprite_prog);
    g_glp.p_glActiveTexture(GL_TEXTURE2);
    g_glp.p_glBindTexture(GL_TEXTURE_2D, rec);
    g_glp.p_glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    g_glp.p_glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kRecRows, n, GL_RGBA_INTEGER, GL_INT, tb.rec);
    g_glp.p_glActiveTexture(GL_TEXTURE1);
    g_glp.p_glBindTexture(GL_TEXTURE_2D, g_gl.scratch_tex);
    g_glp.p_glActiveTexture(GL_TEXTURE0);
    g_glp.p_glBindTexture(GL_TEXTURE_2D, g_gl.raw_tex);
    g_glp.p_glUniform1i(su.vram, 0);
    g_glp.p_glUniform1i(su.dest, 1);
    g_glp.p_glUniform1i(su.rec, 2);
    g_glp.p_glUniform1i(su.nofuse, 0);
    g_glp.p_glUniform2i(su.dest_off, all.x0 * s, all.y0 * s);
    g_glp.p_glUniform1i(su.scale, s);
    g_glp.p_glUniform1i(su.accurate, g_gl_settings.accurate_blend ? 1 : 0);
    g_glp.p_glBindVertexArray(g_gl.blit_vao);
    g_glp.p_glBindBuffer(GL_ARRAY_BUFFER, g_gl.blit_vbo);
    g_glp.p_glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(sizeof tb.quad[0]) * n, tb.quad, GL_STREAM_DRAW);
    if (g_gl_settings.bcls_on) {
        // Opaque texels are no bloom source, the semi-transparent texels of
        // the additive modes (1 and 3) are, and so is every texel of a
        // precise 3D triangle; the others of modes 0 and 2 keep the class
        // under them. Transparent texels are left out of both.
        gl_bcls_begin();
        gl_bcls_class(0);
        g_glp.p_glUniform4i(su.mode, tb.semi >= 0 ? 1 : 0, 0, tb.mask, 0);
        g_glp.p_glDrawArrays(GL_TRIANGLES, 0, 6 * n);
        const bool additive = tb.semi == 1 || tb.semi == 3;
        if (additive || b3d) {
            gl_bcls_class(1);
            g_glp.p_glUniform4i(su.mode, additive ? 2 : 0, 0, tb.mask, 2);
            g_glp.p_glDrawArrays(GL_TRIANGLES, 0, 6 * n);
        }
        gl_bcls_end();
    }
    for (int pass = 1; pass <= 2; ++pass) {
        const bool blended = pass == 2 && tb.semi >= 0;
        glcap_disable_cached(GL_BLEND);
        gl_mask_stencil(pass == 2 || tb.mask);
        g_glp.p_glUniform4i(su.mode, pass, blended ? tb.semi + 1 : 0, tb.mask, 0);
        g_glp.p_glDrawArrays(GL_TRIANGLES, 0, 6 * n);
    }
    g_glp.p_glActiveTexture(GL_TEXTURE2);
    g_glp.p_glBindTexture(GL_TEXTURE_2D, 0);
    g_glp.p_glActiveTexture(GL_TEXTURE1);
    g_glp.p_glBindTexture(GL_TEXTURE_2D, 0);
    g_glp.p_glActiveTexture(GL_TEXTURE0);
    g_glp.p_glBindVertexArray(0);
    g_glp.p_glBindBuffer(GL_ARRAY_BUFFER, 0);
    g_glp.p_glUseProgram(0);
    gl_surface_end();
}

// Whether `box` meets a primitive already in the batch.
bool meets_batch(const DirtyRect& box) {
    const GlTexBatch& tb = g_gltex.b;
    if (!overlaps(box, tb.all)) return false;
    for (int i = 0; i < tb.n; ++i)
        if (overlaps(box, tb.box[i])) return true;
    return false;
}

// Joins `d` to the textured batch in the current state; 0 when it must take
// the interim way.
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
    // Texels the GPU drew since the last pack (both batches included) are
    // packed before they are read.
    if (area_meets(page_x, page_y, page_w, 256, g_glcoh.pack_dirty)) {
        gl_flat_flush(SITE_TEX_PAGE_PACK);
        pack_flush();
    } else if (depth < 2 && area_meets(d.clut_x, cy, clut_w, 1, g_glcoh.pack_dirty)) {
        gl_flat_flush(SITE_TEX_CLUT_PACK);
        pack_flush();
    }
    // The two batches never interleave.
    if (gl_flat_pending()) gl_flat_flush(SITE_TEX_PENDING);
    GlTexBatch& tb = g_gltex.b;
    const int semi = p.semi_en ? (p.semi_mode & 3) : -1, mask = p.set_mask ? 1 : 0;
    if (tb.n && (tb.semi != semi || tb.mask != mask)) gl_tex_flush(SITE_TEX_KEY);
    if (tb.n == kTexBatchMax) gl_tex_flush(SITE_TEX_FULL);
    if (tb.n && meets_batch(dst)) gl_tex_flush(SITE_TEX_OVERLAP);
    // CPU writes queued before this draw land before it.
    if (g_glcoh.up_nrects) flush_cpu_upload();
    if (semi >= 0) {
        // The blend's destination copy must hold the batch's union.
        DirtyRect all = tb.all;
        rect_add(all, dst.x0, dst.y0, dst.x1, dst.y1);
        const int s = g_gl.hr_scale;
        if (!stage_tex_grow(g_gl.scratch_tex, &g_gl.scratch_w, &g_gl.scratch_h, (all.x1 - all.x0 + 1) * s,
                            (all.y1 - all.y0 + 1) * s, "copy/stencil scratch", &g_gl.scratch_refused_logged)) {
            if (!tb.n) return 0;
            gl_tex_flush(SITE_TEX_FULL);
            if (!stage_tex_grow(g_gl.scratch_tex, &g_gl.scratch_w, &g_gl.scratch_h, (dst.x1 - dst.x0 + 1) * s,
                                (dst.y1 - dst.y0 + 1) * s, "copy/stencil scratch", &g_gl.scratch_refused_logged))
                return 0;
        }
    }
    tb.semi = semi, tb.mask = mask;
    const int i = tb.n++;
    int32_t* r = tb.rec[i];
    const int b3d = g_gl_settings.bcls_on && d.kind >= KIND_FLAT_TRI && p.pc_valid && p.pz_valid ? 1 : 0;
    tb.b3d |= b3d;
    const int32_t rows[kRecRows][4] = {{d.kind, depth, d.raw, b3d},
                                       {d.rect[0], d.rect[1], d.rect[2], d.rect[3]},
                                       {d.size[0], d.size[1], d.size[2], d.size[3]},
                                       {d.tp[0], d.tp[1], d.tp[2], d.tp[3]},
                                       {d.tp[4], d.tp[5], d.tuv[0], d.tuv[1]},
                                       {d.tuv[2], d.tuv[3], d.tuv[4], d.tuv[5]},
                                       {d.tc[0], d.tc[1], d.tc[2], 0},
                                       {d.tc[3], d.tc[4], d.tc[5], 0},
                                       {d.tc[6], d.tc[7], d.tc[8], 0},
                                       {int(page_x), int(page_y), d.clut_x, int(cy)},
                                       {p.mod_r >> 3, p.mod_g >> 3, p.mod_b >> 3, 0},
                                       {~(p.tw_mask_x * 8) & 255, (p.tw_off_x & p.tw_mask_x) * 8,
                                        ~(p.tw_mask_y * 8) & 255, (p.tw_off_y & p.tw_mask_y) * 8},
                                       {d.q[0], d.q[1], d.q[2], d.persp}};
    for (int k = 0; k < kRecRows; ++k)
        for (int c = 0; c < 4; ++c) r[4 * k + c] = rows[k][c];
    const float l = float(dst.x0), t = float(dst.y0), rr = float(dst.x1 + 1), b = float(dst.y1 + 1);
    const float quad[12] = {l, t, rr, t, l, b, rr, t, rr, b, l, b};
    for (int k = 0; k < 12; ++k) tb.quad[i][k] = quad[k];
    tb.box[i] = dst;
    rect_add(tb.all, dst.x0, dst.y0, dst.x1, dst.y1);
    gpu_changed(COH_DRAW, dst.x0, dst.y0, dst.x1, dst.y1);
    ++g_gltex.gpu_draws[d.kind];
    g_gltex.gpu_draws[4] += d.persp ? 1 : 0;
    return 1;
}

}  // namespace

void gl_tex_flush(uint32_t site) {
    if (!g_gltex.b.n) return;
    gl_batch_site_note(0, site);
    if (g_gl.raster_ok) flush_tex_batch_impl();
    else g_gltex.b.n = 0, g_gltex.b.all = DirtyRect{}, g_gltex.b.b3d = 0;
}

void gl_tex_batch_drop() {
    g_gltex.b.n = 0, g_gltex.b.b3d = 0;
    g_gltex.b.all = DirtyRect{};
    g_gltex.b.semi = -1, g_gltex.b.mask = 0;
}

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
    // Under HD-native authority the rasteriser may draw faithfully, without
    // perspective: such a triangle stays with it.
    if (g_glpipe.pq_valid && g_gl.hd_native_authority) return 0;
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
    d.persp = g_glpipe.pq_valid ? 1 : 0;
    for (int i = 0; i < 3 && d.persp; ++i) std::memcpy(&d.q[i], &g_glpipe.pq[i], sizeof d.q[i]);
    d.clut_x = clut_x, d.clut_y = clut_y, d.tpage = tpage;
    return draw_textured(d);
}

uint64_t gl_renderer_textured_gpu_draws(uint64_t by_kind[5]) {
    GL_RTH_HOLD("textured_gpu_draws");
    uint64_t sum = 0;
    for (int k = 0; k < 5; ++k) {
        if (by_kind) by_kind[k] = g_gltex.gpu_draws[k];
        sum += k < 4 ? g_gltex.gpu_draws[k] : 0;
    }
    return sum;
}
