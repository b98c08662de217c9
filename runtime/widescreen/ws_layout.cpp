// Native-wide layout: the wide draw target, draw-area bounds widened into
// the bands, the HUD shift by screen thirds, the backdrop stretch, the
// full-display rectangle, and the presented wide picture.
//
// Coordinates handed in are VRAM coordinates (drawing offset added); the
// frame's left edge is the drawing area's left, so a 320-wide frame spans
// [left, left + 320) and its bands [left - off, left) and [left + 320,
// left + 320 + off).
#include <algorithm>
#include <cstdint>

#include "gr_backend.h"
#include "psx_gpu.h"
#include "psx_ws_engine.h"
#include "psx_ws_tags.h"
#include "ws_internal.h"

namespace {

constexpr int kFbBases = 4;

// The backdrop stretch of one frame.
struct StretchFrame {
    uint32_t frame = 0;
    int32_t applied = 0, prims = 0;
    uint32_t src_lo = 0, src_hi = 0;
};

struct WsLayout {
    int32_t backdrop = 0, hud_corners = 0;
    int32_t stretch_pct = 100;  // of the bands the stretch reaches
    StretchFrame stretch_cur, stretch_last;
    uint32_t left_hud_lo = 0, left_hud_hi = 0;
    // Framebuffer origins the display showed, most recent first: a drawing
    // area starting at one of them draws a displayed frame.
    int32_t fb_base[kFbBases] = {-1, -1, -1, -1};
    int32_t wide_w = 0;  // the wide surface's width, 0 before one is sized
    int32_t target = -1;  // the framebuffer origin drawn wide, -1 none
};
WsLayout s_lay;

// Adds half the divisor with the numerator's sign, then truncates.
int64_t layout_rnd_div(int64_t n, int64_t d) { return (n + (n < 0 ? -d / 2 : d / 2)) / d; }

void note_display(int32_t x) {
    if (s_lay.fb_base[0] == x) return;
    int i = 1;
    while (i < kFbBases - 1 && s_lay.fb_base[i] != x) ++i;
    for (; i > 0; --i) s_lay.fb_base[i] = s_lay.fb_base[i - 1];
    s_lay.fb_base[0] = x;
}

bool displayed_base(int32_t left) {
    for (int32_t b : s_lay.fb_base)
        if (b >= 0 && b == left) return true;
    return false;
}

void retarget(int32_t left) {
    if (s_lay.wide_w > 0 && ws_native_wide_active() && displayed_base(left)) {
        if (s_lay.target != left) gr_wide_set_target(left);
        s_lay.target = left;
        return;
    }
    if (s_lay.target >= 0) gr_wide_disable_target();
    s_lay.target = -1;
}

}  // namespace

int32_t ws_disp_h() {
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    return ws_display_lines(d);
}

void ws_layout_reset() {
    if (s_lay.target >= 0) gr_wide_disable_target();
    s_lay = WsLayout{};
}

int32_t gpu_ws_set_nw_backdrop(int32_t on) { return s_lay.backdrop = on != 0; }
void gpu_ws_set_nw_hud_corners(int32_t on) { s_lay.hud_corners = on != 0; }
void gpu_ws_set_nw_left_hud_packet_range(uint32_t lo, uint32_t hi) {
    s_lay.left_hud_lo = lo & 0x1FFFFFFFu;
    s_lay.left_hud_hi = hi & 0x1FFFFFFFu;
}

// Once a frame and at every configuration: sizes the wide surface while
// native wide is in force and points drawing at the displayed frame.
void ws_nw_sync_target() {
    // A backend without wide surfaces keeps the picture 4:3.
    if (!ws_native_wide_active() || !gr_wide_supported()) {
        if (s_lay.target >= 0) gr_wide_disable_target();
        s_lay.target = -1;
        return;
    }
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    note_display(d.display_x);
    const int32_t off = ws_nw_configured_offset(), w = ws_disp_w() + 2 * off;
    if (w != s_lay.wide_w) {
        gr_wide_disable_target();
        s_lay.target = -1;
        gr_wide_configure(w, off);
        s_lay.wide_w = w;
    }
    int left = 0, top = 0, right = 0, bottom = 0;
    gr_get_draw_area(&left, &top, &right, &bottom);
    retarget(left);
}

