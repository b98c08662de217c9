// The native text library: strict UTF-8, the catalog's rules, word wrapping
// into the title's lines and pages, and accents drawn into a free font cell.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "psx_native_text.h"

using namespace PSXMorvekV4;

namespace {

// The entries are pasted in as raw JSON, so the caller puts the commas between them.
std::string catalog(const std::string& language, const std::string& entries) {
    return R"({"schema":1,"language":")" + language + R"(","entries":[)" + entries + "]}";
}
// The default hash has the right form but does not belong to "Hola". Loading it succeeds, so load
// judges the form alone.
std::string entry(const std::string& id, const std::string& sha = std::string(64, 'a')) {
    return R"({"id":")" + id + R"(","original":"Hola","translation":"Hello","source_sha256":")" + sha + "\"}";
}

}  // namespace

TEST(NativeText, StrictUtf8RefusesEachMalformedForm) {
    // C0 cannot start a character, E0 80 80 is an overlong form of zero, ED A0 80 is the surrogate
    // U+D800 and F4 90 80 80 is U+110000, one past the last code point. A NUL is refused too; its
    // text needs an explicit length. Characters decoded before the fault stay in the output, as
    // the counts of 1 show.
    const struct {
        std::string text;
        const char* error;  // empty: decoded
        size_t decoded;
    } cases[] = {
        {"ab\xC3\xA9", "", 3},
        {"\xC0\x80", "Invalid UTF-8 text", 0},
        {"a\xE0\x80\x80", "Invalid Unicode scalar", 1},
        {"\xED\xA0\x80", "Invalid Unicode scalar", 0},
        {"\xF4\x90\x80\x80", "Invalid Unicode scalar", 0},
        {"\xE2\x82", "Truncated UTF-8 text", 0},
        {"\xC3\x41", "Invalid UTF-8 continuation", 0},
        {std::string("a\0b", 3), "Invalid UTF-8 text", 1},
    };
    for (const auto& c : cases) {
        std::vector<uint32_t> out;
        std::string err;
        EXPECT_EQ(native_text_utf8(c.text, out, err), !*c.error) << c.error;
        EXPECT_EQ(err, c.error);
        EXPECT_EQ(out.size(), c.decoded) << c.error;
    }
}

TEST(NativeText, TheCatalogLoadsWholeOrNotAtAll) {
    NativeTextCatalog cat;
    std::string err;
    ASSERT_TRUE(cat.load(catalog("en", entry("a") + "," + entry("b")), "en", err)) << err;
    EXPECT_EQ(cat.size(), 2u);
    ASSERT_NE(cat.find("b"), nullptr);
    EXPECT_EQ(cat.find("b")->translation, "Hello");
    EXPECT_EQ(cat.find("c"), nullptr);
    EXPECT_TRUE(cat.load(catalog("en", entry("a")), "", err)) << "no language asked: the file's";
    const struct {
        std::string text, language, error;
    } refusals[] = {
        {catalog("en", entry("a")), "fr", "Expected native-text schema 1 and the selected language"},
        {R"({"schema":2,"language":"en","entries":[]})", "", "Expected native-text schema 1 and the selected language"},
        {catalog("en", entry("a") + "," + entry("a")), "en", "Invalid or duplicate translation ID: a"},
        {catalog("en", entry("a", std::string(64, 'A'))), "en", "Missing source SHA-256: a"},
        {catalog("en", entry(std::string(161, 'x'))), "en",
         "Invalid or duplicate translation ID: " + std::string(161, 'x')},
        {catalog("en", R"({"id":"u","original":"\u00e9","translation":"\ud800","source_sha256":")" +
                           std::string(64, '0') + "\"}"),
         "en", ""},
    };
    // When the first refusal comes, the catalog still holds an entry from the load above. A size
    // of 0 shows that a failed load drops the old content too.
    for (const auto& r : refusals) {
        EXPECT_FALSE(cat.load(r.text, r.language, err)) << r.error;
        if (!r.error.empty()) { EXPECT_EQ(err, r.error); }
        EXPECT_EQ(cat.size(), 0u) << "a refusal leaves the catalog empty";
    }
    EXPECT_FALSE(cat.load("{not json", "", err));
    EXPECT_FALSE(err.empty()) << "the parser's message";
}

