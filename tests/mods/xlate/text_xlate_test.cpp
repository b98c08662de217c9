// Text translation on 2 MiB of guest RAM: what a table file gives for a
// language, the full-width conversion, text records swapped at function
// entry (and refused), the fixed-address sweeps, capture, and the debug
// replies.
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "gr_backend.h"
#include "psx_cpu.h"
#include "psx_host_options.h"
#include "psx_memory.h"
#include "psx_mod_services.h"
#include "psx_text_xlate.h"

namespace fs = std::filesystem;

namespace {

// The byte order of the result follows PSX_XLATE_LE. SetUp clears that switch, so a plain
// conversion gives the high byte first.
std::vector<uint8_t> conv(const std::string& text) {
    std::vector<uint8_t> out;
    text_xlate_transcode(text, out);
    return out;
}

// RAM from memory_init, tables from a folder of this test, switches cleared.
class Xlate : public ::testing::Test {
  protected:
    fs::path root;
    void SetUp() override {
        // The process id keeps test processes that run side by side out of each other's folders.
        root = fs::temp_directory_path() / ("kv_xlate_" + std::to_string(long(getpid())));
        fs::remove_all(root);
        fs::create_directories(root / "translations");
        const fs::path rom = root / "rom.bin";
        {
            // The inner block closes the file, so all 512 KiB are on disk before
            // memory_init_checked opens it.
            std::ofstream f(rom, std::ios::binary);
            const std::vector<char> zero(512 * 1024, 0);
            f.write(zero.data(), std::streamsize(zero.size()));
        }
        char err[256] = {};
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without
        // guest memory.
        ASSERT_EQ(memory_init_checked(rom.string().c_str(), err, sizeof err), 0) << err;
        // These options outlive a test. One left set, such as PSX_XLATE_LE, would change the bytes
        // the next test expects.
        for (const char* n : {"PSX_LANG", "PSX_XLATE_CAPTURE", "PSX_XLATE_LE", "PSX_XLATE_ALLOW_NUL"})
            psx_host_option_set(n, nullptr);
        // Tests compare counters such as hits and calls with exact numbers, so nothing may carry
        // over from the test before.
        text_xlate_reset_for_tests();
    }
    void TearDown() override {
        text_xlate_reset_for_tests();
        fs::remove_all(root);
    }
    void table(const std::string& name, const std::string& text) const {
        // The temporary stream closes at the end of the statement, so the table is complete when
        // text_xlate_init reads it.
        std::ofstream(root / "translations" / name) << text;
    }
    void put(uint32_t addr, const std::vector<uint8_t>& bytes) const {
        for (size_t i = 0; i < bytes.size(); ++i) psx_host_write_byte(addr + uint32_t(i), bytes[i]);
    }
    std::vector<uint8_t> get(uint32_t addr, size_t n) const {
        std::vector<uint8_t> out(n);
        for (size_t i = 0; i < n; ++i) out[i] = psx_read_byte(addr + uint32_t(i));
        return out;
    }
    // One dispatch with a0 pointing at `addr` and the stack at `sp`.
    uint32_t call(uint32_t addr, uint32_t sp = 0x801FFF00u) const {
        // Getting `addr` back means the record was left alone; another value is the address of the
        // translated copy. Registers other than a0 and sp are zero.
        CPUState ctx;
        std::memset(&ctx, 0, sizeof ctx);
        ctx.r[4] = addr;
        ctx.r[29] = sp;
        text_xlate_on_dispatch(&ctx, 0x80010000u);
        return ctx.r[4];
    }
    nlohmann::json reply(const char* sub) const {
        std::vector<char> buf(1 << 20);
        const int n = text_xlate_debug_json(sub, buf.data(), buf.size());
        EXPECT_GT(n, 0);
        // A reply that was cut short would not parse, and the exception fails the test.
        return nlohmann::json::parse(std::string(buf.data(), size_t(n)));
    }
};

}  // namespace

