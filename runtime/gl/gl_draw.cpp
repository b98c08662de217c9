// The primitives the GPU draws into its copy of VRAM at the internal scale:
// untextured triangles and flat rectangles (with the console's four blend
// modes and the mask bits), collected in one flat batch that is drawn only
// when something forces it, and fills, drawn at once. The batch takes the
// CPU writes queued before it, so it lands on top of them.
#include "gl_draw.h"

#include "gl_internal.h"
#include "gl_renderer.h"

namespace {

// Untextured vertex: native VRAM position, colour, and the vertex code (the
// mask bit).
struct FlatVertex {
    float x, y, r, g, b, a;
};

constexpr int kFlatBatchMax = 8190;
constexpr int kSiteSlots = 128;

struct BatchSiteEntry {
    uint32_t id = 0;
    uint64_t count = 0;
};

// The flat batch and its key (every primitive in it shares them), and the
// tally of forced flushes by call site.
struct GlBatch {
    FlatVertex v[kFlatBatchMax];
    int n = 0;
    int semi = -1, mask = 0;
    BatchSiteEntry sites[kSiteSlots];
};
GlBatch g_glbatch;

void batch_site_note(uint32_t id) {
    for (int i = 0; i < kSiteSlots; ++i) {
        BatchSiteEntry& e = g_glbatch.sites[(id + unsigned(i)) % kSiteSlots];
        if (e.id == id || e.id == 0) {
            e.id = id;
            ++e.count;
            return;
        }
    }
}

float channel(int k) { return g_gl_settings.accurate_blend ? float(k) * (8.0f / 255.0f) : float(k) / 31.0f; }

// Blend of semi-transparency mode 0..3 on colour; the alpha (mask bit) is
// written as the draw gives it. Mode 3 adds a colour the caller has already
// quartered in 5 bits, so the surface keeps whole 5-bit steps and the next
// blend on the same pixel carries nothing the console would not.
void apply_psx_blend(int mode) {
    glcap_enable(GL_BLEND);
    switch (mode & 3) {
        case 0:  // B/2 + F/2
            g_glp.p_glBlendColor(0.5f, 0.5f, 0.5f, 0.5f);
            g_glp.p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
            g_glp.p_glBlendFuncSeparate(GL_CONSTANT_COLOR, GL_CONSTANT_COLOR, GL_ONE, GL_ZERO);
            break;
        case 1:  // B + F
            g_glp.p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
            g_glp.p_glBlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ZERO);
            break;
        case 2:  // B - F
            g_glp.p_glBlendEquationSeparate(GL_FUNC_REVERSE_SUBTRACT, GL_FUNC_ADD);
            g_glp.p_glBlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ZERO);
            break;
        default:  // B + F/4, F quartered by the caller
            g_glp.p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
            g_glp.p_glBlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ZERO);
            break;
    }
}

// Stencil bit 0 mirrors the mask bit: check-mask draws only where it is
// clear, and every drawn pixel takes the set-mask flag.
void apply_mask_stencil(int set_mask) {
    glcap_enable(GL_STENCIL_TEST);
    g_glp.p_glStencilMask(1);
    if (g_glpipe.check_mask) {
        g_glp.p_glStencilFunc(GL_EQUAL, 0, 1);
        g_glp.p_glStencilOp(GL_KEEP, GL_KEEP, set_mask ? GL_INVERT : GL_KEEP);
    } else {
        g_glp.p_glStencilFunc(GL_ALWAYS, set_mask ? 1 : 0, 1);
        g_glp.p_glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    }
}

void begin_surface() {
    if (g_glcoh.up_nrects) flush_cpu_upload();
    const int s = g_gl.hr_scale;
    g_glp.p_glBindFramebuffer(GL_FRAMEBUFFER, g_gl.hr_fbo);
    g_glp.p_glViewport(0, 0, 1024 * s, 512 * s);
    g_glp.p_glEnable(GL_SCISSOR_TEST);
}

void end_surface() {
    glcap_disable_cached(GL_BLEND);
    glcap_disable_cached(GL_STENCIL_TEST);
    g_glp.p_glStencilMask(0xFF);
    g_glp.p_glDisable(GL_SCISSOR_TEST);
    g_glp.p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Draws the batch under the drawing area, the check-mask flag current now
// (a change of either flushes first) and the batch's own blend and set-mask.
void flush_flat_batch_impl() {
    const GlPipeline& p = g_glpipe;
    const int n = g_glbatch.n;
    g_glbatch.n = 0;
    const int s = g_gl.hr_scale;
    begin_surface();
    const int w = p.area_x2 - p.area_x1 + 1, h = p.area_y2 - p.area_y1 + 1;
    g_glp.p_glScissor(p.area_x1 * s, p.area_y1 * s, (w > 0 ? w : 0) * s, (h > 0 ? h : 0) * s);
    if (g_glbatch.semi >= 0) apply_psx_blend(g_glbatch.semi);
    else glcap_disable_cached(GL_BLEND);
    apply_mask_stencil(g_glbatch.mask);
    g_glp.p_glUseProgram(g_gl.geo_prog);
    g_glp.p_glBindVertexArray(g_gl.geo_vao);
    g_glp.p_glBindBuffer(GL_ARRAY_BUFFER, g_gl.geo_vbo);
    g_glp.p_glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(sizeof(FlatVertex)) * n, g_glbatch.v, GL_STREAM_DRAW);
    g_glp.p_glDrawArrays(GL_TRIANGLES, 0, n);
    g_glp.p_glBindVertexArray(0);
    g_glp.p_glBindBuffer(GL_ARRAY_BUFFER, 0);
    g_glp.p_glUseProgram(0);
    end_surface();
}

