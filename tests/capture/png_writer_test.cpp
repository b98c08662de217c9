// The PNG writer's layout: signature, IHDR, one IDAT of stored deflate blocks
// of at most 65,535 bytes, IEND; the stream inflates back to the rows. The
// packed form's rows come back through every filter it offers.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "psx_png.h"

namespace {

uint32_t be32(const std::vector<uint8_t>& v, size_t at) {
    return uint32_t(v[at]) << 24 | uint32_t(v[at + 1]) << 16 | uint32_t(v[at + 2]) << 8 | v[at + 3];
}

TEST(PngWriter, SizesAndStoredBlocks) {
    struct Case {
        const char* name;
        int w, h;
        size_t file_bytes;  // 0: not checked
        std::vector<uint32_t> blocks;  // LEN of each stored block
    };
    // For 2x2 the raw rows are 2 * (6 + 1) = 14 bytes. The zlib stream adds 2 + 5 + 4, making 25,
    // and the file is 8 + 25 + (12 + 25) + 12 = 82. A width of 21,845 gives 65,536 raw bytes, one
    // more than a stored block can hold.
    const Case cases[] = {
        {"2x2 is 82 bytes", 2, 2, 82, {14}},
        {"one row of 65,535 raw bytes plus its filter byte", 21845, 1, 0, {65535, 1}},
        {"1x1", 1, 1, 0, {4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> rgb(size_t(c.w) * c.h * 3);
        for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i * 7 + 3);
        const std::vector<uint8_t> png = psx_png_encode_rgb(rgb.data(), c.w, c.h);
        // Signature, IHDR, an empty IDAT and IEND take 8 + 25 + 12 + 12 = 57 bytes, so the fixed
        // offsets read below exist.
        ASSERT_GT(png.size(), 57u);
        if (c.file_bytes) { EXPECT_EQ(png.size(), c.file_bytes); }
        EXPECT_EQ(be32(png, 16), uint32_t(c.w));
        EXPECT_EQ(be32(png, 20), uint32_t(c.h));
        const uint32_t idat = be32(png, 33);
        ASSERT_EQ(std::string(png.begin() + 37, png.begin() + 41), "IDAT");
        const std::vector<uint8_t> z(png.begin() + 41, png.begin() + 41 + idat);
        // Starts after the 2-byte zlib header. A stored block has 5 bytes before its data: the
        // final flag, the length in little-endian order and the length's complement.
        size_t at = 2;
        for (size_t b = 0; b < c.blocks.size(); ++b) {
            EXPECT_EQ(z[at], b + 1 == c.blocks.size() ? 1 : 0) << "BFINAL of block " << b;
            const uint32_t len = z[at + 1] | uint32_t(z[at + 2]) << 8;
            EXPECT_EQ(len, c.blocks[b]);
            EXPECT_EQ(uint16_t(z[at + 3] | z[at + 4] << 8), uint16_t(~len));
            at += 5 + len;
        }
        // What remains after the last block is the 4-byte Adler-32 sum.
        EXPECT_EQ(at + 4, z.size());
        std::vector<uint8_t> raw((size_t(c.w) * 3 + 1) * c.h);
        uLongf n = uLongf(raw.size());
        ASSERT_EQ(uncompress(raw.data(), &n, z.data(), uLong(z.size())), Z_OK);
        EXPECT_EQ(raw[0], 0);
        EXPECT_EQ(raw[1], rgb[0]);
        EXPECT_EQ(std::string(png.end() - 8, png.end() - 4), "IEND");
    }
}

// The packed form's rows, inflated and unfiltered as a reader does, for each
// filter: the pixels come back; a flat picture packs far below its raw size.
std::vector<uint8_t> unpack(const std::vector<uint8_t>& png, int w, int h) {
    const uint32_t idat = be32(png, 33);
    EXPECT_EQ(std::string(png.begin() + 37, png.begin() + 41), "IDAT");
    const size_t stride = size_t(w) * 3;
    std::vector<uint8_t> raw((stride + 1) * h), rgb(stride * h);
    uLongf n = uLongf(raw.size());
    EXPECT_EQ(uncompress(raw.data(), &n, png.data() + 41, idat), Z_OK);
    for (size_t y = 0; y < size_t(h); ++y) {
        const uint8_t f = raw[y * (stride + 1)];
        for (size_t x = 0; x < stride; ++x) {
            // Left, above and upper left, taken from pixels already restored and not from the
            // filtered bytes. Neighbours outside the picture count as 0.
            const int a = x >= 3 ? rgb[y * stride + x - 3] : 0, b = y ? rgb[(y - 1) * stride + x] : 0,
                      c = x >= 3 && y ? rgb[(y - 1) * stride + x - 3] : 0;
            // The Paeth distances in short form: with p = a + b - c, the distance from p to a is
            // |b - c|. On a tie the order is a, b, c.
            const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
            const int pred = f == 1 ? a : f == 2 ? b : f == 4 ? (pa <= pb && pa <= pc ? a : pb <= pc ? b : c) : 0;
            // Filtering works modulo 256, so the cast drops the carry.
            rgb[y * stride + x] = uint8_t(raw[y * (stride + 1) + 1 + x] + pred);
        }
    }
    return rgb;
}

TEST(PngWriter, PackedRowsComeBackForEveryFilter) {
    const int w = 37, h = 23;
    std::vector<uint8_t> noisy(size_t(w) * h * 3), flat(noisy.size());
    for (size_t i = 0; i < noisy.size(); ++i) {
        noisy[i] = uint8_t(i * 2654435761u >> 13);
        // i / 3 / w is the row number, so a row holds one value throughout and the last row has 22
        // * 8 = 176.
        flat[i] = uint8_t((i / 3 / w) * 8);  // one colour a row
    }
    // Both buffers are used again for each call, so bytes left from a larger result would show in
    // the next one.
    std::vector<uint8_t> png, rows;
    for (int filter : {0, 1, 2, 4}) {
        SCOPED_TRACE(filter);
        for (const std::vector<uint8_t>* pic : {&noisy, &flat}) {
            ASSERT_TRUE(psx_png_encode_rgb_packed_into(png, rows, pic->data(), w, h, {filter, 1, 0}));
            EXPECT_EQ(be32(png, 16), uint32_t(w));
            EXPECT_EQ(png[28], 0) << "no interlace";
            EXPECT_EQ(unpack(png, w, h), *pic);
            EXPECT_EQ(std::string(png.end() - 8, png.end() - 4), "IEND");
        }
        // The flat picture comes second in the inner loop, so png holds its result here. It must
        // stay below 2,553 / 4 = 638 bytes.
        EXPECT_LT(png.size(), flat.size() / 4) << "the flat picture packs";
    }
    EXPECT_TRUE(psx_png_encode_rgb_packed_into(png, rows, flat.data(), w, h, kPsxPngCapture));
    EXPECT_FALSE(psx_png_encode_rgb_packed_into(png, rows, flat.data(), w, h, {3, 1, 0})) << "Average is not offered";
    EXPECT_FALSE(psx_png_encode_rgb_packed_into(png, rows, flat.data(), 0, h, {0, 1, 0}));
}

}  // namespace
