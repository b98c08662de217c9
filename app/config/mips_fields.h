// The fields of a MIPS I instruction word, as the site tables of game.toml
// validate them. Register 0 is $zero.
#pragma once

#include <cstdint>

namespace PSXMorvekV4::mips_fields {

constexpr uint32_t opcode(uint32_t w) { return w >> 26; }
constexpr uint32_t rs(uint32_t w) { return (w >> 21) & 31u; }
constexpr uint32_t rt(uint32_t w) { return (w >> 16) & 31u; }
constexpr uint32_t rd(uint32_t w) { return (w >> 11) & 31u; }
constexpr uint32_t shamt(uint32_t w) { return (w >> 6) & 31u; }
constexpr uint32_t funct(uint32_t w) { return w & 63u; }
constexpr uint32_t imm(uint32_t w) { return w & 0xFFFFu; }

// Duplicate checks compare the address with its segment bits cleared, so the
// KUSEG, KSEG0 and KSEG1 forms of one site are one site.
constexpr uint32_t physical(uint32_t address) { return address & 0x1FFFFFFFu; }

constexpr bool is_special(uint32_t w, uint32_t fn) { return opcode(w) == 0 && funct(w) == fn; }

}  // namespace PSXMorvekV4::mips_fields
