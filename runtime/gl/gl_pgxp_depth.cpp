// Depth testing of precise 3D triangles on the GPU copy: opaque triangles
// whose vertices carry the precision layer's depths are tested against each
// other in the surface's depth buffer. The buffer is cleared lazily: the
// triggers (switching the feature, an area change, a fill, a threshold rise
// of the average depth) only mark a clear, done when the next tested
// triangle arrives, so frames without 3D geometry cost nothing. Above 1x a
// tested triangle may be grown a fraction of a pixel outward, so the
// neighbours of a mesh leave no gaps between them at the output scale.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gl_draw.h"
#include "gl_hiw.h"
#include "gl_internal.h"
#include "gl_pass.h"
#include "gl_render_thread.h"
#include "gl_renderer.h"
#include "psx_host_options.h"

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
    int seam = 0, cpersp = 0;
    float seam_px = -1.0f;
    uint64_t seam_tris = 0;
    // The triangle log: its path (read once; empty: off) and the open file.
    int log_read = 0;
    std::string log_path;
    std::FILE* log = nullptr;
};
GlPgxpDepth g_glpgxp;

// A decimal number from the variable's leading characters, or `fallback`.
float env_number(const char* name, float fallback) {
    const char* v = psx_host_option(name);
    return v && *v ? float(std::strtod(v, nullptr)) : fallback;
}

float near_limit() {
    if (g_glpgxp.near_z < 0.0f) g_glpgxp.near_z = env_number("PSX_PGXP_DEPTH_NEAR", 1024.0f);
    return g_glpgxp.near_z;
}

float seam_pixels() {
    GlPgxpDepth& d = g_glpgxp;
    if (d.seam_px < 0.0f) {
        const float px = env_number("PSX_PGXP_SEAM_PX", 1.0f);
        d.seam_px = px < 0.0f ? 0.0f : px;
    }
    return d.seam_px;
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
        int x = 0, w = 1024;  // an open pass's backups cover only its rectangle
        gl_pass_active(nullptr, &x, nullptr, &w, nullptr);
        if (y2 >= y1) {
            g_glp.p_glScissor(x * s, y1 * s, w * s, (y2 - y1 + 1) * s);
            g_glp.p_glDepthMask(GL_TRUE);
            g_glp.p_glClearDepth(1.0);
            g_glp.p_glClear(GL_DEPTH_BUFFER_BIT);
        }
        gl_hiw_clear_depth(y1, y2);
        gl_surface_end();
    }
    ++g_glpgxp.clears;
    ++g_glpgxp.clear_reason[g_glpgxp.need_reason];
    if (std::FILE* f = gl_pgxp_tri_log()) std::fputs("C\n", f);
}

int render_wanted() { return g_glpgxp.on || g_glpgxp.cpersp || g_glpgxp.seam != 0; }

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
void gl_pgxp_depth_restore(int mode, int zbias_loc, int first, int n) {
    if (!mode) return;
    g_glp.p_glUniform1f(zbias_loc, 0.0f);
    const int stencil = glcap_is_enabled(GL_STENCIL_TEST), blend = glcap_is_enabled(GL_BLEND);
    glcap_disable_cached(GL_STENCIL_TEST);
    glcap_disable_cached(GL_BLEND);
    g_glp.p_glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    g_glp.p_glDepthMask(GL_TRUE);
    g_glp.p_glDrawArrays(GL_TRIANGLES, first, n);
    g_glp.p_glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    if (stencil) glcap_enable(GL_STENCIL_TEST);
    if (blend) glcap_enable(GL_BLEND);
    g_glp.p_glDisable(GL_DEPTH_TEST);
}

// In output pixels: the window tiles draw the displayed area at the output
// scale over a VRAM target at 1x, so that is where the seams show.
float gl_pgxp_seam_width() {
    GlPgxpDepth& d = g_glpgxp;
    if (!d.seam || g_gl.out_scale <= 1) return 0.0f;
    if (d.seam == 2) return 0.5f;
    return seam_pixels() / float(g_gl.out_scale);
}

int gl_pgxp_seam_expand(float x[3], float y[3], float w, float weights[9]) {
    if (!(w > 0.0f)) return 0;
    const float A = (y[2] - y[0]) * (x[1] - x[0]) - (x[2] - x[0]) * (y[1] - y[0]);
    if (std::fabs(A) < 0.0001f) return 0;
    float nx[3], ny[3];  // outward unit normals of the edges 0->1, 1->2, 2->0
    for (int e = 0; e < 3; ++e) {
        const float dx = x[(e + 1) % 3] - x[e], dy = y[(e + 1) % 3] - y[e];
        const float len = std::sqrt(dx * dx + dy * dy);
        if (len < 0.00001f) return 0;
        nx[e] = (A > 0.0f ? dy : -dy) / len, ny[e] = (A > 0.0f ? -dx : dx) / len;
    }
    float px[3], py[3];
    for (int i = 0; i < 3; ++i) {
        const int a = (i + 2) % 3, b = i;  // the corner's two edges
        float sx = nx[a] + nx[b], sy = ny[a] + ny[b];
        const float d = 1.0f + nx[a] * nx[b] + ny[a] * ny[b];
        if (d >= 0.25f) {
            sx /= d, sy /= d;  // each edge moves out by exactly w
        } else {
            // Sharper than the miter limit: at most twice the width.
            const float l = std::sqrt(sx * sx + sy * sy);
            if (l > 0.000001f) sx *= 2.0f / l, sy *= 2.0f / l;
        }
        px[i] = x[i] + sx * w, py[i] = y[i] + sy * w;
    }
    for (int i = 0; i < 3; ++i) {
        const float X = px[i], Y = py[i];
        weights[3 * i + 0] = ((Y - y[1]) * (x[2] - x[1]) - (X - x[1]) * (y[2] - y[1])) / A;
        weights[3 * i + 1] = ((x[0] - x[2]) * (Y - y[2]) - (y[0] - y[2]) * (X - x[2])) / A;
        weights[3 * i + 2] = ((x[1] - x[0]) * (Y - y[0]) - (y[1] - y[0]) * (X - x[0])) / A;
    }
    for (int i = 0; i < 3; ++i) x[i] = px[i], y[i] = py[i];
    ++g_glpgxp.seam_tris;
    return 1;
}