TEST(XlateTables, WhatOneFileGivesForALanguage) {
    // ok tells only whether the file could be parsed; an unusable item is dropped on its own and
    // leaves ok true. A label's width counts bytes and may not be smaller than its source:
    // "81408140" is 4 bytes, so a width of 3 drops it.
    struct Case {
        const char* text;
        const char* lang;
        bool ok;
        size_t entries, labels, patches, seps;
    } cases[] = {
        {"[[entry]]\nsrc_hex = \"8140\"\nen = \"A\"\n", "en", true, 1, 0, 0, 0},
        {"[[entry]]\nsrc_hex = \"8140\"\nfr = \"\"\nen = \"A\"\n", "fr", true, 0, 0, 0, 0},  // own key, empty
        {"[[entry]]\nsrc_hex = \"8140\"\nen = \"A\"\n", "fr", true, 1, 0, 0, 0},  // falls back to en
        {"[[entry]]\nsrc_hex = \"814\"\nen = \"A\"\n", "en", true, 1, 0, 0, 0},  // odd digit dropped
        {"[[entry]]\nsrc_hex = \"81g0\"\nen = \"A\"\n", "en", true, 0, 0, 0, 0},  // bad digit
        {"[[entry]]\nsrc_hex = \"8\"\nen = \"A\"\n", "en", true, 0, 0, 0, 0},  // no byte
        {"[[glyph_label]]\naddr = 0x80100000\nsrc_hex = \"81408140\"\nen = \"A\"\n", "en", true, 0, 1, 0, 0},
        {"[[glyph_label]]\naddr = 0x80100000\nsrc_hex = \"81408140\"\nwidth = 3\nen = \"A\"\n", "en", true, 0, 0, 0, 0},
        {"[[glyph_label]]\naddr = 0\nsrc_hex = \"8140\"\nen = \"A\"\n", "en", true, 0, 0, 0, 0},
        {"[[msg_sep]]\naddr = 0x80100000\n[[msg_sep]]\nx = 1\n", "en", true, 0, 0, 0, 1},
        {"[[msg_sep]]\naddr = 0x80100000\n[[glyph_label]]\naddr = 0x80100000\nsrc_hex = \"8140\"\nen = \"A\"\n", "jp",
         true, 0, 0, 0, 0},  // jp: no fixed-place items
        {"[[entry]]\nsrc_hex = \"8140\"\nen = \"A\"\n", "off", true, 1, 0, 0, 0},
        {"[[entry]\nsrc_hex = \"8140\"\n", "en", false, 0, 0, 0, 0},  // syntax error
        {"entry = 5\n", "en", true, 0, 0, 0, 0},  // not an array: ignored
        {"a = \"\xff\"\n", "en", false, 0, 0, 0, 0},  // not UTF-8
    };
    for (const Case& c : cases) {
        // The language "off" still counts the entry, and a language without a key of its own takes
        // en. An own key that is empty blocks that fallback.
        const TextXlateFileCounts got = text_xlate_parse_file_text(c.text, c.lang);
        EXPECT_EQ(got.ok, c.ok) << c.text;
        EXPECT_EQ(got.entries, c.entries) << c.text;
        EXPECT_EQ(got.labels, c.labels) << c.text;
        EXPECT_EQ(got.patches, c.patches) << c.text;
        EXPECT_EQ(got.separators, c.seps) << c.text;
    }
    // VRAM patches: the rectangle inside VRAM, both pixel lists w x h.
    auto patch = [](int x, int w, int src_px, int dst_px) {
        return "[[vram_patch]]\nx = " + std::to_string(x) + "\ny = 0\nw = " + std::to_string(w) +
               "\nh = 1\nsrc_hex = \"" + std::string(size_t(src_px) * 4, '1') + "\"\nfr_hex = \"" +
               std::string(size_t(dst_px) * 4, '2') + "\"\n";
    };
    // VRAM is 1024 halfwords wide: 1000 + 30 passes the edge, while 1000 + 24 ends exactly on it.
    EXPECT_EQ(text_xlate_parse_file_text(patch(1000, 30, 30, 30), "fr").patches, 0u);
    EXPECT_EQ(text_xlate_parse_file_text(patch(1000, 24, 24, 24), "fr").patches, 1u);
    // The replacement has 3 pixels for a rectangle of 4.
    EXPECT_EQ(text_xlate_parse_file_text(patch(0, 4, 4, 3), "fr").patches, 0u);
    EXPECT_EQ(text_xlate_parse_file_text(patch(0, 4, 4, 4), "en").patches, 0u) << "no en_hex, no fr_hex for en";
    // Too deep for the library's recursion: refused before it reads.
    EXPECT_FALSE(text_xlate_parse_file_text("a = " + std::string(100, '[') + std::string(100, ']') + "\n", "en").ok);
    // An entry with a RAM address is an in-place message too.
    EXPECT_EQ(
        text_xlate_parse_file_text("[[entry]]\nsrc_hex = \"8140\"\nen = \"A\"\nram_addr = 0x80100000\n", "en").inplace,
        1u);
}

