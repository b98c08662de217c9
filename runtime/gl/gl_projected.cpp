// Projected triangles: the widescreen engine hands over a textured 3D
// triangle of the title in homogeneous form, from its full projection, so
// that corners behind the camera or far past the 4:3 edges (which the GPU
// packet holds clamped, or which make the console drop the triangle) are
// clipped here instead and the polygon fills the wide bands. Each fan
// triangle of the clipped polygon goes through the direct table's textured
// draw with precise corners, so batching, mirroring into the wide surface
// and the coherence marks are the ordinary ones.
#include "gl_projected.h"

#include <cmath>
#include <cstring>

#include "gl_internal.h"
#include "gl_pass.h"
#include "gl_render_thread.h"
#include "gl_wide.h"
#include "gr_backend.h"

namespace {

// Plane values: a corner is inside when its value is >= 0.
using Plane = double (*)(const ProjectedVertex&, const GlClipWindow&);
double near_plane(const ProjectedVertex& p, const GlClipWindow&) { return p.w - 1.0; }
double left_plane(const ProjectedVertex& p, const GlClipWindow& c) { return p.xw - c.left * p.w; }
double right_plane(const ProjectedVertex& p, const GlClipWindow& c) { return c.right * p.w - p.xw; }
double top_plane(const ProjectedVertex& p, const GlClipWindow& c) { return p.yw - c.top * p.w; }
double bottom_plane(const ProjectedVertex& p, const GlClipWindow& c) { return c.bottom * p.w - p.yw; }

ProjectedVertex lerp(const ProjectedVertex& a, const ProjectedVertex& b, double t) {
    const double* pa = &a.xw;
    const double* pb = &b.xw;
    ProjectedVertex r;
    double* pr = &r.xw;
    for (int i = 0; i < 8; ++i) pr[i] = pa[i] + (pb[i] - pa[i]) * t;
    return r;
}

// A triangle clipped by five planes has at most eight corners; twelve
// leave room for rounding at a plane's edge.
int clip_plane(const ProjectedVertex* in, int n, ProjectedVertex* out, Plane d, const GlClipWindow& c) {
    int m = 0;
    for (int i = 0; i < n && m < 11; ++i) {
        const ProjectedVertex& prev = in[(i + n - 1) % n];
        const ProjectedVertex& cur = in[i];
        const double dp = d(prev, c), dc = d(cur, c);
        if ((dp >= 0) != (dc >= 0)) out[m++] = lerp(prev, cur, dp / (dp - dc));
        if (dc >= 0 && m < 12) out[m++] = cur;
    }
    return m;
}

uint32_t colour24(const ProjectedVertex& p) {
    const auto byte = [](double c) {
        const double v = std::floor(c * 255.0 + 0.5);
        return uint32_t(v < 0 ? 0 : v > 255 ? 255 : v);
    };
    return byte(p.r) | byte(p.g) << 8 | byte(p.b) << 16;
}

void draw_fan_triangle(const ProjectedVertex* p[3], uint16_t tpage, uint16_t cx, uint16_t cy, int raw, int persp) {
    const GrBackend& D = GL_BACKEND;
    int xs[3], ys[3], us[3], vs[3];
    int32_t fx[3], fy[3];
    float q[3];
    for (int i = 0; i < 3; ++i) {
        const float x = float(p[i]->xw / p[i]->w), y = float(p[i]->yw / p[i]->w);
        xs[i] = int(std::floor(x)), ys[i] = int(std::floor(y));
        fx[i] = int32_t(std::lround(double(x) * 65536.0)), fy[i] = int32_t(std::lround(double(y) * 65536.0));
        us[i] = int(p[i]->u), vs[i] = int(p[i]->v);
        q[i] = float(1.0 / p[i]->w);
    }
    D.set_precise_triangle(1, fx[0], fy[0], fx[1], fy[1], fx[2], fy[2]);
    // Clipped corners have coordinates between whole texels.
    GlPipeline& pl = g_glpipe;
    pl.proj_uv_valid = 1;
    for (int i = 0; i < 3; ++i) pl.proj_u[i] = float(p[i]->u), pl.proj_v[i] = float(p[i]->v);
    D.set_perspective_triangle(persp ? 1 : 0, q[0], q[1], q[2]);
    // Projected triangles carry no precise depth.
    D.set_depth_triangle(0, 0.f, 0.f, 0.f);
    D.draw_shaded_textured_triangle(xs[0], ys[0], us[0], vs[0], colour24(*p[0]), xs[1], ys[1], us[1], vs[1],
                                    colour24(*p[1]), xs[2], ys[2], us[2], vs[2], colour24(*p[2]), cx, cy, tpage, raw);
    pl.proj_uv_valid = 0;
}

}  // namespace

