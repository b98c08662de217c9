// Software triangles: flat, Gouraud, textured and shaded-textured, with
// 32.32 fixed-point edge stepping and the float attribute interpolation that
// decides the exact VRAM contents.
#include "sw_renderer.h"
#include "psx_texel_bounds.h"
#include "sw_span.h"

namespace swr {
namespace {

// Draws triangles by walking rows between fixed-point edges and filling the clipped span of each
// row. A public draw function packs its vertices for each_surface, which repeats the draw on VRAM
// and, where they exist, on the scaled and wide surfaces. The rasteriser for the triangle type
// picks a template variant from the state in g_sw; walk_triangle then calls it back with the two
// edges bounding a row, and attributes are interpolated down the edges, then across. Precise
// corners and perspective weights must be set before the draw, and clear_arms ends them after one
// triangle.
struct Edge {
    int64_t base;  // (xa << 32) + 0xFFFFF800
    int64_t slope;  // 32.32 columns per row, rounded away from zero
    // walk_triangle asks an edge only for rows ya to ya + dy - 1, so t runs from 0 to below 1 and
    // a level edge, with dy = 0, is never divided by.
    int32_t ya, dy;
    int ia, ib;  // vertex indices, upper then lower
    // The base carries a fraction just under one, so the shift acts as a ceiling: an edge at 10.5
    // gives column 11, one at exactly 10 gives 10. Left and right ends round alike, so two
    // triangles with a common edge neither overlap nor leave a gap along it.
    SW_INLINE int32_t col(int32_t y) const { return static_cast<int32_t>((base + slope * (y - ya)) >> 32); }
    SW_INLINE float t(int32_t y) const { return static_cast<float>(y - ya) / static_cast<float>(dy); }
};

// An edge from (0, 0) to (10, 4) has a slope of 2.5 columns, and rows 0 to 3 get the columns 0, 3,
// 5 and 8.
Edge make_edge(const int32_t X[3], const int32_t Y[3], int a, int b) {
    Edge e;
    e.ya = Y[a];
    e.dy = Y[b] - Y[a];
    e.ia = a;
    e.ib = b;
    e.base = (static_cast<int64_t>(X[a]) << 32) + 0xFFFFF800ll;
    e.slope = 0;
    if (e.dy > 0) {
        int64_t dx = static_cast<int64_t>(X[b]) - X[a];
        int64_t num = dx * (int64_t(1) << 32);
        int64_t q = num / e.dy;
        // Integer division drops the remainder towards zero, and one more unit moves the slope
        // away from it. For dx = 1 and dy = 3 that gives 1431655766 instead of 1431655765, and for
        // dx = -1 the negative of it.
        if (num % e.dy != 0) q += dx < 0 ? -1 : 1;
        e.slope = q;
    }
    return e;
}

// Bounds the corners for the fixed-point edge arithmetic. each_surface applies it to the native
// corners and walk_triangle again to the scaled ones, so a triangle can pass the first test and
// still be skipped on an enlarged surface.
bool coords_ok(const int32_t X[3], const int32_t Y[3]) {
    for (int i = 0; i < 3; ++i)
        if (X[i] < -kCoordLimit || X[i] > kCoordLimit || Y[i] < -kCoordLimit || Y[i] > kCoordLimit) return false;
    return true;
}

// Walks the rows of a triangle on a surface. For every row with a non-empty
// span, calls row(y, xl, xr, left_edge, t_left, right_edge, t_right) with the
// unclipped columns [xl, xr).
template <class RowFn>
void walk_triangle(const SwSurface& s, const int32_t X[3], const int32_t Y[3], RowFn&& row) {
    if (!coords_ok(X, Y)) return;
    // Only the indices are sorted by row, not the vertices, so ia and ib still select the right
    // entries in the callers' attribute arrays.
    int a = 0, b = 1, c = 2;
    if (Y[b] < Y[a]) std::swap(a, b);
    if (Y[c] < Y[b]) std::swap(b, c);
    if (Y[b] < Y[a]) std::swap(a, b);
    if (Y[a] == Y[c]) return;
    const int32_t ylo = std::max({Y[a], s.clip_top, 0});
    // Row Y[c] itself is excluded, so a triangle that starts there does not draw it a second time.
    const int32_t yhi = std::min({Y[c] - 1, s.clip_bottom, s.height - 1});
    if (ylo > yhi) return;
    // L spans the full height; U and D are the two shorter edges, meeting at vertex b. With
    // corners on rows 10, 14 and 20, U serves rows 10 to 13 and D rows 14 to 19.
    const Edge L = make_edge(X, Y, a, c), U = make_edge(X, Y, a, b), D = make_edge(X, Y, b, c);
    for (int32_t y = ylo; y <= yhi; ++y) {
        const Edge& S = y < Y[b] ? U : D;
        const int32_t cl = L.col(y), cs = S.col(y);
        if (cl == cs) continue;
        // Which edge lies left is decided by comparing columns on the row, so either winding
        // works.
        if (cl < cs) row(y, cl, cs, L, L.t(y), S, S.t(y));
        else row(y, cs, cl, S, S.t(y), L, L.t(y));
    }
}

// Clipped column range of a span [xl, xr) on a surface; false when empty.
SW_INLINE bool clip_span(const SwSurface& s, int32_t xl, int32_t xr, int32_t* x0, int32_t* x1) {
    *x0 = std::max({xl, s.clip_left, 0});
    *x1 = std::min({xr - 1, s.clip_right, s.width - 1});
    // xr is exclusive and *x1 inclusive: [3, 4) gives 3 to 3, one pixel, while [10, 20) against a
    // right clip of 7 gives 10 to 7 and is rejected.
    return *x0 <= *x1;
}

// ---- Flat -------------------------------------------------------------------------
void raster_flat_triangle(const SwSurface& s, const int32_t X[3], const int32_t Y[3], uint16_t colour) {
    const WriteMode m = write_mode();
    const MaskBits mb = mask_bits(m);
    // With neither blending nor a mask test the old pixel does not matter, so the row can be
    // overwritten without reading it.
    const bool fast = !m.semi && !m.check;
    // fill_run gets this word ready to store, so or_bit has to be in it already; plain_fill takes
    // the bare colour together with mb.
    const uint16_t value = static_cast<uint16_t>(colour | m.or_bit);
    // The blend kind becomes a template argument here, so the pixel loops need not test it.
    with_blend(blend_kind(m), [&]<int Blend>() {
        walk_triangle(s, X, Y, [&](int32_t y, int32_t xl, int32_t xr, const Edge&, float, const Edge&, float) {
            int32_t x0, x1;
            if (!clip_span(s, xl, xr, &x0, &x1)) return;
            uint16_t* p = s.pixels + static_cast<size_t>(y) * s.width;
            if (fast) fill_run(p + x0, value, x1 - x0 + 1);
            else plain_fill<Blend>(p + x0, colour, x1 - x0 + 1, mb);
            mark_row_if_exact(s, y);
        });
    });
}

// ---- Gouraud ------------------------------------------------------------------------
struct Rgb5 {
    int32_t r, g, b;
};
// Red is in the low bits and bit 15 is dropped: 0x7C1F gives 31, 0, 31.
inline Rgb5 rgb5_of15(uint16_t c) { return Rgb5{c & 31, (c >> 5) & 31, (c >> 10) & 31}; }

#ifdef SW_SPAN_SSE2
// Span factors t = (x - xl) / span for eight pixels from x, exactly as the
// scalar float division gives them (IEEE division per lane).
SW_INLINE void span_t8(int32_t x, int32_t xl, __m128 span, __m128* t0, __m128* t1) {
    const __m128i i0 = _mm_add_epi32(_mm_set1_epi32(x - xl), _mm_setr_epi32(0, 1, 2, 3));
    const __m128i i1 = _mm_add_epi32(i0, _mm_set1_epi32(4));
    *t0 = _mm_div_ps(_mm_cvtepi32_ps(i0), span);
    *t1 = _mm_div_ps(_mm_cvtepi32_ps(i1), span);
}
// One 5-bit channel for eight pixels: clamp(c + trunc(d * t), 0, 31) as 16-bit lanes.
SW_INLINE __m128i gouraud_ch8(int32_t c, __m128 d, __m128 t0, __m128 t1) {
    // Truncation matches the integer cast of the scalar loop; rounding would make the two paths
    // differ by a level.
    const __m128i a = _mm_cvttps_epi32(_mm_mul_ps(d, t0));
    const __m128i b = _mm_cvttps_epi32(_mm_mul_ps(d, t1));
    __m128i v = _mm_add_epi16(_mm_packs_epi32(a, b), _mm_set1_epi16(static_cast<short>(c)));
    v = _mm_max_epi16(v, _mm_setzero_si128());
    return _mm_min_epi16(v, _mm_set1_epi16(31));
}
#endif

// Gouraud colours of pixels x0..x1 (at most 8 at a time), written to out.
SW_INLINE void gouraud_colours(uint16_t* out, int32_t x0, int32_t n, int32_t xl, float span, const Rgb5& cl, float dr,
                               float dg, float db) {
    // k carries over between the loops: of 19 pixels the vector loop does 16 and the scalar loop
    // the last 3.
    int32_t k = 0;
#ifdef SW_SPAN_SSE2
    const __m128 vs = _mm_set1_ps(span), vr = _mm_set1_ps(dr), vg = _mm_set1_ps(dg), vb = _mm_set1_ps(db);
    for (; k + 8 <= n; k += 8) {
        __m128 t0, t1;
        span_t8(x0 + k, xl, vs, &t0, &t1);
        const __m128i r = gouraud_ch8(cl.r, vr, t0, t1);
        const __m128i g = gouraud_ch8(cl.g, vg, t0, t1);
        const __m128i b = gouraud_ch8(cl.b, vb, t0, t1);
        const __m128i c = _mm_or_si128(r, _mm_or_si128(_mm_slli_epi16(g, 5), _mm_slli_epi16(b, 10)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), c);
    }
#endif
    for (; k < n; ++k) {
        // t counts from the unclipped left end xl, so clipping hides pixels but does not shift the
        // colours of the rest.
        const float t = static_cast<float>(x0 + k - xl) / span;
        const int32_t r = clamp31(cl.r + static_cast<int32_t>(dr * t));
        const int32_t g = clamp31(cl.g + static_cast<int32_t>(dg * t));
        const int32_t b = clamp31(cl.b + static_cast<int32_t>(db * t));
        out[k] = static_cast<uint16_t>(r | (g << 5) | (b << 10));
    }
}

void raster_gouraud_triangle(const SwSurface& s, const int32_t X[3], const int32_t Y[3], const Rgb5 C[3]) {
    const WriteMode m = write_mode();
    const MaskBits mb = mask_bits(m);
    const bool fast = !m.semi && !m.check;
    // The step is truncated towards zero before it is added, so direction matters: half way from 0
    // to 31 is 15, but from 31 to 0 it is 16. Edges run from the upper to the lower vertex, which
    // keeps a shared edge the same in both triangles.
    auto edge_val = [&](const Edge& e, float t) {
        const Rgb5& A = C[e.ia];
        const Rgb5& B = C[e.ib];
        return Rgb5{A.r + static_cast<int32_t>(static_cast<float>(B.r - A.r) * t),
                    A.g + static_cast<int32_t>(static_cast<float>(B.g - A.g) * t),
                    A.b + static_cast<int32_t>(static_cast<float>(B.b - A.b) * t)};
    };
    with_blend(blend_kind(m), [&]<int Blend>() {
        walk_triangle(s, X, Y,
                      [&](int32_t y, int32_t xl, int32_t xr, const Edge& le, float lt, const Edge& re, float rt) {
                          int32_t x0, x1;
                          if (!clip_span(s, xl, xr, &x0, &x1)) return;
                          const Rgb5 cl = edge_val(le, lt), cr = edge_val(re, rt);
                          const float dr = static_cast<float>(cr.r - cl.r), dg = static_cast<float>(cr.g - cl.g),
                                      db = static_cast<float>(cr.b - cl.b);
                          // At least 1, since walk_triangle skips rows whose two columns are
                          // equal.
                          const float span = static_cast<float>(xr - xl);
                          uint16_t* p = s.pixels + static_cast<size_t>(y) * s.width;
                          if (fast) {
                              // Opaque, no mask check: the colours go straight to the row.
                              gouraud_colours(p + x0, x0, x1 - x0 + 1, xl, span, cl, dr, dg, db);
                              // gouraud_colours builds 15-bit words, so or_bit is added in a
                              // second pass.
                              if (m.or_bit)
                                  for (int32_t x = x0; x <= x1; ++x) p[x] = static_cast<uint16_t>(p[x] | m.or_bit);
                          } else {
                              // The colours have to be combined with the pixels already there, so
                              // they are prepared aside in pieces: 150 pixels go as 64, 64 and 22.
                              uint16_t buf[64];
                              for (int32_t x = x0; x <= x1; x += 64) {
                                  const int32_t n = std::min(64, x1 - x + 1);
                                  gouraud_colours(buf, x, n, xl, span, cl, dr, dg, db);
                                  plain_run<Blend>(p + x, buf, n, mb);
                              }
                          }
                          mark_row_if_exact(s, y);
                      });
    });
}

// ---- Textured and shaded-textured -------------------------------------------------
struct TexVert {
    float u, v;  // affine coordinates
    float q, uq, vq;  // perspective weights and products
    float r, g, b;  // 5-bit channels (shaded only)
};

struct TexEdgeVal {
    float u, v, q, uq, vq, r, g, b;
};

struct TexParams {
    uint16_t clut_x, clut_y, texpage;
    bool shaded;  // colour from interpolated vertex channels
    // Also set when the flat modulation is neutral.
    bool raw;  // texels unmodulated
    int mr, mg, mb;  // flat modulation (flat textured only)
};

// The order of operations is part of the result: the vector path computes diff * t + base in the
// same steps, and rearranging one side could change which texel is picked.
SW_INLINE float lerp_edge(float a, float b, float t) { return (b - a) * t + a; }

#ifdef SW_SPAN_SSE2
// An edge's affine attributes as lanes: (u, v, r, g) of its upper vertex and
// their differences to the lower one (blue apart); colours only when shaded.
struct EdgeLanes {
    __m128 base, diff;
    // Blue is kept apart because u, v, r and g fill the four lanes.
    float b0, b1;
};
inline EdgeLanes edge_lanes(const TexVert& A, const TexVert& B, bool shaded) {
    const float ar = shaded ? A.r : 0.f, ag = shaded ? A.g : 0.f, br = shaded ? B.r : 0.f, bg = shaded ? B.g : 0.f;
    const __m128 a = _mm_setr_ps(A.u, A.v, ar, ag), b = _mm_setr_ps(B.u, B.v, br, bg);
    return EdgeLanes{a, _mm_sub_ps(b, a), shaded ? A.b : 0.f, shaded ? B.b : 0.f};
}
template <int I>
SW_INLINE __m128 splat(__m128 v) {
    return _mm_shuffle_ps(v, v, _MM_SHUFFLE(I, I, I, I));
}
template <int I>
SW_INLINE float lane(__m128 v) {
    return _mm_cvtss_f32(splat<I>(v));
}
#endif

// Attributes at t along an edge; perspective weights and colours only where
// the draw uses them (0 otherwise).
template <bool Persp>
SW_INLINE TexEdgeVal tex_edge_val(const TexVert V[3], const Edge& e, float t, bool shaded) {
    const TexVert& A = V[e.ia];
    const TexVert& B = V[e.ib];
    TexEdgeVal o{};
    o.u = lerp_edge(A.u, B.u, t);
    o.v = lerp_edge(A.v, B.v, t);
    if constexpr (Persp) {
        o.q = lerp_edge(A.q, B.q, t);
        o.uq = lerp_edge(A.uq, B.uq, t);
        o.vq = lerp_edge(A.vq, B.vq, t);
    }
    if (shaded) {
        o.r = lerp_edge(A.r, B.r, t);
        o.g = lerp_edge(A.g, B.g, t);
        o.b = lerp_edge(A.b, B.b, t);
    }
    return o;
}

// Perspective-correct or filtered: one pixel at a time.
template <bool Persp, bool Filter, int Depth>
void raster_textured_impl(const SwSurface& s, const int32_t X[3], const int32_t Y[3], const TexVert V[3],
                          const TexParams& tp) {
    const WriteMode m = write_mode();
    // Added to u and v before the bilinear fetch only; the nearest fetch takes the coordinates
    // unshifted.
    const float fa = filter_offset(s.scale);
    auto edge_val = [&](const Edge& e, float t) { return tex_edge_val<Persp>(V, e, t, tp.shaded); };
    walk_triangle(s, X, Y, [&](int32_t y, int32_t xl, int32_t xr, const Edge& le, float lt, const Edge& re, float rt) {
        int32_t x0, x1;
        if (!clip_span(s, xl, xr, &x0, &x1)) return;
        const TexEdgeVal L = edge_val(le, lt), R = edge_val(re, rt);
        const float span = static_cast<float>(std::max(xr - xl, 1));
        const float du = R.u - L.u, dv = R.v - L.v;
        const float dq = R.q - L.q, duq = R.uq - L.uq, dvq = R.vq - L.vq;
        const float dr = R.r - L.r, dg = R.g - L.g, db = R.b - L.b;
        uint16_t* p = s.pixels + static_cast<size_t>(y) * s.width;
        auto shade_put = [&](int32_t x, float t, uint16_t texel) {
            // Texel 0 is transparent and leaves the pixel as it was. Black with bit 15 set is
            // 0x8000, not 0, and is drawn.
            if (texel == 0) return;
            uint16_t colour;
            if (tp.raw) {
                colour = texel & 0x7FFF;
            } else if (tp.shaded) {
                colour =
                    modulate(texel, clamp31(f2i(t * dr + L.r)), clamp31(f2i(t * dg + L.g)), clamp31(f2i(t * db + L.b)));
            } else {
                colour = modulate(texel, tp.mr, tp.mg, tp.mb);
            }
            put_texel(p + x, colour, texel & 0x8000, m);
        };
        int32_t x = x0;
        for (; x <= x1; ++x) {
            const float t = static_cast<float>(x - xl) / span;
            float u = t * du + L.u;
            float v = t * dv + L.v;
            if constexpr (Persp) {
                const float q = t * dq + L.q;
                // Products and weight are interpolated linearly, then divided. From u = 0, q = 1
                // to u = 64, q = 0.5, the midpoint has uq = 16 and q = 0.75, giving u = 21.3 where
                // the affine value is 32. If q is near zero or NaN the affine value stays, which
                // avoids the division.
                if (static_cast<double>(q) > 1e-12) {
                    u = (t * duq + L.uq) / q;
                    v = (t * dvq + L.vq) / q;
                }
            }
            uint16_t texel;
            // The bilinear fetch needs the fraction and the full coordinate; the nearest one gets
            // whole texels wrapped to 0 to 255.
            if constexpr (Filter) texel = texel_fetch_bilinear(u + fa, v + fa, tp.texpage, tp.clut_x, tp.clut_y);
            else texel = texel_fetch_depth<Depth>(f2i(u) & 255, f2i(v) & 255, tp.texpage, tp.clut_x, tp.clut_y);
            shade_put(x, t, texel);
        }
        mark_row_if_exact(s, y);
    });
}

// Affine, unfiltered: the settings fixed for the draw are template
// arguments; coordinates, shading and the write rule run eight pixels at a
// time. Texels are gathered first; where a block reads a VRAM word it also
// writes, its pixels are drawn one by one in order instead.
template <int Depth, int Blend, int Shade>
void raster_textured_affine(const SwSurface& s, const int32_t X[3], const int32_t Y[3], const TexVert V[3],
                            const TexParams& tp) {
    const MaskBits mb = mask_bits(write_mode());
    const TexSource src = tex_source(tp.texpage, tp.clut_x, tp.clut_y);
    constexpr bool kPerPixel = Shade == kShadePerPixel;
#ifdef SW_SPAN_SSE2
    // Taken before any pixel of this pass is written, and used only on rows where row_may_alias
    // reports false.
    ClutCopy clut;
    clut_copy(src, Depth, &clut);
    // Per edge (by its vertex pair): the upper vertex's (u, v, r, g) and the
    // differences to the lower one's, so a row's values are one multiply and
    // add of four lanes, each lerp_edge's operations.
    EdgeLanes lanes[9];
    // Both directions of each pair are stored, as the sort by row decides which vertex is the
    // upper one: the edge from 2 to 0 is at index 6, and the diagonal entries 0, 4 and 8 stay
    // unused.
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b)
            if (a != b) lanes[3 * a + b] = edge_lanes(V[a], V[b], kPerPixel);
#else
    auto edge_val = [&](const Edge& e, float t) { return tex_edge_val<false>(V, e, t, kPerPixel); };
#endif
    walk_triangle(
        s, X, Y,
        [&](int32_t y, int32_t xl, int32_t xr, const Edge& le, float lt, const Edge& re, float rt) SW_LAMBDA_INLINE {
            int32_t x0, x1;
            if (!clip_span(s, xl, xr, &x0, &x1)) return;
#ifdef SW_SPAN_SSE2
            const EdgeLanes& el = lanes[3 * le.ia + le.ib];
            const EdgeLanes& er = lanes[3 * re.ia + re.ib];
            const __m128 L4 = _mm_add_ps(_mm_mul_ps(el.diff, _mm_set1_ps(lt)), el.base);
            // Right end minus left end in all four lanes: du, dv, dr and dg.
            const __m128 D4 = _mm_sub_ps(_mm_add_ps(_mm_mul_ps(er.diff, _mm_set1_ps(rt)), er.base), L4);
            TexEdgeVal L{};
            L.u = lane<0>(L4);
            L.v = lane<1>(L4);
            float du = lane<0>(D4), dv = lane<1>(D4), dr = 0, dg = 0, db = 0;
            if constexpr (kPerPixel) {
                L.r = lane<2>(L4);
                L.g = lane<3>(L4);
                L.b = lerp_edge(el.b0, el.b1, lt);
                dr = lane<2>(D4);
                dg = lane<3>(D4);
                db = lerp_edge(er.b0, er.b1, rt) - L.b;
            }
#else
            const TexEdgeVal L = edge_val(le, lt), R = edge_val(re, rt);
            const float du = R.u - L.u, dv = R.v - L.v;
            const float dr = R.r - L.r, dg = R.g - L.g, db = R.b - L.b;
#endif
            const float span = static_cast<float>(std::max(xr - xl, 1));
            uint16_t* p = s.pixels + static_cast<size_t>(y) * s.width;
            auto shade1 = [&](float t, uint16_t texel) -> uint16_t {
                if constexpr (Shade == kShadeRaw) return texel & 0x7FFF;
                else if constexpr (Shade == kShadeFlat) return modulate(texel, tp.mr, tp.mg, tp.mb);
                else
                    return modulate(texel, clamp31(f2i(t * dr + L.r)), clamp31(f2i(t * dg + L.g)),
                                    clamp31(f2i(t * db + L.b)));
            };
            // Reads the texel at the moment of drawing, so it sees what earlier pixels of the row
            // have written.
            auto pixel1 = [&](int32_t x, float t, int u, int v) {
                const uint16_t texel = tex_fetch<Depth>(src, u, v);
                if (texel != 0) put_texel_k<Blend>(p + x, shade1(t, texel), texel & 0x8000, mb);
            };
            int32_t x = x0;
#ifdef SW_SPAN_SSE2
            const __m128 vs = _mm_set1_ps(span), vdu = splat<0>(D4), vdv = splat<1>(D4);
            const __m128 vlu = splat<0>(L4), vlv = splat<1>(L4);
            // Modulation factors of eight pixels: clamp31(trunc(t * d + l)).
            // The row's slopes and left values, broadcast once per row.
            const __m128 vdr = splat<2>(D4), vdg = splat<3>(D4), vdb = _mm_set1_ps(db);
            const __m128 vlr = splat<2>(L4), vlg = splat<3>(L4), vlb = _mm_set1_ps(L.b);
            auto factor8 = [](__m128 t0, __m128 t1, __m128 vd, __m128 vl) {
                const __m128i a = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(t0, vd), vl));
                const __m128i b = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(t1, vd), vl));
                // The pack saturates to 16 bits, so a large value stays large and the clamp to 0
                // to 31 still holds.
                const __m128i f = _mm_max_epi16(_mm_packs_epi32(a, b), _mm_setzero_si128());
                return _mm_min_epi16(f, _mm_set1_epi16(31));
            };
            const __m128i m255 = _mm_set1_epi32(255);
            // The mask wraps like the scalar & 255: 256 becomes 0 and -1 becomes 255.
            auto coords8 = [&](__m128 t0, __m128 t1, __m128i* u_lo, __m128i* u_hi, __m128i* v_lo, __m128i* v_hi) {
                *u_lo = _mm_and_si128(_mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(t0, vdu), vlu)), m255);
                *u_hi = _mm_and_si128(_mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(t1, vdu), vlu)), m255);
                *v_lo = _mm_and_si128(_mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(t0, vdv), vlv)), m255);
                *v_hi = _mm_and_si128(_mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(t1, vdv), vlv)), m255);
            };
            // Forced inline: left a call, its vector arguments go through memory.
            auto shade_put8 = [&](int32_t at, int32_t n, __m128 t0, __m128 t1, __m128i texel) SW_LAMBDA_INLINE {
                __m128i colour;
                if constexpr (Shade == kShadeRaw) {
                    colour = _mm_and_si128(texel, _mm_set1_epi16(0x7FFF));
                } else if constexpr (Shade == kShadeFlat) {
                    colour =
                        modulate8(texel, _mm_set1_epi16(static_cast<short>(tp.mr)),
                                  _mm_set1_epi16(static_cast<short>(tp.mg)), _mm_set1_epi16(static_cast<short>(tp.mb)));
                } else {
                    colour = modulate8(texel, factor8(t0, t1, vdr, vlr), factor8(t0, t1, vdg, vlg),
                                       factor8(t0, t1, vdb, vlb));
                }
                // n says how many of the eight lanes belong to the span; the block is still
                // handled as a full eight, hence the width checks before each call.
                put_texel8<Blend>(p + at, colour, texel, live_lanes(n), mb);
            };
            if (!row_may_alias(s, src, Depth, y, x0, x1)) {
                // No texel read can land on this row's pixels: up to eight blocks'
                // texels are fetched first, so their loads overlap.
                constexpr int kChunk = 8;
                __m128 ts[2 * kChunk];
                __m128i tex[kChunk];
                while (x <= x1) {
                    int nb = 0;
                    int32_t xe = x, last_n = 8;
                    for (; nb < kChunk && xe <= x1; ++nb, xe += 8) {
                        const int32_t n = std::min(8, x1 - xe + 1);
                        // With a width of 1024, xe = 1020 and x1 = 1022, three pixels are left but
                        // a block would reach 1028, so they go to the scalar loop at the end.
                        if (n < 8 && xe + 8 > s.width) break;  // the last block may not reach past the row's end
                        last_n = n;
                        span_t8(xe, xl, vs, &ts[2 * nb], &ts[2 * nb + 1]);
                        __m128i u_lo, u_hi, v_lo, v_hi;
                        coords8(ts[2 * nb], ts[2 * nb + 1], &u_lo, &u_hi, &v_lo, &v_hi);
                        tex[nb] = tex_gather8_copy<Depth>(src, clut.c, u_lo, u_hi, v_lo, v_hi);
                    }
                    // Only the last block can be partial. Columns 100 to 180 take eight full
                    // blocks up to 163, then three more with last_n = 1.
                    for (int b = 0; b < nb; ++b)
                        shade_put8(x + 8 * b, b == nb - 1 ? last_n : 8, ts[2 * b], ts[2 * b + 1], tex[b]);
                    x += 8 * nb;
                    // A short chunk means the span is done or its tail must go pixel by pixel.
                    // Without this exit such a tail would give nb = 0 again and again, and the
                    // loop would not end.
                    if (nb < kChunk) break;
                }
            } else {
                for (; x <= x1; x += 8) {
                    const int32_t n = std::min(8, x1 - x + 1);
                    if (n < 8 && x + 8 > s.width) break;  // the last block may not reach past the row's end
                    __m128 t0, t1;
                    span_t8(x, xl, vs, &t0, &t1);
                    __m128i u_lo, u_hi, v_lo, v_hi;
                    coords8(t0, t1, &u_lo, &u_hi, &v_lo, &v_hi);
                    bool hit = false;
                    const __m128i texel =
                        tex_gather8<Depth, true>(src, u_lo, u_hi, v_lo, v_hi, dest_word(s, x, y), &hit);
                    // Without a hit the early gather read the same texels as a pixel-by-pixel draw
                    // would, so the block can be shaded together.
                    if (!hit) {
                        shade_put8(x, n, t0, t1, texel);
                        continue;
                    }
                    // The coordinates and span factors already computed are unpacked and reused;
                    // the gathered texels are not, since pixel k may read what pixel k - 1 wrote.
                    alignas(16) int32_t ui[8], vi[8];
                    alignas(16) float tv[8];
                    _mm_store_si128(reinterpret_cast<__m128i*>(ui), u_lo);
                    _mm_store_si128(reinterpret_cast<__m128i*>(ui + 4), u_hi);
                    _mm_store_si128(reinterpret_cast<__m128i*>(vi), v_lo);
                    _mm_store_si128(reinterpret_cast<__m128i*>(vi + 4), v_hi);
                    _mm_store_ps(tv, t0);
                    _mm_store_ps(tv + 4, t1);
                    for (int k = 0; k < n; ++k) pixel1(x + k, tv[k], ui[k], vi[k]);
                }
                // Has work only after the break above, for a tail too close to the row's end. The
                // loop below then finds nothing left.
                for (; x <= x1; ++x) {
                    const float t = static_cast<float>(x - xl) / span;
                    pixel1(x, t, f2i(t * du + L.u) & 255, f2i(t * dv + L.v) & 255);
                }
            }