// The native tables: a layout in range with glyph keys of one character,
// places with an id and an address, a font of whole halfwords inside VRAM,
// letters with a known mark.
TEST(XlateTables, WhatTheNativeTablesGive) {
    struct Case {
        const char* text;
        bool layout, font;
        size_t places, glyphs;
    } cases[] = {
        {"[native]\nline_width = 4\nlines_per_page = 2\nglyphs = { \"A\" = 1, \"\u00e9\" = 0xFFFF }\n", true, false, 0,
         0},
        {"[native]\nline_width = 1025\nlines_per_page = 2\nglyphs = { \"A\" = 1 }\n", false, false, 0, 0},
        {"[native]\nline_width = 4\nlines_per_page = 2\nglyphs = { \"AB\" = 1 }\n", false, false, 0, 0},
        {"[native]\nline_width = 4\nlines_per_page = 2\nglyphs = { \"A\" = 65536 }\n", false, false, 0, 0},
        {"[native]\nline_width = 4\nlines_per_page = 2\nend_bits = -1\nglyphs = { \"A\" = 1 }\n", false, false, 0, 0},
        {"[native]\nline_width = 4\nlines_per_page = 2\n", false, false, 0, 0},  // no glyph map
        {"[[native_msg]]\nid = \"a\"\naddr = 0x80100000\n[[native_msg]]\nid = \"\"\naddr = 0x80100000\n"
         "[[native_msg]]\nid = \"b\"\n[[native_msg]]\nid = \"c\"\naddr = 0x80100000\nroom = -2\n",
         false, false, 1, 0},
        {"[native_font]\nx = 768\ny = 0\nwidth = 32\nheight = 16\ncell_width = 16\ncell_height = 16\n", false, true, 0,
         0},
        {"[native_font]\nx = 768\ny = 0\nwidth = 30\nheight = 16\ncell_width = 15\ncell_height = 16\n", false, false, 0,
         0},  // not whole halfwords
        {"[native_font]\nx = 1020\ny = 0\nwidth = 32\nheight = 16\ncell_width = 16\ncell_height = 16\n", false, false,
         0, 0},  // past VRAM's right edge
        {"[[native_glyph]]\nsrc_cell = 0\ndst_cell = 1\nmark = \"cedilla\"\n[[native_glyph]]\nsrc_cell = 0\n"
         "dst_cell = 2\nmark = \"breve\"\n[[native_glyph]]\nsrc_cell = 0\nmark = \"acute\"\n",
         false, false, 0, 1},
    };
    for (const Case& c : cases) {
        const TextXlateFileCounts got = text_xlate_parse_file_text(c.text, "en");
        // A refused layout or font does not fail the file.
        EXPECT_TRUE(got.ok) << c.text;
        EXPECT_EQ(got.native_layout, c.layout) << c.text;
        EXPECT_EQ(got.native_font, c.font) << c.text;
        EXPECT_EQ(got.native_places, c.places) << c.text;
        EXPECT_EQ(got.native_glyphs, c.glyphs) << c.text;
    }
    EXPECT_EQ(text_xlate_parse_file_text("[[native_msg]]\nid = \"a\"\naddr = 0x80100000\n", "jp").native_places, 0u)
        << "a language that is off reads no fixed places";
}

TEST(XlateTables, FullWidthConversion) {
    // Full-width capitals start at 82 60 and small letters at 82 81, so 'H' is 82 67 and 'i' is 82
    // 89.
    EXPECT_EQ(conv("Hi!"), (std::vector<uint8_t>{0x82, 0x67, 0x82, 0x89, 0x81, 0x49}));
    EXPECT_EQ(conv("z9#\\^"), (std::vector<uint8_t>{0x82, 0x9A, 0x82, 0x58, 0x81, 0x40, 0x81, 0x40, 0x81, 0x40}));
    // A line feed stays a single byte.
    EXPECT_EQ(conv("a\nb"), (std::vector<uint8_t>{0x82, 0x81, 0x0A, 0x82, 0x82}));
    // A letter that is already full-width converts like its ASCII form; one without a counterpart
    // becomes a space.
    EXPECT_EQ(conv("\xEF\xBC\xA1\xC3\xA9"), (std::vector<uint8_t>{0x82, 0x60, 0x81, 0x40}));  // U+FF21, U+00E9
    EXPECT_EQ(conv("\x80"
                   "A"),
              (std::vector<uint8_t>{0x81, 0x40, 0x82, 0x60}));  // a stray byte is a space
}

TEST_F(Xlate, ARecordIsSwappedForItsTranslationBelowTheStack) {
    table("en.toml",
          "[[entry]]\nsrc_hex = \"414243\"\nen = \"Hi!\"\n"
          "[[entry]]\nsrc_hex = \"82a082a2\"\nen = \"ab\\ncd\"\nterm = \"ffff\"\n"
          "[[entry]]\nsrc_hex = \"41054242\"\nen = \"X\"\n"
          "[[entry]]\nsrc_hex = \"41424344\"\nen = \"" +
              std::string(257, 'L') + "\"\n");
    text_xlate_init(root.string().c_str(), "en");
    // The record starts behind a NUL and ends at the next one.
    put(0x80100000u, {0x00, 'A', 'B', 'C', 0x00});
    const uint32_t to = call(0x80100001u, 0x801FFF04u);
    // The copy goes 2304 bytes below the stack pointer, rounded down to a multiple of 8.
    // 0x801FFF04 is 4 past such a multiple, which makes 2308; the next call, from 0x801FFF00,
    // lands on the same address.
    EXPECT_EQ(to, 0x801FFF04u - 2308u) << "below the stack, on a multiple of 8";
    EXPECT_EQ(get(to, 7), (std::vector<uint8_t>{0x82, 0x67, 0x82, 0x89, 0x81, 0x49, 0x00}));
    EXPECT_EQ(call(0x80100001u, 0x801FFF00u), 0x801FFF00u - 2304u);
    EXPECT_EQ(call(to), to) << "a copy is not translated again";
    EXPECT_EQ(call(to + 515), to + 515) << "nor a pointer into it";
    EXPECT_EQ(call(0x80100001u, 0x80000FF0u), 0x80100001u) << "a stack that low is not used";
    // FF FF ended with mode ffff: line feeds are FE FF, the copy ends FF FF.
    put(0x80110000u, {0x82, 0xA0, 0x82, 0xA2, 0xFF, 0xFF});
    const uint32_t two = call(0x80110000u);
    // Two characters of two bytes, the line feed as FE FF, two more characters and the end: 12
    // bytes.
    EXPECT_EQ(get(two, 12),
              (std::vector<uint8_t>{0x82, 0x81, 0x82, 0x82, 0xFE, 0xFF, 0x82, 0x83, 0x82, 0x84, 0xFF, 0xFF}));
    // A control byte blocks a NUL-ended record; too long a text is refused.
    put(0x80120000u, {'A', 0x05, 'B', 'B', 0x00});
    EXPECT_EQ(call(0x80120000u), 0x80120000u);
    put(0x80130000u, {'A', 'B', 'C', 'D', 0x00});
    EXPECT_EQ(call(0x80130000u), 0x80130000u) << "514 bytes do not fit";
    const nlohmann::json stats = reply("stats");
    // The three hits are the two swaps of "ABC" and the one of the FF FF record. Refused records
    // and pointers into a copy do not count.
    EXPECT_EQ(stats.value("hits", 0), 3);
    // The entry of 257 letters is counted as well: its length is judged when a record is swapped,
    // not when the table is read.
    EXPECT_EQ(stats.value("table_entries", 0), 4);
}

