// What tagged packets put into the native-wide bands: the pieces that carry
// a tagged edge quad or screen mask on past the 4:3 edge, the copies of a
// tagged repeating strip, and the black reveal and feedback continuation of
// tagged rectangles.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "gr_backend.h"
#include "psx_gpu.h"
#include "psx_widescreen.h"
#include "psx_ws_engine.h"
#include "psx_ws_tags.h"
#include "ws_internal.h"

namespace {

constexpr uint32_t kNoSource = 0xFFFFFFFFu;
constexpr int kMaxStripPieces = 128;

int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
int64_t ceil_div(int64_t a, int64_t b) { return -floor_div(-a, b); }

bool rectangular(const int* xs, const int* ys) {
    return xs[0] == xs[2] && xs[1] == xs[3] && ys[0] == ys[1] && ys[2] == ys[3];
}

// The band geometry every piece needs: 0 when nothing may be added.
bool band_geometry(int32_t* t, int32_t* dw, int32_t* h) {
    *t = ws_nw_target_offset();
    *dw = ws_disp_w();
    *h = ws_disp_h();
    return *t >= 1 && *dw >= 1 && *h >= 1;
}

int add(WsBandPiece* out, int n, int32_t a, int32_t b, int32_t c, int32_t d) {
    if (b <= a || d <= c) return n;
    out[n] = {a, c, b - a, d - c};
    return n + 1;
}

}  // namespace

int ws_nw_reveal_edges(uint32_t word_count) {
    int32_t side = 0;
    if ((word_count != 5 && word_count != 9) || !ws_reveal_edge_tag(&side)) return 0;
    if (!ws_native_wide_active() || ws_explicit_hud_anchor_peek()) return 0;
    return side < 0 ? 1 : side > 0 ? 2 : 3;
}

int ws_nw_reveal_edge_pieces(const int* xs, const int* ys, int sides, WsBandPiece out[2]) {
    int32_t t, dw, h;
    if (!band_geometry(&t, &dw, &h) || !rectangular(xs, ys)) return 0;
    const int32_t xl = std::min(xs[0], xs[1]), xr = std::max(xs[0], xs[1]);
    const int32_t yt = std::min(ys[0], ys[2]), yb = std::max(ys[0], ys[2]);
    if (xr <= xl || yb <= yt) return 0;
    if (xl <= 0 && xr >= dw && yt <= 0 && yb >= h) return 0;  // the whole display: the full rectangle rule widens it
    int n = 0;
    if ((sides & 1) && xl <= 0 && xl > -t) n = add(out, n, -t, xl, yt, yb);
    if ((sides & 2) && xr >= dw && xr < dw + t) n = add(out, n, xr, dw + t, yt, yb);
    return n;
}

int ws_nw_screen_mask_tagged() {
    WsEngineView v;
    gpu_ws_engine_view(&v);
    return v.mode == 2 && ws_screen_mask_tag() && !gpu_ws_present_native_43();
}

int ws_nw_radial_mask_transform(int* xs, int* ys) {
    WsEngineView v;
    gpu_ws_engine_view(&v);
    float scale = 0;
    if (v.mode != 2 || gpu_ws_present_native_43() || psx_ws_x_margin() <= 0 || !ws_radial_screen_mask_tag(&scale))
        return 0;
    // A round mask grows about the display's centre until it covers the bands.
    const int32_t w = ws_disp_w(), h = ws_disp_h();
    if (w >= 1 && std::isfinite(scale) && scale >= 1.0f && scale <= 64.0f) {
        const double s = scale, cx = w / 2.0, cy = h / 2.0;
        for (int k = 0; k < 4; ++k) {
            xs[k] = int(std::llround((xs[k] - cx) * s + cx));
            ys[k] = int(std::llround((ys[k] - cy) * s + cy));
        }
    }
    return 1;
}

