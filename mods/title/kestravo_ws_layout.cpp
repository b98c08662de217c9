// The widescreen plug-in's reading of the title's background layer.
#include "kestravo_ws_layout.h"

namespace kestravo_ws {

namespace {

int32_t floor_div(int32_t a, int32_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
int32_t floor_mod(int32_t a, int32_t b) { return a - floor_div(a, b) * b; }

uint16_t tile(const View& v, int32_t x, int32_t y) { return x < 0 || y < 0 ? 0 : v.tile(x, y); }

}  // namespace

bool bounded(const View& v) {
    if (v.sx < 8 || v.sy < 0) return false;
    const int32_t left = v.left() - 8, right = v.right() + 8;
    int empty = 0;
    for (int r = 0; r < 30; ++r) {
        const int32_t y = v.sy + 8 * r;
        empty += tile(v, left, y) == 0;
        empty += tile(v, right, y) == 0;
    }
    return empty >= 48;
}

Strips detect_strips(const View& v) {
    Strips s;
    const int32_t t = floor_div(v.sy, 8), last = floor_div(v.sy + 239, 8);
    const int32_t l0 = v.left(), g = (v.right() - l0) / 8;
    uint8_t row[40] = {};
    int count[7] = {}, first[7], final[7];
    for (int k = 1; k < 40; ++k) {
        const int32_t r = t - 1 + k;
        if (r < t || r > last) continue;
        const int32_t y = r * 8;
        const uint16_t a = tile(v, l0 + 8, y);
        if (!a) continue;
        for (int32_t c = g; c >= g - 3; --c)
            if (tile(v, l0 + 8 * c, y) == a) {
                row[k] = uint8_t(g + 3 - c);
                break;
            }
        if (const int value = row[k]) {
            if (!count[value]++) first[value] = k;
            final[value] = k;
        }
    }
    int best = 0;
    for (int value = 3; value <= 6; ++value)
        if (count[value] > count[best]) best = value;
    if (best && count[best] > 3)
        for (int k = first[best]; k <= final[best]; ++k) s.value[k] = uint8_t(best);
    s.y0 = (t - 1) * 8 - v.sy;
    return s;
}

uint16_t margin_tile(const View& v, bool is_bounded, const Strips& strips, int32_t margin, int32_t wx, int32_t wy,
                     uint32_t* filled) {
    const uint16_t own = tile(v, wx, wy);
    if (!is_bounded || own) return own;
    const int32_t l0 = v.left(), r0 = v.right();
    if (wx >= l0 && wx <= r0) return 0;
    if (filled) ++*filled;
    const int32_t side = wx < l0 ? -1 : 1, edge = wx < l0 ? l0 : r0;
    const int32_t d = (wx < l0 ? l0 - wx : wx - r0) / 8 - 1;
    int32_t source = edge;
    const int32_t k = floor_div(wy, 8) - (floor_div(v.sy, 8) - 1);
    if (k >= 0 && k < 40 && strips.value[k] > 0) {
        // A strip row repeats its own period into the margin.
        source = l0 + 8 * floor_mod(floor_div(wx - l0, 8), strips.value[k]);
    } else {
        const uint16_t a = tile(v, edge, wy), b = tile(v, edge - 8 * side, wy), c = tile(v, edge - 16 * side, wy),
                       e = tile(v, edge - 24 * side, wy);
        if (c == a && e == b) {
            source = d % 2 ? edge : edge - 8 * side;  // an alternating pair at the edge
        } else if (b != a) {
            const int32_t w = (margin + 15) / 8;
            source = edge - 8 * side * (w - 1 - d % w);  // the columns next to the edge, repeated
        }
    }
    return source < 0 || wy < 0 ? 0 : tile(v, source, wy);
}

}  // namespace kestravo_ws