TEST_F(Xlate, RecordsThatAreNotTextStayAsTheyAre) {
    // All three records in RAM below have an entry here: 2 bytes, 510 times 44 plus 41, and 512
    // times 44. A pointer that comes back unchanged is therefore due to the record's length and
    // not to a missing translation.
    table("en.toml", "[[entry]]\nsrc_hex = \"4142\"\nen = \"Z\"\n[[entry]]\nsrc_hex = \"" + std::string(1020, '4') +
                         "41\"\nen = \"Z\"\n[[entry]]\nsrc_hex = \"" + std::string(1024, '4') + "\"\nen = \"Z\"\n");
    text_xlate_init(root.string().c_str(), "en");
    put(0x80100000u, {'A', 'B', 0x00});
    EXPECT_EQ(call(0x80100000u), 0x80100000u) << "two text characters are not a record";
    // 510 bytes of 44 and a final 41, to match the second entry.
    std::vector<uint8_t> long_rec(511, 0x44);
    long_rec[510] = 0x41;
    long_rec.push_back(0x00);
    put(0x80110000u, long_rec);
    EXPECT_NE(call(0x80110000u), 0x80110000u) << "511 bytes and the terminator as the 512th";
    std::vector<uint8_t> too_long(512, 0x44);
    too_long.push_back(0x00);
    put(0x80120000u, too_long);
    EXPECT_EQ(call(0x80120000u), 0x80120000u) << "512 bytes before the terminator";
    EXPECT_EQ(call(0x1F800000u), 0x1F800000u) << "not RAM";
}

TEST_F(Xlate, PsxLangWinsAndJpAppliesNothing) {
    table("t.toml", "[[entry]]\nsrc_hex = \"414243\"\nen = \"E\"\nfr = \"F\"\n");
    psx_host_option_set("PSX_LANG", "fr");
    text_xlate_init(root.string().c_str(), "en");
    // PSX_LANG is still set, so this call must not change the language.
    text_xlate_set_language("en");
    put(0x80100000u, {'A', 'B', 'C', 0x00});
    // 82 65 is the full-width 'F', the French text.
    EXPECT_EQ(get(call(0x80100000u), 3), (std::vector<uint8_t>{0x82, 0x65, 0x00}));
    EXPECT_EQ(reply("stats").value("lang", ""), "fr");
    psx_host_option_set("PSX_LANG", nullptr);
    text_xlate_set_language("jp");
    EXPECT_EQ(call(0x80100000u), 0x80100000u);
    const nlohmann::json s = reply("stats");
    // The fallback value is the opposite of what is expected, so a reply without the key fails the
    // check.
    EXPECT_FALSE(s.value("apply", true));
    EXPECT_EQ(s.value("table_entries", 0), 1) << "still read";
}

TEST_F(Xlate, TheLaterFileOfASharedRecordWins) {
    // Both files translate the same record. The third has a syntax error and is passed over
    // without stopping the other two.
    table("a.toml", "[[entry]]\nsrc_hex = \"414243\"\nen = \"A\"\n");
    table("b.toml", "[[entry]]\nsrc_hex = \"414243\"\nen = \"B\"\n");
    table("c.toml", "[[entry]\n");
    // Capture has to start before text_xlate_init, which reports what it loaded on stderr.
    testing::internal::CaptureStderr();
    text_xlate_init(root.string().c_str(), "en");
    const std::string log = testing::internal::GetCapturedStderr();
    // Both entries are counted although they share a record; the broken file is not among the 2.
    EXPECT_NE(log.find("loaded 2 entries + 0 glyph-labels + 0 vram-patches + 0 msg-inplace from 2 file(s)"),
              std::string::npos)
        << log;
    put(0x80100000u, {'A', 'B', 'C', 0x00});
    EXPECT_EQ(get(call(0x80100000u), 2), (std::vector<uint8_t>{0x82, 0x61}));
}

