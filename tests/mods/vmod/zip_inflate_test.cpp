// The library's ZIP reader and DEFLATE decoder: zlib as the oracle for
// every level and strategy, hand-made broken streams, and the directory's
// hostile and edge cases with their messages.
#include <gtest/gtest.h>

#include <random>

#include "../deflate_build.h"
#include "../zip_build.h"
#include "morvek_vmod.h"
#include "morvek_vmod_zip.h"

namespace mm = morvek::mods;

namespace {

// Copies by length, so NUL bytes inside a stream or an archive survive.
std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

// The expected size is passed as the declared output size, so a stream that gives more or fewer
// bytes has to be refused by the decoder itself.
bool inflates(const std::string& stream, const std::string& expected) {
    std::vector<uint8_t> out;
    const auto in = bytes(stream);
    return mm::inflate_deflate(in.data(), in.size(), expected.size(), &out) &&
           std::string(out.begin(), out.end()) == expected;
}

std::string deflate_with(const std::string& data, int level, int strategy) {
    return ziptest::deflate_raw(data, level, strategy);
}

}  // namespace

TEST(VmodInflate, MatchesZlibAtEveryLevelAndStrategy) {
    // A fixed seed gives the same data in each run, so a failure can be repeated.
    std::mt19937 rng(107);
    int failures = 0, runs = 0;
    for (int round = 0; round < 40; ++round) {
        // Text-like data with repeats, random bytes, and long runs.
        std::string data(size_t(rng() % 70000), '\0');
        // Kind 0 draws from six letters, kind 1 is random bytes, and kind 2 changes its byte every
        // 5000 positions, far beyond the 258 bytes one DEFLATE match can copy.
        const int kind = round % 3;
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = kind == 0 ? char('a' + rng() % 6) : kind == 1 ? char(rng()) : char(i / 5000);
        // 40 rounds, 10 levels and 4 strategies make 1600 streams. Level 0 stores, Z_FIXED keeps
        // to the fixed codes, Z_HUFFMAN_ONLY makes no matches and Z_RLE makes only matches at
        // distance one.
        for (int level = 0; level <= 9; ++level)
            for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY, Z_RLE}) {
                ++runs;
                failures += !inflates(deflate_with(data, level, strategy), data);
            }
    }
    EXPECT_EQ(failures, 0) << "of " << runs;
}

TEST(VmodInflate, RefusesBrokenStreams) {
    struct Case {
        const char* what;
        std::string stream;
        std::string expected;
        bool ok;
    };
    // 01 marks a final stored block, 03 00 is the length 3 with the low byte first, and FC FF is
    // its complement. The explicit size of 8 is needed because the NUL would otherwise end the
    // string.
    const std::string stored(
        "\x01\x03\x00\xFC\xFF"
        "abc",
        8);
    // The cases one byte short and one byte long use the valid stream and change only the declared
    // size, to 4 and 2 against the 3 bytes it holds.
    std::vector<Case> cases = {
        {"stored", stored, "abc", true},
        {"block type 3", std::string("\x07\x00", 2), "", false},
        {"NLEN not the complement",
         std::string("\x01\x03\x00\xFC\xFE"
                     "abc",
                     8),
         "abc", false},
        {"one byte short", stored, "abcd", false},
        {"one byte long", stored, "ab", false},
    };
    // A final block with fixed codes: symbol 257 copies 3 bytes and distance code 0 means one byte
    // back, but nothing has been output yet. The expected text has 3 bytes too, so the size is not
    // what fails.
    Bits far;
    far.put(1, 1), far.put(1, 2);
    fixed_symbol(far, 257), far.code(0, 5), fixed_symbol(far, 256);
    cases.push_back({"a distance past the output", far.done(), "aaa", false});
    // Indices 0 to 255 are literals and 256 ends the block. 'A' and the end get one-bit codes; the
    // other lengths are 0, meaning unused.
    std::vector<int> lit(257, 0);
    lit['A'] = 1, lit[256] = 1;
    // Code-length symbol 16 repeats the length before it, and at the start there is none.
    cases.push_back({"a repeat first", dynamic_header(lit, {0}, {}, 16).done(), "AA", false});
    // Nineteen code-length symbols of one bit each cannot be told apart, since one bit gives only
    // two codes.
    cases.push_back({"an over-subscribed set", dynamic_header(lit, {0}, std::vector<int>(19, 1)).done(), "AA", false});
    // A dynamic block whose distance lengths are all zero holds literals
    // alone (a valid stream); a length symbol in it has nothing to copy.
    Bits b = dynamic_header(lit, {0});
    // The codes must come from the same lengths the header carries, or the decoder would read
    // other symbols.
    const auto codes = canonical(lit);
    b.code(codes['A'], 1), b.code(codes['A'], 1), b.code(codes[256], 1);
    const std::string literal_only = b.done();
    cases.push_back({"no distance code", literal_only, "AA", true});
    for (const Case& c : cases) EXPECT_EQ(inflates(c.stream, c.expected), c.ok) << c.what;
}

