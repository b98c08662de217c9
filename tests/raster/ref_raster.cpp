// Naive per-pixel reference rasteriser; see ref_raster.h.
#include "ref_raster.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace ref {
namespace {

// Draws triangles, rectangles and lines into a 1024x512 16-bit frame and, when scale is above 1,
// again into an enlarged copy. Triangle calls get their targets from surfaces, test the pixels of
// a clipped box with covered, interpolate between the two edges it returns, and finish in
// write_plain or write_tex, which apply clip, mask and blending. Textured draws must load the
// palette through use_palette before fetch reads it. Drawing state sits in Machine::st; a triangle
// clears precise and persp when it ends, so those two must be set again before the next one.
struct Surf {
    uint16_t* px;
    int w, h, s;
    int cl, ct, cr, cb;
};

// NaN and out-of-range floats get one fixed result here, since casting them to int is undefined in
// C++. Values in range truncate toward zero: -2.9 gives -2.
int to_int(float f) {
    if (std::isnan(f) || f >= 2147483648.0f || f < -2147483648.0f) return INT32_MIN;
    return static_cast<int>(f);
}

struct V {
    int x, y, idx;
};

// Smallest integer not below xa + (xb - xa)(y - ya)/(yb - ya) - 2^-21.
int64_t edge_col(const V& a, const V& b, int y) {
    const __int128 dy = b.y - a.y, k = y - a.y, dx = b.x - a.x;
    const __int128 num = (static_cast<__int128>(a.x) * dy + dx * k) * (static_cast<__int128>(1) << 21) - dy;
    const __int128 den = dy * (static_cast<__int128>(1) << 21);
    __int128 q = num / den;
    // Division truncates toward zero, which already rounds a negative quotient up; a positive one
    // with a remainder needs this step. From (0,0) to (1,2) at y = 1 the position is 0.5 less
    // 2^-21, so q goes from 0 to 1.
    if (num % den != 0 && num > 0) q += 1;
    return static_cast<int64_t>(q);
}

float edge_t(const V& a, const V& b, int y) { return static_cast<float>(y - a.y) / static_cast<float>(b.y - a.y); }

// Coverage of one pixel. On success gives the left and right edges (as
// vertex pairs), the unclipped left and right columns.
struct Cover {
    V la, lb, ra, rb;
    int64_t xl, xr;
};

// Compares the long edge T-B with whichever short edge spans row y. For (0,0), (4,0), (0,4) at y =
// 1 they give columns 0 and 3, so x = 0, 1 and 2 are covered. c is written only when the result is
// true.
bool covered(const V in[3], int x, int y, Cover* c) {
    V v[3] = {in[0], in[1], in[2]};
    // The sort is stable, so vertices on one row keep the caller's order, which decides the edge
    // pairs used for interpolation.
    std::stable_sort(v, v + 3, [](const V& p, const V& q) { return p.y < q.y; });
    const V &T = v[0], &M = v[1], &B = v[2];
    // Leaving out the bottom row stops triangles that share a horizontal edge from both painting
    // it. It also keeps the heights that edge_col and edge_t divide by above zero.
    if (T.y == B.y || y < T.y || y >= B.y) return false;
    const V& sa = y < M.y ? T : M;
    const V& sb = y < M.y ? M : B;
    const int64_t cl = edge_col(T, B, y), cs = edge_col(sa, sb, y);
    // Past this point xr - xl is at least 1, which callers rely on when they divide by it.
    if (cl == cs) return false;
    const int64_t xl = std::min(cl, cs), xr = std::max(cl, cs);
    if (x < xl || x >= xr) return false;
    if (cl < cs) {
        c->la = T;
        c->lb = B;
        c->ra = sa;
        c->rb = sb;
    } else {
        c->la = sa;
        c->lb = sb;
        c->ra = T;
        c->rb = B;
    }
    // These stay unclipped so that the fraction across a row doesn't shift when the draw area cuts
    // the triangle.
    c->xl = xl;
    c->xr = xr;
    return true;
}

int ch(uint16_t p, int i) { return (p >> (5 * i)) & 31; }
uint16_t pack(int r, int g, int b) { return static_cast<uint16_t>(r | (g << 5) | (b << 10)); }

// Drops bit 15 of both inputs, so a mask bit has to be added after the blend. With back 20 and
// front 14, modes 0 to 3 give 17, 31, 6 and 23.
uint16_t blend_ref(uint16_t back, uint16_t front, int mode) {
    int o[3];
    for (int i = 0; i < 3; ++i) {
        const int B = ch(back, i), F = ch(front, i);
        switch (mode) {
            case 0: o[i] = (B + F) >> 1; break;
            case 1: o[i] = std::min(B + F, 31); break;
            case 2: o[i] = std::max(B - F, 0); break;
            default: o[i] = std::min(B + F / 4, 31); break;
        }
    }
    return pack(o[0], o[1], o[2]);
}

struct Ctx {
    Machine* m;
    const State& st() const { return m->st; }

