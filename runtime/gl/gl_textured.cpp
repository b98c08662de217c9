// Textured sprites (plain and scaled) and triangles on the GPU copy of VRAM,
// collected in the textured batch. The fragment stage does the rasteriser's
// own work for each target pixel (a triangle's walk on its corners times the
// scale, texture window, 4-bit/8-bit palette or 15-bit fetch from the raw
// VRAM copy, modulation, and the blend with a copy of the destination taken
// before the batch), so at 1x both copies agree and above it the edges are
// the target's, also where blends stack: the surface keeps
// whole 5-bit steps. Texels without and with the semi-transparency bit are
// drawn in two passes: only the second blends, and the stencil (the mask
// bit) takes the texel's own bit. Because of the copy and the two passes,
// the primitives of one batch never overlap: one that meets an earlier one
// flushes the batch first.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "gl_draw.h"
#include "gl_hd_cache.h"
#include "gl_hiw.h"
#include "gl_internal.h"
#include "gl_render_thread.h"
#include "gl_renderer.h"
#include "gl_textured.h"
#include "gl_textured_runs.h"
#include "psx_hd_texture_records.h"
#include "psx_texel_bounds.h"
#include "gl_wide.h"

// The GLSL of the textured programs is in shaders/textured_*.glsl, compiled into
// the binary as kGlSpriteVs, kGlSpriteFsBody, kGlTexSampleFs and kGlSpriteFsMain
// (gl_textured.h).

namespace {

// Variant v: 0 nearest; 1-7 filter v & 3 with level of detail when v & 4;
// 8 a replacement; 9-56 nearest, plus 1 for a depth-tested batch and 2 for
// a blended one (the others leave out the depth and the destination read),
// plus 4 times the batch's kinds (NearestKinds) and 16 times its pages
// (NearestPages). Variant v +
// kSpriteVariants is its one-pass twin, which writes the stencil (the mask
// bit) from the fragment stage; v + kFetchTwins (v below it) the twin whose
// blend reads its destination in place.
constexpr int kNearestVariant = 9;
constexpr int kSpriteVariants = kNearestVariant + 48;
constexpr int kFetchTwins = 2 * kSpriteVariants;
static_assert(sizeof g_gl.sprite_filter_progs / sizeof g_gl.sprite_filter_progs[0] == kSpriteVariants - 1,
              "a built program a variant past the nearest one");

// The primitives a nearest batch holds: each class leaves out the walks the
// others need (on a software GL every fragment runs them all).
enum NearestKinds : int {
    KINDS_ANY = 0,
    KINDS_SPRITES = 1,  // plain sprites only
    KINDS_AFFINE_TRIS = 2,  // triangles without perspective weights
    KINDS_TRIS = 3,  // triangles
};

// The page depth a nearest batch's draws all share, where a twin pays: a
// 4-bit batch has its palette at hand, a 15-bit one reads no palette. 8-bit
// batches and mixed ones take the general fetch.
enum NearestPages : int { PAGES_ANY = 0, PAGES_4BIT = 1, PAGES_15BIT = 2 };

int nearest_pages_of(int v) {
    v %= kSpriteVariants;
    return v >= kNearestVariant ? (v - kNearestVariant) >> 4 : PAGES_ANY;
}

std::string sprite_fs(int v, int fetch = 0) {
    const int one_pass = v >= kSpriteVariants ? 1 : 0;
    v %= kSpriteVariants;
    const int filters = v >= 1 && v <= 8 ? 1 : 0;
    const int mode = v >= 8 ? 0 : v & 3, lod = v >= 8 ? 0 : (v >> 2) & 1;
    const int parts = v >= kNearestVariant ? (v - kNearestVariant) & 3 : 3;
    const int kinds = v >= kNearestVariant ? ((v - kNearestVariant) >> 2) & 3 : KINDS_ANY;
    const int pages = nearest_pages_of(v), page_depth = pages == PAGES_4BIT ? 0 : pages == PAGES_15BIT ? 2 : -1;
    const int walk = kinds == KINDS_SPRITES ? 1 : kinds >= KINDS_AFFINE_TRIS ? 2 : 0;
    return std::string("#version 330\n") + (one_pass ? "#extension GL_ARB_shader_stencil_export : enable\n" : "") +
           (fetch ? "#extension GL_EXT_shader_framebuffer_fetch : require\n" : "") + "#define DEST_FETCH " +
           std::to_string(fetch) + "\n" + "#define STENCIL_OUT " + std::to_string(one_pass) + "\n#define FILTERS " +
           std::to_string(filters) + "\n#define FILTER_MODE " + std::to_string(mode) + "\n#define FILTER_LOD " +
           std::to_string(lod) + "\n#define FILTER_HD " + std::to_string(v == 8 ? 1 : 0) + "\n#define DEPTH_OUT " +
           std::to_string(parts & 1) + "\n#define BLEND " + std::to_string(parts >> 1) + "\n#define KINDS " +
           std::to_string(walk) + "\n#define PERSP " + std::to_string(kinds == KINDS_AFFINE_TRIS ? 0 : 1) +
           "\n#define PAGE_DEPTH " + std::to_string(page_depth) + "\n" + kGlSpriteFsBody + kGlTexSampleFs +
           kGlSpriteFsMain;
}

// The vertex stage of variant v (with or without the palette at hand).
std::string sprite_vs(int v) {
    // Appended in place: built with operator+, GCC 12 reports a false
    // out-of-bounds copy when this file compiles in a batch with others.
    std::string vs = "#version 330\n#define PAL_FLAT ";
    vs += nearest_pages_of(v) == PAGES_4BIT ? "1" : "0";
    vs += "\n";
    vs += kGlSpriteVs;
    return vs;
}

GLuint one_pass_program(int v);
GLuint fetch_program(int v);

// The variant's program, built the first time a draw asks for it (most
// runs draw no filter); 0 if it does not build.
GLuint sprite_program(int v) {
    if (v >= kFetchTwins) return fetch_program(v - kFetchTwins);
    if (v >= kSpriteVariants) return one_pass_program(v - kSpriteVariants);
    if (v == 0) return g_gl.sprite_prog;
    GLuint& p = g_gl.sprite_filter_progs[v - 1];
    uint8_t& tried = g_gl.sprite_filter_tried[v - 1];
    if (!p && !tried) p = build_program_ex(sprite_vs(v).c_str(), sprite_fs(v).c_str(), 0);
    tried = 1;
    return p;
}

}  // namespace

int gl_textured_build_programs() {
    return (g_gl.sprite_prog = build_program_ex(sprite_vs(0).c_str(), sprite_fs(0).c_str(), 0));
}

// The blend's destination: (x, y, w, h) of `from` into the corner of `to`.
void gl_tex_copy_dest(GLuint from, int x, int y, int w, int h, GLuint to) {
    g_glp.p_glDisable(GL_SCISSOR_TEST);
    g_glp.p_glBindFramebuffer(GL_READ_FRAMEBUFFER, from);
    g_glp.p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, to);
    g_glp.p_glBlitFramebuffer(x, y, x + w, y + h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    g_glp.p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    g_glp.p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
}

namespace {

// The copy in `tex` (framebuffer `fbo`) of (x, y, w, h) of `from`, read by
// the blend on unit 1 from `dest_off`. A scratch that just grew was bound on
// unit 0, where both textured programs read VRAM: the raw copy goes back.
void bind_dest(GLuint from, int x, int y, int w, int h, GLuint fbo, GLuint tex, GLint dest_off) {
    gl_tex_copy_dest(from, x, y, w, h, fbo);
    g_glp.p_glActiveTexture(GL_TEXTURE1);
    g_glp.p_glBindTexture(GL_TEXTURE_2D, tex);
    g_glp.p_glActiveTexture(GL_TEXTURE0);
    g_glp.p_glBindTexture(GL_TEXTURE_2D, gl_texture_source_tex());
    g_glp.p_glUniform2i(dest_off, x, y);
}

}  // namespace

