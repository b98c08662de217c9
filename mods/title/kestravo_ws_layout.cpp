// The widescreen plug-in's reading of the title's background layer.
#include "kestravo_ws_layout.h"

#include <climits>

namespace kestravo_ws {

namespace {

// Decides what the margins beside the picture show. bounded tells whether the map ends at the
// picture's edges, detect_strips finds rows that repeat with a short period, margin_tile uses both
// to choose a tile for a margin position, and wrap_copies shifts drawing commands by 256 pixels.
// Strip rows are counted from the tile row above the picture, and both users of Strips depend on
// that origin. floor_div rounds down, so positions left of an origin keep their order: -1 by 8
// gives -1, not 0.
int32_t floor_div(int32_t a, int32_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
// For a positive b the result is 0 to b - 1: -3 and 5 give 2.
int32_t floor_mod(int32_t a, int32_t b) { return a - floor_div(a, b) * b; }

uint16_t tile(const View& v, int32_t x, int32_t y) { return x < 0 || y < 0 ? 0 : v.tile(x, y); }

}  // namespace

bool bounded(const View& v) {
    // Negative positions read as empty, so close to the world's left or top they would pass for
    // the end of the map.
    if (v.sx < 8 || v.sy < 0) return false;
    const int32_t left = v.left() - 8, right = v.right() + 8;
    int empty = 0;
    for (int r = 0; r < 30; ++r) {
        const int32_t y = v.sy + 8 * r;
        empty += tile(v, left, y) == 0;
        empty += tile(v, right, y) == 0;
    }
    // Of the 60 samples, two for each row, up to 12 may hold a tile.
    return empty >= 48;
}

Strips detect_strips(const View& v) {
    Strips s;
    const int32_t t = floor_div(v.sy, 8), last = floor_div(v.sy + 239, 8);
    const int32_t l0 = v.left(), g = (v.right() - l0) / 8;
    uint8_t row[40] = {};
    int count[7] = {}, first[7], final[7];
    for (int k = 1; k < 40; ++k) {
        // Index 1 is the first visible row; index 0 is the row above it, which this scan does not
        // visit.
        const int32_t r = t - 1 + k;
        if (r < t || r > last) continue;
        const int32_t y = r * 8;
        const uint16_t a = tile(v, l0 + 8, y);
        if (!a) continue;
        for (int32_t c = g; c >= g - 3; --c)
            if (tile(v, l0 + 8 * c, y) == a) {
                // The second column's tile is looked for in the last four columns: a match in the
                // last one gives 3, three columns before it gives 6.
                row[k] = uint8_t(g + 3 - c);
                break;
            }
        if (const int value = row[k]) {
            if (!count[value]++) first[value] = k;
            final[value] = k;
        }
    }
    int best = 0;
    // count[0] stays 0, so best 0 means no strip was found. On a tie the shorter period wins.
    for (int value = 3; value <= 6; ++value)
        if (count[value] > count[best]) best = value;
    // At least four rows must agree. The whole span between the first and last of them then gets
    // the period, including rows that matched nothing or another value.
    if (best && count[best] > 3)
        for (int k = first[best]; k <= final[best]; ++k) s.value[k] = uint8_t(best);
    // The screen y of value[0]: v.sy 13 gives t 1 and y0 -13.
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
    // Tiles outwards from the edge, 0 for the nearest.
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
            // Margin 40 gives w 6: d 0 takes the column five in from the edge and d 5 the edge
            // itself, so the columns keep their order instead of being mirrored, and d 6 starts
            // over.
            const int32_t w = (margin + 15) / 8;
            source = edge - 8 * side * (w - 1 - d % w);  // the columns next to the edge, repeated
        }
    }
    return source < 0 || wy < 0 ? 0 : tile(v, source, wy);
}

namespace {

// Word indexes of a drawing command's vertices (0 when it is not one the
// wrap copies), and a rectangle's width.
uint32_t vertex_words(const uint32_t* w, uint32_t count, uint32_t at[4], int32_t* rect_width) {
    const uint32_t op = w[0] >> 24;
    *rect_width = 0;
    if (op >= 0x20 && op <= 0x3F) {
        const uint32_t nv = (op & 0x08) ? 4 : 3, textured = (op >> 2) & 1, shaded = (op >> 4) & 1;
        // The count must match exactly, 9 words for a textured quad or 6 for a shaded triangle, so
        // a packet with further commands is refused.
        if (count != 1 + nv * (1 + textured) + (shaded ? nv - 1 : 0)) return 0;
        uint32_t i = 1;
        for (uint32_t v = 0; v < nv; ++v) {
            if (shaded && v) ++i;  // the vertex's colour
            at[v] = i++;
            i += textured;
        }
        return nv;
    }
    if (op >= 0x60 && op <= 0x7F) {
        const uint32_t textured = (op >> 2) & 1, size = (op >> 3) & 3;
        if (count != 2 + textured + (size == 0 ? 1 : 0)) return 0;
        at[0] = 1;
        *rect_width = size == 1 ? 1 : size == 2 ? 8 : size == 3 ? 16 : int32_t(w[count - 1] & 0x3FF);
        return 1;
    }
    return 0;
}

}  // namespace

int wrap_copies(const uint32_t* words, uint32_t count, int32_t margin, const Strips* strips, uint32_t out[2][15]) {
    if (count < 2 || count > 15) return 0;
    uint32_t at[4];
    int32_t width = 0;
    const uint32_t nv = vertex_words(words, count, at, &width);
    if (!nv) return 0;
    int32_t xmin = INT32_MAX, xmax = INT32_MIN;
    for (uint32_t v = 0; v < nv; ++v) {
        const int32_t x = int16_t(words[at[v]] & 0xFFFF);
        xmin = x < xmin ? x : xmin;
        xmax = x > xmax ? x : xmax;
    }
    // A rectangle has one vertex, so its right edge comes from the width: x 250 and width 16 end
    // at 265.
    if (width > 0) xmax = xmin + width - 1;
    if (strips) {
        const int32_t row = int16_t(words[at[0]] >> 16) - strips->y0;
        if (row >= 0 && row <= 319) {
            const int32_t v = strips->value[row / 8];
            // On a strip row, a primitive at least one period away from both sides is not
            // repeated: with v 5, one that lies within x 40 to 215.
            if (v > 0 && xmin >= 8 * v && xmax <= 255 - 8 * v) return 0;
        }
    }
    int copies = 0;
    auto copy = [&](int32_t shift) {
        for (uint32_t i = 0; i < count; ++i) out[copies][i] = words[i];
        for (uint32_t v = 0; v < nv; ++v) {
            const uint32_t w = words[at[v]];
            out[copies][at[v]] = (w & 0xFFFF0000u) | uint16_t(int32_t(int16_t(w & 0xFFFF)) + shift);
        }
        ++copies;
    };
    // With margin 40, a primitive from 220 to 235 gets a copy at -36 to -21, and one from 0 to 255
    // gets both copies.
    if (xmax - 256 >= -margin) copy(-256);
    if (xmax + 256 >= -margin && xmin + 256 <= 255 + margin) copy(256);
    return copies;
}

}  // namespace kestravo_ws
