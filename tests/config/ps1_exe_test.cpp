// PS-X EXE parser: the cross-compiled title executable as it is, then
// mutated copies of it refused or accepted.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "config_test_util.h"
#include "psx_ps1_exe.h"

namespace fs = std::filesystem;
using namespace PSXMorvek;

namespace {

// Read on first use and then shared by the tests, hence the const reference. A test that edits
// bytes must take its own copy.
const std::vector<uint8_t>& title_exe() {
    static const std::vector<uint8_t> bytes = read_bytes(KV_CONFIG_TITLE_EXE);
    return bytes;
}

// Copies in host byte order, which matches the little-endian header on a little-endian host. There
// is no bounds check, so four bytes from off must lie inside the buffer.
void put32(std::vector<uint8_t>& b, size_t off, uint32_t v) { std::memcpy(&b[off], &v, 4); }

// A minimal image: header plus `text` bytes of zeros, loaded and entered at 0x80010000.
std::vector<uint8_t> image(uint32_t text) {
    // The fields not set below stay zero. That gives a BSS of size 0, which is accepted at
    // whatever address, and no guard marker.
    std::vector<uint8_t> b(2048 + text, 0);
    std::memcpy(b.data(), "PS-X EXE", 8);
    // Entry point at 0x10, load address at 0x18 and text size at 0x1C. Entry and load address
    // agree, so the image passes the segment and range checks without a warning.
    put32(b, 0x10, 0x80010000u);
    put32(b, 0x18, 0x80010000u);
    put32(b, 0x1C, text);
    return b;
}

TEST(Ps1Exe, CrossCompiledTitleParses) {
    const std::vector<uint8_t>& bytes = title_exe();
    // The 2048-byte header and one instruction word. It has to be an ASSERT, since the comparison
    // further down starts 2048 bytes into this buffer.
    ASSERT_GE(bytes.size(), 2052u);
    std::string error;
    std::optional<PS1Executable> exe = PS1ExeParser::parse_file(KV_CONFIG_TITLE_EXE, error);
    ASSERT_TRUE(exe) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(exe->header.load_address, 0x80010000u);
    EXPECT_EQ(exe->header.initial_pc, 0x80010000u);
    EXPECT_EQ(exe->header.text_size, 0x1800u);
    EXPECT_EQ(exe->header.sp_base, 0x801FFF00u);
    EXPECT_EQ(exe->code.size(), 0x1800u);
    // The code is the file from the end of the header on, copied unchanged.
    EXPECT_TRUE(std::equal(exe->code.begin(), exe->code.end(), bytes.begin() + 2048));
    // Its .bss begins in the zero padding of the text: allowed because every
    // byte from there to the end is zero.
    EXPECT_GT(exe->header.bss_size, 0u);
    // Strictly below the end of the text, 0x80011800, so the two ranges really overlap. If the
    // fixture's layout changed and they no longer did, the zero-padding allowance would go
    // untested.
    EXPECT_LT(exe->header.bss_address, exe->header.load_address + exe->header.text_size);
    EXPECT_EQ(exe->analysis_guard_bytes, 0u);
}

// One edit of a copy of the title executable and the exact outcome of parsing it. The message is
// compared whole, so rewording an error in the parser means changing its row.
struct Mutation {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> mutate;
    bool accepted;
    const char* message;  // the refusal, or the warning left by an accepted parse
};

// Offsets edited here are 0x10 entry, 0x18 load address, 0x1C text size, 0x28 BSS address and 0x2C
// BSS size. The unedited title loads 0x1800 bytes at 0x80010000 from a file of 8192, with a BSS of
// 0x100. So a text size of 0x1804 needs 2048 + 6148 = 8196 bytes, four too many, and 0x7F0001 ends
// at 0x80800001, one byte past the window. Some rows break several rules at once, and their
// message fixes which check comes first.
const Mutation kMutations[] = {
    {"bad magic", [](auto& b) { std::memcpy(b.data(), "PS-X EXR", 8); }, false,
     "Invalid magic identifier. Expected 'PS-X EXE', got 'PS-X EXR'"},
    {"magic of zeros stops at the first NUL", [](auto& b) { std::memset(b.data(), 0, 8); }, false,
     "Invalid magic identifier. Expected 'PS-X EXE', got ''"},
    {"load address in the scratchpad", [](auto& b) { put32(b, 0x18, 0x1F800000u); }, false,
     "Invalid load address 0x1F800000. Must be in main RAM: KUSEG 0x00000000-0x007FFFFF, KSEG0 "
     "0x80000000-0x807FFFFF or KSEG1 0xA0000000-0xA07FFFFF"},
    {"load address in KSEG2", [](auto& b) { put32(b, 0x18, 0xC0010000u); }, false,
     "Invalid load address 0xC0010000. Must be in main RAM: KUSEG 0x00000000-0x007FFFFF, KSEG0 "
     "0x80000000-0x807FFFFF or KSEG1 0xA0000000-0xA07FFFFF"},
    {"text size 0", [](auto& b) { put32(b, 0x1C, 0); }, false, "Invalid file size: 0 bytes"},
    {"text size past 8 MiB is suspicious before the overflow test", [](auto& b) { put32(b, 0x1C, 0x800001u); }, false,
     "Suspicious file size: 8388609 bytes (> 8 MiB main-RAM window)"},
    {"text running past the RAM window", [](auto& b) { put32(b, 0x1C, 0x7F0001u); }, false,
     "Load region overflows RAM: 0x80010000-0x80800001 (beyond 0x80800000)"},
    {"text size larger than the file", [](auto& b) { put32(b, 0x1C, 0x1804u); }, false,
     "File size mismatch: header specifies 8196 bytes total (2048 + 6148), got 8192"},
    {"entry point in BIOS ROM", [](auto& b) { put32(b, 0x10, 0xBFC00000u); }, false,
     "Invalid entry point 0xBFC00000. Must be in main RAM (KUSEG, KSEG0 or KSEG1)"},
    {"entry point in another segment", [](auto& b) { put32(b, 0x18, 0xA0010000u); }, false,
     "Entry point 0x80010000 (KSEG0) and load address 0xA0010000 (KSEG1) are in different segments; an image has "
     "one link segment"},
    {"entry point past the text is only a warning", [](auto& b) { put32(b, 0x10, 0x80011800u); }, true,
     "Warning: Entry point 0x80011800 is outside loaded range [0x80010000, 0x80011800). This may indicate "
     "overlay-based loading."},
    {"BSS before the code", [](auto& b) { put32(b, 0x28, 0x8000F000u); }, false,
     "BSS section [0x8000F000, 0x8000F100) begins before code [0x80010000, 0x80011800)"},
    {"BSS over non-zero program bytes", [](auto& b) { put32(b, 0x28, 0x80010000u); }, false,
     "BSS section [0x80010000, 0x80010100) overlaps non-zero code/data [0x80010000, 0x80011800)"},
    {"BSS size 0 passes wherever it points",
     [](auto& b) {
         // Address 4 lies before the code and would be refused with a size other than zero. Both
         // fields are set so that only the zero size can explain the acceptance.
         put32(b, 0x28, 0x00000004u);
         put32(b, 0x2C, 0);
     },
     true, ""},
    {"BSS after the program passes", [](auto& b) { put32(b, 0x28, 0x80011800u); }, true, ""},
    {"trailing bytes are ignored", [](auto& b) { b.resize(b.size() + 100, 0xAB); }, true, ""},
    {"one byte short of the minimum", [](auto& b) { b.resize(2051); }, false,
     "Buffer too small: 2051 bytes (minimum 2052 bytes)"},
};

class Ps1ExeMutation : public ::testing::TestWithParam<Mutation> {};

TEST_P(Ps1ExeMutation, RefusedOrAccepted) {
    const Mutation& m = GetParam();
    std::vector<uint8_t> bytes = title_exe();
    m.mutate(bytes);
    std::string error;
    std::optional<PS1Executable> exe = PS1ExeParser::parse_buffer(bytes, error);
    EXPECT_EQ(bool(exe), m.accepted);
    // Checked for accepted rows too: an empty message means the parse left no warning, while the
    // entry point past the text is accepted and still leaves one.
    EXPECT_EQ(error, m.message);
    // Holds for the row with trailing bytes as well, so the 100 extra bytes must not reach the
    // code.
    if (exe) { EXPECT_EQ(exe->code.size(), exe->header.text_size); }
}

INSTANTIATE_TEST_SUITE_P(Table, Ps1ExeMutation, ::testing::ValuesIn(kMutations),
                         table_case_name<::testing::TestParamInfo<Mutation>>);

TEST(Ps1Exe, FileSizeEdges) {
    TempTree t;
    std::string error;
    // Exactly the header and one word.
    EXPECT_TRUE(PS1ExeParser::parse_file(t.write_bytes("min.exe", image(4)), error)) << error;
    std::vector<uint8_t> short_file = image(4);
    // The header and three bytes, one short of a whole instruction word.
    short_file.resize(2051);
    // Cleared before each call, so the text compared next can only come from that call.
    error.clear();
    EXPECT_FALSE(PS1ExeParser::parse_file(t.write_bytes("short.exe", short_file), error));
    // parse_file says File where parse_buffer says Buffer for the same limit; the mutation table
    // checks the other wording.
    EXPECT_EQ(error, "File too small: 2051 bytes (minimum 2052 bytes)");
    error.clear();
    EXPECT_FALSE(PS1ExeParser::parse_file(t.path("none.exe"), error));
    EXPECT_EQ(error, "Failed to open file: " + t.path("none.exe").string());
    error.clear();
    // A folder has to be reported as a failure to open, with the reason added, and not as a file
    // that is too small.
    EXPECT_FALSE(PS1ExeParser::parse_file(t.mkdir("folder.exe"), error));
    EXPECT_EQ(error, "Failed to open file: " + t.path("folder.exe").string() + " (a folder, not a regular file)");
}

TEST(Ps1Exe, HugeFileIsReadOnlyAsFarAsTheHeaderAllows) {
    TempTree t;
    // 64 GiB on disc, sparse: reading it whole could not even be allocated
    // here, and only 4 KiB of it is program.
    const fs::path p = t.write_bytes("huge.exe", image(0x1000));
    // Growing the file this way writes no data, but the file system must support sparse files of
    // this size. 64 << 30 is 68719476736 bytes; less the declared 6144 that leaves the 68719470592
    // trailing bytes in the note.
    fs::resize_file(p, 64ull << 30);
    testing::internal::CaptureStderr();
    std::string error;
    std::optional<PS1Executable> exe = PS1ExeParser::parse_file(p, error);
    // Fetched before the ASSERT, which returns from the test on failure and would leave standard
    // error captured.
    const std::string note = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(exe) << error;
    EXPECT_EQ(exe->code.size(), 0x1000u);
    EXPECT_EQ(note,
              "psxmorvek: PS-X EXE is 68719476736 bytes on disc; header declares 6144 (2048 + 4096). Using the "
              "header-declared program length and ignoring 68719470592 trailing bytes.\n");

    // A header claiming the whole window still finds its bytes within the limit.
    const fs::path full = t.write_bytes("full.exe", image(0x7F0000));
    // 0x7F0000 bytes from 0x80010000 end exactly at 0x80800000, the largest text this load address
    // allows. 16 MiB of trailing bytes are added on top, so the limit on reading must cut those
    // off without cutting the program.
    fs::resize_file(full, 2048 + 0x7F0000 + (16u << 20));
    testing::internal::CaptureStderr();
    exe = PS1ExeParser::parse_file(full, error);
    // The note is not compared here, but the capture still has to be ended.
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(exe) << error;
    EXPECT_EQ(exe->code.size(), 0x7F0000u);
}

TEST(Ps1Exe, TrailingBytesNote) {
    std::vector<uint8_t> b = image(0x800);
    // 2048 + 2048 + 100 gives the 4196 bytes of the note. This is the same note as for a file,
    // here from a buffer already in memory.
    b.resize(b.size() + 100, 0xEE);
    testing::internal::CaptureStderr();
    std::string error;
    std::optional<PS1Executable> exe = PS1ExeParser::parse_buffer(b, error);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "psxmorvek: PS-X EXE is 4196 bytes on disc; header declares 4096 (2048 + 2048). Using the "
              "header-declared program length and ignoring 100 trailing bytes.\n");
    ASSERT_TRUE(exe);
    EXPECT_EQ(exe->code.size(), 0x800u);
    EXPECT_EQ(error, "");  // the note goes to standard error only
}

