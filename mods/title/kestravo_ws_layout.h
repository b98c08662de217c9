// The widescreen plug-in's reading of the title's background layer: whether
// the map ends at the picture's edges (bounded), the rows that repeat a few
// columns (strips), and which map tile fills an 8x8 position in a margin.
// Pure over a tile lookup, so it is shown on synthetic maps.
#pragma once

#include <cstdint>
#include <functional>

namespace kestravo_ws {

// The layer as the title scrolls it; `tile` is the map's tile word at a
// world position (0 for an empty tile and at negative positions).
struct View {
    int32_t sx = 0, sy = 0;
    std::function<uint16_t(int32_t x, int32_t y)> tile;
    int32_t left() const { return sx & ~7; }  // L0: first visible column
    int32_t right() const { return (sx + 255) & ~7; }  // R0: last visible column
};

// 48 or more of the 60 samples in the columns just outside the picture are
// empty (never with scroll X below 8 or a negative scroll Y).
bool bounded(const View& v);

// Rows (from one above the first visible row) whose visible tiles repeat
// with a period of 3-6 columns; 0 where none was found.
struct Strips {
    uint8_t value[40] = {};
    int32_t y0 = 0;  // screen y of strip row 0
};
Strips detect_strips(const View& v);

// The tile word drawn at world (wx, wy) in a margin `margin` pixels wide:
// the map's own tile, or on a bounded map a tile taken from the columns the
// picture shows (counted in *filled).
uint16_t margin_tile(const View& v, bool is_bounded, const Strips& strips, int32_t margin, int32_t wx, int32_t wy,
                     uint32_t* filled);

// The copies of one drawing packet (its words after the tag, 2-15 of them)
// that continue a horizontally repeating layer into margins `margin`
// pixels wide: shifted 256 pixels left when its right end would show in the
// left margin, right when it would show in the right one. Polygons and
// rectangles only, with a size that matches their command; with `strips`
// (the pitch's depth) a packet lying inside a strip row's own band stays
// single. Returns 0-2 copies written to `out`, each `count` words.
int wrap_copies(const uint32_t* words, uint32_t count, int32_t margin, const Strips* strips, uint32_t out[2][15]);

}  // namespace kestravo_ws
