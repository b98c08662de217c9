// The primitives the GPU draws into its copy of VRAM at the internal scale:
// untextured triangles, lines and flat rectangles (with the console's four
// blend modes and the mask bits), collected in one flat batch that is drawn
// only when something forces it, and fills and copies, done at once. The
// batch takes the CPU writes queued before it, so it lands on top of them.
#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "gl_draw.h"

#include "gl_hiw.h"
#include "gl_internal.h"
#include "gl_render_thread.h"
#include "gl_wide.h"
#include "gl_renderer.h"
#include "gl_textured.h"
#include "psx_debug.h"
#include "psx_gpu.h"

namespace {

// Untextured vertex: native VRAM position, colour, and the vertex code (the
// mask bit).
struct FlatVertex {
    float x, y, r, g, b, a;
};

// Beside each vertex, the shape of its primitive for the fragment stage's
// rebuild of the software walk (see the geometry program): positions, 15-bit
// colours (a line's) and the kind. Kind 0 keeps the interpolated colour and
// GL's coverage. A walked triangle names where its rows lie in the span
// buffer instead of colours: q[2] the first row's record, q[3] that row, c2
// the number of rows.
struct ShapeVertex {
    float p[4];
    float q[4];
    float c2, kind;
};
enum : int { SHAPE_PLANE = 0, SHAPE_TRIANGLE = 1, SHAPE_LINE = 2, SHAPE_QUARTER = 4 };

// One row of a walked triangle as the rasteriser spans it: columns [xl, xr)
// and the 15-bit colours at both ends. Whole 32-bit words: llvmpipe fetches
// them without widening each lane's 16-bit fields.
struct SpanRecord {
    int32_t xl, xr, cl, cr;
};

constexpr int kFlatBatchMax = 8190;
constexpr int kSpanMax = kGeoSpanRows;
constexpr int kSiteSlots = 128;

struct BatchSiteEntry {
    uint32_t id = 0;
    uint64_t count = 0;
};

// The flat batch and its key (every primitive in it shares them), and the
// tally of forced flushes by call site.
struct GlBatch {
    FlatVertex v[kFlatBatchMax];
    ShapeVertex shape[kFlatBatchMax];
    int n = 0;
    int semi = -1, mask = 0;
    int depth = 0;  // 1: depth-tested triangles
    int b3d = 0;  // 1: precise 3D triangles (their depths ride in the vertex codes)
    int lines = 0;  // 1: a line is in the batch (it needs the program with the line walk)
    int dithers = 0;  // 1: a primitive of the batch dithers (it needs the program with the offsets)
    int gate = 0;  // backdrop class of its triangles on the wide surface
    int plain_key = 0;  // gl_flat_key of semi and mask while depth, b3d and gate are 0, else -1
    int span_rows = 0;  // rows its walked triangles take in the span buffer
    SpanRecord spans[kSpanMax + 1];  // a spare row: a walk by pairs may write one past its last
    BatchSiteEntry sites[2][kSiteSlots];  // textured, flat
};
GlBatch g_glbatch;
// The backdrop class the triangle being appended takes (0 for the rest).
int s_next_gate = 0;

int span_capacity() { return g_gl.geo_span_cap; }

void batch_site_note(uint32_t id) { gl_batch_site_note(1, id); }

// A 5-bit channel as the surface takes it, both ways, worked out once (every
// batched vertex converts three).
struct ChannelTable {
    float v[2][32];
};
constexpr ChannelTable make_channels() {
    ChannelTable t{};
    for (int k = 0; k < 32; ++k) t.v[0][k] = float(k) / 31.0f, t.v[1][k] = float(k) * (8.0f / 255.0f);
    return t;
}
constexpr ChannelTable kChannels = make_channels();
float channel_as(int k, bool accurate) { return kChannels.v[accurate ? 1 : 0][k]; }
float channel(int k) { return channel_as(k, g_gl_settings.accurate_blend != 0); }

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

// The bloom class of the batch's pixels: opaque 2D geometry is no source
// (clear), additive blends (modes 1 and 3) and precise 3D triangles are
// (mark: the program keeps only those fragments); modes 0 and 2 in 2D leave
// the class as it was.
void bloom_class_passes(int n) {
    const int semi = g_glbatch.semi;
    const bool additive = semi == 1 || semi == 3;
    const bool clear = semi < 0, mark = additive || g_glbatch.b3d;
    if (!clear && !mark) return;
    gl_bcls_begin();
    g_glp.p_glUniform1i(g_glu.geo_badd, additive ? 1 : 0);
    for (int cls = clear ? 0 : 1; cls <= (mark ? 1 : 0); ++cls) {
        gl_bcls_class(cls);
        g_glp.p_glUniform1i(g_glu.geo_bcls, cls ? 1 : 2);
        g_glp.p_glDrawArrays(GL_TRIANGLES, 0, n);
    }
    g_glp.p_glUniform1i(g_glu.geo_bcls, 0);
    g_glp.p_glUniform1i(g_glu.geo_badd, 0);
    gl_bcls_end();
}

// The same vertices again into the current wide surface, translated (no
// depth test there: the surface keeps no depth of its own scene).
void mirror_wide(int n) {
    if (!gl_wide_current_fbo() || n <= 0) return;
    float lo = g_glbatch.v[0].x, hi = lo;
    for (int i = 1; i < n; ++i)
        lo = g_glbatch.v[i].x < lo ? g_glbatch.v[i].x : lo, hi = g_glbatch.v[i].x > hi ? g_glbatch.v[i].x : hi;
    const int gate = g_glbatch.gate;
    if (!gl_wide_mirrors(lo, hi, gate)) return;
    if (gl_wide_target_begin(g_glu.geo_shift, g_glu.geo_xoff, g_glu.geo_xhalf)) {
        if (gate) gl_wide_set_bd_scale(g_glu.geo_xscale, g_glu.geo_xcenter, gate);
        g_glp.p_glDrawArrays(GL_TRIANGLES, 0, n);
        if (gate) gl_wide_set_bd_scale(g_glu.geo_xscale, g_glu.geo_xcenter, 0);
    }
    gl_wide_target_end(g_glu.geo_shift, g_glu.geo_xoff, g_glu.geo_xhalf);
}

// Tested triangles are drawn in runs whose boxes do not meet: within a run
// the colour pass tests against what earlier runs wrote, so a triangle that
// meets one of its own run would not be tested against it.
void draw_tested_groups(int n) {
    constexpr int kRun = 64;
    float box[kRun][4];
    int first = 0, boxes = 0;
    auto draw_run = [&](int end) {
        if (end <= first) return;
        gl_pgxp_depth_apply(g_glbatch.depth, g_glu.geo_zbias);
        g_glp.p_glDrawArrays(GL_TRIANGLES, first, end - first);
        gl_pgxp_depth_restore(g_glbatch.depth, g_glu.geo_zbias, first, end - first);
        first = end, boxes = 0;
    };
    for (int t = 0; t + 2 < n; t += 3) {
        const FlatVertex* v = &g_glbatch.v[t];
        float b[4] = {v[0].x, v[0].y, v[0].x, v[0].y};
        for (int k = 1; k < 3; ++k) {
            b[0] = v[k].x < b[0] ? v[k].x : b[0], b[1] = v[k].y < b[1] ? v[k].y : b[1];
            b[2] = v[k].x > b[2] ? v[k].x : b[2], b[3] = v[k].y > b[3] ? v[k].y : b[3];
        }
        bool meets = boxes == kRun;
        for (int i = 0; i < boxes && !meets; ++i)
            meets = b[0] <= box[i][2] && box[i][0] <= b[2] && b[1] <= box[i][3] && box[i][1] <= b[3];
        if (meets) draw_run(t);
        for (int k = 0; k < 4; ++k) box[boxes][k] = b[k];
        ++boxes;
    }
    draw_run(n);
}

// The batch's vertices (uploaded) into the bound target: depth, bloom class,
// blend and mask-bit stencil as the batch's key says.
void draw_batch(int n) {
    gl_pgxp_depth_apply(g_glbatch.depth, g_glu.geo_zbias);
    if (g_gl_settings.bcls_on) bloom_class_passes(n);
    if (g_glbatch.semi >= 0) apply_psx_blend(g_glbatch.semi);
    else glcap_disable_cached(GL_BLEND);
    apply_mask_stencil(g_glbatch.mask);
    if (g_glbatch.depth) draw_tested_groups(n);
    else g_glp.p_glDrawArrays(GL_TRIANGLES, 0, n);
}

// The batch again into every high-resolution window it meets, at the
// windows' scale (the buffers hold its vertices already).
void replay_tiles(int n) {
    const GlPipeline& p = g_glpipe;
    bool drawn = false;
    for (int i = 0; i < gl_hiw_count(); ++i) {
        if (!gl_hiw_tile_begin(i, p.area_x1, p.area_y1, p.area_x2, p.area_y2, g_glu.geo_shift, g_glu.geo_xoff,
                               g_glu.geo_xhalf))
            continue;
        drawn = true;
        draw_batch(n);
    }
    if (drawn) gl_hiw_tiles_end(g_glu.geo_shift, g_glu.geo_xoff, g_glu.geo_xhalf);
}

// Rows [y0, y1] of the batch's drawing area that a triangle of corner rows
// ya..yc (sorted) may span.
void span_row_range(int ya, int yc, int* y0, int* y1) {
    *y0 = ya > g_glpipe.area_y1 ? ya : g_glpipe.area_y1;
    *y1 = yc - 1 < g_glpipe.area_y2 ? yc - 1 : g_glpipe.area_y2;
}

// One edge of a walked triangle, row after row: its column, the
// rasteriser's a.x - floor((a.x - b.x)(y - a.y) / dy), and each channel's
// truncated share of its difference at the row (the rasteriser's float
// product, the three channels in one vector: the same IEEE product and
// truncation a lane).
//
// The quotient is stepped in 32.32 fixed point: with t = y - a.y < dy <=
// 16384 and the step m = trunc(step * 2^32 / dy) as a double divides it
// (the floor or one above), t * m + 2^15 lies within the same multiple of
// 2^32 as step * t * 2^32 / dy (the error stays below 2^32 / dy, the gap
// to the next multiple), so its top half is the floor exactly. One add a
// row, no division.
typedef float Lanes4f __attribute__((vector_size(16)));
typedef int32_t Lanes4i __attribute__((vector_size(16)));
struct EdgeWalk {
    // Left unset until start(): a walk sets up its edges a triangle, and the
    // colour terms are read only where start() wrote them.
    int ax, ay;
    int64_t acc, inc;
    float fdy;
    Lanes4f d;
    Lanes4i c;