#endif
            // Draws whole rows in builds without SSE2, otherwise just the tail left by the block
            // loop.
            for (; x <= x1; ++x) {
                const float t = static_cast<float>(x - xl) / span;
                pixel1(x, t, f2i(t * du + L.u) & 255, f2i(t * dv + L.v) & 255);
            }
            mark_row_if_exact(s, y);
        });
}

void raster_textured(const SwSurface& s, const int32_t X[3], const int32_t Y[3], const TexVert V[3],
                     const TexParams& tp) {
    clut_load(tp.texpage, tp.clut_x, tp.clut_y);
    // Either flag selects the pixel-by-pixel version; the vector version covers the affine,
    // unfiltered case.
    const bool persp = g_sw.perspective_valid != 0, filt = g_sw.texture_filter != 0;
    with_depth(tp.texpage, [&]<int Depth>() {
        if (persp) {
            if (filt) raster_textured_impl<true, true, Depth>(s, X, Y, V, tp);
            else raster_textured_impl<true, false, Depth>(s, X, Y, V, tp);
        } else if (filt) {
            raster_textured_impl<false, true, Depth>(s, X, Y, V, tp);
        } else {
            // Blend and shading become template arguments for this path alone; the other one takes
            // them from run-time values.
            with_blend(blend_kind(write_mode()), [&]<int Blend>() {
                with_shade(tex_shade_kind(tp.raw, tp.shaded),
                           [&]<int Shade>() { raster_textured_affine<Depth, Blend, Shade>(s, X, Y, V, tp); });
            });
        }
    });
}

