// Poll skip (see psx_poll_skip.h): the loop's words, decoded once into a
// small evaluator; the watch of its iterations at the backward branch; the
// skip itself.
#include "poll_skip.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "interp_run.h"
#include "psx_bus_hooks.h"
#include "psx_clock.h"
#include "psx_dispatch.h"
#include "psx_dma.h"
#include "psx_gpu.h"
#include "psx_host_options.h"
#include "psx_idle_skip.h"
#include "psx_irq.h"
#include "psx_irq_delivery.h"
#include "psx_io.h"
#include "psx_irq_poll.h"
#include "psx_memory.h"
#include "psx_pgxp.h"
#include "psx_precise.h"
#include "psx_services.h"
#include "psx_timers.h"

PsxPollSkipRead g_psx_poll_skip_read;
int32_t g_psx_poll_skip_on = -1;

namespace interp_detail {
namespace {

constexpr uint32_t kMaxWords = kPollSkipSpan / 4 + 2;
constexpr uint64_t kMaxIterations = 1u << 20;

enum OpKind : uint8_t { OP_ALU_R, OP_ALU_I, OP_LOAD, OP_BRANCH, OP_JUMP };

struct Op {
    uint8_t kind;
    uint8_t code;  // funct (register forms), opcode (immediate forms, loads, branches), rt for REGIMM
    uint8_t rs, rt, rd, sa;
    uint32_t imm;  // sign- or zero-extended as the form takes it; a branch's byte offset
};

// A branch that tests a counter against zero (BEQ / BNE with r0).
struct CounterTest {
    uint8_t reg;
    bool eq;  // BEQ
    bool after;  // the counter's step comes before it in the loop
    bool back;  // the backward branch (else one that leaves)
};

struct Loop {
    uint32_t head, branch, n;
    uint32_t words[kMaxWords];
    Op op[kMaxWords];
    // Closed form: the registers carried from one iteration to the next are
    // all counters (one ADDIU onto themselves), every branch that depends on
    // them is a CounterTest, and no load address depends on them.
    bool closed;
    uint32_t counters;  // bit n: register n is a counter
    int32_t step[32];  // a counter's step
    uint32_t ntests;
    CounterTest tests[kMaxWords];
    // The registers its words write (r0 aside), each once: an evaluated
    // iteration that does not come back puts them back.
    uint32_t nwritten;
    uint8_t written[32];
};

struct Watch {
    int32_t stable;  // consecutive iterations that ran alike (0: start over)
    uint64_t cycle;  // clock at the last arrival
    uint64_t deadline;  // the device deadline then
    uint64_t mmio, stores, insns, count;
    uint64_t quick_none, quick_masked;  // the interrupt check's quick answers
    uint64_t fast_none, fast_masked, evaluated;  // its fast returns (quick or called), its evaluations
    uint32_t maintenance;
    uint32_t exc;
    uint32_t regs[32];
    uint8_t timing[kTimingBytes];
    LoadDelay ld;
    // One iteration's measure.
    uint64_t q, r, dcount, dinsns, dnone, dmasked, dfnone, dfmasked;
    uint32_t dstep, dseq, dmaint;
    bool ld_traced;  // the load's value and old value in the load-delay state follow the loads
    // Precise geometry tracked at the arrival, and the register a delayed
    // load hid then (its shadow is marked with it: psx_pgxp_loop_mark).
    int32_t pgxp;
    uint32_t pgxp_hidden;
};

struct PollSkipState {
    int32_t configured = -1;  // the setting before any override
    bool have_loop;
    Loop loop;
    Watch w;
    uint64_t bad[kPollSkipBadSlots];  // head << 32 | branch of loops that do not qualify
    PsxPollSkipStats stats;
};
PollSkipState s_ps;

inline uint64_t& bad_slot(uint32_t head) { return s_ps.bad[poll_skip_bad_index(head)]; }

bool read_word(uint32_t a, uint32_t* out) {
    const uint8_t* p = fetch_page(a);
    if (!p) return false;
    *out = psx_le32(p + (a & 0xFFCu));
    return true;
}

// Decodes one word; false for anything the evaluator does not carry.
bool decode(uint32_t w, Op* o) {
    const uint32_t op = w >> 26, rs = (w >> 21) & 31u, rt = (w >> 16) & 31u, rd = (w >> 11) & 31u;
    const uint32_t simm = (uint32_t)(int32_t)(int16_t)(w & 0xFFFFu), zimm = w & 0xFFFFu;
    *o = Op{0, (uint8_t)op, (uint8_t)rs, (uint8_t)rt, (uint8_t)rd, (uint8_t)((w >> 6) & 31u), simm};
    switch (op) {
        case 0x00: {
            const uint32_t f = w & 0x3Fu;
            o->code = (uint8_t)f;
            o->kind = OP_ALU_R;
            return alu_special_plain(f);
        }
        case 0x01:
            // BLTZ / BGEZ only (the linking forms write r31).
            if (rt != 0 && rt != 1) return false;
            o->kind = OP_BRANCH;
            o->imm = simm << 2;
            return true;
        case 0x02:
            o->kind = OP_JUMP;
            o->imm = (w & 0x03FFFFFFu) << 2;
            return true;
        case 0x04:
        case 0x05:
        case 0x06:
        case 0x07:
            if ((op == 0x06 || op == 0x07) && rt != 0) return false;
            o->kind = OP_BRANCH;
            o->imm = simm << 2;
            return true;
        case 0x09:
        case 0x0A:
        case 0x0B: o->kind = OP_ALU_I; return true;
        case 0x0C:
        case 0x0D:
        case 0x0E:
            o->kind = OP_ALU_I;
            o->imm = zimm;
            return true;
        case 0x0F:
            o->kind = OP_ALU_I;
            o->imm = zimm << 16;
            return true;
        case 0x20:
        case 0x21:
        case 0x23:
        case 0x24:
        case 0x25: o->kind = OP_LOAD; return true;
        default: return false;
    }
}

// Registers an op reads (bit n = register n) and the one it writes (0: none).
uint32_t reads(const Op& o) {
    switch (o.kind) {
        case OP_ALU_R:
            if (o.code <= 0x03) return 1u << o.rt;
            return (1u << o.rs) | (1u << o.rt);
        case OP_ALU_I: return o.code == 0x0F ? 0 : 1u << o.rs;
        case OP_LOAD: return 1u << o.rs;
        case OP_BRANCH: return (1u << o.rs) | (o.code == 0x04 || o.code == 0x05 ? 1u << o.rt : 0);
        default: return 0;
    }
}
uint32_t writes(const Op& o) {
    switch (o.kind) {
        case OP_ALU_R: return o.rd;
        case OP_ALU_I:
        case OP_LOAD: return o.rt;
        default: return 0;
    }
}
bool is_transfer(const Op& o) { return o.kind == OP_BRANCH || o.kind == OP_JUMP; }

uint32_t target_of(const Op& o, uint32_t pc) {
    return o.kind == OP_JUMP ? ((pc + 4) & 0xF0000000u) | o.imm : pc + 4 + o.imm;
}

// The closed form's classification (Loop::closed).
void classify(Loop* L) {
    L->closed = false;
    L->ntests = 0;
    L->counters = 0;
    uint32_t written = 0, exposed = 0, step_at = 0;
    for (uint32_t i = 0; i < L->n; ++i) {
        const Op& o = L->op[i];
        exposed |= reads(o) & ~written;
        if (writes(o)) written |= 1u << writes(o);
    }
    const uint32_t carried = exposed & written & ~1u;
    for (uint32_t i = 0; i < L->n; ++i) {
        const Op& o = L->op[i];
        const uint32_t wr = writes(o);
        if (!wr || !(carried & (1u << wr))) continue;
        if (o.kind != OP_ALU_I || o.code != 0x09 || o.rs != wr || (L->counters & (1u << wr))) return;
        L->counters |= 1u << wr;
        L->step[wr] = (int32_t)o.imm;
        step_at |= 1u << i;
    }
    if (L->counters != carried) return;
    // What depends on a counter, op by op (an iteration starts with only the
    // counters: every other register it reads it wrote first or never writes).
    uint32_t dep = L->counters;
    uint32_t stepped = 0;  // counters already stepped in this iteration
    for (uint32_t i = 0; i < L->n; ++i) {
        const Op& o = L->op[i];
        const bool d = (reads(o) & dep) != 0;
        if (o.kind == OP_LOAD && d) return;
        if (o.kind == OP_BRANCH && d) {
            const bool simple =
                (o.code == 0x04 || o.code == 0x05) && ((L->counters & (1u << o.rs)) && o.rt == 0 && o.rs != 0);
            if (!simple) return;
            L->tests[L->ntests++] = {o.rs, o.code == 0x04, (stepped & (1u << o.rs)) != 0, i == L->n - 2};
        }
        const uint32_t wr = writes(o);
        if (step_at & (1u << i)) stepped |= 1u << wr;
        else if (wr) dep = d ? dep | (1u << wr) : dep & ~(1u << wr);
    }
    L->closed = true;
}

// The loop from head to the backward branch and its slot: only register
// work, loads and branches; every branch but the last leaves the loop, none
// stands in a slot, and exactly one load, whose value the next word neither
// reads nor replaces (so its delay is never seen).
bool analyse(uint32_t head, uint32_t branch, Loop* L) {
    L->head = head;
    L->branch = branch;
    L->n = (branch - head) / 4 + 2;
    if (L->n > kMaxWords) return false;
    uint32_t loads = 0;
    for (uint32_t i = 0; i < L->n; ++i)
        if (!read_word(head + 4 * i, &L->words[i]) || !decode(L->words[i], &L->op[i])) return false;
    const uint32_t end = branch + 8;
    for (uint32_t i = 0; i < L->n; ++i) {
        const Op& o = L->op[i];
        const uint32_t pc = head + 4 * i;
        if (i + 1 == L->n - 1) {
            if (!is_transfer(o) || target_of(o, pc) != head) return false;
        } else if (is_transfer(o)) {
            if (i + 1 >= L->n || is_transfer(L->op[i + 1])) return false;
            const uint32_t t = target_of(o, pc);
            if (t >= head && t < end) return false;
            if (o.kind == OP_JUMP) return false;  // would always leave
        }
        if (o.kind == OP_LOAD) {
            ++loads;
            if (i + 1 >= L->n - 1) return false;
            const Op& x = L->op[i + 1];
            if ((reads(x) & (1u << o.rt)) || (o.rt != 0 && writes(x) == o.rt) || is_transfer(x)) return false;
        }
    }
    if (loads != 1) return false;
    uint32_t written = 0;
    L->nwritten = 0;
    for (uint32_t i = 0; i < L->n; ++i) {
        const uint32_t wr = writes(L->op[i]);
        if (wr && !(written & (1u << wr))) L->written[L->nwritten++] = (uint8_t)wr;
        written |= 1u << wr;
    }
    classify(L);
    return true;
}

// The registers a watched loop may poll: those whose reads answer the same
// until the next device event, GPUSTAT (the same but for bit 31's rise,
// which the GPU times), and the root counters, whose counts follow the clock
// (read_plain_cycles says for how long).
enum ReadKind : uint8_t { READ_OTHER, READ_STEADY, READ_GPUSTAT, READ_TIMER };
ReadKind read_kind(uint32_t phys, uint32_t width) {
    if (phys == 0x1F801044u) return READ_STEADY;  // the serial port's status
    if (phys == 0x1F801800u || phys == 0x1F801803u) return READ_STEADY;  // the drive's status, its interrupt flags
    if (phys >= 0x1F801070u && phys <= 0x1F801077u) return READ_STEADY;  // I_STAT, I_MASK
    if (phys >= 0x1F801080u && phys <= 0x1F8010EFu)
        return (phys & 0xCu) == 0x8u ? READ_STEADY : READ_OTHER;  // a channel's CHCR
    if (phys >= 0x1F8010F0u && phys <= 0x1F8010F7u) return READ_STEADY;  // DPCR, DICR
    if (phys == 0x1F801814u && width == 4) return READ_GPUSTAT;
    // A counter's value, mode or target, read whole (a half or a word).
    if (phys >= 0x1F801100u && phys <= 0x1F80112Fu && width != 1 && (phys & 0xFu) <= 8 && (phys & 3u) == 0)
        return READ_TIMER;
    return READ_OTHER;
}
bool pollable_register(uint32_t phys, uint32_t width) { return read_kind(phys, width) != READ_OTHER; }

// The cycles past the read within which reads of its register answer as
// read_at says: every skipped read must fall inside (0: none may).
uint64_t read_plain_cycles(ReadKind kind, uint32_t phys) {
    if (kind == READ_GPUSTAT) return gpu_gpustat_steady_cycles();
    if (kind == READ_TIMER) return timers_read_plain_cycles(phys);
    return UINT64_MAX;
}

// The answer of a read `n` cycles after the last one (n within the figure
// above).
uint32_t read_at(ReadKind kind, const PsxPollSkipRead& rd, uint64_t n) {
    return kind == READ_TIMER ? timers_read_at(rd.phys, n) : rd.value;
}

// A counter's count at reads q cycles apart, from the one q past the last
// read on, stepped without a division each.
struct CountReads {
    uint32_t count = 0;
    uint64_t ticks = 0, rem = 0, den = 1, step_q = 0, step_r = 0;
    void start(uint32_t phys, uint64_t q) {
        uint32_t frac, num, d;
        timers_count_rate(phys, &count, &frac, &num, &d);
        den = d;
        const uint64_t step = q * num;
        step_q = step / den;
        step_r = step % den;
        ticks = frac / den;
        rem = frac % den;
    }
    uint32_t next() {
        ticks += step_q;
        rem += step_r;
        if (rem >= den) {
            rem -= den;
            ++ticks;
        }
        return (uint16_t)(count + ticks);
    }
};

inline uint32_t load_width(uint8_t code) { return code == 0x23 ? 4 : (code == 0x21 || code == 0x25) ? 2 : 1; }

// What the load of an iteration leaves in the load-delay state (its value and
// the register's before it), which stays there once the load has landed.
struct LoadTrace {
    uint32_t val, old;
};

// One iteration on R with the load answering `rd`: true when it comes back to
// the head the way the watched ones did.
bool iterate(const Loop& L, uint32_t* R, const PsxPollSkipRead& rd, LoadTrace* trace = nullptr) {
    for (uint32_t i = 0; i < L.n; ++i) {
        const Op& o = L.op[i];
        switch (o.kind) {
            case OP_ALU_R: alu_special(R, o.code, o.rs, o.rt, o.rd, o.sa); break;
            case OP_ALU_I: alu_immediate(R, o.code, o.rs, o.rt, L.words[i]); break;
            case OP_LOAD: {
                const uint32_t a = R[o.rs] + o.imm;
                if (a >= 0xC0000000u || (a & 0x1FFFFFFFu) != rd.phys || load_width(o.code) != rd.width) return false;
                uint32_t v = rd.value;
                switch (o.code) {
                    case 0x20: v = (uint32_t)(int32_t)(int8_t)v; break;
                    case 0x21: v = (uint32_t)(int32_t)(int16_t)v; break;
                    case 0x24: v &= 0xFFu; break;
                    case 0x25: v &= 0xFFFFu; break;
                    default: break;
                }
                if (trace) *trace = {v, R[o.rt]};
                R[o.rt] = v;
                break;
            }
            case OP_BRANCH: {
                const bool taken = o.code == 0x01 ? (o.rt ? (int32_t)R[o.rs] >= 0 : (int32_t)R[o.rs] < 0)
                                                  : branch_taken(o.code, R[o.rs], R[o.rt]);
                // The backward branch must be taken, every other one not.
                if (taken != (i == L.n - 2)) return false;
                break;
            }
            default: break;  // the backward jump
        }
        R[0] = 0;
    }
    return true;
}

bool env_on(const char* name, bool dflt, bool* set) {
    const char* v = psx_host_option(name);
    if (set) *set = v != nullptr && v[0] != 0;
    if (!v || !v[0]) return dflt;
    return v[0] != '0';
}

// The setting: the environment over the title's (-1 none); `env_set`
// says whether the environment decided.
bool setting(int title_setting, bool* env_set) {
    const bool on_env = env_on("PSX_POLL_SKIP", true, env_set);
    return *env_set ? on_env : title_setting != 0 && psx_fast_paths_enabled();
}

void resolve() {
    if (g_psx_poll_skip_on >= 0) return;
    bool env_set = false;
    s_ps.configured = setting(-1, &env_set) ? 1 : 0;
    g_psx_poll_skip_on = s_ps.configured;
}

// Nothing about the machine asks for each check to be made: the conditions
// under which the interrupt check answers quickly, and no mode that watches
// loads, slices time or records.
bool quiet(const CPUState* c) {
    if ((g_psx_clock_hold | (uint32_t)(g_ls_mode | g_ds_recording | g_ram_read_watch_active | g_precise_mode |
                                       g_psx_call_bail | g_psx_render_pass_active)) != 0)
        return false;
    // Idle skip's detector restarts at each check of a loop that reads a
    // device, whatever came before; only its store-counter form keeps more.
    if (g_idle_skip_enabled != 0 && (g_idle_skip_enabled < 0 || g_idle_skip_ext != 0)) return false;
    // A registered service (save states in every titled run) costs nothing
    // until it has a request; a pending one is served at the next check.
    if (g_psx_cyc_bb_defer != 0 || psx_services_request_pending() != 0 || g_psx_gcs_recip_q16 != PSX_GCS_Q16_ONE ||
        g_dma_exec_depth > 0 || psx_get_in_exception() != 0 || g_interp.ld.armed != 0 ||
        g_interp.ld.in_delay_slot != 0 || g_interp.in_delay_slot != 0)
        return false;
    (void)c;
    return true;
}

// The interrupt check's fast returns by kind and its evaluations so far.
void check_counts(uint64_t* none, uint64_t* masked, uint64_t* evaluated) {
    uint64_t entry, total, eval, delivered;
    psx_interrupt_check_path_diag(&entry, masked, none, &total, &eval, &delivered);
    *evaluated = eval + delivered + (entry - *masked - *none);
}

void take(Watch& w, const CPUState* ctx, uint64_t now, uint64_t count) {
    w.cycle = now;
    w.deadline = psx_next_service_cycle;
    w.mmio = g_mmio_access_count;
    w.stores = g_guest_store_count;
    w.insns = g_dirty_ram_insns_run;
    w.count = count;
    w.quick_none = g_psx_irq_poll.quick_none;
    w.quick_masked = g_psx_irq_poll.quick_masked;
    w.maintenance = g_psx_irq_poll.fast_maintenance;
    check_counts(&w.fast_none, &w.fast_masked, &w.evaluated);
    w.exc = g_interp.exc_seq;
    std::memcpy(w.regs, ctx->r, sizeof w.regs);
    std::memcpy(w.timing, ctx->load_countdown, kTimingBytes);
    w.ld = g_interp.ld;
    w.pgxp = g_pgxp_active;
    w.pgxp_hidden = g_interp.pgxp.hidden;
    if (w.pgxp) psx_pgxp_loop_mark();
}

// A landed load's value and the register's before it are looked at apart
// (observe): from a register whose answer moves they differ by iteration.
bool same_ld_but_counters(const LoadDelay& a, const LoadDelay& b) {
    return a.armed == b.armed && a.age == b.age && a.rt == b.rt &&
           (a.armed == 0 || (a.val == b.val && a.old == b.old)) && a.next == b.next &&
           a.in_delay_slot == b.in_delay_slot && a.from_state == b.from_state;
}

// One arrival at the head of the watched loop: whether this iteration ran
// as the last one did and as the loop's words say.
int32_t observe(const CPUState* ctx, uint64_t now, uint64_t count) {
    Watch& w = s_ps.w;
    const PsxPollSkipRead& rd = g_psx_poll_skip_read;
    if (g_mmio_access_count - w.mmio != 1 || g_guest_store_count != w.stores || g_interp.exc_seq != w.exc ||
        count <= w.count || now <= w.cycle || rd.cycle <= w.cycle || rd.cycle > now ||
        !pollable_register(rd.phys, rd.width))
        return 0;
    // No device event fell in the iteration: its checks and its read saw the
    // state this arrival's check will see.
    if (now >= w.deadline) return 0;
    // With precise geometry on, the iteration's hooks left every shadow as
    // they found it: the skipped ones would too.
    if (w.pgxp != g_pgxp_active ||
        (w.pgxp && (g_interp.pgxp.hidden != w.pgxp_hidden || !psx_pgxp_loop_unchanged(w.regs, ctx->r))))
        return 0;
    uint32_t R[32];
    std::memcpy(R, w.regs, sizeof R);
    LoadTrace trace;
    if (!iterate(s_ps.loop, R, rd, &trace) || std::memcmp(R, ctx->r, sizeof R) != 0) return 0;
    // Where the path leaves them, they follow the loads (a moving register
    // changes them each time) or stay as they were.
    const LoadDelay& ld = g_interp.ld;
    const bool traced = ld.val == trace.val && ld.old == trace.old;
    if (ld.armed == 0 && !traced && (ld.val != w.ld.val || ld.old != w.ld.old)) return 0;
    if (std::memcmp(w.timing, ctx->load_countdown, kTimingBytes) != 0 || !same_ld_but_counters(w.ld, g_interp.ld))
        return 0;
    const uint64_t q = now - w.cycle, r = rd.cycle - w.cycle, dcount = count - w.count,
                   dinsns = g_dirty_ram_insns_run - w.insns;
    const uint32_t dstep = g_interp.ld.step - w.ld.step, dseq = g_interp.ld.seq - w.ld.seq;
    // Every interrupt check the iteration made took a fast return, answered
    // inline or by the call (idle skip on makes the call).
    const PsxIrqPollState& pq = g_psx_irq_poll;
    const uint64_t dnone = pq.quick_none - w.quick_none, dmasked = pq.quick_masked - w.quick_masked;
    const uint32_t dmaint = pq.fast_maintenance - w.maintenance;
    uint64_t fnone, fmasked, evaluated;
    check_counts(&fnone, &fmasked, &evaluated);
    const uint64_t dfnone = fnone - w.fast_none, dfmasked = fmasked - w.fast_masked;
    if (dmaint == 0 || dmaint != dfnone + dfmasked || evaluated != w.evaluated || dfnone < dnone || dfmasked < dmasked)
        return 0;
    const bool alike = w.stable > 0 && traced == w.ld_traced && q == w.q && r == w.r && dcount == w.dcount &&
                       dinsns == w.dinsns && dstep == w.dstep && dseq == w.dseq && dnone == w.dnone &&
                       dmasked == w.dmasked && dmaint == w.dmaint && dfnone == w.dfnone && dfmasked == w.dfmasked;
    w.ld_traced = traced;
    w.dfnone = dfnone;
    w.dfmasked = dfmasked;
    w.dnone = dnone;
    w.dmasked = dmasked;
    w.dmaint = dmaint;
    w.q = q;
    w.r = r;
    w.dcount = dcount;
    w.dinsns = dinsns;
    w.dstep = dstep;
    w.dseq = dseq;
    return alike ? w.stable + 1 : 1;
}

// The inverse of an odd number modulo 2^32.
uint32_t odd_inverse(uint32_t d) {
    uint32_t x = d;  // right to 3 bits; each step doubles them
    for (int i = 0; i < 4; ++i) x *= 2u - d * x;
    return x;
}

// Whether the loop's words are still in memory.
bool words_hold(const Loop& L) {
    for (uint32_t i = 0; i < L.n; ++i) {
        uint32_t v;
        if (!read_word(L.head + 4 * i, &v) || v != L.words[i]) return false;
    }
    return true;
}

// The skip from an arrival at `now`; returns the block steps skipped.
uint32_t skip(CPUState* ctx, uint64_t now, uint64_t count, uint64_t guard_room) {
    Watch& w = s_ps.w;
    const Loop& L = s_ps.loop;
    PsxIrqPollState& q = g_psx_irq_poll;
    // The interrupt check at each skipped arrival must take its quick answer.
    if (q.last_check_cycle == now && ((q.last_check_pc ^ L.head) & 0x1FFFFFFFu) == 0) return 0;
    // And none could deliver anything: interrupts off, or no line unmasked.
    const uint32_t sr = ctx->cop0[PSX_COP0_SR];
    if ((sr & 1u) != 0 && (psx_irq_mask() & PSX_IRQ_LINES_MASK) != 0) return 0;
    if ((psx_irq_stat() & psx_irq_mask() & PSX_IRQ_LINES_MASK) != 0 ? (sr & 0x401u) == 0x401u
                                                                    : (sr & ctx->cop0[PSX_COP0_CAUSE] & 0x300u) != 0)
        return 0;
    // The last read still answers: no device has moved since it.
    if (g_psx_poll_skip_read.services != psx_device_service_calls) return 0;
    // Nor may a read matter by itself (the serial port counts some).
    PsxPollSkipRead rd = g_psx_poll_skip_read;
    const uint32_t phys = rd.phys;
    if (!psx_io_sio_reads_steady(phys)) return 0;
    // A register whose answer moves with the clock: the devices stand at the
    // read (each read of one brings them up), and every skipped read falls
    // where the device says its answer still follows the clock alone.
    const ReadKind kind = read_kind(phys, rd.width);
    const uint64_t plain = read_plain_cycles(kind, phys);
    if (plain == 0 || (kind != READ_STEADY && psx_clock_synced_cycle() != rd.cycle)) return 0;
    // Every skipped iteration ends before the deadline: its reads and checks
    // all stand before it (the check that ends the last one is made). One
    // that would end on the deadline is left to run: the interpreter takes
    // the event where its clock reaches it, inside that iteration (its
    // delay slot still to run), not at the next arrival. A deadline set by
    // the cap alone stands for no event: the devices' own next one is the
    // limit then, counted from where they stand.
    uint64_t deadline = psx_next_service_cycle;
    if (psx_clock_deadline_source() == PSX_CLOCK_SRC_CAP) {
        const uint64_t event = psx_clock_next_event_cycle();
        if (event > deadline) deadline = event;
    }
    if (now >= deadline) return 0;
    uint64_t k = deadline == UINT64_MAX ? kMaxIterations : (deadline - now - 1) / w.q;
    // Nor may a skipped check be the one that runs the polls, nor the block
    // pass its instruction guard.
    const uint32_t m = (q.fast_maintenance + 1) & 16383u;
    const uint64_t to_polls = (16384u - m) & 16383u;
    if (k > to_polls / w.dmaint) k = to_polls / w.dmaint;
    if (k > (guard_room - 1) / w.dcount) k = (guard_room - 1) / w.dcount;
    if (k > kMaxIterations) k = kMaxIterations;
    // Read j of the skipped iterations stands j * q past the last one.
    if (plain != UINT64_MAX && k > (plain - 1) / w.q) k = (plain - 1) / w.q;
    if (k == 0) return 0;
    // The words are still the loop's.
    if (!words_hold(L)) {
        s_ps.have_loop = false;
        return 0;
    }
    uint32_t R[32];
    std::memcpy(R, ctx->r, sizeof R);
    uint64_t done = 0;
    // A counter's count answers anew at each read: each iteration is evaluated.
    const bool moving = kind == READ_TIMER && (phys & 0xFu) == 0;
    bool solved = L.closed && !moving;
    LoadTrace last{};
    if (solved) {
        // The first iteration in which a counter test would turn (that one
        // is stepped).
        for (uint32_t t = 0; t < L.ntests && solved; ++t) {
            const CounterTest& c = L.tests[t];
            const uint32_t d = (uint32_t)L.step[c.reg];
            const uint32_t v = R[c.reg] + (c.after ? d : 0);
            // Iteration j sees v + j * d. The loop goes on while it is not
            // zero (BEQ out, BNE back), or while it is (BNE out, BEQ back).
            if (c.eq != c.back) {
                if ((d & 1u) == 0) solved = false;  // an even step: left to the evaluator
                else if (const uint64_t j = (uint32_t)(0u - v) * odd_inverse(d); j < k) k = j;
            } else if (v != 0) {
                k = 0;
            } else if (k > 1) {
                k = 1;
            }
        }
    }
    if (solved) {
        if (k == 0) return 0;
        // The last skipped iteration from its own start: every counter k - 1
        // steps on.
        for (uint32_t r = 1; r < 32; ++r)
            if (L.counters & (1u << r)) R[r] += (uint32_t)(k - 1) * (uint32_t)L.step[r];
        rd.value = read_at(kind, rd, k * w.q);
        if (!iterate(L, R, rd, &last)) return 0;
        done = k;
    } else {
        CountReads counts;
        if (moving) counts.start(phys, w.q);
        else rd.value = read_at(kind, rd, w.q);
        uint32_t before[32];
        for (; done < k; ++done) {
            if (moving) rd.value = counts.next();
            for (uint32_t j = 0; j < L.nwritten; ++j) before[j] = R[L.written[j]];
            LoadTrace t;
            if (!iterate(L, R, rd, &t)) {
                for (uint32_t j = 0; j < L.nwritten; ++j) R[L.written[j]] = before[j];
                break;
            }
            last = t;
        }
    }
    if (done == 0) return 0;
    std::memcpy(ctx->r, R, sizeof R);
    if (w.pgxp) psx_pgxp_loop_skipped(ctx->r);
    if (w.ld_traced) {
        g_interp.ld.val = last.val;
        g_interp.ld.old = last.old;
    }
    g_interp.ld.step += (uint32_t)(done * w.dstep);
    g_interp.ld.seq += (uint32_t)(done * w.dseq);
    g_mmio_access_count += done;
    psx_io_sio_reads_skipped(phys, done);
    if (kind == READ_GPUSTAT) gpu_gpustat_reads_skipped(done);
    g_dirty_ram_insns_run += done * w.dinsns;
    q.fast_maintenance += (uint32_t)(done * (w.dnone + w.dmasked));
    q.quick_none += done * w.dnone;
    q.quick_masked += done * w.dmasked;
    if (w.dfnone + w.dfmasked != w.dnone + w.dmasked)
        psx_interrupt_checks_skipped(done * (w.dfnone - w.dnone), done * (w.dfmasked - w.dmasked));
    const uint64_t steps = done * w.dcount;
    // The block's host poll at every 4,096th step it stands on a transfer.
    if ((count + steps - w.dcount) / 4096 != (count - 1) / 4096) psx_services_host_poll();
    ++s_ps.stats.skips;
    s_ps.stats.iterations += done;
    s_ps.stats.cycles += done * w.q;
    s_ps.stats.insns += done * w.dinsns;
    psx_advance_cycles((uint32_t)(done * w.q));
    take(w, ctx, psx_get_cycle_count(), count + steps);
    return (uint32_t)steps;
}

}  // namespace

const uint64_t* const g_poll_skip_bad = s_ps.bad;

uint32_t poll_skip_at(CPUState* ctx, uint32_t head, uint32_t branch, uint64_t count, uint64_t guard_room) {
    if (__builtin_expect(g_psx_poll_skip_on < 0, 0)) {
        resolve();
        if (!g_psx_poll_skip_on) return 0;
    }
    const uint64_t k = poll_skip_key(head, branch);
    if (bad_slot(head) == k) return 0;
    Watch& w = s_ps.w;
    if (!quiet(ctx)) {
        w.stable = 0;
        return 0;
    }
    const uint64_t now = psx_cycle_count + g_psx_cyc_batch;
    if (!s_ps.have_loop || s_ps.loop.head != head || s_ps.loop.branch != branch) {
        if (!analyse(head, branch, &s_ps.loop)) {
            bad_slot(head) = k;
            s_ps.have_loop = false;
            return 0;
        }
        s_ps.have_loop = true;
        w.stable = 0;
        take(w, ctx, now, count);
        return 0;
    }
    int32_t st = observe(ctx, now, count);
    if (st == 0 && !words_hold(s_ps.loop)) {
        // Other code at the same place (a new program): looked at afresh.
        s_ps.have_loop = false;
        return poll_skip_at(ctx, head, branch, count, guard_room);
    }
    const uint64_t reads = g_mmio_access_count - w.mmio;
    if (st == 0 && g_interp.exc_seq == w.exc &&
        (reads == 0 || (reads == 1 && !pollable_register(g_psx_poll_skip_read.phys, g_psx_poll_skip_read.width)))) {
        // It reads RAM, not a device, or polls a register that moves
        // between events.
        bad_slot(head) = k;
        s_ps.have_loop = false;
        return 0;
    }
    w.stable = st;
    take(w, ctx, now, count);
    if (st < 2) return 0;
    return skip(ctx, now, count, guard_room);
}

}  // namespace interp_detail