bool gl_tex_tile_dest(int tile, int lo, int hi, int y0, int y1, GLint dest_off) {
    const int S = g_gl.out_scale, bh = y1 - y0 + 1;
    int tx0 = 0, tx1 = 0;
    gl_hiw_tile_range(tile, &tx0, &tx1);
    if (!stage_tex_grow(g_gl.hiw_scratch_tex, &g_gl.hiw_scratch_w, &g_gl.hiw_scratch_h, (hi - lo) * S, bh * S,
                        "high-resolution copy scratch", &g_gl.hiw_scratch_refused_logged))
        return false;
    bind_dest(gl_hiw_tile_fbo(tile), (lo - tx0) * S, y0 * S, (hi - lo) * S, bh * S, g_gl.hiw_scratch_fbo,
              g_gl.hiw_scratch_tex, dest_off);
    return true;
}

bool gl_tex_wide_dest(int x0, int y0, int x1, int y1, GLint dest_off) {
    const int s = gl_wide_scale(), xo = gl_wide_xoff(), ww = x1 - x0 + 1, wh = y1 - y0 + 1;
    if (!stage_tex_grow(g_gl.scratch_tex, &g_gl.scratch_w, &g_gl.scratch_h, ww * s, wh * s, "copy/stencil scratch",
                        &g_gl.scratch_refused_logged))
        return false;
    bind_dest(gl_wide_current_fbo(), (x0 + xo) * s, y0 * s, ww * s, wh * s, g_gl.scratch_fbo, g_gl.scratch_tex,
              dest_off);
    return true;
}

namespace {

constexpr int kRecRows = 16;  // ivec4 a record
constexpr int kTexBatchMax = 256;  // primitives a batch
constexpr int kRecRing = 32;  // record textures in turn

struct GlSpriteUniforms {
    GLuint prog = 0;
    GLint vram = -1, rec = -1, nofuse = -1, mode = -1, scale = -1, accurate = -1, dest = -1, dest_off = -1, fa = -1,
          hd = -1, aniso = -1, xoff = -1, xhalf = -1, zbias = -1, stencil_or = -1, xscale = -1, xcenter = -1, pal = -1;
};

// The textured batch: its primitives' records, quads and boxes (inside the
// drawing area), the boxes' union, and its key (blend class, set-mask, the
// replacement texture or 0). With a wide surface current, each
// primitive's quad there too (VRAM coordinates, cut to the surface's
// columns) and their union; the boxes then hold both, so primitives
// overlapping only in the bands also flush.
struct GlTexBatch {
    int32_t rec[kTexBatchMax][kRecRows * 4];
    float quad[kTexBatchMax][12];
    float wquad[kTexBatchMax][12];
    DirtyRect box[kTexBatchMax];
    DirtyRect all, wall;
    int n = 0;
    int semi = -1, mask = 0;
    int b3d = 0;  // some primitive is a precise 3D triangle
    GLuint hd = 0;
    int variant = 0;  // the program variant its draws take
    int depth = 0;  // 1: depth-tested triangles
    int gate = 0;  // the backdrop class its draws share (stretched on the wide surface)
    uint32_t twin = 0;  // the texture window (mask and offset) of its last draw
    GlBankKey bank;  // the texture bank its draws sample (none: VRAM)
};

// The textured program's uniform locations and the record texture, made for
// the program they belong to (a new context builds a new one, and frees the
// old ones with it); the batch; the draws the GPU has made, by kind.
struct GlTexturedState {
    GlSpriteUniforms u[2 * kFetchTwins];
    // The one-pass twins (0: not built; a GL without stencil output has none).
    GLuint one_pass[kSpriteVariants] = {}, one_pass_ctx = 0;
    uint8_t one_pass_tried[kSpriteVariants] = {};
    // The in-place twins of both (0: not built; a GL without framebuffer fetch has none).
    GLuint fetch[kFetchTwins] = {}, fetch_ctx = 0;
    uint8_t fetch_tried[kFetchTwins] = {};
    GLuint rec_tex[kRecRing] = {}, rec_prog = 0;
    int rec_next = 0;
    GlTexBatch b;
    uint64_t gpu_draws[5] = {};  // by kind, then the perspective-correct triangles
    uint64_t filtered_draws[5] = {};  // by filter (0 unused), then those with level of detail
    uint64_t software_draws = 0;  // left to the rasteriser
    int rows = 0;  // 1 while a draw goes a row at a time, 2 after its first row
    int wide_lo = INT_MIN, wide_hi = INT_MAX;  // the wide surface's columns of the run being drawn
    uint32_t variant_missing_said = 0;
};
GlTexturedState g_gltex;

const GlSpriteUniforms& sprite_uniforms(int variant) {
    GlSpriteUniforms& u = g_gltex.u[variant];
    const GLuint p = sprite_program(variant);
    if (u.prog == p) return u;
    auto loc = [p](const char* name) { return g_glp.p_glGetUniformLocation(p, name); };
    u = GlSpriteUniforms{p,
                         loc("u_vram"),
                         loc("u_rec"),
                         loc("u_nofuse"),
                         loc("u_mode"),
                         loc("u_scale"),
                         loc("u_accurate"),
                         loc("u_dest"),
                         loc("u_dest_off"),
                         loc("u_fa"),
                         loc("u_hd"),
                         loc("u_aniso"),
                         loc("u_xoff"),
                         loc("u_xhalf"),
                         loc("u_zbias"),
                         loc("u_stencil_or"),
                         loc("u_xscale"),
                         loc("u_xcenter"),
                         loc("u_pal")};
    return u;
}

// A twin that built without stencil output (the GL lacks it) is dropped.
GLuint one_pass_program(int v) {
    if (g_gltex.one_pass_ctx != g_gl.sprite_prog) {
        for (int i = 0; i < kSpriteVariants; ++i) g_gltex.one_pass[i] = 0, g_gltex.one_pass_tried[i] = 0;
        g_gltex.one_pass_ctx = g_gl.sprite_prog;
    }
    GLuint& p = g_gltex.one_pass[v];
    if (!p && !g_gltex.one_pass_tried[v]) {
        g_gltex.one_pass_tried[v] = 1;
        p = build_program_ex(sprite_vs(v).c_str(), sprite_fs(v + kSpriteVariants).c_str(), 0);
        if (p && g_glp.p_glGetUniformLocation(p, "u_stencil_or") < 0) p = 0;
    }
    return p;
}

GLuint fetch_program(int v) {
    if (g_gltex.fetch_ctx != g_gl.sprite_prog) {
        for (int i = 0; i < kFetchTwins; ++i) g_gltex.fetch[i] = 0, g_gltex.fetch_tried[i] = 0;
        g_gltex.fetch_ctx = g_gl.sprite_prog;
    }
    GLuint& p = g_gltex.fetch[v];
    if (!p && !g_gltex.fetch_tried[v] && g_gl.dest_fetch && sprite_program(v)) {
        g_gltex.fetch_tried[v] = 1;
        p = build_program_ex(sprite_vs(v).c_str(), sprite_fs(v, 1).c_str(), 0);
        if (p && v >= kSpriteVariants && g_glp.p_glGetUniformLocation(p, "u_stencil_or") < 0) p = 0;
    }
    return g_gl.dest_fetch ? p : 0;
}

// The next record texture of the ring. Writing a texture that a queued
// draw still reads makes a software GL wait for every draw before it, so
// each batch takes the texture the oldest batch used.
GLuint record_texture() {
    if (g_gltex.rec_prog != g_gl.sprite_prog) {
        for (GLuint& t : g_gltex.rec_tex) t = 0;
        g_gltex.rec_next = 0;
        g_gltex.rec_prog = g_gl.sprite_prog;
    }
    GLuint& tex = g_gltex.rec_tex[g_gltex.rec_next];
    g_gltex.rec_next = (g_gltex.rec_next + 1) % kRecRing;
    if (tex) return tex;
    g_glp.p_glGenTextures(1, &tex);
    g_glp.p_glBindTexture(GL_TEXTURE_2D, tex);
    g_glp.p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    g_glp.p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    g_glp.p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32I, kRecRows, kTexBatchMax, 0, GL_RGBA_INTEGER, GL_INT, nullptr);
    g_glp.p_glBindTexture(GL_TEXTURE_2D, 0);
    return tex;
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
    int lim[4] = {0, 0, 255, 255};  // texel bounds of a filtered draw
    int depth = 0;  // 1: depth-tested, with the corners' depths' bits
    int32_t z[3] = {};
    bool provenance = false;  // precise corners or perspective weights
    int raw = 0;
    int flip = 0;  // a sprite's E1 flips: 1 right to left, 2 bottom to top
    uint16_t clut_x = 0, clut_y = 0, tpage = 0;
};

