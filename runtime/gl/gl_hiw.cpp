// High-resolution windows. The VRAM-sized target stays at 1x, so VRAM reads,
// packs, copies and uploads work as at any scale; only the columns a display
// shows are kept again at the output scale, as tiles made on demand by the
// present (widened to 64 columns, so a display moving inside them keeps its
// tile) and merged when a new area would not fit beside the others. The
// batch flushes draw what they have just drawn into the 1x target again into
// every tile it meets, with the buffers already uploaded; what is not drawn
// (uploads, copies) is taken over from the 1x target.
#include "gl_hiw.h"

#include <algorithm>
#include <cstdio>

#include "gl_internal.h"
#include "gl_render_ring.h"
#include "psx_gpu.h"

namespace {

// Columns [x0, x1) of VRAM, all 512 rows, with the texture, framebuffer and depth-stencil buffer
// that hold them. The tile owns its three GL names, and copying the struct does not duplicate
// them.
struct HiwTile {
    int x0 = 0, x1 = 0;
    GLuint tex = 0, fbo = 0, rb = 0;
};

// Live tiles fill t[0..n) without gaps, and the slots after them are empty. refused_logged limits
// the failure message to one until a reset or release; last_x0 and last_x1 are the columns
// gl_hiw_source was last asked for.
struct GlHiw {
    HiwTile t[kHiwTiles];
    int n = 0;
    int refused_logged = 0;
    int grows = 0;
    int last_x0 = 0, last_x1 = 0;
};
GlHiw g_glhiw;

int tile_scale() { return std::max(g_gl.out_scale, 1); }

HiwLimits limits() { return HiwLimits{tile_scale(), g_gl.gl_max_dim, g_gl.vram_budget}; }

int live_ranges(HiwRange out[kHiwTiles]) {
    for (int i = 0; i < g_glhiw.n; ++i) out[i] = HiwRange{g_glhiw.t[i].x0, g_glhiw.t[i].x1};
    return g_glhiw.n;
}

// Without a context the names are only forgotten. Empty slots hold zero names, so deleting one
// does nothing.
void delete_tile(HiwTile& t) {
    if (g_gl.ctx) {
        if (t.fbo) g_glp.p_glDeleteFramebuffers(1, &t.fbo);
        if (t.rb) g_glp.p_glDeleteRenderbuffers(1, &t.rb);
        if (t.tex) g_glp.p_glDeleteTextures(1, &t.tex);
    }
    t = HiwTile{};
}

// GL applies the scissor test to blits, so callers turn it off first. Both framebuffer bindings
// end at 0, and whoever draws next must bind its own target.
void blit(GLuint from, int sx0, int sy0, int sx1, int sy1, GLuint to, int dx0, int dy0, int dx1, int dy1) {
    g_glp.p_glBindFramebuffer(GL_READ_FRAMEBUFFER, from);
    g_glp.p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, to);
    g_glp.p_glBlitFramebuffer(sx0, sy0, sx1, sy1, dx0, dy0, dx1, dy1, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    g_glp.p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    g_glp.p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
}

// Colour of VRAM columns [x0, x1), rows [y0, y1) from the 1x target into the
// tile, then its mask stencil from the alpha.
void take_from_target(const HiwTile& t, int x0, int y0, int x1, int y1) {
    const int s = tile_scale(), h = g_gl.hr_scale;
    glcap_disable(GL_SCISSOR_TEST);
    blit(g_gl.hr_fbo, x0 * h, y0 * h, x1 * h, y1 * h, t.fbo, (x0 - t.x0) * s, y0 * s, (x1 - t.x0) * s, y1 * s);
    gl_stencil_rebuild_rect(t.fbo, (t.x1 - t.x0) * s, 512 * s, (x0 - t.x0) * s, y0 * s, (x1 - x0) * s, (y1 - y0) * s);
}

// A new tile [x0, x1) replacing the tiles in `replace`, its picture taken
// from the 1x target with the replaced (and other overlapping) tiles' detail
// on top; null when it is refused or GL cannot make it.
HiwTile* alloc_tile(int x0, int x1, unsigned replace) {
    GlHiw& w = g_glhiw;
    HiwRange ranges[kHiwTiles];
    const int n = live_ranges(ranges);
    if (!hiw_tile_fits(ranges, n, x0, x1, replace, limits())) return nullptr;
    const int s = tile_scale(), tw = (x1 - x0) * s, th = 512 * s;
    // Old errors are drained so that the checks below see only what this allocation caused.
    while (g_glp.p_glGetError() != GL_NO_ERROR) {}
    HiwTile t;
    t.x0 = x0, t.x1 = x1;
    t.tex = make_tex(tw, th);
    g_glp.p_glGenRenderbuffers(1, &t.rb);
    g_glp.p_glBindRenderbuffer(GL_RENDERBUFFER, t.rb);
    g_glp.p_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, tw, th);
    g_glp.p_glBindRenderbuffer(GL_RENDERBUFFER, 0);
    bool ok = g_glp.p_glGetError() == GL_NO_ERROR && make_fbo(&t.fbo, t.tex, t.rb);
    // New depth-stencil storage has undefined contents. The masks are opened first because glClear
    // obeys them, and a closed depth mask would leave the depth as it was.
    if (ok) {
        g_glp.p_glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
        glcap_disable(GL_SCISSOR_TEST);
        g_glp.p_glClearDepth(1.0);
        g_glp.p_glClearStencil(0);
        g_glp.p_glStencilMask(0xFF);
        g_glp.p_glDepthMask(GL_TRUE);
        g_glp.p_glClear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        g_glp.p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
        ok = g_glp.p_glGetError() == GL_NO_ERROR;
    }
    if (!ok) {
        delete_tile(t);
        if (!w.refused_logged)
            std::printf("psxmorvek: GL high-resolution window %dx%d failed to allocate; that display presents at 1x\n",
                        tw, th);
        w.refused_logged = 1;
        return nullptr;
    }
    const int hs = g_gl.hr_scale;
    glcap_disable(GL_SCISSOR_TEST);
    blit(g_gl.hr_fbo, x0 * hs, 0, x1 * hs, 512 * hs, t.fbo, 0, 0, tw, th);
    // Runs before the replaced tiles are deleted, since their sharper pixels are read here. Tiles
    // that stay are read too where they overlap, so the new tile starts with the same detail.
    for (int i = 0; i < w.n; ++i) {
        const HiwTile& o = w.t[i];
        const int lo = std::max(o.x0, x0), hi = std::min(o.x1, x1);
        if (lo < hi) blit(o.fbo, (lo - o.x0) * s, 0, (hi - o.x0) * s, th, t.fbo, (lo - x0) * s, 0, (hi - x0) * s, th);
    }
    HiwTile kept[kHiwTiles];
    int k = 0;
    for (int i = 0; i < w.n; ++i) {
        if (replace & (1u << i)) delete_tile(w.t[i]);
        else kept[k++] = w.t[i];
    }
    // There is room for this one: hiw_tile_fits let at most three tiles stay.
    kept[k++] = t;
    for (int i = 0; i < kHiwTiles; ++i) w.t[i] = i < k ? kept[i] : HiwTile{};
    w.n = k;
    ++w.grows;
    gl_stencil_rebuild_rect(t.fbo, tw, th, 0, 0, tw, th);
    std::printf("psxmorvek: GL high-resolution window x=[%d,%d) at %dx: %dx%d (%llu MiB; %d tile%s)\n", x0, x1, s, tw,
                th, (unsigned long long)(hiw_tile_bytes(x1 - x0, s) >> 20), k, k == 1 ? "" : "s");
    std::fflush(stdout);
    return &w.t[k - 1];
}