    // `shaded`: the corners' colours differ (else the row colours are not read).
    template <class Corner>
    [[gnu::always_inline]] void start(const Corner& a, const Corner& b, int y, bool shaded) {
        ax = a.x, ay = a.y;
        const int dy = b.y - a.y > 1 ? b.y - a.y : 1;
        inc = int64_t(double(a.x - b.x) * 4294967296.0 / double(dy));
        acc = int64_t(y - a.y) * inc + (int64_t(1) << 15);
        if (!shaded) return;
        fdy = float(dy);
        if constexpr (requires { a.ch; }) {
            c = a.ch;
            d = __builtin_convertvector(b.ch - a.ch, Lanes4f);
        } else {
            c = Lanes4i{a.c & 31, (a.c >> 5) & 31, (a.c >> 10) & 31, 0};
            const Lanes4i cb = {b.c & 31, (b.c >> 5) & 31, (b.c >> 10) & 31, 0};
            d = __builtin_convertvector(cb - c, Lanes4f);
        }
    }
    // The same with the step already divided out (the colour terms unset).
    template <class Corner>
    [[gnu::always_inline]] void start_stepped(const Corner& a, int y, int64_t step) {
        ax = a.x, ay = a.y;
        inc = step;
        acc = int64_t(y - a.y) * inc + (int64_t(1) << 15);
    }
    int col() const { return ax - int(acc >> 32); }
    void next() { acc += inc; }
};

// Both edges' 15-bit colours at row y. The channels stay within their ends'
// (the share is below 1 on every walked row), so the sum is the packing.
[[gnu::always_inline]] inline void row_colours(const EdgeWalk& l, const EdgeWalk& e, int y, int& cl, int& ce) {
    const float fl = float(y - l.ay) / l.fdy, fe = float(y - e.ay) / e.fdy;
#if defined(__SSE2__)
    const __m128i L = _mm_add_epi32((__m128i)l.c, _mm_cvttps_epi32(_mm_mul_ps((__m128)l.d, _mm_set1_ps(fl))));
    const __m128i E = _mm_add_epi32((__m128i)e.c, _mm_cvttps_epi32(_mm_mul_ps((__m128)e.d, _mm_set1_ps(fe))));
    const __m128i m = _mm_madd_epi16(_mm_packs_epi32(L, E), _mm_setr_epi16(1, 32, 1024, 0, 1, 32, 1024, 0));
    const __m128i s = _mm_add_epi32(m, _mm_srli_si128(m, 4));
    cl = _mm_cvtsi128_si32(s), ce = _mm_cvtsi128_si32(_mm_srli_si128(s, 8));
#else
    const Lanes4i L = l.c + __builtin_convertvector(l.d * fl, Lanes4i);
    const Lanes4i E = e.c + __builtin_convertvector(e.d * fe, Lanes4i);
    cl = L[0] | L[1] << 5 | L[2] << 10, ce = E[0] | E[1] << 5 | E[2] << 10;
#endif
}

#if defined(__SSE2__)
// One shaded row from both edges' shares at it (fl, fe in every lane).
[[gnu::always_inline]] inline void shaded_row(SpanRecord& r, EdgeWalk& l, EdgeWalk& e, __m128 fl, __m128 fe) {
    const int cl = l.col(), cs = e.col();
    const __m128i L = _mm_add_epi32((__m128i)l.c, _mm_cvttps_epi32(_mm_mul_ps((__m128)l.d, fl)));
    const __m128i E = _mm_add_epi32((__m128i)e.c, _mm_cvttps_epi32(_mm_mul_ps((__m128)e.d, fe)));
    const __m128i m = _mm_madd_epi16(_mm_packs_epi32(L, E), _mm_setr_epi16(1, 32, 1024, 0, 1, 32, 1024, 0));
    const __m128i s = _mm_add_epi32(m, _mm_srli_si128(m, 4));
    const int el = _mm_cvtsi128_si32(s), es = _mm_cvtsi128_si32(_mm_srli_si128(s, 8));
    const bool lt = cl < cs;
    r.xl = lt ? cl : cs, r.xr = lt ? cs : cl;
    r.cl = lt ? el : es, r.cr = lt ? es : el;
    l.next(), e.next();
}
#endif

// Rows [from, to) between edges l and e into `out`.
template <bool shaded, class Corner>
[[gnu::always_inline]] inline void walk_run(SpanRecord* out, int from, int to, int y0, EdgeWalk& l, EdgeWalk& e,
                                            const Corner& B) {
    if (!shaded) {
        // One colour: only the two columns move (the state kept in registers).
        const int lx = l.ax, ex = e.ax, c = B.c;
        const int64_t li = l.inc, ei = e.inc;
        int64_t la = l.acc, ea = e.acc;
        for (SpanRecord *r = out + from, *end = out + to; r != end; ++r) {
            const int cl = lx - int(la >> 32), cs = ex - int(ea >> 32);
            r->xl = cl < cs ? cl : cs, r->xr = cl < cs ? cs : cl;
            r->cl = c, r->cr = c;
            la += li, ea += ei;
        }
        l.acc = la, e.acc = ea;
        return;
    }
#if defined(__SSE2__)
    // Two rows' shares of both edges in one division (the same IEEE
    // quotient a lane as one at a time).
    const __m128 den = _mm_setr_ps(l.fdy, e.fdy, l.fdy, e.fdy);
    const int y = y0 + from;
    __m128i t = _mm_setr_epi32(y - l.ay, y - e.ay, y + 1 - l.ay, y + 1 - e.ay);
    for (int i = from; i < to; i += 2) {
        const __m128 f = _mm_div_ps(_mm_cvtepi32_ps(t), den);
        t = _mm_add_epi32(t, _mm_set1_epi32(2));
        shaded_row(out[i], l, e, _mm_shuffle_ps(f, f, 0x00), _mm_shuffle_ps(f, f, 0x55));
        if (i + 1 == to) break;
        shaded_row(out[i + 1], l, e, _mm_shuffle_ps(f, f, 0xAA), _mm_shuffle_ps(f, f, 0xFF));
    }
    return;
#endif
    for (int i = from; i < to; ++i) {
        const int cl = l.col(), cs = e.col();
        int el = B.c, es = B.c;
        if (shaded) row_colours(l, e, y0 + i, el, es);
        SpanRecord& r = out[i];
        const bool lt = cl < cs;
        r.xl = lt ? cl : cs, r.xr = lt ? cs : cl;
        r.cl = lt ? el : es, r.cr = lt ? es : el;
        l.next(), e.next();
    }
}

// The rows of a walked triangle between edges l and e into `out` (row
// y0 + i at out[i]); e turns from AB to BC at row `turn` (from the first row
// when turn is 0); `shaded` reads the row colours.
template <bool shaded, class Corner>
[[gnu::always_inline]] inline void walk_rows(SpanRecord* out, int count, int turn, int y0, EdgeWalk& l, EdgeWalk& e,
                                             const Corner& B, const Corner& C) {
    // Two runs, so no row asks whether e turns.
    const int top = turn < count ? turn : count;
    walk_run<shaded>(out, 0, top, y0, l, e, B);
    if (top == count) return;
    if (top) e.start(B, C, y0 + top, shaded);
    walk_run<shaded>(out, top, count, y0, l, e, B);
}

int min3(int a, int b, int c) { return a < b ? (a < c ? a : c) : (b < c ? b : c); }
int max3(int a, int b, int c) { return a > b ? (a > c ? a : c) : (b > c ? b : c); }

// A walked triangle's corner: position and 15-bit colour.
struct WalkCorner {
    int x, y, c;
};

// The same with its three channels apart (the row by row walk reads them at
// every edge it starts).
struct ShadedCorner {
    int x, y, c;
    Lanes4i ch;
};
ShadedCorner with_channels(const WalkCorner& k) {
    return ShadedCorner{k.x, k.y, k.c, Lanes4i{k.c & 31, (k.c >> 5) & 31, (k.c >> 10) & 31, 0}};
}

#if defined(__SSE2__)
// A shaded run's colour terms, laid out for two rows of both edges a
// vector (lanes: l at row i, e at row i, l at row i + 1, e at row i + 1):
// each channel's start and difference, and the edges' rows.
struct ShadedLanes {
    __m128i c[3];
    __m128 d[3];
    __m128 den;
};

// Both runs' terms of a triangle from one split of its corners' colours
// (a vector a channel, lanes A, B, C): l runs A to C in both, e A to B in
// the top run and B to C in the bottom one. `rows` holds the float rows of
// AC, AB and BC (each at least 1) in lanes 0-2. The same integer starts and
// differences, so the same floats, as each edge taken alone.
struct ShadedRuns {
    ShadedLanes top, bottom;
};
[[gnu::always_inline]] inline ShadedRuns shaded_runs(int ca, int cb, int cc, __m128 rows) {
    const __m128i k = _mm_setr_epi32(ca, cb, cc, 0), m = _mm_set1_epi32(31);
    const __m128i ch[3] = {_mm_and_si128(k, m), _mm_and_si128(_mm_srli_epi32(k, 5), m),
                           _mm_and_si128(_mm_srli_epi32(k, 10), m)};
    ShadedRuns s;
#pragma GCC unroll 3
    for (int i = 0; i < 3; ++i) {
        const __m128i a = _mm_shuffle_epi32(ch[i], _MM_SHUFFLE(0, 0, 0, 0));
        const __m128i ab = _mm_shuffle_epi32(ch[i], _MM_SHUFFLE(1, 0, 1, 0));
        s.top.c[i] = a;
        s.top.d[i] = _mm_cvtepi32_ps(_mm_sub_epi32(_mm_shuffle_epi32(ch[i], _MM_SHUFFLE(1, 2, 1, 2)), a));
        s.bottom.c[i] = ab;
        s.bottom.d[i] = _mm_cvtepi32_ps(_mm_sub_epi32(_mm_shuffle_epi32(ch[i], _MM_SHUFFLE(2, 2, 2, 2)), ab));
    }
    s.top.den = _mm_shuffle_ps(rows, rows, _MM_SHUFFLE(1, 0, 1, 0));
    s.bottom.den = _mm_shuffle_ps(rows, rows, _MM_SHUFFLE(2, 0, 2, 0));
    return s;
}

// Rows [from, to) between l and e, two at a time: each channel of both
// edges at both rows in one product (the same IEEE product and truncation a
// lane as the row by row form), the four 15-bit colours packed at once, the
// columns' accumulators side by side (the high words are the columns), and
// both rows' records put in order at once. An odd run writes one row past
// its end: the next run, or the next triangle, writes over it (the buffer
// keeps a spare row), and it is never sent.
[[gnu::always_inline]] inline void shaded_run(SpanRecord* out, int from, int to, int y, int lay, int eay,
                                              const EdgeWalk& l, const EdgeWalk& e, const ShadedLanes& s) {
    __m128i t = _mm_setr_epi32(y - lay, y - eay, y + 1 - lay, y + 1 - eay);
    const __m128i x = _mm_setr_epi32(l.ax, e.ax, l.ax, e.ax);
    const __m128i inc = _mm_set_epi64x(e.inc, l.inc), inc2 = _mm_add_epi64(inc, inc);
    __m128i a0 = _mm_set_epi64x(e.acc, l.acc), a1 = _mm_add_epi64(a0, inc);
    for (int i = from; i < to; i += 2) {
        const __m128 f = _mm_div_ps(_mm_cvtepi32_ps(t), s.den);
        t = _mm_add_epi32(t, _mm_set1_epi32(2));
        const __m128i r = _mm_add_epi32(s.c[0], _mm_cvttps_epi32(_mm_mul_ps(s.d[0], f)));
        const __m128i g = _mm_add_epi32(s.c[1], _mm_cvttps_epi32(_mm_mul_ps(s.d[1], f)));
        const __m128i b = _mm_add_epi32(s.c[2], _mm_cvttps_epi32(_mm_mul_ps(s.d[2], f)));
        const __m128i c = _mm_or_si128(r, _mm_or_si128(_mm_slli_epi32(g, 5), _mm_slli_epi32(b, 10)));
        // Columns (l, e, l, e) at rows i, i, i + 1, i + 1, and the same swapped.
        const __m128i hi =
            _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(a0), _mm_castsi128_ps(a1), _MM_SHUFFLE(3, 1, 3, 1)));
        const __m128i col = _mm_sub_epi32(x, hi), cols = _mm_shuffle_epi32(col, _MM_SHUFFLE(2, 3, 0, 1));
        // l left of e, in both lanes of its row.
        const __m128i lt = _mm_shuffle_epi32(_mm_cmpgt_epi32(cols, col), _MM_SHUFFLE(2, 2, 0, 0));
        const __m128i xs = _mm_or_si128(_mm_and_si128(lt, col), _mm_andnot_si128(lt, cols));
        const __m128i cs = _mm_shuffle_epi32(c, _MM_SHUFFLE(2, 3, 0, 1));
        const __m128i es = _mm_or_si128(_mm_and_si128(lt, c), _mm_andnot_si128(lt, cs));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(&out[i]), _mm_unpacklo_epi64(xs, es));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(&out[i + 1]), _mm_unpackhi_epi64(xs, es));
        a0 = _mm_add_epi64(a0, inc2), a1 = _mm_add_epi64(a1, inc2);
    }
}