bool in_reach(int v) { return v >= -2048 && v <= 2048; }

// Triangle corners the walk takes: its edge products stay in 32 bits and
// its quotients exact at any scale up to 32 (the GPU front's corners, 11
// bits plus the offset and a present shift, stay well inside).
bool in_walk_reach(int v) { return v >= -4096 && v <= 4096; }

int left_to_software() {
    ++g_gltex.software_draws;
    return 0;
}

// Both passes over the n quads in the array buffer: texels without, then
// with the semi-transparency bit (only the second blends).
void draw_passes(int n, const GlSpriteUniforms& su) {
    const GlTexBatch& tb = g_gltex.b;
    if (su.stencil_or >= 0) {
        // The twin: every texel in one pass, the stencil from the fragment stage.
        glcap_disable_cached(GL_BLEND);
        gl_mask_stencil(1);
        g_glp.p_glUniform1i(su.stencil_or, 0);
        g_glp.p_glUniform4i(su.mode, 3, tb.semi >= 0 ? tb.semi + 1 : 0, tb.mask, 0);
        g_glp.p_glDrawArrays(GL_TRIANGLES, 0, 6 * n);
        return;
    }
    for (int pass = 1; pass <= 2; ++pass) {
        const bool blended = pass == 2 && tb.semi >= 0;
        glcap_disable_cached(GL_BLEND);
        gl_mask_stencil(pass == 2 || tb.mask);
        g_glp.p_glUniform4i(su.mode, pass, blended ? tb.semi + 1 : 0, tb.mask, 0);
        g_glp.p_glDrawArrays(GL_TRIANGLES, 0, 6 * n);
    }
}

// The fragment stage's scale and the rasteriser's filter offset for a
// surface of scale `s`.
void set_fragment_scale(const GlSpriteUniforms& su, int s) {
    g_glp.p_glUniform1i(su.scale, s);
    g_glp.p_glUniform1f(su.fa, 0.5f / float(s) - 1.0f / 64.0f);
}

// Whether the batch's blend reads a copy of its destination: its program
// has no in-place read.
bool reads_dest_copy(const GlSpriteUniforms& su) { return g_gltex.b.semi >= 0 && su.dest >= 0; }

// The batch again into the current wide surface (its records and program
// already bound): the blend's destination copy from the surface, then both
// passes over the wide quads.
void mirror_wide(int n, const DirtyRect& wall, const GlSpriteUniforms& su) {
    GlTexBatch& tb = g_gltex.b;
    const int s = gl_wide_scale();
    if (reads_dest_copy(su) && !gl_tex_wide_dest(wall.x0, wall.y0, wall.x1, wall.y1, su.dest_off)) return;
    // In window mode the surface has the tiles' scale, not the VRAM target's.
    const bool rescaled = s != g_gl.hr_scale;
    if (rescaled) set_fragment_scale(su, s);
    if (gl_wide_target_begin(-1, su.xoff, su.xhalf)) {
        g_glp.p_glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(sizeof tb.wquad[0]) * n, tb.wquad, GL_STREAM_DRAW);
        if (tb.gate) gl_wide_set_bd_scale(su.xscale, su.xcenter, tb.gate);
        draw_passes(n, su);
        if (tb.gate) gl_wide_set_bd_scale(su.xscale, su.xcenter, 0);
    }
    gl_wide_target_end(-1, su.xoff, su.xhalf);
    if (rescaled) set_fragment_scale(su, g_gl.hr_scale);
}

// The bloom-class passes, both colour passes and the depth pass over the n
// quads in the array buffer, into the bound target.
void draw_batch(int n, const GlSpriteUniforms& su, int b3d) {
    const GlTexBatch& tb = g_gltex.b;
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
    gl_pgxp_depth_apply(tb.depth, su.zbias);
    draw_passes(n, su);
    // The depth-only pass takes every drawn texel, with and without the bit.
    if (tb.depth) g_glp.p_glUniform4i(su.mode, 0, 0, tb.mask, 0);
    gl_pgxp_depth_restore(tb.depth, su.zbias, 0, 6 * n);
}

// The batch again into every high-resolution window its union meets, at the
// windows' scale: a blend reads its destination from the window's own copy
// (or in place).
// A window whose copy cannot be staged takes the batch's pixels from the 1x
// target instead: those windows are returned, for the caller to refresh
// after the batch's last draw.
unsigned replay_tiles(int n, const DirtyRect& all, const GlSpriteUniforms& su, int b3d) {
    if (!gl_hiw_count() || !all.valid) return 0;
    const int S = g_gl.out_scale;
    bool drawn = false;
    unsigned refresh = 0;
    for (int i = 0; i < gl_hiw_count(); ++i) {
        int tx0 = 0, tx1 = 0;
        gl_hiw_tile_range(i, &tx0, &tx1);
        const int lo = all.x0 > tx0 ? all.x0 : tx0, hi = all.x1 + 1 < tx1 ? all.x1 + 1 : tx1;
        if (lo >= hi) continue;
        if (reads_dest_copy(su) && !gl_tex_tile_dest(i, lo, hi, all.y0, all.y1, su.dest_off)) {
            refresh |= 1u << i;
            continue;
        }
        if (!gl_hiw_tile_begin(i, all.x0, all.y0, all.x1, all.y1, -1, su.xoff, su.xhalf)) continue;
        if (!drawn) set_fragment_scale(su, S);
        drawn = true;
        draw_batch(n, su, b3d);
    }
    if (drawn) {
        gl_hiw_tiles_end(-1, su.xoff, su.xhalf);
        g_glp.p_glScissor(all.x0 * g_gl.hr_scale, all.y0 * g_gl.hr_scale, (all.x1 - all.x0 + 1) * g_gl.hr_scale,
                          (all.y1 - all.y0 + 1) * g_gl.hr_scale);
        set_fragment_scale(su, g_gl.hr_scale);
    }
    return refresh;
}

// The narrowest class of the batch's first n records (kind in row 0,
// perspective weights flagged in row 12).
int nearest_kinds(const GlTexBatch& tb, int n) {
    unsigned kinds = 0, persp = 0;
    for (int i = 0; i < n; ++i) kinds |= 1u << tb.rec[i][0], persp |= tb.rec[i][12 * 4 + 3] != 0;
    if (kinds == 1u) return KINDS_SPRITES;
    if (kinds & 3u) return KINDS_ANY;
    return persp ? KINDS_TRIS : KINDS_AFFINE_TRIS;
}

// The page depth of the batch's first n records (row 0), where all share one.
int nearest_pages(const GlTexBatch& tb, int n) {
    unsigned depths = 0;
    for (int i = 0; i < n; ++i) depths |= 1u << tb.rec[i][1];
    return depths == 1u ? PAGES_4BIT : depths == 4u ? PAGES_15BIT : PAGES_ANY;
}

