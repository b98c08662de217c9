// The primitives the GPU draws into its copy of VRAM at the internal scale:
// flat rectangles (with the console's four blend modes and the mask bits)
// and fills. Each is drawn at once; the draw first takes the CPU writes
// queued before it, so it lands on top of them.
#include "gl_draw.h"

#include "gl_internal.h"

namespace {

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
void apply_mask_stencil() {
    glcap_enable(GL_STENCIL_TEST);
    g_glp.p_glStencilMask(1);
    if (g_glpipe.check_mask) {
        g_glp.p_glStencilFunc(GL_EQUAL, 0, 1);
        g_glp.p_glStencilOp(GL_KEEP, GL_KEEP, g_glpipe.set_mask ? GL_INVERT : GL_KEEP);
    } else {
        g_glp.p_glStencilFunc(GL_ALWAYS, g_glpipe.set_mask ? 1 : 0, 1);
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

}  // namespace

int gl_draws_on_gpu() { return g_gl.raster_ok; }

void gl_gpu_flat_rect(int x, int y, int w, int h, uint16_t colour) {
    const GlPipeline& p = g_glpipe;
    const int l = x > p.area_x1 ? x : p.area_x1, t = y > p.area_y1 ? y : p.area_y1;
    const int r = x + w - 1 < p.area_x2 ? x + w - 1 : p.area_x2, b = y + h - 1 < p.area_y2 ? y + h - 1 : p.area_y2;
    if (w <= 0 || h <= 0 || l > r || t > b) return;
    const int s = g_gl.hr_scale;
    begin_surface();
    g_glp.p_glScissor(l * s, t * s, (r - l + 1) * s, (b - t + 1) * s);
    if (p.semi_en) apply_psx_blend(p.semi_mode);
    else glcap_disable_cached(GL_BLEND);
    apply_mask_stencil();
    // Untextured vertex: position, colour with the vertex code (the mask bit).
    const int quarter = p.semi_en && p.semi_mode == 3 ? 2 : 0;
    const float cr = channel((colour & 31) >> quarter), cg = channel(((colour >> 5) & 31) >> quarter),
                cb = channel(((colour >> 10) & 31) >> quarter);
    const float m = p.set_mask ? 1.0f : 0.0f;
    const float x0 = float(l), y0 = float(t), x1 = float(r + 1), y1 = float(b + 1);
    const float v[6][6] = {{x0, y0, cr, cg, cb, m}, {x1, y0, cr, cg, cb, m}, {x0, y1, cr, cg, cb, m},
                           {x1, y0, cr, cg, cb, m}, {x1, y1, cr, cg, cb, m}, {x0, y1, cr, cg, cb, m}};
    g_glp.p_glUseProgram(g_gl.geo_prog);
    g_glp.p_glBindVertexArray(g_gl.geo_vao);
    g_glp.p_glBindBuffer(GL_ARRAY_BUFFER, g_gl.geo_vbo);
    g_glp.p_glBufferData(GL_ARRAY_BUFFER, sizeof v, v, GL_STREAM_DRAW);
    g_glp.p_glDrawArrays(GL_TRIANGLES, 0, 6);
    g_glp.p_glBindVertexArray(0);
    g_glp.p_glBindBuffer(GL_ARRAY_BUFFER, 0);
    g_glp.p_glUseProgram(0);
    end_surface();
    gpu_changed(COH_DRAW, l, t, r, b);
}

void gl_gpu_fill_rect(int x, int y, int w, int h, uint16_t colour) {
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