    bool inside(const Surf& s, int x, int y) const {
        return x >= 0 && x < s.w && y >= 0 && y < s.h && x >= s.cl && x <= s.cr && y >= s.ct && y <= s.cb;
    }
    // The mask test reads the pixel before it changes, and bit 15 is set last because blend_ref
    // clears it. Without blending, bit 15 of colour goes through as given.
    void write_plain(const Surf& s, int x, int y, uint16_t colour) const {
        if (!inside(s, x, y)) return;
        uint16_t& d = s.px[static_cast<size_t>(y) * s.w + x];
        if (st().mask_check && (d & 0x8000)) return;
        uint16_t v = colour;
        if (st().semi) v = blend_ref(d, colour, st().semi_mode & 3);
        if (st().mask_set) v |= 0x8000;
        d = v;
    }
    // Texel 0 is transparent, while 0x8000 is black and does get drawn. Bit 15 of the texel
    // chooses blending pixel by pixel, and it reaches the frame even with mask_set off.
    void write_tex(const Surf& s, int x, int y, uint16_t texel, uint16_t colour15) const {
        if (texel == 0 || !inside(s, x, y)) return;
        uint16_t& d = s.px[static_cast<size_t>(y) * s.w + x];
        if (st().mask_check && (d & 0x8000)) return;
        uint16_t v = colour15;
        if (st().semi && (texel & 0x8000)) v = blend_ref(d, colour15, st().semi_mode & 3);
        v |= texel & 0x8000;
        if (st().mask_set) v |= 0x8000;
        d = v;
    }

    uint16_t vram(int x, int y) const { return m->vram[static_cast<size_t>(y & 511) * 1024 + (x & 1023)]; }

    // For the two palette depths the colour comes from m->clut, so use_palette must have run for
    // this draw first.
    uint16_t fetch(int u, int v, int texpage, int clut_x, int clut_y) const {
        if (st().tw_mask_x || st().tw_mask_y) {
            // Window fields count in units of 8 texels, and the masked bits of u are replaced by
            // the offset's. With mask 1 and offset 1, u = 3 becomes 11.
            u = (u & ~(st().tw_mask_x * 8)) | ((st().tw_off_x & st().tw_mask_x) * 8);
            v = (v & ~(st().tw_mask_y * 8)) | ((st().tw_off_y & st().tw_mask_y) * 8);
        }
        const int col = (texpage & 15) * 64;
        const int row = ((texpage & 16) ? 256 : 0) + v;
        const int depth = (texpage >> 7) & 3;
        if (depth == 0) {
            // Four texels share a word, lowest bits first: u = 5 reads the word at col + 1 and
            // takes bits 4 to 7.
            const uint16_t w = vram(col + (u >> 2), row);
            return m->clut[(w >> ((u & 3) * 4)) & 15];
        }
        if (depth == 1) {
            const uint16_t w = vram(col + (u >> 1), row);
            return m->clut[(w >> ((u & 1) * 8)) & 255];
        }
        return vram(col + u, row);
    }

    // Clamps c to lo..hi inside the 256-texel block that holds base, then returns the offset in
    // that block. With base 300, lo 0 and hi 15 the block starts at 256, so c = 300 is cut to 271
    // and gives 15.
    int limit(int c, int base, int lo, int hi) const {
        const int block = base & ~255;
        int r;
        if (c < block + lo) r = block + lo;
        else r = std::min(c, block + hi);
        return r & 255;
    }

