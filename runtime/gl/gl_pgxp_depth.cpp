// Depth testing of precise 3D triangles on the GPU copy: opaque triangles
// whose vertices carry the precision layer's depths are tested against each
// other in the surface's depth buffer. The buffer is cleared lazily: the
// triggers (switching the feature, an area change, a fill, a threshold rise
// of the average depth) only mark a clear, done when the next tested
// triangle arrives, so frames without 3D geometry cost nothing.
#include <cstdlib>

#include "gl_draw.h"
#include "gl_internal.h"
#include "gl_render_thread.h"
#include "gl_renderer.h"

namespace {

struct GlPgxpDepth {
    int on = 0;
    float threshold = 4096.0f;
    float near_z = -1.0f;  // -1: not yet read from the environment
    float tol = -1.0f;
    int need_clear = 1, need_reason = 0;
    int used = 0;
    float last_avg = 0.0f;
    uint64_t tris = 0, clears = 0;
    uint64_t clear_reason[5] = {};
};
GlPgxpDepth g_glpgxp;

// A decimal number from the variable's leading characters, or `fallback`.
float env_number(const char* name, float fallback) {
    const char* v = std::getenv(name);
    return v && *v ? float(std::strtod(v, nullptr)) : fallback;
}

float near_limit() {
    if (g_glpgxp.near_z < 0.0f) g_glpgxp.near_z = env_number("PSX_PGXP_DEPTH_NEAR", 1024.0f);
    return g_glpgxp.near_z;
}

float depth_tolerance() {
    if (g_glpgxp.tol < 0.0f) {
        const float t = env_number("PSX_PGXP_DEPTH_TOL", 0.02f);
        g_glpgxp.tol = t < 0.0f ? 0.0f : t > 0.5f ? 0.5f : t;
    }
    return g_glpgxp.tol;
}

// The depth rows of the drawing area (wide enough for any horizontal
// stretch) go back to the far value, in batch order.
void clear_depth() {
    GlPipeline& p = g_glpipe;
    g_glpgxp.need_clear = 0;
    gl_flat_flush(SITE_DEPTH_FLAT);  // the textured batch under the next site
    gl_batch_site_note(1, SITE_DEPTH_CLEAR);
    if (g_gl.raster_ok) {
        const int s = g_gl.hr_scale;
        gl_surface_begin();
        const int y1 = p.area_y1 < 0 ? 0 : p.area_y1, y2 = p.area_y2 > 511 ? 511 : p.area_y2;
        if (y2 >= y1) {
            g_glp.p_glScissor(0, y1 * s, 1024 * s, (y2 - y1 + 1) * s);
            g_glp.p_glDepthMask(GL_TRUE);
            g_glp.p_glClearDepth(1.0);
            g_glp.p_glClear(GL_DEPTH_BUFFER_BIT);
        }
        gl_surface_end();
    }
    ++g_glpgxp.clears;
    ++g_glpgxp.clear_reason[g_glpgxp.need_reason];
}

}  // namespace

int gl_pgxp_tri_depth_mode(int semi) {
    const GlPipeline& p = g_glpipe;
    if (!g_glpgxp.on || semi >= 0 || !p.pc_valid || !p.pz_valid) return 0;
    const float lo =
        p.pz[0] < p.pz[1] ? (p.pz[0] < p.pz[2] ? p.pz[0] : p.pz[2]) : (p.pz[1] < p.pz[2] ? p.pz[1] : p.pz[2]);
    return lo >= near_limit() ? 1 : 0;
}

void gl_pgxp_depth_before_tri() {
    const GlPipeline& p = g_glpipe;
    GlPgxpDepth& d = g_glpgxp;
    const float avg = (p.pz[0] + p.pz[1] + p.pz[2]) * 0.33333334f;
    if (d.used && d.threshold > 0.0f && avg - d.last_avg >= d.threshold) {
        d.need_reason = 3;
        d.need_clear = 1;
    }
    d.last_avg = avg;
    if (d.need_clear) clear_depth();
    ++d.tris;
    d.used = 1;
}

void gl_pgxp_depth_schedule(int reason) {
    if (!g_glpgxp.used || g_glpgxp.need_clear) return;
    g_glpgxp.need_clear = 1;
    g_glpgxp.need_reason = reason;
}

void gl_pgxp_depth_apply(int mode, int zbias_loc) {
    if (!mode) return;
    g_glp.p_glEnable(GL_DEPTH_TEST);
    g_glp.p_glDepthMask(GL_FALSE);
    g_glp.p_glDepthFunc(GL_LEQUAL);
    g_glp.p_glUniform1f(zbias_loc, depth_tolerance());
}

// The colour pass only tested (biased nearer, so a coplanar later triangle
// still passes); the same vertices now write the exact depth alone.
void gl_pgxp_depth_restore(int mode, int zbias_loc, int n) {
    if (!mode) return;
    g_glp.p_glUniform1f(zbias_loc, 0.0f);
    const int stencil = glcap_is_enabled(GL_STENCIL_TEST), blend = glcap_is_enabled(GL_BLEND);
    glcap_disable_cached(GL_STENCIL_TEST);
    glcap_disable_cached(GL_BLEND);
    g_glp.p_glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    g_glp.p_glDepthMask(GL_TRUE);
    g_glp.p_glDrawArrays(GL_TRIANGLES, 0, n);
    g_glp.p_glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    if (stencil) glcap_enable(GL_STENCIL_TEST);
    if (blend) glcap_enable(GL_BLEND);
    g_glp.p_glDisable(GL_DEPTH_TEST);
}

int gl_renderer_set_pgxp_depth(int on) {
    GL_RTH_HOLD("set_pgxp_depth");
    g_glpgxp.need_clear = 1, g_glpgxp.need_reason = 0;
    g_glpgxp.on = on != 0;
    g_glpipe.pz_valid = 0;
    return g_glpgxp.on;
}

int gl_renderer_get_pgxp_depth() { return g_glpgxp.on; }

void gl_renderer_set_pgxp_depth_threshold(float threshold) {
    GL_RTH_HOLD("set_pgxp_depth_threshold");
    g_glpgxp.threshold = threshold;
}

void gl_renderer_pgxp_depth_clear_reasons(uint64_t out[5]) {
    GL_RTH_HOLD("pgxp_depth_clear_reasons");
    for (int i = 0; i < 5; ++i) out[i] = g_glpgxp.clear_reason[i];
}

void gl_renderer_pgxp_render_stats(uint64_t* depth_tris, uint64_t* clears, uint64_t* seam_tris) {
    GL_RTH_HOLD("pgxp_render_stats");
    if (depth_tris) *depth_tris = g_glpgxp.tris;
    if (clears) *clears = g_glpgxp.clears;
    if (seam_tris) *seam_tris = 0;
}
