// Pre-decoded runs for the block path: the instructions up to a transfer and
// its delay slot (or an out-of-line one), decoded once and cached per guest
// address. A run is compared with the words in memory each time it is
// entered, so any writer (a store, DMA, a restore) invalidates it; it ends
// after the first instruction that calls out of line (a store only when it
// takes the bus or writes into the run), so the code it covers cannot change
// while it runs. Each instruction does what interp_exec<true> does, in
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
#include "psx_pgxp_plain_rules.h"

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
    // takes the bus or lands on the run's own words; a multiply or divide
    // or a GTE step with deferred timing is done in line and the run goes
    // on).
    RK_MFHI,
    RK_MFLO,
    RK_MULT,
    RK_MULTU,
    RK_DIV,
    RK_DIVU,
    // GTE moves and commands: done in line while the GTE's wait fits the
    // batch (a move to a CPU register only when there is none: its wait
    // enters the load timing).
    RK_MFC2,
    RK_CFC2,
    RK_MTC2,
    RK_CTC2,
    RK_COP2,
    // SWL/SWR: the word's read and its store in line when both are plain RAM
    // outside the run (fast_swlr_plain's conditions), else the exact step.
    RK_SWL,
    RK_SWR,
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
    // Loads use no rd: theirs is 1 when the next word is in the run, names
    // no register the load writes and calls nothing out of line (its delayed
    // value cannot be seen there), else 0 (run_next_blind).
    uint8_t kind, rs, rt, rd;
};
static_assert(sizeof(RunOp) == 8);
__attribute__((always_inline)) inline bool run_next_blind(const RunOp& o) { return o.rd != 0; }

constexpr unsigned kRunMax = 32;

// The clock's load-timing state of the context: load_countdown through
// load_pending_count, one contiguous block.
constexpr unsigned kTimingBytes = 40;
static_assert(offsetof(CPUState, load_pending_count) + 4 - offsetof(CPUState, load_countdown) == kTimingBytes);
inline uint8_t* timing_bytes(CPUState* c) { return c->load_countdown; }

// The catch-up points a summary keeps past its first read.
constexpr unsigned kRunMids = 3;

// A run's load timing (its words all fetched from the icache, its loads on
// the RAM path) from one start state: the state after it and the cycles it
// charges; the same up to the last word (where a store or a slot that needs
// the exact timing stands).
struct Run;

// Laid out for the entries: what a whole run's follow reads comes first.
struct alignas(16) RunSummary {
    uint8_t from[kTimingBytes];
    uint8_t to[kTimingBytes];
    uint32_t cycles;
    uint32_t pp1;  // the poll-proof cycles it was counted with, plus 1; 0: none
    bool steady;  // it ends in the state it starts from
    // The word its timing starts at: 0, or past a wait that moved the load
    // timing (a tail, run_tail_after_wait), whose state is `from`.
    uint8_t start;
    // The cycles through word k (a multiply or divide in the run reads the
    // clock there), and bit k: a HI/LO stall after word k would leave the
    // load timing as it is (the load it covers has counted down).
    uint32_t stall_quiet;
    uint16_t upto[kRunMax];
    // Set when counted (from 1; 0 once its run is rebuilt): a link to it
    // holds while this does.
    uint32_t ver;
    // The summary the run followed into last took from this one's end state
    // (its `from` is this `to`, its poll-proof cycles these), with that
    // summary's ver then: the follow puts it in use without a search.
    mutable uint32_t link_ver;
    mutable const Run* link_run;
    mutable const RunSummary* link_sum;
    uint8_t before_last[kTimingBytes];
    uint32_t cycles_before_last;
    // The same before its first HI/LO or GTE read (word first_read; kRunMax:
    // none), where a wait may end the deferral.
    uint8_t before_read[kTimingBytes];
    uint32_t cycles_before_read;
    uint32_t first_read;
    // The same before the last few other steps that call out of line (a
    // HI/LO read, a GTE move or command whose wait does not fit): a catch-up
    // there starts from the nearest one before it instead of the run's start.
    uint8_t mid[kRunMids][kTimingBytes];
    uint16_t mid_cycles[kRunMids];
    uint8_t mid_word[kRunMids];
    uint8_t mids;
};

// A run keeps a summary for each of the last few start states it met: a run
// entered from several paths (a routine called from many places) finds the
// one for the state it is entered with. The first way is in the run itself.
constexpr unsigned kRunSummaryWays = 8;

// Laid out for the entry checks: what every entry reads in its first line,
// the steps right after it (a short run's in the same 128 bytes), what only
// a rebuild or a compare reads last.
struct alignas(64) Run {
    uint32_t pc;  // guest address of the first word; 1 (misaligned) when empty
    uint32_t n;  // steps, 0..kRunMax - 1 (0: the word at pc is not carried)
    uint32_t checked;  // words compared on entry (n, the slot after a transfer, or the one word of an empty run)
    // sum's poll-proof cycles; -1: none yet; -2: sum is a tail (its `from`
    // is no start state: the next entry looks for its summary again).
    int32_t timing_pp;
    // Its RAM page's write generation (g_dirty_ram_write_gen[wpage]) when its
    // words were last found in memory while all marked as run; 0: not known.
    // wpage is PSX_RAM_PAGES for a run outside direct RAM.
    uint32_t wgen;
    uint32_t wpage;
    // The run its transfer was last followed into (run_follow's: it still is
    // while that run's address and write generation hold); null: none yet.
    Run* next;
    // The summary in use (one of its ways) and two of its fields, which the
    // entries read.
    const RunSummary* sum;
    uint32_t timing_cycles;
    bool timing_steady;
    uint8_t sum_next;  // the way the next new summary takes
    // It ends in a transfer whose slot is a store (SWL..SW): the block loop
    // squares that store with the line's marking.
    bool slot_store;
    uint32_t tags_stretch;  // its tags' stretch, or the last generation when they span two
    // The executed-marking generation (g_dirty_ram_exec_clear_gen) when its
    // words, a whole line on their own, were last marked; 0: not since built.
    uint32_t marked_gen;
    // The tag generation of its stretch (g_psx_icache_gen[tags_stretch])
    // when the tags were last seen in the icache; 0: not since it was built
    // (nor tags_miss_gen below).
    uint64_t tags_gen;
    RunOp op[kRunMax];
    // Each way's start state hashed (run_timing_key; 0: the way is empty):
    // the search compares these before a way's whole state.
    uint32_t way_key[kRunSummaryWays];
    uint32_t words[kRunMax];  // the instruction words, as decoded
    uint32_t tags[kRunMax];  // their icache tags when cached (their addresses)
    uint64_t tags_miss_gen;  // the same when one of them was last seen missing
    // The summary taken last when entered from the end of summary in_from
    // (at its ver in_from_ver), with that summary's ver then: the link kept
    // at the target, for a run entered from one place that its source's own
    // link (RunSummary::link_run) forgets (a routine's return to each of its
    // callers in turn).
    const RunSummary* in_from;
    const RunSummary* in_sum;
    uint32_t in_from_ver, in_ver;
    // g_code_holds_gen when its write, tag and marking generations were all
    // last seen current (they stay so while it does); 0: not since built.
    uint64_t holds_gen;
    RunSummary way0;
};
static_assert(offsetof(Run, op) == 64, "the entry's fields fill the first line");

// The run cache: direct-mapped by word address.
constexpr unsigned kRunSlots = 2048;
struct RunCache {
    Run slot[kRunSlots];
    uint64_t built;  // runs decoded (a miss or a changed word)
    uint64_t linked;  // follows that put a linked summary in use
    uint64_t linked_in;  // of those, the ones whose link was kept at the run followed into
    uint64_t resumed;  // catch-ups from a kept point (one before a read, or past the first)
    uint64_t waits_committed;  // quick steps' waits past the open batch, put to the clock
    // Quick steps' waits that moved the load timing, the run's rest timed
    // from there: [0] GTE reads, [1] HI/LO stalls.
    uint64_t tails[2];
    uint64_t split;  // runs built again shorter, their charge past a batch (run_split_long)
};
extern RunCache g_run_cache;
// A word address's slot: the bits past the cache's reach fold in, so code
// 8 KB apart (the boot ROM's handler and RAM below it) keeps both runs.
__attribute__((always_inline)) inline Run* run_slot_of(uint32_t pc) {
    return &g_run_cache.slot[((pc >> 2) ^ (pc >> 13)) & (kRunSlots - 1)];
}
// Each slot's summaries past the first way (Run::sum may point into its row).
extern RunSummary g_run_summaries[kRunSlots][kRunSummaryWays - 1];
inline RunSummary* run_way(Run* r, uint32_t i) {
    return i == 0 ? &r->way0 : &g_run_summaries[r - g_run_cache.slot][i - 1];
}

