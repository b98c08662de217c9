// Automatic UI placement while a list executes: a primitive the pre-pass
// counted as interface is squeezed back by the squash about its group's
// anchor (and, proportionally past 16:9, scaled about its vertical
// reference too).
#include <cmath>
#include <cstdint>

#include "psx_ws_engine.h"
#include "psx_ws_tags.h"
#include "psx_ws_ui.h"
#include "ws_ui_internal.h"

namespace {

// Adds half the divisor with the numerator's sign, then truncates.
int64_t ui_place_rnd_div(int64_t n, int64_t d) { return (n + (n < 0 ? -d / 2 : d / 2)) / d; }

// True when the ratio really changes widths and can be divided by: xnum equal to xden would map
// each x onto itself. A mode other than 0 still counts unless the frame is presented as native
// 4:3.
bool screen_transform(const WsEngineView& v) {
    return v.xnum != v.xden && v.xden > 0 && (v.mode == 0 || !gpu_ws_present_native_43());
}

// Maps command coordinates about an anchor. With s below 1 the squash and the size factor are
// applied together and rounded once; otherwise the arithmetic stays integer and y is untouched.
// With a = 160 and a ratio of 3/4, x = 200 becomes 160 + 30 = 190.
struct Map {
    int64_t a, vref, num, den;
    double s;
    int32_t x(int32_t x) const {
        if (s < 1.0) return int32_t(a + std::lround(double(x - a) * double(num) / double(den) * s));
        return int32_t(a + ui_place_rnd_div((int64_t(x) - a) * num, den));
    }
    int32_t y(int32_t y) const { return s < 1.0 ? int32_t(vref + std::lround(double(y - vref) * s)) : y; }
    int32_t w(int32_t w) const {
        const int64_t r = ui_place_rnd_div(int64_t(w) * num, den);
        return int32_t(r < 1 ? 1 : r);
    }
};

Map map_for(const WsUiItem& it, const WsEngineView& v) {
    return {it.anchor, it.vref, v.xnum, v.xden, ws_auto_ui_size()};
}

// Covers the display, or wide and tall: left to the stretched picture.
bool big_box(int32_t l, int32_t t, int32_t r, int32_t b) {
    // The edges arrive in command x, so the display shift is added before they are compared with
    // the display width.
    const int32_t dw = ws_disp_w(), lines = ws_ui_display_lines(), sh = ws_ui_display_shift();
    l += sh;
    r += sh;
    if (l <= 0 && r >= dw && t < 1 && b >= lines) return true;
    return r - l > dw / 2 && b - t > lines / 4;
}

// An explicit HUD anchor tag decides first: toward its side by the squash,
// or (projected) shifted as a projected element would be. *w, when given, is
// a rectangle's width. 1 when it applied.
int tagged_anchor(const WsEngineView& v, int* xs, int n, int* w) {
    int32_t side = 0, projected = 0;
    if (!ws_explicit_hud_anchor_ex(&side, &projected)) return 0;
    const int32_t dw = ws_disp_w(), a = side < 0 ? 0 : side == 0 ? dw / 2 : dw;
    if (projected) {
        // A projected element is moved, not squeezed: one shift serves all vertices and *w keeps
        // its value.
        const int32_t d = ws_projected_hud_shift(a);
        for (int k = 0; k < n; ++k) xs[k] += d;
        return 1;
    }
    for (int k = 0; k < n; ++k) xs[k] = int32_t(a + ui_place_rnd_div((int64_t(xs[k]) - a) * v.xnum, v.xden));
    if (w) {
        const int64_t r = (int64_t(v.xnum) * *w + v.xden / 2) / v.xden;
        *w = int(r < 1 ? 1 : r);
    }
    return 1;
}

// An explicit tag wins even when no pre-pass exists. The item lookup comes last because a content
// mismatch there discards the whole pre-pass. On 0 the vertices are unchanged.
int place_vertices(const WsUiCommand* cmd, int* xs, int* ys, int n, bool check_box) {
    WsEngineView v;
    gpu_ws_engine_view(&v);
    if (!screen_transform(v)) return 0;
    if (tagged_anchor(v, xs, n, nullptr)) return 1;
    if (!ws_ui_ready() || psx_ws_prim_is_tagged()) return 0;
    if (check_box) {
        int32_t l = xs[0], r = xs[0], t = ys[0], b = ys[0];
        for (int k = 1; k < n; ++k) {
            l = xs[k] < l ? xs[k] : l;
            r = xs[k] > r ? xs[k] : r;
            t = ys[k] < t ? ys[k] : t;
            b = ys[k] > b ? ys[k] : b;
        }
        if (big_box(l, t, r, b)) return 0;
    }
    const WsUiItem* it = ws_auto_ui_item(cmd);
    if (!it) return 0;
    const Map m = map_for(*it, v);
    for (int k = 0; k < n; ++k) {
        xs[k] = m.x(xs[k]);
        ys[k] = m.y(ys[k]);
    }
    ws_ui_note_transform();
    return 1;
}

}  // namespace

int32_t ws_projected_hud_shift(int32_t a) {
    WsEngineView v;
    gpu_ws_engine_view(&v);
    if (v.xden <= 0) return 0;
    const int64_t c = ws_disp_w() / 2;
    const auto squash = [&](int64_t x) { return ui_place_rnd_div(x * v.xnum, v.xden); };
    // How far the anchor travels under the squash, less what the display centre travels. At width
    // 320 and 3/4, a = 0 gives 0 - 40 = -40, a = 160 gives 0, and a = 320 gives 80 - 40 = 40.
    return int32_t((a - squash(a)) - (c - squash(c)));
}