    // Mixes the texel under (u, v) with its nearer neighbour on both axes. Fractions are in 256ths
    // and texel centres lie at 128: u = 10.75 gives fu = 192, neighbour 11 and weight 64, so
    // column 10 keeps 192 parts of 256.
    uint16_t fetch_bilinear(float u, float v, int texpage, int clut_x, int clut_y) const {
        const int iu = static_cast<int>(std::floor(u)), iv = static_cast<int>(std::floor(v));
        const int fu = to_int((u - static_cast<float>(iu)) * 256.0f);
        const int fv = to_int((v - static_cast<float>(iv)) * 256.0f);
        const int nu = fu >= 128 ? iu + 1 : iu - 1;
        const int nv = fv >= 128 ? iv + 1 : iv - 1;
        const int wu = std::min(fu >= 128 ? fu - 128 : 128 - fu, 128);
        const int wv = std::min(fv >= 128 ? fv - 128 : 128 - fv, 128);
        int cu[2], cv[2];
        // With a texture window on, uv_lim is not applied; coordinates wrap to 8 bits and fetch
        // applies the window.
        if (st().tw_mask_x || st().tw_mask_y) {
            cu[0] = iu & 255;
            cu[1] = nu & 255;
            cv[0] = iv & 255;
            cv[1] = nv & 255;
        } else {
            cu[0] = limit(iu, iu, st().uv_lim[0], st().uv_lim[2]);
            cu[1] = limit(nu, iu, st().uv_lim[0], st().uv_lim[2]);
            cv[0] = limit(iv, iv, st().uv_lim[1], st().uv_lim[3]);
            cv[1] = limit(nv, iv, st().uv_lim[1], st().uv_lim[3]);
        }
        const uint16_t t00 = fetch(cu[0], cv[0], texpage, clut_x, clut_y);
        // The texel under the point alone decides transparency, so cut-out shapes keep their texel
        // outline.
        if (!t00) return 0;
        const uint16_t t[4] = {t00, fetch(cu[1], cv[0], texpage, clut_x, clut_y),
                               fetch(cu[0], cv[1], texpage, clut_x, clut_y),
                               fetch(cu[1], cv[1], texpage, clut_x, clut_y)};
        int w[4] = {(256 - wu) * (256 - wv), wu * (256 - wv), (256 - wu) * wv, wu * wv};
        // Transparent neighbours drop out and S shrinks with them, which keeps black from bleeding
        // into the edges. w[0] is at least 128 * 128, so S is never zero.
        for (int i = 1; i < 4; ++i)
            if (!t[i]) w[i] = 0;
        const int S = w[0] + w[1] + w[2] + w[3];
        int o[3] = {0, 0, 0}, semi_w = 0;
        for (int i = 0; i < 4; ++i) {
            for (int c = 0; c < 3; ++c) o[c] += w[i] * ch(t[i], c);
            if (t[i] & 0x8000) semi_w += w[i];
        }
        uint16_t r = pack(o[0] / S, o[1] / S, o[2] / S);
        if (2 * semi_w >= S) r |= 0x8000;
        return r;
    }

    // Returns the 1x frame and, when scale is above 1, the enlarged copy after it; coords holds
    // the vertices for the surface at the same index. A Surf points into vram or hr, so neither
    // vector may be resized while it is in use.
    std::vector<Surf> surfaces(const int X[3], const int Y[3], std::vector<std::array<int, 6>>* coords) const {
        std::vector<Surf> out;
        coords->clear();
        const State& S = st();
        out.push_back(Surf{m->vram.data(), 1024, 512, 1, S.clip_x1, S.clip_y1, S.clip_x2, S.clip_y2});
        coords->push_back({X[0], Y[0], X[1], Y[1], X[2], Y[2]});
        if (m->scale > 1) {
            const int s = m->scale;
            // Clip edges are inclusive, so the far ones scale as (edge + 1) * s - 1: at s = 2 a
            // right edge of 1023 becomes 2047, not 2046.
            out.push_back(Surf{m->hr.data(), 1024 * s, 512 * s, s, S.clip_x1 * s, S.clip_y1 * s,
                               (S.clip_x2 + 1) * s - 1, (S.clip_y2 + 1) * s - 1});
            std::array<int, 6> c;
            for (int i = 0; i < 3; ++i) {
                if (S.precise) {
                    auto rnd = [s](int32_t v) {
                        const int64_t p = static_cast<int64_t>(v) * s;
                        // The input has 16 fraction bits, and halves round away from zero: 98304
                        // is 1.5, times 3 is 4.5, and the result is 5; the negated input gives -5.
                        return p >= 0 ? static_cast<int>((p + 32768) / 65536) : -static_cast<int>((32768 - p) / 65536);
                    };
                    c[2 * i] = rnd(S.px16[i]);
                    c[2 * i + 1] = rnd(S.py16[i]);
                } else {
                    c[2 * i] = X[i] * s;
                    c[2 * i + 1] = Y[i] * s;
                }
            }
            coords->push_back(c);
        }
        return out;
    }
};

// Cuts the search box to the clip area and the surface. If nothing is left, a minimum exceeds its
// maximum and the caller's loops don't run.
void bbox(const Surf& s, const std::array<int, 6>& c, int* x0, int* x1, int* y0, int* y1) {
    *x0 = std::max({std::min({c[0], c[2], c[4]}), s.cl, 0});
    *x1 = std::min({std::max({c[0], c[2], c[4]}), s.cr, s.w - 1});
    *y0 = std::max({std::min({c[1], c[3], c[5]}), s.ct, 0});
    *y1 = std::min({std::max({c[1], c[3], c[5]}), s.cb, s.h - 1});
}

}  // namespace

