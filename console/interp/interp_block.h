// The block driver shared by the dirty-RAM dispatch and the interpreter BIOS
// back end.
#pragma once

#include <cstdint>

#include "psx_interp.h"

namespace interp_detail {

struct BlockMode {
    bool follow;  // follow taken transfers inside the block
    bool text;  // the target lies in the title's translated text
    bool flat;  // every address is interpreted (RAM and ROM), nothing native
};

// The span dirty_ram_run_span runs (physical [lo, hi), empty when none): a
// dispatch inside it interprets at once, with no row and no following.
struct InterpSpan {
    uint32_t lo, hi;
};
extern InterpSpan g_interp_span;

uint32_t interp_run_block(CPUState* ctx, uint32_t target, uint32_t ret, const BlockMode& mode, PsxDirtyPcRow* row);
void interp_dispatch_finish(CPUState* ctx, uint32_t target);
bool interp_dispatch_prologue(CPUState* ctx, uint32_t target);
PsxDirtyPcRow* interp_note_block_entry(CPUState* ctx, uint32_t target);

}  // namespace interp_detail