int gl_projected_clip(const ProjectedVertex in[3], const GlClipWindow& win, ProjectedVertex out[12]) {
    static constexpr Plane kPlanes[5] = {near_plane, left_plane, right_plane, top_plane, bottom_plane};
    ProjectedVertex a[12], b[12];
    std::memcpy(a, in, 3 * sizeof(ProjectedVertex));
    int n = 3;
    ProjectedVertex* src = a;
    ProjectedVertex* dst = b;
    for (Plane d : kPlanes) {
        for (int i = 0; i < n; ++i)
            if (!std::isfinite(d(src[i], win))) return 0;
        n = clip_plane(src, n, dst, d, win);
        if (n < 3) return 0;
        std::swap(src, dst);
    }
    std::memcpy(out, src, size_t(n) * sizeof(ProjectedVertex));
    return n;
}

GlClipWindow gl_projected_window() {
    int x0 = 0, x1 = 0;
    gl_wide_current_columns(&x0, &x1);
    const GlPipeline& p = g_glpipe;
    return {double(std::min(x0, p.area_x1) - 1), double(std::max(x1, p.area_x2 + 1) + 1), double(p.area_y1 - 1),
            double(p.area_y2 + 1)};
}

// The emulation thread's answer needs the GL side's wide target: with a
// render thread it takes the hold first, so the two never race.
int gl_renderer_projective_supported() {
    GL_RTH_HOLD("projective_supported");
    if (gl_pass_active(nullptr, nullptr, nullptr, nullptr, nullptr)) return g_gl.raster_ok ? 1 : 0;
    if (!g_gl.ctx || !g_gl.raster_ok || !gl_wide_current_fbo()) return 0;
    // A scaled surface's CPU copy is the console's picture: the projected
    // draw is the GPU's alone there, as it is at 1x.
    return g_gl.cpu_auth_dual || g_gl.hd_native_authority || g_glcoh.depth24_skip_up ? 0 : 1;
}

void gl_renderer_draw_projected_triangle(const ProjectedVertex vertices[3], uint16_t tpage, uint16_t clut_x,
                                         uint16_t clut_y, int raw, int semi, int persp) {
    GL_RTH_HOLD("draw_projected_triangle");
    if (!g_gl.ctx || !g_gl.raster_ok || !vertices) return;
    ProjectedVertex poly[12];
    const int n = gl_projected_clip(vertices, gl_projected_window(), poly);
    if (n < 3) return;
    const GrBackend& D = GL_BACKEND;
    D.set_semi_transparency(semi >= 0 ? 1 : 0, semi >= 0 ? semi & 3 : 0);
    for (int k = 1; k + 1 < n; ++k) {
        const ProjectedVertex* tri[3] = {&poly[0], &poly[k], &poly[k + 1]};
        draw_fan_triangle(tri, tpage, clut_x, clut_y, raw, persp);
    }
    D.set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
    D.set_perspective_triangle(0, 0.f, 0.f, 0.f);
    D.set_depth_triangle(0, 0.f, 0.f, 0.f);
}