// A shaded walked triangle's rows (corners sorted; rows above B follow AB,
// the rest BC, from row `turn` of the walk).
[[gnu::always_inline]] inline void walk_shaded(SpanRecord* out, const WalkCorner& A, const WalkCorner& B,
                                               const WalkCorner& C, int y0, int count, int turn) {
    const int dac = C.y - A.y > 1 ? C.y - A.y : 1, dab = B.y - A.y > 1 ? B.y - A.y : 1;
    const int dbc = C.y - B.y > 1 ? C.y - B.y : 1;
    const ShadedRuns s = shaded_runs(A.c, B.c, C.c, _mm_cvtepi32_ps(_mm_setr_epi32(dac, dab, dbc, 1)));
    // The edges' steps as start() divides them, AC and BC in one division
    // (the same IEEE quotient a lane).
    const __m128d num =
        _mm_mul_pd(_mm_cvtepi32_pd(_mm_setr_epi32(A.x - C.x, B.x - C.x, 0, 0)), _mm_set1_pd(4294967296.0));
    const __m128d q = _mm_div_pd(num, _mm_cvtepi32_pd(_mm_setr_epi32(dac, dbc, 0, 0)));
    EdgeWalk l, e;
    l.start_stepped(A, y0, _mm_cvttsd_si64(q));
    const int top = turn < count ? turn : count;
    if (top) {
        e.start(A, B, y0, false);
        shaded_run(out, 0, top, y0, A.y, A.y, l, e, s.top);
        if (top == count) return;
        l.acc += int64_t(top) * l.inc;
    }
    e.start_stepped(B, y0 + top, _mm_cvttsd_si64(_mm_unpackhi_pd(q, q)));
    shaded_run(out, top, count, y0 + top, A.y, B.y, l, e, s.bottom);
}
#endif