void gl_pgxp_seam_attr(const float weights[9], float* attr, int stride, const float* k) {
    float out[9];
    for (int i = 0; i < 3; ++i)
        for (int c = 0; c < 3; ++c) {
            float plain = 0.0f, num = 0.0f, den = 0.0f;
            for (int j = 0; j < 3; ++j) {
                const float w = weights[3 * i + j], a = attr[j * stride + c];
                plain += w * a;
                if (k) num += w * k[j] * a, den += w * k[j];
            }
            out[3 * i + c] = k && den > 1e-12f ? num / den : plain;
        }
    for (int i = 0; i < 3; ++i)
        for (int c = 0; c < 3; ++c) attr[i * stride + c] = out[3 * i + c];
}

void gl_pgxp_seam_sz(const float weights[9], float z[3]) {
    const float far_z = z[0] > z[1] ? (z[0] > z[2] ? z[0] : z[2]) : (z[1] > z[2] ? z[1] : z[2]);
    const float cap = far_z > 65535.0f ? 2147483648.0f : 65535.0f;
    float out[3];
    for (int i = 0; i < 3; ++i) {
        float inv = 0.0f;
        for (int j = 0; j < 3; ++j) inv += weights[3 * i + j] / z[j];
        const float v = inv > 1e-9f ? 1.0f / inv : z[i];
        out[i] = v < 1.0f ? 1.0f : v > cap ? cap : v;
    }
    for (int i = 0; i < 3; ++i) z[i] = out[i];
}

int gl_pgxp_color_perspective() { return g_glpgxp.cpersp; }

// Opened while the path's ".on" file exists, so logging can be switched
// while the program runs.
std::FILE* gl_pgxp_tri_log() {
    GlPgxpDepth& d = g_glpgxp;
    if (!d.log_read) {
        d.log_read = 1;
        const char* v = psx_host_option("PSX_PGXP_TRI_LOG");
        if (v && *v) d.log_path.assign(v, std::strlen(v) < 399 ? std::strlen(v) : 399);
    }
    if (d.log_path.empty()) return nullptr;
    std::FILE* on = std::fopen((d.log_path + ".on").c_str(), "rb");
    if (!on) {
        if (d.log) std::fclose(d.log), d.log = nullptr;
        return nullptr;
    }
    std::fclose(on);
    if (!d.log) d.log = std::fopen(d.log_path.c_str(), "ab");
    return d.log;
}

namespace {

// Out of line: the check every triangle makes stays a few instructions.
[[gnu::noinline]] void tri_log_write(char kind, int depth_mode, int semi, const float x[3], const float y[3],
                                     const float z[3]) {
    std::FILE* f = gl_pgxp_tri_log();
    if (!f) return;
    const GlPipeline& p = g_glpipe;
    std::fprintf(f, "%c %d %d %d", kind, depth_mode, semi, p.pz_valid ? 1 : 0);
    for (int i = 0; i < 3; ++i) std::fprintf(f, " %.3f %.3f %.1f", x[i], y[i], z ? z[i] : 0.0f);
    std::fprintf(f, " area %d %d %d %d\n", p.area_x1, p.area_y1, p.area_x2, p.area_y2);
}

}  // namespace

int g_gl_tri_log_quiet = 0;

void gl_pgxp_tri_log_write(char kind, int depth_mode, int semi, const float x[3], const float y[3], const float z[3]) {
    if (g_glpgxp.log_read && g_glpgxp.log_path.empty()) {
        g_gl_tri_log_quiet = 1;  // no log named: no triangle calls again
        gl_route_refresh();
        return;
    }
    tri_log_write(kind, depth_mode, semi, x, y, z);
}

int gl_renderer_set_pgxp_depth(int on) {
    GL_RTH_HOLD("set_pgxp_depth");
    g_glpgxp.need_clear = 1, g_glpgxp.need_reason = 0;
    g_glpgxp.on = on != 0;
    g_glpipe.pz_valid = 0;
    return render_wanted();
}

int gl_renderer_set_pgxp_color_perspective(int on) {
    GL_RTH_HOLD("set_pgxp_color_perspective");
    g_glpgxp.cpersp = on != 0;
    return render_wanted();
}

int gl_renderer_get_pgxp_color_perspective() { return g_glpgxp.cpersp; }

int gl_renderer_set_pgxp_seam(int mode) {
    GL_RTH_HOLD("set_pgxp_seam");
    g_glpgxp.seam = mode < 0 ? 0 : mode > 2 ? 2 : mode;
    return render_wanted();
}

int gl_renderer_get_pgxp_seam() { return g_glpgxp.seam; }

int gl_renderer_pgxp_render_wanted() { return render_wanted(); }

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
    if (seam_tris) *seam_tris = g_glpgxp.seam_tris;
}

void gl_renderer_pgxp_limits(float* near_z, float* tolerance, float* seam_px, float* threshold) {
    GL_RTH_HOLD("pgxp_limits");
    if (near_z) *near_z = near_limit();
    if (tolerance) *tolerance = depth_tolerance();
    if (seam_px) *seam_px = seam_pixels();
    if (threshold) *threshold = g_glpgxp.threshold;
}