TEST_F(Xlate, FixedPlacesAreWrittenOnceTheirBytesAreThere) {
    // Addresses 0x80100000 to 0x80100200 hold labels, the entries with a ram_addr are messages in
    // place, and msg_sep marks separators. Each waits until its source bytes are in RAM.
    table("en.toml",
          "[[glyph_label]]\naddr = 0x80100000\nsrc_hex = \"414243444546\"\nwidth = 8\nen = \"ABC\"\n"
          "[[glyph_label]]\naddr = 0x80100100\nsrc_hex = \"41\"\nwidth = 7\nen = \"ABCDEFGH\"\n"
          "[[glyph_label]]\naddr = 0x80100200\nsrc_hex = \"41\"\nwidth = 1\nen = \"A\\\"B\"\n"
          "[[entry]]\nsrc_hex = \"31323334353637383930\"\nen = \"ABC\"\nterm = \"ffff\"\nram_addr = 0x80100300\n"
          "[[entry]]\nsrc_hex = \"3132333435363738393a\"\nen = \"ABCDEFG\"\nterm = \"none\"\nram_addr = 0x80100400\n"
          "[[msg_sep]]\naddr = 0x80100500\n[[msg_sep]]\naddr = 0x80100600\n"
          "[[entry]]\nsrc_hex = \"31323334353637383931\"\nen = \"ABC\"\nram_addr = 0x80100700\n");
    text_xlate_init(root.string().c_str(), "en");
    put(0x80100700u, {'1', '2', '3', '4', '5', '6', '7', '8', '9', '1', 0xEE, 0xEE});
    put(0x80100100u, {'A'});
    put(0x80100200u, {'A'});
    // The two EE bytes behind the message show how far the writing goes.
    put(0x80100300u, {'1', '2', '3', '4', '5', '6', '7', '8', '9', '0', 0xEE, 0xEE});
    put(0x80100400u, {'1', '2', '3', '4', '5', '6', '7', '8', '9', ':', 0xEE, 0xEE});
    put(0x80100500u, {0x40, 0x81});
    put(0x80100600u, {0x81, 0x40});
    call(0);  // the first call sweeps; the first label's bytes are not there yet
    // Width 7 has room for three characters of two bytes and one NUL, so the eight letters are cut
    // to "ABC". Fixed places get the low byte first: 60 82, not 82 60.
    EXPECT_EQ(get(0x80100100u, 7), (std::vector<uint8_t>{0x60, 0x82, 0x61, 0x82, 0x62, 0x82, 0x00}));
    // "ABC" takes 6 of the source's 10 bytes. Two spaces, 40 81 each, fill the rest, and mode ffff
    // puts FF FF behind them.
    EXPECT_EQ(get(0x80100300u, 12),
              (std::vector<uint8_t>{0x60, 0x82, 0x61, 0x82, 0x62, 0x82, 0x40, 0x81, 0x40, 0x81, 0xFF, 0xFF}));
    EXPECT_EQ(get(0x80100400u, 12),
              (std::vector<uint8_t>{0x60, 0x82, 0x61, 0x82, 0x62, 0x82, 0x63, 0x82, 0x64, 0x82, 0xEE, 0xEE}))
        << "14 bytes cut to 10, no terminator";
    EXPECT_EQ(get(0x80100700u, 12),
              (std::vector<uint8_t>{0x60, 0x82, 0x61, 0x82, 0x62, 0x82, 0x40, 0x81, 0x40, 0x81, 0x00, 0xEE}))
        << "term nul: one NUL after the padded text";
    // The separator is a full-width space with the low byte first, and it is replaced by FF FF.
    EXPECT_EQ(get(0x80100500u, 2), (std::vector<uint8_t>{0xFF, 0xFF}));
    EXPECT_EQ(get(0x80100600u, 2), (std::vector<uint8_t>{0x81, 0x40})) << "high byte first is not the space";
    // The first label's source arrives only now, after the first sweep has passed it by.
    put(0x80100000u, {'A', 'B', 'C', 'D', 'E', 'F'});
    // Sweeps do not run on each call; 512 more calls are enough to reach the next one.
    for (int i = 0; i < 512; ++i) call(0);  // the next sweep
    // Width 8 takes the three letters and one space, which leaves no room for a terminator.
    EXPECT_EQ(get(0x80100000u, 8), (std::vector<uint8_t>{0x60, 0x82, 0x61, 0x82, 0x62, 0x82, 0x40, 0x81}));
    const nlohmann::json glyph = reply("glyph");
    ASSERT_EQ(glyph.size(), 3u) << glyph.dump();
    EXPECT_TRUE(glyph[0].value("patched", false));
    // One byte cannot hold a two-byte character, so this label stays pending for good.
    EXPECT_FALSE(glyph[2].value("patched", true)) << "width 1 never completes";
    // The quote in the text must be escaped in the JSON reply, or parsing would have failed.
    EXPECT_EQ(glyph[2].value("en", ""), "A\"B");
    const nlohmann::json s = reply("stats");
    EXPECT_EQ(s.value("glyph_patched", 0), 2);
    EXPECT_EQ(s.value("glyph_pending", 0), 1);
    // The messages at 0x80100300, 0x80100400 and 0x80100700; separators are not counted here.
    EXPECT_EQ(s.value("msg_inplace_patched", 0), 3);
    // A reload makes every item pending again.
    EXPECT_EQ(reply("reload").value("entries", 0), 3);
    // The count falls to 0 although RAM still holds the translated bytes. The fallback of -1 makes
    // a missing key fail.
    EXPECT_EQ(reply("stats").value("glyph_patched", -1), 0);
}