// The rasteriser's spans of a walked triangle (corners sorted), `count` rows
// from y0 of the drawing area, into `out` (the span buffer after the
// batch's rows). Walked as it joins the batch, while its corners are at hand
// (the area cannot change before the batch goes out: a change flushes it).
// Returns the rows written.
[[gnu::always_inline]] inline int walk_spans(SpanRecord* out, const WalkCorner& A, const WalkCorner& B,
                                             const WalkCorner& C, int y0, int count) {
    EdgeWalk l, e;
    // Rows above B follow edge AB, the rest BC.
    const int turn = B.y - y0 < 0 ? 0 : B.y - y0;
    // One colour on all three corners stays that colour on every row.
    if (A.c == B.c && B.c == C.c) {
        l.start(A, C, y0, false);
        if (turn) e.start(A, B, y0, false);
        else e.start(B, C, y0, false);
        walk_rows<false>(out, count, turn, y0, l, e, B, C);
        return count;
    }
#if defined(__SSE2__)
    walk_shaded(out, A, B, C, y0, count, turn);
    return count;
#endif
    const ShadedCorner SA = with_channels(A), SB = with_channels(B), SC = with_channels(C);
    l.start(SA, SC, y0, true);
    if (turn) e.start(SA, SB, y0, true);
    else e.start(SB, SC, y0, true);
    walk_rows<true>(out, count, turn, y0, l, e, SB, SC);
    return count;
}

// Draws the batch under the drawing area, the check-mask flag current now
// (a change of either flushes first) and the batch's own blend and set-mask.
// The geometry program a batch needs: the line walk only with lines, the
// dither offsets only when a primitive dithers; the main program stands in
// for a twin that did not build.
GLuint geo_program(bool lines, bool dithers) {
    GLuint twin = dithers ? 0 : lines ? g_gl.geo_undithered_prog : g_gl.geo_line_free_undithered_prog;
    if (!twin && !lines) twin = g_gl.geo_line_free_prog;
    return twin ? twin : g_gl.geo_prog;
}

void flush_flat_batch_impl() {
    const GlPipeline& p = g_glpipe;
    const int n = g_glbatch.n;
    const GLuint prog = geo_program(g_glbatch.lines != 0, g_glbatch.dithers != 0);
    const int rows = g_glbatch.span_rows;
    g_glbatch.n = 0;
    g_glbatch.lines = 0;
    g_glbatch.dithers = 0;
    g_glbatch.span_rows = 0;
    ++g_gl.pf_batches;
    gl_hiw_follow_display();
    const int s = g_gl.hr_scale;
    begin_surface();
    const int w = p.area_x2 - p.area_x1 + 1, h = p.area_y2 - p.area_y1 + 1;
    g_glp.p_glScissor(p.area_x1 * s, p.area_y1 * s, (w > 0 ? w : 0) * s, (h > 0 ? h : 0) * s);
    g_glp.p_glUseProgram(prog);
    g_glp.p_glBindVertexArray(g_gl.geo_vao);
    g_glp.p_glBindBuffer(GL_ARRAY_BUFFER, g_gl.geo_vbo);
    g_glp.p_glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(sizeof(FlatVertex)) * n, g_glbatch.v, GL_STREAM_DRAW);
    g_glp.p_glBindBuffer(GL_ARRAY_BUFFER, g_gl.geo_shape_vbo);
    g_glp.p_glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(sizeof(ShapeVertex)) * n, g_glbatch.shape, GL_STREAM_DRAW);
    if (rows) {
        // Fresh storage each time: rewriting the old would wait for the draws
        // still reading it.
        const GLsizeiptr bytes = GLsizeiptr(sizeof(SpanRecord)) * rows;
        g_glp.p_glBindBuffer(GL_TEXTURE_BUFFER, g_gl.geo_span_buf);
        g_glp.p_glBufferData(GL_TEXTURE_BUFFER, bytes, nullptr, GL_STREAM_DRAW);
        g_glp.p_glBufferSubData(GL_TEXTURE_BUFFER, 0, bytes, g_glbatch.spans);
        g_glp.p_glBindBuffer(GL_TEXTURE_BUFFER, 0);
    }
    draw_batch(n);
    replay_tiles(n);
    mirror_wide(n);
    g_glp.p_glBindVertexArray(0);
    g_glp.p_glBindBuffer(GL_ARRAY_BUFFER, 0);
    g_glp.p_glUseProgram(0);
    end_surface();
}

// Makes room for `count` vertices of the current key, flushing first when
// the key differs (`key_site`) or the batch is full (`full_site`).
[[gnu::always_inline]] inline void batch_room(int count, uint32_t key_site, uint32_t full_site, int depth = 0,
                                              int b3d = 0) {
    const GlPipeline& p = g_glpipe;
    const int semi = p.semi_en ? p.semi_mode : -1, mask = p.set_mask ? 1 : 0;
    if (g_gl_tex_batch_n | g_gl_prec_batch_n) gl_tex_flush(SITE_TEX_BEFORE_FLAT);  // the two batches never interleave
    if (g_glbatch.n && (g_glbatch.semi != semi || g_glbatch.mask != mask || g_glbatch.depth != depth ||
                        g_glbatch.b3d != b3d || g_glbatch.gate != s_next_gate))
        gl_flat_flush(key_site);
    if (g_glbatch.n > kFlatBatchMax - count) gl_flat_flush(full_site);
    if (g_glcoh.up_nrects) flush_cpu_upload();
    g_glbatch.semi = semi, g_glbatch.mask = mask, g_glbatch.depth = depth, g_glbatch.b3d = b3d;
    g_glbatch.gate = s_next_gate;
    g_glbatch.plain_key = depth | b3d | s_next_gate ? -1 : gl_flat_key(semi, mask);
}

// Appends `count` vertices in the current state (the batch has room); what
// they may change, clipped to the drawing area, joins the batch's pending marks.
template <int count>
[[gnu::always_inline]] inline void append_vertices(const float* xs, const float* ys, const uint16_t* cs, int shaded,
                                                   const ShapeVertex& shape, const int* zs = nullptr) {
    const GlPipeline& p = g_glpipe;
    const int mask = g_glbatch.mask;
    // Mode 3 adds a quarter of the colour: quartered here in 5 bits for
    // interpolated colours, in the fragment stage for rebuilt ones.
    const bool plane = shape.kind == float(SHAPE_PLANE);
    const int quarter = g_glbatch.semi == 3 && plane ? 2 : 0;
    ShapeVertex sv = shape;
    if (g_glbatch.semi == 3 && !plane) sv.kind += float(SHAPE_QUARTER);
    // The vertex code: the mask bit, plus the dither flag for shaded primitives
    // whose colours GL interpolates. A rebuilt walk already has the
    // rasteriser's own 5-bit colours, and the rasteriser never dithers: an
    // offset on those would only push every other pixel a step down.
    const bool dithers = shaded && plane && g_gl_settings.dither_mode && p.dither_bit;
    const float code = float(mask) + (dithers ? 262144.0f : 0.0f);
    g_glbatch.dithers |= dithers ? 1 : 0;
    float lo_x = xs[0], hi_x = xs[0], lo_y = ys[0], hi_y = ys[0];
    // Read once: the batch's stores below could otherwise alias the setting.
    const bool accurate = g_gl_settings.accurate_blend != 0;
    auto ch = [accurate](int k) { return channel_as(k, accurate); };
    int n = g_glbatch.n;
#pragma GCC unroll 6
    for (int i = 0; i < count; ++i, ++n) {
        const uint16_t c = cs[i];
        g_glbatch.shape[n] = sv;
        // A rebuilt walk's fragments take the shape's colours: the vertex
        // colour is not read, so it is not converted.
        const float code_i = zs ? code + 2.0f * float(zs[i]) : code;
        if (plane)
            g_glbatch.v[n] = {
                xs[i], ys[i], ch((c & 31) >> quarter), ch(((c >> 5) & 31) >> quarter), ch(((c >> 10) & 31) >> quarter),
                code_i};
        else g_glbatch.v[n] = {xs[i], ys[i], 0.0f, 0.0f, 0.0f, code_i};
        lo_x = xs[i] < lo_x ? xs[i] : lo_x, hi_x = xs[i] > hi_x ? xs[i] : hi_x;
        lo_y = ys[i] < lo_y ? ys[i] : lo_y, hi_y = ys[i] > hi_y ? ys[i] : hi_y;
    }
    g_glbatch.n = n;
    const int l = int(lo_x) > p.area_x1 ? int(lo_x) : p.area_x1, t = int(lo_y) > p.area_y1 ? int(lo_y) : p.area_y1;
    const int r = int(hi_x) < p.area_x2 ? int(hi_x) : p.area_x2, b = int(hi_y) < p.area_y2 ? int(hi_y) : p.area_y2;
    // Marked with the batch's other draws when it goes out (or is read).
    if (!g_glcoh.draw_pend.valid) g_glcoh.draw_pend_frame = gl_frame_stamp();
    rect_add(g_glcoh.draw_pend, l, t, r, b);
}