// Appends a triangle (three colours) in the current state; what it may
// change, clipped to the drawing area, is marked for the pack at once.
void append_triangle(const float xs[3], const float ys[3], const uint16_t cs[3], int shaded) {
    const GlPipeline& p = g_glpipe;
    const int semi = p.semi_en ? p.semi_mode : -1, mask = p.set_mask ? 1 : 0;
    if (g_glbatch.n && (g_glbatch.semi != semi || g_glbatch.mask != mask)) gl_flat_flush(SITE_TRI_KEY);
    if (g_glbatch.n > kFlatBatchMax - 3) gl_flat_flush(SITE_TRI_FULL);
    if (g_glcoh.up_nrects) flush_cpu_upload();
    g_glbatch.semi = semi, g_glbatch.mask = mask;
    // Mode 3 adds a quarter of the colour, quartered here in 5 bits.
    const int quarter = semi == 3 ? 2 : 0;
    // The vertex code: the mask bit, plus the dither flag for shaded primitives.
    const float code = float(mask) + (shaded && g_gl_settings.dither_mode && p.dither_bit ? 262144.0f : 0.0f);
    float lo_x = xs[0], hi_x = xs[0], lo_y = ys[0], hi_y = ys[0];
    for (int i = 0; i < 3; ++i) {
        const uint16_t c = cs[i];
        g_glbatch.v[g_glbatch.n++] = {xs[i],
                                      ys[i],
                                      channel((c & 31) >> quarter),
                                      channel(((c >> 5) & 31) >> quarter),
                                      channel(((c >> 10) & 31) >> quarter),
                                      code};
        lo_x = xs[i] < lo_x ? xs[i] : lo_x, hi_x = xs[i] > hi_x ? xs[i] : hi_x;
        lo_y = ys[i] < lo_y ? ys[i] : lo_y, hi_y = ys[i] > hi_y ? ys[i] : hi_y;
    }
    const int l = int(lo_x) > p.area_x1 ? int(lo_x) : p.area_x1, t = int(lo_y) > p.area_y1 ? int(lo_y) : p.area_y1;
    const int r = int(hi_x) < p.area_x2 ? int(hi_x) : p.area_x2, b = int(hi_y) < p.area_y2 ? int(hi_y) : p.area_y2;
    if (l <= r && t <= b) gpu_changed(COH_DRAW, l, t, r, b);
}

}  // namespace

int gl_draws_on_gpu() { return g_gl.raster_ok; }

void gl_flat_flush(uint32_t site) {
    if (!g_glbatch.n) return;
    batch_site_note(site);
    if (g_gl.raster_ok) flush_flat_batch_impl();
    else g_glbatch.n = 0;
}

void gl_batch_reset() {
    g_glbatch.n = 0;
    g_glbatch.semi = -1, g_glbatch.mask = 0;
    for (BatchSiteEntry& e : g_glbatch.sites) e = BatchSiteEntry{};
}

void gl_gpu_triangle(const int xs[3], const int ys[3], const uint16_t colours[3], int shaded) {
    GlPipeline& p = g_glpipe;
    float fx[3], fy[3];
    for (int i = 0; i < 3; ++i) {
        fx[i] = p.pc_valid ? p.pc_x[i] : float(xs[i]);
        fy[i] = p.pc_valid ? p.pc_y[i] : float(ys[i]);
    }
    append_triangle(fx, fy, colours, shaded);
    // The precise positions and depths belong to this one triangle.
    p.pc_valid = p.pq_valid = p.pz_valid = 0;
}

// Two triangles through the batch; the right and bottom edges are exclusive.
void gl_gpu_flat_rect(int x, int y, int w, int h, uint16_t colour) {
    if (w <= 0 || h <= 0) return;
    const float x0 = float(x), y0 = float(y), x1 = float(x + w), y1 = float(y + h);
    const uint16_t cs[3] = {colour, colour, colour};
    const float ax[3] = {x0, x1, x0}, ay[3] = {y0, y0, y1}, bx[3] = {x1, x0, x1}, by[3] = {y0, y1, y1};
    append_triangle(ax, ay, cs, 0);
    append_triangle(bx, by, cs, 0);
}

int gl_renderer_batch_sites(int flat, uint32_t* ids, uint64_t* counts, int max) {
    if (!flat || max <= 0 || !ids || !counts) return 0;
    int k = 0;
    for (const BatchSiteEntry& e : g_glbatch.sites) {
        if (k >= max) break;
        if (!e.id) continue;
        ids[k] = e.id, counts[k] = e.count;
        ++k;
    }
    return k;
}

void gl_gpu_fill_rect(int x, int y, int w, int h, uint16_t colour) {
    gl_flat_flush(SITE_FILL);
    DirtyRect pieces[4];
    const int n = vram_wrapped_pieces(unsigned(x), unsigned(y), w, h, pieces);
    if (!n) return;
    const int s = g_gl.hr_scale;
    begin_surface();
    // The colour as it is, mask bit included; stencil bit 0 follows it and
    // bit 1 is never touched.
    const bool mask = (colour & 0x8000) != 0;
    g_glp.p_glClearColor(channel(colour & 31), channel((colour >> 5) & 31), channel((colour >> 10) & 31),
                         mask ? 1.0f : 0.0f);
    g_glp.p_glClearStencil(mask ? 1 : 0);
    g_glp.p_glStencilMask(1);
    for (int i = 0; i < n; ++i) {
        const DirtyRect& r = pieces[i];
        g_glp.p_glScissor(r.x0 * s, r.y0 * s, (r.x1 - r.x0 + 1) * s, (r.y1 - r.y0 + 1) * s);
        g_glp.p_glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        gpu_changed(COH_FILL, r.x0, r.y0, r.x1, r.y1);
    }
    g_glp.p_glClearStencil(0);
    end_surface();
}
