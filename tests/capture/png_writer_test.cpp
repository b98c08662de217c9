// The PNG writer's layout: signature, IHDR, one IDAT of stored deflate blocks
// of at most 65,535 bytes, IEND; the stream inflates back to the rows.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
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
        ASSERT_GT(png.size(), 57u);
        if (c.file_bytes) { EXPECT_EQ(png.size(), c.file_bytes); }
        EXPECT_EQ(be32(png, 16), uint32_t(c.w));
        EXPECT_EQ(be32(png, 20), uint32_t(c.h));
        const uint32_t idat = be32(png, 33);
        ASSERT_EQ(std::string(png.begin() + 37, png.begin() + 41), "IDAT");
        const std::vector<uint8_t> z(png.begin() + 41, png.begin() + 41 + idat);
        size_t at = 2;
        for (size_t b = 0; b < c.blocks.size(); ++b) {
            EXPECT_EQ(z[at], b + 1 == c.blocks.size() ? 1 : 0) << "BFINAL of block " << b;
            const uint32_t len = z[at + 1] | uint32_t(z[at + 2]) << 8;
            EXPECT_EQ(len, c.blocks[b]);
            EXPECT_EQ(uint16_t(z[at + 3] | z[at + 4] << 8), uint16_t(~len));
            at += 5 + len;
        }
        EXPECT_EQ(at + 4, z.size());
        std::vector<uint8_t> raw((size_t(c.w) * 3 + 1) * c.h);
        uLongf n = uLongf(raw.size());
        ASSERT_EQ(uncompress(raw.data(), &n, z.data(), uLong(z.size())), Z_OK);
        EXPECT_EQ(raw[0], 0);
        EXPECT_EQ(raw[1], rgb[0]);
        EXPECT_EQ(std::string(png.end() - 8, png.end() - 4), "IEND");
    }
}

}  // namespace
