// Classifies 32-bit MIPS words: does the R3000A (MIPS I) implement this
// instruction? Used to keep cross-compiled fixtures free of MIPS II+ code.
#pragma once

#include <cstdint>

namespace kv_fixture {

// True when `word` decodes to an instruction the R3000A has (including the
// COP0/COP2 forms the console uses). False for MIPS II and later encodings
// (branch-likely, LL/SC, traps, SYNC, MUL, CLZ, MOVN/MOVZ, ...).
bool mips1_has_instruction(uint32_t word);

}  // namespace kv_fixture
