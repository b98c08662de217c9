// Native-wide projection correction on the GPU side. The title projects
// for 4:3 and the GPU packet holds each corner clamped to the GPU's range;
// with the correction on and the OpenGL renderer drawing, a textured
// polygon whose every corner has a full projection is drawn from those
// instead (clipped to the wide screen, so it fills the bands), and an
// oversize triangle the console would drop is kept when its precise
// corners show it is genuine.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "gpu/gpu_internal.h"
#include "gr_backend.h"
#include "psx_gte_precision.h"
#include "psx_pgxp.h"
#include "psx_ws_hooks.h"

namespace {

inline uint32_t proj_word(int i) { return g_gpu.gp0_cmd_buf[i]; }

struct Correction {
    int on = 0;
    uint64_t vertices = 0;
};
Correction s_corr;

bool correction_in_force() {
    return s_corr.on && g_psx_ws_draw.native_wide_active() && g_psx_ws_draw.nw_offset() >= 1 &&
           gr_backend() == GR_KIND_OPENGL && g_gpu.gp0_cmd_source_addr != GPU_NO_SOURCE;
}

// Polygon layout of opcode `op`: vertex count and the word index of each
// vertex (colour words before Gouraud vertices, a texture word after
// textured ones).
int polygon_vertices(uint32_t op, int idx[4]) {
    const bool shaded = op & 0x10, quad = op & 0x08, textured = op & 0x04;
    const int stride = 1 + (shaded ? 1 : 0) + (textured ? 1 : 0);
    const int n = quad ? 4 : 3;
    for (int k = 0; k < n; ++k) idx[k] = 1 + k * stride;
    return n;
}

}  // namespace

void psx_mod_set_native_wide_projection_correction(int32_t flag) {
    s_corr.on = flag != 0;
    s_corr.vertices = 0;
    pgxp_set_projection_tracking(s_corr.on);
    gpu_pgxp_rederive_enable();
}

int gpu_ws_native_wide_projection_correction(uint64_t* out_vertices) {
    if (out_vertices) *out_vertices = s_corr.vertices;
    return s_corr.on;
}

int native_wide_projective_draw() {
    const uint32_t op = proj_word(0) >> 24;
    if ((op & 0xE4) != 0x24) return 0;  // textured polygons only
    if (!pgxp_projection_tracking() || !correction_in_force() || !gr_projective_supported()) return 0;
    int idx[4];
    const int n = polygon_vertices(op, idx);
    const bool shaded = op & 0x10;
    const uint32_t base = g_gpu.gp0_cmd_source_addr;
    ProjectedVertex v[4];
    for (int k = 0; k < n; ++k) {
        float rec[4];
        const uint32_t word = proj_word(idx[k]);
        if (!pgxp_load_projection(base + 4u * uint32_t(idx[k]), word, rec)) return 0;
        const double w = rec[2];
        // A corner straight at the camera plane has no position to give.
        if (!std::isfinite(rec[0]) || !std::isfinite(rec[1]) || !std::isfinite(w)) return 0;
        const uint32_t uv = proj_word(idx[k] + 1), colour = shaded ? proj_word(idx[k] - 1) : proj_word(0);
        v[k].xw = double(rec[0]) + double(g_gpu.draw_offset_x) * w;
        v[k].yw = double(rec[1]) + double(g_gpu.draw_offset_y) * w;
        v[k].w = w;
        v[k].u = double(uv & 0xFF);
        v[k].v = double((uv >> 8) & 0xFF);
        v[k].r = double(colour & 0xFF) / 255.0;
        v[k].g = double((colour >> 8) & 0xFF) / 255.0;
        v[k].b = double((colour >> 16) & 0xFF) / 255.0;
    }
    // The page halfword rides on the second vertex's texture word.
    const uint32_t page = (proj_word(idx[1] + 1) >> 16) & 0xFFFF;
    const uint32_t clut = proj_word(idx[0] + 1) >> 16;
    const int raw = int(op & 1);
    const int semi = (op & 2) ? int((page >> 5) & 3) : -1;
    // Modulation and blend as the packet draw would set them.
    gr_set_color_modulation(int(proj_word(0) & 0xFF), int((proj_word(0) >> 8) & 0xFF), int((proj_word(0) >> 16) & 0xFF),
                            raw);
    gr_set_semi_transparency(semi >= 0 ? 1 : 0, semi >= 0 ? semi : int(g_gpu.semi_transparency));
    const uint16_t tp = uint16_t(page & 0x1FF), cx = uint16_t((clut & 0x3F) * 16), cy = uint16_t((clut >> 6) & 0x1FF);
    const int persp = g_gpu.texture_correction_enabled ? 1 : 0;
    int xs[4], ys[4];
    for (int k = 0; k < n; ++k) parse_vertex(proj_word(idx[k]), &xs[k], &ys[k]);
    for (int t = 0; t + 3 <= n; ++t) {
        const ProjectedVertex tri[3] = {v[t], v[t + 1], v[t + 2]};
        // One the console would have dropped counts as a recovered wide triangle.
        const int lo_x = std::min({xs[t], xs[t + 1], xs[t + 2]}), hi_x = std::max({xs[t], xs[t + 1], xs[t + 2]});
        const int lo_y = std::min({ys[t], ys[t + 1], ys[t + 2]}), hi_y = std::max({ys[t], ys[t + 1], ys[t + 2]});
        gr_note_wide_triangle_recovery(hi_x - lo_x >= 1024 || hi_y - lo_y >= 512);
        gr_draw_projected_triangle(tri, tp, cx, cy, raw, semi, persp);
    }
    s_corr.vertices += uint64_t(n);
    return 1;
}

int gpu_oversize_triangle_confirmed(const int* xs, const int* ys, int a, int b) {
    if (!correction_in_force()) return 0;
    int idx[4];
    polygon_vertices(proj_word(0) >> 24, idx);
    const uint32_t base = g_gpu.gp0_cmd_source_addr;
    for (const int k : {a, 1, b}) {
        int32_t px = 0, py = 0;
        if (!gte_precision_load_word(base + 4u * uint32_t(idx[k]), proj_word(idx[k]), &px, &py, nullptr)) return 0;
        const int x = xs[k], y = ys[k];
        // Precise positions are 16.16 screen pixels.
        const int64_t ix = int64_t(px) >> 16, iy = int64_t(py) >> 16;
        if (iy != y || y == -1024 || y == 1023) return 0;
        if (ix < -4095 || ix > 4095) return 0;
        const bool clamped_beyond = (x == -1024 && ix < -1024) || (x == 1023 && ix > 1023);
        if (ix != x && !clamped_beyond) return 0;
    }
    gr_note_wide_triangle_recovery(1);
    return 1;
}
