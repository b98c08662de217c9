// Composing a draw from pieces: the box must stay inside VRAM (a page at
// x 960 holds 256 4-bit texels but only 128 8-bit ones), and a piece is
// painted over its cover with the title's texels around it.
#include <gtest/gtest.h>

#include <vector>

#include "hdtex/hd_composition.h"

namespace {

TEST(HdComposition, TheBoxStaysInsideVram) {
    struct Case {
        const char* name;
        uint8_t mode;
        uint8_t max_u;
        bool composed;
    } cases[] = {
        {"4-bit page at 960, all 256 texels", 0, 255, true},
        {"8-bit page at 960, all 256 texels leave VRAM", 1, 255, false},
        {"8-bit page at 960, its first 128 texels", 1, 127, true},
    };
    std::vector<uint16_t> vram(524288, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HdTextureDrawQuery q{};
        q.page_x = 960;
        q.colour_mode = c.mode;
        q.max_u = c.max_u;
        q.clut_y = 500;
        q.vram = vram.data();
        q.vram_words = vram.size();
        HdComposition out;
        EXPECT_EQ(hd_compose(q, nullptr, nullptr, 0, false, &out), c.composed);
        if (c.composed) { EXPECT_EQ(out.width, uint32_t(c.max_u) + 1); }
    }
}

TEST(HdComposition, APieceCoversOnlyItsPart) {
    std::vector<uint16_t> vram(524288, 0);
    vram[960] = 0x1111;  // texels 0..3 of line 0: palette entry 1
    vram[961] = 0x1111;  // texels 4..7
    vram[500 * 1024 + 1] = 0x001F;  // entry 1: red
    const std::vector<uint8_t> green = {0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255};
    HdTextureDrawQuery q{};
    q.page_x = 960;
    q.max_u = 7;
    q.clut_y = 500;
    q.vram = vram.data();
    q.vram_words = vram.size();
    YamlTextureMatch piece{};
    piece.span_u = piece.cover_w = 4;
    piece.span_v = piece.cover_h = 1;
    const HdTexturePixels image{green.data(), 4, 1, 16, nullptr};
    HdComposition out;
    ASSERT_TRUE(hd_compose(q, &piece, &image, 1, false, &out));
    ASSERT_EQ(out.width, 8u);
    ASSERT_EQ(out.height, 1u);
    for (int x = 0; x < 8; ++x) {
        SCOPED_TRACE(x);
        const uint8_t* p = &out.pixels[size_t(x) * 4];
        EXPECT_EQ(p[0], x < 4 ? 0 : 255);
        EXPECT_EQ(p[1], x < 4 ? 255 : 0);
    }
}

}  // namespace
