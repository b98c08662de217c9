// Emoji sequences found in UTF-8 text, and the flag sheet's cells.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "morvek_emoji.h"

namespace {

// Encodes one code point by hand, choosing one to four bytes by its range: 0xA9 becomes C2 A9, and
// 0x1F600 becomes F0 9F 98 80. Nothing is validated, so callers must pass real code points.
std::string u8(char32_t c) {
    std::string s;
    if (c < 0x80) s += char(c);
    else if (c < 0x800) s += char(0xC0 | (c >> 6)), s += char(0x80 | (c & 0x3F));
    else if (c < 0x10000)
        s += char(0xE0 | (c >> 12)), s += char(0x80 | ((c >> 6) & 0x3F)), s += char(0x80 | (c & 0x3F));
    else
        s += char(0xF0 | (c >> 18)), s += char(0x80 | ((c >> 12) & 0x3F)), s += char(0x80 | ((c >> 6) & 0x3F)),
            s += char(0x80 | (c & 0x3F));
    return s;
}

std::string seq(std::initializer_list<char32_t> cps) {
    std::string s;
    for (char32_t c : cps) s += u8(c);
    return s;
}

}  // namespace

TEST(EmojiScan, FindsEachKindOfSequenceWithItsExactLength) {
    // Six code points of four bytes each, 24 bytes, with no terminator, so two rows can share it:
    // adding 0xE007F gives one 28-byte match, while without it only the flag's own 4 bytes count.
    const std::string tags = seq({0x1F3F4, 0xE0067, 0xE0062, 0xE0065, 0xE006E, 0xE0067});
    // start and length count bytes, not code points: thumbs up, FE0F and a skin tone make 4 + 3 +
    // 4 = 11.
    struct Case {
        const char* what;
        std::string text;
        bool found;
        size_t start, length;
    } cases[] = {
        {"lone skin tone", seq({0x1F3FB}), true, 0, 4},
        {"two skin tones: the second is not attached", seq({0x1F3FB, 0x1F3FC}), true, 0, 4},
        {"thumbs up, FE0F, skin tone", seq({0x1F44D, 0xFE0F, 0x1F3FD}), true, 0, 11},
        {"black flag tag run", tags + u8(0xE007F), true, 0, 28},
        {"tag run without its terminator", tags, true, 0, 4},
        {"copyright alone is text", seq({0xA9}), false, 0, 0},
        {"copyright with FE0F", seq({0xA9, 0xFE0F}), true, 0, 5},
        {"copyright with FE0F and a skin tone", seq({0xA9, 0xFE0F, 0x1F3FB}), true, 0, 9},
        {"keycap", "#" + u8(0x20E3), true, 0, 4},
        {"# FE0F without the keycap", "#" + u8(0xFE0F), false, 0, 0},
        {"three regional indicators: the first pair", seq({0x1F1EF, 0x1F1F5, 0x1F1FA}), true, 0, 8},
        {"man, ZWJ and a letter", seq({0x1F468, 0x200D}) + "a", true, 0, 4},
        {"ZWJ family", seq({0x1F468, 0x200D, 0x1F469, 0x200D, 0x1F467}), true, 0, 18},
        {"after text", "ab" + u8(0x1F600) + "c", true, 2, 4},
        {"after a stray byte", "\xFF" + u8(0x1F600), true, 1, 4},
        {"heart alone is text", seq({0x2764}), false, 0, 0},
        {"heart with FE0F", seq({0x2764, 0xFE0F}), true, 0, 6},
    };
    for (const Case& c : cases) {
        // No row expects 99, so a match reported without writing its outputs fails the comparisons
        // below.
        size_t start = 99, length = 99;
        const int found = morvek_emoji_scan(c.text.data(), c.text.size(), 0, &start, &length);
        EXPECT_EQ(found != 0, c.found) << c.what;
        // The zeros in the rows that expect no match are only fillers and are not compared.
        if (c.found && found) {
            EXPECT_EQ(start, c.start) << c.what;
            EXPECT_EQ(length, c.length) << c.what;
        }
    }
    size_t s, n;
    EXPECT_EQ(morvek_emoji_scan(nullptr, 4, 0, &s, &n), 0);
}