[[gnu::always_inline]] inline void append_triangle(const float xs[3], const float ys[3], const uint16_t cs[3],
                                                   int shaded, const ShapeVertex& shape, const int* zs = nullptr,
                                                   int depth = 0) {
    // Precise 3D triangles are bloom sources: a batch of their own while the class is read.
    batch_room(3, SITE_TRI_KEY, SITE_TRI_FULL, depth, zs && g_gl_settings.bcls_on ? 1 : 0);
    append_vertices<3>(xs, ys, cs, shaded, shape, zs);
}

constexpr ShapeVertex kPlane{{0, 0, 0, 0}, {0, 0, 0, 0}, 0, float(SHAPE_PLANE)};

// The rebuilt walks use 32-bit integer products of coordinate differences.
bool walkable(const int* v, int n) {
    for (int i = 0; i < n; ++i)
        if (unsigned(v[i] + 8192) > 16384u) return false;
    return true;
}

}  // namespace

int gl_draws_on_gpu() { return g_gl.raster_ok; }

void gl_bcls_begin() {
    g_glp.p_glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    glcap_disable_cached(GL_BLEND);
    glcap_enable(GL_STENCIL_TEST);
    g_glp.p_glStencilMask(2);
    g_glp.p_glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
}

// Bit 1 takes the class; under check-mask only where bit 0 (the mask bit) is clear.
void gl_bcls_class(int cls) {
    if (g_glpipe.check_mask) g_glp.p_glStencilFunc(GL_EQUAL, cls ? 2 : 0, 1);
    else g_glp.p_glStencilFunc(GL_ALWAYS, cls ? 2 : 0, 0xFF);
}

void gl_bcls_end() { g_glp.p_glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE); }

void gl_surface_begin() { begin_surface(); }
void gl_surface_end() { end_surface(); }
void gl_mask_stencil(int set_mask) { apply_mask_stencil(set_mask); }

void gl_batch_site_note(int flat, uint32_t id) {
    BatchSiteEntry* table = g_glbatch.sites[flat ? 1 : 0];
    for (int i = 0; i < kSiteSlots; ++i) {
        BatchSiteEntry& e = table[(id + unsigned(i)) % kSiteSlots];
        if (e.id == id || e.id == 0) {
            e.id = id;
            ++e.count;
            return;
        }
    }
}

int gl_flat_pending() { return g_glbatch.n != 0; }

void gl_flat_flush(uint32_t site) {
    coh_draws_settle();
    gl_tex_flush(site + 1);
    if (!g_glbatch.n) return;
    batch_site_note(site);
    if (g_gl.raster_ok) flush_flat_batch_impl();
    else g_glbatch.n = 0, g_glbatch.span_rows = 0;
}

void gl_batch_reset() {
    g_glbatch.n = 0;
    g_glbatch.semi = -1, g_glbatch.mask = 0, g_glbatch.depth = 0, g_glbatch.b3d = 0, g_glbatch.lines = 0;
    g_glbatch.dithers = 0;
    g_glbatch.gate = 0;
    g_glbatch.plain_key = gl_flat_key(-1, 0);
    g_glbatch.span_rows = 0;
    gl_tex_batch_drop();
    for (auto& table : g_glbatch.sites)
        for (BatchSiteEntry& e : table) e = BatchSiteEntry{};
}

namespace {

// Precise corners: their positions, and with depths the vertex codes (whole
// depths, plus the perspective-colour flag); a tested one may be widened first.
[[gnu::noinline]] void precise_triangle(const uint16_t colours[3], int shaded) {
    GlPipeline& p = g_glpipe;
    float fx[3], fy[3];
    for (int i = 0; i < 3; ++i) fx[i] = p.pc_x[i], fy[i] = p.pc_y[i];
    int zs[3];
    uint16_t cs[3] = {colours[0], colours[1], colours[2]};
    const int semi = p.semi_en ? p.semi_mode : -1;
    const int depth = gl_pgxp_tri_depth_mode(semi);  // only precise corners are tested
    const bool has_z = p.pz_valid;
    float z[3] = {p.pz[0], p.pz[1], p.pz[2]};
    if (depth) gl_pgxp_depth_before_tri();
    if (has_z) {
        const int cp = gl_pgxp_color_perspective();
        float wts[9];
        if (depth && gl_pgxp_seam_expand(fx, fy, gl_pgxp_seam_width(), wts)) {
            float rgb[9], k[3];
            for (int i = 0; i < 3; ++i)
                for (int c = 0; c < 3; ++c) rgb[3 * i + c] = float((colours[i] >> (5 * c)) & 31);
            for (int i = 0; i < 3; ++i) k[i] = p.pq_valid ? p.pq[i] : 1.0f / z[i];
            gl_pgxp_seam_attr(wts, rgb, 3, cp ? k : nullptr);
            for (int i = 0; i < 3; ++i) {
                uint16_t c16 = colours[i] & 0x8000;
                for (int c = 0; c < 3; ++c) {
                    const float v = rgb[3 * i + c] + 0.5f;
                    c16 |= uint16_t((v < 0.0f ? 0 : v > 31.0f ? 31 : int(v)) << (5 * c));
                }
                cs[i] = c16;
            }
            gl_pgxp_seam_sz(wts, z);
        }
        for (int i = 0; i < 3; ++i) zs[i] = (z[i] >= 65535.0f ? 65535 : int(z[i])) + 65536 * cp;
    }
    gl_pgxp_tri_log_line('G', depth, semi, fx, fy, has_z ? z : nullptr);
    s_next_gate = g_gl_wide_w > 0 ? gl_bd_prim_gate(fx) : 0;
    append_triangle(fx, fy, cs, shaded, kPlane, has_z ? zs : nullptr, depth);
    s_next_gate = 0;
    ++g_gl.pf_prims;
    // The precise positions and depths belong to this one triangle.
    p.pc_valid = p.pq_valid = p.pz_valid = 0;
}

}  // namespace