TEST_F(Xlate, CaptureListsTextThatStartsAString) {
    psx_host_option_set("PSX_XLATE_CAPTURE", "1");
    text_xlate_init(nullptr, nullptr);
    // The NUL in front is what makes 0x80100001 the start of a string. The 41 is the second byte
    // of a character here, not the letter 'A'.
    put(0x80100000u, {0x00, 0x82, 0xA0, 0x83, 0x41, 0x82, 0xA4, 0x00});
    call(0x80100001u);
    call(0x80100001u);
    // The byte before this address belongs to the text, so nothing is recorded.
    call(0x80100003u);  // the middle of the string
    const nlohmann::json all = reply("all");
    ASSERT_EQ(all.size(), 1u) << all.dump();
    EXPECT_EQ(all[0].value("hex", ""), "82a0834182a4");
    // Two calls with the same record raise its count and add no second row.
    EXPECT_EQ(all[0].value("count", 0), 2);
    EXPECT_EQ(all[0].value("addr", ""), "80100001");
    EXPECT_EQ(reply("todo").size(), 1u);
    EXPECT_EQ(reply("vpatch").value("applied_now", -1), 0);
}

TEST_F(Xlate, SwitchesForByteOrderAndControlBytes) {
    table("en.toml", "[[entry]]\nsrc_hex = \"41054242\"\nen = \"Hi\"\n");
    psx_host_option_set("PSX_XLATE_LE", "1");
    psx_host_option_set("PSX_XLATE_ALLOW_NUL", "1");
    text_xlate_init(root.string().c_str(), "en");
    put(0x80100000u, {'A', 0x05, 'B', 'B', 0x00});
    // With the switches off, this same record is refused for its 05 byte and text has the high
    // byte first. Here it is swapped, and 'H' is 67 82.
    EXPECT_EQ(get(call(0x80100000u), 5), (std::vector<uint8_t>{0x67, 0x82, 0x89, 0x82, 0x00}));
    EXPECT_EQ(conv("H"), (std::vector<uint8_t>{0x67, 0x82}));
}

namespace {
// Answers the netplay query with a nonzero value, meaning that a match is running.
int in_match() { return 1; }
}  // namespace

TEST_F(Xlate, NothingIsReadOrWrittenDuringAMatch) {
    table("en.toml", "[[entry]]\nsrc_hex = \"414243\"\nen = \"Hi!\"\n[[msg_sep]]\naddr = 0x80100100\n");
    text_xlate_init(root.string().c_str(), "en");
    put(0x80100000u, {'A', 'B', 'C', 0x00});
    put(0x80100100u, {0x40, 0x81});
    PSXMorvekV4::mod_runtime_set_netplay_query(in_match);
    EXPECT_EQ(call(0x80100000u), 0x80100000u);
    // The runtime keeps the query, so it has to be taken out again or translation would stay off
    // in the tests that follow.
    PSXMorvekV4::mod_runtime_set_netplay_query(nullptr);
    EXPECT_EQ(get(0x80100100u, 2), (std::vector<uint8_t>{0x40, 0x81})) << "no sweep either";
    // A dispatch during a match is not even counted.
    EXPECT_EQ(reply("stats").value("calls", -1), 0);
    EXPECT_NE(call(0x80100000u), 0x80100000u) << "after the match";
}

