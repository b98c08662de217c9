// MIPS I to C for overlay shards. A function is followed from its entry to
// its return (`jr ra` and its delay slot); each instruction becomes a call of
// the host's step slot (the fetch and cycle charge the interpreter would
// make) and the instruction's effect on the register file, so a native run
// spends the guest cycles an interpreted one does. Forms whose effects reach
// past the registers (loads, stores, branches, traps, coprocessors) are not
// translated yet: such a function is refused with its reason and stays
// interpreted.
#pragma once

#include <cstdint>
#include <string>

struct OverlayTranslation {
    std::string c;  // the function's C definition, named func_XXXXXXXX
    uint32_t length = 0;  // bytes from the entry through the delay slot
};

// `bytes` holds `size` bytes of guest code at guest address `base`.
bool overlay_translate_function(const uint8_t* bytes, uint32_t base, uint32_t size, uint32_t entry,
                                OverlayTranslation* out, std::string* why);
// The shard's preamble: the host table type, overlay_abi and overlay_bind.
std::string overlay_translate_preamble();
