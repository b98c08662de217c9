// config.yaml-format key names both ways and the XXH3 hashes they carry.
#include <gtest/gtest.h>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <string>
#include <vector>

#include "psx_yaml_texture_key.h"

namespace {

// Starts with 0 on purpose: the cases that drop this digit (15 digits) or add another 0 (17
// digits) still spell the same 64-bit value, so they can only be refused for their digit count.
const std::string kHash = "0123456789ABCDEF";
// Mostly leading zeros, so a formatter that does not pad the palette hash to 16 digits fails the
// canonical comparison.
const std::string kPal = "00000000000000FF";

}  // namespace

// Each name is parsed into a key and the key is turned back into text, so one row checks both
// directions. The accepted rows cover what is normalised: hex goes to upper case, 064x032 becomes
// 64x32, and everything from the first dot on is dropped.
TEST(YamlTextureKey, NamesParseToTheirCanonicalForm) {
    struct Case {
        const char* name;
        std::string file;
        const char* canonical;  // null: refused
    } cases[] = {
        {"C16 upload, 7 fields", "texupload-C16-" + kHash + "-64x32-0-0-64x32.png",
         "texupload-C16-0123456789ABCDEF-64x32-0-0-64x32"},
        {"P4 page, 10 fields, ST", "texpage-STP4-" + kHash + "-" + kPal + "-64x256-128-0-64x64-P0-15",
         "texpage-STP4-0123456789ABCDEF-00000000000000FF-64x256-128-0-64x64-P0-15"},
        {"lower-case hex, leading zeros", "texupload-C16-0123456789abcdef-064x032-00-0-064x032.PNG",
         "texupload-C16-0123456789ABCDEF-64x32-0-0-64x32"},
        {"several dots: cut at the first", "texupload-C16-" + kHash + "-64x32-0-0-64x32.x.webp",
         "texupload-C16-0123456789ABCDEF-64x32-0-0-64x32"},
        {"P8 palette max 255", "texupload-P8-" + kHash + "-" + kPal + "-16x16-0-0-32x16-P0-255",
         "texupload-P8-0123456789ABCDEF-00000000000000FF-16x16-0-0-32x16-P0-255"},
        {"P4 with 7 fields", "texupload-P4-" + kHash + "-64x32-0-0-64x32", nullptr},
        {"C16 with 10 fields", "texupload-C16-" + kHash + "-" + kPal + "-64x32-0-0-64x32-P0-0", nullptr},
        {"ST alone", "texupload-ST-" + kHash + "-64x32-0-0-64x32", nullptr},
        {"lower-case st", "texupload-stC16-" + kHash + "-64x32-0-0-64x32", nullptr},
        {"ST P16", "texupload-STP16-" + kHash + "-64x32-0-0-64x32", nullptr},
        {"hash of 15", "texupload-C16-" + kHash.substr(1) + "-64x32-0-0-64x32", nullptr},
        {"hash of 17", "texupload-C16-0" + kHash + "-64x32-0-0-64x32", nullptr},
        {"upper-case X", "texupload-C16-" + kHash + "-64X32-0-0-64x32", nullptr},
        {"a zero side", "texupload-C16-" + kHash + "-64x0-0-0-64x32", nullptr},
        {"P4 width not a multiple of 4", "texupload-P4-" + kHash + "-" + kPal + "-16x16-0-0-6x16-P0-15", nullptr},
        {"P8 offset not a multiple of 2", "texupload-P8-" + kHash + "-" + kPal + "-16x16-1-0-2x16-P0-15", nullptr},
        {"P4 palette max 16", "texupload-P4-" + kHash + "-" + kPal + "-16x16-0-0-64x16-P0-16", nullptr},
        {"palette min above max", "texupload-P8-" + kHash + "-" + kPal + "-16x16-0-0-32x16-P9-8", nullptr},
        {"page not 256 lines", "texpage-P4-" + kHash + "-" + kPal + "-64x255-0-0-64x64-P0-15", nullptr},
        {"page of the wrong width", "texpage-P8-" + kHash + "-" + kPal + "-64x256-0-0-64x64-P0-15", nullptr},
        {"texture beyond its source", "texupload-C16-" + kHash + "-64x32-1-0-64x32", nullptr},
        {"vram-write prefix", "vram-write-C16-" + kHash + "-64x32-0-0", nullptr},
        {"not an image extension", "texupload-C16-" + kHash + "-64x32-0-0-64x32.txt", nullptr},
        {"a slash", "a/texupload-C16-" + kHash + "-64x32-0-0-64x32", nullptr},
        {"16-bit field overflow", "texupload-C16-" + kHash + "-64x32-65536-0-64x32", nullptr},
        {"a sign", "texupload-C16-" + kHash + "-64x32-+0-0-64x32", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        YamlTextureKey key{};
        // A recognisable value that a refused parse must leave alone; it shows up a parser that
        // fills in fields before it has checked the whole name.
        key.hash = 42;
        const int ok = yaml_texture_parse_name(c.file.c_str(), &key);
        if (!c.canonical) {
            EXPECT_EQ(ok, 0);
            EXPECT_EQ(key.hash, 42u) << "a refused name leaves the key";
            continue;
        }
        ASSERT_EQ(ok, 1);
        EXPECT_EQ(stem(key), c.canonical);
        // The canonical text must be a fixed point: parsing it again and formatting the result
        // gives the same string. It has no extension, so this also shows that one is not required.
        YamlTextureKey again{};
        ASSERT_EQ(yaml_texture_parse_name(c.canonical, &again), 1);
        EXPECT_EQ(stem(again), c.canonical);
    }
}

TEST(YamlTextureKey, LengthLimits) {
    // Leading zeros in offset_x pad a valid name to exactly 192 and 193 bytes.
    const std::string head = "texupload-C16-" + kHash + "-64x32-";
    // The 8 is the length of the tail "-0-64x32". The head is 14 + 16 + 7 = 37 bytes, so 192 - 37
    // - 8 = 147 zeros go in, and offset_x still reads as 0.
    const std::string name192 = head + std::string(192 - head.size() - 8, '0') + "-0-64x32";
    ASSERT_EQ(name192.size(), 192u);
    YamlTextureKey key{};
    EXPECT_EQ(yaml_texture_parse_name(name192.c_str(), &key), 1);
    // One more zero in front of the others leaves the value at 0, so length is the only reason
    // left to refuse this name.
    const std::string name193 = head + "0" + name192.substr(head.size());
    ASSERT_EQ(name193.size(), 193u);
    EXPECT_EQ(yaml_texture_parse_name(name193.c_str(), &key), 0);
    EXPECT_EQ(yaml_texture_parse_name(nullptr, &key), 0);
    EXPECT_EQ(yaml_texture_parse_name(name192.c_str(), nullptr), 0);

    // The key still holds what the 192-byte name gave, because the refused calls after it must not
    // write to it. Its canonical form is 46 bytes long, so a buffer of 46 is refused and one of 47
    // is enough.
    const std::string canon = stem(key);
    std::vector<char> buf(canon.size());
    EXPECT_EQ(yaml_texture_format_name(&key, buf.data(), buf.size()), 0) << "no room for the terminator";
    buf.resize(canon.size() + 1);
    EXPECT_EQ(yaml_texture_format_name(&key, buf.data(), buf.size()), 1);
    EXPECT_EQ(std::string(buf.data()), canon);
}

TEST(YamlTextureKey, HashesOfWordsAndRectangles) {
    std::vector<uint16_t> vram(1024 * 512);
    // The product is taken before the shift and the low 16 bits are kept; word 1, for example, is
    // 28403. Varied words make a wrong offset or row step show up as a different hash.
    for (size_t i = 0; i < vram.size(); ++i) vram[i] = uint16_t(i * 2654435761u >> 7);
    // The reference hash. It writes the low byte first whatever the host's byte order, so 0x1234
    // is hashed as 34 12, which is what the function under test has to match.
    auto bytes_hash = [](const std::vector<uint16_t>& words) {
        std::vector<uint8_t> b;
        for (uint16_t w : words) b.insert(b.end(), {uint8_t(w), uint8_t(w >> 8)});
        return XXH3_64bits(b.data(), b.size());
    };
    // Packs a rectangle's rows together without the gaps between them. Lines are 1024 words apart,
    // so the row at 10,20 starts at word 20 * 1024 + 10 = 20490.
    auto copy = [&](uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
        std::vector<uint16_t> out;
        for (uint32_t r = y; r < y + h; ++r) out.insert(out.end(), &vram[r * 1024 + x], &vram[r * 1024 + x + w]);
        return out;
    };
    // No words at all is valid input and gives XXH3's hash of nothing, even with a null pointer. A
    // null pointer with a count of 3, or a count above the 524288 words of VRAM, gives 0 instead.
    EXPECT_EQ(yaml_texture_hash_words_le(nullptr, 0), XXH3_64bits(nullptr, 0));
    EXPECT_EQ(yaml_texture_hash_words_le(vram.data(), vram.size()), bytes_hash(vram)) << "all of VRAM";
    EXPECT_EQ(yaml_texture_hash_words_le(vram.data(), vram.size() + 1), 0u);
    EXPECT_EQ(yaml_texture_hash_words_le(nullptr, 3), 0u);
    struct Rect {
        const char* name;
        uint32_t x, y, w, h;
        bool ok;
    } rects[] = {
        {"inside", 10, 20, 33, 7, true},          {"to the right edge", 1000, 0, 24, 2, true},
        {"to the last row", 0, 500, 5, 12, true}, {"a word beyond", 1000, 0, 25, 2, false},
        {"a row beyond", 0, 500, 5, 13, false},   {"empty", 0, 0, 0, 5, false},
    };
    for (const Rect& r : rects) {
        SCOPED_TRACE(r.name);
        const uint64_t h = yaml_texture_hash_rect(vram.data(), vram.size(), r.x, r.y, r.w, r.h);
        EXPECT_EQ(h, r.ok ? bytes_hash(copy(r.x, r.y, r.w, r.h)) : 0u);
    }
    // The 4x4 rectangle itself lies well inside the image, so the 0 comes from the image being one
    // word short of full size.
    EXPECT_EQ(yaml_texture_hash_rect(vram.data(), vram.size() - 1, 0, 0, 4, 4), 0u) << "a short VRAM image";
}

#undef XXH_INLINE_ALL