// Messages in the title's own glyph codes: the catalog of the language gives
// the original and the translation, the table where the title keeps them;
// each place that cannot be served is refused with its reason.
TEST_F(Xlate, NativeMessagesComeFromTheCatalogOfTheLanguage) {
    // The hash that goes with the original "ABC". The entry "stale" carries another one, which is
    // how a translation of a different original is told apart and refused.
    const std::string abc = "b5d4045c3f466fa91fe2cc6abe79232a1a57cdf104f7a26e716e0a1e2789df78";
    auto entry = [](const std::string& id, const std::string& original, const std::string& translation,
                    const std::string& sha) {
        return nlohmann::json{{"id", id}, {"original", original}, {"translation", translation}, {"source_sha256", sha}};
    };
    table("en.json", nlohmann::json{{"schema", 1},
                                    {"language", "en"},
                                    {"entries",
                                     {entry("greet", "ABC", "Hi yo", abc), entry("long", "ABC", "Hi yo Hi", abc),
                                      entry("stale", "ABC", "Hi", std::string(64, 'a')),
                                      entry("odd", "ABC", "Hi!", abc), entry("blank", "ABC", "", abc)}}}
                         .dump());
    // Another language's catalog is not read; its entry would win otherwise.
    table("fr.json",
          nlohmann::json{{"schema", 1}, {"language", "fr"}, {"entries", {entry("greet", "ABC", "Ba", abc)}}}.dump());
    table("en.toml",
          "[native]\nline_width = 4\nlines_per_page = 2\nline_bits = 0x4000\npage_bits = 0x2000\nend_bits = 0x8000\n"
          "glyphs = { \"A\" = 0x21, \"B\" = 0x22, \"C\" = 0x23, \"H\" = 0x28, \"i\" = 0x49, \"y\" = 0x59, "
          "\"o\" = 0x4F }\n"
          "[[native_msg]]\nid = \"greet\"\naddr = 0x80100000\nroom = 8\n"
          "[[native_msg]]\nid = \"long\"\naddr = 0x80100100\nroom = 8\n"  // 12 bytes
          "[[native_msg]]\nid = \"stale\"\naddr = 0x80100200\n"
          "[[native_msg]]\nid = \"odd\"\naddr = 0x80100300\n"  // no glyph for '!'
          "[[native_msg]]\nid = \"missing\"\naddr = 0x80100400\n"
          "[[native_msg]]\nid = \"blank\"\naddr = 0x80100500\n"  // not translated: left alone
          "[[native_msg]]\nid = \"greet\"\naddr = 0x807FFFFC\nroom = 8\n");  // past the end of RAM
    text_xlate_init(root.string().c_str(), "en");
    const nlohmann::json s = reply("stats");
    EXPECT_TRUE(s.value("apply", false)) << s.dump();
    EXPECT_EQ(s.value("native_catalogs", 0), 1);
    // All five entries of en.json are loaded, the stale and the blank one included; they are
    // judged when a place asks for them.
    EXPECT_EQ(s.value("native_entries", 0), 5);
    // The table names seven places. Both "greet" places are armed, "long", "stale", "odd" and
    // "missing" are refused, and "blank" counts as neither.
    EXPECT_EQ(s.value("native_msgs", 0), 2) << s.dump();
    EXPECT_EQ(s.value("native_refused", 0), 4) << s.dump();

    // "ABC" in the title's codes, two bytes each with the low byte first. The last glyph, 0x23,
    // carries page_bits and end_bits: 0xA023.
    const std::vector<uint8_t> original = {0x21, 0x00, 0x22, 0x00, 0x23, 0xA0};
    put(0x80100000u, original);
    put(0x80100100u, original);
    put(0x807FFFFCu, original);
    call(0);
    // "Hi yo" on lines of 4: the space ends the first line.
    EXPECT_EQ(get(0x80100000u, 8), (std::vector<uint8_t>{0x28, 0x00, 0x49, 0x40, 0x59, 0x00, 0x4F, 0xA0}));
    EXPECT_EQ(get(0x80100100u, 6), original) << "refused: it does not fit";
    EXPECT_EQ(get(0x807FFFFCu, 4), (std::vector<uint8_t>(original.begin(), original.begin() + 4)))
        << "nothing written past RAM";
    const nlohmann::json n = reply("native");
    ASSERT_EQ(n["msgs"].size(), 2u) << n.dump();
    EXPECT_TRUE(n["msgs"][0].value("patched", false));
    // The second "greet" stays pending: its 8 bytes would run past the end of RAM.
    EXPECT_FALSE(n["msgs"][1].value("patched", true));
    EXPECT_EQ(reply("stats").value("native_pending", -1), 1);

    // Off for "jp": no catalog read, nothing armed by the places.
    psx_host_option_set("PSX_LANG", "jp");
    text_xlate_set_language("jp");
    const nlohmann::json off = reply("stats");
    EXPECT_FALSE(off.value("apply", true));
    EXPECT_EQ(off.value("native_catalogs", -1), 0);
    EXPECT_EQ(off.value("native_msgs", -1), 0);
}

// Line feed and 0x10 do not block a record as 0x05 does; a lone FF is part of
// the record; an entry of mode nul on a record ended by FF FF ends its copy
// as the record was ended.
TEST_F(Xlate, ControlBytesAndEndingsOfRecords) {
    table("en.toml",
          "[[entry]]\nsrc_hex = \"410a4242\"\nen = \"A\"\n[[entry]]\nsrc_hex = \"41104242\"\nen = \"B\"\n"
          "[[entry]]\nsrc_hex = \"41ff4243\"\nen = \"C\"\n[[entry]]\nsrc_hex = \"82a082a2\"\nen = \"D\"\n");
    text_xlate_init(root.string().c_str(), "en");
    // Each entry has its own letter, 82 60 for "A" up to 82 63 for "D", so the copy shows which
    // entry matched.
    const struct {
        std::vector<uint8_t> ram;
        std::vector<uint8_t> copy;
    } rows[] = {
        {{'A', 0x0A, 'B', 'B', 0x00}, {0x82, 0x60, 0x00}},
        {{'A', 0x10, 'B', 'B', 0x00}, {0x82, 0x61, 0x00}},
        {{'A', 0xFF, 'B', 'C', 0x00}, {0x82, 0x62, 0x00}},
        {{0x82, 0xA0, 0x82, 0xA2, 0xFF, 0xFF}, {0x82, 0x63, 0xFF, 0xFF}},
    };
    uint32_t at = 0x80100000u;
    for (const auto& r : rows) {
        put(at, r.ram);
        const uint32_t to = call(at);
        // Without a swap, the comparison below would read the record itself, so stop here.
        ASSERT_NE(to, at) << std::hex << at;
        EXPECT_EQ(get(to, r.copy.size()), r.copy) << std::hex << at;
        // A fresh address for each row keeps bytes of the last record out of the next.
        at += 0x100;
    }
}