// The enlarged copy starts at zero and doesn't take over what vram holds; load_vram fills it from
// there.
void Machine::set_scale(int s) {
    scale = s;
    if (s > 1) hr.assign(static_cast<size_t>(1024 * s) * 512 * s, 0);
    else hr.clear();
}

// Row, column and depth form one key, and the palette is reread when that key changes. Drawing
// over the palette's pixels doesn't change the key, so the cached colours stay in use until
// another palette is asked for or load_vram resets the key.
void Machine::use_palette(int texpage, int clut_x, int clut_y) {
    const int depth = (texpage >> 7) & 3;
    if (depth >= 2) return;
    const int key = (clut_y & 511) << 12 | (clut_x & 1023) << 1 | depth;
    if (key == clut_key) return;
    clut_key = key;
    for (int i = 0; i < (depth == 0 ? 16 : 256); ++i)
        clut[i] = vram[static_cast<size_t>(clut_y & 511) * 1024 + ((clut_x + i) & 1023)];
}

void Machine::load_vram(const uint16_t* src) {
    clut_key = -1;
    std::memcpy(vram.data(), src, vram.size() * 2);
    if (scale > 1)
        for (int y = 0; y < 512 * scale; ++y)
            for (int x = 0; x < 1024 * scale; ++x)
                hr[static_cast<size_t>(y) * 1024 * scale + x] = vram[static_cast<size_t>(y / scale) * 1024 + x / scale];
}

void Machine::flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour) {
    Ctx c{this};
    const int X[3] = {x0, x1, x2}, Y[3] = {y0, y1, y2};
    std::vector<std::array<int, 6>> co;
    auto surfs = c.surfaces(X, Y, &co);
    for (size_t k = 0; k < surfs.size(); ++k) {
        const V v[3] = {{co[k][0], co[k][1], 0}, {co[k][2], co[k][3], 1}, {co[k][4], co[k][5], 2}};
        int xa, xb, ya, yb;
        bbox(surfs[k], co[k], &xa, &xb, &ya, &yb);
        for (int y = ya; y <= yb; ++y)
            for (int x = xa; x <= xb; ++x) {
                Cover cv;
                if (covered(v, x, y, &cv)) c.write_plain(surfs[k], x, y, colour);
            }
    }
    // Both flags describe one triangle, so they are cleared even if no pixel was drawn.
    st.precise = 0;
    st.persp = 0;
}

