// Native-wide surfaces on the GPU. The title draws past the left and right
// edges of its 4:3 frame; VRAM has no room for those pixels, so each
// displayed frame buffer (a "base") gets a surface W pixels wide (the frame
// between two margins of `off` columns). Batches drawn into the VRAM-sized
// target are drawn again, translated, into the current surface; the 4:3
// centre is copied from the VRAM target when a surface is read (the fast
// centre), so only batches that reach into the margins are drawn twice.
// Nothing is ever read back into VRAM: a surface is a picture only.
#include "gl_wide.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <vector>

#include "gl_draw.h"
#include "gl_hiw.h"
#include "gl_internal.h"
#include "gl_post_run.h"
#include "gl_present.h"
#include "gl_render_thread.h"
#include "gl_renderer.h"
#include "psx_gl_host.h"
#include "psx_ws_tags.h"

namespace {

constexpr int kSlots = 4;
constexpr int kMaxWideWidth = 16384;  // larger asks turn wide rendering off

struct WideSlot {
    GLuint fbo = 0, tex = 0, rb = 0;
    int base = -1;
    int scale = 0;  // the internal scale it was made at
};

struct GlWide {
    int w = 0, off = 0;
    int view_enabled = 0, view_shift = 0, pad_left = 0, pad_right = 0;
    GLuint cur = 0;
    int cur_base = 0;
    WideSlot slot[kSlots];
    int refused_logged = 0;
    GLuint fb_prog = 0;
    GLint fb_src = -1, fb_rect = -1, fb_size = -1, fb_dst_scale = -1, fb_src_delta = -1, fb_mod = -1, fb_raw = -1,
          fb_accurate = -1;
};
GlWide g_glwide;

int scale() { return g_gl.out_scale > 0 ? g_gl.out_scale : 1; }
int inner() { return g_glwide.w - 2 * g_glwide.off; }

// Mirrored draws address the surface at the VRAM target's scale, or in
// window mode at the tiles': while a resolution step makes the two differ,
// frames stay 4:3.
bool mirror_scale_ok() { return g_gl.hiw || g_gl.out_scale == g_gl.hr_scale; }

void blit_colour(GLuint from, int sx0, int sx1, int sy1, GLuint to, int dx0, int dx1, int dy1) {
    g_glp.p_glBindFramebuffer(GL_READ_FRAMEBUFFER, from);
    g_glp.p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, to);
    g_glp.p_glBlitFramebuffer(sx0, 0, sx1, sy1, dx0, 0, dx1, dy1, GL_COLOR_BUFFER_BIT, GL_NEAREST);
}

void flush_wide_batches() {
    gl_flat_flush(SITE_PRESENT);
    gl_tex_flush(SITE_PRESENT);
}

void free_all() {
    for (WideSlot& s : g_glwide.slot) {
        if (g_gl.ctx) {
            if (s.fbo) g_glp.p_glDeleteFramebuffers(1, &s.fbo);
            if (s.tex) g_glp.p_glDeleteTextures(1, &s.tex);
            if (s.rb) g_glp.p_glDeleteRenderbuffers(1, &s.rb);
        }
        s = WideSlot{};
    }
    g_glwide.cur = 0;
}

// One surface of the current width at `s`: 1 with all three names, else 0
// and none (what was made is deleted).
int alloc_surface(int s, WideSlot* out) {
    const int W = g_glwide.w * s, H = 512 * s;
    while (g_glp.p_glGetError() != GL_NO_ERROR) {}
    out->tex = make_tex(W, H);
    g_glp.p_glGenRenderbuffers(1, &out->rb);
    g_glp.p_glBindRenderbuffer(GL_RENDERBUFFER, out->rb);
    g_glp.p_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, W, H);
    g_glp.p_glBindRenderbuffer(GL_RENDERBUFFER, 0);
    bool ok = g_glp.p_glGetError() == GL_NO_ERROR && make_fbo(&out->fbo, out->tex, out->rb);
    if (ok) {
        g_glp.p_glBindFramebuffer(GL_FRAMEBUFFER, out->fbo);
        glcap_disable(GL_SCISSOR_TEST);
        g_glp.p_glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        g_glp.p_glClearStencil(0);
        g_glp.p_glStencilMask(0xFF);
        g_glp.p_glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        g_glp.p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
        ok = g_glp.p_glGetError() == GL_NO_ERROR;
    }
    if (ok) return 1;
    if (out->fbo) g_glp.p_glDeleteFramebuffers(1, &out->fbo);
    if (out->tex) g_glp.p_glDeleteTextures(1, &out->tex);
    if (out->rb) g_glp.p_glDeleteRenderbuffers(1, &out->rb);
    out->fbo = out->tex = out->rb = 0;
    return 0;
}