// The capture keeps 60,000 distinct records: the next new one is not
// kept.
TEST_F(Xlate, CaptureStopsAtSixtyThousandRecords) {
    psx_host_option_set("PSX_XLATE_CAPTURE", "1");
    text_xlate_init(nullptr, nullptr);
    // The bound is inclusive: 60,001 records, one more than are kept.
    for (uint32_t i = 0; i <= 60000; ++i) {
        // Three trail bytes spell i in base 80, so no two records are equal. For i = 6480 the
        // digits are 0, 1 and 1. They run from 9F to at most EE.
        put(0x80100000u, {0x00, 0x82, 0xA0, 0x82, uint8_t(0x9F + i % 80), 0x82, uint8_t(0x9F + i / 80 % 80), 0x82,
                          uint8_t(0x9F + i / 6400), 0x00});
        call(0x80100001u);
        // The count is exactly full here, so the same number after the loop means that the last
        // record was turned away.
        if (i == 59999) { ASSERT_EQ(reply("stats").value("distinct_captured", 0), 60000); }
    }
    EXPECT_EQ(reply("stats").value("distinct_captured", 0), 60000);
}

// After an upload: a VRAM patch only when the upload covered it whole, the
// font's accented letter only when the upload brought the whole atlas.
TEST_F(Xlate, UploadsThatCoverAPatchOrTheFontApplyIt) {
    // Static storage keeps the pointer given to gr_init valid after the test. Its content would
    // last as well, so it is cleared below.
    static std::vector<uint16_t> vram(1024 * 512);
    std::fill(vram.begin(), vram.end(), 0);
    gr_init(vram.data());
    std::string src, dst;
    // 256 pixels for 16 by 16. The hex text has the low byte first: "3412" is the pixel 0x1234 and
    // "7856" is 0x5678.
    for (int i = 0; i < 256; ++i) src += "3412", dst += "7856";
    table("en.toml", "[[vram_patch]]\nx = 8\ny = 8\nw = 16\nh = 16\nsrc_hex = \"" + src + "\"\nen_hex = \"" + dst +
                         "\"\n"
                         "[native_font]\nx = 768\ny = 0\nwidth = 32\nheight = 16\ncell_width = 16\ncell_height = 16\n"
                         "[[native_glyph]]\nsrc_cell = 0\ndst_cell = 1\nmark = \"acute\"\n");
    text_xlate_init(root.string().c_str(), "en");
    // The background equals the patch's source, so the patch can match, and its limits show
    // afterwards as a change of value.
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) gr_vram_write(x, y, 0x1234);
    // The patch covers 8 to 23 in both directions; this upload ends at 15.
    text_xlate_vram_upload(0, 0, 16, 16);
    EXPECT_EQ(gr_vram_read(8, 8), 0x1234) << "a 16x16 upload does not hold the patch";
    text_xlate_vram_upload(0, 0, 64, 64);
    EXPECT_EQ(gr_vram_read(8, 8), 0x5678);
    // The last pixel of the patch; the check below takes the first one outside it.
    EXPECT_EQ(gr_vram_read(23, 23), 0x5678);
    EXPECT_EQ(gr_vram_read(24, 8), 0x1234);
    // Cell 0: ink 1 in rows and columns 4-11; the accent lands in rows 1-2.
    for (int y = 4; y <= 11; ++y) {
        // A halfword holds four pixels, so 769 and 770 are pixels 4 to 11 of the cell.
        gr_vram_write(769, y, 0x1111);
        gr_vram_write(770, y, 0x1111);
    }
    // Four halfwords are 16 pixels, cell 0 alone.
    text_xlate_vram_upload(768, 0, 4, 16);
    EXPECT_EQ(gr_vram_read(774, 1), 0) << "half the atlas: nothing composed";
    // This upload starts left of the atlas and still covers it whole, from 768 to 775.
    text_xlate_vram_upload(760, 0, 16, 16);
    // Cell 1 starts at 772. The leftmost pixel is in the lowest four bits, so 0x0011 is ink in
    // pixels 8 and 9, and 0x1000 one halfword to the left is pixel 7 in the row below.
    EXPECT_EQ(gr_vram_read(774, 1), 0x0011);
    EXPECT_EQ(gr_vram_read(773, 2), 0x1000);
    // The letter has room above it and stays in row 4.
    EXPECT_EQ(gr_vram_read(773, 4), 0x1111);
    EXPECT_EQ(reply("stats").value("native_composed", 0), 1);
    // Cell 1 still holds the accented letter, so composing again is refused and the count stays at
    // 1.
    text_xlate_vram_upload(768, 0, 8, 16);
    EXPECT_EQ(reply("native")["glyphs"][0].value("last", ""), "Destination glyph cell is occupied");
    EXPECT_EQ(reply("stats").value("native_composed", 0), 1);
}