// Draws the batch: the destination copy of its union for blends, the
// records, then both passes over every quad.
void flush_tex_batch_impl() {
    GlTexBatch& tb = g_gltex.b;
    const int n = tb.n;
    tb.n = 0;
    ++g_gl.pf_batches;
    const DirtyRect all = tb.all, wall = tb.wall;
    tb.all = tb.wall = DirtyRect{};
    const int b3d = tb.b3d;
    tb.b3d = 0;
    gl_bank_drawing(tb.bank);
    gl_hiw_follow_display();
    const int s = g_gl.hr_scale;
    const int bw = all.x1 - all.x0 + 1, bh = all.y1 - all.y0 + 1;
    // Without check-mask the stencil test passes every texel, so both passes
    // fit in one whose fragment stage gives the stencil its bit. The bloom
    // class and depth passes keep the two (they use the stencil reference
    // themselves or take every texel).
    int pv = tb.variant;
    if (!tb.variant) {
        const int parts = (tb.depth ? 1 : 0) + (tb.semi >= 0 ? 2 : 0);
        const int kinds = nearest_kinds(tb, n), pages = nearest_pages(tb, n);
        for (const int v : {parts + 4 * kinds + 16 * pages, parts + 4 * kinds, parts})
            if (sprite_program(kNearestVariant + v)) {
                pv = kNearestVariant + v;
                break;
            }
    }
    const bool one_pass =
        !g_glpipe.check_mask && !g_gl_settings.bcls_on && !tb.depth && sprite_program(pv + kSpriteVariants);
    const int copy_v = pv + (one_pass ? kSpriteVariants : 0);
    const bool fetch = tb.semi >= 0 && sprite_program(copy_v + kFetchTwins);
    const GlSpriteUniforms& su = sprite_uniforms(fetch ? copy_v + kFetchTwins : copy_v);
    g_gl.fetch_batches += fetch ? 1 : 0;
    if (reads_dest_copy(su)) {
        // The blend reads the destination as it was before the batch (the
        // scratch was grown for the union when the primitives joined).
        gl_tex_copy_dest(g_gl.hr_fbo, all.x0 * s, all.y0 * s, bw * s, bh * s, g_gl.scratch_fbo);
    }
    const GLuint rec = record_texture();
    g_glp.p_glActiveTexture(GL_TEXTURE2);
    g_glp.p_glBindTexture(GL_TEXTURE_2D, rec);
    g_glp.p_glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    g_glp.p_glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kRecRows, n, GL_RGBA_INTEGER, GL_INT, tb.rec);
    g_glp.p_glBindVertexArray(g_gl.blit_vao);
    g_glp.p_glBindBuffer(GL_ARRAY_BUFFER, g_gl.blit_vbo);
    g_glp.p_glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(sizeof tb.quad[0]) * n, tb.quad, GL_STREAM_DRAW);
    gl_surface_begin();
    g_glp.p_glScissor(all.x0 * s, all.y0 * s, bw * s, bh * s);
    g_glp.p_glUseProgram(su.prog);
    if (tb.variant) {
        g_glp.p_glActiveTexture(GL_TEXTURE3);
        g_glp.p_glBindTexture(GL_TEXTURE_2D, tb.hd);
    }
    g_glp.p_glActiveTexture(GL_TEXTURE1);
    g_glp.p_glBindTexture(GL_TEXTURE_2D, fetch ? 0 : g_gl.scratch_tex);
    g_glp.p_glActiveTexture(GL_TEXTURE0);
    g_glp.p_glBindTexture(GL_TEXTURE_2D, gl_texture_source_tex());
    g_glp.p_glUniform1i(su.vram, 0);
    gl_clut_bind(su.pal);
    g_glp.p_glUniform1i(su.dest, 1);
    g_glp.p_glUniform1i(su.rec, 2);
    g_glp.p_glUniform1i(su.hd, 3);
    g_glp.p_glUniform1i(su.aniso, g_gl_settings.tex_aniso);
    g_glp.p_glUniform1i(su.nofuse, 0);
    g_glp.p_glUniform2i(su.dest_off, all.x0 * s, all.y0 * s);
    set_fragment_scale(su, s);
    g_glp.p_glUniform1i(su.accurate, g_gl_settings.accurate_blend ? 1 : 0);
    g_glp.p_glUniform1f(su.xoff, 0.0f);
    g_glp.p_glUniform1f(su.xhalf, 512.0f);
    g_glp.p_glUniform1f(su.xscale, 1.0f);
    draw_batch(n, su, b3d);
    const unsigned refresh = replay_tiles(n, all, su, b3d);
    if (wall.valid && gl_wide_mirrors(float(wall.x0), float(wall.x1), tb.gate)) mirror_wide(n, wall, su);
    // After the mirror, which draws with the batch's program and buffers:
    // taking pixels over leaves others bound.
    if (refresh) gl_hiw_refresh(all.x0, all.y0, all.x1, all.y1);
    if (tb.variant) {
        g_glp.p_glActiveTexture(GL_TEXTURE3);
        g_glp.p_glBindTexture(GL_TEXTURE_2D, 0);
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
    gl_bank_drawing(GlBankKey{});
}

// The union of two boxes (either may be empty); unclamped, as wide boxes
// reach past VRAM's edges.
DirtyRect unite(const DirtyRect& a, const DirtyRect& b) {
    if (!a.valid) return b;
    if (!b.valid) return a;
    return DirtyRect{a.x0 < b.x0 ? a.x0 : b.x0, a.y0 < b.y0 ? a.y0 : b.y0, a.x1 > b.x1 ? a.x1 : b.x1,
                     a.y1 > b.y1 ? a.y1 : b.y1, 1};
}

// Two triangles over the box (an empty box: nothing drawn).
void box_quad(const DirtyRect& r, float out[12]) {
    const float l = r.valid ? float(r.x0) : 0.0f, t = r.valid ? float(r.y0) : 0.0f;
    const float rr = r.valid ? float(r.x1 + 1) : 0.0f, b = r.valid ? float(r.y1 + 1) : 0.0f;
    const float quad[12] = {l, t, rr, t, l, b, rr, t, rr, b, l, b};
    for (int k = 0; k < 12; ++k) out[k] = quad[k];
}

// A triangle's quad: the triangle pushed 2 native pixels out on every edge
// (the last three vertices repeat its last corner), when that covers less
// than `box`. Every pixel the rasteriser draws has its top-left corner in
// the triangle, so its whole square lies within 1.5 pixels of it: GL covers
// it at any scale, and the fragment stage keeps exactly the rasteriser's
// pixels. The box stays for very sharp corners, whose push runs far.
void triangle_quad(const int tp[6], const DirtyRect& box, float out[12]) {
    box_quad(box, out);
    if (!box.valid) return;
    const double px[3] = {double(tp[0]), double(tp[2]), double(tp[4])},
                 py[3] = {double(tp[1]), double(tp[3]), double(tp[5])};
    const double turn = (px[1] - px[0]) * (py[2] - py[0]) - (px[2] - px[0]) * (py[1] - py[0]);
    if (turn == 0) return;
    double nx[3], ny[3];  // outward unit normals of the edges i -> i + 1
    for (int e = 0; e < 3; ++e) {
        const double dx = px[(e + 1) % 3] - px[e], dy = py[(e + 1) % 3] - py[e];
        const double len = std::sqrt(dx * dx + dy * dy);
        nx[e] = (turn > 0 ? dy : -dy) / len, ny[e] = (turn > 0 ? -dx : dx) / len;
    }
    constexpr double kPush = 2.0;
    double cx[3], cy[3];
    for (int i = 0; i < 3; ++i) {
        const int a = (i + 2) % 3, b = i;
        const double c = 1.0 + nx[a] * nx[b] + ny[a] * ny[b];
        if (c < 0.05) return;
        cx[i] = px[i] + (nx[a] + nx[b]) * kPush / c, cy[i] = py[i] + (ny[a] + ny[b]) * kPush / c;
    }
    const double area = std::fabs((cx[1] - cx[0]) * (cy[2] - cy[0]) - (cx[2] - cx[0]) * (cy[1] - cy[0])) * 0.5;
    if (area >= double(box.x1 - box.x0 + 1) * double(box.y1 - box.y0 + 1)) return;
    for (int k = 0; k < 6; ++k) {
        const int i = k < 3 ? k : 2;
        out[2 * k] = float(cx[i]), out[2 * k + 1] = float(cy[i]);
    }
}

