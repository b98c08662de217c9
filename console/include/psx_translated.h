// The one header generated (translated) guest code includes.
//
// Every translated function takes the processor context and follows one
// scheme: an entry switch over its resume points, a cycle charge at each block
// head, loads and stores through the per-object routines below, and control
// transfers that flush the cycle batch, poll for interrupts and leave the next
// guest address in ctx->pc for the dispatcher's trampoline.
//
// The routines are static inline so that every generated object carries its
// own copy and the compiler can inline them; their statistics are kept all the
// same.
#pragma once

#include <cstdint>

#include "psx_bus_diag.h"
#include "psx_bus_hooks.h"
#include "psx_clock.h"
#include "psx_clock_latency.h"
#include "psx_clock_scale.h"
#include "psx_cpu.h"
#include "psx_dma.h"
#include "psx_exceptions.h"
#include "psx_game_tables.h"
#include "psx_gte.h"
#include "psx_irq_delivery.h"
#include "psx_le.h"
#include "psx_memory.h"

// ---------------------------------------------------------------------------
// Runtime state the scheme touches.
// ---------------------------------------------------------------------------

extern uint32_t g_psx_last_fn_entry;  // entry of the most recently entered function
extern int32_t g_psx_precise_slice;  // precise slices on
extern int32_t g_psx_cps_mode;  // 1 once a generated object was constructed
extern uint64_t psx_hr_bus_callbacks[6];  // non-default slot calls: rb, rh, rw, wb, wh, ww

// Indexes of g_psx_direct_memory_stats.
enum : unsigned {
    PSX_DMS_LOAD_INLINE_RAM = 0,
    PSX_DMS_LOAD_INLINE_SCRATCH = 1,
    PSX_DMS_LOAD_SLOT_RAM = 2,  // slot loads by region class: +0 RAM .. +3 other
    PSX_DMS_STORE_INLINE_RAM = 6,
    PSX_DMS_STORE_INLINE_SCRATCH = 7,
    PSX_DMS_STORE_SLOT_RAM = 8,  // slot stores by region class: +0 RAM .. +3 other
};
enum : unsigned {
    PSX_HRB_READ_BYTE = 0,
    PSX_HRB_READ_HALF,
    PSX_HRB_READ_WORD,
    PSX_HRB_WRITE_BYTE,
    PSX_HRB_WRITE_HALF,
    PSX_HRB_WRITE_WORD,
};

// ---------------------------------------------------------------------------
// Runtime calls the scheme makes (owners' headers declare them too).
// ---------------------------------------------------------------------------

// Precise slices: non-zero when the slice ran the block and set pc.
int psx_slice_block_impl(CPUState* ctx, uint32_t block, uint32_t insn_count, int flags);
// VSync-query fast path: non-zero when it answered the call at `address`.
int psx_vsync_query_hle_try(CPUState* ctx, uint32_t address);
// GTE: commands and non-plain register moves come from psx_gte.h; the
// precision store note follows every SWC2.
void gte_precision_store_word(uint32_t address, uint32_t n);
// Widescreen margin patched title sites add.
int32_t psx_ws_x_margin();

// ---------------------------------------------------------------------------
// Per-object access routines.
// ---------------------------------------------------------------------------

namespace psx_translated_detail {

// Region class on the guest address: 0 RAM, 1 scratchpad, 2 I/O, 3 other.
static inline unsigned region(uint32_t a) { return memory_region_class(a); }

// The direct-RAM gate shared by the three widths.
static inline bool fast_gates_open(uint32_t a) {
    return a <= 0xBFFFFFFFu && (g_ls_mode | g_ls_replay_active) == 0 &&
           (g_ram_read_watch_active | g_ds_recording | g_dma_exec_depth) == 0 && (a & 0x1F800000u) == 0 &&
           g_psx_ram != nullptr;
}

static inline void count_slot_load(uint32_t a) { ++g_psx_direct_memory_stats[PSX_DMS_LOAD_SLOT_RAM + region(a)]; }

static inline void count_slot_store(uint32_t a) { ++g_psx_direct_memory_stats[PSX_DMS_STORE_SLOT_RAM + region(a)]; }

}  // namespace psx_translated_detail

static inline uint32_t psx_native_span_word(uint32_t (*slot)(uint32_t), uint32_t a) {
    using namespace psx_translated_detail;
    if (__builtin_expect(slot == psx_read_word && fast_gates_open(a), 1)) {
        uint32_t o = a & g_psx_ram_mask & 0x1FFFFFFFu;
        if (__builtin_expect(o <= g_psx_ram_mask - 3u, 1)) {
            ++g_psx_direct_memory_stats[PSX_DMS_LOAD_INLINE_RAM];
            ++g_psx_memory_width_stats[0][0][2];
            const uint8_t* p = g_psx_ram + o;
            return psx_le32(p);
        }
    }
    count_slot_load(a);
    if (slot != psx_read_word) ++psx_hr_bus_callbacks[PSX_HRB_READ_WORD];
    return slot(a);
}

