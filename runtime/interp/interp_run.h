// Pre-decoded runs for the block path: the instructions up to a transfer and
// its delay slot (or an out-of-line one), decoded once and cached per guest
// address. A run is compared with the words in memory each time it is
// entered, so any writer (a store, DMA, a restore) invalidates it; it ends
// after the first instruction that calls out of line or stores over its own
// words, so the code it covers cannot change while it runs (plain RAM stores
// elsewhere, which read no clock, run inside it). Each instruction does what fast_exec does, in
// the same order; what goes is the decode, the fetch, the block loop's
// bookkeeping and, for a whole run whose words all hit the icache, the
// per-instruction load timing: the run's timing from its start state is
// worked out once (with the clock's own functions) and charged at its end,
// or up to the step that needs it exact (a fault, an out-of-line call).
// Nothing reads that state in between, so the guest sees the same thing on
// the same cycle.
#pragma once

#include <cstddef>

#include "interp_fast.h"

namespace interp_detail {

enum RunKind : uint8_t {
    RK_SLL,
    RK_SRL,
    RK_SRA,
    RK_SLLV,
    RK_SRLV,
    RK_SRAV,
    RK_ADDU,
    RK_SUBU,
    RK_AND,
    RK_OR,
    RK_XOR,
    RK_NOR,
    RK_SLT,
    RK_SLTU,
    RK_MTHI,
    RK_MTLO,
    RK_ADDIU,
    RK_SLTI,
    RK_SLTIU,
    RK_ANDI,
    RK_ORI,
    RK_XORI,
    RK_LUI,
    // From here to RK_SW a step may need the exact timing (see
    // run_step_exact): the trapping forms, the loads, the out-of-line forms.
    RK_ADD,
    RK_SUB,
    RK_ADDI,
    // Loads (RK_LB..RK_LWR).
    RK_LB,
    RK_LBU,
    RK_LH,
    RK_LHU,
    RK_LW,
    RK_LWL,
    RK_LWR,
    // Out of line: the run ends after these (after a store only when it
    // takes the bus or lands on the run's own words).
    RK_MFHI,
    RK_MFLO,
    RK_MULT,
    RK_MULTU,
    RK_DIV,
    RK_DIVU,
    RK_SB,
    RK_SH,
    RK_SW,
    // Transfers: the run ends with one and its delay slot.
    RK_J,
    RK_JAL,
    RK_JR,
    RK_JALR,
    RK_BLTZ,
    RK_BGEZ,
    RK_BLTZAL,
    RK_BGEZAL,
    RK_BEQ,
    RK_BNE,
    RK_BLEZ,
    RK_BGTZ,
    RK_NONE,  // not carried: the run ends before it
};

struct RunOp {
    // Sign-extended immediate; zero-extended for the logic forms, shifted for
    // LUI, sa for shifts, the branch offset in bytes, the jump's destination.
    uint32_t imm;
    uint8_t kind, rs, rt, rd;
    // Loads: the next word is in the run, names no register the load writes
    // and calls nothing out of line (its delayed value cannot be seen there).
    bool next_blind;
};

constexpr unsigned kRunMax = 16;

// The clock's load-timing state of the context: load_countdown through
// load_pending_count, one contiguous block.
constexpr unsigned kTimingBytes = 40;
static_assert(offsetof(CPUState, load_pending_count) + 4 - offsetof(CPUState, load_countdown) == kTimingBytes);
inline uint8_t* timing_bytes(CPUState* c) { return c->load_countdown; }

struct Run {
    uint32_t pc;  // guest address of the first word; 1 (misaligned) when empty
    uint32_t n;  // steps, 0..kRunMax - 1 (0: the word at pc is not carried)
    uint32_t checked;  // words compared on entry (n, the slot after a transfer, or the one word of an empty run)
    uint32_t words[kRunMax];  // the instruction words, as decoded
    uint32_t tags[kRunMax];  // their icache tags when cached (their addresses)
    RunOp op[kRunMax];
    // The load timing of the whole run (its words all fetched from the
    // icache, its loads on the RAM path) from one start state: the state
    // after it and the cycles it charges.
    uint8_t timing_from[kTimingBytes];
    uint8_t timing_to[kTimingBytes];
    int32_t timing_pp;  // the poll-proof cycles it counted with; -1: none yet
    uint32_t timing_cycles;
    // The same up to the last word (where a store or a slot that needs the
    // exact timing stands).
    uint8_t timing_before_last[kTimingBytes];
    uint32_t timing_cycles_before_last;
};

// The run cache: direct-mapped by word address.
constexpr unsigned kRunSlots = 2048;
struct RunCache {
    Run slot[kRunSlots];
    uint64_t built;  // runs decoded (a miss or a changed word)
};
extern RunCache g_run_cache;

RunKind run_kind_of(uint32_t w);
// Decodes the run at pc (page: the host page holding it) into r; false when
// the first word is not carried.
bool run_build(Run* r, uint32_t pc, const uint8_t* page);

// Whether the words [from, to) of r are still in memory (page: its host page).
__attribute__((always_inline)) inline bool run_words_hold(const Run* r, const uint8_t* page, uint32_t from,
                                                          uint32_t to) {
    return std::memcmp(page + (r->pc & 0xFFCu) + 4 * from, r->words + from, 4 * (to - from)) == 0;
}

// The cached run at pc, decoded when missing or when its words changed;
// null when the word at pc is not carried.
__attribute__((always_inline)) inline Run* run_lookup(uint32_t pc, const uint8_t* page) {
    Run* r = &g_run_cache.slot[(pc >> 2) & (kRunSlots - 1)];
    if (__builtin_expect(r->pc == pc, 1) && __builtin_expect(run_words_hold(r, page, 0, r->checked), 1))
        return r->n ? r : nullptr;
    return run_build(r, pc, page) ? r : nullptr;
}

// One instruction of a run at pc: fast_exec's body for the kinds above.
// Returns its step result (0, 1 on an exception, 2 for a transfer, whose
// destination is then in *target); *out is set when it called out of line.
// The load timing of the run's words [from, words) on ctx, each charge through
// `charge`: what the step's fast_step_cycle and fast_ram_load_timing do for
// them, icache hits and RAM loads.
template <class Charge>
__attribute__((always_inline)) inline void run_replay_timing(CPUState* ctx, const Run* run, uint32_t from,
                                                             uint32_t words, Charge&& charge) {
    for (uint32_t k = from; k < words; ++k) {
        const RunOp& o = run->op[k];
        if (o.kind >= RK_LB && o.kind <= RK_LWR) {
            uint32_t c = timed_load_begin(ctx, o.rt, 1u << o.rs);
            ctx->load_pending_count = 5;
            c += (ctx->load_last == 32) ? 7 : 6;
            ctx->load_pending = (uint8_t)o.rt;
            c += (uint32_t)s_poll_proof;
            charge(c);
        } else {
            step_cycle_with(ctx, run->words[k], charge);
        }
    }
}

// Whether a store keeps the run going: plain RAM outside the run's words.
__attribute__((always_inline)) inline bool run_store_stays(const CPUState* ctx, const Run* run, unsigned w,
                                                           uint32_t a) {
    if (((a & ~3u) - run->pc) < 4 * run->checked) return false;
    return w == 4   ? fast_store_plain_ok<4>(ctx, a)
           : w == 2 ? fast_store_plain_ok<2>(ctx, a)
                    : fast_store_plain_ok<1>(ctx, a);
}

// Whether the step needs the exact timing before it: it may fault, call out
// of line, load off the RAM path or store anywhere but plain RAM outside the
// run (R as the step sees it).
__attribute__((always_inline)) inline bool run_step_exact(const CPUState* ctx, const Run* run, const RunOp& o,
                                                          const uint32_t* R) {
    const uint32_t a = R[o.rs] + o.imm;
    switch (o.kind) {
        case RK_SB: return !run_store_stays(ctx, run, 1, a);
        case RK_SH: return !run_store_stays(ctx, run, 2, a);
        case RK_SW: return !run_store_stays(ctx, run, 4, a);
        case RK_ADD: {
            uint32_t x = R[o.rs], y = R[o.rt], s = x + y;
            return (~(x ^ y) & (x ^ s)) >> 31;
        }
        case RK_SUB: {
            uint32_t x = R[o.rs], y = R[o.rt], s = x - y;
            return ((x ^ y) & (x ^ s)) >> 31;
        }
        case RK_ADDI: return (~(R[o.rs] ^ o.imm) & (R[o.rs] ^ a)) >> 31;
        case RK_LB:
        case RK_LBU:
            return !(a < 0xC0000000u && (a & 0x1F800000u) == 0 &&
                     (g_dma_exec_depth <= 0) & (g_ram_read_watch_active == 0));
        case RK_LH:
        case RK_LHU: return !(a <= 0xBFFFFFFFu && (a & 0x1F800001u) == 0);
        case RK_LW: return !(a <= 0xBFFFFFFFu && (a & 0x1F800003u) == 0);
        case RK_LWL:
        case RK_LWR: return !((a & ~3u) <= 0xBFFFFFFFu && (a & 0x1F800000u) == 0);
        default: return o.kind >= RK_MFHI && o.kind <= RK_SW;
    }
}

// The deferred-timing state of a run being run: its timing is charged at
// its end (from the summary) unless a step needs it exact first.
struct RunDefer {
    const Run* run;
    bool on;  // timing deferred so far
};

__attribute__((noinline)) inline void run_catch_up(CPUState* ctx, const Run* run, uint32_t words, FastState& f) {
    if (words + 1 == run->checked) {
        // Inside the batch like every charge of the whole run.
        std::memcpy(timing_bytes(ctx), run->timing_before_last, kTimingBytes);
        f.room -= (int32_t)run->timing_cycles_before_last;
        f.acc += run->timing_cycles_before_last;
    } else {
        run_replay_timing(ctx, run, 0, words, [&f](uint32_t n) { fast_charge(f, n); });
    }
    f.quiet = false;
}

__attribute__((always_inline)) inline uint32_t run_step(CPUState* ctx, const RunOp& o, uint32_t w, uint32_t pc,
                                                        FastState& f, bool* out, uint32_t* target,
                                                        RunDefer* defer = nullptr, uint32_t index = 0) {
    uint32_t* const R = ctx->r;
    const uint32_t kind = o.kind;
    const bool is_load = kind >= RK_LB && kind <= RK_LWR;
    const uint32_t step = ++s_ld.step;
    const uint32_t in_ds = s_ld.in_delay_slot;
    s_ld.in_delay_slot = 0;
    uint32_t same_old = 0;
    bool same = false;
    uint64_t token = 0;
    if (s_ld.armed) token = ld_entry(R, pc, w, &same_old, &same);
    const uint32_t rs = o.rs, rt = o.rt, rd = o.rd, imm = o.imm;
    uint32_t load_old = 0;
    if (is_load && rt != 0) load_old = same ? same_old : R[rt];
    bool timed = true;
    if (defer && defer->on) {
        if (__builtin_expect(kind >= RK_ADD && kind <= RK_SW && run_step_exact(ctx, defer->run, o, R), 0)) {
            run_catch_up(ctx, defer->run, index, f);
            defer->on = false;
        } else {
            timed = false;
        }
    }
    if (!is_load && timed) fast_step_cycle(ctx, w, f);

    uint32_t r = 0;
    switch (kind) {
        case RK_SLL: R[rd] = R[rt] << imm; break;
        case RK_SRL: R[rd] = R[rt] >> imm; break;
        case RK_SRA: R[rd] = (uint32_t)((int32_t)R[rt] >> imm); break;
        case RK_SLLV: R[rd] = R[rt] << (R[rs] & 31u); break;
        case RK_SRLV: R[rd] = R[rt] >> (R[rs] & 31u); break;
        case RK_SRAV: R[rd] = (uint32_t)((int32_t)R[rt] >> (R[rs] & 31u)); break;
        case RK_ADD: {
            uint32_t s;
            if (overflow_trap(ctx, pc, R[rs], R[rt], false, &s)) {
                r = 1;
                break;
            }
            R[rd] = s;
            break;
        }
        case RK_ADDU: R[rd] = R[rs] + R[rt]; break;
        case RK_SUB: {
            uint32_t s;
            if (overflow_trap(ctx, pc, R[rs], R[rt], true, &s)) {
                r = 1;
                break;
            }
            R[rd] = s;
            break;
        }
        case RK_SUBU: R[rd] = R[rs] - R[rt]; break;
        case RK_AND: R[rd] = R[rs] & R[rt]; break;
        case RK_OR: R[rd] = R[rs] | R[rt]; break;
        case RK_XOR: R[rd] = R[rs] ^ R[rt]; break;
        case RK_NOR: R[rd] = ~(R[rs] | R[rt]); break;
        case RK_SLT: R[rd] = (int32_t)R[rs] < (int32_t)R[rt]; break;
        case RK_SLTU: R[rd] = R[rs] < R[rt]; break;
        case RK_MTHI: ctx->hi = R[rs]; break;
        case RK_MTLO: ctx->lo = R[rs]; break;
        case RK_ADDI: {
            uint32_t s;
            if (overflow_trap(ctx, pc, R[rs], imm, false, &s)) {
                r = 1;
                break;
            }
            R[rt] = s;
            break;
        }
        case RK_ADDIU: R[rt] = R[rs] + imm; break;
        case RK_SLTI: R[rt] = (int32_t)R[rs] < (int32_t)imm; break;
        case RK_SLTIU: R[rt] = R[rs] < imm; break;
        case RK_ANDI: R[rt] = R[rs] & imm; break;
        case RK_ORI: R[rt] = R[rs] | imm; break;
        case RK_XORI: R[rt] = R[rs] ^ imm; break;
        case RK_LUI: R[rt] = imm; break;
        case RK_LB:
        case RK_LBU: {
            uint32_t a = R[rs] + imm;
            *out = !(a < 0xC0000000u && (a & 0x1F800000u) == 0 &&
                     (g_dma_exec_depth <= 0) & (g_ram_read_watch_active == 0));
            uint32_t v;
            if (timed) {
                v = fast_load_byte(ctx, a, rt, 1u << rs, f);
            } else {
                ++psx_hr_runtime_fast_loads[0];
                v = g_psx_ram[a & 0x1FFFFFFFu & g_psx_ram_mask];
            }
            R[rt] = kind == RK_LB ? (uint32_t)(int32_t)(int8_t)v : (v & 0xFFu);
            break;
        }
        case RK_LH:
        case RK_LHU: {
            uint32_t a = R[rs] + imm;
            if (address_trap(ctx, pc, a, 1u, PSX_EXC_ADEL)) {
                r = 1;
                break;
            }
            *out = !(a <= 0xBFFFFFFFu && (a & 0x1F800001u) == 0);
            uint16_t h;
            if (timed) {
                h = (uint16_t)fast_load_wh<2>(ctx, a, rt, 1u << rs, f);
            } else {
                ++psx_hr_runtime_fast_loads[1];
                h = ram_read16(a);
            }
            R[rt] = kind == RK_LH ? (uint32_t)(int32_t)(int16_t)h : (uint32_t)h;
            break;
        }
        case RK_LW: {
            uint32_t a = R[rs] + imm;
            if (address_trap(ctx, pc, a, 3u, PSX_EXC_ADEL)) {
                r = 1;
                break;
            }
            *out = !(a <= 0xBFFFFFFFu && (a & 0x1F800003u) == 0);
            if (timed) {
                R[rt] = fast_load_wh<4>(ctx, a, rt, 1u << rs, f);
            } else {
                ++psx_hr_runtime_fast_loads[2];
                R[rt] = ram_read32(a);
            }
            break;
        }
        case RK_LWL:
        case RK_LWR: {
            uint32_t a = R[rs] + imm;
            *out = !((a & ~3u) <= 0xBFFFFFFFu && (a & 0x1F800000u) == 0);
            uint32_t m;
            if (timed) {
                m = fast_load_wh<4>(ctx, a & ~3u, rt, 1u << rs, f);
            } else {
                ++psx_hr_runtime_fast_loads[2];
                m = ram_read32(a & ~3u);
            }
            R[rt] = kind == RK_LWL ? lwl_merge(R[rt], m, a) : lwr_merge(R[rt], m, a);
            break;
        }
        case RK_MFHI:
        case RK_MFLO:
            fast_back(f, fast_muldiv_read(ctx, f.acc));
            R[rd] = kind == RK_MFLO ? ctx->lo : ctx->hi;
            *out = true;
            break;
        case RK_MULT:
        case RK_MULTU:
        case RK_DIV:
        case RK_DIVU:
            fast_back(f, fast_muldiv(ctx, w & 3u, R[rs], R[rt], f.acc));
            *out = true;
            break;
        case RK_SB:
            if (!timed || (defer && run_store_stays(ctx, defer->run, 1, R[rs] + imm))) {
                fast_store_plain_do<1>(pc, R[rs] + imm, R[rt]);
                break;
            }
            fast_store_at<1>(ctx, pc, R[rs] + imm, R[rt], f);
            *out = true;
            break;
        case RK_SH:
            if (!timed || (defer && run_store_stays(ctx, defer->run, 2, R[rs] + imm))) {
                fast_store_plain_do<2>(pc, R[rs] + imm, R[rt]);
                break;
            }
            if (fast_store_at<2>(ctx, pc, R[rs] + imm, R[rt], f)) r = 1;
            else *out = true;
            break;
        case RK_SW:
            if (!timed || (defer && run_store_stays(ctx, defer->run, 4, R[rs] + imm))) {
                fast_store_plain_do<4>(pc, R[rs] + imm, R[rt]);
                break;
            }
            if (fast_store_at<4>(ctx, pc, R[rs] + imm, R[rt], f)) r = 1;
            else *out = true;
            break;
        case RK_J:
            *target = imm;
            r = 2;
            break;
        case RK_JAL:
            R[31] = pc + 8;
            *target = imm;
            r = 2;
            break;
        case RK_JR:
            *target = R[rs];
            r = 2;
            break;
        case RK_JALR: {
            uint32_t t = R[rs];
            if (rd != 0) R[rd] = pc + 8;
            *target = t;
            r = 2;
            break;
        }
        case RK_BLTZ:
        case RK_BGEZ:
        case RK_BLTZAL:
        case RK_BGEZAL: {
            bool taken = (rt & 1u) ? (int32_t)R[rs] >= 0 : (int32_t)R[rs] < 0;
            if (rt & 16u) R[31] = pc + 8;
            *target = taken ? pc + 4 + imm : pc + 8;
            r = 2;
            break;
        }
        case RK_BEQ:
            *target = R[rs] == R[rt] ? pc + 4 + imm : pc + 8;
            r = 2;
            break;
        case RK_BNE:
            *target = R[rs] != R[rt] ? pc + 4 + imm : pc + 8;
            r = 2;
            break;
        case RK_BLEZ:
            *target = (int32_t)R[rs] <= 0 ? pc + 4 + imm : pc + 8;
            r = 2;
            break;
        default:
            *target = (int32_t)R[rs] > 0 ? pc + 4 + imm : pc + 8;
            r = 2;
            break;  // RK_BGTZ
    }
    R[0] = 0;
    if (token) ld_exit(R, token, w);
    if (is_load) {
        if (!timed && o.next_blind && !in_ds) {
            // The next step would hide the value and put it back: leave the
            // record as its exit would.
            if (rt != 0 && R[rt] != load_old) {
                LoadDelay& d = s_ld;
                d.old = load_old;
                d.armed = 0;
                d.age = 0;
                d.seq = step;
                d.next = pc + 4;
                d.val = R[rt];
                d.rt = rt;
            }
        } else {
            arm_load_delay(R, rt, load_old, in_ds, step, pc);
        }
    }
    return r;
}

// Whether fast_exec would take its slow way at pc for an instruction of this
// kind: an icache miss, or a charge that may not fit the open batch.
__attribute__((always_inline)) inline bool run_step_blocked(uint32_t pc, uint32_t kind, int32_t room,
                                                            int32_t load_bound) {
    const bool is_load = kind >= RK_LB && kind <= RK_LWR;
    return g_psx_icache_tv[(pc >> 2) & 0x3FFu] != pc || room < (is_load ? load_bound : 1);
}

// The run's timing summary from ctx's present state (computed on a copy).
__attribute__((noinline)) inline void run_time(const CPUState* ctx, Run* run) {
    CPUState t;
    std::memcpy(timing_bytes(&t), ctx->load_countdown, kTimingBytes);
    std::memcpy(run->timing_from, ctx->load_countdown, kTimingBytes);
    uint32_t cycles = 0;
    auto add = [&cycles](uint32_t n) { cycles += n; };
    run_replay_timing(&t, run, 0, run->checked - 1, add);
    std::memcpy(run->timing_before_last, timing_bytes(&t), kTimingBytes);
    run->timing_cycles_before_last = cycles;
    run_replay_timing(&t, run, run->checked - 1, run->checked, add);
    std::memcpy(run->timing_to, timing_bytes(&t), kTimingBytes);
    run->timing_cycles = cycles;
    run->timing_pp = s_poll_proof;
}

// Whether the whole run may take its timing from the summary: every word an
// icache hit and the summed charge inside the open batch (each step's charge
// would then have gone to the local sum too).
__attribute__((always_inline)) inline bool run_defer_ok(CPUState* ctx, Run* run, int32_t room) {
    // A run stays on one page, so its tags are one stretch of the array.
    if (std::memcmp(&g_psx_icache_tv[(run->pc >> 2) & 0x3FFu], run->tags, 4 * run->checked) != 0) return false;
    uint64_t diff = (uint32_t)(run->timing_pp ^ s_poll_proof);
    for (unsigned k = 0; k < kTimingBytes; k += 8) {
        uint64_t a, b;
        std::memcpy(&a, run->timing_from + k, 8);
        std::memcpy(&b, ctx->load_countdown + k, 8);
        diff |= a ^ b;
    }
    if (diff != 0) run_time(ctx, run);
    return room >= (int32_t)run->timing_cycles;
}

__attribute__((always_inline)) inline void run_apply_timing(CPUState* ctx, const Run* run, FastState& f) {
    std::memcpy(timing_bytes(ctx), run->timing_to, kTimingBytes);
    f.room -= (int32_t)run->timing_cycles;
    f.acc += run->timing_cycles;
    f.quiet = false;
}

// Runs up to `limit` steps of r from its start (a transfer and its delay
// slot are one step, as in the block loop). Returns how many ran (0: none,
// the caller steps the first one itself); the last one's step result is in
// *result (2: a transfer whose slot ran too; ctx->pc is where it goes) and
// its next address in *next. Every step but the last returned 0. A whole
// run takes its timing from the summary; a step that needs the exact timing
// (a fault, an out-of-line call) gets the timing of the steps before it
// first.
__attribute__((always_inline)) inline uint32_t run_exec(CPUState* ctx, Run* run, uint32_t limit, uint32_t* next,
                                                        uint32_t* result, FastState& f) {
    if (__builtin_expect(f.room < 0, 0)) {
        f.room = fast_room();
        f.quiet = false;
        if (f.room < 0) return 0;
    }
    RunDefer defer = {run, false};
    if (limit >= run->n && run_defer_ok(ctx, run, f.room)) defer.on = true;
    const uint32_t n = run->n < limit ? run->n : limit;
    const int32_t load_bound = 8 + s_poll_proof;
    uint32_t pc = run->pc;
    uint32_t i = 0;
    for (; i < n; ++i, pc += 4) {
        const RunOp& o = run->op[i];
        if (__builtin_expect(o.kind >= RK_J, 0)) {
            // The transfer and its slot go together: both must pass.
            const RunOp& so = run->op[i + 1];
            const bool slot_load = so.kind >= RK_LB && so.kind <= RK_LWR;
            if (!defer.on &&
                (g_psx_icache_tv[(pc >> 2) & 0x3FFu] != pc || g_psx_icache_tv[((pc + 4) >> 2) & 0x3FFu] != pc + 4 ||
                 f.room < 1 + (slot_load ? load_bound : 1)))
                break;
            bool out = false;
            uint32_t target = 0;
            run_step(ctx, o, run->words[i], pc, f, &out, &target, &defer, i);
            // The delay slot, as run_deferred_slot runs it.
            const uint32_t bstep = s_ld.step;
            const uint32_t exc = s_exc_seq;
            s_in_delay_slot = 1;
            s_ld.in_delay_slot = 1;
            uint32_t unused = 0;
            run_step(ctx, so, run->words[i + 1], pc + 4, f, &out, &unused, &defer, i + 1);
            s_in_delay_slot = 0;
            ++g_dirty_ram_insns_run;
            const bool faulted = s_exc_seq != exc;
            if (!faulted) ctx->pc = target;
            ld_carry_after_slot(bstep, faulted, target);
            if (defer.on) run_apply_timing(ctx, run, f);
            *result = 2;
            *next = pc + 4;
            return i + 1;
        }
        if (!defer.on && __builtin_expect(run_step_blocked(pc, o.kind, f.room, load_bound), 0)) break;
        bool out = false;
        uint32_t target = 0;
        const uint32_t r = run_step(ctx, o, run->words[i], pc, f, &out, &target, &defer, i);
        if (r | out) {
            *result = r;
            *next = pc + 4;
            return i + 1;
        }
    }
    if (defer.on) run_apply_timing(ctx, run, f);
    *result = 0;
    *next = pc;
    return i;
}

}  // namespace interp_detail