namespace {

// A triangle with whole-pixel corners: the rasteriser's own spans and
// colours (the geometry program widens the triangle to hold them all). Its
// shape and vertex records are written once, straight into the batch, before
// its rows are walked: the walk ends the draw, so nothing else stays live
// across it. False (nothing done) when a corner lies too far out for the walk.
// `routed`: the caller found the route word clear (no log, no wide surface).
template <bool routed = false>
[[gnu::always_inline]] inline bool walked_triangle(int x0, int y0c, uint16_t c0, int x1, int y1c, uint16_t c1, int x2,
                                                   int y2c, uint16_t c2) {
    GlPipeline& p = g_glpipe;
    // Sorted by row as the rasteriser orders them (a stable sort).
    WalkCorner A{x0, y0c, c0 & 0x7FFF}, B{x1, y1c, c1 & 0x7FFF}, C{x2, y2c, c2 & 0x7FFF};
    if (B.y < A.y) std::swap(A, B);
    if (C.y < B.y) std::swap(B, C);
    if (B.y < A.y) std::swap(A, B);
    const int lo_x = min3(x0, x1, x2), hi_x = max3(x0, x1, x2), lo_y = A.y, hi_y = C.y;
    // The rebuilt walks use 32-bit integer products of coordinate differences
    // (the OR of the four is a quick answer that can only say no wrongly).
    if ((unsigned(lo_x + 8192) | unsigned(hi_x + 8192) | unsigned(lo_y + 8192) | unsigned(hi_y + 8192)) > 16384u &&
        (lo_x < -8192 || hi_x > 8192 || lo_y < -8192 || hi_y > 8192))
        return false;
    int y0 = 0, y1 = -1;
    span_row_range(lo_y, hi_y, &y0, &y1);
    const int wanted = y1 - y0 + 1;
    // The span buffer takes the batch's rows in one piece.
    const int cap = span_capacity();
    if (wanted > 0 && g_glbatch.span_rows + wanted > cap) gl_flat_flush(SITE_TRI_FULL);
    int gate = 0;
    if (!routed && (!g_gl_tri_log_quiet || g_gl_wide_w > 0)) {
        const float fx[3] = {float(x0), float(x1), float(x2)};
        const float fy[3] = {float(y0c), float(y1c), float(y2c)};
        gl_pgxp_tri_log_line('G', 0, p.semi_en ? p.semi_mode : -1, fx, fy, nullptr);
        gate = g_gl_wide_w > 0 ? gl_bd_prim_gate(fx) : 0;
    }
    if (gate || g_glbatch.plain_key != p.flat_key) {
        s_next_gate = gate;
        batch_room(3, SITE_TRI_KEY, SITE_TRI_FULL);
        s_next_gate = 0;
    } else {
        // The key held since the setters last ran: only the room is asked for.
        if (g_gl_tex_batch_n | g_gl_prec_batch_n) gl_tex_flush(SITE_TEX_BEFORE_FLAT);
        if (g_glbatch.n > kFlatBatchMax - 3) gl_flat_flush(SITE_TRI_FULL);
        if (g_glcoh.up_nrects) flush_cpu_upload();
    }
    // Walked once the batch has room (a flush empties the span buffer too),
    // so the shape names its rows before its vertices take it.
    const int rows = g_glbatch.span_rows;
    const int count = wanted > 0 && rows + wanted <= cap ? wanted : 0;
    const int n = g_glbatch.n;
    ShapeVertex* sv = &g_glbatch.shape[n];
    FlatVertex* v = &g_glbatch.v[n];
    // Mode 3 quarters the rebuilt colours in the fragment stage.
    const float kind = float(SHAPE_TRIANGLE + (g_glbatch.semi == 3 ? SHAPE_QUARTER : 0));
    const float code = float(g_glbatch.mask);
    // The fragments take the shape's colours: the vertex colours are not read.
#if defined(__SSE2__)
    static_assert(sizeof(ShapeVertex) == 40 && sizeof(FlatVertex) == 24);
    const __m128 sp = _mm_cvtepi32_ps(_mm_setr_epi32(x0, y0c, x1, y1c));
    const __m128 sq = _mm_cvtepi32_ps(_mm_setr_epi32(x2, y2c, rows, y0));
    const __m128 tail = _mm_setr_ps(float(count), kind, 0.0f, 0.0f), zero = _mm_setzero_ps();
    const __m128 vtail = _mm_setr_ps(0.0f, code, 0.0f, 0.0f);
    float* so = sv[0].p;
    for (int i = 0; i < 3; ++i, so += 10)
        _mm_storeu_ps(so, sp), _mm_storeu_ps(so + 4, sq), _mm_storel_pi((__m64*)(so + 8), tail);
    float* vo = &v[0].x;
    _mm_storeu_ps(vo, _mm_movelh_ps(sp, zero)), _mm_storel_pi((__m64*)(vo + 4), vtail);
    _mm_storeu_ps(vo + 6, _mm_movehl_ps(zero, sp)), _mm_storel_pi((__m64*)(vo + 10), vtail);
    _mm_storeu_ps(vo + 12, _mm_movelh_ps(sq, zero)), _mm_storel_pi((__m64*)(vo + 16), vtail);
#else
    sv[0] = ShapeVertex{{float(x0), float(y0c), float(x1), float(y1c)},
                        {float(x2), float(y2c), float(rows), float(y0)},
                        float(count),
                        kind};
    sv[1] = sv[0], sv[2] = sv[0];
    v[0] = FlatVertex{float(x0), float(y0c), 0.0f, 0.0f, 0.0f, code};
    v[1] = FlatVertex{float(x1), float(y1c), 0.0f, 0.0f, 0.0f, code};
    v[2] = FlatVertex{float(x2), float(y2c), 0.0f, 0.0f, 0.0f, code};
#endif
    g_glbatch.n = n + 3;
    const int l = lo_x > p.area_x1 ? lo_x : p.area_x1, r = hi_x < p.area_x2 ? hi_x : p.area_x2;
    const int b = hi_y < p.area_y2 ? hi_y : p.area_y2;
    // Marked with the batch's other draws when it goes out (or is read).
    if (!g_glcoh.draw_pend.valid) g_glcoh.draw_pend_frame = gl_frame_stamp();
    rect_add(g_glcoh.draw_pend, l, y0, r, b);
    ++g_gl.pf_prims;
    p.pq_valid = p.pz_valid = 0;  // they go with precise corners only
    if (count) {
        g_glbatch.span_rows = rows + count;
        walk_spans(&g_glbatch.spans[rows], A, B, C, y0, count);
    }
    return true;
}

// Whether a triangle leaves the usual case (straight to the batch): the
// route word or a present tag. A clear route word also means the 24-bit
// latch needs no follow.
[[gnu::always_inline]] inline bool triangle_routed() { return (g_gl_route | gpu_present_hidden | gpu_present_dx) != 0; }

// Any other: the latch followed first, then the full check.
[[gnu::always_inline]] inline bool triangle_to_gpu_alone() {
    gl_depth24_follow();
    return g_gl.raster_ok && !g_gl_clut_watch && !gl_cpu_is_authority() && !gpu_present_hidden && !gpu_present_dx;
}

[[gnu::noinline]] void flat_triangle_routed(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t c) {
    if (!triangle_to_gpu_alone()) return gl_flat_triangle_either(x0, y0, x1, y1, x2, y2, c);
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    const uint16_t cs[3] = {c, c, c};
    gl_gpu_triangle(xs, ys, cs, 0);
}

[[gnu::noinline]] void gouraud_triangle_routed(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2,
                                               uint16_t c2) {
    if (!triangle_to_gpu_alone()) return gl_gouraud_triangle_either(x0, y0, c0, x1, y1, c1, x2, y2, c2);
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    const uint16_t cs[3] = {c0, c1, c2};
    gl_gpu_triangle(xs, ys, cs, 1);
}

}  // namespace

void gl_gpu_flat_triangle_entry(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t c) {
    if (triangle_routed()) return flat_triangle_routed(x0, y0, x1, y1, x2, y2, c);
    if (!g_glpipe.pc_valid && walked_triangle<true>(x0, y0, c, x1, y1, c, x2, y2, c)) return;
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    const uint16_t cs[3] = {c, c, c};
    gl_gpu_triangle(xs, ys, cs, 0);
}

void gl_gpu_gouraud_triangle_entry(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2,
                                   uint16_t c2) {
    if (triangle_routed()) return gouraud_triangle_routed(x0, y0, c0, x1, y1, c1, x2, y2, c2);
    if (!g_glpipe.pc_valid && walked_triangle<true>(x0, y0, c0, x1, y1, c1, x2, y2, c2)) return;
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    const uint16_t cs[3] = {c0, c1, c2};
    gl_gpu_triangle(xs, ys, cs, 1);
}

void gl_gpu_triangle(const int xs[3], const int ys[3], const uint16_t colours[3], int shaded) {
    GlPipeline& p = g_glpipe;
    if (p.pc_valid) return precise_triangle(colours, shaded);
    if (walked_triangle(xs[0], ys[0], colours[0], xs[1], ys[1], colours[1], xs[2], ys[2], colours[2])) return;
    const float fx[3] = {float(xs[0]), float(xs[1]), float(xs[2])};
    const float fy[3] = {float(ys[0]), float(ys[1]), float(ys[2])};
    gl_pgxp_tri_log_line('G', 0, p.semi_en ? p.semi_mode : -1, fx, fy, nullptr);
    s_next_gate = g_gl_wide_w > 0 ? gl_bd_prim_gate(fx) : 0;
    batch_room(3, SITE_TRI_KEY, SITE_TRI_FULL);
    s_next_gate = 0;
    append_vertices<3>(fx, fy, colours, shaded, kPlane);
    ++g_gl.pf_prims;
    p.pq_valid = p.pz_valid = 0;  // they go with precise corners only
}

// Two triangles through the batch; the right and bottom edges are exclusive.
void gl_gpu_flat_rect(int x, int y, int w, int h, uint16_t colour) {
    if (w <= 0 || h <= 0) return;
    const float x0 = float(x), y0 = float(y), x1 = float(x + w), y1 = float(y + h);
    const uint16_t cs[3] = {colour, colour, colour};
    const float ax[3] = {x0, x1, x0}, ay[3] = {y0, y0, y1}, bx[3] = {x1, x0, x1}, by[3] = {y0, y1, y1};
    append_triangle(ax, ay, cs, 0, kPlane);
    append_triangle(bx, by, cs, 0, kPlane);
    ++g_gl.pf_prims;
}

// The quad a line is drawn with: the line's pixel centres reach `kLineReach`
// pixels past both ends and to each side, enough to hold every pixel of the
// rasteriser's walk at any scale; the fragment stage keeps exactly those (a
// zero-length line keeps its one pixel).
constexpr float kLineReach = 2.0f;
void line_to_quad(const FlatVertex line[2], FlatVertex quad[6]) {
    const float X0 = line[0].x + 0.5f, Y0 = line[0].y + 0.5f, X1 = line[1].x + 0.5f, Y1 = line[1].y + 0.5f;
    const float dx = X1 - X0, dy = Y1 - Y0, adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
    float ex, ey, hx, hy;
    if (adx >= ady && dx != 0) {
        ex = dx > 0 ? kLineReach : -kLineReach, ey = dy * ex / dx, hx = 0, hy = kLineReach;
    } else if (dx == 0 && dy == 0) {
        ex = kLineReach, ey = 0, hx = 0, hy = kLineReach;
    } else {
        ey = dy >= 0 ? kLineReach : -kLineReach, ex = dx * ey / dy, hx = kLineReach, hy = 0;
    }
    auto at = [](const FlatVertex& end, float x, float y) { return FlatVertex{x, y, end.r, end.g, end.b, end.a}; };
    quad[0] = at(line[0], X0 - ex - hx, Y0 - ey - hy);
    quad[1] = at(line[1], X1 + ex - hx, Y1 + ey - hy);
    quad[2] = at(line[0], X0 - ex + hx, Y0 - ey + hy);
    quad[3] = quad[1];
    quad[4] = quad[2];
    quad[5] = at(line[1], X1 + ex + hx, Y1 + ey + hy);
}

