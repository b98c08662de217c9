// The instruction step as an inline body, shared by exec_one_fetched and the
// block driver's loop (so the hot loop carries no call per instruction).
#pragma once

#include "interp_internal.h"
#include "interp_sites.h"
#include "psx_dispatch.h"
#include "psx_exceptions.h"
#include "psx_func_override.h"
#include "psx_game_tables.h"
#include "psx_gte.h"
#include "psx_interp_probes.h"
#include "psx_io.h"
#include "psx_irq_delivery.h"
#include "psx_precise.h"
#include "psx_overlay_native.h"

namespace interp_detail {
namespace {

// Register-use roles: bit 0 rs, bit 1 rt, bit 2 dst, bit 3 r31.
constexpr uint8_t kSpecialRoles[64] = {
    6, 0, 6, 6, 7, 0, 7, 7,  // 00 SLL . SRL SRA SLLV . SRLV SRAV
    5, 5, 0, 0, 0, 0, 0, 0,  // 08 JR JALR
    4, 1, 4, 1, 0, 0, 0, 0,  // 10 MFHI MTHI MFLO MTLO
    3, 3, 3, 3, 0, 0, 0, 0,  // 18 MULT MULTU DIV DIVU
    7, 7, 7, 7, 7, 7, 7, 7,  // 20 ADD .. NOR
    0, 0, 7, 7, 0, 0, 0, 0,  // 28 SLT SLTU
    0, 0, 0, 0, 0, 0, 0, 0,  //
    0, 0, 0, 0, 0, 0, 0, 0,
};
constexpr uint8_t kOpRoles[64] = {
    0, 1, 0, 8, 3, 3, 1, 1,  // 00 . REGIMM J JAL BEQ BNE BLEZ BGTZ
    3, 3, 3, 3, 3, 3, 3, 2,  // 08 ADDI .. XORI LUI
    0, 0, 0, 0, 0, 0, 0, 0,  //
    0, 0, 0, 0, 0, 0, 0, 0,  //
    1, 1, 1, 1, 1, 1, 1, 0,  // 20 loads
    3, 3, 3, 3, 0, 0, 3, 0,  // 28 SB SH SWL SW . . SWR
    0, 0, 0, 0, 0, 0, 0, 0,  //
    0, 0, 0, 0, 0, 0, 0, 0,
};

// Whether w reads register r as a source (rs or rt by its roles); out of line,
// for the rare on-die reader.
__attribute__((noinline, cold)) inline bool reads_register(uint32_t w, unsigned r) {
    const uint32_t op = w >> 26;
    const uint32_t roles = op == 0 ? kSpecialRoles[w & 0x3F] : kOpRoles[op];
    return ((roles & 1u) && ((w >> 21) & 31u) == r) || ((roles & 2u) && ((w >> 16) & 31u) == r);
}

// The clock's per-instruction step for the interpreter's register forms: the
// countdown of load_current (or 1 cycle), the interlocks of the registers the
// instruction uses, and the commit of the pending load (an instruction that
// uses the loaded register takes its cycle from the load's wait and ends it). The used registers are
// cleared by direct stores (register 0 maps to the no-register slot 32).
// `charge` takes the cycle (psx_cyc_charge, or the block path's local one);
// returns true in the common case, no interlock outstanding.
template <class Charge>
__attribute__((always_inline)) inline bool step_cycle_with(CPUState* ctx, uint32_t w, Charge&& charge) {
    uint8_t* cd = ctx->load_countdown;
    // Common case: no interlock outstanding and no load pending.
    uint64_t q0, q1, q2, q3;
    std::memcpy(&q0, cd, 8);
    std::memcpy(&q1, cd + 8, 8);
    std::memcpy(&q2, cd + 16, 8);
    std::memcpy(&q3, cd + 24, 8);
    if (((q0 | q1 | q2 | q3) == 0) & (ctx->load_pending == 32) & (ctx->load_current < 32)) {
        cd[32] = (uint8_t)ctx->load_pending_count;
        ctx->load_last = 32;
        charge(1u);
        return true;
    }
    uint32_t op = w >> 26;
    uint32_t roles = op == 0 ? kSpecialRoles[w & 0x3F] : kOpRoles[op];
    if (op == 1 && (((w >> 16) & 0x1E) == 0x10)) roles |= 8;
    uint32_t rs = (w >> 21) & 31u, rt = (w >> 16) & 31u, rd = (w >> 11) & 31u;
    unsigned p = ctx->load_pending;
    if (__builtin_expect(p > 32, 0)) p = 32;
    // A delay slot that uses the loaded register is the load's first user:
    // like any later one it takes its cycle from the load's wait and ends it.
    const bool slot_uses = p != 0 && ((((roles & 1u) != 0) & (rs == p)) | (((roles & 2u) != 0) & (rt == p)) |
                                      (((roles & 4u) != 0) & (rd == p)) | (((roles & 8u) != 0) & (p == 31u)));
    unsigned i = ctx->load_current;
    if (__builtin_expect(i > 32, 0)) i = 32;
    if (cd[i] != 0) {
        // An on-die register's value reaches a reader only at the end of its
        // wait: one reading it in the wait's last two cycles pays its own.
        if (__builtin_expect((int32_t)ctx->load_pending_count < 0, 0) && cd[i] <= 2 && reads_register(w, i)) charge(1u);
        --cd[i];
    } else if (!slot_uses || (uint8_t)ctx->load_pending_count == 0) charge(1u);
    cd[((roles & 1u) && rs) ? rs : 32u] = 0;
    cd[((roles & 2u) && rt) ? rt : 32u] = 0;
    cd[((roles & 4u) && rd) ? rd : 32u] = 0;
    cd[(roles & 8u) ? 31u : 32u] = 0;
    cd[p] = slot_uses ? 0 : (uint8_t)ctx->load_pending_count;
    ctx->load_current = (uint8_t)(ctx->load_current | (p & 31u));
    ctx->load_last = (uint8_t)p;
    ctx->load_pending = 32;
    return false;
}

__attribute__((always_inline)) inline void step_cycle(CPUState* ctx, uint32_t w) {
    step_cycle_with(ctx, w, [](uint32_t n) { psx_cyc_charge(n); });
}

// Whether f is one of the register forms alu_special carries.
constexpr bool alu_special_plain(uint32_t f) {
    return f <= 0x07 ? (f != 0x01 && f != 0x05) : (f >= 0x21 && f <= 0x27 && f != 0x22) || f == 0x2A || f == 0x2B;
}

// The register forms of SPECIAL without traps: shifts, ADDU/SUBU, logic and
// set-on-less-than (f is the function field).
__attribute__((always_inline)) inline void alu_special(uint32_t* R, uint32_t f, uint32_t rs, uint32_t rt, uint32_t rd,
                                                       uint32_t sa) {
    switch (f) {
        case 0x00: R[rd] = R[rt] << sa; break;
        case 0x02: R[rd] = R[rt] >> sa; break;
        case 0x03: R[rd] = (uint32_t)((int32_t)R[rt] >> sa); break;
        case 0x04: R[rd] = R[rt] << (R[rs] & 31u); break;
        case 0x06: R[rd] = R[rt] >> (R[rs] & 31u); break;
        case 0x07: R[rd] = (uint32_t)((int32_t)R[rt] >> (R[rs] & 31u)); break;
        case 0x21: R[rd] = R[rs] + R[rt]; break;
        case 0x23: R[rd] = R[rs] - R[rt]; break;
        case 0x24: R[rd] = R[rs] & R[rt]; break;
        case 0x25: R[rd] = R[rs] | R[rt]; break;
        case 0x26: R[rd] = R[rs] ^ R[rt]; break;
        case 0x27: R[rd] = ~(R[rs] | R[rt]); break;
        case 0x2A: R[rd] = (int32_t)R[rs] < (int32_t)R[rt]; break;
        default: R[rd] = R[rs] < R[rt]; break;  // 0x2B
    }
}

// ADDIU, SLTI, SLTIU, ANDI, ORI, XORI, LUI (op 0x09..0x0F).
__attribute__((always_inline)) inline void alu_immediate(uint32_t* R, uint32_t op, uint32_t rs, uint32_t rt,
                                                         uint32_t w) {
    const uint32_t simm = (uint32_t)(int32_t)(int16_t)(w & 0xFFFFu), uimm = w & 0xFFFFu;
    switch (op) {
        case 0x09: R[rt] = R[rs] + simm; break;
        case 0x0A: R[rt] = (int32_t)R[rs] < (int32_t)simm; break;
        case 0x0B: R[rt] = R[rs] < simm; break;
        case 0x0C: R[rt] = R[rs] & uimm; break;
        case 0x0D: R[rt] = R[rs] | uimm; break;
        case 0x0E: R[rt] = R[rs] ^ uimm; break;
        default: R[rt] = uimm << 16; break;  // 0x0F
    }
    R[0] = 0;
}

// BEQ, BNE, BLEZ, BGTZ (op 0x04..0x07).
__attribute__((always_inline)) inline bool branch_taken(uint32_t op, uint32_t a, uint32_t b) {
    switch (op) {
        case 0x04: return a == b;
        case 0x05: return a != b;
        case 0x06: return (int32_t)a <= 0;
        default: return (int32_t)a > 0;
    }
}

// LWL / LWR: the aligned word m merged into the register's value cur.
__attribute__((always_inline)) inline uint32_t lwl_merge(uint32_t cur, uint32_t m, uint32_t a) {
    switch (a & 3u) {
        case 0: return (cur & 0x00FFFFFFu) | (m << 24);
        case 1: return (cur & 0x0000FFFFu) | (m << 16);
        case 2: return (cur & 0x000000FFu) | (m << 8);
        default: return m;
    }
}

// SWL / SWR to a device register: the console reads nothing. Its bus enables
// only some byte lanes, which devices take as the narrow store driving the
// same lanes with the same value: the processor's own registers latch the
// whole shifted word, the external bus one halfword (the one holding the
// lowest lane) unless all four lanes are on. False when `a` is not a device
// address.
inline bool store_lanes_to_device(CPUState* ctx, bool left, uint32_t a, uint32_t v) {
    if (a >= 0xC0000000u || !psx_io_in_window(a & 0x1FFFFFFFu)) return false;
    const uint32_t al = a & ~3u;
    switch ((left ? 4u : 0u) | (a & 3u)) {
        case 4: ctx->write_byte(al, v >> 24); break;  // SWL +0: lane 0
        case 5: ctx->write_half(al, v >> 16); break;  // SWL +1: lanes 0-1
        case 6: ctx->write_half(al, v >> 8); break;  // SWL +2: lanes 0-2
        case 1: ctx->write_half(al, v << 8); break;  // SWR +1: lanes 1-3
        case 2: ctx->write_half(al + 2, v); break;  // SWR +2: lanes 2-3
        case 3: ctx->write_byte(al + 3, v); break;  // SWR +3: lane 3
        default: ctx->write_word(al, v); break;  // SWL +3, SWR +0: all four
    }
    return true;
}

__attribute__((always_inline)) inline uint32_t lwr_merge(uint32_t cur, uint32_t m, uint32_t a) {
    switch (a & 3u) {
        case 0: return m;
        case 1: return (m >> 8) | (cur & 0xFF000000u);
        case 2: return (m >> 16) | (cur & 0xFFFF0000u);
        default: return (m >> 24) | (cur & 0xFFFFFF00u);
    }
}

// The word SWL (left) or SWR stores at a & ~3 over its old contents mem.
__attribute__((always_inline)) inline uint32_t swlr_merge(bool left, uint32_t mem, uint32_t v, uint32_t a) {
    if (left) {
        switch (a & 3u) {
            case 0: return (mem & 0xFFFFFF00u) | (v >> 24);
            case 1: return (mem & 0xFFFF0000u) | (v >> 16);
            case 2: return (mem & 0xFF000000u) | (v >> 8);
            default: return v;
        }
    }
    switch (a & 3u) {
        case 0: return v;
        case 1: return (v << 8) | (mem & 0x000000FFu);
        case 2: return (v << 16) | (mem & 0x0000FFFFu);
        default: return (v << 24) | (mem & 0x00FFFFFFu);
    }
}

// ADD and ADDI (sub false) and SUB: the result in *s, or the overflow
// exception raised and true.
__attribute__((always_inline)) inline bool overflow_trap(CPUState* ctx, uint32_t pc, uint32_t a, uint32_t b, bool sub,
                                                         uint32_t* s) {
    const uint32_t v = sub ? a - b : a + b;
    const bool ov = (sub ? ((a ^ b) & (a ^ v)) : (~(a ^ b) & (a ^ v))) >> 31;
    if (__builtin_expect(ov, 0)) interp_raise_exception(ctx, PSX_EXC_OV, pc, 0);
    else *s = v;
    return ov;
}

// A load or store address with bits of `mask` set: the address error raised
// and true.
__attribute__((always_inline)) inline bool address_trap(CPUState* ctx, uint32_t pc, uint32_t a, uint32_t mask,
                                                        uint32_t code) {
    if (__builtin_expect((a & mask) == 0, 1)) return false;
    interp_raise_exception(ctx, code, pc, a);
    return true;
}

// A store matching the armed data write breakpoint, checked once the store is
// made: the debug exception raised with EPC at the store (or only DCIC's
// status noted), and true when it was raised.
__attribute__((always_inline)) inline bool write_break_trap(CPUState* ctx, uint32_t pc, uint32_t a) {
    return __builtin_expect(g_psx_cop0_write_break_armed != 0, 0) && interp_write_break(ctx, pc, a);
}

inline bool is_control_transfer(uint32_t w) {
    uint32_t op = w >> 26;
    if (op >= 1 && op <= 7) return true;
    return op == 0 && ((w & 0x3F) == 8 || (w & 0x3F) == 9);
}

// Coprocessor n may run under SR: its CU bit, or for COP0 kernel mode too.
inline bool cop_usable(const CPUState* ctx, uint32_t n) {
    uint32_t sr = ctx->cop0[PSX_COP0_SR];
    return ((sr >> (28 + n)) & 1u) || (n == 0 && !(sr & 2u));
}

// Coprocessor unusable: exception 11 with the coprocessor in Cause.CE.
__attribute__((noinline)) inline void raise_cop_unusable(CPUState* ctx, uint32_t n, uint32_t pc) {
    ctx->cop0[PSX_COP0_CAUSE] = (ctx->cop0[PSX_COP0_CAUSE] & ~0x30000000u) | ((n & 3u) << 28);
    interp_raise_exception(ctx, PSX_EXC_CPU, pc, 0);
}

inline void icache_step(CPUState* ctx, uint32_t pc) {
    // A shadow replay goes the model's own way (it models the cache only when
    // it replays it), as does a switch not read yet: kept off the common
    // road, whose step then makes no call.
    int32_t a = g_psx_icache_active;
    if (__builtin_expect(a > 0 && !g_ls_replay_active, 1)) {
        if (g_psx_icache_tv[(pc >> 2) & 0x3FFu] != pc) {
            if (pc > 0x9FFFFFFFu) {
                // Uncached fetch (ROM code runs here): 4 cycles, tags untouched;
                // like every refill it ends the load overlap.
                unsigned cur = ctx->load_current;
                ctx->load_countdown[cur > 32 ? 32 : cur] = 0;
                ctx->load_current = 0;
                psx_cyc_charge(4);
            } else {
                psx_icache_fetch_miss(ctx, pc);
            }
        }
    } else if (a != 0) {
        psx_icache_fetch(ctx, pc);
    }
}

inline uint32_t ram_read32(uint32_t a) { return psx_le32(g_psx_ram + (a & 0x1FFFFFFFu & g_psx_ram_mask)); }

inline uint16_t ram_read16(uint32_t a) {
    uint16_t v;
    std::memcpy(&v, g_psx_ram + (a & 0x1FFFFFFFu & g_psx_ram_mask), 2);
    return v;
}

// Word load (LW, LWL/LWR on the aligned address): direct RAM path or the
// cycle-timed bus load.
inline uint32_t load_word(CPUState* ctx, uint32_t a, uint32_t rt, uint32_t mask) {
    if (a <= 0xBFFFFFFFu && (a & 0x1F800003u) == 0 &&
        (g_ls_mode | g_ds_recording | g_ram_read_watch_active | g_psx_cache_loads) == 0) {
        if (load_delay_enabled()) timed_ram_load(ctx, rt, mask);
        ++psx_hr_runtime_fast_loads[2];
        return ram_read32(a);
    }
    return psx_cyc_load_word_slow(ctx, a, rt, mask);
}

inline uint16_t load_half(CPUState* ctx, uint32_t a, uint32_t rt, uint32_t mask) {
    if (a <= 0xBFFFFFFFu && (a & 0x1F800001u) == 0 && (g_ls_mode | g_ds_recording | g_psx_cache_loads) == 0) {
        if (load_delay_enabled()) timed_ram_load(ctx, rt, mask);
        ++psx_hr_runtime_fast_loads[1];
        return ram_read16(a);
    }
    return psx_cyc_load_half_slow(ctx, a, rt, mask);
}

// Completes a JAL/JALR whose callee ran natively (override, translated code).
// Returns the step result.
uint32_t after_native_call(CPUState* ctx, uint32_t ret, uint32_t sp0, uint32_t* next) {
    if (g_psx_call_bail || ctx->pc != 0) return 1;
    if (ctx->r[29] != sp0 || ctx->r[31] != ret) {
        g_psx_call_bail = 1;
        ++g_psx_bail_first;
        psx_bail_record(ret, sp0, ctx->r[31], ctx->r[29]);
        ctx->pc = ctx->r[31];
        return 1;
    }
    ctx->pc = ret;
    if (dirty_ram_pump_boundary(ctx, ret, 5)) return 1;
    ctx->pc = 0;
    *next = ret;
    return 0;
}

// Tries the native forms of a callee in the bridge's order. 1 when one ran it.
inline bool try_native_callee(CPUState* ctx, uint32_t target, int* kind) {
    if (g_psx_func_override_hook) {
        ctx->pc = 0;
        if (g_psx_func_override_hook(ctx, target & 0x1FFFFFFFu)) {
            *kind = 0;
            return true;
        }
    }
    ctx->pc = 0;
    if (__builtin_expect(g_overlay_native.call != nullptr, 0) && g_overlay_native.call(ctx, target)) {
        *kind = 1;
        return true;
    }
    if (interp_enter_compiled(ctx, target)) {
        *kind = 1;
        return true;
    }
    return false;
}

inline uint32_t masked_phys(uint32_t a) {
    uint32_t p = a & 0x1FFFFFFFu;
    if ((a & 0x1F800000u) == 0) p &= g_psx_ram_mask;
    return p;
}

inline bool callee_is_dirty_code(uint32_t target) {
    uint32_t a = masked_phys(target);
    if (a < 0x10000u || !dirty_ram_is_dirty(a)) return false;
    uint32_t w = fetch_word(target);
    return w != 0xFFFFFFFFu && w != 0xFFFFFFFDu && dirty_ram_word_looks_decodable(w);
}

inline bool in_current_span(uint32_t pc) {
    uint32_t lo, hi;
    dirty_ram_span_get(&lo, &hi);
    uint32_t p = pc & 0x1FFFFFFFu;
    return lo < hi && p >= lo && p < hi;
}

// Runs the delay slot of a transfer to `target`; true when ctx->pc already
// holds where to go (the vector of an exception the slot raised, or the end
// of a transfer in the slot) and the transfer must not overwrite it.
inline bool run_delay_slot(CPUState* ctx, uint32_t slot, uint32_t target) {
    uint32_t seq = g_interp.exc_seq;
    if (exec_delay_slot(ctx, slot, target)) return true;
    return g_interp.exc_seq != seq;
}

// JAL after its delay slot, outside flat mode: the callee runs natively when
// it can, and interpretation continues at the return address.
__attribute__((noinline)) uint32_t jal_bridge(CPUState* ctx, uint32_t pc, uint32_t t, uint32_t* next) {
    uint32_t ret = pc + 8;
    // Precise slices and replays step every instruction: the callee is
    // interpreted like any jump target.
    if ((g_ls_replay_active | g_precise_mode) || in_current_span(pc)) {
        ctx->pc = t;
        return 1;
    }
    uint32_t sp0 = ctx->r[29];
    int kind = 0;
    if (try_native_callee(ctx, t, &kind)) return after_native_call(ctx, ret, sp0, next);
    if (callee_is_dirty_code(t)) {
        ctx->pc = t;
        return 1;
    }
    return dispatch_nonlocal_call(ctx, t, ret, next);
}

// The JALR's bridge with the reason it ended for (the call/return watch's).
inline uint32_t jalr_call(CPUState* ctx, uint32_t pc, uint32_t t, uint32_t rd, uint32_t* next, uint32_t* why) {
    uint32_t ret = pc + 8;
    uint32_t sp0 = ctx->r[29];
    // A misaligned target is no call: its fetch faults wherever it is run.
    if ((g_ls_replay_active | g_precise_mode) || in_current_span(pc) || rd != 31 || (t & 3u)) {
        *why = ((g_ls_replay_active | g_precise_mode) || in_current_span(pc)) ? 1 : 14;
        ctx->pc = t;
        return 1;
    }
    int kind = 0;
    if (try_native_callee(ctx, t, &kind)) {
        // Reasons by who ran it: the override hook 6 (0x106 when the return
        // pump stopped), translated code 2 bail, 3 pending pc, 4 contract,
        // 0x105 pump, 5 returned.
        const bool ovr = kind == 0;
        auto end = [why](uint32_t reason, uint32_t result) {
            *why = reason;
            return result;
        };
        if (g_psx_call_bail) return end(ovr ? 6 : 2, 1);
        if (ctx->pc != 0) return end(ovr ? 6 : 3, 1);
        if (psx_call_contract(ctx, ret, sp0)) return end(ovr ? 6 : 4, 1);
        ctx->pc = ret;
        if (dirty_ram_pump_boundary(ctx, ret, 5)) return end(ovr ? 0x106 : 0x105, 1);
        ctx->pc = 0;
        *next = ret;
        return end(ovr ? 6 : 5, 0);
    }
    uint32_t a = masked_phys(t);
    if (a >= 0x10000u && dirty_ram_is_dirty(a)) {
        *why = 14;
        ctx->pc = t;
        return 1;
    }
    const uint32_t r = dispatch_nonlocal_call(ctx, t, ret, next);
    *why = g_nl_exit_code | ((r == 1 && g_nl_exit_code == 13) ? 0x100u : 0u);
    return r;
}

__attribute__((noinline)) uint32_t jalr_bridge(CPUState* ctx, uint32_t pc, uint32_t t, uint32_t rd, uint32_t* next) {
    uint32_t why = 0;
    if (__builtin_expect(!callret_armed(), 1) || pc < g_callret_lo || pc >= g_callret_hi)
        return jalr_call(ctx, pc, t, rd, next, &why);
    const uint32_t rec = callret_open(ctx, pc, t);
    const uint32_t r = jalr_call(ctx, pc, t, rd, next, &why);
    callret_end(rec, ctx, why);
    return r;
}

}  // namespace

// Result 2 (Defer only): a transfer whose delay slot the caller runs next;
// *slot_target is where control goes after it (link registers are written).
// Defer also leaves the executed marking to the caller (the block loop marks
// each straight-line run at once). Sites: the form that asks the site hooks
// (psx_interp.h) and runs the precision-geometry hooks; callers choose it
// while any is live (the block driver once per block, so the plain form
// carries no test at all).
template <bool Defer = false, bool Sites = false>
__attribute__((always_inline)) inline uint32_t interp_exec(CPUState* ctx, uint32_t pc, uint32_t w, uint32_t* next,
                                                           uint32_t* slot_target = nullptr) {
    uint32_t* const R = ctx->r;

    // Load-delay entry.
    const StepEntry e = ld_step_entry(R, pc, w);
    const uint32_t step = e.step, in_ds = e.in_ds;
    const uint64_t token = e.token;
    if constexpr (Sites) {
        if (g_interp_site_hooks & PSX_INTERP_SITES_MOD) psx_mod_instruction(ctx, pc, w);
        w = sites_patch_word(pc, w);
    }

    const uint32_t op = w >> 26;
    const uint32_t rs = (w >> 21) & 31u;
    const uint32_t rt = (w >> 16) & 31u;
    const uint32_t rd = (w >> 11) & 31u;
    const uint32_t sa = (w >> 6) & 31u;
    const uint32_t simm = (uint32_t)(int32_t)(int16_t)(w & 0xFFFFu);

    const bool is_load = op >= 0x20 && op <= 0x26;
    uint32_t load_old = 0;
    if (is_load && rt != 0) load_old = e.same ? e.same_old : R[rt];
    if constexpr (Sites) {
        sites_clamp(ctx, pc, w);
        if (ws_sites_live()) ws_sprite_tag_step(ctx, pc);
    }
    // Precision geometry: the operands as this instruction sees them.
    if constexpr (Sites) {
        if (g_pgxp_active) {
            g_interp.pgxp.rs_value = R[rs];
            g_interp.pgxp.rt_value = R[rt];
        }
    }

    if constexpr (!Defer) mark_executed(pc);
    *next = pc + 4;

    uint32_t cop0_read = 0;
    if (op == 0x10 && (rs == 0 || rs == 2)) cop0_read = ctx->cop0[rd];

    icache_step(ctx, pc);
    if (!is_load) step_cycle(ctx, w);

    uint32_t result = 0;
    uint32_t branch_taken_t = 0, branch_fall = 0;  // for carrying a slot load
    bool branch = false;
    // Site rules read the operands as the instruction found them.
    const uint32_t site_s = Sites ? R[rs] : 0, site_t = Sites ? R[rt] : 0;
    const uint32_t site_exc = Sites ? g_interp.exc_seq : 0;
    if constexpr (Sites)
        if (g_interp_site_hooks & PSX_INTERP_SITES_WATCH) insn_watch_before(ctx, pc, w);
    if constexpr (Sites) {
        if (ws_sites_live() && ws_backdrop_step(ctx, pc, w)) {  // placed: the instruction is complete
            if (token) ld_exit(R, token, w);
            return 0;
        }
    }

    switch (op) {
        case 0x00:  // SPECIAL
            switch (w & 0x3F) {
                case 0x00:
                case 0x02:
                case 0x03:
                case 0x04:
                case 0x06:
                case 0x07:
                case 0x21:
                case 0x23:
                case 0x24:
                case 0x25:
                case 0x26:
                case 0x27:
                case 0x2A:
                case 0x2B: alu_special(R, w & 0x3F, rs, rt, rd, sa); break;
                case 0x08: {  // JR
                    // A misaligned target is taken as any other: the slot runs and
                    // the fetch at the target raises the address error.
                    uint32_t t = R[rs];
                    if constexpr (Defer) {
                        *slot_target = t;
                        result = 2;
                        break;
                    }
                    branch = true;
                    branch_taken_t = t;
                    branch_fall = t;
                    if (!run_delay_slot(ctx, pc + 4, t)) ctx->pc = t;
                    result = 1;
                    break;
                }
                case 0x09: {  // JALR
                    uint32_t t = R[rs];
                    uint32_t ret = pc + 8;
                    if (rd != 0) R[rd] = ret;
                    if constexpr (Defer) {
                        *slot_target = t;
                        result = 2;
                        break;
                    }
                    branch = true;
                    branch_taken_t = t;
                    branch_fall = t;
                    if (run_delay_slot(ctx, pc + 4, t)) {
                        result = 1;
                        break;
                    }
                    if (g_interp.flat_mode) {
                        ctx->pc = t;
                        if (__builtin_expect(g_interp_transfer_watch & INTERP_WATCH_CALLRET, 0))
                            callret_note_jump(ctx, pc, t);
                        result = 1;
                        break;
                    }
                    result = jalr_bridge(ctx, pc, t, rd, next);
                    break;
                }
                case 0x0C:  // SYSCALL
                    if (g_interp.flat_mode) {
                        // The whole BIOS is interpreted: its own handler answers,
                        // entered as the console enters it (no nested host call).
                        interp_raise_exception(ctx, PSX_EXC_SYSCALL, pc, 0);
                        result = 1;
                        break;
                    }
                    ctx->pc = pc;
                    psx_syscall(ctx, w >> 6);
                    result = ctx->pc != 0;
                    // pc now names the guest's vector or a thread's resume point: in
                    // a delay slot the branch must not overwrite it.
                    if (result) ++g_interp.exc_seq;
                    break;
                case 0x0D:  // BREAK
                    if (g_interp.flat_mode) {
                        interp_raise_exception(ctx, PSX_EXC_BP, pc, 0);
                        result = 1;
                        break;
                    }
                    if (!g_interp.in_delay_slot) {
                        ld_delay_land(R);
                        if (psx_break_enter_guest_vector(ctx, pc)) {
                            result = 1;
                            break;
                        }
                    }
                    psx_break(ctx, (w >> 6) & 0xFFFFFu, pc);
                case 0x10:
                    psx_muldiv_stall(ctx);
                    R[rd] = ctx->hi;
                    break;
                case 0x11: ctx->hi = R[rs]; break;
                case 0x12:
                    psx_muldiv_stall(ctx);
                    R[rd] = ctx->lo;
                    break;
                case 0x13: ctx->lo = R[rs]; break;
                case 0x18: psx_mult(ctx, R[rs], R[rt]); break;
                case 0x19: psx_multu(ctx, R[rs], R[rt]); break;
                case 0x1A: psx_div(ctx, R[rs], R[rt]); break;
                case 0x1B: psx_divu(ctx, R[rs], R[rt]); break;
                case 0x20: {  // ADD
                    uint32_t s;
                    if (overflow_trap(ctx, pc, R[rs], R[rt], false, &s)) {
                        result = 1;
                        break;
                    }
                    R[rd] = s;
                    break;
                }
                case 0x22: {  // SUB
                    uint32_t s;
                    if (overflow_trap(ctx, pc, R[rs], R[rt], true, &s)) {
                        result = 1;
                        break;
                    }
                    R[rd] = s;
                    break;
                }
                default:
                    interp_raise_exception(ctx, PSX_EXC_RI, pc, 0);
                    result = 1;
                    break;
            }
            R[0] = 0;
            break;

        case 0x01: {  // REGIMM
            if (rt != 0 && rt != 1 && rt != 16 && rt != 17) {
                interp_raise_exception(ctx, PSX_EXC_RI, pc, 0);
                result = 1;
                break;
            }
            bool taken = (rt & 1u) ? (int32_t)R[rs] >= 0 : (int32_t)R[rs] < 0;
            if constexpr (Sites)
                if (ws_sites_live()) taken = ws_branch(pc, w, site_s, site_t, taken);
            if (rt & 16u) { R[31] = pc + 8; }
            uint32_t t = pc + 4 + (simm << 2);
            if constexpr (Defer) {
                *slot_target = taken ? t : pc + 8;
                result = 2;
                break;
            }
            branch = true;
            branch_taken_t = t;
            branch_fall = pc + 8;
            if (!run_delay_slot(ctx, pc + 4, taken ? t : pc + 8)) ctx->pc = taken ? t : pc + 8;
            result = 1;
            break;
        }
        case 0x02:  // J
        case 0x03: {  // JAL
            uint32_t t = ((pc + 4) & 0xF0000000u) | ((w & 0x03FFFFFFu) << 2);
            if constexpr (Defer) {
                if (op == 0x03) R[31] = pc + 8;
                *slot_target = t;
                result = 2;
                break;
            }
            branch = true;
            branch_taken_t = t;
            branch_fall = t;
            result = 1;
            if (op == 0x02) {
                if (!run_delay_slot(ctx, pc + 4, t)) ctx->pc = t;
                break;
            }
            uint32_t ret = pc + 8;
            R[31] = ret;
            if (run_delay_slot(ctx, pc + 4, t)) break;
            if (g_interp.flat_mode) {
                ctx->pc = t;
                break;
            }
            result = jal_bridge(ctx, pc, t, next);
            break;
        }
        case 0x04:
        case 0x05:
        case 0x06:
        case 0x07: {  // BEQ BNE BLEZ BGTZ
            bool taken = branch_taken(op, R[rs], R[rt]);
            if constexpr (Sites)
                if (ws_sites_live()) taken = ws_branch(pc, w, site_s, site_t, taken);
            uint32_t t = pc + 4 + (simm << 2);
            if constexpr (Defer) {
                *slot_target = taken ? t : pc + 8;
                result = 2;
                break;
            }
            branch = true;
            branch_taken_t = t;
            branch_fall = pc + 8;
            if (!run_delay_slot(ctx, pc + 4, taken ? t : pc + 8)) ctx->pc = taken ? t : pc + 8;
            result = 1;
            break;
        }
        case 0x08: {  // ADDI
            uint32_t s;
            if (overflow_trap(ctx, pc, R[rs], simm, false, &s)) {
                result = 1;
                break;
            }
            R[rt] = s;
            R[0] = 0;
            break;
        }
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x0E:
        case 0x0F: alu_immediate(R, op, rs, rt, w); break;

        case 0x10:  // COP0
            if (__builtin_expect(!cop_usable(ctx, 0), 0)) {
                raise_cop_unusable(ctx, 0, pc);
                result = 1;
            } else if (rs == 0 || rs == 2) {
                R[rt] = cop0_read;
                R[0] = 0;
                ctx->load_pending = (uint8_t)rt;
                ctx->load_pending_count = 0;
            } else if (rs == 4 || rs == 6) {
                uint32_t v = R[rt];
                if (rd == PSX_COP0_CAUSE) ctx->cop0[13] = (ctx->cop0[13] & ~0x300u) | (v & 0x300u);
                else ctx->cop0[rd] = v;
                if (rd == 7 || rd == PSX_COP0_SR) psx_cop0_sync(ctx);  // DCIC, SR.IsC
                if (rd == PSX_COP0_SR || rd == PSX_COP0_CAUSE) {
                    uint32_t sr = ctx->cop0[PSX_COP0_SR];
                    if ((sr & ctx->cop0[PSX_COP0_CAUSE] & 0x300u) && (sr & 1u)) {
                        uint32_t resume = pc + 4;
                        ctx->pc = resume;
                        uint32_t saved = g_dirty_ram.safe_resume_pc;
                        g_dirty_ram.safe_resume_pc = resume;
                        psx_check_interrupts(ctx);
                        g_dirty_ram.safe_resume_pc = saved;
                        if (ctx->pc != resume) result = 1;
                        else ctx->pc = 0;
                    }
                }
            } else if (rs == 0x10 && (w & 0x3F) == 0x10) {  // RFE
                uint32_t sr = ctx->cop0[PSX_COP0_SR];
                ctx->cop0[PSX_COP0_SR] = (sr & ~0xFu) | ((sr >> 2) & 0xFu);
                psx_rfe_mark_escape();
            }
            // Operations the console's COP0 does not have (TLB, BC0) do nothing.
            break;

        case 0x11:  // COP1, COP3 and their loads and stores: no such unit,
        case 0x13:  // so they do nothing once enabled
        case 0x30:  // LWC0
        case 0x31:
        case 0x33:
        case 0x38:  // SWC0
        case 0x39:
        case 0x3B:
            // COP0 has no load or store: LWC0/SWC0 need CU0 even in kernel mode.
            if (__builtin_expect(((op & 3u) == 0 && (op & 0x20u)) ? !(ctx->cop0[PSX_COP0_SR] & (1u << 28))
                                                                  : !cop_usable(ctx, op & 3u),
                                 0)) {
                raise_cop_unusable(ctx, op & 3u, pc);
                result = 1;
            }
            break;

        case 0x12:  // COP2
            if (__builtin_expect(!cop_usable(ctx, 2), 0)) {
                raise_cop_unusable(ctx, 2, pc);
                result = 1;
            } else if (rs & 0x10u) {
                gte_execute_at(ctx, w & 0x1FFFFFFu, pc);
            } else if (rs == 0 || rs == 2) {
                psx_gte_read(ctx, rt);
                R[rt] = rs == 0 ? gte_read_data(ctx, (uint8_t)rd) : gte_read_ctrl(ctx, (uint8_t)rd);
                R[0] = 0;
            } else if (rs == 4 || rs == 6) {
                psx_gte_stall(ctx);
                if (rs == 4) gte_write_data(ctx, (uint8_t)rd, R[rt]);
                else gte_write_ctrl(ctx, (uint8_t)rd, R[rt]);
            }
            // BC2F/BC2T and the unused forms do nothing.
            break;

        case 0x20: {  // LB
            uint32_t a = site_address<Sites>(ctx, pc, w, R[rs] + simm);
            uint32_t v = (uint32_t)(int32_t)(int8_t)psx_cyc_load_byte(ctx, a, rt, 1u << rs);
            R[rt] = v;
            R[0] = 0;
            break;
        }
        case 0x24: {  // LBU
            uint32_t a = site_address<Sites>(ctx, pc, w, R[rs] + simm);
            uint32_t v = psx_cyc_load_byte(ctx, a, rt, 1u << rs);
            R[rt] = v;
            R[0] = 0;
            break;
        }
        case 0x21:  // LH
        case 0x25: {  // LHU
            uint32_t a = site_address<Sites>(ctx, pc, w, R[rs] + simm);
            if (address_trap(ctx, pc, a, 1u, PSX_EXC_ADEL)) {
                result = 1;
                break;
            }
            uint16_t h = load_half(ctx, a, rt, 1u << rs);
            R[rt] = op == 0x21 ? (uint32_t)(int32_t)(int16_t)h : (uint32_t)h;
            R[0] = 0;
            break;
        }
        case 0x23: {  // LW
            uint32_t a = site_address<Sites>(ctx, pc, w, R[rs] + simm);
            if (address_trap(ctx, pc, a, 3u, PSX_EXC_ADEL)) {
                result = 1;
                break;
            }
            R[rt] = load_word(ctx, a, rt, 1u << rs);
            R[0] = 0;
            break;
        }
        case 0x22: {  // LWL
            uint32_t a = site_address<Sites>(ctx, pc, w, R[rs] + simm);
            uint32_t m = load_word(ctx, a & ~3u, rt, 1u << rs);
            R[rt] = lwl_merge(R[rt], m, a);
            R[0] = 0;
            break;
        }
        case 0x26: {  // LWR
            uint32_t a = site_address<Sites>(ctx, pc, w, R[rs] + simm);
            uint32_t m = load_word(ctx, a & ~3u, rt, 1u << rs);
            R[rt] = lwr_merge(R[rt], m, a);
            R[0] = 0;
            break;
        }
        case 0x28: {  // SB
            uint32_t a = site_address<Sites>(ctx, pc, w, R[rs] + simm);
            g_debug_last_store_pc = pc;
            uint32_t v = R[rt];
            if constexpr (Sites) v = sites_store_value(pc, a, v);
            ctx->write_byte(a, v);
            if (write_break_trap(ctx, pc, a)) result = 1;
            break;
        }
        case 0x29: {  // SH
            uint32_t a = site_address<Sites>(ctx, pc, w, R[rs] + simm);
            g_debug_last_store_pc = pc;
            if (address_trap(ctx, pc, a, 1u, PSX_EXC_ADES)) {
                result = 1;
                break;
            }
            uint32_t v = R[rt];
            if constexpr (Sites) v = ws_store_half(pc, sites_store_value(pc, a, v));
            ctx->write_half(a, v);
            if (write_break_trap(ctx, pc, a)) result = 1;
            break;
        }
        case 0x2B: {  // SW
            uint32_t a = site_address<Sites>(ctx, pc, w, R[rs] + simm);
            g_debug_last_store_pc = pc;
            if (address_trap(ctx, pc, a, 3u, PSX_EXC_ADES)) {
                result = 1;
                break;
            }
            uint32_t v = R[rt];
            if constexpr (Sites) v = sites_store_value(pc, a, v);
            ctx->write_word(a, v);
            if (write_break_trap(ctx, pc, a)) result = 1;
            break;
        }
        case 0x2A:  // SWL
        case 0x2E: {  // SWR
            uint32_t a = site_address<Sites>(ctx, pc, w, R[rs] + simm);
            g_debug_last_store_pc = pc;
            if (!store_lanes_to_device(ctx, op == 0x2A, a, R[rt])) {
                uint32_t al = a & ~3u;
                uint32_t mem = ctx->read_word(al);
                ctx->write_word(al, swlr_merge(op == 0x2A, mem, R[rt], a));
            }
            if (write_break_trap(ctx, pc, a)) result = 1;
            break;
        }
        case 0x32: {  // LWC2
            if (__builtin_expect(!cop_usable(ctx, 2), 0)) {
                raise_cop_unusable(ctx, 2, pc);
                result = 1;
                break;
            }
            uint32_t a = site_address<Sites>(ctx, pc, w, R[rs] + simm);
            psx_gte_stall(ctx);
            uint32_t v = psx_cyc_lwc2_read(ctx, a);
            gte_write_data(ctx, (uint8_t)rt, v);
            if constexpr (Sites) g_interp.pgxp.moved = v;
            break;
        }
        case 0x3A: {  // SWC2
            if (__builtin_expect(!cop_usable(ctx, 2), 0)) {
                raise_cop_unusable(ctx, 2, pc);
                result = 1;
                break;
            }
            uint32_t a = site_address<Sites>(ctx, pc, w, R[rs] + simm);
            psx_gte_stall(ctx);
            uint32_t v = gte_read_data(ctx, (uint8_t)rt);
            g_debug_last_store_pc = pc;
            ctx->write_word(a, v);
            if constexpr (Sites) g_interp.pgxp.moved = v;
            if (write_break_trap(ctx, pc, a)) result = 1;
            break;
        }
        default:
            interp_raise_exception(ctx, PSX_EXC_RI, pc, 0);
            result = 1;
            break;
    }

    if constexpr (Sites)
        if (ws_sites_live() && g_interp.exc_seq == site_exc) ws_after(ctx, pc, w, site_s, site_t);

    // Load-delay exit.
    if (token) ld_exit(R, token, w);
    if (is_load) arm_load_delay(R, rt, load_old, in_ds, step, pc);
    if constexpr (Sites)
        if ((g_interp_site_hooks & PSX_INTERP_SITES_WATCH) && g_interp.exc_seq == site_exc)
            insn_watch_after(ctx, pc, w);
    if constexpr (Sites)
        if (g_pgxp_active && (token != 0 || interp_pgxp_word_hooked(w)))
            interp_pgxp_after(ctx, w, result, step, token != 0);
    if (branch && g_interp.ld.armed && g_interp.ld.age == 2) {
        LoadDelay& d = g_interp.ld;
        uint32_t p = ctx->pc;
        if (result == 1 && d.seq == step + 1 && d.step == step + 1 && (p == branch_taken_t || p == branch_fall) &&
            p != 0) {
            d.age = 0;
            d.next = p;
        } else {
            d.armed = 0;
            d.age = 0;
        }
    }
    return result;
}

// The step outside the block loop: the sited form while a site hook is live
// on its page or precision tracking runs.
template <bool Defer>
__attribute__((noinline)) uint32_t interp_exec_sited(CPUState* ctx, uint32_t pc, uint32_t w, uint32_t* next,
                                                     uint32_t* slot_target) {
    return interp_exec<Defer, true>(ctx, pc, w, next, slot_target);
}

template <bool Defer = false>
inline uint32_t interp_exec_checked(CPUState* ctx, uint32_t pc, uint32_t w, uint32_t* next,
                                    uint32_t* slot_target = nullptr) {
    if (__builtin_expect((g_interp_site_hooks | static_cast<uint32_t>(g_pgxp_active)) != 0, 0) &&
        (g_pgxp_active || interp_sites_on_page(pc)))
        return interp_exec_sited<Defer>(ctx, pc, w, next, slot_target);
    return interp_exec<Defer>(ctx, pc, w, next, slot_target);
}

}  // namespace interp_detail