WideSlot* slot_of(int base) {
    for (WideSlot& s : g_glwide.slot)
        if (s.fbo && s.base == base) return &s;
    return nullptr;
}

// The surface of `base`, made when there is none; 0 when wide is off, the
// pool is full, or the GPU cannot hold one this wide.
GLuint wide_fbo_for(int base) {
    GlWide& g = g_glwide;
    if (g.w <= 0 || !g_gl.raster_ok || !mirror_scale_ok()) return 0;
    // A scale change (dynamic resolution) makes the surfaces afresh.
    for (const WideSlot& s : g.slot)
        if (s.fbo && s.scale != scale()) {
            free_all();
            break;
        }
    if (WideSlot* s = slot_of(base)) return s->fbo;
    const int s = std::max({g_gl.out_scale, g_gl.alloc_scale, 1});
    if (g_gl.gl_max_dim > 0 && (int64_t(g.w) * s > g_gl.gl_max_dim || 512 * s > g_gl.gl_max_dim)) {
        if (!g.refused_logged)
            std::printf("psxmorvek: GL native-wide surface %dx%d at %dx exceeds the GPU limit %d; presenting 4:3\n",
                        g.w * s, 512 * s, s, g_gl.gl_max_dim);
        g.refused_logged = 1;
        return 0;
    }
    for (WideSlot& slot : g.slot) {
        if (slot.fbo) continue;
        if (!alloc_surface(scale(), &slot)) return 0;
        ++g_gl.pf_fbo_creates;
        slot.base = base;
        slot.scale = scale();
        return slot.fbo;
    }
    return 0;  // no eviction: a fifth base is shown 4:3
}

// Scissor to columns [x, x + width) of the surface and the drawing area's rows.
void band_scissor_x(int x, int width) {
    const int s = scale();
    int top = g_glpipe.area_y1, h = g_glpipe.area_y2 - top + 1;
    if (top < 0) h = g_glpipe.area_y2 + 1, top = 0;
    if (top + h > 512) h = 512 - top;
    if (h < 0) h = 0;
    g_glp.p_glEnable(GL_SCISSOR_TEST);
    g_glp.p_glScissor(x * s, top * s, std::max(width, 0) * s, h * s);
}

int s_wide_fast = 1;
int s_ws_ablate = 0;

// The engine's answers, or on the render thread the copies its records
// carried.
int ws_flat_backdrop() { return rt_on_render_thread() ? g_glrtx.flat_bd : gpu_ws_nw_flat_backdrop_enabled(); }
int ws_full_composite() {
    return rt_on_render_thread() ? g_glrtx.bg_full : gpu_ws_background_requires_full_composite();
}
int ws_tagged() { return rt_on_render_thread() ? g_glrtx.prim && g_glrtx.tagged : psx_ws_prim_is_tagged(); }
int ws_backdrop() {
    if (!rt_on_render_thread()) return psx_ws_prim_in_backdrop() & 3;
    return g_glrtx.prim ? g_glrtx.backdrop & 3 : 0;
}

// The centre is copied from the VRAM target, not drawn: off when the player
// asks for the full mirror or the engine stretches draws over the centre.
bool fast_centre_valid() { return s_wide_fast && !ws_full_composite(); }

// The 4:3 centre of `fbo` (serving `base`) from the VRAM-sized target.
void blit_center(GLuint fbo, int base) {
    const GlWide& g = g_glwide;
    const int I = inner();
    if (!fast_centre_valid() || g.view_enabled || g.w <= 0 || I <= 0) return;
    const int s = scale(), hs = g_gl.hr_scale, H = 512 * s;
    // In window mode the centre's detail lives in the tile that shows it.
    int tile_x0 = 0;
    const GLuint tile = g_gl.hiw ? gl_hiw_read_fbo(base, base + I, &tile_x0) : 0;
    g_glp.p_glDisable(GL_SCISSOR_TEST);
    if (tile) {
        blit_colour(tile, (base - tile_x0) * s, (base + I - tile_x0) * s, H, fbo, g.off * s, (g.off + I) * s, H);
    } else {
        blit_colour(g_gl.hr_fbo, base * hs, (base + I) * hs, 512 * hs, fbo, g.off * s, (g.off + I) * s, H);
        // No tile holds the whole centre: the parts some tile holds go on top.
        for (int i = 0; i < gl_hiw_count(); ++i) {
            int t0 = 0, t1 = 0;
            gl_hiw_tile_range(i, &t0, &t1);
            const int lo = std::max(t0, base), hi = std::min(t1, base + I);
            if (lo < hi)
                blit_colour(gl_hiw_tile_fbo(i), (lo - t0) * s, (hi - t0) * s, H, fbo, (lo - base + g.off) * s,
                            (hi - base + g.off) * s, H);
        }
    }
    g_glp.p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    g_glp.p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
}

float channel(int k) { return g_gl_settings.accurate_blend ? float((k * 8) & 248) / 255.0f : float(k) / 31.0f; }