TEST(Ps1Exe, AnalysisGuard) {
    PS1ExeHeader h{};
    h.guard_byte_count = 4096;
    // The count is already set, so the 0 shows that a count without its marker is ignored.
    EXPECT_EQ(decode_analysis_guard_bytes(h, 0x10000), 0u) << "no marker";
    std::memcpy(h.guard_marker, "PSXMGRD1", 8);
    // The guard must leave at least one instruction word of the text: 4099 - 4096 leaves three
    // bytes and is refused, 4100 leaves four and is accepted.
    EXPECT_EQ(decode_analysis_guard_bytes(h, 4099), 0u);
    EXPECT_EQ(decode_analysis_guard_bytes(h, 4100), 4096u);
    // Not a multiple of four, so not a whole number of instructions.
    h.guard_byte_count = 6;
    EXPECT_EQ(decode_analysis_guard_bytes(h, 0x10000), 0u);
    h.guard_byte_count = 0;
    EXPECT_EQ(decode_analysis_guard_bytes(h, 0x10000), 0u);
    // A multiple of four that would fit easily into 0x10000, so only an upper limit on the count
    // can refuse it. 4096 above is still accepted.
    h.guard_byte_count = 4100;
    EXPECT_EQ(decode_analysis_guard_bytes(h, 0x10000), 0u);
    // In 32 bits this count plus one word is 0, which would look smaller than the text.
    h.guard_byte_count = 0xFFFFFFFCu;  // must not wrap past the size test
    EXPECT_EQ(decode_analysis_guard_bytes(h, 0x10000), 0u);

    // Parsing carries the count.
    std::vector<uint8_t> b = image(0x2000);
    // Marker and count sit in the last 32 bytes of the 2048-byte header, so the text is not
    // touched.
    std::memcpy(&b[0x7E0], "PSXMGRD1", 8);
    put32(b, 0x7E8, 256);
    std::string error;
    std::optional<PS1Executable> exe = PS1ExeParser::parse_buffer(b, error);
    ASSERT_TRUE(exe);
    EXPECT_EQ(exe->analysis_guard_bytes, 256u);
}

