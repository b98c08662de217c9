// Turns a linked little-endian MIPS ELF into a PS-X EXE or a 512 KiB ROM image.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kv_fixture {

constexpr uint32_t kExeHeaderSize = 2048;
constexpr uint32_t kRomSize = 512 * 1024;
constexpr uint32_t kRomBase = 0xBFC00000;
constexpr uint32_t kExeMaxSpan = 8 * 1024 * 1024;  // the largest RAM an EXE loads into

struct PackOptions {
    bool rom = false;
    uint32_t sp = 0x801FFFF0;  // initial SP written to the EXE header (0 = caller's)
};

struct PackResult {
    std::vector<uint8_t> image;
    uint32_t pc = 0, gp = 0, load = 0, size = 0, bss = 0, bss_size = 0;
};

// Fills `out` or returns false with a message in `err`. Every executable
// section is checked to hold only R3000A instructions.
bool pack_elf(const std::vector<uint8_t>& elf, const PackOptions& opt, PackResult& out, std::string& err);

}  // namespace kv_fixture