// ---- One draw on every surface ----------------------------------------------------
template <class DrawFn>
void each_surface(const int32_t X[3], const int32_t Y[3], DrawFn&& draw) {
    if (!coords_ok(X, Y)) return;
    // Asked before the draws, once (sub-pixel corners are not stretched).
    const bool backdrop = backdrop_stretch_applies();
    // Uses the whole-number corners even when precise ones are armed, so those do not move pixels
    // in VRAM.
    draw(surface_exact(), X, Y);
    const int32_t s = g_sw.scale;
    int32_t sx[3], sy[3];
    const bool precise = g_sw.precise_valid != 0;
    if (precise) {
        for (int i = 0; i < 3; ++i) {
            sx[i] = scale_x16(g_sw.precise_x16[i], s);
            sy[i] = scale_x16(g_sw.precise_y16[i], s);
        }
    } else {
        for (int i = 0; i < 3; ++i) {
            sx[i] = X[i] * s;
            sy[i] = Y[i] * s;
        }
    }
    // hr is null at scale 1 and after a failed allocation.
    if (g_sw.hr) draw(surface_scaled(), sx, sy);
    if (g_sw.wide_cur) {
        int32_t wx[3];
        for (int i = 0; i < 3; ++i) {
            // Precise corners are already scaled, so the wide surface's column shift is scaled too
            // and the backdrop stretch is left out: with s = 2 and a combined shift of 30, column
            // 200 becomes 260.
            if (precise) wx[i] = sx[i] + s * (g_sw.view_shift + g_sw.wide_off - g_sw.wide_cur_base);
            else wx[i] = wide_x(backdrop ? backdrop_stretch_x(X[i]) : X[i], s);
        }
        // Rows are shared with the scaled surface; only the columns differ.
        draw(surface_wide(), wx, sy);
    }
}

