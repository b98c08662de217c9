// A replacement staged for one software draw: its pixels, nearest-sampled
// at texel resolution, take the place of the title's texels; alpha below 128
// is transparent, opaque black stays visible and the title texel's
// semi-transparency bit is kept.
#include <gtest/gtest.h>

#include "psx_hd_texture_records.h"
#include "sw_fixture.h"

namespace {

class SwReplacement : public SwTest {
  protected:
    void SetUp() override {
        SwTest::SetUp();
        gr_init(vram.data());
        gr_set_color_modulation(16, 16, 16, 1);
        // A 4-bit page at 640: every texel palette entry 1 (semi bit set).
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 4; ++x) px(640 + x, y) = 0x1111;
        px(1, 500) = 0x8001;
    }
    void draw(uint16_t texpage) { gr_draw_textured_rect(0, 0, 16, 16, 0, 0, 0, 500, texpage); }
};

TEST_F(SwReplacement, PixelsTakeThePlaceOfTheTitlesTexels) {
    // 2x2: red, transparent / black, green at alpha 200; over 16x16 texels.
    const uint8_t rgba[16] = {255, 0, 0, 255, 9, 9, 9, 0, 0, 0, 0, 255, 0, 255, 0, 200};
    GpuHdTextureImage image{};
    image.pixels = rgba;
    image.width = image.height = 2;
    image.stride = 8;
    image.span_u = image.span_v = 16;
    const uint16_t texpage = 10;  // page 640, 4-bit
    const uint16_t staged = sw_stage_replacement(&image, texpage, 0, 500);
    EXPECT_EQ((staged >> 7) & 3, 2) << "the draw reads direct texels";
    draw(staged);
    sw_unstage_replacement();
    struct Case {
        const char* name;
        int x, y;
        uint16_t want;
    } cases[] = {
        {"red, with the title's semi bit", 2, 2, 0x801F},
        {"transparent", 10, 2, 0x0000},
        {"opaque black is not transparent", 2, 10, 0x8421},
        {"alpha 200 is opaque", 10, 10, 0x83E0},
    };
    for (const Case& c : cases) EXPECT_EQ(px(c.x, c.y), c.want) << c.name;
    // Unstaged, the same draw shows the title's texels again.
    draw(texpage);
    EXPECT_EQ(px(10, 2), 0x8001);
    EXPECT_EQ(sw_stage_replacement(nullptr, texpage, 0, 500), texpage) << "nothing to stage";
}

}  // namespace
