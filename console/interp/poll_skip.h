// The block path's side of poll skip (see psx_poll_skip.h).
#pragma once

#include <cstdint>

#include "psx_cpu.h"
#include "psx_poll_skip.h"

namespace interp_detail {

// The longest loop looked at, in bytes from its head to its backward branch.
constexpr uint32_t kPollSkipSpan = 15 * 4;

// At a taken transfer from `branch` back to `head`, before the interrupt
// check there: may skip whole iterations. Returns the instructions skipped
// (0: none); `guard_room` is how many the block may still run, `count` the
// block's count so far.
uint32_t poll_skip_at(CPUState* ctx, uint32_t head, uint32_t branch, uint64_t count, uint64_t guard_room);

// Loops found not to qualify, head << 32 | branch, by head (poll_skip.cpp's
// state; read here so a known one costs no call).
constexpr uint32_t kPollSkipBadSlots = 64;
extern const uint64_t* const g_poll_skip_bad;
__attribute__((always_inline)) inline uint64_t poll_skip_key(uint32_t head, uint32_t branch) {
    return (uint64_t)head << 32 | branch;
}
__attribute__((always_inline)) inline uint32_t poll_skip_bad_index(uint32_t head) {
    return (head >> 2) & (kPollSkipBadSlots - 1);
}

// The inline test: a short backward transfer while the skip is not off, not
// a loop already found not to qualify.
__attribute__((always_inline)) inline bool poll_skip_candidate(uint32_t head, uint32_t branch) {
    return g_psx_poll_skip_on != 0 && head < branch && branch - head <= kPollSkipSpan &&
           g_poll_skip_bad[poll_skip_bad_index(head)] != poll_skip_key(head, branch);
}

}  // namespace interp_detail
