// A small MDEC bitstream encoder for tests and benchmarks: colour space
// conversion, forward DCT, quantisation and run-length coding of pictures
// into the halfword stream the MDEC decode command takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct MdecTestEncoder {
    uint8_t quant_luma[64];  // by zigzag position
    uint8_t quant_chroma[64];
    int qscale;  // per-block quantiser scale (1..63)
};

// Standard scale table as uploaded by the set-scale command (row = frequency).
void mdec_test_standard_scale(int16_t out[64]);
// Default tables: flat fine quantisation, good for high-PSNR round trips.
MdecTestEncoder mdec_test_encoder_default();

// One 16x16 RGB macroblock (row-major, 3 bytes a pixel, `stride` bytes a row)
// appended as six run-length coded blocks (Cr, Cb, Y1..Y4).
void mdec_test_encode_macroblock(const MdecTestEncoder& enc, const uint8_t* rgb, int stride,
                                 std::vector<uint16_t>& out);
// One 8x8 block of signed samples (-128..127, row-major) with table q.
void mdec_test_encode_block(const int16_t* samples, const uint8_t* q, int qscale, std::vector<uint16_t>& out);

// Whole-picture helpers: width and height multiples of 16, macroblocks in
// row-major order.
std::vector<uint16_t> mdec_test_encode_picture(const MdecTestEncoder& enc, const uint8_t* rgb, int width, int height);
// Makes a smooth synthetic test picture (gradients and soft shapes).
std::vector<uint8_t> mdec_test_make_picture(int width, int height);

// Drives the MDEC ports: uploads tables, decodes `stream` (padded to words)
// at 15-bit (depth 3) or 24-bit (depth 2) and returns the output bytes.
void mdec_test_upload_tables(const MdecTestEncoder& enc, const int16_t* scale);
// Read through the port, colour macroblocks come as their four 8x8 blocks:
// the result is put back into 16x16 picture order, as a program's copy loop
// (or DMA1) would.
std::vector<uint8_t> mdec_test_decode(const std::vector<uint16_t>& stream, int depth, bool use_dma);
// The whole macroblocks of `v` from byte `from` on, read through the port at
// `depth` (2 24-bit, 3 15-bit; other depths are left alone), into picture
// order.
void mdec_test_unblock(std::vector<uint8_t>& v, size_t from, int depth);
// Peak signal-to-noise ratio of a decoded picture against the source, both
// as 8-bit RGB.
double mdec_test_psnr(const uint8_t* a, const uint8_t* b, size_t bytes);
