// Textured triangles with precise corners (the precision layer's sub-pixel
// positions, or a projected triangle's clipped fan), drawn as plain vertex
// geometry instead of through the rasteriser's walk: each vertex carries its
// position, texture coordinates, colour with the depth code, page, palette,
// texel bounds, window and filter code. GL interpolates the coordinates
// (perspective-correct when the triangle has weights), a tested triangle is
// depth-tested and may be widened over its seams, and the fragment stage
// samples the raw VRAM copy with the record program's own fetch and filters.
// Texels without and with the semi-transparency bit go in two passes, the
// blend reading a copy of the destination taken before the batch (from each
// window tile and the wide surface too, for the batch's replays there), or,
// where the GL has framebuffer fetch, the target's own pixel (blended
// triangles of a batch never meet, so both read the same).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "gl_draw.h"
#include "gl_hd_cache.h"
#include "gl_hiw.h"
#include "gl_internal.h"
#include "gl_render_thread.h"
#include "gl_renderer.h"
#include "gl_textured.h"
#include "gl_wide.h"
#include "psx_texel_bounds.h"

namespace {

// The textured vertex: 27 floats in the attribute order of the vertex stage.
struct TexVertex {
    float pos[2], uv[2], col[4], tpage[2], clut[2], depth, raw, limits[4], semi, q, twin, hd_source[4], hd_mode, filter;
};
static_assert(sizeof(TexVertex) == 108, "the vertex array reads 108 bytes a vertex");

constexpr int kPreciseTris = 512;
constexpr int kVariants = 8;  // filter mode 0-3, plus 4 with level of detail; plus kVariants reading in place

// The fragment stage after the shared sampling: the page, palette and window
// of the vertex, the texel at the interpolated coordinates (filtered as the
// variant says), then the record program's passes: u_mode.x 1 texels without
// the bit, 2 with it, 3 both; .y the blend mode + 1 (from the copy u_dest);
// .z set-mask; .w 2 for the bloom class's mark pass.
const char* const kPreciseFsHead =
    "in vec2 v_uv; in vec2 v_uv_p; in vec4 v_col; in vec4 v_col_p; in float v_b3d; in vec2 v_npos;\n"
    "flat in ivec2 v_tpage; flat in ivec2 v_clut; flat in int v_depth; flat in int v_raw; flat in ivec4 v_limits;\n"
    "flat in int v_semi; flat in int v_dith; flat in int v_twin; flat in int v_filter; flat in vec4 v_hd_source;\n"
    "flat in int v_hd_mode; flat in int v_persp; flat in int v_cp;\n"
    "uniform usampler2D u_vram; uniform ivec4 u_mode; uniform int u_scale; uniform int u_accurate;\n"
    "uniform float u_fa; uniform int u_dither;\n"
    "#if FILTERS\n"
    "uniform sampler2D u_hd; uniform int u_aniso;\n"
    "#endif\n"
    "#if DEST_FETCH\n"
    "inout vec4 frag;\n"
    "#else\n"
    "uniform sampler2D u_dest; uniform ivec2 u_dest_off;\n"
    "out vec4 frag;\n"
    "#endif\n"
    "ivec2 P[3];\n"
    // This path draws no replacement: its placement is none.
    "ivec4 rec(int i) { return ivec4(0); }\n"
    "uint word_at(int x, int y) { return texelFetch(u_vram, ivec2(x & 1023, y & 511), 0).r; }\n"
    "uniform usampler2D u_pal;\n"
    "uint pal_at(int x, int y) { return y == 512 ? texelFetch(u_pal, ivec2(x & 1023, 0), 0).r : word_at(x, y); }\n"
    "int f2i(float f) { return f > -2147483904.0 && f < 2147483648.0 ? int(f) : 0; }\n";

const char* const kPreciseFsMain =
    "uint nearest(vec2 f) {\n"
    "  ivec2 b = ivec2(f2i(floor(f.x)), f2i(floor(f.y)));\n"
    "  if (WIN.x == 255 && WIN.z == 255) b = clamp(b, LIM.xy, LIM.zw);\n"
    "  return fetch(b.x & 255, b.y & 255);\n"
    "}\n"
    "void main() {\n"
    "  PAGE = ivec4(v_tpage, v_clut); DEPTH = v_depth; LIM = v_limits;\n"
    "  ivec2 mk = ivec2(v_twin & 31, (v_twin >> 5) & 31), of = ivec2((v_twin >> 10) & 31, (v_twin >> 15) & 31);\n"
    "  WIN = ivec4(~(mk.x * 8) & 255, (of.x & mk.x) * 8, ~(mk.y * 8) & 255, (of.y & mk.y) * 8);\n"
    "  vec2 f = v_uv;\n"
    "  uint t;\n"
    "#if FILTERS\n"
    "  vec2 dx = dFdx(f), dy = dFdy(f), fs = f + u_fa;\n"
    "#if FILTER_MODE == 3\n"
    "  t = edge_directed(fs, dx, dy);\n"
    "#elif FILTER_MODE == 2\n"
    "  t = stable_bilinear(fs, dx, dy);\n"
    "#elif FILTER_MODE == 1\n"
    "  t = bilinear(fs);\n"
    "#else\n"
    "  t = nearest(f);\n"
    "#endif\n"
    "#if FILTER_LOD\n"
    "  if (t != 0u) t = lod(t, fs, dx, dy);\n"
    "#endif\n"
    "#else\n"
    "  t = nearest(f);\n"
    "#endif\n"
    "  if (t == 0u) discard;\n"
    "  bool stp = (t & 0x8000u) != 0u;\n"
    "  ivec3 k = rgb5(t);\n"
    // Modulated in 8-bit steps, dithered (4x4 offsets -4 0 -3 1 / 2 -2 3 -1 /
    // -3 1 -4 0 / 3 -1 2 -2 by the native pixel, or the output pixel in mode
    // 2) when the vertex says so, then cut to 5 bits.
    "  if (v_raw == 0) {\n"
    "    ivec3 m = clamp(ivec3(floor((v_cp != 0 ? v_col_p.rgb : v_col.rgb) * 255.0 + 0.5)), 0, 255);\n"
    "    ivec3 e = (k * m) >> 4;\n"
    "    if (u_dither != 0 && v_dith != 0) {\n"
    "      ivec2 q = u_dither == 2 ? ivec2(gl_FragCoord.xy) : ivec2(floor(v_npos));\n"
    "      int x = (q.x ^ (q.y & 3)) & 3;\n"
    "      e += 4 * (x & 1) + (x >> 1) + 2 * (q.y & 1) - 4;\n"
    "    }\n"
    "    k = clamp(e >> 3, ivec3(0), ivec3(31));\n"
    "  }\n"
    "  if (u_mode.w == 2) {\n"
    "    if (v_b3d < 0.5 && !(stp && u_mode.x == 2)) discard;\n"
    "  } else if ((u_mode.x == 1 && stp) || (u_mode.x == 2 && !stp)) discard;\n"
    "  if (u_mode.y != 0 && (u_mode.x != 3 || stp)) {\n"
    "#if DEST_FETCH\n"
    "    vec3 d = frag.rgb;\n"
    "#else\n"
    "    vec3 d = texelFetch(u_dest, ivec2(gl_FragCoord.xy) - u_dest_off, 0).rgb;\n"
    "#endif\n"
    "    ivec3 b = ivec3(floor(d * 255.0 + 0.5)) >> 3;\n"
    "    if (u_mode.y == 1) k = (b + k) >> 1;\n"
    "    else if (u_mode.y == 2) k = min(b + k, ivec3(31));\n"
    "    else if (u_mode.y == 3) k = max(b - k, ivec3(0));\n"
    "    else k = min(b + (k >> 2), ivec3(31));\n"
    "  }\n"
    "  vec3 c = u_accurate != 0 ? vec3(k) * (8.0 / 255.0) : vec3(k) / 31.0;\n"
    "  frag = vec4(c, (stp || u_mode.z != 0) ? 1.0 : 0.0);\n"
    "}\n";

std::string fragment_source(int variant, int fetch) {
    const int filters = variant ? 1 : 0;
    return std::string("#version 330\n") + (fetch ? "#extension GL_EXT_shader_framebuffer_fetch : require\n" : "") +
           "#define DEST_FETCH " + std::to_string(fetch) + "\n#define FILTERS " + std::to_string(filters) +
           "\n#define FILTER_MODE " + std::to_string(variant & 3) + "\n#define FILTER_LOD " +
           std::to_string((variant >> 2) & 1) + "\n#define FILTER_HD 0\n" + kPreciseFsHead + kGlTexSampleFs +
           kPreciseFsMain;
}

struct PreciseUniforms {
    GLuint prog = 0;
    GLint vram = -1, hd = -1, aniso = -1, scale = -1, fa = -1, mode = -1, dest = -1, dest_off = -1, accurate = -1,
          zbias = -1, shift = -1, xoff = -1, xhalf = -1, xscale = -1, xcenter = -1, dither = -1, pal = -1;
};

// The batch: its vertices, each triangle's box (inside the drawing area), the
// boxes' union, the vertices' x range on a wide surface (stretched for a
// backdrop), and its key.
struct PreciseBatch {
    TexVertex v[3 * kPreciseTris];
    DirtyRect box[kPreciseTris];
    DirtyRect wbox[kPreciseTris];  // unclipped, for a wide surface's margins
    DirtyRect all, wall;
    float lo_x = 0.0f, hi_x = 0.0f;
    int n = 0;  // triangles
    int semi = -1, mask = 0, variant = 0, depth = 0, b3d = 0;
    int gate = 0;  // backdrop class: stretched on the wide surface
    uint32_t twin = 0;
    GlBankKey bank;  // the texture bank its triangles sample (none: VRAM)
};

struct PreciseState {
    GLuint progs[2 * kVariants] = {};
    uint8_t tried[2 * kVariants] = {};
    GLuint ctx = 0;  // variant 0 of the context the others were built for
    PreciseUniforms u[2 * kVariants];
    PreciseBatch b;
    uint64_t draws = 0, seam_draws = 0;
    uint64_t kinds[5] = {};
    uint64_t filters[5] = {};
};
PreciseState g_glprec;

GLuint program(int variant) {
    PreciseState& st = g_glprec;
    if (st.ctx != g_gl.tex_prog) {
        for (int i = 0; i < 2 * kVariants; ++i) st.progs[i] = 0, st.tried[i] = 0, st.u[i] = PreciseUniforms{};
        st.ctx = g_gl.tex_prog;
    }
    if (variant == 0) return g_gl.tex_prog;
    const int fetch = variant >= kVariants ? 1 : 0;
    if (fetch && (!g_gl.dest_fetch || !program(variant - kVariants))) return 0;
    if (!st.progs[variant] && !st.tried[variant])
        st.progs[variant] = gl_tex_vertex_program(fragment_source(variant % kVariants, fetch).c_str());
    st.tried[variant] = 1;
    return st.progs[variant];
}

const PreciseUniforms& uniforms(int variant) {
    const GLuint p = program(variant);
    PreciseUniforms& u = g_glprec.u[variant];
    if (u.prog == p) return u;
    auto loc = [p](const char* name) { return g_glp.p_glGetUniformLocation(p, name); };
    u = PreciseUniforms{p,
                        loc("u_vram"),
                        loc("u_hd"),
                        loc("u_aniso"),
                        loc("u_scale"),
                        loc("u_fa"),
                        loc("u_mode"),
                        loc("u_dest"),
                        loc("u_dest_off"),
                        loc("u_accurate"),
                        loc("u_zbias"),
                        loc("u_shift"),
                        loc("u_xoff"),
                        loc("u_xhalf"),
                        loc("u_xscale"),
                        loc("u_xcenter"),
                        loc("u_dither"),
                        loc("u_pal")};
    return u;
}

// Unites a box into `r` without VRAM's clamp (a wide surface's margins lie
// beyond it).
void wide_add(DirtyRect& r, const DirtyRect& box) {
    if (!r.valid) {
        r = box;
        return;
    }
    r.x0 = std::min(r.x0, box.x0), r.y0 = std::min(r.y0, box.y0);
    r.x1 = std::max(r.x1, box.x1), r.y1 = std::max(r.y1, box.y1);
}

bool meets_batch(const DirtyRect& box, const DirtyRect& all, const DirtyRect* boxes) {
    const PreciseBatch& b = g_glprec.b;
    if (!dirty_overlaps(box, all)) return false;
    for (int i = 0; i < b.n; ++i)
        if (dirty_overlaps(box, boxes[i])) return true;
    return false;
}

// Texels without, then with the semi-transparency bit (only the second
// blends, and the stencil takes the texel's bit), over triangles [first,
// first + count).
void draw_passes(const PreciseUniforms& u, int first, int count) {
    const PreciseBatch& b = g_glprec.b;
    for (int pass = 1; pass <= 2; ++pass) {
        const bool blended = pass == 2 && b.semi >= 0;
        glcap_disable_cached(GL_BLEND);
        gl_mask_stencil(pass == 2 || b.mask);
        g_glp.p_glUniform4i(u.mode, pass, blended ? b.semi + 1 : 0, b.mask, 0);
        g_glp.p_glDrawArrays(GL_TRIANGLES, 3 * first, 3 * count);
    }
}

// The bloom class, the colour passes and the depth pass of one run of
// triangles whose boxes do not meet (a tested run writes its depth only
// after its colour, so its own members are not tested against each other).
void draw_run(const PreciseUniforms& u, int first, int count) {
    const PreciseBatch& b = g_glprec.b;
    if (g_gl_settings.bcls_on) {
        gl_bcls_begin();
        gl_bcls_class(0);
        g_glp.p_glUniform4i(u.mode, b.semi >= 0 ? 1 : 0, 0, b.mask, 0);
        g_glp.p_glDrawArrays(GL_TRIANGLES, 3 * first, 3 * count);
        const bool additive = b.semi == 1 || b.semi == 3;
        if (additive || b.b3d) {
            gl_bcls_class(1);
            g_glp.p_glUniform4i(u.mode, additive ? 2 : 0, 0, b.mask, 2);
            g_glp.p_glDrawArrays(GL_TRIANGLES, 3 * first, 3 * count);
        }
        gl_bcls_end();
    }
    gl_pgxp_depth_apply(b.depth, u.zbias);
    draw_passes(u, first, count);
    if (b.depth) g_glp.p_glUniform4i(u.mode, 0, 0, b.mask, 0);
    gl_pgxp_depth_restore(b.depth, u.zbias, 3 * first, 3 * count);
}

void draw_runs(const PreciseUniforms& u, int n) {
    const PreciseBatch& b = g_glprec.b;
    int first = 0;
    for (int t = 1; t < n; ++t)
        for (int i = first; i < t; ++i)
            if (dirty_overlaps(b.box[t], b.box[i])) {
                draw_run(u, first, t - first);
                first = t;
                break;
            }
    if (n > first) draw_run(u, first, n - first);
}

void set_scale(const PreciseUniforms& u, int s) {
    g_glp.p_glUniform1i(u.scale, s);
    // The coordinates come at the shifted pixel centre; the filters read
    // them as the record program does, a 64th of a texel early.
    g_glp.p_glUniform1f(u.fa, -1.0f / 64.0f);
}

// The same triangles again into the current wide surface (no depth there):
// a blend reads its destination from the surface's own copy of the batch's
// box (`copy`: not read by framebuffer fetch); without room for that copy
// the surface keeps what it had.
void mirror_wide(const PreciseUniforms& u, int n, bool copy) {
    const PreciseBatch& b = g_glprec.b;
    if (!gl_wide_current_fbo() || !gl_wide_mirrors(b.lo_x, b.hi_x, b.gate)) return;
    const int s = gl_wide_scale();
    if (copy) {
        DirtyRect w;
        gl_wide_box(b.wall.x0, b.wall.y0, b.wall.x1, b.wall.y1, &w.x0, &w.y0, &w.x1, &w.y1);
        if (w.x0 > w.x1 || w.y0 > w.y1 || !gl_tex_wide_dest(w.x0, w.y0, w.x1, w.y1, u.dest_off)) return;
    }
    if (s != g_gl.hr_scale) set_scale(u, s);
    // A backdrop's corners move in the vertex stage; its coordinates follow
    // them, so the fragment stage needs no undo.
    if (gl_wide_target_begin(u.shift, u.xoff, u.xhalf)) {
        if (b.gate) gl_wide_set_bd_scale(u.xscale, u.xcenter, b.gate);
        draw_passes(u, 0, n);
        if (b.gate) gl_wide_set_bd_scale(u.xscale, u.xcenter, 0);
    }
    gl_wide_target_end(u.shift, u.xoff, u.xhalf);
    if (s != g_gl.hr_scale) set_scale(u, g_gl.hr_scale);
}

// The same runs again into every high-resolution window the union meets,
// at the windows' scale: a blend reads its destination from the window's
// own copy, and a window whose copy cannot be staged takes the batch's
// pixels from the 1x target instead (after the batch: taking pixels over
// leaves other programs bound), which a true return asks for.
bool replay_tiles(const PreciseUniforms& u, int n, const DirtyRect& all, bool copy) {
    if (!gl_hiw_count() || !all.valid) return false;
    bool drawn = false, refresh = false;
    for (int i = 0; i < gl_hiw_count(); ++i) {
        if (copy) {
            int tx0 = 0, tx1 = 0;
            gl_hiw_tile_range(i, &tx0, &tx1);
            const int lo = std::max(all.x0, tx0), hi = std::min(all.x1 + 1, tx1);
            if (lo >= hi) continue;
            if (!gl_tex_tile_dest(i, lo, hi, all.y0, all.y1, u.dest_off)) {
                refresh = true;
                continue;
            }
        }
        if (!gl_hiw_tile_begin(i, all.x0, all.y0, all.x1, all.y1, u.shift, u.xoff, u.xhalf)) continue;
        drawn = true;
        draw_runs(u, n);
    }
    if (drawn) {
        gl_hiw_tiles_end(u.shift, u.xoff, u.xhalf);
        const int s = g_gl.hr_scale;
        g_glp.p_glScissor(all.x0 * s, all.y0 * s, (all.x1 - all.x0 + 1) * s, (all.y1 - all.y0 + 1) * s);
    }
    return refresh;
}

void flush_batch() {
    PreciseBatch& b = g_glprec.b;
    const int n = b.n;
    b.n = 0;
    const DirtyRect all = b.all;
    b.all = DirtyRect{};
    ++g_gl.pf_batches;
    gl_bank_drawing(b.bank);
    gl_hiw_follow_display();
    const int s = g_gl.hr_scale;
    const bool fetch = b.semi >= 0 && program(b.variant + kVariants);
    const PreciseUniforms& u = uniforms(fetch ? b.variant + kVariants : b.variant);
    g_gl.fetch_batches += fetch ? 1 : 0;
    if (b.semi >= 0 && !fetch && all.valid) {
        // The blend reads the destination as it was before the batch.
        gl_tex_copy_dest(g_gl.hr_fbo, all.x0 * s, all.y0 * s, (all.x1 - all.x0 + 1) * s, (all.y1 - all.y0 + 1) * s,
                         g_gl.scratch_fbo);
    }
    g_glp.p_glBindVertexArray(g_gl.tex_vao);
    g_glp.p_glBindBuffer(GL_ARRAY_BUFFER, g_gl.tex_vbo);
    g_glp.p_glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(sizeof(TexVertex)) * 3 * n, b.v, GL_STREAM_DRAW);
    gl_surface_begin();
    g_glp.p_glUseProgram(u.prog);
    g_glp.p_glActiveTexture(GL_TEXTURE1);
    g_glp.p_glBindTexture(GL_TEXTURE_2D, fetch ? 0 : g_gl.scratch_tex);
    g_glp.p_glActiveTexture(GL_TEXTURE0);
    g_glp.p_glBindTexture(GL_TEXTURE_2D, gl_texture_source_tex());
    g_glp.p_glUniform1i(u.vram, 0);
    gl_clut_bind(u.pal);
    g_glp.p_glUniform1i(u.dest, 1);
    g_glp.p_glUniform1i(u.hd, 0);
    g_glp.p_glUniform1i(u.aniso, g_gl_settings.tex_aniso);
    g_glp.p_glUniform1i(u.accurate, g_gl_settings.accurate_blend ? 1 : 0);
    g_glp.p_glUniform1i(u.dither, g_gl_settings.dither_mode);
    g_glp.p_glUniform2i(u.dest_off, all.x0 * s, all.y0 * s);
    g_glp.p_glUniform1f(u.shift, g_gl.shift_hr);
    g_glp.p_glUniform1f(u.xoff, 0.0f);
    g_glp.p_glUniform1f(u.xhalf, 512.0f);
    g_glp.p_glUniform1f(u.xscale, 1.0f);
    g_glp.p_glUniform1f(u.xcenter, 0.0f);
    set_scale(u, s);
    if (all.valid) {
        g_glp.p_glScissor(all.x0 * s, all.y0 * s, (all.x1 - all.x0 + 1) * s, (all.y1 - all.y0 + 1) * s);
        draw_runs(u, n);
    }
    const bool refresh = replay_tiles(u, n, all, b.semi >= 0 && !fetch);
    mirror_wide(u, n, b.semi >= 0 && !fetch);
    g_glp.p_glActiveTexture(GL_TEXTURE1);
    g_glp.p_glBindTexture(GL_TEXTURE_2D, 0);
    g_glp.p_glActiveTexture(GL_TEXTURE0);
    g_glp.p_glBindVertexArray(0);
    g_glp.p_glBindBuffer(GL_ARRAY_BUFFER, 0);
    g_glp.p_glUseProgram(0);
    gl_surface_end();
    gl_bank_drawing(GlBankKey{});
    if (refresh) gl_hiw_refresh(all.x0, all.y0, all.x1, all.y1);
    b.wall = DirtyRect{};
    b.b3d = 0;
}