static inline uint16_t psx_native_span_half(uint16_t (*slot)(uint32_t), uint32_t a) {
    using namespace psx_translated_detail;
    if (__builtin_expect(slot == psx_read_half && fast_gates_open(a), 1)) {
        uint32_t o = a & g_psx_ram_mask & 0x1FFFFFFFu;
        if (__builtin_expect(o <= g_psx_ram_mask - 1u, 1)) {
            ++g_psx_direct_memory_stats[PSX_DMS_LOAD_INLINE_RAM];
            ++g_psx_memory_width_stats[0][0][1];
            const uint8_t* p = g_psx_ram + o;
            return psx_le16(p);
        }
    }
    count_slot_load(a);
    if (slot != psx_read_half) ++psx_hr_bus_callbacks[PSX_HRB_READ_HALF];
    return slot(a);
}

static inline uint8_t psx_native_span_byte(uint8_t (*slot)(uint32_t), uint32_t a) {
    using namespace psx_translated_detail;
    if (__builtin_expect(slot == psx_read_byte && fast_gates_open(a), 1)) {
        ++g_psx_direct_memory_stats[PSX_DMS_LOAD_INLINE_RAM];
        ++g_psx_memory_width_stats[0][0][0];
        return g_psx_ram[a & g_psx_ram_mask & 0x1FFFFFFFu];
    }
    count_slot_load(a);
    if (slot != psx_read_byte) ++psx_hr_bus_callbacks[PSX_HRB_READ_BYTE];
    return slot(a);
}

static inline void psx_native_store_word(CPUState* ctx, uint32_t a, uint32_t value) {
    psx_translated_detail::count_slot_store(a);
    if (ctx->write_word != psx_write_word) ++psx_hr_bus_callbacks[PSX_HRB_WRITE_WORD];
    ctx->write_word(a, value);
}

static inline void psx_native_store_half(CPUState* ctx, uint32_t a, uint32_t value) {
    psx_translated_detail::count_slot_store(a);
    if (ctx->write_half != psx_write_half) ++psx_hr_bus_callbacks[PSX_HRB_WRITE_HALF];
    ctx->write_half(a, value);
}

static inline void psx_native_store_byte(CPUState* ctx, uint32_t a, uint32_t value) {
    psx_translated_detail::count_slot_store(a);
    if (ctx->write_byte != psx_write_byte) ++psx_hr_bus_callbacks[PSX_HRB_WRITE_BYTE];
    ctx->write_byte(a, value);
}

static inline uint32_t psx_lwl(uint32_t (*slot)(uint32_t), uint32_t a, uint32_t old) {
    uint32_t w = psx_native_span_word(slot, a & ~3u);
    switch (a & 3u) {
        case 0: return (old & 0x00FFFFFFu) | (w << 24);
        case 1: return (old & 0x0000FFFFu) | (w << 16);
        case 2: return (old & 0x000000FFu) | (w << 8);
        default: return w;
    }
}

static inline uint32_t psx_lwr(uint32_t (*slot)(uint32_t), uint32_t a, uint32_t old) {
    uint32_t w = psx_native_span_word(slot, a & ~3u);
    switch (a & 3u) {
        case 0: return w;
        case 1: return (old & 0xFF000000u) | (w >> 8);
        case 2: return (old & 0xFFFF0000u) | (w >> 16);
        default: return (old & 0xFFFFFF00u) | (w >> 24);
    }
}

static inline void psx_swl(CPUState* ctx, uint32_t a, uint32_t value) {
    uint32_t al = a & ~3u;
    uint32_t m = ctx->read_word(al);
    uint32_t v;
    switch (a & 3u) {
        case 0: v = (m & 0xFFFFFF00u) | (value >> 24); break;
        case 1: v = (m & 0xFFFF0000u) | (value >> 16); break;
        case 2: v = (m & 0xFF000000u) | (value >> 8); break;
        default: v = value; break;
    }
    psx_native_store_word(ctx, al, v);
}

static inline void psx_swr(CPUState* ctx, uint32_t a, uint32_t value) {
    uint32_t al = a & ~3u;
    uint32_t m = ctx->read_word(al);
    uint32_t v;
    switch (a & 3u) {
        case 0: v = value; break;
        case 1: v = (m & 0x000000FFu) | (value << 8); break;
        case 2: v = (m & 0x0000FFFFu) | (value << 16); break;
        default: v = (m & 0x00FFFFFFu) | (value << 24); break;
    }
    psx_native_store_word(ctx, al, v);
}