// Whether the VRAM words `d` may read in its page (its texel bounds, a
// texel wider each way; the whole page under a texture window) meet `dst`,
// what it writes: the rasteriser reads such words after it wrote them.
bool reads_own_writes(const TexDraw& d, unsigned page_x, unsigned page_y, int depth, const DirtyRect& dst) {
    const GlPipeline& p = g_glpipe;
    const bool window = p.tw_mask_x || p.tw_mask_y;
    const auto widen = [window](int v, int by) {
        return window ? (by < 0 ? 0 : 255) : v + by < 0 ? 0 : v + by > 255 ? 255 : v + by;
    };
    const int u0 = widen(d.lim[0], -1), v0 = widen(d.lim[1], -1), u1 = widen(d.lim[2], 1), v1 = widen(d.lim[3], 1);
    const int shift = depth == 0 ? 2 : depth == 1 ? 1 : 0;
    return vram_area_meets(page_x + unsigned(u0 >> shift), page_y + unsigned(v0), (u1 >> shift) - (u0 >> shift) + 1,
                           v1 - v0 + 1, dst);
}

// Whether `box` meets a primitive already in the batch.
bool meets_batch(const DirtyRect& box) {
    const GlTexBatch& tb = g_gltex.b;
    if (!dirty_overlaps(box, unite(tb.all, tb.wall))) return false;
    for (int i = 0; i < tb.n; ++i)
        if (dirty_overlaps(box, tb.box[i])) return true;
    return false;
}

// The rows of its page (first, count) a draw may read on its row y: the
// whole page where that is not known.
void rows_read(const TexDraw& d, int y, int* first, int* count) {
    const GlPipeline& p = g_glpipe;
    *first = 0, *count = 256;
    if (p.tw_mask_y) return;
    if (d.kind == KIND_SPRITE)
        *first = (d.flip & 2 ? d.rect[3] - (y - d.rect[1]) : d.rect[3] + y - d.rect[1]) & 255, *count = 1;
    else if (d.kind == KIND_SCALED) {
        const int j = y - d.rect[1], n = j * d.size[3];
        *first = (d.rect[3] + (n >= 0 ? n / d.size[1] : -((-n) / d.size[1]))) & 255, *count = 1;
    } else {
        if (d.persp) {
            // Perspective weights keep v to the corners' range, a texel wider.
            const int l = std::min({d.tuv[1], d.tuv[3], d.tuv[5]}) - 1,
                      h = std::max({d.tuv[1], d.tuv[3], d.tuv[5]}) + 1;
            if (l >= 0 && h <= 255) *first = l, *count = h - l + 1;
            return;
        }
        // v over the row's pixels, from the triangle's plane, a texel wider.
        int l = 0, h = 0;
        if (!gl_tex_plane_range(d.tp, d.tuv, 1, double(d.x0), double(d.x1) + 1.0, y, &l, &h)) return;
        if (l > h || l >> 8 != h >> 8) return;
        *first = l & 255, *count = h - l + 1;
    }
}

int draw_textured(const TexDraw& d);

// A draw that reads words it writes, a row at a time: each row samples the
// raw copy packed after the rows above it were drawn, as the rasteriser
// reads them. A row that may read words of its own row goes in runs
// (`gl_tex_row_runs`), each packed before the next; a wide surface's part
// of the row goes with the run over the same columns, its bands with the
// first and the last run. `max_w` > 0 keeps every run that narrow.
int draw_rows(const TexDraw& d, unsigned page_x, unsigned page_y, int depth, unsigned clut_x, int clut_w, unsigned cy,
              const DirtyRect& dst, int max_w) {
    if (!dst.valid) return 0;
    GlPipeline& p = g_glpipe;
    const int window = p.tw_mask_x ? 1 : 0;
    const int shift = depth == 0 ? 2 : depth == 1 ? 1 : 0;
    const int u0 = window ? 0 : (d.lim[0] > 0 ? d.lim[0] - 1 : 0),
              u1 = window ? 255 : (d.lim[2] < 255 ? d.lim[2] + 1 : 255);
    GlTexReads reads;
    reads.kind = d.kind;
    for (int i = 0; i < 4; ++i) reads.rect[i] = d.rect[i], reads.size[i] = d.size[i];
    for (int i = 0; i < 6; ++i) reads.tp[i] = d.tp[i], reads.tuv[i] = d.tuv[i];
    reads.persp = d.persp;
    // Filters read neighbours; the footprint ones up to eight texels out.
    reads.margin = p.tex_filter == 0 ? 0 : p.tex_filter == 1 ? 1 : 9;
    reads.win_mask = ~(p.tw_mask_x * 8) & 255, reads.win_off = (p.tw_off_x & p.tw_mask_x) * 8;
    reads.page_x = int(page_x), reads.shift = shift;
    // The palette comes from the CLUT cache, which the draw does not change.
    reads.clut_x = int(clut_x), reads.clut_y = int(cy), reads.clut_w = 0;
    // Both batches go out under the drawing area they were built in.
    gl_flat_flush(SITE_TEX_PENDING);
    const int top = p.area_y1, bottom = p.area_y2, left = p.area_x1, right = p.area_x2;
    g_gltex.rows = 1;
    int drawn = 0;
    static int ends[1024];
    for (int y = dst.y0; y <= dst.y1; ++y) {
        DirtyRect row;
        rect_add(row, dst.x0, y, dst.x1, y);
        int first = 0, count = 0;
        rows_read(d, y, &first, &count);
        const bool texels_here = vram_area_meets(page_x + unsigned(u0 >> shift), page_y + unsigned(first),
                                                 (u1 >> shift) - (u0 >> shift) + 1, count, row);
        const int n = texels_here || max_w > 0 ? gl_tex_row_runs(reads, y, texels_here, dst.x0, dst.x1, max_w, ends)
                                               : (ends[0] = dst.x1, 1);
        p.area_y1 = p.area_y2 = y;
        int x = dst.x0, k = 0;
        for (; k < n; x = ends[k++] + 1) {
            if (n > 1) {
                p.area_x1 = x, p.area_x2 = ends[k];
                g_gltex.wide_lo = k ? x : INT_MIN, g_gltex.wide_hi = k + 1 < n ? ends[k] : INT_MAX;
            }
            if (!draw_textured(d)) break;
            drawn = 1;
            gl_tex_flush(SITE_TEX_ROW);
        }
        p.area_x1 = left, p.area_x2 = right;
        g_gltex.wide_lo = INT_MIN, g_gltex.wide_hi = INT_MAX;
        if (k < n) break;
    }
    p.area_y1 = top, p.area_y2 = bottom;
    g_gltex.rows = 0;
    return drawn;
}

