// The texels a draw can reach, as the filters and the replacement look-up
// read them: sprite spans and triangles, forward and mirrored, inside one
// 256-texel block and across one.
#include <gtest/gtest.h>

#include <array>

#include "psx_texel_bounds.h"

namespace {

struct SpanCase {
    const char* name;
    int s, e;
    int lo, hi;
};

// s is the start and e an end that is not sampled: 10 to 20 reads 10 to 19, and 20 down to 10
// reads 20 to 11. Inside one block the result is relative to it, so 300 to 310 gives 300 - 256 =
// 44 up to 309 - 256 = 53.
const SpanCase kSpans[] = {
    {"forward leaves out the last texel", 10, 20, 10, 19},
    {"backward leaves out the first", 20, 10, 11, 20},
    {"no step keeps the one texel", 5, 5, 5, 5},
    {"up to the block's end stays in it", 0, 256, 0, 255},
    {"across a block gives the whole block", 250, 260, 0, 255},
    {"below zero crosses a block", -5, 3, 0, 255},
    {"a later block reads as its own texels", 300, 310, 44, 53},
};

TEST(TexelBounds, Spans) {
    for (const SpanCase& c : kSpans) {
        // No expected bound is negative, so -1 shows an output that was not written.
        int lo = -1, hi = -1;
        psx_texel_bounds_span(c.s, c.e, &lo, &hi);
        EXPECT_EQ(lo, c.lo) << c.name;
        EXPECT_EQ(hi, c.hi) << c.name;
    }
}

struct TriangleCase {
    const char* name;
    int x[3], y[3], u[3], v[3];
    bool perspective;
    std::array<int, 4> bounds;  // u min, v min, u max, v max
};

// A far texel is left out where a coordinate follows a single axis: with u going from 10 at x = 0
// to 0 at x = 10, column 10 is not drawn, so u stops at 1. Perspective, no area, or a u that
// changes along both axes keeps the whole range; v is judged on its own.
const TriangleCase kTriangles[] = {
    {"axis-aligned: the far texels are left out", {0, 10, 0}, {0, 0, 10}, {0, 10, 0}, {0, 0, 10}, false, {0, 0, 9, 9}},
    {"perspective weights keep the whole range", {0, 10, 0}, {0, 0, 10}, {0, 10, 0}, {0, 0, 10}, true, {0, 0, 10, 10}},
    {"mirrored u leaves out its first texel", {0, 10, 0}, {0, 0, 10}, {10, 0, 10}, {0, 0, 10}, false, {1, 0, 10, 9}},
    {"the other winding reads the same", {0, 0, 10}, {0, 10, 0}, {0, 0, 10}, {0, 10, 0}, false, {0, 0, 9, 9}},
    {"a rotated u keeps its range", {0, 10, 0}, {0, 0, 10}, {0, 10, 10}, {0, 0, 10}, false, {0, 0, 10, 9}},
    {"no area: nothing left out", {0, 5, 10}, {0, 5, 10}, {0, 10, 20}, {0, 0, 0}, false, {0, 0, 20, 0}},
    {"across a block gives the whole block",
     {0, 10, 0},
     {0, 0, 10},
     {250, 260, 250},
     {0, 0, 10},
     false,
     {0, 0, 255, 9}},
};

TEST(TexelBounds, Triangles) {
    for (const TriangleCase& c : kTriangles) {
        std::array<int, 4> b{-1, -1, -1, -1};
        psx_texel_bounds_triangle(c.x, c.y, c.u, c.v, c.perspective, b.data());
        EXPECT_EQ(b, c.bounds) << c.name;
    }
}

}  // namespace