// The axis-aligned adjustment of whole texture coordinates: along a mapping
// whose coordinates fall as x or y grows, every coordinate moves up one (the
// rasteriser's walk lands a texel further).
void adjust_uv(const int xs[3], const int ys[3], float u[3], float v[3]) {
    const int64_t A = int64_t(ys[2] - ys[0]) * (xs[1] - xs[0]) - int64_t(xs[2] - xs[0]) * (ys[1] - ys[0]);
    if (!A) return;
    auto sign_of = [&](const float* t) {
        const int64_t a0 = int64_t(t[0]), a1 = int64_t(t[1]), a2 = int64_t(t[2]);
        const int64_t gx = int64_t(ys[0] - ys[1]) * a2 - int64_t(ys[2] - ys[1]) * a0 - int64_t(ys[0] - ys[2]) * a1;
        const int64_t gy = int64_t(xs[1] - xs[0]) * a2 + int64_t(xs[2] - xs[1]) * a0 + int64_t(xs[0] - xs[2]) * a1;
        const int64_t g = gx == 0 ? gy : gy == 0 ? gx : 0;
        return A > 0 ? g : -g;
    };
    const int64_t su = sign_of(u), sv = sign_of(v);
    for (int i = 0; i < 3; ++i) u[i] += su < 0 ? 1.0f : 0.0f, v[i] += sv < 0 ? 1.0f : 0.0f;
}

}  // namespace