void Machine::gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2, uint16_t c2) {
    Ctx c{this};
    const int X[3] = {x0, x1, x2}, Y[3] = {y0, y1, y2};
    const uint16_t C[3] = {c0, c1, c2};
    std::vector<std::array<int, 6>> co;
    auto surfs = c.surfaces(X, Y, &co);
    for (size_t k = 0; k < surfs.size(); ++k) {
        const V v[3] = {{co[k][0], co[k][1], 0}, {co[k][2], co[k][3], 1}, {co[k][4], co[k][5], 2}};
        int xa, xb, ya, yb;
        bbox(surfs[k], co[k], &xa, &xb, &ya, &yb);
        for (int y = ya; y <= yb; ++y)
            for (int x = xa; x <= xb; ++x) {
                Cover cv;
                if (!covered(v, x, y, &cv)) continue;
                const float tl = edge_t(cv.la, cv.lb, y), tr = edge_t(cv.ra, cv.rb, y);
                const float t = static_cast<float>(x - cv.xl) / static_cast<float>(cv.xr - cv.xl);
                int o[3];
                for (int i = 0; i < 3; ++i) {
                    const int a = ch(C[cv.la.idx], i), b = ch(C[cv.lb.idx], i);
                    // Values are truncated to integers along the edges first and then again across
                    // the row. A channel going from 0 to 31 is 15 halfway down the edge, and the
                    // row starts from 15, not 15.5.
                    const int L = a + static_cast<int>(static_cast<float>(b - a) * tl);
                    const int ra = ch(C[cv.ra.idx], i), rb = ch(C[cv.rb.idx], i);
                    const int R = ra + static_cast<int>(static_cast<float>(rb - ra) * tr);
                    o[i] = std::clamp(L + static_cast<int>(static_cast<float>(R - L) * t), 0, 31);
                }
                c.write_plain(surfs[k], x, y, pack(o[0], o[1], o[2]));
            }
    }
    st.precise = 0;
    st.persp = 0;
}