// Returns the tile that already holds the range, or the first candidate that can be made. Making
// one turns the scissor test off and changes the framebuffer binding, so a caller in the middle of
// a draw must set both again. The pointer lasts only until the tile list next changes.
HiwTile* ensure(int x0, int x1) {
    GlHiw& w = g_glhiw;
    if (!g_gl.hiw || !g_gl.raster_ok) return nullptr;
    HiwRange ranges[kHiwTiles];
    const int n = live_ranges(ranges);
    int hit = -1, ncand = 0;
    HiwCandidate cand[3];
    if (hiw_plan(ranges, n, x0, x1, &hit, cand, &ncand)) return &w.t[hit];
    for (int i = 0; i < ncand; ++i)
        if (HiwTile* t = alloc_tile(cand[i].x0, cand[i].x1, cand[i].replace)) return t;
    if (ncand && !w.refused_logged) {
        const HiwCandidate& c = cand[ncand - 1];
        std::printf(
            "psxmorvek: GL high-resolution window [%d,%d) at %dx does not fit beside %d tile%s (GPU limit %d, %llu MiB "
            "budget); that display presents at 1x\n",
            c.x0, c.x1, tile_scale(), w.n, w.n == 1 ? "" : "s", g_gl.gl_max_dim,
            (unsigned long long)(g_gl.vram_budget >> 20));
        std::fflush(stdout);
        w.refused_logged = 1;
    }
    return nullptr;
}

}  // namespace

