// The runs of a textured row that reads its own row: a pixel's reads worked
// out from its draw's walk, a texel or two wider than the walk can land.
#include "gl_textured_runs.h"

#include <algorithm>
#include <cmath>

namespace {

// u over the pixel's columns (and two either side, for the walk's
// rounding of its edges), from the triangle's plane, kept to the corners'
// range; the whole range with perspective weights.
void triangle_u(const GlTexReads& r, int x, int y, int* lo, int* hi) {
    const int umin = std::min({r.tuv[0], r.tuv[2], r.tuv[4]}), umax = std::max({r.tuv[0], r.tuv[2], r.tuv[4]});
    if (r.persp || !gl_tex_plane_range(r.tp, r.tuv, 0, double(x) - 2.0, double(x) + 3.0, y, lo, hi) || *lo > *hi)
        *lo = umin, *hi = umax;
}

// The texel u range (before the window and the page's wrap) pixel x may read.
void pixel_u(const GlTexReads& r, int x, int y, int* lo, int* hi) {
    const int j = x - r.rect[0];
    if (r.kind == 0) {
        *lo = *hi = r.rect[2] + j;
    } else if (r.kind == 1) {
        // The rasteriser's quotient truncates; a texel either way holds both roundings.
        const long long q = r.size[0] ? (long long)j * r.size[2] / r.size[0] : 0;
        *lo = r.rect[2] + int(q) - 1, *hi = r.rect[2] + int(q) + 1;
    } else {
        triangle_u(r, x, y, lo, hi);
    }
    *lo -= r.margin, *hi += r.margin;
}

// The word columns texels u lo..hi of the page lie in (first, count).
void texel_words(const GlTexReads& r, int lo, int hi, int* first, int* count) {
    const int page_w = 256 >> r.shift;
    *first = r.page_x, *count = page_w;
    if (hi - lo >= 255) return;
    int wlo = 1 << 20, whi = -1;
    if (r.win_mask != 255) {
        if (hi - lo > 32) return;
        for (int u = lo; u <= hi; ++u) {
            const int w = (((u & 255) & r.win_mask) | r.win_off) >> r.shift;
            wlo = std::min(wlo, w), whi = std::max(whi, w);
        }
    } else {
        if ((lo & ~255) != (hi & ~255)) return;  // across the page's wrap
        wlo = (lo & 255) >> r.shift, whi = (hi & 255) >> r.shift;
    }
    *first = r.page_x + wlo, *count = whi - wlo + 1;
}

// Whether columns first .. first + count - 1 (wrapping at 1024) meet a..b.
bool meets(int first, int count, int a, int b) {
    if (count <= 0 || a > b) return false;
    if (count >= 1024) return true;
    first &= 1023;
    const auto lin = [&](int f) { return f <= b && f + count - 1 >= a; };
    return lin(first) || lin(first - 1024) || lin(first + 1024);
}

}  // namespace

int gl_tex_pixel_reads(const GlTexReads& r, int x, int y, bool texels_in_row, int first[2], int count[2]) {
    int n = 0;
    if (texels_in_row) {
        int lo, hi;
        pixel_u(r, x, y, &lo, &hi);
        texel_words(r, lo, hi, &first[n], &count[n]);
        ++n;
    }
    if (r.clut_w > 0 && (r.clut_y & 511) == y) first[n] = r.clut_x, count[n] = r.clut_w, ++n;
    return n;
}

int gl_tex_row_runs(const GlTexReads& r, int y, bool texels_in_row, int x0, int x1, int max_w, int* ends) {
    int n = 0, start = x0;
    for (int x = x0 + 1; x <= x1; ++x) {
        int first[2], count[2];
        const int k = gl_tex_pixel_reads(r, x, y, texels_in_row, first, count);
        bool cut = max_w > 0 && x - start >= max_w;
        for (int i = 0; i < k && !cut; ++i) cut = meets(first[i], count[i], start, x - 1);
        if (cut) ends[n++] = x - 1, start = x;
    }
    if (x0 <= x1) ends[n++] = x1;
    return n;
}

bool gl_tex_plane_range(const int tp[6], const int tuv[6], int c, double xa, double xb, int y, int* lo, int* hi) {
    const double x0 = tp[0], y0 = tp[1], x1 = tp[2], y1 = tp[3], x2 = tp[4], y2 = tp[5];
    const double a = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0);
    if (a == 0) return false;
    const double t0 = tuv[c], t1 = tuv[2 + c], t2 = tuv[4 + c];
    const double gx = ((t1 - t0) * (y2 - y0) - (t2 - t0) * (y1 - y0)) / a;
    const double gy = ((t2 - t0) * (x1 - x0) - (t1 - t0) * (x2 - x0)) / a;
    double l = 1e9, h = -1e9;
    for (double px : {xa, xb})
        for (double py : {double(y), double(y) + 1.0}) {
            const double t = t0 + gx * (px - x0) + gy * (py - y0);
            l = t < l ? t : l, h = t > h ? t : h;
        }
    // The walk never leaves the corners' range.
    *lo = std::max(int(std::floor(l)) - 1, std::min({tuv[c], tuv[2 + c], tuv[4 + c]}));
    *hi = std::min(int(std::ceil(h)) + 1, std::max({tuv[c], tuv[2 + c], tuv[4 + c]}));
    return true;
}