float gl_tex_depth_code(float z, int cp) {
    if (!(z > 0.0f)) return 1.0f;
    if (z <= 65535.0f) return -(z + 65536.0f * float(cp ? 1 : 0));
    uint32_t bits;
    const float biased = z + 2.0f;
    std::memcpy(&bits, &biased, sizeof bits);
    bits = (bits & ~7u) | (cp ? 2u : 0u);
    float out;
    std::memcpy(&out, &bits, sizeof out);
    return out;
}

int gl_tex_filter_code(int filter, int lod, int provenance, int bank, int hd) {
    if (bank || hd) return 0;
    if (provenance) return (filter & 3) | (lod ? 16 : 0);
    return filter == 2 ? 0 : filter & 3;
}

int gl_textured_precise_build_programs() {
    g_gl.tex_prog = gl_tex_vertex_program(fragment_source(0, 0).c_str());
    return g_gl.tex_prog != 0;
}

const int& g_gl_prec_batch_n = g_glprec.b.n;

void gl_precise_flush(uint32_t site) {
    if (!g_glprec.b.n) return;
    gl_batch_site_note(0, site);
    if (g_gl.raster_ok) flush_batch();
    else g_glprec.b.n = 0, g_glprec.b.all = g_glprec.b.wall = DirtyRect{}, g_glprec.b.b3d = 0;
}