// Clears columns [x0, x1) of rows [y, y + h) of the surface of `base`.
void clear_columns(int base, int y, int h, uint16_t colour, int x0, int x1) {
    const GLuint fbo = wide_fbo_for(base);
    if (!fbo) return;
    const int s = scale();
    const int64_t r0 = std::max<int64_t>(int64_t(y) * s, 0), r1 = std::min<int64_t>((int64_t(y) + h) * s, 512 * s);
    if (r1 <= r0 || x1 <= x0) return;
    const bool mask = (colour & 0x8000) != 0;
    g_glp.p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    g_glp.p_glViewport(0, 0, g_glwide.w * s, 512 * s);
    g_glp.p_glEnable(GL_SCISSOR_TEST);
    g_glp.p_glScissor(x0 * s, int(r0), (x1 - x0) * s, int(r1 - r0));
    g_glp.p_glClearColor(channel(colour & 31), channel((colour >> 5) & 31), channel((colour >> 10) & 31),
                         mask ? 1.0f : 0.0f);
    g_glp.p_glClearStencil(mask ? 1 : 0);
    g_glp.p_glStencilMask(0xFF);
    g_glp.p_glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    g_glp.p_glClearStencil(0);
    g_glp.p_glDisable(GL_SCISSOR_TEST);
    g_glp.p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Rows of the surface of `base` after its centre is brought up to date, as
// BGRA bytes top row first (texture row r is surface row r); null when
// there is nothing to read.
GLuint ready_to_read(int base) {
    if (!g_gl.ctx || !g_gl.raster_ok || g_glwide.w <= 0) return 0;
    WideSlot* slot = slot_of(base);
    if (!slot) return 0;
    flush_wide_batches();
    flush_cpu_upload();
    blit_center(slot->fbo, base);
    g_glp.p_glFinish();
    return slot->fbo;
}

// 5-bit texels as the display widens them, alpha opaque.
uint32_t widened(uint32_t p) {
    uint32_t c = 0xFF000000u;
    for (int sh = 0; sh < 24; sh += 8) {
        const uint32_t k = ((p >> sh) & 0xFF) >> 3;
        c |= ((k << 3) | (k >> 2)) << sh;
    }
    return c;
}

const char* const kFeedbackVs =
    "#version 330\n"
    "uniform vec4 u_rect; uniform vec2 u_size;\n"
    "void main() {\n"
    "  vec2 c = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));\n"
    "  vec2 p = mix(u_rect.xy, u_rect.zw, c);\n"
    "  gl_Position = vec4(p / u_size * 2.0 - 1.0, 0.0, 1.0);\n"
    "}\n";

// The centre of a surface holds colours that went through 5-bit VRAM;
// truncating the copy the same way keeps bands copied frame after frame
// from drifting brighter.
const char* const kFeedbackFs =
    "#version 330\n"
    "uniform sampler2D u_src; uniform float u_dst_scale; uniform vec2 u_src_delta; uniform vec3 u_mod;\n"
    "uniform int u_raw; uniform int u_accurate;\n"
    "out vec4 frag;\n"
    "void main() {\n"
    "  vec2 n = gl_FragCoord.xy / u_dst_scale + u_src_delta;\n"
    "  float ss = float(textureSize(u_src, 0).y) / 512.0;\n"
    "  vec4 t = texelFetch(u_src, ivec2(n * ss), 0);\n"
    "  if (t.a < 0.5 && t.rgb == vec3(0.0)) discard;\n"
    "  vec3 k = floor(floor(t.rgb * 255.0 + 0.5) / 8.0);\n"
    "  vec3 c = u_accurate != 0 ? k * (8.0 / 255.0) : k / 31.0;\n"
    "  if (u_raw == 0) c = clamp(c * u_mod / 255.0 * 2.0, 0.0, 1.0);\n"
    "  frag = vec4(c, 1.0);\n"
    "}\n";

int feedback_program() {
    GlWide& g = g_glwide;
    if (g.fb_prog) return 1;
    g.fb_prog = build_program_ex(kFeedbackVs, kFeedbackFs, 0);
    if (!g.fb_prog) return 0;
    auto loc = [](const char* name) { return g_glp.p_glGetUniformLocation(g_glwide.fb_prog, name); };
    g.fb_src = loc("u_src"), g.fb_rect = loc("u_rect"), g.fb_size = loc("u_size");
    g.fb_dst_scale = loc("u_dst_scale"), g.fb_src_delta = loc("u_src_delta"), g.fb_mod = loc("u_mod");
    g.fb_raw = loc("u_raw"), g.fb_accurate = loc("u_accurate");
    return 1;
}

// PS1 blend of mode 0..3 for the feedback copy (mode 3 adds a quarter).
void feedback_blend(int mode) {
    glcap_enable(GL_BLEND);
    g_glp.p_glBlendEquationSeparate((mode & 3) == 2 ? GL_FUNC_REVERSE_SUBTRACT : GL_FUNC_ADD, GL_FUNC_ADD);
    if ((mode & 3) == 0) {
        g_glp.p_glBlendColor(0.5f, 0.5f, 0.5f, 0.5f);
        g_glp.p_glBlendFuncSeparate(GL_CONSTANT_COLOR, GL_CONSTANT_COLOR, GL_ONE, GL_ZERO);
    } else if ((mode & 3) == 3) {
        g_glp.p_glBlendColor(0.25f, 0.25f, 0.25f, 0.25f);
        g_glp.p_glBlendFuncSeparate(GL_CONSTANT_COLOR, GL_ONE, GL_ONE, GL_ZERO);
    } else {
        g_glp.p_glBlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ZERO);
    }
}

}  // namespace