int gl_gpu_line(int x0, int y0, int x1, int y1, uint16_t c0, uint16_t c1, int shaded) {
    const int v[4] = {x0, y0, x1, y1};
    if (!walkable(v, 4))
        return gl_box_reaches_nothing(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)) ? 1 : 0;
    batch_room(6, SITE_LINE_KEY, SITE_LINE_FULL);
    g_glbatch.lines = 1;
    const FlatVertex line[2] = {{float(x0), float(y0), 0, 0, 0, 0}, {float(x1), float(y1), 0, 0, 0, 0}};
    FlatVertex quad[6];
    line_to_quad(line, quad);
    float xs[6], ys[6];
    uint16_t cs[6];
    for (int i = 0; i < 6; ++i) xs[i] = quad[i].x, ys[i] = quad[i].y, cs[i] = (i == 1 || i == 3 || i == 5) ? c1 : c0;
    const ShapeVertex shape{{float(x0), float(y0), float(x1), float(y1)},
                            {0, 0, float(c0 & 0x7FFF), float(c1 & 0x7FFF)},
                            0,
                            float(SHAPE_LINE)};
    append_vertices<6>(xs, ys, cs, shaded, shape);
    ++g_gl.pf_prims;
    return 1;
}

int gl_renderer_batch_sites(int flat, uint32_t* ids, uint64_t* counts, int max) {
    GL_RTH_HOLD("batch_sites");
    if (max <= 0 || !ids || !counts) return 0;
    int k = 0;
    for (const BatchSiteEntry& e : g_glbatch.sites[flat ? 1 : 0]) {
        if (k >= max) break;
        if (!e.id) continue;
        ids[k] = e.id, counts[k] = e.count;
        ++k;
    }
    return k;
}

void gl_gpu_fill_rect(int x, int y, int w, int h, uint16_t colour) {
    gl_flat_flush(SITE_FILL);
    gl_pgxp_depth_schedule(2);
    DirtyRect pieces[4];
    const int n = vram_wrapped_pieces(unsigned(x), unsigned(y), w, h, pieces);
    if (!n) return;
    const int s = g_gl.hr_scale;
    begin_surface();
    // Stencil bit 0 follows the colour's mask bit (0 from the backend's
    // fill); bit 1 clears: a filled pixel is no bloom source.
    const bool mask = (colour & 0x8000) != 0;
    g_glp.p_glClearColor(channel(colour & 31), channel((colour >> 5) & 31), channel((colour >> 10) & 31),
                         mask ? 1.0f : 0.0f);
    g_glp.p_glClearStencil(mask ? 1 : 0);
    g_glp.p_glStencilMask(0xFF);
    for (int i = 0; i < n; ++i) {
        const DirtyRect& r = pieces[i];
        g_glp.p_glScissor(r.x0 * s, r.y0 * s, (r.x1 - r.x0 + 1) * s, (r.y1 - r.y0 + 1) * s);
        g_glp.p_glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        gpu_changed(COH_FILL, r.x0, r.y0, r.x1, r.y1);
    }
    g_glp.p_glClearStencil(0);
    for (int i = 0; i < n; ++i)
        gl_hiw_clear_rect(pieces[i].x0, pieces[i].y0, pieces[i].x1 - pieces[i].x0 + 1, pieces[i].y1 - pieces[i].y0 + 1,
                          channel(colour & 31), channel((colour >> 5) & 31), channel((colour >> 10) & 31),
                          mask ? 1.0f : 0.0f, mask ? 1 : 0);
    end_surface();
}

namespace {

// A copy's destination program (the VRAM or the tile blit) reading `tex`
// (a texel a `div` x `div` block), with the copy's set-mask, and the quad's
// buffers bound.
void copy_program_begin(GLuint prog, GLuint tex, GLint loc_src, GLint loc_maskset, GLint loc_src_div, int div = 1) {
    g_glp.p_glUseProgram(prog);
    g_glp.p_glActiveTexture(GL_TEXTURE0);
    g_glp.p_glBindTexture(GL_TEXTURE_2D, tex);
    g_glp.p_glUniform1i(loc_src, 0);
    g_glp.p_glUniform1i(loc_maskset, g_glpipe.set_mask ? 1 : 0);
    g_glp.p_glUniform1i(loc_src_div, div);
    g_glp.p_glBindVertexArray(g_gl.blit_vao);
    g_glp.p_glBindBuffer(GL_ARRAY_BUFFER, g_gl.blit_vbo);
}

// The quad [x0, x1) x [y0, y1) in VRAM pixels: source texels without, then
// with the mask bit; the second always sets stencil bit 0 (where check-mask
// lets it draw at all).
void copy_quad(int x0, int y0, int x1, int y1, GLint loc_pass) {
    const float l = float(x0), t = float(y0), r = float(x1), b = float(y1);
    const float quad[12] = {l, t, r, t, l, b, r, t, r, b, l, b};
    g_glp.p_glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STREAM_DRAW);
    for (int pass = 1; pass <= 2; ++pass) {
        apply_mask_stencil(pass == 2 || g_glpipe.set_mask);
        g_glp.p_glUniform1i(loc_pass, pass);
        g_glp.p_glDrawArrays(GL_TRIANGLES, 0, 6);
    }
}

// The quad [x0, x1) x [y0, y1) with the one-pass copy program bound (no
// check-mask): every texel, stencil bit 0 from the fragment stage.
void copy_quad_one_pass(int x0, int y0, int x1, int y1) {
    const float l = float(x0), t = float(y0), r = float(x1), b = float(y1);
    const float quad[12] = {l, t, r, t, l, b, r, t, r, b, l, b};
    g_glp.p_glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STREAM_DRAW);
    apply_mask_stencil(0);
    g_glp.p_glDrawArrays(GL_TRIANGLES, 0, 6);
}

// The windows' part of a copy of (qx, qy) to (px, py), pw x ph, neither
// wrapping, just made in the 1x target: destination columns whose source lies
// on a tile take the tile's samples (all read first into the high-resolution
// copy scratch, so an overlapping copy reads what was there), drawn with the
// copy's mask rules; the other columns are taken over from the 1x target.
// 0 when the scratch cannot hold the piece (the caller takes it all from 1x).
int copy_into_tiles(int qx, int qy, int px, int py, int pw, int ph) {
    const int S = std::max(g_gl.out_scale, 1), n = gl_hiw_count(), off = qx - px;
    int lo = 1024, hi = 0;
    for (int i = 0; i < n; ++i) {
        int tx0 = 0, tx1 = 0;
        gl_hiw_tile_range(i, &tx0, &tx1);
        if (std::max(tx0, px) < std::min(tx1, px + pw))
            lo = std::min(lo, std::max(tx0, px)), hi = std::max(hi, std::min(tx1, px + pw));
    }
    if (lo >= hi) return 1;
    if (!stage_tex_grow(g_gl.hiw_scratch_tex, &g_gl.hiw_scratch_w, &g_gl.hiw_scratch_h, (hi - lo) * S, ph * S,
                        "high-resolution copy scratch", &g_gl.hiw_scratch_refused_logged))
        return 0;
    static uint8_t on_tile[1024];  // destination columns whose source a tile holds
    std::memset(on_tile + lo, 0, size_t(hi - lo));
    g_glp.p_glDisable(GL_SCISSOR_TEST);
    g_glp.p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, g_gl.hiw_scratch_fbo);
    for (int i = 0; i < n; ++i) {
        int tx0 = 0, tx1 = 0;
        gl_hiw_tile_range(i, &tx0, &tx1);
        const int a = std::max(tx0, lo + off), b = std::min(tx1, hi + off);
        if (a >= b) continue;
        g_glp.p_glBindFramebuffer(GL_READ_FRAMEBUFFER, gl_hiw_tile_fbo(i));
        g_glp.p_glBlitFramebuffer((a - tx0) * S, qy * S, (b - tx0) * S, (qy + ph) * S, (a - off - lo) * S, 0,
                                  (b - off - lo) * S, ph * S, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        std::memset(on_tile + (a - off), 1, size_t(b - a));
    }
    g_glp.p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    g_glp.p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    const GlUniforms& u = g_glu;
    copy_program_begin(g_gl.blit_hi_prog, g_gl.hiw_scratch_tex, u.bh_src, u.bh_maskset, u.bh_src_div);
    g_glp.p_glUniform1f(u.bh_shift, g_gl.shift_hi);
    for (int i = 0; i < n; ++i) {
        int tx0 = 0, tx1 = 0;
        gl_hiw_tile_range(i, &tx0, &tx1);
        g_glp.p_glBindFramebuffer(GL_FRAMEBUFFER, gl_hiw_tile_fbo(i));
        g_glp.p_glViewport(0, 0, (tx1 - tx0) * S, 512 * S);
        g_glp.p_glEnable(GL_SCISSOR_TEST);
        g_glp.p_glUniform1f(u.bh_xoff, float(-tx0));
        g_glp.p_glUniform1f(u.bh_xhalf, float(tx1 - tx0) * 0.5f);
        g_glp.p_glUniform2i(u.bh_src_off, (tx0 - lo) * S, -py * S);
        for (int a = std::max(lo, tx0), end = std::min(hi, tx1); a < end;) {
            int b = a;
            while (b < end && on_tile[b] == on_tile[a]) ++b;
            if (on_tile[a]) {
                g_glp.p_glScissor((a - tx0) * S, py * S, (b - a) * S, ph * S);
                copy_quad(a, py, b, py + ph, u.bh_pass);
            }
            a = b;
        }
    }
    g_glp.p_glBindVertexArray(0);
    g_glp.p_glBindBuffer(GL_ARRAY_BUFFER, 0);
    g_glp.p_glUseProgram(0);
    end_surface();
    // Last: taking pixels over leaves other programs bound.
    for (int a = lo; a < hi;) {
        int b = a;
        while (b < hi && on_tile[b] == on_tile[a]) ++b;
        if (!on_tile[a]) gl_hiw_refresh(a, py, b - 1, py + ph - 1);
        a = b;
    }
    return 1;
}