// Precise corners and weights belong to one triangle. Each draw ends here, rejected ones included,
// so the next triangle does not inherit them.
inline void clear_arms() {
    g_sw.precise_valid = 0;
    g_sw.perspective_valid = 0;
}

// 64-bit products; they wrap for positions beyond 2^31 apart (never from the GPU).
bool collinear(const int32_t X[3], const int32_t Y[3]) {
    // Unsigned factors make the wrap well defined. For (0, 0), (4, 2) and (8, 4) the products are
    // 8 * 2 and 4 * 4, which are equal, so the corners lie on one line.
    auto d = [](int32_t a, int32_t b) { return static_cast<uint64_t>(static_cast<int64_t>(a) - b); };
    return d(X[2], X[0]) * d(Y[1], Y[0]) == d(Y[2], Y[0]) * d(X[1], X[0]);
}

// c24 is read only when shaded is set; the unshaded caller passes null.
void draw_textured_common(const int32_t X[3], const int32_t Y[3], const int u[3], const int v[3], const uint32_t* c24,
                          uint16_t clut_x, uint16_t clut_y, uint16_t texpage, bool shaded, bool raw) {
    clut_load(texpage, clut_x, clut_y);  // the draw asks for its palette, drawn or not
    // Tested on the native corners, so a triangle that is a line there is dropped on every
    // surface, precise corners or not.
    if (collinear(X, Y) || !coords_in_range({u[0], u[1], u[2], v[0], v[1], v[2]})) {
        clear_arms();
        return;
    }
    // Fills the limits that texel_fetch_bilinear clamps to, so it has to come before each_surface.
    if (g_sw.texture_filter) psx_texel_bounds_triangle(X, Y, u, v, g_sw.perspective_valid != 0, g_sw.uv_lim);
    TexVert V[3];
    for (int i = 0; i < 3; ++i) {
        V[i].u = static_cast<float>(u[i]);
        V[i].v = static_cast<float>(v[i]);
        V[i].q = g_sw.perspective_q[i];
        V[i].uq = V[i].u * V[i].q;
        V[i].vq = V[i].v * V[i].q;
        if (shaded) {
            // Keeps the top five bits of each byte, red lowest: 0x804020 gives r = 4, g = 8 and b
            // = 16.
            V[i].r = static_cast<float>((c24[i] >> 3) & 31);
            V[i].g = static_cast<float>((c24[i] >> 11) & 31);
            V[i].b = static_cast<float>((c24[i] >> 19) & 31);
        } else {
            V[i].r = V[i].g = V[i].b = 0.0f;
        }
    }
    // Neutral modulation (16) leaves every channel as it is: same as raw.
    const bool neutral = !shaded && g_sw.mod_r == 16 && g_sw.mod_g == 16 && g_sw.mod_b == 16;
    TexParams tp{clut_x, clut_y, texpage, shaded, raw || neutral, g_sw.mod_r, g_sw.mod_g, g_sw.mod_b};
    each_surface(X, Y,
                 [&](const SwSurface& s, const int32_t* x, const int32_t* y) { raster_textured(s, x, y, V, tp); });
    clear_arms();
}

}  // namespace
}  // namespace swr