TEST(NativeText, MessagesWrapAtTheLineWidthAndMarkTheirEnds) {
    const std::map<uint32_t, uint16_t> glyphs = {{'a', 1}, {'b', 2}, {'c', 3}, {'d', 4}, {'e', 5}};
    NativeTextLayout layout;
    layout.line_width = 6;
    layout.lines_per_page = 2;
    layout.space_glyph = 0x20;
    layout.line_bits = 0x1000;
    layout.page_bits = 0x2000;
    layout.end_bits = 0x4000;
    layout.glyph_bits = 0x100;
    std::vector<uint16_t> out;
    std::string err;
    ASSERT_TRUE(native_text_encode("abc de", glyphs, layout, out, err)) << err;
    // Each glyph is ORed with glyph_bits: 'a' gives 0x101 and the space 0x120. The last one also
    // takes page_bits and end_bits, so 5 becomes 0x6105.
    EXPECT_EQ(out, (std::vector<uint16_t>{0x101, 0x102, 0x103, 0x120, 0x104, 0x6105}));
    layout.line_width = 5;
    ASSERT_TRUE(native_text_encode("abc de", glyphs, layout, out, err)) << err;
    // Six characters do not fit in 5. The space is dropped and its line_bits go onto the glyph
    // before it: 3 becomes 0x1103.
    EXPECT_EQ(out, (std::vector<uint16_t>{0x101, 0x102, 0x1103, 0x104, 0x6105})) << "the space became a line end";
    ASSERT_TRUE(native_text_encode("a\nb\nc", glyphs, layout, out, err)) << err;
    // A glyph that ends a page carries page_bits in place of line_bits, so 'b' is 0x2102.
    EXPECT_EQ(out, (std::vector<uint16_t>{0x1101, 0x2102, 0x6103})) << "the second line feed ends a page";
    // The width is still 5 here: "abcdeab" has no space to break at, and the space of "abcde " is
    // the sixth character.
    const struct {
        const char* text;
        const char* error;
    } refusals[] = {
        {"ab\n", "Translation ends with an empty line/page"},
        {"\nab", "Empty translated line/page"},
        {"ab x", "Unsupported native glyph U+0078"},
        {"abcdeab", "A translated word exceeds the native line width"},
        {"", "Empty translated message"},
        {"abcde ", "Translation ends with an empty line/page"},  // the last space would end the line
    };
    for (const auto& r : refusals) {
        EXPECT_FALSE(native_text_encode(r.text, glyphs, layout, out, err)) << r.text;
        EXPECT_EQ(err, r.error) << r.text;
    }
    layout.lines_per_page = 0;
    EXPECT_FALSE(native_text_encode("a", glyphs, layout, out, err));
    EXPECT_EQ(err, "Invalid native text layout");
}

namespace {

// Two 8x12 cells side by side; cell 0 holds a 2x2 block of 3s at rows r..r+1.
NativeFontAtlas atlas_with_block(uint32_t row) {
    NativeFontAtlas a;
    a.width = 16, a.height = 12, a.cell_width = 8, a.cell_height = 12;
    // Two pixels share a byte, so 16 by 12 pixels take 96 bytes.
    a.pixels.assign(16 * 12 / 2, 0);
    for (uint32_t r = row; r < row + 2; ++r)
        for (uint32_t c = 3; c < 5; ++c) {
            const size_t i = size_t(r) * 16 + c;
            // Even pixels sit in the low four bits and odd ones in the high four. Row 1, column 3
            // is pixel 19: byte 9, high half.
            a.pixels[i / 2] |= uint8_t(i % 2 ? 3 << 4 : 3);
        }
    return a;
}

// Reads with the same packing as atlas_with_block. The cells lie in one row, so a cell only moves
// the column.
uint8_t pixel(const NativeFontAtlas& a, uint32_t cell, uint32_t r, uint32_t c) {
    const size_t i = size_t(r) * a.width + cell * a.cell_width + c;
    return uint8_t(i % 2 ? a.pixels[i / 2] >> 4 : a.pixels[i / 2] & 15);
}

}  // namespace

TEST(NativeText, AnAccentMovesAHighLetterDownAndNeedsAFreeCell) {
    NativeFontAtlas a = atlas_with_block(1);
    std::string err;
    ASSERT_TRUE(native_font_compose(a, 0, 1, NativeGlyphMark::Acute, err)) << err;
    // Moved down 2 rows (top 1 -> 3); the acute in rows 0 and 1 around mid 4.
    EXPECT_EQ(pixel(a, 1, 3, 3), 3);
    EXPECT_EQ(pixel(a, 1, 1, 3), 3) << "b row, mid - 1";
    EXPECT_EQ(pixel(a, 1, 0, 4), 3);
    EXPECT_EQ(pixel(a, 1, 0, 5), 3);
    // Unmoved, the letter would have ink in this row; it is now the gap below the accent.
    EXPECT_EQ(pixel(a, 1, 2, 3), 0);
    EXPECT_EQ(pixel(a, 0, 1, 3), 3) << "the source stays";
    const NativeFontAtlas before = a;
    EXPECT_FALSE(native_font_compose(a, 0, 1, NativeGlyphMark::Grave, err));
    EXPECT_EQ(err, "Destination glyph cell is occupied");
    EXPECT_EQ(a.pixels, before.pixels) << "an occupied cell leaves the atlas as it was";
    NativeFontAtlas blank = atlas_with_block(1);
    // The source is the empty cell and the destination holds the block, so the occupied cell is
    // what gets reported.
    EXPECT_FALSE(native_font_compose(blank, 1, 0, NativeGlyphMark::Acute, err));
    EXPECT_EQ(err, "Destination glyph cell is occupied");
    // The block fills rows 9 and 10 of 12, which leaves one row below it.
    NativeFontAtlas low = atlas_with_block(9);
    EXPECT_FALSE(native_font_compose(low, 0, 1, NativeGlyphMark::Cedilla, err));
    EXPECT_EQ(err, "No native-font room for cedilla");
    // This works on the same atlas because the refused cedilla left cell 1 free.
    ASSERT_TRUE(native_font_compose(low, 0, 1, NativeGlyphMark::Inverted, err)) << err;
    // Row 9 turns into row 2 and column 3 into column 4.
    EXPECT_EQ(pixel(low, 1, 12 - 1 - 9, 8 - 1 - 3), 3) << "turned half round";
    // The atlas has cells 0 and 1 only.
    EXPECT_FALSE(native_font_compose(low, 0, 7, NativeGlyphMark::Acute, err));
    EXPECT_EQ(err, "Glyph cell outside native atlas");
}