void ws_nw_note_draw_area(int32_t left) {
    if (s_lay.wide_w > 0) retarget(left);
}

// A fill over the whole width of the frame drawn wide clears its bands too.
void ws_nw_note_fill(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t colour) {
    const int32_t b = s_lay.target;
    if (b >= 0 && x <= b && int64_t(x) + w >= int64_t(b) + ws_disp_w()) gr_wide_clear(b, y, h, colour);
}

int32_t ws_nw_displayed_base(int i) { return i >= 0 && i < kFbBases ? s_lay.fb_base[i] : -1; }

int32_t ws_nw_target_offset() { return s_lay.target >= 0 && ws_native_wide_active() ? ws_nw_offset() : 0; }

int32_t ws_nw_present_width() {
    const int32_t dw = ws_disp_w();
    return s_lay.wide_w > 0 && ws_native_wide_active() ? dw + 2 * ws_nw_configured_offset() : dw;
}

void ws_nw_x_bounds(int32_t left, int32_t right, int32_t* l, int32_t* r) {
    const int32_t t = ws_nw_target_offset();
    *l = left;
    *r = right;
    if (t < 1) return;
    *l = left - t;
    *r = std::max(right, left + ws_disp_w() + t - 1);
}

// First rule that applies; the result is added to every x.
int32_t ws_nw_hud_shift(int32_t x_min, int32_t width, int32_t left, uint32_t source) {
    const int32_t off = ws_nw_target_offset();
    if (off < 1) return 0;
    // The packet's own tags first: a HUD role, then an explicit anchor.
    int32_t side = 0, world = 0, anchor = 0;
    if (ws_primitive_role(&side, &world) && side != 0) {
        WsView view;
        ws_view_current(&view);
        return off * side - view.shift;
    }
    if (ws_explicit_hud_anchor_ex(&anchor, nullptr)) return off * anchor;
    const uint32_t phys = source & 0x1FFFFFFFu;
    const bool listed = source != 0xFFFFFFFFu && s_lay.left_hud_lo < s_lay.left_hud_hi && phys >= s_lay.left_hud_lo &&
                        phys < s_lay.left_hud_hi;
    if (!listed && !s_lay.hud_corners) return 0;
    // A title sprite its own code placed stays put unless asked otherwise.
    WsEngineView v;
    gpu_ws_engine_view(&v);
    if (v.anchor_addr != 0 && !gpu_ws_nw_hud_tag_rects() && v.mode != 0 && psx_ws_prim_is_tagged()) return 0;
    const int64_t dw = ws_disp_w(), t = 3 * (int64_t(width) + 2 * (int64_t(x_min) - left));
    return t < 2 * dw ? -off : t <= 4 * dw ? 0 : off;
}

namespace {

// Sprites drawn one after another along a line (each of the same width,
// beside the run so far or one sprite width from it, on either side: an
// ordering table draws a line's glyphs last first) are one text line: they
// move as one, by the third the whole line sits in, else each glyph of a line
// that crosses a third would go its own way. The first sprite of a run cannot
// see the rest, so a run takes the extent the run of the same place in the
// frame before had (its order in the frame, first x and width), and only a
// new run its first sprite's own.
struct HudRun {
    int32_t first_x, w, lo, hi;
};
constexpr int kHudRuns = 256;
struct HudRuns {
    uint32_t frame = 0;
    HudRun cur[kHudRuns] = {}, prev[kHudRuns] = {};
    int n_cur = 0, n_prev = 0;
    bool open = false;  // the last sprite began or continued cur[n_cur - 1]
    int32_t shift = 0;  // the open run's
};
HudRuns s_runs;

}  // namespace

