// The PNG writer: 8-bit RGB, one IDAT. The plain form stores the rows in
// uncompressed deflate blocks, so writing a picture costs no compression
// time; the packed form filters every row one way and deflates them at a
// chosen level, for pictures that are kept (captures). Chunk CRCs and the
// stream come from zlib.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

// Encodes rows of width*3 bytes, top row first. Empty for a bad size.
std::vector<uint8_t> psx_png_encode_rgb(const uint8_t* rgb, int width, int height);
// The same bytes into `out`, whose storage is reused; false (empty) for a bad size.
bool psx_png_encode_rgb_into(std::vector<uint8_t>& out, const uint8_t* rgb, int width, int height);

// How the packed form encodes: the row filter (0 none, 1 Sub, 2 Up, 4 Paeth)
// and zlib's level and strategy.
struct PsxPngPacking {
    int filter;
    int level;
    int strategy;
};
// The capture's choice, by measurement on the demo's frames (kestravo_bench
// BM_PngPack): unfiltered rows at zlib's level 1 and default strategy, a
// twentieth of the raw size at the least time; filters and higher levels
// cost more time for a few percent.
constexpr PsxPngPacking kPsxPngCapture = {0, 1, 0};
// Encodes as psx_png_encode_rgb_into does, the rows packed; `rows` is the
// filtered rows' storage, reused. False (empty) for a bad size or filter.
bool psx_png_encode_rgb_packed_into(std::vector<uint8_t>& out, std::vector<uint8_t>& rows, const uint8_t* rgb,
                                    int width, int height, const PsxPngPacking& how);
// Writes the encoded image to an open file; false on a short write.
bool psx_png_write_rgb(FILE* f, const uint8_t* rgb, int width, int height);