using namespace interp_detail;

void psx_poll_skip_configure(int title_setting) {
    bool env_set = false;
    const bool on = setting(title_setting, &env_set);
    s_ps.configured = on ? 1 : 0;
    g_psx_poll_skip_on = s_ps.configured;
    // Fast paths off: every interrupt check makes the call as well, the
    // reference the inline answer is compared with.
    if (!psx_fast_paths_enabled()) psx_irq_poll_set_quick_off(1);
    std::printf("psxmorvek: poll_skip %s%s\n", on ? "enabled" : "disabled",
                env_set                     ? " (environment override)"
                : !psx_fast_paths_enabled() ? " (fast paths off)"
                : title_setting == 0        ? " (title configuration)"
                                            : "");
}

int32_t psx_poll_skip_enabled(void) {
    resolve();
    return g_psx_poll_skip_on;
}

int32_t psx_poll_skip_set(int32_t on) {
    resolve();
    const int32_t old = g_psx_poll_skip_on;
    g_psx_poll_skip_on = on < 0 ? s_ps.configured : (on ? 1 : 0);
    s_ps.w.stable = 0;
    return old;
}

void psx_poll_skip_stats(PsxPollSkipStats* out) { *out = s_ps.stats; }

int psx_poll_skip_loop_fits(uint32_t head, uint32_t branch) {
    if (head >= branch || branch - head > kPollSkipSpan) return 0;
    Loop L;
    return analyse(head, branch, &L) ? 1 : 0;
}

int psx_poll_skip_may_take(uint32_t head, uint32_t branch) {
    resolve();
    return poll_skip_candidate(head, branch) ? 1 : 0;
}

void psx_poll_skip_reset(void) {
    s_ps.have_loop = false;
    s_ps.w.stable = 0;
    std::memset(s_ps.bad, 0, sizeof s_ps.bad);
}

bool psx_fast_paths_enabled(void) { return env_on("PSX_FAST_PATHS", true, nullptr); }