// One band of a copy: rows whose sources none of the band's own
// destinations overwrite, so reading them all first changes nothing.
// `chain` (d, e): the rows read rows written d rows before, e columns over
// (d = 0: they do not).
void copy_band(int sx, int sy, int dx, int dy, int w, int h, int chain_d = 0, int chain_e = 0) {
    const int s = g_gl.hr_scale;
    DirtyRect src[4], dst[4];
    const int ns = vram_wrapped_pieces(unsigned(sx), unsigned(sy), w, h, src);
    const int nd = vram_wrapped_pieces(unsigned(dx), unsigned(dy), w, h, dst);
    // A source the upload texture still holds is read there: reading the
    // surface would first wait for everything queued. Otherwise the source,
    // unwrapped, goes into the scratch at its offset in the band.
    const bool uploaded = ns == 1 && nd == 1 && !chain_d && up_exact_holds(src[0]);
    if (uploaded) {
        ++g_glcoh.copies_from_uploads;
        coh_record(COH_COPY_SRC, src[0].x0, src[0].y0, src[0].x1, src[0].y1);
    } else {
        g_glp.p_glDisable(GL_SCISSOR_TEST);
        g_glp.p_glBindFramebuffer(GL_READ_FRAMEBUFFER, g_gl.hr_fbo);
        g_glp.p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, g_gl.scratch_fbo);
        for (int i = 0; i < ns; ++i) {
            const DirtyRect& r = src[i];
            const int ox = (r.x0 - sx + 1024) & 1023, oy = (r.y0 - sy + 512) & 511;
            g_glp.p_glBlitFramebuffer(r.x0 * s, r.y0 * s, (r.x1 + 1) * s, (r.y1 + 1) * s, ox * s, oy * s,
                                      (ox + r.x1 - r.x0 + 1) * s, (oy + r.y1 - r.y0 + 1) * s, GL_COLOR_BUFFER_BIT,
                                      GL_NEAREST);
            coh_record(COH_COPY_SRC, r.x0, r.y0, r.x1, r.y1);
        }
        g_glp.p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        g_glp.p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    }
    const GLuint from = uploaded ? g_gl.up_tex : g_gl.scratch_tex;
    const int div = uploaded ? s : 1;
    begin_surface();
    glcap_disable_cached(GL_BLEND);
    // Without check-mask and chains, one pass whose fragment stage gives the
    // stencil the texel's bit draws what both passes would.
    const GlUniforms& u = g_glu;
    const bool one = g_gl.blit_one_prog && !g_glpipe.check_mask && !chain_d;
    if (one) {
        copy_program_begin(g_gl.blit_one_prog, from, u.b1_src, u.b1_maskset, u.b1_src_div, div);
        g_glp.p_glUniform1i(u.b1_stencil_or, 0);
        g_glp.p_glUniform1i(u.b1_pass, 0);
    } else {
        copy_program_begin(g_gl.blit_prog, from, u.blit_src, u.blit_maskset, u.blit_src_div, div);
        g_glp.p_glUniform4i(u.blit_chain, chain_d, chain_e, w, s);
    }
    for (int i = 0; i < nd; ++i) {
        const DirtyRect& r = dst[i];
        const int ox = (r.x0 - dx + 1024) & 1023, oy = (r.y0 - dy + 512) & 511;
        g_glp.p_glScissor(r.x0 * s, r.y0 * s, (r.x1 - r.x0 + 1) * s, (r.y1 - r.y0 + 1) * s);
        if (uploaded) g_glp.p_glUniform2i(one ? u.b1_src_off : u.blit_src_off, src[0].x0 - r.x0, src[0].y0 - r.y0);
        else g_glp.p_glUniform2i(one ? u.b1_src_off : u.blit_src_off, (ox - r.x0) * s, (oy - r.y0) * s);
        if (one) copy_quad_one_pass(r.x0, r.y0, r.x1 + 1, r.y1 + 1);
        else copy_quad(r.x0, r.y0, r.x1 + 1, r.y1 + 1, u.blit_pass);
        gpu_changed(COH_COPY, r.x0, r.y0, r.x1, r.y1);
    }
    if (!one) g_glp.p_glUniform4i(u.blit_chain, 0, 0, 0, 1);
    g_glp.p_glBindVertexArray(0);
    g_glp.p_glBindBuffer(GL_ARRAY_BUFFER, 0);
    g_glp.p_glUseProgram(0);
    end_surface();
    // The windows keep their detail where the source lies on a tile; a
    // chained or wrapping copy is taken from the 1x target.
    if (gl_hiw_count() && ns == 1 && nd == 1 && !chain_d &&
        copy_into_tiles(src[0].x0, src[0].y0, dst[0].x0, dst[0].y0, w, h))
        return;
    for (int i = 0; i < nd; ++i) gl_hiw_refresh(dst[i].x0, dst[i].y0, dst[i].x1, dst[i].y1);
}

}  // namespace

int gl_gpu_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
    if (w < 1 || h < 1) return 1;
    if (w > 1024 || h > 512) return 0;
    sx &= 1023, sy &= 511, dx &= 1023, dy &= 511;
    gl_flat_flush(SITE_COPY);
    if (g_glcoh.up_nrects) flush_cpu_upload();
    const int s = g_gl.hr_scale;
    if (!stage_tex_grow(g_gl.scratch_tex, &g_gl.scratch_w, &g_gl.scratch_h, w * s, h * s, "copy/stencil scratch",
                        &g_gl.scratch_refused_logged))
        return 0;
    // The rasteriser copies row after row from the top, wrapping at the
    // edges: row n reads the row written d = dy - sy (mod 512) rows before
    // it, so bands of d rows, in order, give its result exactly.
    const int d = (dy - sy + 512) & 511;
    const int band = d ? d : h;
    if (d && d < h && sx == dx && !g_glpipe.check_mask) {
        // A straight-down smear without check-mask repeats every d rows:
        // after the first band, copy what is written so far below itself,
        // doubling each time.
        copy_band(sx, sy, dx, dy, w, d);
        for (int m = d; m < h; m *= 2) copy_band(dx, dy, dx, (dy + m) & 511, w, h - m < m ? h - m : m);
        return 1;
    }
    // Sideways, without check-mask: every written pixel is the source pixel
    // at the end of its chain (d rows up and e columns back, while inside the
    // copy), so one pass over a snapshot of the source gives the smear. With
    // the columns at least the width apart the copy reads nothing it writes:
    // no chain.
    const int e = ((dx - sx) & 1023) >= 512 ? ((dx - sx) & 1023) - 1024 : (dx - sx) & 1023;
    const int reach = e < 0 ? -e : e;
    if (d && d < h && !g_glpipe.check_mask && w + reach <= 1024) {
        if (reach < w) copy_band(sx, sy, dx, dy, w, h, d, e);
        else copy_band(sx, sy, dx, dy, w, h);
        return 1;
    }
    for (int b = 0; b < h; b += band) copy_band(sx, (sy + b) & 511, dx, (dy + b) & 511, w, h - b < band ? h - b : band);
    return 1;
}

uint64_t gl_renderer_copies_from_uploads() {
    GL_RTH_HOLD("copies_from_uploads");
    return g_glcoh.copies_from_uploads;
}
