// The records of the pre-decoded runs (steps, timing summaries, the run, its
// cache and tails), their decode, and the cached run at a guest address.
// Part of the pre-decoded runs; interp_run.h has their rules.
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
    // g_code_holds_gen when its write and marking generations were both
    // last seen current (they stay so while it does; its tags are not
    // covered); 0: not since built.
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

}  // namespace interp_detail