namespace {

// Finds the lowest and highest texel the filter may touch, with lows in uv_lim[0] and [1] and
// highs in [2] and [3]. It has to run before st.persp is cleared, since perspective triangles skip
// the trim.
void limits_ref(State& st, const int X[3], const int Y[3], const int U[3], const int Vv[3]) {
    const int* tc[2] = {U, Vv};
    for (int axis = 0; axis < 2; ++axis) {
        const int* t = tc[axis];
        int lo = std::min({t[0], t[1], t[2]}), hi = std::max({t[0], t[1], t[2]});
        const int area = (X[1] - X[0]) * (Y[2] - Y[0]) - (X[2] - X[0]) * (Y[1] - Y[0]);
        if (!st.persp && area != 0) {
            // Gradients along x and y, still multiplied by area. Their sign is what counts, so a
            // negative area flips it below instead of a division being done.
            const int gx = t[0] * (Y[1] - Y[2]) + t[1] * (Y[2] - Y[0]) + t[2] * (Y[0] - Y[1]);
            const int gy = t[0] * (X[2] - X[1]) + t[1] * (X[0] - X[2]) + t[2] * (X[1] - X[0]);
            int d = 0;
            if (gx != 0 && gy == 0) d = gx;
            if (gy != 0 && gx == 0) d = gy;
            if (area < 0) d = -d;
            // When the coordinate changes along one screen axis alone, its far end is exclusive.
            // For u 0, 16, 0 at (0,0), (16,0), (0,16), gx and area are both 256, so hi drops from
            // 16 to 15.
            if (lo < hi && d > 0) hi--;
            if (lo < hi && d < 0) lo++;
        }
        // Tested after the trim: 240 to 256 has become 240 to 255 and stays in one block. A range
        // that still spans two blocks opens to 0 to 255.
        if ((lo >> 8) == (hi >> 8)) {
            lo &= 255;
            hi &= 255;
        } else {
            lo = 0;
            hi = 255;
        }
        st.uv_lim[axis] = lo;
        st.uv_lim[axis + 2] = hi;
    }
}

// C24 may be null when shaded is false. A triangle with its vertices on one line draws nothing,
// yet still loads the palette and clears the two flags.
void textured_any(Machine* m, const int X[3], const int Y[3], const int U[3], const int Vv[3], const uint32_t* C24,
                  int clut_x, int clut_y, int texpage, bool shaded, bool raw) {
    m->use_palette(texpage, clut_x, clut_y);
    State& st = m->st;
    const bool col =
        static_cast<int64_t>(X[2] - X[0]) * (Y[1] - Y[0]) == static_cast<int64_t>(Y[2] - Y[0]) * (X[1] - X[0]);
    if (!col) {
        if (st.filter) limits_ref(st, X, Y, U, Vv);
        Ctx c{m};
        std::vector<std::array<int, 6>> co;
        auto surfs = c.surfaces(X, Y, &co);
        for (size_t k = 0; k < surfs.size(); ++k) {
            const V v[3] = {{co[k][0], co[k][1], 0}, {co[k][2], co[k][3], 1}, {co[k][4], co[k][5], 2}};
            // Offset to the pixel's centre in texels, less 1/64: 0.484375 at scale 1. There u = 10
            // samples 10.484375, so fu is 124 and column 9 gets weight 4.
            const float fa = 0.5f / static_cast<float>(surfs[k].s) - 1.0f / 64.0f;
            int xa, xb, ya, yb;
            bbox(surfs[k], co[k], &xa, &xb, &ya, &yb);
            for (int y = ya; y <= yb; ++y)
                for (int x = xa; x <= xb; ++x) {
                    Cover cv;
                    if (!covered(v, x, y, &cv)) continue;
                    const float tl = edge_t(cv.la, cv.lb, y), tr = edge_t(cv.ra, cv.rb, y);
                    auto along = [](float a, float b, float t) { return (b - a) * t + a; };
                    auto attr = [&](int idx, int which) -> float {
                        // 0 u, 1 v, 2 q, 3 u*q, 4 v*q, 5-7 colour channels
                        switch (which) {
                            case 0: return static_cast<float>(U[idx]);
                            case 1: return static_cast<float>(Vv[idx]);
                            case 2: return st.q[idx];
                            case 3: return static_cast<float>(U[idx]) * st.q[idx];
                            case 4: return static_cast<float>(Vv[idx]) * st.q[idx];
                            default: return static_cast<float>((C24[idx] >> (3 + 8 * (which - 5))) & 31);
                        }
                    };
                    float L[8], R[8];
                    for (int a = 0; a < 8; ++a) {
                        if (a >= 5 && !shaded) {
                            L[a] = R[a] = 0;
                            continue;
                        }
                        L[a] = along(attr(cv.la.idx, a), attr(cv.lb.idx, a), tl);
                        R[a] = along(attr(cv.ra.idx, a), attr(cv.rb.idx, a), tr);
                    }
                    const float span = static_cast<float>(std::max<int64_t>(cv.xr - cv.xl, 1));
                    const float t = static_cast<float>(x - cv.xl) / span;
                    float u = t * (R[0] - L[0]) + L[0];
                    float vv = t * (R[1] - L[1]) + L[1];
                    // In perspective u * q and v * q vary linearly across the screen while u and v
                    // don't, so the products are interpolated and divided by q here. If q is about
                    // zero, the plain values above are kept.
                    if (st.persp) {
                        const float q = t * (R[2] - L[2]) + L[2];
                        if (q > 1e-12) {
                            u = (t * (R[3] - L[3]) + L[3]) / q;
                            vv = (t * (R[4] - L[4]) + L[4]) / q;
                        }
                    }
                    const uint16_t texel = st.filter
                                               ? c.fetch_bilinear(u + fa, vv + fa, texpage, clut_x, clut_y)
                                               : c.fetch(to_int(u) & 255, to_int(vv) & 255, texpage, clut_x, clut_y);
                    if (!texel) continue;
                    uint16_t colour;
                    if (raw) {
                        colour = texel & 0x7FFF;
                    } else {
                        int mod[3];
                        if (shaded)
                            for (int i = 0; i < 3; ++i)
                                mod[i] = std::clamp(to_int(t * (R[5 + i] - L[5 + i]) + L[5 + i]), 0, 31);
                        else {
                            mod[0] = st.mod_r;
                            mod[1] = st.mod_g;
                            mod[2] = st.mod_b;
                        }
                        int o[3];
                        // A factor of 16 leaves the texel unchanged: 20 * 16 >> 4 is 20, while 20
                        // * 31 >> 4 is 38 and is capped at 31.
                        for (int i = 0; i < 3; ++i) o[i] = std::min((ch(texel, i) * mod[i]) >> 4, 31);
                        colour = pack(o[0], o[1], o[2]);
                    }
                    c.write_tex(surfs[k], x, y, texel, colour);
                }
        }
    }
    st.precise = 0;
    st.persp = 0;
}

}  // namespace

void Machine::textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                                int v2, uint16_t clut_x, uint16_t clut_y, uint16_t texpage) {
    const int X[3] = {x0, x1, x2}, Y[3] = {y0, y1, y2}, U[3] = {u0, u1, u2}, Vv[3] = {v0, v1, v2};
    textured_any(this, X, Y, U, Vv, nullptr, clut_x, clut_y, texpage, false, st.raw != 0);
}