TEST(Ps1Exe, StaticAnalysisBound) {
    auto make = [] {
        // Builds a little too much, then declares and keeps exactly 0x12345 bytes, so no trailing
        // bytes are left and no note is printed.
        std::vector<uint8_t> b = image(0x12345 + 3);  // sizes need not be word multiples in the header
        put32(b, 0x1C, 0x12345);
        b.resize(2048 + 0x12345);
        std::memcpy(&b[0x7E0], "PSXMGRD1", 8);
        put32(b, 0x7E8, 64);
        std::string error;
        // The result is dereferenced unchecked, so this image must stay one that the parser
        // accepts.
        return *PS1ExeParser::parse_buffer(b, error);
    };
    // The requested bound, whether it is taken, and the text size afterwards. A refusal must leave
    // the executable at 0x12345.
    struct Bound {
        uint32_t a;
        bool ok;
        uint32_t text_after;
        const char* message;
    };
    // 0x12345 rounded up to 4 KiB pages is 0x13000, which is accepted and cuts nothing; 0x14000 is
    // a page further and refused. A smaller bound must itself be page-aligned, so 0x12100 fails
    // although it is a multiple of four. 0x7F1000 would end at 0x80801000, past RAM; it also
    // exceeds the file's size, so its message shows that the RAM check comes first.
    const Bound cases[] = {
        {0x13000, true, 0x12345, ""},  // the canonical page-rounded reservation
        {0x12000, true, 0x12000, ""},
        {0x12100, false, 0x12345, "truncated game.text_size 0x12100 must be 4 KiB page-aligned"},
        {0, false, 0x12345, "game.text_size must be nonzero"},
        {0x12346, false, 0x12345, "game.text_size 0x12346 is not instruction-aligned"},
        {0x14000, false, 0x12345,
         "game.text_size 0x14000 exceeds PS-X EXE size 0x12345 and is not its canonical page-rounded reservation"},
        {0x7F1000, false, 0x12345, "game.text_size 0x7F1000 extends past PS1 RAM"},
    };
    for (const Bound& c : cases) {
        SCOPED_TRACE(c.a);
        // Built anew for each case, because an accepted bound shortens the executable in place.
        PS1Executable exe = make();
        std::string error;
        EXPECT_EQ(apply_static_analysis_bound(exe, c.a, error), c.ok);
        EXPECT_EQ(error, c.message);
        EXPECT_EQ(exe.header.text_size, c.text_after);
        EXPECT_EQ(exe.code.size(), c.text_after);
        // Only a bound that really cuts the text resets the guard to 0. The page-rounded one and
        // the refusals keep the 64 from the header.
        EXPECT_EQ(exe.analysis_guard_bytes, c.text_after == 0x12000 ? 0u : 64u);
    }
    PS1Executable exe = make();
    // This is 0x12100 bytes into the text: below 0x12345, so the file contains it, but past the
    // bound of 0x12000.
    exe.header.initial_pc = 0x80022100u;  // inside the file's text, outside the bound
    std::string error;
    EXPECT_FALSE(apply_static_analysis_bound(exe, 0x12000, error));
    EXPECT_EQ(error, "game.text_size 0x12000 excludes entry_pc 0x80022100");
    exe = make();
    // Header and code now disagree, 74565 being 0x12345 in decimal. The error string still holds
    // the previous message, so the exact match below also shows that the function replaces the
    // text and does not append to it.
    exe.code.resize(10);
    EXPECT_FALSE(apply_static_analysis_bound(exe, 0x12000, error));
    EXPECT_EQ(error, "cannot apply analysis bound: EXE payload is 10 bytes, header is 74565");
}

TEST(Ps1Exe, ValidateChecksTheHeaderFirst) {
    std::string error;
    PS1Executable exe = *PS1ExeParser::parse_buffer(image(0x800), error);
    // The header still says 2048, so the payload is one byte short while the header itself is
    // valid.
    exe.code.pop_back();
    EXPECT_FALSE(exe.validate(error));
    EXPECT_EQ(error, "Code data size mismatch: header specifies 2048 bytes, got 2047");
    // The first address past the KUSEG window, which ends at 0x007FFFFF. The missing code byte is
    // still missing, so getting the address message shows that the header is checked before the
    // code size.
    exe.header.load_address = 0x00800000u;
    EXPECT_FALSE(exe.validate(error));
    // A search limited to position 0 tests the start of the message only; the mutation table
    // checks the full wording.
    EXPECT_EQ(error.rfind("Invalid load address 0x00800000.", 0), 0u);
    // The header is also refused without any code to look at.
    EXPECT_FALSE(PS1ExeParser::validate_header(exe.header, error));
}

}  // namespace