void gl_wide_reset() {
    g_glwide = GlWide{};
    gl_route_refresh();
}

void glb_wide_configure(int wide_w, int margin) {
    GlWide& g = g_glwide;
    if (g_gl.ctx && g_gl.raster_ok) flush_wide_batches();
    if (wide_w <= 0 || wide_w > kMaxWideWidth) {
        free_all();
        g.w = g.off = 0;
        gl_route_refresh();
        return;
    }
    if (wide_w != g.w) {
        free_all();
        g.refused_logged = 0;
    }
    g.w = wide_w;
    g.off = std::clamp(margin, 0, wide_w / 2);
    gl_route_refresh();
}

void glb_wide_set_view(int enabled, int shift, int pad_left, int pad_right) {
    GlWide& g = g_glwide;
    if (!enabled) shift = pad_left = pad_right = 0;
    if (g.view_enabled == enabled && g.view_shift == shift && g.pad_left == pad_left && g.pad_right == pad_right)
        return;
    if (g_gl.ctx && g_gl.raster_ok) flush_wide_batches();
    g.view_enabled = enabled, g.view_shift = shift, g.pad_left = pad_left, g.pad_right = pad_right;
}

// The surface is the GPU's own: no CPU pointer to hand out.
uint16_t* glb_wide_set_target(int base) {
    GlWide& g = g_glwide;
    if (!g_gl.ctx || !g_gl.raster_ok) {
        g.cur = 0;
        return nullptr;
    }
    flush_wide_batches();
    g.cur = wide_fbo_for(base);
    g.cur_base = base;
    if (g.cur) ++g_gl.pf_wide_sets;
    return nullptr;
}

void glb_wide_disable_target() {
    if (g_gl.ctx && g_gl.raster_ok) flush_wide_batches();
    g_glwide.cur = 0;
}

void glb_wide_clear(int base, int y, int h, uint16_t colour) {
    if (!g_gl.ctx || !g_gl.raster_ok || s_ws_ablate == 1) return;
    flush_wide_batches();
    clear_columns(base, y, h, colour, 0, g_glwide.w);
}

void glb_wide_clear_margins(int base, int y, int h, uint16_t colour, int sides) {
    const GlWide& g = g_glwide;
    if (!g_gl.ctx || !g_gl.raster_ok || g.off < 1 || 2 * g.off >= g.w) return;
    flush_wide_batches();
    if (sides & 1) clear_columns(base, y, h, colour, 0, g.off);
    if (sides & 2) clear_columns(base, y, h, colour, g.w - g.off, g.w);
}

// Rows at the surface's scale; a pitch that holds only native rows gets
// one pixel of each block (the primitives' walks fill whole blocks), as
// the 4:3 frames a capture reads are native ones.
int glb_render_wide_display(uint32_t* out, int pitch, int base, int y, int h) {
    if (!out || h <= 0) return 0;
    const GLuint fbo = ready_to_read(base);
    if (!fbo) return 0;
    const int full = scale(), W = g_glwide.w * full;
    const int s = pitch >= W * 4 ? full : 1, k = full / s, w = g_glwide.w * s;
    if (pitch < w * 4) return 0;
    const int64_t y0 = std::max<int64_t>(int64_t(y) * s, 0);
    const int64_t rows = std::min<int64_t>(int64_t(h) * s, 512 * s - y0);
    if (rows <= 0 || int64_t(W) * rows * k > INT32_MAX) return 0;
    std::vector<uint32_t> block;
    if (k > 1) block.resize(size_t(W));
    g_glp.p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    g_glp.p_glPixelStorei(GL_PACK_ALIGNMENT, 4);
    if (k == 1) {
        g_glp.p_glPixelStorei(GL_PACK_ROW_LENGTH, pitch / 4);
        g_glp.p_glReadPixels(0, int(y0), W, int(rows), GL_BGRA, GL_UNSIGNED_BYTE, out);
        g_glp.p_glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    }
    for (int64_t r = 0; r < rows; ++r) {
        uint32_t* row = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(out) + r * pitch);
        if (k > 1) {
            g_glp.p_glReadPixels(0, int((y0 + r) * k), W, 1, GL_BGRA, GL_UNSIGNED_BYTE, block.data());
            for (int i = 0; i < w; ++i) row[i] = block[size_t(i) * k];
        }
        for (int i = 0; i < w; ++i) row[i] = widened(row[i]);
    }
    g_glp.p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return int(w * rows);
}

