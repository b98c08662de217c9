// The one PNG writer: 8-bit RGB, one IDAT of stored (uncompressed) deflate
// blocks, so writing a frame costs no compression time. Chunk CRCs and the
// stream's Adler-32 come from zlib.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

// Encodes rows of width*3 bytes, top row first. Empty for a bad size.
std::vector<uint8_t> psx_png_encode_rgb(const uint8_t* rgb, int width, int height);
// The same bytes into `out`, whose storage is reused; false (empty) for a bad size.
bool psx_png_encode_rgb_into(std::vector<uint8_t>& out, const uint8_t* rgb, int width, int height);
// Writes the encoded image to an open file; false on a short write.
bool psx_png_write_rgb(FILE* f, const uint8_t* rgb, int width, int height);