TEST(EmojiScan, TheBackendIsNoneAndAPremultipliedPictureBecomesStraight) {
    // These expectations hold only in a build whose backend is "none"; there an ordinary emoji
    // yields no picture and the bitmap stays empty.
    EXPECT_STREQ(morvek_emoji_backend_name(), "none");
    EXPECT_EQ(morvek_emoji_backend_available(), 0);
    const std::string smile = u8(0x1F600);
    MorvekEmojiBitmap bm{};
    EXPECT_EQ(morvek_emoji_render(smile.data(), smile.size(), 24, &bm), 0);
    EXPECT_EQ(bm.pixels, nullptr);
    // B G R A: opaque only swaps; half alpha is divided back out.
    uint8_t px[8] = {10, 20, 30, 255, 64, 32, 16, 128};
    // The count is in pixels, not bytes. In the second pixel red is 16 * 255 / 128 = 31.875, cut
    // down to 31, and the channel order turns from BGRA to RGBA.
    morvek_emoji_bgra_to_straight(px, 2);
    const uint8_t want[8] = {30, 20, 10, 255, 31, 63, 127, 128};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(px[i], want[i]) << i;
}

TEST(EmojiFlags, ASheetOf2600IsAGridOf100PixelCellsAndAnOddWidthIsRefused) {
    const int W = 2600;
    // 2600 / 26 letters gives 100-pixel cells. The zero fill leaves every cell transparent except
    // the one painted below, at x 1500, y 900.
    std::vector<uint8_t> sheet(size_t(W) * W * 4, 0);
    // JP: row J, column P, a red cell.
    const int cx = ('P' - 'A') * 100, cy = ('J' - 'A') * 100;
    for (int y = cy; y < cy + 100; ++y)
        for (int x = cx; x < cx + 100; ++x) {
            uint8_t* p = &sheet[(size_t(y) * W + x) * 4];
            p[0] = 200, p[1] = 10, p[2] = 20, p[3] = 255;
        }
    // The loader hands back no handle: the sheet is shared state that the flag calls below read,
    // so loading must come first.
    ASSERT_EQ(morvek_emoji_flags_load_rgba(sheet.data(), W, W), 1);
    EXPECT_TRUE(morvek_emoji_flags_available());
    EXPECT_TRUE(morvek_emoji_flags_has('j', 'P'));
    // The US cell lies within the grid but was left blank, which counts as having no flag.
    EXPECT_FALSE(morvek_emoji_flags_has('U', 'S'));
    EXPECT_FALSE(morvek_emoji_flags_has('1', 'P'));
    MorvekEmojiBitmap bm{};
    ASSERT_EQ(morvek_emoji_flags_render('J', 'P', 24, &bm), 1);
    EXPECT_EQ(bm.width, 24);
    EXPECT_EQ(bm.height, 24);
    // The cell is one flat colour, so shrinking it from 100 to 24 pixels keeps its red at 200.
    EXPECT_EQ(bm.pixels[0], 200);
    EXPECT_EQ(bm.pixels[3], 255);
    morvek_emoji_free(&bm);
    // Freeing also clears the pointer, so bm can be reused for the next render.
    EXPECT_EQ(bm.pixels, nullptr);
    // The flag pair renders from the sheet even without a colour font.
    const std::string jp = seq({0x1F1EF, 0x1F1F5});
    char a = 0, b = 0;
    // Regional indicators count from 0x1F1E6: 0x1F1EF is 9 further, J, and 0x1F1F5 is 15 further,
    // P.
    EXPECT_EQ(morvek_emoji_flags_code(jp.data(), jp.size(), &a, &b), 1);
    EXPECT_EQ(a, 'J');
    EXPECT_EQ(b, 'P');
    ASSERT_EQ(morvek_emoji_render(jp.data(), jp.size(), 16, &bm), 1);
    morvek_emoji_free(&bm);

    // 2601 is not a multiple of 26. The buffer is full size, so the refusal is about the width and
    // not missing data.
    std::vector<uint8_t> odd(size_t(2601) * 2600 * 4, 0);
    EXPECT_EQ(morvek_emoji_flags_load_rgba(odd.data(), 2601, 2600), 0);
    EXPECT_TRUE(morvek_emoji_flags_has('J', 'P'));  // the old sheet stays
}