void Machine::shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                       uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, uint16_t clut_x,
                                       uint16_t clut_y, uint16_t texpage, int raw) {
    const int X[3] = {x0, x1, x2}, Y[3] = {y0, y1, y2}, U[3] = {u0, u1, u2}, Vv[3] = {v0, v1, v2};
    const uint32_t C[3] = {c0, c1, c2};
    textured_any(this, X, Y, U, Vv, C, clut_x, clut_y, texpage, true, raw != 0);
}

namespace {

Surf exact_surf(Machine* m) {
    const State& S = m->st;
    return Surf{m->vram.data(), 1024, 512, 1, S.clip_x1, S.clip_y1, S.clip_x2, S.clip_y2};
}
// hr is empty at scale 1, so callers test scale before asking for this surface.
Surf scaled_surf(Machine* m) {
    const State& S = m->st;
    const int s = m->scale;
    return Surf{m->hr.data(),           1024 * s, 512 * s, s, S.clip_x1 * s, S.clip_y1 * s, (S.clip_x2 + 1) * s - 1,
                (S.clip_y2 + 1) * s - 1};
}

// Texel limits of a rectangle axis from its start and end.
void rect_limits(int a, int b, bool fwd, bool back, int* lo_out, int* hi_out) {
    int lo = std::min(a, b), hi = std::max(a, b);
    // The end coordinate is exclusive: 16 to 32 forward gives 16 to 31, and 31 to 15 backward
    // gives the same.
    if (fwd && lo < hi) hi -= 1;
    else if (back && lo < hi) lo += 1;
    if ((lo >> 8) != (hi >> 8)) {
        lo = 0;
        hi = 255;
    } else {
        lo &= 255;
        hi &= 255;
    }
    *lo_out = lo;
    *hi_out = hi;
}

// A sprite's texel: texel x colour / 128, as the console rounds it.
uint16_t shade_flat(const State& st, uint16_t texel) {
    if (st.raw) return texel & 0x7FFF;
    const int mod[3] = {st.mod8_r, st.mod8_g, st.mod8_b};
    int o[3];
    // Here 128 means unchanged, where the triangle factors use 16: a channel of 20 with a factor
    // of 64 becomes 10.
    for (int i = 0; i < 3; ++i) o[i] = std::min((ch(texel, i) * mod[i]) >> 7, 31);
    return pack(o[0], o[1], o[2]);
}

// One sprite pixel: `texel_at(j, i, k)` gives the texel of column j, row i.
template <class TexelAt>
void sprite_on(Machine* m, const Surf& s, int x, int y, int w, int h, TexelAt&& texel_at) {
    Ctx c{m};
    for (int i = 0; i < h; ++i)
        for (int j = 0; j < w; ++j) {
            const int px = x + j, py = y + i;
            if (!c.inside(s, px, py)) continue;
            const uint16_t t = texel_at(c, j, i, s.s);
            if (!t) continue;
            c.write_tex(s, px, py, t, shade_flat(m->st, t));
        }
}

}  // namespace

void Machine::flat_rect(int x, int y, int w, int h, uint16_t colour) {
    Ctx c{this};
    auto on = [&](const Surf& s, int sx, int sy, int sw, int sh) {
        for (int yy = sy; yy < sy + sh; ++yy)
            for (int xx = sx; xx < sx + sw; ++xx) c.write_plain(s, xx, yy, colour);
    };
    on(exact_surf(this), x, y, w, h);
    if (scale > 1) on(scaled_surf(this), x * scale, y * scale, w * scale, h * scale);
}

void Machine::textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y,
                            uint16_t texpage) {
    use_palette(texpage, clut_x, clut_y);
    // uv_lim must be ready before the pixel loop, because limit reads it for the filtered texels.
    if (st.filter) {
        rect_limits(u, u + w, w > 0, w < 0, &st.uv_lim[0], &st.uv_lim[2]);
        rect_limits(v, v + h, h > 0, h < 0, &st.uv_lim[1], &st.uv_lim[3]);
    }
    auto texel = [&](Ctx& c, int j, int i, int k) -> uint16_t {
        if (st.filter) {
            const float a = 0.5f / static_cast<float>(k) - 1.0f / 64.0f;
            const float fk = static_cast<float>(k);
            return c.fetch_bilinear(static_cast<float>(j) / fk + static_cast<float>(u) + a,
                                    static_cast<float>(i) / fk + static_cast<float>(v) + a, texpage, clut_x, clut_y);
        }
        // One texel spans k enlarged columns: at k = 2, columns 6 and 7 both read u + 3.
        return c.fetch((u + j / k) & 255, (v + i / k) & 255, texpage, clut_x, clut_y);
    };
    sprite_on(this, exact_surf(this), x, y, w, h, texel);
    if (scale > 1) sprite_on(this, scaled_surf(this), x * scale, y * scale, w * scale, h * scale, texel);
}