// Joins `d` to the textured batch in the current state; 0 when it must take
// the interim way.
int draw_textured(const TexDraw& d) {
    const GlPipeline& p = g_glpipe;
    if (!g_gl.sprite_prog) return 0;
    // A replacement the front staged for this draw: its GL copy is sampled
    // over the page and palette the draw named (the page word the draw
    // carries may be the rasteriser's staged one). An image the cache
    // refuses draws the title's texels of that page.
    GLuint hd = 0;
    const GlHdStaged& staged = gl_hd_staged();
    if (staged.image) hd = gl_hd_acquire(staged.image);
    // Stable bilinear needs precise corners or perspective weights to be
    // worth its cost; other draws take nearest. A replacement is drawn
    // unfiltered.
    // Level of detail for draws with precise corners or perspective weights.
    int filter = gl_tex_filter_code(p.tex_filter, g_gl_settings.tex_lod, d.provenance, 0, hd != 0);
    if (d.flip) filter = 0;  // a flipped sprite reads its texels unfiltered, as the rasteriser does
    // What the draw may write: its box inside the drawing area.
    DirtyRect dst;
    rect_add(dst, d.x0 > p.area_x1 ? d.x0 : p.area_x1, d.y0 > p.area_y1 ? d.y0 : p.area_y1,
             d.x1 < p.area_x2 ? d.x1 : p.area_x2, d.y1 < p.area_y2 ? d.y1 : p.area_y2);
    // Into the wide surface too: the part inside its columns, which may lie
    // outside the drawing area (and VRAM).
    // A backdrop's columns there are stretched about the centre.
    const float gxs[3] = {float(d.x0), float(d.x1), float(d.x1)};
    const int gate = gl_bd_prim_gate(gxs, 1);
    DirtyRect wbox;
    float wl = 0.0f, wr = 0.0f;
    if (gl_wide_current_fbo()) {
        int sx0 = d.x0, sx1 = d.x1;
        gl_wide_bd_columns(gate, &sx0, &sx1, &wl, &wr);
        gl_wide_box(sx0, d.y0, sx1, d.y1, &wbox.x0, &wbox.y0, &wbox.x1, &wbox.y1);
        // A run takes its own columns; a stretched backdrop's row goes whole
        // with the last run.
        if (!gate) wbox.x0 = std::max(wbox.x0, g_gltex.wide_lo), wbox.x1 = std::min(wbox.x1, g_gltex.wide_hi);
        else if (g_gltex.wide_hi != INT_MAX) wbox.x1 = wbox.x0 - 1;
    }
    wbox.valid = gl_wide_current_fbo() && wbox.x0 <= wbox.x1 && wbox.y0 <= wbox.y1;
    if (!dst.valid && !wbox.valid) return 1;
    DirtyRect box = dst;
    if (wbox.valid) box = unite(box, wbox);
    const bool named = staged.image != nullptr;
    const uint16_t tpage = named ? staged.tpage : d.tpage;
    const uint16_t clut_x = named ? staged.clut_x : d.clut_x, clut_y = named ? staged.clut_y : d.clut_y;
    const int depth = ((tpage >> 7) & 3) < 2 ? (tpage >> 7) & 3 : 2;
    const unsigned page_x = unsigned(tpage & 15) * 64, page_y = 256u * ((tpage >> 4) & 1);
    const int page_w = depth == 0 ? 64 : depth == 1 ? 128 : 256, clut_w = depth == 0 ? 16 : 256;
    const unsigned cy = clut_y & 511u;
    // A draw over its own page samples the raw copy as it was before the
    // draw (the copy is not its target): the rasteriser's picture, unless
    // the draw reads texels it has written itself. Its palette is the CLUT
    // cache's, which its own writes leave. A bank's draw reads no VRAM but
    // a live palette, which the cache's copy holds.
    const int semi = p.semi_en ? (p.semi_mode & 3) : -1, mask = p.set_mask ? 1 : 0;
    const GlBankKey bank = gl_bank_key(semi, p.check_mask);
    if (!bank.tex && !g_gltex.rows && reads_own_writes(d, page_x, page_y, depth, dst)) {
        // The runs follow texels left to right: a flipped sprite over its
        // own page is the rasteriser's.
        if (d.flip) return 0;
        return draw_rows(d, page_x, page_y, depth, clut_x, clut_w, cy, dst, 0);
    }
    // Texels the GPU drew since the last pack (both batches included) are
    // packed before they are read.
    if (!bank.tex) gl_tex_pack_before_sampling(page_x, page_y, page_w, depth, clut_x, cy, clut_w);
    // The batches never interleave.
    if (gl_flat_pending()) gl_flat_flush(SITE_TEX_PENDING);
    gl_precise_flush(SITE_TEX_PENDING + 1);
    GlTexBatch& tb = g_gltex.b;
    const int clut_row = gl_bank_clut_row(bank, tpage, clut_x, clut_y);
    if (tb.n && gl_bank_key_breaks(tb.bank, bank)) gl_tex_flush(kGlSiteBank);
    int variant = hd ? 8 : (filter & 3) | ((filter & 16) ? 4 : 0);
    if (variant && !sprite_program(variant)) {
        // A variant this GL cannot build: the title's texels, unfiltered.
        if (!(g_gltex.variant_missing_said & (1u << variant)))
            std::printf("psxmorvek: GL textured variant %d unavailable; drawn unfiltered\n", variant);
        g_gltex.variant_missing_said |= 1u << variant;
        hd = 0, filter = 0, variant = 0;
    }
    if (tb.n && (tb.semi != semi || tb.mask != mask || tb.hd != hd || tb.variant != variant || tb.depth != d.depth ||
                 tb.gate != gate))
        gl_tex_flush(SITE_TEX_KEY);
    // Each draw carries its own window, so a change needs no new batch; the
    // player may still ask for one, and mask checking always closes it.
    const uint32_t twin = uint32_t(p.tw_mask_x & 31) | uint32_t(p.tw_mask_y & 31) << 5 |
                          uint32_t(p.tw_off_x & 31) << 10 | uint32_t(p.tw_off_y & 31) << 15;
    if (tb.n && tb.twin != twin && (p.check_mask || !g_gl_settings.texture_window_batching))
        gl_tex_flush(SITE_TEX_WINDOW);
    if (tb.n == kTexBatchMax) gl_tex_flush(SITE_TEX_FULL);
    if (tb.n && meets_batch(box)) gl_tex_flush(SITE_TEX_OVERLAP);
    // CPU writes queued before this draw land before it.
    if (g_glcoh.up_nrects) flush_cpu_upload();
    if (semi >= 0) {
        // The blend's destination copy must hold the batch's union.
        DirtyRect all = tb.all;
        rect_add(all, dst.x0, dst.y0, dst.x1, dst.y1);
        const int s = g_gl.hr_scale;
        if (!stage_tex_grow(g_gl.scratch_tex, &g_gl.scratch_w, &g_gl.scratch_h, (all.x1 - all.x0 + 1) * s,
                            (all.y1 - all.y0 + 1) * s, "copy/stencil scratch", &g_gl.scratch_refused_logged)) {
            const bool joined = tb.n > 0;
            if (joined) gl_tex_flush(SITE_TEX_FULL);
            if (!joined ||
                !stage_tex_grow(g_gl.scratch_tex, &g_gl.scratch_w, &g_gl.scratch_h, (dst.x1 - dst.x0 + 1) * s,
                                (dst.y1 - dst.y0 + 1) * s, "copy/stencil scratch", &g_gl.scratch_refused_logged)) {
                // Wider than the scratch the GL allows: in pieces that fit.
                if (g_gltex.rows || g_gl.scratch_w < s || g_gl.scratch_h < s) return 0;
                return draw_rows(d, page_x, page_y, depth, clut_x, clut_w, cy, dst, g_gl.scratch_w / s);
            }
        }
    }
    // A due depth clear flushes both batches first.
    if (d.depth) gl_pgxp_depth_before_tri();
    tb.semi = semi, tb.mask = mask, tb.hd = hd, tb.variant = variant, tb.depth = d.depth, tb.twin = twin;
    tb.gate = gate, tb.bank = bank;
    const int i = tb.n++;
    int32_t* r = tb.rec[i];
    const int b3d = g_gl_settings.bcls_on && d.kind >= KIND_FLAT_TRI && p.pc_valid && p.pz_valid ? 1 : 0;
    const int mod_shift = d.kind < KIND_FLAT_TRI ? 0 : 3;  // sprites keep the colour's low bits
    tb.b3d |= b3d;
    const int32_t rows[kRecRows][4] = {{d.kind, depth, d.raw, b3d},
                                       {d.rect[0], d.rect[1], d.rect[2], d.rect[3]},
                                       {d.size[0], d.size[1], d.size[2], d.size[3]},
                                       {d.tp[0], d.tp[1], d.tp[2], d.tp[3]},
                                       {d.tp[4], d.tp[5], d.tuv[0], d.tuv[1]},
                                       {d.tuv[2], d.tuv[3], d.tuv[4], d.tuv[5]},
                                       {d.tc[0], d.tc[1], d.tc[2], d.flip},
                                       {d.tc[3], d.tc[4], d.tc[5], 0},
                                       {d.tc[6], d.tc[7], d.tc[8], 0},
                                       {int(page_x), int(page_y), clut_x, clut_row},
                                       {p.mod_r >> mod_shift, p.mod_g >> mod_shift, p.mod_b >> mod_shift, filter},
                                       {~(p.tw_mask_x * 8) & 255, (p.tw_off_x & p.tw_mask_x) * 8,
                                        ~(p.tw_mask_y * 8) & 255, (p.tw_off_y & p.tw_mask_y) * 8},
                                       {d.q[0], d.q[1], d.q[2], d.persp},
                                       {d.lim[0], d.lim[1], d.lim[2], d.lim[3]},
                                       {hd ? staged.image->origin_u : 0, hd ? staged.image->origin_v : 0,
                                        hd ? int(staged.image->span_u) : 0, hd ? int(staged.image->span_v) : 0},
                                       {d.z[0], d.z[1], d.z[2], d.depth}};
    for (int k = 0; k < kRecRows; ++k)
        for (int c = 0; c < 4; ++c) r[4 * k + c] = rows[k][c];
    if (d.kind >= KIND_FLAT_TRI) triangle_quad(d.tp, dst, tb.quad[i]);
    else box_quad(dst, tb.quad[i]);
    box_quad(wbox, tb.wquad[i]);
    if (gate && wbox.valid) {
        // Its exact stretched edges, so no column beyond the draw's is sampled.
        for (int k : {0, 4, 10}) tb.wquad[i][k] = std::max(tb.wquad[i][k], wl);
        for (int k : {2, 6, 8}) tb.wquad[i][k] = std::min(tb.wquad[i][k], wr);
    }
    tb.box[i] = box;
    if (wbox.valid) tb.wall = unite(tb.wall, wbox);
    rect_add(tb.all, dst.x0, dst.y0, dst.x1, dst.y1);
    if (dst.valid) gpu_changed(COH_DRAW, dst.x0, dst.y0, dst.x1, dst.y1);
    if (g_gltex.rows == 2) return 1;  // counted at its first row
    if (g_gltex.rows) g_gltex.rows = 2;
    ++g_gltex.gpu_draws[d.kind];
    ++g_gl.pf_prims, ++g_gl.pf_tex_prims;
    g_gltex.gpu_draws[4] += d.persp ? 1 : 0;
    g_gltex.filtered_draws[filter & 15] += (filter & 15) ? 1 : 0;
    g_gltex.filtered_draws[4] += (filter & 16) ? 1 : 0;
    if (hd) gl_hd_note_gpu_draw();
    return 1;
}

}  // namespace