double ws_auto_ui_size() {
    WsEngineView v;
    gpu_ws_engine_view(&v);
    if (!ws_ui_proportional() || v.mode == 2 || v.xden <= 0) return 1.0;
    // A ratio of 3/4 gives t = 1 and full size; 9/16 gives t = 0.75 and a size of about 0.866.
    const double t = double(v.xnum) * (4.0 / 3.0) / double(v.xden);
    return t < 1.0 ? std::sqrt(t) : 1.0;
}

int ws_axis_aligned_quad(const int xs[4], const int ys[4]) {
    int x0 = xs[0], x1 = xs[0], y0 = ys[0], y1 = ys[0];
    for (int k = 1; k < 4; ++k) {
        x0 = xs[k] < x0 ? xs[k] : x0;
        x1 = xs[k] > x1 ? xs[k] : x1;
        y0 = ys[k] < y0 ? ys[k] : y0;
        y1 = ys[k] > y1 ? ys[k] : y1;
    }
    if (x0 == x1 || y0 == y1) return 0;
    int corners = 0;
    for (int k = 0; k < 4; ++k) {
        if ((xs[k] != x0 && xs[k] != x1) || (ys[k] != y0 && ys[k] != y1)) return 0;
        // Each vertex sets the bit of the corner it sits on, so 0xF needs all four corners, in
        // whatever order; a repeated corner leaves a bit clear.
        corners |= 1 << ((xs[k] == x1 ? 1 : 0) | (ys[k] == y1 ? 2 : 0));
    }
    return corners == 0xF;
}

int32_t ws_ui_anchor_for_bounds(int32_t x, int32_t w, int32_t dw) {
    // Six times the box's centre, so thirds compare without fractions. At width 320, x = 10 and w
    // = 40 give 180, under 640, hence the left edge; a tie goes to the centre.
    const int64_t s = 3 * int64_t(x) + 3 * (int64_t(x) + w);
    if (s < 2 * int64_t(dw)) return 0;
    if (s > 4 * int64_t(dw)) return dw;
    return dw / 2;
}

int ws_auto_ui_transform_part(const WsUiCommand* cmd, int xs[3], int ys[3]) {
    return place_vertices(cmd, xs, ys, 3, false);
}

int ws_auto_ui_transform_quad(const WsUiCommand* cmd, int xs[4], int ys[4]) {
    return place_vertices(cmd, xs, ys, 4, ws_axis_aligned_quad(xs, ys) != 0);
}

int ws_auto_ui_transform_rect(const WsUiCommand* cmd, int* x, int* y, int* w, int* h) {
    WsEngineView v;
    gpu_ws_engine_view(&v);
    if (!screen_transform(v)) return 0;
    if (tagged_anchor(v, x, 1, w)) return 1;
    if (!ws_ui_ready() || psx_ws_prim_is_tagged() || big_box(*x, *y, *x + *w, *y + *h)) return 0;
    const WsUiItem* it = ws_auto_ui_item(cmd);
    if (!it) return 0;
    const Map m = map_for(*it, v);
    if (m.s < 1.0) {
        // Both edges are mapped before the outputs are written, and the size is their difference,
        // so rectangles that share an edge still share it after scaling.
        const int32_t x0 = m.x(*x), x1 = m.x(*x + *w), y0 = m.y(*y), y1 = m.y(*y + *h);
        *x = x0;
        *y = y0;
        *w = x1 - x0 < 1 ? 1 : x1 - x0;
        *h = y1 - y0 < 1 ? 1 : y1 - y0;
    } else {
        *x = m.x(*x);
        *w = m.w(*w);
    }
    ws_ui_note_transform();
    return 1;
}

// Returns the new width, or 0 when the sprite is left alone; the width itself is passed by value,
// while x, y and h are changed in place.
int ws_sprt_fixed_transform(const WsUiCommand* cmd, int* x, int* y, int w, int* h) {
    WsEngineView v;
    gpu_ws_engine_view(&v);
    if (!screen_transform(v)) return 0;
    int32_t tag = 0;
    if (ws_tagged_anchor(&tag)) {
        *x = int32_t(tag + ui_place_rnd_div((int64_t(*x) - tag) * v.xnum, v.xden));
        const int64_t r = ui_place_rnd_div(int64_t(w) * v.xnum, v.xden);
        return int(r < 1 ? 1 : r);
    }
    int nw = w;
    if (ws_auto_ui_transform_rect(cmd, x, y, &nw, h)) return nw;
    if (!v.hud_sprt) return 0;
    // By the third of the screen the sprite's centre lies in.
    const int64_t dw = ws_disp_w(), t = 3 * (int64_t(w) + 2 * int64_t(*x));
    // At width 320, x = 200 and w = 16 give t = 1248, between 640 and 1280, so the sprite is
    // squeezed about 160.
    const int64_t a = t < 2 * dw ? 0 : t <= 4 * dw ? dw / 2 : dw;
    *x = int32_t(a + ui_place_rnd_div((int64_t(*x) - a) * v.xnum, v.xden));
    const int64_t r = ui_place_rnd_div(int64_t(w) * v.xnum, v.xden);
    return int(r < 1 ? 1 : r);
}
