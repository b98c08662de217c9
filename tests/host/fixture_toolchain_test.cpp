/*
 * Checks the tools that build PlayStation test programs: the packer that turns an ELF into a PS-X
 * EXE, and the classifier that decides whether a word is an R3000A instruction. The built tiny.elf
 * and tiny.exe are the reference pair. One test compares header fields and repeats the packing,
 * while the others damage a copy of the ELF in memory and expect a refusal with a particular
 * message. Both fixtures must have been built under KV_BINARY_DIR.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mips1_check.h"
#include "psxexe_pack.h"

namespace {

// A file that cannot be opened gives an empty vector, so callers check the size before indexing.
std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Reads without a bounds check, so o + 3 must lie inside the vector. Each byte is widened before
// its shift, as a byte of 0x80 or more shifted by 24 would not fit a signed int.
uint32_t le32(const std::vector<uint8_t>& b, size_t o) {
    return uint32_t(b[o]) | uint32_t(b[o + 1]) << 8 | uint32_t(b[o + 2]) << 16 | uint32_t(b[o + 3]) << 24;
}

const std::string kFixtures = std::string(KV_BINARY_DIR) + "/fixtures/";

}  // namespace

TEST(FixtureToolchain, TinyExeHeaderMatchesItsElf) {
    std::vector<uint8_t> exe = read_file(kFixtures + "tiny.exe");
    std::vector<uint8_t> elf = read_file(kFixtures + "tiny.elf");
    // Enough for the 2048-byte header and one 2048-byte sector of program, which covers the fixed
    // header offsets read below.
    ASSERT_GE(exe.size(), 4096u);
    ASSERT_FALSE(elf.empty());

    EXPECT_EQ(0, std::memcmp(exe.data(), "PS-X EXE", 8));
    EXPECT_EQ(le32(exe, 0x10), le32(elf, 24)) << "pc is the ELF entry";
    EXPECT_EQ(le32(exe, 0x18), 0x80010000u) << "default load address";
    EXPECT_EQ(le32(exe, 0x1C) % 2048, 0u);
    // The size field leaves out the header, so a size of 4096 would mean a file of 6144 bytes.
    EXPECT_EQ(exe.size(), 2048 + le32(exe, 0x1C));
    EXPECT_EQ(le32(exe, 0x30), 0x801FFFF0u) << "initial sp";
    EXPECT_GT(le32(exe, 0x2C), 0u) << "result[] lives in .bss";
    // The first word at pc is crt0's `move s7, ra` (or s7, ra, zero).
    EXPECT_EQ(le32(exe, 2048 + (le32(exe, 0x10) - 0x80010000)), 0x03E0B825u);

    // Packing again checks every executable word against the R3000A set.
    kv_fixture::PackResult r;
    std::string err;
    ASSERT_TRUE(kv_fixture::pack_elf(elf, {}, r, err)) << err;
    // Equality byte for byte also means that default options reproduce the built file and that
    // packing is repeatable.
    EXPECT_EQ(r.image, exe);
}

TEST(FixtureToolchain, InstructionClassifier) {
    struct Case {
        uint32_t word;
        bool r3000;
        const char* what;
    };
    // Some pairs share a major opcode and differ only in a lower field, so the top six bits alone
    // cannot decide. 0x04110003 (bgezal) and 0x04020003 (bltzl) differ in the rt field, and
    // 0x42000010 (rfe) and 0x42000018 (eret) in the lowest six bits.
    const Case cases[] = {
        {0x00000000, true, "nop"},         {0x03E00008, true, "jr ra"}, {0x0000000C, true, "syscall"},
        {0x0000000D, true, "break"},       {0x00851021, true, "addu"},  {0x0085001A, true, "div"},
        {0x88A40001, true, "lwl"},         {0xB8A40001, true, "swr"},   {0x04110003, true, "bgezal"},
        {0x40026000, true, "mfc0 v0, sr"}, {0x42000010, true, "rfe"},   {0x48024800, true, "mfc2"},
        {0x4A180001, true, "gte rtps"},    {0xC8A40000, true, "lwc2"},  {0x50850003, false, "beql"},
        {0xC0A40000, false, "ll"},         {0xE0A40000, false, "sc"},   {0x00850034, false, "teq"},
        {0x0000000F, false, "sync"},       {0x70851002, false, "mul"},  {0x70801020, false, "clz"},
        {0x0085100B, false, "movn"},       {0x44800000, false, "mtc1"}, {0x04020003, false, "bltzl"},
        {0x42000018, false, "eret"},
    };
    for (const Case& c : cases) EXPECT_EQ(kv_fixture::mips1_has_instruction(c.word), c.r3000) << c.what;
}

TEST(FixtureToolchain, PackerRefusesForeignCodeAndBadInput) {
    std::string err;
    kv_fixture::PackResult r;
    EXPECT_FALSE(kv_fixture::pack_elf({1, 2, 3}, {}, r, err));

    // Patch one word of the real fixture's text into a MIPS II instruction.
    std::vector<uint8_t> elf = read_file(kFixtures + "tiny.elf");
    std::vector<uint8_t> exe = read_file(kFixtures + "tiny.exe");
    ASSERT_GT(elf.size(), 2100u);
    // The first program word follows the EXE header. Searching the ELF for the same word finds the
    // code there without reading its section table.
    const uint32_t first = le32(exe, 2048);
    for (size_t o = 0; o + 4 <= elf.size(); o += 4) {
        if (le32(elf, o) == first) {
            const uint32_t beql = 0x50850003;
            // Copies the word in host byte order, which suits the little-endian ELF on a
            // little-endian host.
            std::memcpy(&elf[o], &beql, 4);
            break;
        }
    }
    EXPECT_FALSE(kv_fixture::pack_elf(elf, {}, r, err));
    EXPECT_NE(err.find("not an R3000A instruction"), std::string::npos) << err;
}

namespace {

// Section header fields of an ELF, by index.
struct ElfSections {
    // A reference, so set() changes the caller's vector, which must outlive this object.
    std::vector<uint8_t>& elf;
    uint32_t shoff() const { return le32(elf, 32); }
    uint16_t count() const { return uint16_t(elf[48] | elf[49] << 8); }
    // Section headers are 40 bytes of 32-bit fields, of which the tests use 1 for type, 2 for
    // flags, 3 for address and 4 for file offset. Section 3, field 4 is at shoff + 120 + 16.
    size_t at(uint16_t i, int field) const { return shoff() + size_t(i) * 40 + 4 * size_t(field); }
    // Gives the first section of that type, or -1 when there is none.
    int find_type(uint32_t type) const {
        for (uint16_t i = 0; i < count(); ++i)
            if (le32(elf, at(i, 1)) == type) return i;
        return -1;
    }
    void set(uint16_t i, int field, uint32_t v) { std::memcpy(&elf[at(i, field)], &v, 4); }
};

}  // namespace

TEST(FixtureToolchain, PackerRefusesSectionsOutsideTheFileOrTheAddressSpace) {
    const std::vector<uint8_t> tiny = read_file(kFixtures + "tiny.elf");
    ASSERT_FALSE(tiny.empty());
    struct Case {
        const char* name;
        uint32_t type;  // section to alter, by type
        uint32_t flags, addr;  // written when not ~0
        int64_t offset_past_end;  // offset written as file size + this when >= 0
        const char* message;
    };
    // Type 2 is a symbol table and type 3 a string table; flag 2 marks a section as allocated, so
    // that it takes up memory in the program. In the last case the image would have to span from 0
    // to beyond 0x80010000, over 2 GiB.
    const Case cases[] = {
        {"an allocated symbol table past the end of the file", 2, 2 | 0, ~0u, 64, "section data out of range"},
        {"a symbol table past the end of the file", 2, ~0u, ~0u, 64, "section data out of range"},
        {"an allocated string table at address 0 beside the program at 0x80010000", 3, 2, 0, -1,
         "an EXE holds at most 8 MiB"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> elf = tiny;
        ElfSections s{elf};
        const int i = s.find_type(c.type);
        ASSERT_GE(i, 0) << c.name;
        if (c.flags != ~0u) s.set(uint16_t(i), 2, c.flags);
        if (c.addr != ~0u) s.set(uint16_t(i), 3, c.addr);
        if (c.offset_past_end >= 0) s.set(uint16_t(i), 4, uint32_t(elf.size() + size_t(c.offset_past_end)));
        kv_fixture::PackResult r;
        std::string err;
        EXPECT_FALSE(kv_fixture::pack_elf(elf, {}, r, err)) << c.name;
        EXPECT_NE(err.find(c.message), std::string::npos) << c.name << ": " << err;
        // The refusal must come before the image is grown to cover the bad range.
        EXPECT_LT(r.image.size(), 16u << 20) << c.name;
    }
}