int ws_nw_screen_mask_pieces(const int* xs, const int* ys, WsBandPiece out[2]) {
    int32_t t, dw, h;
    if (!band_geometry(&t, &dw, &h)) return 0;
    int n = 0;
    if (rectangular(xs, ys) && xs[0] <= 0 && xs[1] >= dw && ys[2] > ys[0]) {
        // A bar along the top or the bottom edge; one touching both (or
        // neither) is a full-display rectangle or something else.
        const bool top = ys[0] <= 0 && ys[2] < h, bottom = ys[0] >= 1 && ys[2] >= h;
        if (top == bottom) return 0;
        if (xs[0] > -t) n = add(out, n, -t, xs[0], ys[0], ys[2]);
        if (xs[1] < dw + t) n = add(out, n, xs[1], dw + t, ys[0], ys[2]);
        return n;
    }
    // A side curtain spans the display's height exactly.
    if (!(ys[0] == 0 && ys[1] == 0 && ys[2] == h && ys[3] == h)) return 0;
    const bool right_piece = xs[1] == xs[3] && xs[0] < xs[1] && xs[2] < xs[1] && xs[1] >= dw && xs[1] < dw + t;
    if (xs[0] == xs[2] && xs[0] <= 0) {
        if (!(xs[0] < xs[1] && xs[0] < xs[3])) return 0;
        if (xs[0] > -t) return add(out, 0, -t, xs[0], 0, h);
        // Reaching past the left band already: the right edge may still need one.
    }
    return right_piece ? add(out, 0, xs[1], dw + t, 0, h) : 0;
}

void ws_repeat_textured_rect_reveal(const WsStripRect& r, const WsDrawArea& area, uint32_t source) {
    const int32_t off = ws_nw_target_offset(), dw = ws_disp_w();
    if (off < 1 || off > 2048 || dw < 1 || dw > 1024 || area.right + 1 - area.left != dw || area.left >= 1024) return;
    if (source == kNoSource || (source & 3) != 0 || (source & 0x1FFFFFFFu) >= 0x200000u) return;
    if (r.x < -8192 || r.x > 8192 || r.w < 1 || r.w > 256 || r.u + r.w > 256 || r.h < 1) return;
    uint32_t period = 0;
    if (!ws_repeat_rect_tag(&period) || period < 1 || period > 4096) return;
    const int64_t p = period, left = area.left;
    const int64_t k0 = ceil_div(left - off - r.w + 1 - r.x, p), k1 = floor_div(left + dw + off - 1 - r.x, p);
    if (k1 < k0 || k1 - k0 + 1 > kMaxStripPieces) return;
    const int64_t bands[2][2] = {{left - off, left}, {left + dw, left + dw + off}};
    struct Piece {
        int32_t x, w, u;
    } pieces[kMaxStripPieces];
    int n = 0;
    for (int64_t k = k0; k <= k1; ++k) {
        const int64_t cx = r.x + k * p;
        for (const auto& b : bands) {
            const int64_t a = std::max(cx, b[0]), e = std::min(cx + r.w, b[1]);
            if (e <= a) continue;
            if (n == kMaxStripPieces) return;
            pieces[n++] = {int32_t(a), int32_t(e - a), int32_t(r.u + (a - cx))};
        }
    }
    int32_t l = 0, rt = 0;
    ws_nw_x_bounds(area.left, area.right, &l, &rt);
    for (int i = 0; i < n; ++i) {
        const Piece& q = pieces[i];
        if (q.x + q.w <= l || q.x > rt || r.y + r.h <= area.top || r.y > area.bottom) continue;
        gr_draw_textured_rect(q.x, r.y, q.w, r.h, q.u, r.v, r.clut_x, r.clut_y, r.page);
    }
}

void ws_nw_black_reveal(int32_t y, int32_t h, const WsDrawArea& area) {
    if (h == 0 || ws_nw_target_offset() < 1 || !ws_black_reveal_tag()) return;
    const int32_t y0 = std::max(y, area.top), y1 = std::min(y + h - 1, area.bottom);
    if (y1 < y0) return;
    gr_wide_clear_margins(area.left, y0, y1 - y0 + 1, 0, 3);
}

void ws_nw_feedback_rect(const WsFeedbackRect& f, const WsDrawArea& area) {
    const int32_t off = ws_nw_target_offset(), dw = ws_disp_w();
    if (off < 1 || area.right + 1 - area.left != dw || f.w < 1 || f.h < 1 || !ws_feedback_rect_tag()) return;
    // The texture is a picture the display showed: the band beside it is in
    // that picture's wide surface.
    int32_t base = -1;
    for (int i = 0; i < 4; ++i) {
        const int32_t b = ws_nw_displayed_base(i);
        if (b >= 0 && f.tex_x >= b && f.tex_x + f.w <= b + dw) base = b;
    }
    if (base < 0) return;
    const int32_t left = area.left;
    if (f.x <= left)
        gr_wide_feedback_rect(base, f.tex_x + (left - off - f.x), f.tex_y, left - off, f.y, off, f.h, f.r, f.g, f.b,
                              f.raw, f.semi_mode);
    if (f.x + f.w >= left + dw)
        gr_wide_feedback_rect(base, f.tex_x + (left + dw - f.x), f.tex_y, left + dw, f.y, off, f.h, f.r, f.g, f.b,
                              f.raw, f.semi_mode);
}