void gl_tex_flush(uint32_t site) {
    gl_precise_flush(site);
    gl_tex_record_flush(site);
}

void gl_tex_pack_before_sampling(unsigned page_x, unsigned page_y, int page_w, int depth, unsigned clut_x, unsigned cy,
                                 int clut_w) {
    coh_draws_settle();
    if (vram_area_meets(page_x, page_y, page_w, 256, g_glcoh.pack_dirty)) {
        gl_flat_flush(SITE_TEX_PAGE_PACK);
        pack_flush();
    } else if (depth < 2 && vram_area_meets(clut_x, cy, clut_w, 1, g_glcoh.pack_dirty)) {
        gl_flat_flush(SITE_TEX_CLUT_PACK);
        pack_flush();
    }
}

namespace {

struct GlClutCache {
    int32_t key = -1;  // as the rasteriser's: row, column, depth; -1 none
    int x = 0, y = 0, n = 0;
    bool aside = false;  // copied to `tex`, which draws with it read
    GLuint tex = 0;
};
GlClutCache g_glclut;

// Whether columns [a, a + an) and rows [b, b + bn) (mod 1024, 512) meet
// the box (x0, y0)-(x1, y1), whose sides may run past VRAM's and wrap.
bool clut_meets(int x0, int y0, int x1, int y1) {
    const GlClutCache& c = g_glclut;
    if (x1 < x0 || y1 < y0) return false;
    const bool cols = x1 - x0 >= 1023 || ((c.x - x0) & 1023) <= x1 - x0 || ((x0 - c.x) & 1023) < c.n;
    const bool rows = y1 - y0 >= 511 || ((c.y - y0) & 511) <= y1 - y0;
    return cols && rows;
}

}  // namespace

int g_gl_clut_watch = 0;

void gl_clut_use(uint16_t tpage, uint16_t clut_x, uint16_t clut_y) {
    const int depth = (tpage >> 7) & 3;
    if (depth >= 2) return;
    const int32_t key = (clut_y & 511) << 12 | (clut_x & 1023) << 1 | depth;
    GlClutCache& c = g_glclut;
    // A 4-bit draw uses the first 16 entries of an 8-bit load.
    if (key == c.key || (depth == 0 && key + 1 == c.key)) return;
    c.key = key, c.x = clut_x & 1023, c.y = clut_y & 511, c.n = depth == 0 ? 16 : 256, c.aside = false;
    g_gl_clut_watch = 1;
    gl_route_refresh();
}

void gl_clut_drop() {
    g_glclut.key = -1, g_glclut.aside = false, g_gl_clut_watch = 0;
    gl_route_refresh();
}

void gl_clut_before_write(int x0, int y0, int x1, int y1) {
    GlClutCache& c = g_glclut;
    if (c.key < 0 || c.aside || !clut_meets(x0, y0, x1, y1)) return;
    if (!g_gl.raw_tex || !g_gl.raw_fbo) return;
    // Draws queued with an earlier copy read it before it is replaced, and
    // the raw copy holds the palette as it was loaded: nothing wrote it since.
    gl_flat_flush(SITE_TEX_CLUT_PACK);
    gl_tex_flush(SITE_TEX_CLUT_PACK);
    gl_tex_pack_before_sampling(unsigned(c.x), unsigned(c.y), c.n, 2, 0, 0, 0);
    gl_flat_flush(SITE_TEX_CLUT_PACK);
    g_glp.p_glActiveTexture(GL_TEXTURE4);
    if (!c.tex) {
        g_glp.p_glGenTextures(1, &c.tex);
        g_glp.p_glBindTexture(GL_TEXTURE_2D, c.tex);
        g_glp.p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        g_glp.p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        g_glp.p_glTexImage2D(GL_TEXTURE_2D, 0, GL_R16UI, 1024, 1, 0, GL_RED_INTEGER, GL_UNSIGNED_SHORT, nullptr);
    } else {
        g_glp.p_glBindTexture(GL_TEXTURE_2D, c.tex);
    }
    g_glp.p_glBindFramebuffer(GL_READ_FRAMEBUFFER, g_gl.raw_fbo);
    const int first = std::min(c.n, 1024 - c.x);
    g_glp.p_glCopyTexSubImage2D(GL_TEXTURE_2D, 0, c.x, 0, c.x, c.y, first, 1);
    if (first < c.n) g_glp.p_glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, c.y, c.n - first, 1);
    g_glp.p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    g_glp.p_glActiveTexture(GL_TEXTURE0);
    c.aside = true;
    g_gl_clut_watch = 0;
    gl_route_refresh();
}

int gl_clut_row(uint16_t tpage, uint16_t clut_x, uint16_t clut_y) {
    const int depth = (tpage >> 7) & 3;
    const GlClutCache& c = g_glclut;
    const int32_t key = (clut_y & 511) << 12 | (clut_x & 1023) << 1 | depth;
    const bool cached = depth < 2 && c.aside && (c.key == key || (depth == 0 && c.key == key + 1));
    return cached ? 512 : clut_y & 511;
}

void gl_clut_set_aside() {
    const GlClutCache& c = g_glclut;
    if (c.key >= 0 && !c.aside) gl_clut_before_write(c.x, c.y, c.x, c.y);
}

void gl_clut_bind(GLint pal_loc) {
    if (pal_loc < 0) return;
    g_glp.p_glActiveTexture(GL_TEXTURE4);
    g_glp.p_glBindTexture(GL_TEXTURE_2D, g_glclut.tex);
    g_glp.p_glActiveTexture(GL_TEXTURE0);
    g_glp.p_glUniform1i(pal_loc, 4);
}

void gl_clut_forget_gl() { g_glclut.tex = 0, gl_clut_drop(); }

const int& g_gl_tex_batch_n = g_gltex.b.n;

void gl_tex_record_flush(uint32_t site) {
    if (!g_gltex.b.n) return;
    gl_batch_site_note(0, site);
    if (g_gl.raster_ok) flush_tex_batch_impl();
    else g_gltex.b.n = 0, g_gltex.b.all = g_gltex.b.wall = DirtyRect{}, g_gltex.b.b3d = 0;
}

