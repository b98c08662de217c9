// The site hooks of the instruction step (psx_interp.h): mod patches and the
// widescreen engine's sites, asked by the sited form of interp_exec only.
#pragma once

#include <cstdint>

#include "psx_cpu.h"
#include "psx_interp.h"
#include "psx_mod_hooks.h"

namespace interp_detail {

// Whether the widescreen engine's sites are live: the ws_ hooks below do
// nothing otherwise, so the sited step asks this inline first (precision
// geometry takes that step for every instruction).
inline bool ws_sites_live() { return (g_interp_site_hooks & PSX_INTERP_SITES_WIDESCREEN) != 0; }

// A load's or store's effective address, moved by the mod memory-address
// hooks at its PC while any are armed; the plain step keeps `a` as it is.
template <bool Sites>
__attribute__((always_inline)) inline uint32_t site_address(CPUState* ctx, uint32_t pc, uint32_t w, uint32_t a) {
    if constexpr (Sites)
        if (__builtin_expect((g_interp_site_hooks & PSX_INTERP_SITES_MOD) != 0, 0))
            return psx_mod_memory_address(ctx, pc, w, a);
    return a;
}

// Step 2: the mod immediate patch of the fetched word.
uint32_t sites_patch_word(uint32_t pc, uint32_t w);
// Step 5: the draw-distance clamp of the register the instruction reads.
void sites_clamp(CPUState* ctx, uint32_t pc, uint32_t w);
// Backdrop placement of ADDI, ADDIU, ADDU and OR: true when it completed the
// instruction.
// At a title sprite function's entry: its packet (a0) is tagged.
void ws_sprite_tag_step(CPUState* ctx, uint32_t pc);
bool ws_backdrop_step(CPUState* ctx, uint32_t pc, uint32_t w);
// A conditional branch's condition at a widescreen site (s, t: rs and rt
// before the instruction).
bool ws_branch(uint32_t pc, uint32_t w, uint32_t s, uint32_t t, bool plain);
// The value SB, SH or SW stores at a store site (psx_interp.h).
uint32_t sites_store_value(uint32_t pc, uint32_t address, uint32_t v);
// The value SH stores.
uint32_t ws_store_half(uint32_t pc, uint32_t v);
// After an ALU, compare or load instruction completed without an exception:
// its result at a widescreen site (s, t: rs and rt before the instruction).
void ws_after(CPUState* ctx, uint32_t pc, uint32_t w, uint32_t s, uint32_t t);
// Word reader handed to the engine's SXY cull rules: the RAM word at a
// physical offset, 0xFFFFFFFF above 8 MiB.
uint32_t sxy_fold_word(uint32_t phys);
// The attached instruction watch (psx_interp.h), around one instruction.
void insn_watch_before(const CPUState* ctx, uint32_t pc, uint32_t w);
void insn_watch_after(const CPUState* ctx, uint32_t pc, uint32_t w);

}  // namespace interp_detail