int32_t ws_nw_hud_shift_sprite(int32_t x, int32_t width, int32_t left, uint32_t source) {
    if (ws_nw_target_offset() < 1) return 0;
    HudRuns& r = s_runs;
    const uint32_t f = ws_frame();
    if (f != r.frame) {
        std::copy(r.cur, r.cur + r.n_cur, r.prev);
        r.n_prev = r.frame + 1 == f ? r.n_cur : 0;
        r.n_cur = 0;
        r.open = false;
        r.frame = f;
    }
    if (r.open) {
        HudRun& run = r.cur[r.n_cur - 1];
        if (width == run.w && x >= run.hi && int64_t(x) <= int64_t(run.hi) + width) {
            run.hi = x + width;
            return r.shift;
        }
        if (width == run.w && x + width <= run.lo && int64_t(x) + 2 * int64_t(width) >= run.lo) {
            run.lo = x;
            return r.shift;
        }
    }
    r.open = false;
    int32_t lo = x, hi = x + width;
    if (r.n_cur < r.n_prev) {
        const HudRun& before = r.prev[r.n_cur];
        if (before.first_x == x && before.w == width) lo = before.lo, hi = before.hi;
    }
    r.shift = ws_nw_hud_shift(lo, hi - lo, left, source);
    if (r.n_cur < kHudRuns) {
        r.cur[r.n_cur++] = {x, width, x, x + width};
        r.open = true;
    }
    return r.shift;
}

// An explicit anchor moves every vertex; otherwise, with no sprite anchor
// word, the vertices take the HUD shift of their extent.
void ws_nw_hud_shift_vertices(int* xs, int n, int32_t left, uint32_t source) {
    int32_t anchor = 0;
    const int32_t off = ws_nw_target_offset();
    // Asked first without counting: the shift below counts the misses once.
    if (off >= 1 && ws_explicit_hud_anchor_peek() && ws_explicit_hud_anchor_ex(&anchor, nullptr)) {
        for (int i = 0; i < n; ++i) xs[i] += off * anchor;
        return;
    }
    WsEngineView v;
    gpu_ws_engine_view(&v);
    if (v.anchor_addr != 0 || n < 1) return;
    int lo = xs[0], hi = xs[0];
    for (int i = 1; i < n; ++i) lo = std::min(lo, xs[i]), hi = std::max(hi, xs[i]);
    const int32_t s = ws_nw_hud_shift(lo, hi - lo, left, source);
    for (int i = 0; i < n; ++i) xs[i] += s;
}

void stretch_roll() {
    const uint32_t f = ws_frame();
    if (s_lay.stretch_cur.frame == f) return;
    s_lay.stretch_last = s_lay.stretch_cur.frame == f - 1 ? s_lay.stretch_cur : StretchFrame{};
    s_lay.stretch_cur = StretchFrame{};
    s_lay.stretch_cur.frame = f;
}

int ws_nw_backdrop_stretch_quad(int* xs, const int* ys, int32_t left, uint32_t source) {
    const int32_t off = int32_t(int64_t(ws_nw_target_offset()) * s_lay.stretch_pct / 100);
    stretch_roll();
    if (!s_lay.backdrop || 2 * off < 1 || ws_explicit_hud_anchor_peek()) return 0;
    ++s_lay.stretch_cur.prims;
    const int64_t dw = ws_disp_w();
    int x0 = xs[0], x1 = xs[0], y0 = ys[0], y1 = ys[0];
    for (int i = 1; i < 4; ++i) {
        x0 = std::min(x0, xs[i]), x1 = std::max(x1, xs[i]);
        y0 = std::min(y0, ys[i]), y1 = std::max(y1, ys[i]);
    }
    if (!(x0 <= left + 24 && x1 >= left + dw - 24) || y1 - y0 < 64) return 0;
    for (int i = 0; i < 4; ++i) {
        const bool near_x = xs[i] - x0 <= 24 || x1 - xs[i] <= 24, near_y = ys[i] - y0 <= 24 || y1 - ys[i] <= 24;
        if (!near_x || !near_y) return 0;
    }
    const int64_t c = left + dw / 2;
    for (int i = 0; i < 4; ++i) xs[i] = int(c + layout_rnd_div((xs[i] - c) * (dw + 2 * off), dw));
    StretchFrame& st = s_lay.stretch_cur;
    if (source != 0xFFFFFFFFu) {
        st.src_lo = st.applied == 0 || source < st.src_lo ? source : st.src_lo;
        st.src_hi = st.applied == 0 || source > st.src_hi ? source : st.src_hi;
    }
    ++st.applied;
    return 1;
}