// The context is going: its programs and the record texture go with it, so
// nothing cached for them may be taken for the next context's (whose names
// can repeat the old ones).
void gl_textured_forget_gl() {
    gl_precise_forget_gl();
    gl_clut_forget_gl();
    for (GlSpriteUniforms& u : g_gltex.u) u = GlSpriteUniforms{};
    for (int i = 0; i < kSpriteVariants; ++i) g_gltex.one_pass[i] = 0, g_gltex.one_pass_tried[i] = 0;
    g_gltex.one_pass_ctx = 0;
    for (int i = 0; i < kFetchTwins; ++i) g_gltex.fetch[i] = 0, g_gltex.fetch_tried[i] = 0;
    g_gltex.fetch_ctx = 0;
    for (GLuint& t : g_gltex.rec_tex) t = 0;
    g_gltex.rec_next = 0;
    g_gltex.rec_prog = 0;
}

void gl_tex_batch_drop() {
    gl_precise_drop();
    g_gltex.b.n = 0, g_gltex.b.b3d = 0;
    g_gltex.b.all = g_gltex.b.wall = DirtyRect{};
    g_gltex.b.semi = -1, g_gltex.b.mask = 0, g_gltex.b.hd = 0, g_gltex.b.variant = 0, g_gltex.b.depth = 0;
    g_gltex.b.gate = 0;
}

int gl_gpu_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y, uint16_t tpage) {
    if (w <= 0 || h <= 0) return 1;
    int lim[4];
    psx_texel_bounds_span(u, u + w, &lim[0], &lim[2]);
    psx_texel_bounds_span(v, v + h, &lim[1], &lim[3]);
    if (!in_reach(x) || !in_reach(y) || w > 1024 || h > 512) {
        if (gl_box_reaches_nothing(x, y, int64_t(x) + w - 1, int64_t(y) + h - 1)) return 1;
        // A sprite's texel steps with its pixel: the part from (-1024,
        // -1024) on is the same sprite from there, u and v moved as far.
        const int cx = x < -1024 ? -1024 - x : 0, cy = y < -1024 ? -1024 - y : 0;
        x += cx, y += cy, w -= cx, h -= cy, u = (u + cx) & 255, v = (v + cy) & 255;
        w = w > 3072 ? 3072 : w, h = h > 2048 ? 2048 : h;
        if (!in_reach(x) || !in_reach(y)) return left_to_software();
    }
    TexDraw d;
    d.kind = KIND_SPRITE;
    d.x0 = x, d.y0 = y, d.x1 = x + w - 1, d.y1 = y + h - 1;
    d.rect[0] = x, d.rect[1] = y, d.rect[2] = u, d.rect[3] = v;
    for (int i = 0; i < 4; ++i) d.lim[i] = lim[i];
    // E1's flips: texels from u + 1 leftward, from v upward (the whole page
    // where that wraps).
    d.flip = (tpage >> 12) & 3;
    if (d.flip & 1)
        d.lim[0] = u - w + 2 >= 0 && u < 255 ? u - w + 2 : 0, d.lim[2] = u - w + 2 >= 0 && u < 255 ? u + 1 : 255;
    if (d.flip & 2) d.lim[1] = v - h + 1 >= 0 ? v - h + 1 : 0, d.lim[3] = v - h + 1 >= 0 ? v : 255;
    d.raw = g_glpipe.mod_raw ? 1 : 0;
    d.clut_x = clut_x, d.clut_y = clut_y, d.tpage = tpage;
    return draw_textured(d) ? 1 : left_to_software();
}

int gl_gpu_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                uint16_t clut_y, uint16_t tpage) {
    if (w < 1 || h < 1) return 1;
    if (!in_reach(x) || !in_reach(y) || w > 1024 || h > 512 || !in_reach(u0) || !in_reach(v0) || !in_reach(u1) ||
        !in_reach(v1))
        return gl_box_reaches_nothing(x, y, int64_t(x) + w - 1, int64_t(y) + h - 1) ? 1 : left_to_software();
    TexDraw d;
    d.kind = KIND_SCALED;
    d.x0 = x, d.y0 = y, d.x1 = x + w - 1, d.y1 = y + h - 1;
    d.rect[0] = x, d.rect[1] = y, d.rect[2] = u0, d.rect[3] = v0;
    d.size[0] = w, d.size[1] = h, d.size[2] = u1 - u0, d.size[3] = v1 - v0;
    psx_texel_bounds_span(u0, u1, &d.lim[0], &d.lim[2]);
    psx_texel_bounds_span(v0, v1, &d.lim[1], &d.lim[3]);
    d.raw = g_glpipe.mod_raw ? 1 : 0;
    d.clut_x = clut_x, d.clut_y = clut_y, d.tpage = tpage;
    return draw_textured(d) ? 1 : left_to_software();
}

int gl_gpu_textured_triangle(const int xs[3], const int ys[3], const int us[3], const int vs[3],
                             const uint32_t* colours, uint16_t clut_x, uint16_t clut_y, uint16_t tpage, int raw) {
    // Precise corners go as vertices of their own program.
    if (g_glpipe.pc_valid && gl_precise_textured_triangle(xs, ys, us, vs, colours, clut_x, clut_y, tpage, raw) > 0)
        return 1;
    for (int i = 0; i < 3; ++i)
        if (!in_walk_reach(xs[i]) || !in_walk_reach(ys[i]) || !in_reach(us[i]) || !in_reach(vs[i])) {
            const int64_t x0 = std::min({xs[0], xs[1], xs[2]}), x1 = std::max({xs[0], xs[1], xs[2]});
            const int64_t y0 = std::min({ys[0], ys[1], ys[2]}), y1 = std::max({ys[0], ys[1], ys[2]});
            return gl_box_reaches_nothing(x0, y0, x1 - 1, y1 - 1) ? 1 : left_to_software();
        }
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
    d.provenance = g_glpipe.pq_valid || g_glpipe.pc_valid;
    psx_texel_bounds_triangle(xs, ys, us, vs, d.persp != 0, d.lim);
    d.clut_x = clut_x, d.clut_y = clut_y, d.tpage = tpage;
    // Opaque precise triangles with depths may be depth-tested.
    const GlPipeline& p = g_glpipe;
    const int semi = p.semi_en ? p.semi_mode : -1;
    d.depth = gl_pgxp_tri_depth_mode(semi);
    for (int i = 0; i < 3 && d.depth; ++i) std::memcpy(&d.z[i], &p.pz[i], sizeof d.z[i]);
    const int drawn = draw_textured(d);
    if (!drawn) return left_to_software();
    {
        const float fx[3] = {float(xs[0]), float(xs[1]), float(xs[2])},
                    fy[3] = {float(ys[0]), float(ys[1]), float(ys[2])};
        gl_pgxp_tri_log_line('T', d.depth, semi, fx, fy, p.pc_valid && p.pz_valid ? p.pz : nullptr);
    }
    return drawn;
}

uint64_t gl_renderer_textured_gpu_draws(uint64_t by_kind[5]) {
    GL_RTH_HOLD("textured_gpu_draws");
    uint64_t sum = 0;
    const uint64_t* precise = gl_precise_kind_draws();
    for (int k = 0; k < 5; ++k) {
        const uint64_t n = g_gltex.gpu_draws[k] + precise[k];
        if (by_kind) by_kind[k] = n;
        sum += k < 4 ? n : 0;
    }
    return sum;
}

uint64_t gl_renderer_filtered_gpu_draws(uint64_t by_filter[4]) {
    GL_RTH_HOLD("filtered_gpu_draws");
    uint64_t sum = 0;
    const uint64_t* precise = gl_precise_filter_draws();
    for (int f = 1; f < 5; ++f) {
        const uint64_t n = g_gltex.filtered_draws[f] + precise[f];
        if (by_filter) by_filter[f - 1] = n;
        sum += f < 4 ? n : 0;
    }
    return sum;
}

uint64_t gl_renderer_textured_software_draws() {
    GL_RTH_HOLD("textured_software_draws");
    return g_gltex.software_draws;
}

uint64_t gl_renderer_dest_fetch_batches() {
    GL_RTH_HOLD("dest_fetch_batches");
    return g_gl.fetch_batches;
}