TEST(VmodZip, TheEndRecordIsLookedForBehindTheLargestComment) {
    std::vector<mm::ZipEntry> entries;
    std::string error;
    // 65,535 is the largest comment a 16-bit length can give. With the 22-byte end record the
    // search must reach back 65,557 bytes.
    const std::string zip = ziptest::build({{"a.txt", "x", 0}}, std::string(65535, 'c'));
    EXPECT_TRUE(mm::parse_zip(bytes(zip), &entries, &error)) << error;
    // The end record 65,558 bytes from the end is one byte too far back.
    const std::string far = ziptest::build({{"a.txt", "x", 0}}) + std::string(65536, 'c');
    EXPECT_FALSE(mm::parse_zip(bytes(far), &entries, &error));
    EXPECT_EQ(error, "ZIP end record is missing");
    // 21 bytes is one less than an end record, hence the other message.
    EXPECT_FALSE(mm::parse_zip(bytes(std::string(21, 'x')), &entries, &error));
    EXPECT_EQ(error, "not a ZIP archive");
    EXPECT_TRUE(mm::parse_zip(bytes(ziptest::build({})), &entries, &error));
    EXPECT_TRUE(entries.empty());
}

TEST(VmodZip, SafeArchiveNames) {
    for (const char* name : {"docs/readme.txt", "docs/", "a//b", "com0", "\xC3\xA9t\xC3\xA9.txt"})
        EXPECT_TRUE(mm::safe_archive_name(name)) << name;
    // Among these are parts ending in a dot or a space, which Windows strips so that another file
    // would be named, and device names in either case.
    for (const std::string& name :
         std::vector<std::string>{"/etc", "C:x", "a/../b", "a/./b", "a/b//", "dir./x", "a/b ", "con.txt", "Com1", "a*b",
                                  "a|b", "a\\b", "", "a\x01", std::string(513, 'a')})
        EXPECT_FALSE(mm::safe_archive_name(name)) << name;
    EXPECT_TRUE(mm::safe_archive_name(std::string(512, 'a')));
}