// ---- The plan ---------------------------------------------------------------------
uint64_t hiw_tile_bytes(int width, int scale) {
    const uint64_t s = uint64_t(std::max(scale, 1));
    // 512 rows at 8 bytes a pixel (4 colour, 4 depth-stencil) give the 4096. A 320-column tile at
    // 4x takes 320 * 16 * 4096 bytes, which is 20 MiB.
    return uint64_t(width > 0 ? width : 0) * s * s * 4096ull;
}

// Tiles named in replace count neither towards the four nor towards the bytes. The height is
// tested along with the width, so at 8x even a narrow tile needs a GPU limit of at least 4096. The
// products are 64-bit so that a large scale cannot overflow.
int hiw_tile_fits(const HiwRange* tiles, int n, int x0, int x1, unsigned replace, const HiwLimits& lim) {
    const int s = std::max(lim.scale, 1);
    uint64_t bytes = hiw_tile_bytes(x1 - x0, s);
    int kept = 0;
    for (int i = 0; i < n; ++i)
        if (!(replace & (1u << i))) bytes += hiw_tile_bytes(tiles[i].x1 - tiles[i].x0, s), ++kept;
    if (kept > kHiwTiles - 1) return 0;
    if (lim.max_dim > 0 && std::max(int64_t(x1 - x0) * s, int64_t(512) * s) > lim.max_dim) return 0;
    if (lim.budget != 0 && lim.budget < bytes) return 0;
    return 1;
}

// Prefers one tile over everything, then a merge with only the tiles it meets, then a separate
// tile. With tiles [0,320) and [640,960), a request for [300,500) widens to [256,512) and gives
// [0,960) replacing both, [0,512) replacing the first, and [256,512) replacing none. The last may
// overlap a tile that stays.
int hiw_plan(const HiwRange* tiles, int n, int x0, int x1, int* hit, HiwCandidate out[3], int* ncand) {
    *hit = -1, *ncand = 0;
    x0 = std::max(x0, 0), x1 = std::min(x1, 1024);
    if (x0 >= x1) return 0;
    // The range is tested before it is widened, so a display that moves inside its tile causes no
    // new allocation.
    for (int i = 0; i < n; ++i)
        if (tiles[i].x0 <= x0 && x1 <= tiles[i].x1) return *hit = i, 1;
    const int a = x0 & ~63, b = std::min((x1 + 63) & ~63, 1024);
    if (n == 0) {
        out[(*ncand)++] = HiwCandidate{a, b, 0};
        return 0;
    }
    HiwCandidate all{a, b, 0}, near{a, b, 0};
    for (int i = 0; i < n; ++i) {
        all.x0 = std::min(all.x0, tiles[i].x0), all.x1 = std::max(all.x1, tiles[i].x1), all.replace |= 1u << i;
        if (tiles[i].x0 < b && a < tiles[i].x1)
            near.x0 = std::min(near.x0, tiles[i].x0), near.x1 = std::max(near.x1, tiles[i].x1), near.replace |= 1u << i;
    }
    out[(*ncand)++] = all;
    // Left out when it would repeat another candidate: meeting no tile equals the last one, and
    // meeting every tile equals the first.
    if (near.replace && near.replace != all.replace) out[(*ncand)++] = near;
    out[(*ncand)++] = HiwCandidate{a, b, 0};
    return 0;
}