// psx_cpu_charge, psx_cyc_batch_flush and psx_cyc_bb_defer_end are the clock's
// inline routines (psx_clock.h); each generated object inlines its own copy.

// ---------------------------------------------------------------------------
// Helpers for instruction sequences with runtime support.
// ---------------------------------------------------------------------------

// psx_div, psx_divu, psx_mult and psx_multu live in psx_clock_latency.h,
// shared with the interpreter.

// Reserved or undefined instruction: the guest's RI exception (code 10),
// entered as the console does (BD and EPC = the branch in a delay slot).
// The caller leaves the function afterwards.
static inline void psx_reserved_instruction(CPUState* ctx, uint32_t insn_pc) {
    psx_raise_cpu_exception(ctx, 10, insn_pc, 0);
}

// Every coprocessor instruction first: 1 when coprocessor n may run under SR
// (its CU bit; COP0 in kernel mode too). Otherwise the guest's coprocessor
// unusable exception (code 11, n in Cause.CE) is entered and 0 returned; the
// caller leaves. Enabled, COP1 and COP3 (and COP0 operations the console
// lacks) do nothing.
static inline int psx_translated_cop_usable(CPUState* ctx, uint32_t n, uint32_t insn_pc) {
    uint32_t sr = ctx->cop0[PSX_COP0_SR];
    if (__builtin_expect(((sr >> (28 + n)) & 1u) || (n == 0 && !(sr & 2u)), 1)) return 1;
    ctx->cop0[PSX_COP0_CAUSE] = (ctx->cop0[PSX_COP0_CAUSE] & ~0x30000000u) | ((n & 3u) << 28);
    psx_raise_cpu_exception(ctx, 11, insn_pc, 0);
    return 0;
}

// ADD, ADDI, SUB that overflow: no destination write, the guest's overflow
// exception; the caller leaves (pc holds the vector).
static inline void psx_translated_overflow(CPUState* ctx, uint32_t insn_pc) {
    ctx->pc = insn_pc;
    psx_arith_overflow(ctx);
}

// Misaligned LH, LHU, LW, SH, SW: the access is skipped, the guest's address
// error entered; the caller leaves (pc holds the vector).
static inline void psx_translated_unaligned(CPUState* ctx, uint32_t address, uint32_t insn_pc) {
    psx_unaligned_access(ctx, address, insn_pc);
}

// BREAK: through the guest's own exception vector when it has one (as the
// interpreter does), otherwise the fatal report. The caller leaves.
static inline void psx_translated_break(CPUState* ctx, uint32_t code, uint32_t insn_pc) {
    if (!psx_insn_in_delay_slot(insn_pc) && psx_break_enter_guest_vector(ctx, insn_pc)) return;
    psx_break(ctx, code, insn_pc);
}

// SYSCALL, both sets: pc = the SYSCALL's own address, then the handler; a
// result of 1 means leave (the dispatcher continues at pc), so a critical
// section or thread switch always saves the right resume address.
static inline int psx_translated_syscall(CPUState* ctx, uint32_t insn_pc, uint32_t code) {
    ctx->pc = insn_pc;
    if (psx_syscall(ctx, code)) return 1;
    ctx->pc = 0;
    return 0;
}

// RFE (sits in the delay slot of the handler's closing jump).
static inline void psx_rfe(CPUState* ctx) {
    uint32_t sr = ctx->cop0[PSX_COP0_SR];
    ctx->cop0[PSX_COP0_SR] = (sr & ~0xFu) | ((sr >> 2) & 0xFu);
    psx_rfe_mark_escape();
}

// MFC0: the register, with the load-timing model told of the destination.
static inline void psx_mfc0(CPUState* ctx, uint32_t rt, uint32_t rd) {
    uint32_t v = ctx->cop0[rd & 31u];
    if (rt != 0) ctx->r[rt] = v;
    ctx->load_pending = (uint8_t)rt;
    ctx->load_pending_count = 0;
}

// ---------------------------------------------------------------------------
// Set constructors: each generated set marks that the linked code follows the
// resume-point scheme. Expand once in one object of the set.
// ---------------------------------------------------------------------------

#define PSX_TRANSLATED_BIOS_SET_CTOR() \
    __attribute__((constructor)) static void psx_cps_mark_bios_ctor() { g_psx_cps_mode = 1; }

#define PSX_TRANSLATED_GAME_SET_CTOR() \
    __attribute__((constructor)) static void psx_cps_mark_game_ctor() { g_psx_cps_mode = 1; }
