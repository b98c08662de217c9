// The texels a textured draw can reach along each axis, from its texture
// coordinates: what a filter keeps its neighbours to and what a texture
// replacement is looked up by. The software rasteriser, the OpenGL
// renderer and the renderer front read them the same way.
#pragma once

#include <cstdint>

// A range inside one 256-texel block keeps its texels; one that crosses a
// block gives the whole block.
inline void psx_texel_bounds_block(int lo, int hi, int* out_lo, int* out_hi) {
    const bool same = (lo >> 8) == (hi >> 8);
    *out_lo = same ? lo & 255 : 0;
    *out_hi = same ? hi & 255 : 255;
}

// A sprite's axis from s to e (e excluded): the last texel a step reaches
// is left out on the side it moves toward.
inline void psx_texel_bounds_span(int s, int e, int* out_lo, int* out_hi) {
    int lo = s < e ? s : e, hi = s < e ? e : s;
    if (e > s) hi -= 1;
    else if (e < s) lo += 1;
    psx_texel_bounds_block(lo, hi, out_lo, out_hi);
}

// A triangle's bounds (u min, v min, u max, v max): along an axis-aligned
// mapping the far texel is left out on the side the coordinates grow
// toward (32-bit wrapping arithmetic, as the hardware's ints); perspective
// weights keep the whole range.
inline void psx_texel_bounds_triangle(const int x[3], const int y[3], const int u[3], const int v[3], bool perspective,
                                      int out[4]) {
    int umin = u[0], umax = u[0], vmin = v[0], vmax = v[0];
    for (int i = 1; i < 3; ++i) {
        umin = u[i] < umin ? u[i] : umin, umax = u[i] > umax ? u[i] : umax;
        vmin = v[i] < vmin ? v[i] : vmin, vmax = v[i] > vmax ? v[i] : vmax;
    }
    auto d = [](int a, int b) { return uint32_t(a) - uint32_t(b); };
    const uint32_t x10 = d(x[1], x[0]), x20 = d(x[2], x[0]), x21 = d(x[2], x[1]), x02 = d(x[0], x[2]);
    const uint32_t y10 = d(y[1], y[0]), y20 = d(y[2], y[0]), y12 = d(y[1], y[2]), y01 = d(y[0], y[1]);
    const int32_t area = int32_t(x10 * y20 - x20 * y10);
    auto adjust = [&](const int t[3], int& tmin, int& tmax) {
        const int32_t gx = int32_t(uint32_t(t[0]) * y12 + uint32_t(t[1]) * y20 + uint32_t(t[2]) * y01);
        const int32_t gy = int32_t(uint32_t(t[0]) * x21 + uint32_t(t[1]) * x02 + uint32_t(t[2]) * x10);
        int32_t g = (gx != 0) != (gy != 0) ? (gx != 0 ? gx : gy) : 0;
        if (area < 0) g = int32_t(0u - uint32_t(g));
        if (tmin < tmax && g > 0) tmax -= 1;
        else if (tmin < tmax && g < 0) tmin += 1;
    };
    if (!perspective && area != 0) {
        adjust(u, umin, umax);
        adjust(v, vmin, vmax);
    }
    psx_texel_bounds_block(umin, umax, &out[0], &out[2]);
    psx_texel_bounds_block(vmin, vmax, &out[1], &out[3]);
}