// ---- The GL side --------------------------------------------------------------
void gl_hiw_reset() { g_glhiw = GlHiw{}; }

void gl_hiw_release() {
    for (HiwTile& t : g_glhiw.t) delete_tile(t);
    g_glhiw = GlHiw{};
}

int gl_hiw_count() { return g_gl.hiw ? g_glhiw.n : 0; }

int gl_hiw_source(int x0, int x1, GlPresentTileSource* out) {
    if (!g_gl.hiw) return 0;
    // Noted before the tile is looked up, so gl_hiw_report knows the displayed columns even when
    // no tile could be made.
    g_glhiw.last_x0 = x0, g_glhiw.last_x1 = x1;
    const HiwTile* t = ensure(x0, x1);
    if (!t) return 0;
    *out = GlPresentTileSource{t->tex, t->x0, t->x1 - t->x0, tile_scale()};
    return 1;
}

void gl_hiw_follow_display() {
    if (!g_gl.hiw || !g_gl.raster_ok || rt_on_render_thread()) return;
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    if (d.disabled || d.depth24 || d.width <= 0) return;
    // The start wraps into VRAM's 1024 columns, but the end is cut at the edge: a 320-wide display
    // at 768 asks for [768,1024).
    const int x0 = int(d.display_x) & 1023;
    ensure(x0, std::min(x0 + d.width, 1024));
}

GLuint gl_hiw_read_fbo(int x0, int x1, int* tile_x0) {
    if (!g_gl.hiw) return 0;
    const HiwTile* t = ensure(x0, x1);
    if (!t) return 0;
    *tile_x0 = t->x0;
    return t->fbo;
}

// Returns 0 before any GL state is touched, so a tile that is missed needs no undoing. The
// uniforms go to the program in use, which must be the one the locations came from.
int gl_hiw_tile_begin(int i, int ax1, int ay1, int ax2, int ay2, GLint loc_shift, GLint loc_xoff, GLint loc_xhalf) {
    if (i < 0 || i >= gl_hiw_count()) return 0;
    const HiwTile& t = g_glhiw.t[i];
    // ax2 and ay2 are inclusive, and the added one makes them exclusive ends like the tile's own
    // x1.
    const int lo = std::max(t.x0, ax1), hi = std::min(t.x1, ax2 + 1);
    const int top = std::max(ay1, 0), bottom = std::min(ay2 + 1, 512);
    if (lo >= hi || top >= bottom) return 0;
    const int s = tile_scale();
    g_glp.p_glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
    g_glp.p_glViewport(0, 0, (t.x1 - t.x0) * s, 512 * s);
    g_glp.p_glEnable(GL_SCISSOR_TEST);
    g_glp.p_glScissor((lo - t.x0) * s, top * s, (hi - lo) * s, (bottom - top) * s);
    if (loc_shift >= 0) g_glp.p_glUniform1f(loc_shift, g_gl.shift_hi);
    // A tile [320,640) gets offset -320 and half extent 160, where the whole VRAM target uses 0
    // and 512.
    g_glp.p_glUniform1f(loc_xoff, float(-t.x0));
    g_glp.p_glUniform1f(loc_xhalf, float(t.x1 - t.x0) * 0.5f);
    return 1;
}

// The index is not checked here or in gl_hiw_tile_fbo; it must be below gl_hiw_count().
void gl_hiw_tile_range(int i, int* x0, int* x1) {
    *x0 = g_glhiw.t[i].x0;
    *x1 = g_glhiw.t[i].x1;
}

GLuint gl_hiw_tile_fbo(int i) { return g_glhiw.t[i].fbo; }

// Needed after the last tile, or the next batch would be placed by that tile's offset and extent.
// The scissor is left as the last tile set it, so the caller has to set its own.
void gl_hiw_tiles_end(GLint loc_shift, GLint loc_xoff, GLint loc_xhalf) {
    if (loc_shift >= 0) g_glp.p_glUniform1f(loc_shift, g_gl.shift_hr);
    g_glp.p_glUniform1f(loc_xoff, 0.0f);
    g_glp.p_glUniform1f(loc_xhalf, 512.0f);
    const int s = g_gl.hr_scale;
    g_glp.p_glBindFramebuffer(GL_FRAMEBUFFER, g_gl.hr_fbo);
    g_glp.p_glViewport(0, 0, 1024 * s, 512 * s);
}