void Machine::textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                   uint16_t clut_y, uint16_t texpage) {
    use_palette(texpage, clut_x, clut_y);
    if (w < 1 || h < 1) return;
    if (st.filter) {
        rect_limits(u0, u1, u1 - u0 >= 1, u1 - u0 < 0, &st.uv_lim[0], &st.uv_lim[2]);
        rect_limits(v0, v1, v1 - v0 >= 1, v1 - v0 < 0, &st.uv_lim[1], &st.uv_lim[3]);
    }
    auto sprite = [&](const Surf& s, int sw, int sh, int sx, int sy) {
        auto texel = [&](Ctx& c, int j, int i, int k) -> uint16_t {
            if (st.filter) {
                const float a = 0.5f / static_cast<float>(k) - 1.0f / 64.0f;
                const float fu = static_cast<float>(u1 - u0) * static_cast<float>(j) / static_cast<float>(sw) +
                                 static_cast<float>(u0) + a;
                const float fv = static_cast<float>(v1 - v0) * static_cast<float>(i) / static_cast<float>(sh) +
                                 static_cast<float>(v0) + a;
                return c.fetch_bilinear(fu, fv, texpage, clut_x, clut_y);
            }
            // The product is formed in 64 bits before dividing, and the step truncates toward u0.
            // Going from 31 to 15 over 16 columns gives 31 at j = 0 and 16 at j = 15, so u1 itself
            // isn't reached.
            const int64_t tu = u0 + (static_cast<int64_t>(j) * (u1 - u0)) / sw;
            const int64_t tv = v0 + (static_cast<int64_t>(i) * (v1 - v0)) / sh;
            return c.fetch(static_cast<int>(tu & 255), static_cast<int>(tv & 255), texpage, clut_x, clut_y);
        };
        sprite_on(this, s, sx, sy, sw, sh, texel);
    };
    sprite(exact_surf(this), w, h, x, y);
    if (scale > 1) sprite(scaled_surf(this), w * scale, h * scale, x * scale, y * scale);
}

namespace {
template <class ColourAt>
void ref_line(Machine* m, int x0, int y0, int x1, int y1, ColourAt&& colour_at) {
    Ctx c{m};
    const int dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    // At least 1, so a colour callback can divide by n even for a single point.
    const int n = std::max({dx, dy, 1});
    // Point k lies k steps along the major axis, the minor axis moved
    // k * minor / major rounded to the nearest pixel, a half toward the start.
    const int major = std::max(dx, dy), minor = std::min(dx, dy);
    for (int k = 0; k <= major; ++k) {
        // The - 1 sends halves toward the start: with major 4 and minor 2, k = 1 gives 7 / 8 = 0
        // and k = 2 gives 11 / 8 = 1.
        const int moved = major > 0 ? (2 * k * minor + major - 1) / (2 * major) : 0;
        const int x = x0 + sx * (dx >= dy ? k : moved), y = y0 + sy * (dx >= dy ? moved : k);
        const uint16_t col = colour_at(k, n);
        c.write_plain(exact_surf(m), x, y, col);
        if (m->scale > 1) {
            const int s = m->scale;
            for (int r = 0; r < s; ++r)
                for (int q = 0; q < s; ++q) c.write_plain(scaled_surf(m), x * s + q, y * s + r, col);
        }
    }
}
}  // namespace

void Machine::line(int x0, int y0, int x1, int y1, uint16_t colour) {
    ref_line(this, x0, y0, x1, y1, [colour](int, int) { return colour; });
}

void Machine::shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
    ref_line(this, x0, y0, x1, y1, [=](int k, int n) {
        int o[3];
        // Truncates toward c0, and k = n lands exactly on c1. A single-point line has k = 0 and
        // takes c0.
        for (int i = 0; i < 3; ++i) o[i] = ch(c0, i) + (k * (ch(c1, i) - ch(c0, i))) / n;
        return pack(o[0], o[1], o[2]);
    });
}

}  // namespace ref
