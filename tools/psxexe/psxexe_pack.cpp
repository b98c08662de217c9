/*
 * Validates an ELF held in memory, measures the address range of its allocated sections and copies
 * them into one flat image at their offsets from the lowest address. The section table is first
 * read into a list with its file ranges checked, and the later passes over that list rely on those
 * checks. Code words go through the R3000A check during the measuring pass, before any image is
 * allocated. In EXE form the data follows a header carrying the entry point, gp, load address, bss
 * range and stack pointer; in ROM form there is no header and the image has a fixed size.
 */
#include "psxexe_pack.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "mips1_check.h"

namespace kv_fixture {
namespace {

// Assembles the value byte by byte, so neither host byte order nor alignment matters. There is no
// bounds check: the caller must already know that o + 4 bytes exist.
uint32_t rd32(const std::vector<uint8_t>& b, size_t o) {
    return uint32_t(b[o]) | uint32_t(b[o + 1]) << 8 | uint32_t(b[o + 2]) << 16 | uint32_t(b[o + 3]) << 24;
}
uint16_t rd16(const std::vector<uint8_t>& b, size_t o) { return uint16_t(b[o] | b[o + 1] << 8); }
void wr32(std::vector<uint8_t>& b, size_t o, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[o + i] = uint8_t(v >> (8 * i));
}

struct Section {
    uint32_t type, flags, addr, offset, size;
};

constexpr uint32_t SHT_PROGBITS = 1, SHT_SYMTAB = 2, SHT_NOBITS = 8;
constexpr uint32_t SHF_ALLOC = 2, SHF_EXECINSTR = 4;

bool fail(std::string& err, const std::string& msg) {
    err = msg;
    return false;
}

}  // namespace

bool pack_elf(const std::vector<uint8_t>& elf, const PackOptions& opt, PackResult& out, std::string& err) {
    // 52 bytes is the ELF32 header size, so the fixed-offset header reads below stay inside the
    // buffer. The magic is split into two literals because the E would otherwise be taken as
    // another digit of the hex escape.
    if (elf.size() < 52 || std::memcmp(elf.data(),
                                       "\x7f"
                                       "ELF",
                                       4) != 0)
        return fail(err, "not an ELF file");
    if (elf[4] != 1 || elf[5] != 1 || rd16(elf, 18) != 8) return fail(err, "not a 32-bit little-endian MIPS ELF");
    const uint32_t shoff = rd32(elf, 32);
    const uint16_t shentsize = rd16(elf, 46), shnum = rd16(elf, 48);
    // An ELF32 section header takes 40 bytes; larger entries are accepted because the loop steps
    // by shentsize. The sum is done in 64 bits so that a huge shoff cannot wrap past the test.
    if (shentsize < 40 || uint64_t(shoff) + uint64_t(shnum) * shentsize > elf.size())
        return fail(err, "section table out of range");

    std::vector<Section> secs;
    for (uint16_t i = 0; i < shnum; ++i) {
        size_t o = shoff + size_t(i) * shentsize;
        Section s{rd32(elf, o + 4), rd32(elf, o + 8), rd32(elf, o + 12), rd32(elf, o + 16), rd32(elf, o + 20)};
        // Every section with file data, the symbol table included: it is read below.
        if (s.type != SHT_NOBITS && uint64_t(s.offset) + s.size > elf.size())
            return fail(err, "section data out of range");
        secs.push_back(s);
    }

    // Both ranges start inverted, so a range that no section touched still has its low end above
    // its high end; the tests below use that to detect "none".
    uint64_t lo = UINT64_MAX, hi = 0, blo = UINT64_MAX, bhi = 0;
    for (const Section& s : secs) {
        if (!(s.flags & SHF_ALLOC) || s.size == 0) continue;
        if (s.type == SHT_NOBITS) {
            blo = std::min<uint64_t>(blo, s.addr);
            bhi = std::max<uint64_t>(bhi, uint64_t(s.addr) + s.size);
        } else {
            lo = std::min<uint64_t>(lo, s.addr);
            hi = std::max<uint64_t>(hi, uint64_t(s.addr) + s.size);
        }
        if ((s.flags & SHF_EXECINSTR) && s.type == SHT_PROGBITS) {
            // Only whole words are checked; one to three trailing bytes are skipped.
            for (uint32_t off = 0; off + 4 <= s.size; off += 4) {
                uint32_t w = rd32(elf, s.offset + off);
                if (!mips1_has_instruction(w)) {
                    char msg[96];
                    std::snprintf(msg, sizeof msg, "instruction 0x%08X at 0x%08X is not an R3000A instruction", w,
                                  s.addr + off);
                    return fail(err, msg);
                }
            }
        }
    }
    // A program with nothing but bss also ends here, since NOBITS sections do not move lo and hi.
    if (lo > hi) return fail(err, "no loadable sections");
    // Loaded bytes must fit the image they go to: the ROM, or the largest RAM.
    const uint64_t span = hi - lo;
    if (!opt.rom && span > kExeMaxSpan) {
        char msg[112];
        std::snprintf(msg, sizeof msg, "loadable sections span 0x%llX bytes from 0x%08llX; an EXE holds at most 8 MiB",
                      (unsigned long long)span, (unsigned long long)lo);
        return fail(err, msg);
    }
    out = PackResult{};
    out.pc = rd32(elf, 24);
    out.load = uint32_t(lo);
    if (blo <= bhi) {
        if (bhi - blo > kExeMaxSpan) return fail(err, "bss spans more than 8 MiB");
        out.bss = uint32_t(blo);
        out.bss_size = uint32_t(bhi - blo);
    }
    // gp from the _gp symbol when the program defines one.
    for (const Section& s : secs) {
        if (s.type != SHT_SYMTAB) continue;
        uint32_t link = 0;
        // Section does not keep sh_link, so the table index is recovered by address and the field
        // is read again from the raw header at offset 24. It gives the index of the string table
        // that holds the symbol names.
        for (uint16_t i = 0; i < shnum; ++i)
            if (&secs[i] == &s) link = rd32(elf, shoff + size_t(i) * shentsize + 24);
        if (link >= secs.size()) break;
        const Section& str = secs[link];
        for (uint32_t o = 0; o + 16 <= s.size; o += 16) {
            uint32_t name = rd32(elf, s.offset + o);
            // The name must have four bytes left in the string table, because the comparison below
            // includes the terminating zero. That zero is what stops a longer name such as
            // _gp_disp from matching.
            if (str.type == SHT_NOBITS || name >= str.size || str.size - name < 4) continue;
            if (std::memcmp(elf.data() + str.offset + name, "_gp", 4) == 0) out.gp = rd32(elf, s.offset + o + 4);
        }
    }

    if (opt.rom) {
        // Masking off the top three bits compares physical addresses, so 0x9FC00000 and 0x1FC00000
        // are accepted as well as 0xBFC00000.
        if ((lo & 0x1FFFFFFF) != (kRomBase & 0x1FFFFFFF) || span > kRomSize)
            return fail(err, "ROM image must start at 0xBFC00000 and fit in 512 KiB");
        out.image.assign(kRomSize, 0);
        out.size = kRomSize;
    } else {
        // Rounds the data up to whole 2048-byte blocks: a span of 5000 gives 7047 / 2048 = 3
        // blocks, or 6144 bytes.
        const uint32_t padded = uint32_t((span + kExeHeaderSize - 1) / kExeHeaderSize * kExeHeaderSize);
        out.image.assign(kExeHeaderSize + padded, 0);
        std::memcpy(out.image.data(), "PS-X EXE", 8);
        wr32(out.image, 0x10, out.pc);
        wr32(out.image, 0x14, out.gp);
        wr32(out.image, 0x18, out.load);
        wr32(out.image, 0x1C, padded);
        wr32(out.image, 0x28, out.bss);
        wr32(out.image, 0x2C, out.bss_size);
        wr32(out.image, 0x30, opt.sp);
        out.size = padded;
    }
    const size_t base = opt.rom ? 0 : kExeHeaderSize;
    for (const Section& s : secs) {
        if (!(s.flags & SHF_ALLOC) || s.type == SHT_NOBITS || s.size == 0) continue;
        // lo is the smallest section address, so the offset cannot go negative, and the span
        // limits above keep the copy inside the image. Gaps between sections keep the zero fill.
        std::memcpy(out.image.data() + base + (s.addr - lo), elf.data() + s.offset, s.size);
    }
    return true;
}

}  // namespace kv_fixture