// Only the columns are clipped to the tiles; a fill that wraps past VRAM's edge has to come in
// pieces. The scissor confines glClear to the rectangle. Afterwards the last tile met is still
// bound with its viewport and scissor, and only the stencil clear value is put back to 0.
void gl_hiw_clear_rect(int x, int y, int w, int h, float r, float g, float b, float a, int stencil) {
    if (!gl_hiw_count() || w <= 0 || h <= 0) return;
    const int s = tile_scale();
    for (int i = 0; i < g_glhiw.n; ++i) {
        const HiwTile& t = g_glhiw.t[i];
        const int lo = std::max(t.x0, x), hi = std::min(t.x1, x + w);
        if (lo >= hi) continue;
        g_glp.p_glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
        g_glp.p_glViewport(0, 0, (t.x1 - t.x0) * s, 512 * s);
        g_glp.p_glEnable(GL_SCISSOR_TEST);
        g_glp.p_glScissor((lo - t.x0) * s, y * s, (hi - lo) * s, h * s);
        g_glp.p_glClearColor(r, g, b, a);
        g_glp.p_glClearStencil(stencil);
        g_glp.p_glStencilMask(0xFF);
        g_glp.p_glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    }
    g_glp.p_glClearStencil(0);
}

void gl_hiw_clear_depth(int y1, int y2) {
    if (!gl_hiw_count() || y2 < y1) return;
    const int s = tile_scale();
    for (int i = 0; i < g_glhiw.n; ++i) {
        const HiwTile& t = g_glhiw.t[i];
        g_glp.p_glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
        g_glp.p_glViewport(0, 0, (t.x1 - t.x0) * s, 512 * s);
        g_glp.p_glEnable(GL_SCISSOR_TEST);
        // Both rows are inclusive, so 0 and 239 clear 240 rows, over the full width of each tile.
        g_glp.p_glScissor(0, y1 * s, (t.x1 - t.x0) * s, (y2 - y1 + 1) * s);
        g_glp.p_glDepthMask(GL_TRUE);
        g_glp.p_glClearDepth(1.0);
        g_glp.p_glClear(GL_DEPTH_BUFFER_BIT);
    }
}

void gl_hiw_refresh(int x0, int y0, int x1, int y1) {
    if (!gl_hiw_count()) return;
    // The corners are inclusive here, hence the limits 1023 and 511 and the added ones below.
    // Inside this area the tile's finer detail gives way to enlarged 1x pixels.
    x0 = std::max(x0, 0), y0 = std::max(y0, 0), x1 = std::min(x1, 1023), y1 = std::min(y1, 511);
    if (x0 > x1 || y0 > y1) return;
    for (int i = 0; i < g_glhiw.n; ++i) {
        const HiwTile& t = g_glhiw.t[i];
        const int lo = std::max(t.x0, x0), hi = std::min(t.x1, x1 + 1);
        if (lo < hi) take_from_target(t, lo, y0, hi, y1 + 1);
    }
}

void gl_hiw_report(GlHiwReport* out) {
    *out = GlHiwReport{};
    const GlHiw& w = g_glhiw;
    if (!g_gl.hiw || !w.n) return;
    // Index 0 remains the answer when no tile holds the last displayed columns. The position and
    // size reported are that tile's, while the MiB figure adds up all live tiles.
    int use = 0;
    for (int i = 0; i < w.n; ++i)
        if (w.t[i].x0 <= w.last_x0 && w.last_x1 <= w.t[i].x1) {
            use = i;
            break;
        }
    const int s = tile_scale();
    uint64_t bytes = 0;
    for (int i = 0; i < w.n; ++i) bytes += hiw_tile_bytes(w.t[i].x1 - w.t[i].x0, s);
    const HiwTile& t = w.t[use];
    *out = GlHiwReport{t.x0, t.x1 - t.x0, (t.x1 - t.x0) * s, 512 * s, w.grows, w.n, int(bytes >> 20)};
}