using namespace swr;

void sw_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour) {
    const int32_t X[3] = {x0, x1, x2}, Y[3] = {y0, y1, y2};
    each_surface(
        X, Y, [&](const SwSurface& s, const int32_t* x, const int32_t* y) { raster_flat_triangle(s, x, y, colour); });
    clear_arms();
}

void sw_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2, uint16_t c2) {
    const int32_t X[3] = {x0, x1, x2}, Y[3] = {y0, y1, y2};
    const Rgb5 C[3] = {rgb5_of15(c0), rgb5_of15(c1), rgb5_of15(c2)};
    each_surface(X, Y,
                 [&](const SwSurface& s, const int32_t* x, const int32_t* y) { raster_gouraud_triangle(s, x, y, C); });
    clear_arms();
}

void sw_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                               int v2, uint16_t clut_x, uint16_t clut_y, uint16_t texpage) {
    const int32_t X[3] = {x0, x1, x2}, Y[3] = {y0, y1, y2};
    const int U[3] = {u0, u1, u2}, V[3] = {v0, v1, v2};
    // Modulation and the raw flag come from the last sw_set_color_modulation call here.
    draw_textured_common(X, Y, U, V, nullptr, clut_x, clut_y, texpage, false, g_sw.raw_texture != 0);
}

void sw_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                      uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, uint16_t clut_x,
                                      uint16_t clut_y, uint16_t texpage, int raw) {
    const int32_t X[3] = {x0, x1, x2}, Y[3] = {y0, y1, y2};
    const int U[3] = {u0, u1, u2}, V[3] = {v0, v1, v2};
    const uint32_t C[3] = {c0, c1, c2};
    // The raw flag comes from the argument, not from g_sw.raw_texture, and the vertex colours take
    // the place of the flat modulation.
    draw_textured_common(X, Y, U, V, C, clut_x, clut_y, texpage, true, raw != 0);
}