int glb_wide_dump_full(uint32_t* out, int max_pixels, int* out_w, int* out_h, int base) {
    // Without room for one row nothing is written.
    if (!out || max_pixels <= 0) return 0;
    const GLuint fbo = ready_to_read(base);
    if (!fbo) return 0;
    const int s = scale(), W = g_glwide.w * s;
    int H = 512 * s;
    if (int64_t(max_pixels) < int64_t(W) * H) H = max_pixels / W;
    if (H <= 0) return 0;
    g_glp.p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    g_glp.p_glPixelStorei(GL_PACK_ALIGNMENT, 4);
    g_glp.p_glReadPixels(0, 0, W, H, GL_BGRA, GL_UNSIGNED_BYTE, out);
    g_glp.p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    // The mask bit stays in alpha.
    for (int64_t i = 0; i < int64_t(W) * H; ++i) out[i] = (widened(out[i]) & 0xFFFFFFu) | (out[i] & 0xFF000000u);
    if (out_w) *out_w = W;
    if (out_h) *out_h = H;
    return W * H;
}

void glb_wide_feedback_rect(int src_base, int src_x, int src_y, int dst_x, int dst_y, int w, int h, int r, int g, int b,
                            int raw, int semi_mode) {
    GlWide& wd = g_glwide;
    if (!g_gl.ctx || !g_gl.raster_ok || !wd.cur || w <= 0 || h <= 0 || wd.w <= 0) return;
    flush_wide_batches();
    const WideSlot* src = slot_of(src_base);
    if (!src || src->fbo == wd.cur || !feedback_program()) return;
    const int s = scale();
    const int dx = dst_x + wd.off + wd.view_shift - wd.cur_base, sx = src_x + wd.off + wd.view_shift - src_base;
    g_glp.p_glBindFramebuffer(GL_FRAMEBUFFER, wd.cur);
    g_glp.p_glViewport(0, 0, wd.w * s, 512 * s);
    band_scissor_x(wd.pad_left, wd.w - wd.pad_left - wd.pad_right);
    glcap_disable_cached(GL_STENCIL_TEST);
    g_glp.p_glUseProgram(wd.fb_prog);
    g_glp.p_glBindVertexArray(g_gl.empty_vao);
    g_glp.p_glActiveTexture(GL_TEXTURE0);
    g_glp.p_glBindTexture(GL_TEXTURE_2D, src->tex);
    g_glp.p_glUniform1i(wd.fb_src, 0);
    g_glp.p_glUniform4f(wd.fb_rect, float(dx), float(dst_y), float(dx + w), float(dst_y + h));
    g_glp.p_glUniform2f(wd.fb_size, float(wd.w), 512.0f);
    g_glp.p_glUniform1f(wd.fb_dst_scale, float(s));
    g_glp.p_glUniform2f(wd.fb_src_delta, float(sx - dx), float(src_y - dst_y));
    g_glp.p_glUniform3f(wd.fb_mod, float(r), float(g), float(b));
    g_glp.p_glUniform1i(wd.fb_raw, raw ? 1 : 0);
    g_glp.p_glUniform1i(wd.fb_accurate, g_gl_settings.accurate_blend ? 1 : 0);
    if (semi_mode < 0) glcap_disable_cached(GL_BLEND);
    else feedback_blend(semi_mode);
    g_glp.p_glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    g_glp.p_glBindTexture(GL_TEXTURE_2D, 0);
    glcap_disable_cached(GL_BLEND);
    g_glp.p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    g_glp.p_glDisable(GL_SCISSOR_TEST);
    g_glp.p_glBindVertexArray(0);
    g_glp.p_glUseProgram(0);
    g_glp.p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

int gl_wide_mirrors(float lo_x, float hi_x, int gate) {
    const GlWide& g = g_glwide;
    if (!g.cur || g.w <= 0 || !mirror_scale_ok() || s_ws_ablate == 1) return 0;
    // The fast centre: a batch inside the 4:3 centre is copied from VRAM
    // when the surface is read, not drawn twice. A stretched backdrop leaves
    // the centre, so it is always drawn.
    const int I = inner();
    if (!gate && fast_centre_valid() && !g.view_enabled && I > 0 && lo_x >= float(g.cur_base) &&
        hi_x < float(g.cur_base + I))
        return 0;
    return 1;
}

void gl_wide_refresh_rect(int x, int y, int w, int h) {
    const GlWide& g = g_glwide;
    const int I = inner();
    if (!g_gl.ctx || !g_gl.raster_ok || g.w <= 0 || I <= 0 || g.view_enabled || w <= 0 || h <= 0 ||
        fast_centre_valid() || !mirror_scale_ok())
        return;
    bool any = false;
    for (const WideSlot& s : g.slot) any = any || (s.fbo && x < s.base + I && x + w > s.base);
    if (!any) return;
    flush_wide_batches();
    flush_cpu_upload();
    const int s = scale(), hs = g_gl.hr_scale;
    const int y0 = std::max(y, 0), y1 = std::min(y + h, 512);
    if (y1 <= y0) return;
    g_glp.p_glDisable(GL_SCISSOR_TEST);
    for (const WideSlot& slot : g.slot) {
        if (!slot.fbo) continue;
        const int lo = std::max(x, slot.base), hi = std::min(x + w, slot.base + I);
        if (lo >= hi) continue;
        g_glp.p_glBindFramebuffer(GL_READ_FRAMEBUFFER, g_gl.hr_fbo);
        g_glp.p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, slot.fbo);
        g_glp.p_glBlitFramebuffer(lo * hs, y0 * hs, hi * hs, y1 * hs, (lo - slot.base + g.off) * s, y0 * s,
                                  (hi - slot.base + g.off) * s, y1 * s, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        // In window mode the detail lives in the tiles (the 1x target is
        // only their outline): the parts a tile holds come from it.
        for (int i = 0; i < gl_hiw_count(); ++i) {
            int t0 = 0, t1 = 0;
            gl_hiw_tile_range(i, &t0, &t1);
            const int a = std::max(lo, t0), b = std::min(hi, t1);
            if (a >= b) continue;
            g_glp.p_glBindFramebuffer(GL_READ_FRAMEBUFFER, gl_hiw_tile_fbo(i));
            g_glp.p_glBlitFramebuffer((a - t0) * s, y0 * s, (b - t0) * s, y1 * s, (a - slot.base + g.off) * s, y0 * s,
                                      (b - slot.base + g.off) * s, y1 * s, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        }
    }
    g_glp.p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    g_glp.p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
}

int gl_renderer_set_wide_fast(int on) {
    GL_RTH_HOLD("set_wide_fast");
    if (g_gl.ctx && g_gl.raster_ok) flush_wide_batches();
    return s_wide_fast = on != 0;
}

int gl_renderer_get_wide_fast() { return s_wide_fast; }

int gl_renderer_set_ws_ablate(int mode) {
    GL_RTH_HOLD("set_ws_ablate");
    if (g_gl.ctx && g_gl.raster_ok) flush_wide_batches();
    s_ws_ablate = mode >= 0 && mode < 4 ? mode : 0;
    return 0;
}

int gl_renderer_get_ws_ablate() { return s_ws_ablate; }

int32_t g_ws_bd_phase_mode = 0, g_ws_bd_phase_thresh = 24, g_ws_tex_edge_pct = 0;

const int& g_gl_wide_w = g_glwide.w;

int gl_bd_prim_gate(const float xs[3], int textured) {
    const GlWide& g = g_glwide;
    if (g.w <= 0 || !g_ws_bd_stretch_on) return 0;
    if (!textured && ws_flat_backdrop()) return 1;
    if (g_ws_bd_phase_mode) return ws_backdrop();
    const int I = inner();
    if (I <= 0 || ws_tagged()) return 0;
    const float lo = std::min({xs[0], xs[1], xs[2]}), hi = std::max({xs[0], xs[1], xs[2]});
    return lo >= float(g.cur_base - g_ws_bd_phase_thresh) && hi <= float(g.cur_base + I + g_ws_bd_phase_thresh);
}

void gl_wide_bd_scale(int gate, float* scale, float* centre) {
    const GlWide& g = g_glwide;
    const int I = inner();
    *scale = 1.0f, *centre = 0.0f;
    if (!gate || !g_ws_bd_stretch_on || g.w <= 0 || I <= 0) return;
    float s = ws_bd_stretch_factor(g.w, I);
    // A textured edge keeps the centre and stretches only what lies outside.
    if (gate == 2) s = -(g_ws_tex_edge_pct > 0 ? float(g_ws_tex_edge_pct) / 100.0f : s);
    *scale = s, *centre = float(g.cur_base) + float(I) * 0.5f;
}

void gl_wide_bd_columns(int gate, int* x0, int* x1, float* left, float* right) {
    float s = 1.0f, c = 0.0f;
    gl_wide_bd_scale(gate, &s, &c);
    *left = float(*x0), *right = float(*x1 + 1);
    if (s == 1.0f) return;
    // The geometry program's stretch, in the same float steps.
    const float k = s < 0.0f ? -s : s, h = s < 0.0f ? float(g_glwide.w) * 0.5f / k : 0.0f;
    const float l = c - h, r = c + h;
    auto stretch = [&](float x) { return x < l ? l + (x - l) * k : x > r ? r + (x - r) * k : x; };
    *left = stretch(*left), *right = stretch(*right);
    *x0 = int(std::floor(*left));
    *x1 = int(std::ceil(*right)) - 1;
}

void gl_wide_set_bd_scale(GLint loc_scale, GLint loc_centre, int gate) {
    float s = 1.0f, c = 0.0f;
    gl_wide_bd_scale(gate, &s, &c);
    if (loc_scale >= 0) g_glp.p_glUniform1f(loc_scale, s);
    if (loc_centre >= 0) g_glp.p_glUniform1f(loc_centre, c);
}

int gl_wide_width() { return g_glwide.w; }

namespace {
uint64_t g_wide_recoveries = 0;
}

void gl_renderer_note_wide_triangle_recovery(int n) {
    GL_RTH_HOLD("note_wide_triangle_recovery");
    if (n && g_gl.ctx && g_gl.raster_ok && g_glwide.cur) ++g_wide_recoveries;
}

uint64_t gl_renderer_wide_triangle_recovery_count() {
    GL_RTH_HOLD("wide_triangle_recovery_count");
    return g_wide_recoveries;
}
int gl_wide_scale() { return scale(); }

int gl_wide_xoff() { return g_glwide.view_shift + g_glwide.off - g_glwide.cur_base; }
GLuint gl_wide_current_fbo() { return g_glwide.cur; }

void gl_wide_box(int x0, int y0, int x1, int y1, int* ox0, int* oy0, int* ox1, int* oy1) {
    const GlWide& g = g_glwide;
    const int xo = gl_wide_xoff();
    *ox0 = std::max(x0, g.pad_left - xo);
    *ox1 = std::min(x1, g.w - g.pad_right - xo - 1);
    *oy0 = std::max({y0, g_glpipe.area_y1, 0});
    *oy1 = std::min({y1, g_glpipe.area_y2, 511});
}

bool gl_box_reaches_nothing(int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    const GlPipeline& p = g_glpipe;
    if (x0 <= p.area_x2 && x1 >= p.area_x1 && y0 <= p.area_y2 && y1 >= p.area_y1) return false;
    if (!g_glwide.cur) return true;
    const auto clamp = [](int64_t v) { return int(v < -(1 << 24) ? -(1 << 24) : v > (1 << 24) ? (1 << 24) : v); };
    int a, b, c, e;
    gl_wide_box(clamp(x0), clamp(y0), clamp(x1), clamp(y1), &a, &b, &c, &e);
    return a > c || b > e;
}

int gl_wide_target_begin(GLint loc_shift, GLint loc_xoff, GLint loc_xhalf) {
    const GlWide& g = g_glwide;
    if (!g.cur) return 0;
    const int s = scale();
    // Ablation 3 draws into the bound target with the wide transform.
    if (s_ws_ablate != 3) g_glp.p_glBindFramebuffer(GL_FRAMEBUFFER, g.cur);
    g_glp.p_glViewport(0, 0, g.w * s, 512 * s);
    band_scissor_x(g.pad_left, g.w - g.pad_left - g.pad_right);
    if (loc_shift >= 0 && g_gl.hiw) g_glp.p_glUniform1f(loc_shift, g_gl.shift_hi);
    g_glp.p_glUniform1f(loc_xoff, float(gl_wide_xoff()));
    g_glp.p_glUniform1f(loc_xhalf, float(g.w) * 0.5f);
    // Ablation 2: everything set up, nothing drawn.
    if (s_ws_ablate == 2) return 0;
    ++g_gl.pf_mirror_passes;
    // A pass is timed by a timestamp pair while the pool has room (a frame
    // with more passes leaves the rest untimed and counts them over).
    if (g_gl.pf_on && g_gl.mq_ok && !gl_rthf_timing_frame()) {
        const int b = g_gl.pf_b;
        if (g_gl.mq_n[b] + 2 <= 2048) {
            g_glp.p_glQueryCounter(g_gl.mq_q[b][g_gl.mq_n[b]], GL_TIMESTAMP);
            g_gl.mq_open = 1;
        } else {
            ++g_gl.mq_over[b];
        }
    }
    return 1;
}

void gl_wide_target_end(GLint loc_shift, GLint loc_xoff, GLint loc_xhalf) {
    if (g_gl.mq_open) {
        const int b = g_gl.pf_b;
        g_glp.p_glQueryCounter(g_gl.mq_q[b][g_gl.mq_n[b] + 1], GL_TIMESTAMP);
        g_gl.mq_n[b] += 2;
        g_gl.mq_open = 0;
    }
    const int s = g_gl.hr_scale;
    if (loc_shift >= 0 && g_gl.hiw) g_glp.p_glUniform1f(loc_shift, g_gl.shift_hr);
    g_glp.p_glUniform1f(loc_xoff, 0.0f);
    g_glp.p_glUniform1f(loc_xhalf, 512.0f);
    g_glp.p_glBindFramebuffer(GL_FRAMEBUFFER, g_gl.hr_fbo);
    g_glp.p_glViewport(0, 0, 1024 * s, 512 * s);
}

void gl_wide_full_width_rect(int x, int y, int w, int h, uint16_t colour, int semi, int check_mask, int set_mask) {
    const GlWide& g = g_glwide;
    const int I = inner();
    if (!g.cur || I <= 0 || g.off < 1 || semi || check_mask) return;
    if (!(x <= g.cur_base && int64_t(x) + w - g.cur_base >= I)) return;
    // Rows inside the drawing area only, as the draw itself.
    const int top = std::max(y, g_glpipe.area_y1), bottom = std::min(y + h - 1, g_glpipe.area_y2);
    if (bottom < top) return;
    const uint16_t c = uint16_t((colour & 0x7FFF) | (set_mask ? 0x8000 : 0));
    flush_wide_batches();
    clear_columns(g.cur_base, top, bottom - top + 1, c, g.pad_left, g.off);
    clear_columns(g.cur_base, top, bottom - top + 1, c, g.w - g.off, g.w - g.pad_right);
}

// The display area's width is the surface's 4:3 centre.
int gl_renderer_present_wide_fbo(int x, int y, int lines, int smooth) {
    GL_RTH_HOLD("present_wide_fbo");
    const GlWide& g = g_glwide;
    const int w = inner(), h = lines;
    if (!g_gl.ctx || !g_gl.raster_ok || w <= 0 || h <= 0 || g.off < 1) return 0;
    const WideSlot* slot = slot_of(x);
    if (!slot) return 0;
    gl_pgxp_depth_schedule(4);
    flush_wide_batches();
    flush_cpu_upload();
    blit_center(slot->fbo, x);
    int W = 0, H = 0;
    if (g_gl.host && g_gl.host->drawable_size) g_gl.host->drawable_size(g_gl.win, &W, &H);
    if (W <= 0 || H <= 0) return 0;
    gl_perf_present_enter();
    // The frame's 4:3 widened by the bands.
    const GlViewport vp = gl_fit_viewport(W, H, 4 * g.w, 3 * w);
    g_glp.p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    g_glp.p_glDisable(GL_SCISSOR_TEST);
    g_glp.p_glViewport(0, 0, W, H);
    g_glp.p_glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    g_glp.p_glClear(GL_COLOR_BUFFER_BIT);
    present_bezel(W, H, vp);
    const GlQuadSource src = {slot->tex, float(g.w), 512.0f, 0.0f,        float(y), float(g.w),
                              float(h),  1,          1,      slot->scale, 1};
    present_target_quad(src, smooth, vp);
    pres_record(1, x, y, w, h, vp.x, vp.y, vp.w, vp.h);
    hold_capture_drawable();
    gl_swap_with_osd();
    // The next VRAM present is drawn whatever changed: the window shows this one.
    ++g_glpres.probe_swap;
    if (g_glpres.force_remaining > 0) --g_glpres.force_remaining;
    g_glpres.last_path = 1;
    gl_perf_present_exit(1);
    return 1;
}

// Reads only numbers fixed while the context lives: no render-thread hold.
int gl_renderer_fit_wide_aspect(int base_width, int* num, int* den) {
    if (!g_gl.ctx || !g_gl.raster_ok || g_gl.gl_max_dim <= 0 || base_width <= 0 || !num || !den) return 0;
    const int s = std::max({g_gl.out_scale, g_gl.alloc_scale, 1});
    const int L = 512 * s <= g_gl.gl_max_dim ? std::max(g_gl.gl_max_dim / s, 1) : 1;
    int64_t w = base_width;
    const int64_t n = *num, d = *den;
    if (n > 0 && d > 0 && 3 * n > 4 * d) w = base_width + 2 * ((4 * d + base_width * (3 * n - 4 * d)) / (8 * d));
    if (w <= L) return 0;
    if (base_width >= L - 1) {
        *num = 4, *den = 3;
        return 1;
    }
    const int64_t a = 4 * int64_t(L - 1), b = 3 * int64_t(base_width), k = std::gcd(a, b);
    *num = int(a / k), *den = int(b / k);
    return 1;
}

void gl_wide_current_columns(int* x0, int* x1) {
    const GlWide& g = g_glwide;
    *x0 = *x1 = 0;
    if (!g.cur || g.w <= 0) return;
    *x0 = -gl_wide_xoff();
    *x1 = g.w - gl_wide_xoff();
}