int32_t gpu_ws_set_nw_backdrop_pct(int32_t pct) { return s_lay.stretch_pct = std::clamp(pct, 0, 100); }

void gpu_ws_get_backdrop_stretch(WsBackdropStretch* out) {
    stretch_roll();
    const StretchFrame& st = s_lay.stretch_last;
    *out = {s_lay.backdrop, s_lay.stretch_pct,     st.applied, st.prims, ws_nw_present_width(), s_lay.target,
            s_lay.wide_w,   ws_nw_target_offset(), st.src_lo,  st.src_hi};
}

int ws_nw_full_display_rect(const int* xs, const int* ys, int32_t left, int32_t top, int* x, int* w) {
    const bool rectangular = xs[0] == xs[2] && xs[1] == xs[3] && ys[0] == ys[1] && ys[2] == ys[3];
    const int32_t dw = ws_disp_w(), h = ws_disp_h();
    if (!rectangular || !(xs[0] < xs[1] && ys[0] < ys[2])) return 0;
    if (xs[0] > left || xs[1] < left + dw || ys[0] > top || ys[2] < top + h) return 0;
    const int32_t off = ws_nw_target_offset();
    *x = xs[0] - off;
    *w = xs[1] - xs[0] + 2 * off;
    return 1;
}

namespace {

// The wide rows at scale k with the displayed frame from VRAM in the centre
// (uploads, copies and fills the wide surface never saw still show; the
// surface gives the bands).
bool wide_frame(const GpuDisplayInfo* info, uint32_t* out, int k, int32_t pw) {
    const int32_t dw = info->width, h = info->height, off = (pw - dw) / 2, stride = pw * k;
    if (gr_render_wide_display(out, stride * 4, info->display_x, info->display_y, h) != stride * h * k) return false;
    // Draws stretched over the centre: the OpenGL surface holds the whole
    // frame (its full composite), read at the native scale as its 4:3 one.
    if (gr_backend() == GR_KIND_OPENGL && gpu_ws_background_requires_full_composite()) return k == 1;
    if (k > 1)
        return gr_render_display_hires(out + off * k, stride * 4, info->display_x, info->display_y, dw, h) ==
               dw * k * h * k;
    for (int32_t y = 0; y < h; ++y) gpu_display_row_argb(info, y, out + size_t(y) * stride + off, dw);
    return true;
}

}  // namespace

int ws_nw_render_present(const GpuDisplayInfo* info, uint32_t* out, int k, int* w_out, int* h_out) {
    const int32_t pw = ws_nw_present_width(), dw = info->width, h = info->height;
    if (info->depth24 || info->disabled || pw <= dw || dw != ws_disp_w() || !displayed_base(info->display_x) || k < 1)
        return 0;
    // A renderer that keeps no scaled copy of the display to read (OpenGL)
    // gives native frames, as its 4:3 ones.
    if (!wide_frame(info, out, k, pw)) {
        if (k == 1 || !wide_frame(info, out, 1, pw)) return 0;
        k = 1;
    }
    *w_out = pw * k;
    *h_out = h * k;
    return k;
}