void gl_precise_drop() {
    PreciseBatch& b = g_glprec.b;
    b.n = 0, b.b3d = 0, b.all = b.wall = DirtyRect{};
    b.semi = -1, b.mask = 0, b.variant = 0, b.depth = 0, b.gate = 0;
}

void gl_precise_forget_gl() {
    PreciseState& st = g_glprec;
    for (int i = 0; i < 2 * kVariants; ++i) st.progs[i] = 0, st.tried[i] = 0, st.u[i] = PreciseUniforms{};
    st.ctx = 0;
}

const uint64_t* gl_precise_kind_draws() { return g_glprec.kinds; }

const uint64_t* gl_precise_filter_draws() { return g_glprec.filters; }

uint64_t gl_renderer_precise_textured_draws(uint64_t* widened) {
    GL_RTH_HOLD("precise_textured_draws");
    if (widened) *widened = g_glprec.seam_draws;
    return g_glprec.draws;
}

int gl_precise_textured_triangle(const int xs[3], const int ys[3], const int us[3], const int vs[3],
                                 const uint32_t* colours, uint16_t clut_x, uint16_t clut_y, uint16_t tpage, int raw) {
    GlPipeline& p = g_glpipe;
    if (!p.pc_valid || !g_gl.tex_prog) return -1;
    // Replacements stay with the record program.
    if (gl_hd_staged().image) return -1;
    const int semi = p.semi_en ? (p.semi_mode & 3) : -1;
    float fx[3], fy[3];
    for (int i = 0; i < 3; ++i) {
        fx[i] = p.pc_x[i], fy[i] = p.pc_y[i];
        if (!(std::fabs(fx[i]) <= 2048.0f) || !(std::fabs(fy[i]) <= 2048.0f)) return -1;
    }
    const int depth = ((tpage >> 7) & 3) < 2 ? (tpage >> 7) & 3 : 2;
    const unsigned page_x = unsigned(tpage & 15) * 64, page_y = 256u * ((tpage >> 4) & 1);
    const int page_w = depth == 0 ? 64 : depth == 1 ? 128 : 256, clut_w = depth == 0 ? 16 : 256;
    const unsigned cy = clut_y & 511u;
    int lim[4];
    psx_texel_bounds_triangle(xs, ys, us, vs, p.pq_valid != 0, lim);
    float u[3], v[3];
    for (int i = 0; i < 3; ++i) u[i] = float(us[i]), v[i] = float(vs[i]);
    if (p.proj_uv_valid) {
        for (int i = 0; i < 3; ++i) u[i] = p.proj_u[i], v[i] = p.proj_v[i];
    } else if (!p.pq_valid) {
        adjust_uv(xs, ys, u, v);
    }
    float rgb[9];
    for (int i = 0; i < 3; ++i)
        for (int c = 0; c < 3; ++c) {
            const int byte = colours  ? int((colours[i] >> (8 * c)) & 255)
                             : c == 0 ? p.mod_r
                             : c == 1 ? p.mod_g
                                      : p.mod_b;
            rgb[3 * i + c] = float(byte) / 255.0f;
        }
    float q[3] = {0.0f, 0.0f, 0.0f};
    if (p.pq_valid)
        for (int i = 0; i < 3; ++i) q[i] = p.pq[i];
    const int depth_mode = gl_pgxp_tri_depth_mode(semi);
    const bool has_z = p.pz_valid != 0;
    float z[3] = {p.pz[0], p.pz[1], p.pz[2]};
    const int cp = gl_pgxp_color_perspective();
    bool widened = false;
    if (has_z && depth_mode) {
        float wts[9];
        if (gl_pgxp_seam_expand(fx, fy, gl_pgxp_seam_width(), wts)) {
            widened = true;
            // Coordinates and weights at the new corners, in the old triangle.
            float nu[3], nv[3], nq[3];
            for (int i = 0; i < 3; ++i) {
                float su = 0.0f, sv = 0.0f, sq = 0.0f, squ = 0.0f, sqv = 0.0f;
                for (int j = 0; j < 3; ++j) {
                    const float w = wts[3 * i + j];
                    su += w * u[j], sv += w * v[j];
                    sq += w * q[j], squ += w * q[j] * u[j], sqv += w * q[j] * v[j];
                }
                const bool weighted = p.pq_valid && sq > 1e-12f;
                nu[i] = weighted ? squ / sq : su, nv[i] = weighted ? sqv / sq : sv;
                nq[i] = p.pq_valid && sq > 1e-9f ? sq : q[i];
            }
            float k[3];
            for (int i = 0; i < 3; ++i) k[i] = p.pq_valid ? q[i] : 1.0f / z[i];
            gl_pgxp_seam_attr(wts, rgb, 3, cp ? k : nullptr);
            gl_pgxp_seam_sz(wts, z);
            for (int i = 0; i < 3; ++i) u[i] = nu[i], v[i] = nv[i], q[i] = nq[i];
        }
    }
    // What the triangle may write: its box inside the drawing area.
    float lo_x = fx[0], hi_x = fx[0], lo_y = fy[0], hi_y = fy[0];
    for (int i = 1; i < 3; ++i) {
        lo_x = std::min(lo_x, fx[i]), hi_x = std::max(hi_x, fx[i]);
        lo_y = std::min(lo_y, fy[i]), hi_y = std::max(hi_y, fy[i]);
    }
    const int x0 = std::max(int(std::floor(lo_x)), p.area_x1), y0 = std::max(int(std::floor(lo_y)), p.area_y1);
    const int x1 = std::min(int(std::ceil(hi_x)), p.area_x2), y1 = std::min(int(std::ceil(hi_y)), p.area_y2);
    DirtyRect dst;
    rect_add(dst, x0, y0, x1, y1);
    // A triangle over its own page reads what it writes: the record program
    // draws it a row at a time. Its palette is the CLUT cache's. A bank's
    // triangle reads no VRAM but a live palette, which the cache's copy holds.
    const GlBankKey bank = gl_bank_key(semi, p.check_mask);
    if (!bank.tex && dst.valid && vram_area_meets(page_x, page_y, page_w, 256, dst)) return -1;
    const bool wide = gl_wide_current_fbo() != 0;
    if (!dst.valid && !wide) {
        gl_pgxp_tri_log_line('T', depth_mode, semi, fx, fy, has_z ? z : nullptr);
        return 1;
    }
    // Texels the GPU drew since the last pack are packed before they are read.
    if (!bank.tex) gl_tex_pack_before_sampling(page_x, page_y, page_w, depth, clut_x, cy, clut_w);
    const int pal_y = gl_bank_clut_row(bank, tpage, clut_x, clut_y);
    // One batch at a time: the flat one and the record program's go first.
    if (gl_flat_pending()) gl_flat_flush(SITE_TEX_PENDING);
    gl_tex_record_flush(SITE_TEX_PENDING + 1);
    const int filter = gl_tex_filter_code(p.tex_filter, g_gl_settings.tex_lod, 1, 0, 0);
    const int variant = (filter & 3) | ((filter & 16) ? 4 : 0);
    if (variant && !program(variant)) return -1;
    const int gate = gl_bd_prim_gate(fx, 1);
    PreciseBatch& b = g_glprec.b;
    const int mask = p.set_mask ? 1 : 0;
    const uint32_t twin = uint32_t(p.tw_mask_x & 31) | uint32_t(p.tw_mask_y & 31) << 5 |
                          uint32_t(p.tw_off_x & 31) << 10 | uint32_t(p.tw_off_y & 31) << 15;
    if (b.n && gl_bank_key_breaks(b.bank, bank)) gl_precise_flush(kGlSiteBank);
    if (b.n && (b.semi != semi || b.mask != mask || b.variant != variant || b.depth != depth_mode || b.gate != gate))
        gl_precise_flush(SITE_TEX_KEY);
    if (b.n && b.twin != twin && (p.check_mask || !g_gl_settings.texture_window_batching))
        gl_precise_flush(SITE_TEX_WINDOW);
    if (b.n == kPreciseTris) gl_precise_flush(SITE_TEX_FULL);
    // A blend reads the copy taken before the batch: blended triangles of one
    // batch never meet.
    // On a wide surface the margins count too, at a backdrop's stretched
    // columns.
    int wx0 = int(std::floor(lo_x)), wx1 = int(std::ceil(hi_x)) - 1;
    float wlo = lo_x, whi = hi_x;
    if (gate && wide) gl_wide_bd_columns(gate, &wx0, &wx1, &wlo, &whi);
    const DirtyRect wdst{wx0, int(std::floor(lo_y)), wx1 + 1, int(std::ceil(hi_y)), 1};
    if (b.n && semi >= 0 && (meets_batch(dst, b.all, b.box) || (wide && meets_batch(wdst, b.wall, b.wbox))))
        gl_precise_flush(SITE_TEX_OVERLAP);
    if (g_glcoh.up_nrects) flush_cpu_upload();
    if (semi >= 0 && dst.valid) {
        DirtyRect all = b.all;
        rect_add(all, dst.x0, dst.y0, dst.x1, dst.y1);
        const int s = g_gl.hr_scale;
        if (!stage_tex_grow(g_gl.scratch_tex, &g_gl.scratch_w, &g_gl.scratch_h, (all.x1 - all.x0 + 1) * s,
                            (all.y1 - all.y0 + 1) * s, "copy/stencil scratch", &g_gl.scratch_refused_logged)) {
            if (!b.n) return -1;
            gl_precise_flush(SITE_TEX_FULL);
            if (!stage_tex_grow(g_gl.scratch_tex, &g_gl.scratch_w, &g_gl.scratch_h, (dst.x1 - dst.x0 + 1) * s,
                                (dst.y1 - dst.y0 + 1) * s, "copy/stencil scratch", &g_gl.scratch_refused_logged))
                return -1;
        }
    }
    // A due depth clear flushes the batches first.
    if (depth_mode) gl_pgxp_depth_before_tri();
    b.semi = semi, b.mask = mask, b.variant = variant, b.depth = depth_mode, b.twin = twin, b.gate = gate;
    b.bank = bank;
    const int b3d = g_gl_settings.bcls_on && has_z ? 1 : 0;
    b.b3d |= b3d;
    const bool dither = g_gl_settings.dither_mode && p.dither_bit && !raw;
    const float semi_code = float((semi >= 0 ? semi + 1 : 0) + (dither ? 8 : 0));
    TexVertex* out = &b.v[3 * b.n];
    for (int i = 0; i < 3; ++i) {
        TexVertex& t = out[i];
        t = TexVertex{};
        t.pos[0] = fx[i], t.pos[1] = fy[i];
        t.uv[0] = u[i], t.uv[1] = v[i];
        for (int c = 0; c < 3; ++c) t.col[c] = rgb[3 * i + c];
        t.col[3] = has_z ? gl_tex_depth_code(z[i], cp) : 1.0f;
        t.tpage[0] = float(page_x), t.tpage[1] = float(page_y);
        t.clut[0] = float(clut_x), t.clut[1] = float(pal_y);
        t.depth = float(depth), t.raw = raw ? 1.0f : 0.0f;
        for (int c = 0; c < 4; ++c) t.limits[c] = float(lim[c]);
        t.semi = semi_code, t.q = q[i], t.twin = float(twin), t.filter = float(filter);
    }
    b.box[b.n] = dst, b.wbox[b.n] = wdst;
    wide_add(b.wall, wdst);
    if (!b.n) b.lo_x = wlo, b.hi_x = whi;
    b.lo_x = std::min(b.lo_x, wlo), b.hi_x = std::max(b.hi_x, whi);
    if (dst.valid) {
        rect_add(b.all, dst.x0, dst.y0, dst.x1, dst.y1);
        gpu_changed(COH_DRAW, dst.x0, dst.y0, dst.x1, dst.y1);
    }
    ++b.n;
    ++g_glprec.draws, g_glprec.seam_draws += widened ? 1 : 0;
    ++g_glprec.kinds[colours ? 3 : 2], g_glprec.kinds[4] += p.pq_valid ? 1 : 0;
    g_glprec.filters[filter & 3] += (filter & 3) ? 1 : 0, g_glprec.filters[4] += (filter & 16) ? 1 : 0;
    ++g_gl.pf_prims, ++g_gl.pf_tex_prims;
    gl_pgxp_tri_log_line('T', depth_mode, semi, fx, fy, has_z ? z : nullptr);
    return 1;
}