TEST(VmodZip, TheDirectoryRefusesWhatCouldNotBeInstalledSafely) {
    struct Case {
        const char* what;
        std::vector<ziptest::Entry> entries;
        const char* error;  // empty: accepted
    };
    // Unix keeps the file mode in the upper 16 bits of the external attributes; 0xA000 is the type
    // of a symbolic link.
    const uint32_t link = 0xA1FFu << 16;
    // Names count as equal after case, a trailing slash and runs of slashes are evened out. The
    // message gives the later entry as stored, "D/" and not "d/", and shows a byte that is not
    // UTF-8 as an escape.
    const std::vector<Case> cases = {
        {"two names that differ by case",
         {{"Readme.TXT", "a", 0}, {"readme.txt", "b", 0}},
         "duplicate ZIP path: readme.txt"},
        {"a folder and a file of one name", {{"a/", "", 0}, {"a", "b", 0}}, "duplicate ZIP path: a"},
        {"a Unix link", {{.name = "l", .data = "target", .method = 0, .external = link}}, "unsafe ZIP path: l"},
        {"a name that climbs", {{"a/../b", "x", 0}}, "unsafe ZIP path: a/../b"},
        {"an encrypted entry",
         {{.name = "e", .data = "x", .method = 0, .flags = 1}},
         "encrypted ZIP entries are not supported"},
        {"another method", {{"m", "x", 12}}, "ZIP compression method is not supported"},
        {"a backslash", {{"data\\file.bin", "x", 0}}, ""},
        {"a folder stored as a/b//", {{"a/b//", "", 0}}, "unsafe ZIP path: a/b//"},
        {"a folder listed twice", {{"d/", "", 0}, {"D/", "", 0}}, "duplicate ZIP path: D/"},
        {"one name with a run of slashes", {{"a/b", "x", 0}, {"a//b", "y", 0}}, "duplicate ZIP path: a//b"},
        {"a name that is not UTF-8", {{"caf\xE9", "x", 0}}, "unsafe ZIP path: caf\\xE9"},
        {"a dot part", {{"./a", "x", 0}}, "unsafe ZIP path: ./a"},
    };
    for (const Case& c : cases) {
        std::vector<mm::ZipEntry> entries;
        std::string error;
        const bool ok = mm::parse_zip(bytes(ziptest::build(c.entries)), &entries, &error);
        EXPECT_EQ(ok, !*c.error) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
    }
    std::vector<mm::ZipEntry> entries;
    // The error pointer may be null. The name comes out with a slash, although safe_archive_name
    // refuses a backslash.
    ASSERT_TRUE(mm::parse_zip(bytes(ziptest::build({{"data\\file.bin", "x", 0}})), &entries, nullptr));
    EXPECT_EQ(entries[0].name, "data/file.bin");
}

TEST(VmodZip, ExtractionChecksEachEntry) {
    struct Case {
        const char* what;
        ziptest::Entry entry;
        const char* error;
    };
    // Each broken entry overrides one header field, such as a declared size of 4 for 3 bytes of
    // data. Parsing has to accept it, so that extraction is what refuses.
    const std::vector<Case> cases = {
        {"stored sizes differ",
         {.name = "s", .data = "abc", .method = 0, .usize = 4},
         "stored ZIP entry has inconsistent size"},
        {"a wrong checksum", {.name = "c", .data = "abc", .method = 8, .crc32 = 1}, "ZIP entry checksum failed: c"},
        {"one byte more declared",
         {.name = "d", .data = "abc", .method = 8, .usize = 4},
         "cannot inflate ZIP entry: d"},
        {"an empty file", {.name = "empty", .data = "", .method = 0}, ""},
    };
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("vmod_extract_" + std::to_string(getpid()));
    for (const Case& c : cases) {
        // Clearing happens before a case and not after it, so the file of the last case is still
        // there for the size check behind the loop. Keep "empty" last.
        std::filesystem::remove_all(dir);
        const auto zip = bytes(ziptest::build({c.entry}));
        std::vector<mm::ZipEntry> entries;
        std::string error;
        ASSERT_TRUE(mm::parse_zip(zip, &entries, &error)) << c.what << ": refused at parsing: " << error;
        EXPECT_EQ(mm::extract_zip(zip, entries, dir, &error), !*c.error) << c.what;
        if (*c.error) { EXPECT_EQ(error, c.error) << c.what; }
    }
    EXPECT_EQ(std::filesystem::file_size(dir / "empty"), 0u);
    std::filesystem::remove_all(dir);
    EXPECT_EQ(vmod_crc32_compute("", 0), 0u);
    // The standard check value of CRC-32 for these nine digits.
    EXPECT_EQ(vmod_crc32_compute("123456789", 9), 0xCBF43926u);
}