// Each slot's tails: the timing of its run from a word past its start, from
// the state a wait there left (the GTE read or HI/LO stall whose wait the
// summary cannot hold). Never a link's target: a tail is put in use only
// where it is counted or found.
constexpr unsigned kRunTailWays = 4;
struct RunTailRow {
    uint32_t key[kRunTailWays];  // run_timing_key with the start word folded in; 0: empty
    uint32_t next;  // the way the next new tail takes
    RunSummary way[kRunTailWays];
};
extern RunTailRow g_run_tails[kRunSlots];

namespace run_kinds {
constexpr uint8_t special_kind(uint32_t f) {
    switch (f) {
        case 0x00: return RK_SLL;
        case 0x08: return RK_JR;
        case 0x09: return RK_JALR;
        case 0x02: return RK_SRL;
        case 0x03: return RK_SRA;
        case 0x04: return RK_SLLV;
        case 0x06: return RK_SRLV;
        case 0x07: return RK_SRAV;
        case 0x10: return RK_MFHI;
        case 0x11: return RK_MTHI;
        case 0x12: return RK_MFLO;
        case 0x13: return RK_MTLO;
        case 0x18: return RK_MULT;
        case 0x19: return RK_MULTU;
        case 0x1A: return RK_DIV;
        case 0x1B: return RK_DIVU;
        case 0x20: return RK_ADD;
        case 0x21: return RK_ADDU;
        case 0x22: return RK_SUB;
        case 0x23: return RK_SUBU;
        case 0x24: return RK_AND;
        case 0x25: return RK_OR;
        case 0x26: return RK_XOR;
        case 0x27: return RK_NOR;
        case 0x2A: return RK_SLT;
        case 0x2B: return RK_SLTU;
        default: return RK_NONE;
    }
}

constexpr uint8_t op_kind(uint32_t op) {
    switch (op) {
        case 0x02: return RK_J;
        case 0x03: return RK_JAL;
        case 0x04: return RK_BEQ;
        case 0x05: return RK_BNE;
        case 0x06: return RK_BLEZ;
        case 0x07: return RK_BGTZ;
        case 0x08: return RK_ADDI;
        case 0x09: return RK_ADDIU;
        case 0x0A: return RK_SLTI;
        case 0x0B: return RK_SLTIU;
        case 0x0C: return RK_ANDI;
        case 0x0D: return RK_ORI;
        case 0x0E: return RK_XORI;
        case 0x0F: return RK_LUI;
        case 0x20: return RK_LB;
        case 0x21: return RK_LH;
        case 0x22: return RK_LWL;
        case 0x23: return RK_LW;
        case 0x24: return RK_LBU;
        case 0x25: return RK_LHU;
        case 0x26: return RK_LWR;
        case 0x28: return RK_SB;
        case 0x29: return RK_SH;
        case 0x2A: return RK_SWL;
        case 0x2E: return RK_SWR;
        case 0x2B: return RK_SW;
        default: return RK_NONE;
    }
}

struct Table {
    uint8_t op[64], special[64];
};
constexpr Table kTable = [] {
    Table t{};
    for (uint32_t i = 0; i < 64; ++i) {
        t.op[i] = op_kind(i);
        t.special[i] = special_kind(i);
    }
    return t;
}();
}  // namespace run_kinds

// The run kind of the word w (RK_NONE: not carried).
__attribute__((always_inline)) inline RunKind run_kind_of(uint32_t w) {
    const uint32_t op = w >> 26;
    if (__builtin_expect(op == 1, 0)) {
        // REGIMM: the reserved forms raise RI on the plain step.
        switch ((w >> 16) & 31u) {
            case 0: return RK_BLTZ;
            case 1: return RK_BGEZ;
            case 16: return RK_BLTZAL;
            case 17: return RK_BGEZAL;
            default: return RK_NONE;
        }
    }
    if (__builtin_expect(op == 0x12, 0)) {
        // COP2: BC2F/BC2T and the unused forms are left to the step.
        const uint32_t rs = (w >> 21) & 31u;
        if (rs & 0x10u) return RK_COP2;
        switch (rs) {
            case 0: return RK_MFC2;
            case 2: return RK_CFC2;
            case 4: return RK_MTC2;
            case 6: return RK_CTC2;
            default: return RK_NONE;
        }
    }
    return (RunKind)(op == 0 ? run_kinds::kTable.special[w & 0x3Fu] : run_kinds::kTable.op[op]);
}

// The step of kind k (not RK_NONE) for the word w at pc.
inline void run_decode(RunOp& o, uint32_t pc, uint32_t w, RunKind k) {
    const uint32_t op = w >> 26;
    o.kind = k;
    o.rs = (w >> 21) & 31u;
    o.rt = (w >> 16) & 31u;
    o.rd = k >= RK_LB && k <= RK_LWR ? 0 : (w >> 11) & 31u;
    if (op == 0) o.imm = (w >> 6) & 31u;
    else if (op == 2 || op == 3) o.imm = ((pc + 4) & 0xF0000000u) | ((w & 0x03FFFFFFu) << 2);
    else if (op == 1 || (op >= 4 && op <= 7)) o.imm = (uint32_t)(int32_t)(int16_t)(w & 0xFFFFu) << 2;
    else if (op == 0x0F) o.imm = (w & 0xFFFFu) << 16;
    else if (op >= 0x0C && op <= 0x0E) o.imm = w & 0xFFFFu;
    else o.imm = (uint32_t)(int32_t)(int16_t)(w & 0xFFFFu);
}

// Decodes the run at pc (page: the host page holding it) into r, at most
// `most` steps; false when the first word is not carried.
bool run_build(Run* r, uint32_t pc, const uint8_t* page, uint32_t most = kRunMax - 1);

// A run whose summary `sum` (counted from its start) charges more than a
// clock batch takes: it could never take its timing from a summary and would
// step exactly every time, so it is built again shorter, its first words
// alone; the block loop finds the rest as the next run. False: nothing done.
bool run_split_long(Run* r, const RunSummary* sum);

// 16 bytes as one value, read through any type (the timing-state compare).
typedef uint32_t RunLanes __attribute__((vector_size(16), may_alias));
__attribute__((always_inline)) inline RunLanes run_lanes(const void* p) {
    RunLanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// A timing state (a summary's) into the context: two 16-byte lanes and the rest
// (a plain memcpy of 40 bytes may become a string move where registers are short).
__attribute__((always_inline)) inline void run_timing_store(CPUState* ctx, const uint8_t* from) {
    static_assert(kTimingBytes == 40);
    uint8_t* c = timing_bytes(ctx);
    RunLanes a = run_lanes(from), b = run_lanes(from + 16);
    uint64_t t;
    std::memcpy(&t, from + 32, 8);
    asm("" : "+x"(a), "+x"(b), "+r"(t));  // in registers: no block move
    std::memcpy(c, &a, 16);
    std::memcpy(c + 16, &b, 16);
    std::memcpy(c + 32, &t, 8);
}

// Whether the words [from, to) of r are still in memory (page: its host page).
__attribute__((always_inline)) inline bool run_words_hold(const Run* r, const uint8_t* page, uint32_t from,
                                                          uint32_t to) {
    return std::memcmp(page + (r->pc & 0xFFCu) + 4 * from, r->words + from, 4 * (to - from)) == 0;
}

// A run's words found in memory: when they are all marked as run, every
// later store over one drops the page's rows and moves its generation (as
// every other writer does), so from now the generation vouches for them.
__attribute__((noinline)) void run_words_seen(Run* r);

// The cached run at pc, decoded when missing or when its words changed;
// null when the word at pc is not carried. `held`: a run whose words are
// known to hold (nothing but its own plain steps ran since it was checked).
__attribute__((always_inline)) inline Run* run_lookup(uint32_t pc, const uint8_t* page, const Run* held = nullptr) {
    Run* r = run_slot_of(pc);
    if (__builtin_expect(r->pc == pc, 1)) {
        if (__builtin_expect(r == held || r->wgen == g_dirty_ram_write_gen[r->wpage], 1)) return r->n ? r : nullptr;
        ++psx_hr_runtime_run_compares;
        if (run_words_hold(r, page, 0, r->checked)) {
            run_words_seen(r);
            return r->n ? r : nullptr;
        }
    }
    return run_build(r, pc, page) ? r : nullptr;
}

// One instruction of a run at pc (and fast_exec's for the kinds above).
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
            c += (uint32_t)g_interp.poll_proof;
            charge(c);
        } else {
            step_cycle_with(ctx, run->words[k], charge);
            if (o.kind == RK_MFC2 || o.kind == RK_CFC2) {
                // A GTE read with no wait (one that waits ends the deferral).
                ctx->load_pending_count = 0;
                ctx->load_pending = o.rt;
            }
        }
    }
}

