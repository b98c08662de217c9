// PS-X EXE files: reading, validating, and narrowing for static analysis.
//
// Nothing here throws for bad input. Each operation takes an error string
// (cleared by the caller) and on refusal leaves one line in it and returns
// an empty result or false. A warning can stand in the string of a
// successful parse: a present result is success whatever the string holds.
//
// An image must load into the 8 MiB main-RAM window as one piece: load
// address and entry point in KUSEG, KSEG0 or KSEG1 with bits 23-28 clear,
// both in the same segment, text at most 8 MiB and not past the window.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace PSXMorvek {

static_assert(std::endian::native == std::endian::little, "the header is read in place as little-endian words");

// The 2048 header bytes exactly as in the file.
struct PS1ExeHeader {
    char magic[8];  // "PS-X EXE"
    uint32_t zero_08[2];
    uint32_t initial_pc;  // 0x010
    uint32_t initial_gp;
    uint32_t load_address;  // 0x018
    uint32_t text_size;  // 0x01C, program bytes after the header
    uint32_t data_address;
    uint32_t data_size;
    uint32_t bss_address;  // 0x028
    uint32_t bss_size;  // 0x02C, 0 = none
    uint32_t sp_base;  // 0x030
    uint32_t sp_offset;  // 0x034
    // 0x038: the reserved word after the stack fields. The title
    // configuration takes it, when non-zero, as the default stack base.
    uint32_t stack_reserved;
    uint8_t reserved_03c[0x7E0 - 0x03C];
    char guard_marker[8];  // 0x7E0, "PSXMGRD1" when an analysis guard is present
    uint32_t guard_byte_count;  // 0x7E8
    uint8_t reserved_7ec[0x800 - 0x7EC];
};
static_assert(sizeof(PS1ExeHeader) == 2048);
static_assert(offsetof(PS1ExeHeader, initial_pc) == 0x010 && offsetof(PS1ExeHeader, load_address) == 0x018 &&
              offsetof(PS1ExeHeader, text_size) == 0x01C && offsetof(PS1ExeHeader, bss_address) == 0x028 &&
              offsetof(PS1ExeHeader, bss_size) == 0x02C && offsetof(PS1ExeHeader, stack_reserved) == 0x038 &&
              offsetof(PS1ExeHeader, guard_marker) == 0x7E0 && offsetof(PS1ExeHeader, guard_byte_count) == 0x7E8);

constexpr uint32_t kPs1ExeHeaderSize = 2048;
constexpr uint32_t kPs1ExeMinimumSize = kPs1ExeHeaderSize + 4;  // the header and one word
constexpr uint32_t kPs1ExeMainRamWindow = 0x800000;

struct PS1Executable {
    PS1ExeHeader header;
    std::vector<uint8_t> code;  // exactly header.text_size bytes
    uint32_t analysis_guard_bytes = 0;  // 0 when there is no valid guard

    // The header checks, then the program size and the BSS checks.
    bool validate(std::string& error) const;
};

struct PS1ExeParser {
    // Reads at most the header, 8 MiB of program and a little slack, however
    // large the file is: no valid image is longer.
    static std::optional<PS1Executable> parse_file(const std::filesystem::path& path, std::string& error);
    static std::optional<PS1Executable> parse_buffer(const std::vector<uint8_t>& bytes, std::string& error);
    static bool validate_header(const PS1ExeHeader& header, std::string& error);
};

// Narrows the program to a configured text size (the game.text_size key).
bool apply_static_analysis_bound(PS1Executable& executable, uint32_t text_size, std::string& error);

// The guard count behind a "PSXMGRD1" marker: 1..4096, a multiple of 4, and
// at most text_size - 4; else 0.
uint32_t decode_analysis_guard_bytes(const PS1ExeHeader& header, uint32_t text_size);

}  // namespace PSXMorvek