// Whether a store keeps the run going: plain RAM outside the run's words.
__attribute__((always_inline)) inline bool run_store_stays(const CPUState* ctx, const Run* run, unsigned w,
                                                           uint32_t a) {
    // Through any mirror of the run's words (masked to physical RAM).
    const uint32_t mask = 0x1FFFFFFFu & g_psx_ram_mask;
    if (((a & mask) - (run->pc & mask)) < 4 * run->checked) return false;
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

// The timing of words [0, words) from the summary's start state: from its
// nearest catch-up point before them, the rest replayed.
__attribute__((noinline)) inline void run_replay_charged(CPUState* ctx, const Run* run, uint32_t words, FastState& f) {
    const RunSummary* sum = run->sum;
    // The latest kept point at or before the words: a catch-up point, or the
    // one before the first read (a wait just past that read is caught up
    // from there, not from the start).
    uint32_t from = sum->start;
    const uint8_t* at = nullptr;
    uint32_t cycles = 0;
    for (uint32_t m = sum->mids; m-- > 0;)
        if (sum->mid_word[m] <= words) {
            from = sum->mid_word[m];
            at = sum->mid[m];
            cycles = sum->mid_cycles[m];
            break;
        }
    if (sum->first_read <= words && (at == nullptr || sum->first_read > from)) {
        from = sum->first_read;
        at = sum->before_read;
        cycles = sum->cycles_before_read;
    }
    if (at) {
        ++g_run_cache.resumed;
        run_timing_store(ctx, at);
        f.room -= (int32_t)cycles;
        f.acc += cycles;
    }
    run_replay_timing(ctx, run, from, words, [&f](uint32_t n) { fast_charge(f, n); });
}

__attribute__((always_inline)) inline void run_catch_up(CPUState* ctx, const Run* run, uint32_t words, FastState& f) {
    if (__builtin_expect(words + 1 == run->checked, 1)) {
        // Inside the batch like every charge of the whole run.
        run_timing_store(ctx, run->sum->before_last);
        f.room -= (int32_t)run->sum->cycles_before_last;
        f.acc += run->sum->cycles_before_last;
    } else if (words == run->sum->first_read) {
        run_timing_store(ctx, run->sum->before_read);
        f.room -= (int32_t)run->sum->cycles_before_read;
        f.acc += run->sum->cycles_before_read;
    } else {
        run_replay_charged(ctx, run, words, f);
    }
    f.quiet = false;
}

// The register-form and immediate steps that cannot trap (kind < RK_ADD);
// false for the other kinds (nothing done).
__attribute__((always_inline)) inline bool run_alu(CPUState* ctx, const RunOp& o) {
    uint32_t* const R = ctx->r;
    const uint32_t rs = o.rs, rt = o.rt, rd = o.rd, imm = o.imm;
    switch (o.kind) {
        case RK_SLL: R[rd] = R[rt] << imm; return true;
        case RK_SRL: R[rd] = R[rt] >> imm; return true;
        case RK_SRA: R[rd] = (uint32_t)((int32_t)R[rt] >> imm); return true;
        case RK_SLLV: R[rd] = R[rt] << (R[rs] & 31u); return true;
        case RK_SRLV: R[rd] = R[rt] >> (R[rs] & 31u); return true;
        case RK_SRAV: R[rd] = (uint32_t)((int32_t)R[rt] >> (R[rs] & 31u)); return true;
        case RK_ADDU: R[rd] = R[rs] + R[rt]; return true;
        case RK_SUBU: R[rd] = R[rs] - R[rt]; return true;
        case RK_AND: R[rd] = R[rs] & R[rt]; return true;
        case RK_OR: R[rd] = R[rs] | R[rt]; return true;
        case RK_XOR: R[rd] = R[rs] ^ R[rt]; return true;
        case RK_NOR: R[rd] = ~(R[rs] | R[rt]); return true;
        case RK_SLT: R[rd] = (int32_t)R[rs] < (int32_t)R[rt]; return true;
        case RK_SLTU: R[rd] = R[rs] < R[rt]; return true;
        case RK_MTHI: ctx->hi = R[rs]; return true;
        case RK_MTLO: ctx->lo = R[rs]; return true;
        case RK_ADDIU: R[rt] = R[rs] + imm; return true;
        case RK_SLTI: R[rt] = (int32_t)R[rs] < (int32_t)imm; return true;
        case RK_SLTIU: R[rt] = R[rs] < imm; return true;
        case RK_ANDI: R[rt] = R[rs] & imm; return true;
        case RK_ORI: R[rt] = R[rs] | imm; return true;
        case RK_XORI: R[rt] = R[rs] ^ imm; return true;
        case RK_LUI: R[rt] = imm; return true;
        default: return false;
    }
}

// A transfer step (kind >= RK_J): its links, and its destination.
// The register run_transfer writes its link to (0: none).
__attribute__((always_inline)) inline uint32_t run_transfer_link(const RunOp& o) {
    switch (o.kind) {
        case RK_JAL: return 31;
        case RK_JALR: return o.rd;
        case RK_BLTZ:
        case RK_BGEZ:
        case RK_BLTZAL:
        case RK_BGEZAL: return (o.rt & 16u) ? 31u : 0u;
        default: return 0;
    }
}

__attribute__((always_inline)) inline uint32_t run_transfer(uint32_t* R, const RunOp& o, uint32_t pc) {
    const uint32_t rs = o.rs, rt = o.rt, rd = o.rd, imm = o.imm;
    switch (o.kind) {
        case RK_J: return imm;
        case RK_JAL: R[31] = pc + 8; return imm;
        case RK_JR: return R[rs];
        case RK_JALR: {
            uint32_t t = R[rs];
            if (rd != 0) R[rd] = pc + 8;
            return t;
        }
        case RK_BLTZ:
        case RK_BGEZ:
        case RK_BLTZAL:
        case RK_BGEZAL: {
            bool taken = (rt & 1u) ? (int32_t)R[rs] >= 0 : (int32_t)R[rs] < 0;
            if (rt & 16u) R[31] = pc + 8;
            return taken ? pc + 4 + imm : pc + 8;
        }
        case RK_BEQ: return R[rs] == R[rt] ? pc + 4 + imm : pc + 8;
        case RK_BNE: return R[rs] != R[rt] ? pc + 4 + imm : pc + 8;
        case RK_BLEZ: return (int32_t)R[rs] <= 0 ? pc + 4 + imm : pc + 8;
        default: return (int32_t)R[rs] > 0 ? pc + 4 + imm : pc + 8;  // RK_BGTZ
    }
}

// psx_pgxp_alu_form<Op, Funct> for the step o of word w, its plain rules in
// line (psx_pgxp_alu_plain) from o's registers: w is read only for the hook.
template <uint32_t Op, uint32_t Funct>
__attribute__((always_inline)) inline void run_pgxp_alu(CPUState* ctx, const RunOp& o, const uint32_t& w,
                                                        uint32_t result, uint32_t first, uint32_t second) {
    if (!psx_pgxp_alu_plain_regs<Op, Funct>(o.rs, o.rt, o.rd, result, first, second))
        psx_pgxp_alu_form<Op, Funct>(ctx, w, result, first, second);
}

// The precision-geometry hooks after a run step of kind o.kind (result r,
// the operands as the step found them): interp_pgxp_after's calls in its
// order, with the operation known from the kind.
// `kind` is o.kind (a constant where the caller knows it).
__attribute__((always_inline)) inline void run_pgxp_after_kind(CPUState* ctx, uint32_t kind, const RunOp& o, uint32_t w,
                                                               uint32_t r, uint32_t step, bool hid, uint32_t rs_v,
                                                               uint32_t rt_v) {
    const uint32_t* const R = ctx->r;
    if (r == 0) {
        switch (kind) {
            // A register-form step into r0 is carried as a plain SLL (run_build):
            // its word is not one.
            case RK_SLL:
                if (o.rd == 0) psx_pgxp_alu_into_r0_plain();
                else run_pgxp_alu<0, 0x00>(ctx, o, w, R[o.rd], rt_v, o.imm);
                break;
            case RK_SRL: run_pgxp_alu<0, 0x02>(ctx, o, w, R[o.rd], rt_v, o.imm); break;
            case RK_SRA: run_pgxp_alu<0, 0x03>(ctx, o, w, R[o.rd], rt_v, o.imm); break;
            case RK_SLLV: run_pgxp_alu<0, 0x04>(ctx, o, w, R[o.rd], rt_v, rs_v); break;
            case RK_SRLV: run_pgxp_alu<0, 0x06>(ctx, o, w, R[o.rd], rt_v, rs_v); break;
            case RK_SRAV: run_pgxp_alu<0, 0x07>(ctx, o, w, R[o.rd], rt_v, rs_v); break;
            case RK_ADD: run_pgxp_alu<0, 0x20>(ctx, o, w, R[o.rd], rs_v, rt_v); break;
            case RK_ADDU: run_pgxp_alu<0, 0x21>(ctx, o, w, R[o.rd], rs_v, rt_v); break;
            case RK_SUB: run_pgxp_alu<0, 0x22>(ctx, o, w, R[o.rd], rs_v, rt_v); break;
            case RK_SUBU: run_pgxp_alu<0, 0x23>(ctx, o, w, R[o.rd], rs_v, rt_v); break;
            case RK_AND: run_pgxp_alu<0, 0x24>(ctx, o, w, R[o.rd], rs_v, rt_v); break;
            case RK_OR: run_pgxp_alu<0, 0x25>(ctx, o, w, R[o.rd], rs_v, rt_v); break;
            case RK_XOR: run_pgxp_alu<0, 0x26>(ctx, o, w, R[o.rd], rs_v, rt_v); break;
            case RK_NOR: run_pgxp_alu<0, 0x27>(ctx, o, w, R[o.rd], rs_v, rt_v); break;
            case RK_SLT: run_pgxp_alu<0, 0x2A>(ctx, o, w, R[o.rd], 0, 0); break;
            case RK_SLTU: run_pgxp_alu<0, 0x2B>(ctx, o, w, R[o.rd], 0, 0); break;
            case RK_MFHI: run_pgxp_alu<0, 0x10>(ctx, o, w, R[o.rd], ctx->hi, ctx->hi); break;
            case RK_MFLO: run_pgxp_alu<0, 0x12>(ctx, o, w, R[o.rd], ctx->lo, ctx->lo); break;
            case RK_MTHI: run_pgxp_alu<0, 0x11>(ctx, o, w, rs_v, rs_v, rs_v); break;
            case RK_MTLO: run_pgxp_alu<0, 0x13>(ctx, o, w, rs_v, rs_v, rs_v); break;
            case RK_MULT:
            case RK_MULTU:
            case RK_DIV:
            case RK_DIVU:
                if (!psx_pgxp_muldiv_plain(ctx->hi, ctx->lo)) psx_pgxp_muldiv(ctx, w, ctx->hi, ctx->lo, rs_v, rt_v);
                break;
            case RK_ADDI: run_pgxp_alu<0x08, 0>(ctx, o, w, R[o.rt], rs_v, o.imm & 0xFFFFu); break;
            case RK_ADDIU: run_pgxp_alu<0x09, 0>(ctx, o, w, R[o.rt], rs_v, o.imm & 0xFFFFu); break;
            case RK_ANDI: run_pgxp_alu<0x0C, 0>(ctx, o, w, R[o.rt], rs_v, o.imm & 0xFFFFu); break;
            case RK_ORI: run_pgxp_alu<0x0D, 0>(ctx, o, w, R[o.rt], rs_v, o.imm & 0xFFFFu); break;
            case RK_XORI: run_pgxp_alu<0x0E, 0>(ctx, o, w, R[o.rt], rs_v, o.imm & 0xFFFFu); break;
            case RK_SLTI: run_pgxp_alu<0x0A, 0>(ctx, o, w, R[o.rt], 0, 0); break;
            case RK_SLTIU: run_pgxp_alu<0x0B, 0>(ctx, o, w, R[o.rt], 0, 0); break;
            case RK_LUI: run_pgxp_alu<0x0F, 0>(ctx, o, w, R[o.rt], 0, 0); break;
#define RUN_PGXP_LOAD(k, op)                                                                \
    case k:                                                                                 \
        if (!hid) {                                                                         \
            const LoadDelay& d = g_interp.ld;                                               \
            const uint32_t then = d.rt == o.rt && d.seq == step ? (d.armed ? 1u : 2u) : 0u; \
            if (then == 2) g_interp.pgxp.hidden = o.rt;                                     \
            psx_pgxp_load_form<op>(ctx, w, rs_v + o.imm, R[o.rt], then);                    \
            return;                                                                         \
        }                                                                                   \
        psx_pgxp_load_delay_prepare(o.rt);                                                  \
        psx_pgxp_load(ctx, w, rs_v + o.imm, R[o.rt]);                                       \
        break;
                // With no window to end, the delayed-load calls go with the load's.
                RUN_PGXP_LOAD(RK_LB, 0x20)
                RUN_PGXP_LOAD(RK_LH, 0x21)
                RUN_PGXP_LOAD(RK_LWL, 0x22)
                RUN_PGXP_LOAD(RK_LW, 0x23)
                RUN_PGXP_LOAD(RK_LBU, 0x24)
                RUN_PGXP_LOAD(RK_LHU, 0x25)
                RUN_PGXP_LOAD(RK_LWR, 0x26)
#undef RUN_PGXP_LOAD
            case RK_SB: psx_pgxp_store_form<0x28>(ctx, w, rs_v + o.imm, rt_v); break;
            case RK_SH: psx_pgxp_store_form<0x29>(ctx, w, rs_v + o.imm, rt_v); break;
            case RK_SWL: psx_pgxp_store_form<0x2A>(ctx, w, rs_v + o.imm, rt_v); break;
            case RK_SW: psx_pgxp_store_form<0x2B>(ctx, w, rs_v + o.imm, rt_v); break;
            case RK_SWR: psx_pgxp_store_form<0x2E>(ctx, w, rs_v + o.imm, rt_v); break;
            case RK_MFC2:
            case RK_CFC2: psx_pgxp_cop2(ctx, w, R[o.rt], 0); break;
            case RK_MTC2:
            case RK_CTC2: psx_pgxp_cop2(ctx, w, rt_v, 0); break;
            default: break;  // GTE commands and transfers: nothing
        }
    }
    if (hid) psx_pgxp_load_delay_end(g_interp.pgxp.hidden, insn_writes_reg(w, g_interp.pgxp.hidden));
    const LoadDelay& d = g_interp.ld;
    if (r == 0 && kind >= RK_LB && kind <= RK_LWR && d.rt == o.rt && d.seq == step) {
        if (d.armed) {
            psx_pgxp_load_delay_arm(o.rt);
        } else {
            // Left as the next step's exit would leave it (run_step): so is
            // the window.
            g_interp.pgxp.hidden = o.rt;
            psx_pgxp_load_delay_pass(o.rt);
        }
    }
}
// The hooks of a load step of opcode Op (operand rs_v) that the window of
// the delayed load before it hides g_interp.pgxp.hidden from, the window
// not begun yet: run_pgxp_after_kind's for that window begun, in one call
// (psx_pgxp_load_hidden_form).
template <uint32_t Op>
__attribute__((always_inline)) inline void run_pgxp_hidden_load(CPUState* ctx, const RunOp& o, uint32_t w,
                                                                uint32_t step, uint32_t rs_v) {
    const LoadDelay& d = g_interp.ld;
    const uint32_t hidden = g_interp.pgxp.hidden;
    const uint32_t then = d.rt == o.rt && d.seq == step ? (d.armed ? 1u : 2u) : 0u;
    if (then == 2) g_interp.pgxp.hidden = o.rt;
    psx_pgxp_load_hidden_form<Op>(ctx, w, rs_v + o.imm, ctx->r[o.rt], hidden, then);
}

__attribute__((always_inline)) inline void run_pgxp_after(CPUState* ctx, const RunOp& o, uint32_t w, uint32_t r,
                                                          uint32_t step, bool hid, uint32_t rs_v, uint32_t rt_v) {
    run_pgxp_after_kind(ctx, o.kind, o, w, r, step, hid, rs_v, rt_v);
}

// A run step of kind < RK_ADD (word w, maybe a delay slot) under tracking,
// its timing deferred and no load pending: what run_step would do, its
// load-delay entry being only the count (a slot's mark matters to loads
// alone).
__attribute__((always_inline)) inline void run_pgxp_alu_step(CPUState* ctx, const RunOp& o, uint32_t w) {
    uint32_t* const R = ctx->r;
    const uint32_t step = ++g_interp.ld.step, rs_v = R[o.rs], rt_v = R[o.rt];
    run_alu(ctx, o);
    R[0] = 0;
    if (g_pgxp_active) run_pgxp_after(ctx, o, w, 0, step, false, rs_v, rt_v);
}

// Fetch: the step also takes the icache fetch of its word (fast_exec's).
// Pgxp: the precision-geometry hooks follow the step as on the sited step
// (run_pgxp_after).
template <bool Fetch = false, bool Pgxp = false>
__attribute__((always_inline)) inline uint32_t run_step(CPUState* ctx, const RunOp& o, uint32_t w, uint32_t pc,
                                                        FastState& f, bool* out, uint32_t* target,
                                                        RunDefer* defer = nullptr, uint32_t index = 0) {
    uint32_t* const R = ctx->r;
    const uint32_t kind = o.kind;
    const bool is_load = kind >= RK_LB && kind <= RK_LWR;
    const StepEntry e = ld_step_entry(R, pc, w);
    const uint32_t step = e.step, in_ds = e.in_ds;
    const uint64_t token = e.token;
    const uint32_t rs = o.rs, rt = o.rt, rd = o.rd, imm = o.imm;
    const uint32_t rs_v = Pgxp ? R[rs] : 0, rt_v = Pgxp ? R[rt] : 0;
    uint32_t load_old = 0;
    if (is_load && rt != 0) load_old = e.same ? e.same_old : R[rt];
    if constexpr (Fetch)
        if (__builtin_expect(g_psx_icache_tv[(pc >> 2) & 0x3FFu] != pc, 0)) fast_icache_miss(ctx, pc, f);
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
        case RK_SLL:
        case RK_SRL:
        case RK_SRA:
        case RK_SLLV:
        case RK_SRLV:
        case RK_SRAV:
        case RK_ADDU:
        case RK_SUBU:
        case RK_AND:
        case RK_OR:
        case RK_XOR:
        case RK_NOR:
        case RK_SLT:
        case RK_SLTU:
        case RK_MTHI:
        case RK_MTLO:
        case RK_ADDIU:
        case RK_SLTI:
        case RK_SLTIU:
        case RK_ANDI:
        case RK_ORI:
        case RK_XORI:
        case RK_LUI: run_alu(ctx, o); break;
        case RK_ADD: {
            uint32_t s;
            if (overflow_trap(ctx, pc, R[rs], R[rt], false, &s)) {
                r = 1;
                break;
            }
            R[rd] = s;
            break;
        }
        case RK_SUB: {
            uint32_t s;
            if (overflow_trap(ctx, pc, R[rs], R[rt], true, &s)) {
                r = 1;
                break;
            }
            R[rd] = s;
            break;
        }
        case RK_ADDI: {
            uint32_t s;
            if (overflow_trap(ctx, pc, R[rs], imm, false, &s)) {
                r = 1;
                break;
            }
            R[rt] = s;
            break;
        }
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
        case RK_SWL:
            fast_swlr<true>(ctx, pc, R[rs] + imm, R[rt], f);
            *out = true;
            break;
        case RK_SWR:
            fast_swlr<false>(ctx, pc, R[rs] + imm, R[rt], f);
            *out = true;
            break;
        case RK_MFC2:
        case RK_CFC2:
        case RK_MTC2:
        case RK_CTC2:
        case RK_COP2:
            if (__builtin_expect(!cop_usable(ctx, 2), 0)) {
                raise_cop_unusable(ctx, 2, pc);
                r = 1;
                break;
            }
            fast_back(f, fast_cop2(ctx, pc, w, f.acc));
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
        default:
            *target = run_transfer(R, o, pc);
            r = 2;
            break;
    }
    R[0] = 0;
    if (token) ld_exit(R, token, w);
    if (is_load) {
        if (!timed && run_next_blind(o) && !in_ds) {
            // The next step would hide the value and put it back: leave the
            // record as its exit would.
            if (rt != 0 && R[rt] != load_old) {
                LoadDelay& d = g_interp.ld;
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
    if constexpr (Pgxp)
        if (g_pgxp_active) run_pgxp_after(ctx, o, w, r, step, token != 0, rs_v, rt_v);
    return r;
}

// The plain-store state of a stretch of plain steps, worked out at its first
// store: nothing a plain step does (register work, RAM loads, plain RAM
// stores) changes what it depends on.
// `known` carries the widths from run to run while the block loop follows
// whole runs (run_chain): those run nothing but plain steps, and the quick
// interrupt answer between them changes nothing either.
struct RunFollow;
struct RunStores {
    uint32_t widths;  // bit W set: stores of W bytes may be plain; kRunStoresUnset before the first
    uint32_t mask, lo, span;  // the run's own words through any mirror: [lo, lo + span) after mask
    uint32_t* known;  // the widths worked out earlier in the chain, or kRunStoresUnset
    RunFollow* follow;  // the chain the quick steps may follow in (null: none)
};

// The chain's state (run_chain) where the quick steps follow a whole run's
// transfer themselves (run_follow): the run being run, the chain's count
// before it and where its line began, the block's return address, the
// steps it may take and whether it ran just before.
struct RunFollow {
    Run* run;
    uint64_t count;
    uint32_t start, ret, limit;
    bool again;
    bool defer_on;  // past a follow that left run to run_exec: its timing deferred
};

constexpr uint32_t kRunStoresUnset = 0x80;

__attribute__((always_inline)) inline void run_stores_init(const CPUState* ctx, const Run* run, RunStores& s) {
    if (*s.known == kRunStoresUnset) {
        const uint32_t p = psx_bus_ram_stores_plain();
        const bool narrow = (p & PSX_BUS_PLAIN_NARROW) != 0;
        *s.known = ((p & PSX_BUS_PLAIN_WORD) && ctx->write_word == psx_write_word ? 4u : 0u) |
                   (narrow && ctx->write_half == psx_write_half ? 2u : 0u) |
                   (narrow && ctx->write_byte == psx_write_byte ? 1u : 0u);
    }
    s.widths = *s.known;
    s.mask = 0x1FFFFFFFu & g_psx_ram_mask;
    s.lo = run->pc & s.mask;
    s.span = 4 * run->checked;
}

// run_store_stays with the state above.
template <unsigned W>
__attribute__((always_inline)) inline bool run_store_plain(const CPUState* ctx, const Run* run, RunStores& s,
                                                           uint32_t a) {
    if (!(a <= 0xBFFFFFFFu && (a & (0x1F800000u | (W - 1))) == 0)) return false;
    if (__builtin_expect(s.widths == kRunStoresUnset, 0)) run_stores_init(ctx, run, s);
    return (s.widths & W) != 0 && ((a & s.mask) - s.lo) >= s.span && !dirty_ram_store_tracked(a & g_psx_ram_mask);
}

// A step of a run with deferred timing that needs nothing but its operation:
// no load pending at its start (no load-delay entry or exit), and it cannot
// fault, call out of line or load off the RAM path. `step` is its load-delay
// step number. A load leaves its delay record as run_step does.
enum PlainStep : uint32_t {
    PLAIN_NOT,  // it needs run_step (nothing done)
    PLAIN_RAN,
    PLAIN_ARMED,  // a load that armed its delayed value
};

// A plain step's load of v into o.rt (R[rt] held load_old before it).
__attribute__((always_inline)) inline PlainStep run_plain_loaded(uint32_t* R, const RunOp& o, uint32_t v,
                                                                 uint32_t load_old, uint32_t pc, uint32_t step,
                                                                 bool in_ds) {
    const uint32_t rt = o.rt;
    if (rt == 0 || v == load_old) return PLAIN_RAN;
    R[rt] = v;
    LoadDelay& d = g_interp.ld;
    d.old = load_old;
    d.age = in_ds ? 2 : 0;
    d.seq = step;
    d.next = pc + 4;
    d.val = v;
    d.rt = rt;
    // Blind: the next step would hide the value and put it back; the
    // record is left as its exit would leave it.
    const bool arm = in_ds || !run_next_blind(o);
    d.armed = arm;
    return arm ? PLAIN_ARMED : PLAIN_RAN;
}

// The steps of kind K (the checked trapping forms, RAM loads and plain
// stores) that run_plain_step takes (st: see RunStores).
template <RunKind K>
__attribute__((always_inline)) inline PlainStep run_plain_op(CPUState* ctx, const Run* run, RunStores& st,
                                                             const RunOp& o, uint32_t pc, uint32_t step, bool in_ds) {
    uint32_t* const R = ctx->r;
    const uint32_t a = R[o.rs] + o.imm;
    if constexpr (K == RK_ADD || K == RK_SUB || K == RK_ADDI) {
        const uint32_t x = R[o.rs], y = K == RK_ADDI ? o.imm : R[o.rt], s = K == RK_SUB ? x - y : x + y;
        const uint32_t over = K == RK_SUB ? (x ^ y) & (x ^ s) : ~(x ^ y) & (x ^ s);
        if (over >> 31) return PLAIN_NOT;  // it traps
        R[K == RK_ADDI ? o.rt : o.rd] = s;
        R[0] = 0;
        return PLAIN_RAN;
    } else if constexpr (K == RK_LB || K == RK_LBU) {
        if (!(a < 0xC0000000u && (a & 0x1F800000u) == 0 && (g_dma_exec_depth <= 0) & (g_ram_read_watch_active == 0)))
            return PLAIN_NOT;
        ++psx_hr_runtime_fast_loads[0];
        const uint32_t v = g_psx_ram[a & 0x1FFFFFFFu & g_psx_ram_mask];
        return run_plain_loaded(R, o, K == RK_LB ? (uint32_t)(int32_t)(int8_t)v : v, R[o.rt], pc, step, in_ds);
    } else if constexpr (K == RK_LH || K == RK_LHU) {
        if (!(a <= 0xBFFFFFFFu && (a & 0x1F800001u) == 0)) return PLAIN_NOT;
        ++psx_hr_runtime_fast_loads[1];
        const uint32_t v = ram_read16(a);
        return run_plain_loaded(R, o, K == RK_LH ? (uint32_t)(int32_t)(int16_t)v : v, R[o.rt], pc, step, in_ds);
    } else if constexpr (K == RK_LW) {
        if (!(a <= 0xBFFFFFFFu && (a & 0x1F800003u) == 0)) return PLAIN_NOT;
        ++psx_hr_runtime_fast_loads[2];
        return run_plain_loaded(R, o, ram_read32(a), R[o.rt], pc, step, in_ds);
    } else if constexpr (K == RK_LWL || K == RK_LWR) {
        if (!((a & ~3u) <= 0xBFFFFFFFu && (a & 0x1F800000u) == 0)) return PLAIN_NOT;
        ++psx_hr_runtime_fast_loads[2];
        const uint32_t m = ram_read32(a & ~3u), old = R[o.rt];
        return run_plain_loaded(R, o, K == RK_LWL ? lwl_merge(old, m, a) : lwr_merge(old, m, a), old, pc, step, in_ds);
    } else {
        // A store to plain RAM outside the run's own words (the bus and a
        // store into the run take run_step, whose run then ends).
        static_assert(K == RK_SB || K == RK_SH || K == RK_SW);
        constexpr unsigned W = K == RK_SB ? 1 : K == RK_SH ? 2 : 4;
        if (!run_store_plain<W>(ctx, run, st, a)) return PLAIN_NOT;
        fast_store_plain_do<W>(pc, a, R[o.rt]);
        return PLAIN_RAN;
    }
}

// The register work (run_alu), else run_plain_op's kinds.
__attribute__((always_inline)) inline PlainStep run_plain_step(CPUState* ctx, const Run* run, RunStores& st,
                                                               const RunOp& o, uint32_t pc, uint32_t step, bool in_ds) {
    uint32_t* const R = ctx->r;
    if (run_alu(ctx, o)) {
        R[0] = 0;
        return PLAIN_RAN;
    }
    switch (o.kind) {
#define RUN_PLAIN_OP(k) \
    case k: return run_plain_op<k>(ctx, run, st, o, pc, step, in_ds);
        RUN_PLAIN_OP(RK_ADD)
        RUN_PLAIN_OP(RK_SUB)
        RUN_PLAIN_OP(RK_ADDI)
        RUN_PLAIN_OP(RK_LB)
        RUN_PLAIN_OP(RK_LBU)
        RUN_PLAIN_OP(RK_LH)
        RUN_PLAIN_OP(RK_LHU)
        RUN_PLAIN_OP(RK_LW)
        RUN_PLAIN_OP(RK_LWL)
        RUN_PLAIN_OP(RK_LWR)
        RUN_PLAIN_OP(RK_SB)
        RUN_PLAIN_OP(RK_SH)
        RUN_PLAIN_OP(RK_SW)
#undef RUN_PLAIN_OP
        default: return PLAIN_NOT;
    }
}
// The register a step of kind < RK_ADD writes (as insn_writes_reg sees it;
// 32: none).
__attribute__((always_inline)) inline uint32_t run_alu_writes(const RunOp& o) {
    return o.kind <= RK_SLTU ? o.rd : o.kind <= RK_MTLO ? 32u : o.rt;
}

// The plain steps of a run with deferred timing from step i (see
// run_plain_step), and a register-form step or a plain load right after a
// load that armed: it sees the old value, which the load's value then
// replaces unless the step wrote the register; a multiply or divide, whose
// unit is timed from the clock at its step (the clock before the run plus
// the local charges plus the summary's cycles through it), and a HI/LO read
// whose stall, if any, fits the batch and leaves the load timing as it is
// (its cycles go to the local charges at once). Returns the first step it
// did not run, with kRunQuickTransfer added when that is past the run's
// transfer (the quick steps ran it and its slot). Out of line
// (interp_run.cpp): each kind's handler goes straight on to the next.
// Pgxp: the tracking form, each step followed by run_step's precision hooks
// in their order with the operands the step saw (it follows no chain).
constexpr uint32_t kRunQuickTransfer = 0x100;
template <bool Pgxp>
uint32_t run_quick_steps(CPUState* ctx, Run* run, RunStores& st, uint32_t i, FastState& f);
extern template uint32_t run_quick_steps<false>(CPUState*, Run*, RunStores&, uint32_t, FastState&);
extern template uint32_t run_quick_steps<true>(CPUState*, Run*, RunStores&, uint32_t, FastState&);

template <bool Pgxp = false>
__attribute__((always_inline)) inline uint32_t run_quick(CPUState* ctx, Run* run, RunStores& st, uint32_t i,
                                                         FastState& f) {
    const LoadDelay& d = g_interp.ld;
    if (d.armed | d.in_delay_slot | (Pgxp ? g_pgxp_active == 0 : g_pgxp_active != 0)) return i;
    return run_quick_steps<Pgxp>(ctx, run, st, i, f);
}

// Out of line: the block path steps words one by one only where runs do not
// go (their first word not carried, a slot after a taken transfer).
template <bool Pgxp = false>
__attribute__((noinline)) inline uint32_t fast_step_of(CPUState* ctx, uint32_t pc, uint32_t w, RunKind k,
                                                       uint32_t* slot_target, FastState& f) {
    RunOp o;
    run_decode(o, pc, w, k);
    bool out = false;
    return run_step<true, Pgxp>(ctx, o, w, pc, f, &out, slot_target);
}

// The words the block path carries that runs do not: BC2F/BC2T and the
// unused COP2 forms, LWC2/SWC2 (none of them a load into a register).
template <bool Pgxp = false>
__attribute__((noinline)) inline uint32_t fast_step_cop(CPUState* ctx, uint32_t pc, uint32_t w, FastState& f) {
    uint32_t* const R = ctx->r;
    const StepEntry e = ld_step_entry(R, pc, w);
    const uint64_t token = e.token;
    if constexpr (Pgxp) {
        g_interp.pgxp.rs_value = R[(w >> 21) & 31u];
        g_interp.pgxp.rt_value = R[(w >> 16) & 31u];
    }
    if (__builtin_expect(g_psx_icache_tv[(pc >> 2) & 0x3FFu] != pc, 0)) fast_icache_miss(ctx, pc, f);
    fast_step_cycle(ctx, w, f);
    const uint32_t op = w >> 26;
    const uint32_t a = R[(w >> 21) & 31u] + (uint32_t)(int32_t)(int16_t)(w & 0xFFFFu);
    const uint32_t rt = (w >> 16) & 31u;
    uint32_t result = 0;
    if (op == 0x2A) {
        fast_swlr<true>(ctx, pc, a, R[rt], f);
    } else if (op == 0x2E) {
        fast_swlr<false>(ctx, pc, a, R[rt], f);
    } else if (__builtin_expect(!cop_usable(ctx, 2), 0)) {
        raise_cop_unusable(ctx, 2, pc);
        result = 1;
    } else if (op == 0x12) {
        fast_back(f, fast_cop2(ctx, pc, w, f.acc));
    } else {
        fast_back(f, fast_gte_mem(ctx, pc, w, a, f.acc));
    }
    if (token) ld_exit(R, token, w);
    if constexpr (Pgxp)
        if (g_pgxp_active && (token != 0 || interp_pgxp_word_hooked(w)))
            interp_pgxp_after(ctx, w, result, e.step, token != 0);
    return result;
}

// The block path's step of one fetched word: interp_exec<true>'s results
// with the same returns, run_step for the words runs carry and the exact
// step for the rest.
// Pgxp: with the precision-geometry hooks (the exact step is the sited one).
template <bool Pgxp = false>
__attribute__((always_inline)) inline uint32_t fast_exec(CPUState* ctx, uint32_t pc, uint32_t w, uint32_t* next,
                                                         uint32_t* slot_target, FastState& f) {
    if (__builtin_expect(f.room < 0, 0)) {
        f.room = fast_room();
        f.quiet = false;
        if (f.room < 0)
            return Pgxp ? fast_sited_step(ctx, pc, w, next, slot_target, f)
                        : fast_exact_step(ctx, pc, w, next, slot_target, f);
    }
    const RunKind k = run_kind_of(w);
    if (__builtin_expect(k == RK_NONE, 0)) {
        const uint32_t op = w >> 26;
        if (op != 0x12 && op != 0x2A && op != 0x2E && op != 0x32 && op != 0x3A)
            return Pgxp ? fast_sited_step(ctx, pc, w, next, slot_target, f)
                        : fast_exact_step(ctx, pc, w, next, slot_target, f);
        *next = pc + 4;
        return fast_step_cop<Pgxp>(ctx, pc, w, f);
    }
    *next = pc + 4;
    return fast_step_of<Pgxp>(ctx, pc, w, k, slot_target, f);
}

// Whether fast_exec would take its slow way at pc for an instruction of this
// kind: an icache miss, or a charge that may not fit the open batch.
__attribute__((always_inline)) inline bool run_step_blocked(uint32_t pc, uint32_t kind, int32_t room,
                                                            int32_t load_bound) {
    const bool is_load = kind >= RK_LB && kind <= RK_LWR;
    return g_psx_icache_tv[(pc >> 2) & 0x3FFu] != pc || room < (is_load ? load_bound : 1);
}

// Puts in use the run's summary from ctx's present state: the one kept for
// that state, else one counted now (computed on a copy) in the next way.
// A timing state and the poll-proof cycles hashed (never 0).
__attribute__((always_inline)) inline uint32_t run_timing_key(const uint8_t* from, uint32_t pp1) {
    static_assert(kTimingBytes == 40);
    uint64_t q[5];
    std::memcpy(q, from, sizeof q);
    uint64_t h = (q[0] * 0x9E3779B97F4A7C15ull) ^ (q[1] * 0xC2B2AE3D27D4EB4Full) ^ (q[2] * 0x165667B19E3779F9ull) ^
                 (q[3] * 0x27D4EB2F165667C5ull) ^ (q[4] * 0x94D049BB133111EBull) ^ pp1;
    return (uint32_t)(h ^ (h >> 32)) | 1u;
}

// The last summary counted's ver (RunSummary::ver).
extern uint32_t g_run_summary_ver;

// Counts into sum the timing of run's words [start, checked) from the
// state `from` with the poll-proof cycles pp1 - 1.
void run_summary_count(RunSummary* sum, const uint8_t* from, const Run* run, uint32_t start, uint32_t pp1);

__attribute__((noinline)) inline void run_time(const CPUState* ctx, Run* run) {
    const uint32_t pp1 = (uint32_t)g_interp.poll_proof + 1;
    const uint32_t key = run_timing_key(ctx->load_countdown, pp1);
    RunSummary* sum = nullptr;
    for (uint32_t i = 0; i < kRunSummaryWays; ++i) {
        if (run->way_key[i] != key) continue;
        RunSummary* w = run_way(run, i);
        if (w->pp1 == pp1 && std::memcmp(w->from, ctx->load_countdown, kTimingBytes) == 0) {
            sum = w;
            break;
        }
    }
    if (!sum) {
        run->way_key[run->sum_next] = key;
        sum = run_way(run, run->sum_next);
        run->sum_next = (uint8_t)((run->sum_next + 1) % kRunSummaryWays);
        run_summary_count(sum, ctx->load_countdown, run, 0, pp1);
        if (__builtin_expect(sum->cycles >= PSX_CLOCK_BATCH_MAX, 0) && run_split_long(run, sum)) {
            run_time(ctx, run);  // the shorter run's own summary
            return;
        }
    }
    run->sum = sum;
    run->timing_cycles = sum->cycles;
    run->timing_steady = sum->steady;
    run->timing_pp = (int32_t)pp1 - 1;
}

// Whether the context's load-timing state is the one the summary starts from.
__attribute__((always_inline)) inline bool run_timing_from_holds(const CPUState* ctx, const Run* run) {
    static_assert(kTimingBytes == 40);
    const uint8_t* c = ctx->load_countdown;
    const uint8_t* from = run->sum->from;
    const RunLanes d = (run_lanes(c) ^ *(const RunLanes*)from) | (run_lanes(c + 16) ^ *(const RunLanes*)(from + 16));
    uint64_t h[2], t0, t1;
    std::memcpy(h, &d, sizeof h);
    std::memcpy(&t0, c + 32, 8);
    std::memcpy(&t1, from + 32, 8);
    return (h[0] | h[1] | (t0 ^ t1) | (uint32_t)(run->timing_pp ^ g_interp.poll_proof)) == 0;
}

// Whether the whole run may take its timing from the summary: every word an
// icache hit and the summed charge inside the open batch (each step's charge
// would then have gone to the local sum too). `again`: the run ran whole
// just before with nothing after it, so the timing state is its own end.
// Whether the run's words all hit the icache (its tags are there).
__attribute__((always_inline)) inline bool run_tags_hold(Run* run) {
    const uint64_t gen = g_psx_icache_gen[run->tags_stretch];
    if (run->tags_gen != gen) {
        // Uncached code (ROM) misses on every entry at one generation.
        if (run->tags_miss_gen == gen) return false;
        // A run stays on one page, so its tags are one stretch of the array.
        if (std::memcmp(&g_psx_icache_tv[(run->pc >> 2) & 0x3FFu], run->tags, 4 * run->checked) != 0) {
            run->tags_miss_gen = gen;
            return false;
        }
        run->tags_gen = gen;
    }
    return true;
}

__attribute__((always_inline)) inline bool run_defer_ok(CPUState* ctx, Run* run, int32_t room, bool again) {
    if (!run_tags_hold(run)) return false;
    if (!(again && run->timing_steady) && __builtin_expect(!run_timing_from_holds(ctx, run), 0)) run_time(ctx, run);
    return room >= (int32_t)run->timing_cycles;
}

// The summary of `to` linked from the end of fs (fs's own link, else the
// one kept at `to`), while it is still the one counted then; null: none.
__attribute__((always_inline)) inline const RunSummary* run_linked_sum(const RunSummary* fs, const Run* to) {
    if (fs->link_run == to) {
        const RunSummary* ls = fs->link_sum;
        return ls->ver == fs->link_ver ? ls : nullptr;
    }
    if (to->in_from != fs || to->in_from_ver != fs->ver) return nullptr;
    const RunSummary* ls = to->in_sum;
    if (ls->ver != to->in_ver) return nullptr;
    ++g_run_cache.linked_in;
    return ls;
}

// run_defer_ok for the run `to` a follow goes into from `from`, whose
// summary `fs` was just applied (the timing state is its end): the summary
// that followed it last time is put in use while it holds, else the one
// found is linked from fs.
__attribute__((always_inline)) inline bool run_defer_ok_after(CPUState* ctx, const RunSummary* fs, Run* to,
                                                              int32_t room, bool again) {
    if (!run_tags_hold(to)) return false;
    if (!(again && to->timing_steady)) {
        const RunSummary* ls = run_linked_sum(fs, to);
        if (ls && ls->pp1 == (uint32_t)g_interp.poll_proof + 1) {
            to->sum = ls;
            to->timing_cycles = ls->cycles;
            to->timing_steady = ls->steady;
            to->timing_pp = (int32_t)ls->pp1 - 1;
            ++g_run_cache.linked;
        } else {
            if (!run_timing_from_holds(ctx, to)) run_time(ctx, to);
            fs->link_run = to;
            fs->link_sum = to->sum;
            fs->link_ver = to->sum->ver;
            to->in_from = fs;
            to->in_from_ver = fs->ver;
            to->in_sum = to->sum;
            to->in_ver = to->sum->ver;
        }
    }
    return room >= (int32_t)to->timing_cycles;
}

__attribute__((always_inline)) inline void run_apply_timing(CPUState* ctx, const Run* run, FastState& f) {
    run_timing_store(ctx, run->sum->to);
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
// first. *whole is set when the run ran to its transfer with its timing
// deferred throughout (nothing but its own plain steps ran); `again`: so
// did this run just before, and nothing ran after it. *store_widths: see
// RunStores (kRunStoresUnset at a chain's start). `follow`: the chain the
// quick steps may follow in; the returns are then the last run's, follow->run.
template <bool Pgxp = false>
__attribute__((always_inline)) inline uint32_t run_exec(CPUState* ctx, Run* run, uint32_t limit, uint32_t* next,
                                                        uint32_t* result, FastState& f, bool again, bool* whole,
                                                        uint32_t* store_widths, RunFollow* follow = nullptr) {
    if (__builtin_expect(f.room < 0, 0)) {
        f.room = fast_room();
        f.quiet = false;
        if (f.room < 0) return 0;
    }
    RunDefer defer = {run, false};
    if (limit >= run->n && run_defer_ok(ctx, run, f.room, again)) defer.on = true;
    const int32_t load_bound = 8 + g_interp.poll_proof;
    RunStores st;
    st.widths = kRunStoresUnset;
    st.known = store_widths;
    st.follow = follow;
    uint32_t n = run->n < limit ? run->n : limit;
    uint32_t pc = run->pc;
    uint32_t i = 0;
    for (; i < n; ++i, pc += 4) {
        if (defer.on) {
            const uint64_t count = follow ? follow->count : 0;
            i = run_quick<Pgxp>(ctx, run, st, i, f);
            if (follow && follow->count != count) {
                // The quick steps followed into later runs: the last one goes on here.
                run = follow->run;
                defer = {run, follow->defer_on};
                n = run->n < follow->limit ? run->n : follow->limit;
            }
            if (i & kRunQuickTransfer) {
                // Past the transfer: the quick steps ran it and its slot.
                run_apply_timing(ctx, run, f);
                *whole = true;
                *result = 2;
                *next = run->pc + 4 * n;
                return n;
            }
            pc = run->pc + 4 * i;
            if (i == n) break;
        }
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
            // With deferred timing and no load pending a transfer is only
            // its operation, and so is a plain slot after it.
            const bool plain = !Pgxp && defer.on && !(g_interp.ld.armed | g_interp.ld.in_delay_slot | g_pgxp_active);
            // Under tracking the transfer alone (no hook looks at it); its
            // slot takes run_step and its hooks.
            if (plain || (Pgxp && defer.on && !(g_interp.ld.armed | g_interp.ld.in_delay_slot))) {
                ++g_interp.ld.step;
                target = run_transfer(ctx->r, o, pc);
            } else {
                run_step<false, Pgxp>(ctx, o, run->words[i], pc, f, &out, &target, &defer, i);
            }
            // The delay slot, as run_deferred_slot runs it.
            const uint32_t bstep = g_interp.ld.step;
            const uint32_t exc = g_interp.exc_seq;
            if (plain && run_plain_step(ctx, run, st, so, pc + 4, bstep + 1, true) != PLAIN_NOT) {
                g_interp.ld.step = bstep + 1;
            } else if (Pgxp && defer.on && so.kind < RK_ADD && !(g_interp.ld.armed | g_interp.ld.in_delay_slot)) {
                run_pgxp_alu_step(ctx, so, run->words[i + 1]);
            } else {
                g_interp.in_delay_slot = 1;
                g_interp.ld.in_delay_slot = 1;
                uint32_t unused = 0;
                run_step<false, Pgxp>(ctx, so, run->words[i + 1], pc + 4, f, &out, &unused, &defer, i + 1);
            }
            g_interp.in_delay_slot = 0;
            ++g_dirty_ram_insns_run;
            const bool faulted = g_interp.exc_seq != exc;
            if (!faulted) ctx->pc = target;
            ld_carry_after_slot(bstep, faulted, target);
            if (defer.on) run_apply_timing(ctx, run, f);
            *whole = defer.on;
            *result = 2;
            *next = pc + 4;
            return i + 1;
        }
        if (!defer.on && __builtin_expect(run_step_blocked(pc, o.kind, f.room, load_bound), 0)) break;
        if (Pgxp && defer.on && o.kind < RK_ADD && !(g_interp.ld.armed | g_interp.ld.in_delay_slot)) {
            run_pgxp_alu_step(ctx, o, run->words[i]);
            continue;
        }
        bool out = false;
        uint32_t target = 0;
        const uint32_t r = run_step<false, Pgxp>(ctx, o, run->words[i], pc, f, &out, &target, &defer, i);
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
