// Hand translation of fixture_title.S in the generated-code scheme: entry
// switch over resume points, a charge at each block head (1 cycle per
// instruction, 2 more per load), loads and stores through the per-object
// routines, control transfers that flush, poll and leave through pc.
#include "fixture_title.h"

#include "psx_translated.h"

// Where a function has resume points of its own, its counter sits past the resume switch, so only
// fresh entries are counted. The extra entry of the group differs: grp_e and body also go up when
// the return point 0x80010414 is served, so one complete call through 0x80010404 adds two to each.
FixtureEntryCounts g_fixture_entries;

namespace {

enum : uint32_t { ZERO = 0, V0 = 2, A0 = 4, T0 = 8, T1 = 9, T2 = 10, T3 = 11, S0 = 16, S1 = 17, SP = 29, RA = 31 };

// Leave through pc with the transfer's poll.
#define TRANSFER_OUT(target)                    \
    do {                                        \
        psx_cyc_batch_flush();                  \
        psx_check_interrupts_at(ctx, (target)); \
        ctx->pc = (target);                     \
        goto leave;                             \
    } while (0)

#define LW(addr) psx_native_span_word(ctx->read_word, (addr))
// The store's own instruction address is recorded before the store runs, so it is already current
// while the store routine executes. Both macros expect a local named ctx.
#define SW(insn_pc, addr, v)                     \
    do {                                         \
        g_debug_last_store_pc = (insn_pc);       \
        psx_native_store_word(ctx, (addr), (v)); \
    } while (0)

}  // namespace

void func_80010308(CPUState* ctx);

// _start: calls every case, stores the results.
void func_80010000(CPUState* ctx) {
    uint32_t* r = ctx->r;
    // This increment is paired with psx_cyc_bb_defer_end at leave. Every exit has to pass through
    // that label, or the count stays raised after the function is gone.
    ++g_psx_cyc_bb_defer;
    // A nonzero pc asks for a resume point and zero for a fresh start. The request is cleared once
    // read, and a value with no label falls through to the fresh entry.
    if (ctx->pc != 0) {
        uint32_t resume = ctx->pc;
        ctx->pc = 0;
        switch (resume) {
            case 0x80010014u: goto b014;
            case 0x80010020u: goto b020;
            case 0x8001002Cu: goto b02C;
            case 0x80010038u: goto b038;
            case 0x80010044u: goto b044;
            case 0x80010050u: goto b050;
            default: break;
        }
    }
    g_psx_last_fn_entry = 0x80010000u;
    ++g_fixture_entries.entry;
    psx_cpu_charge(5);
    r[SP] = r[SP] - 24;
    SW(0x80010004u, r[SP] + 20, r[RA]);
    r[S1] = 0x80020000u;
    // The slot instruction runs before the transfer, so the argument is already in place when the
    // callee starts.
    r[A0] = 10;  // delay slot
    // The return address is a guest address that is also a case in the switch above. The callee
    // leaves with pc set to it, and the next entry with that pc lands on b014.
    r[RA] = 0x80010014u;
    TRANSFER_OUT(0x80010100u);
b014:
    psx_cpu_charge(3);
    // S1 still holds 0x80020000 here because all state between blocks lives in guest registers and
    // RAM. A host local would be lost, since the function returns at each call.
    SW(0x80010014u, r[S1] + 0, r[V0]);
    r[A0] = 6;
    r[RA] = 0x80010020u;
    TRANSFER_OUT(0x80010200u);
b020:
    psx_cpu_charge(3);
    SW(0x80010020u, r[S1] + 4, r[V0]);
    r[A0] = 5;
    r[RA] = 0x8001002Cu;
    TRANSFER_OUT(0x80010300u);
b02C:
    psx_cpu_charge(3);
    SW(0x8001002Cu, r[S1] + 8, r[V0]);
    r[A0] = 1;
    r[RA] = 0x80010038u;
    TRANSFER_OUT(0x80010308u);
b038:
    psx_cpu_charge(3);
    SW(0x80010038u, r[S1] + 12, r[V0]);
    r[A0] = 7;
    r[RA] = 0x80010044u;
    TRANSFER_OUT(0x80010400u);
b044:
    psx_cpu_charge(3);
    SW(0x80010044u, r[S1] + 16, r[V0]);
    r[A0] = 7;
    r[RA] = 0x80010050u;
    TRANSFER_OUT(0x80010404u);
// The braces keep target in its own scope; C++ rejects a goto that jumps over an initialised
// variable into its scope.
b050 : {
    // Five instructions and one load: 5 + 2 = 7.
    psx_cpu_charge(7);
    SW(0x80010050u, r[S1] + 20, r[V0]);
    // Each call above overwrote RA, so the caller's address has to come back from the stack before
    // SP is raised.
    r[RA] = LW(r[SP] + 20);
    r[SP] = r[SP] + 24;
    uint32_t target = r[RA];
    // delay slot: nop
    TRANSFER_OUT(target);
}
leave:
    psx_cyc_bb_defer_end();
}

// fib(n)
void func_80010100(CPUState* ctx) {
    uint32_t* r = ctx->r;
    ++g_psx_cyc_bb_defer;
    if (ctx->pc != 0) {
        uint32_t resume = ctx->pc;
        ctx->pc = 0;
        switch (resume) {
            case 0x8001010Cu: goto b10C;
            case 0x80010114u: goto b114;
            case 0x8001012Cu: goto b12C;
            case 0x8001013Cu: goto b13C;
            default: break;
        }
    }
    g_psx_last_fn_entry = 0x80010100u;
    ++g_fixture_entries.fib;
    {
        psx_cpu_charge(3);
        // The compare is signed, so 0xFFFFFFFF counts as -1 and is returned unchanged like 0 and
        // 1.
        r[T0] = (int32_t)r[A0] < 2 ? 1u : 0u;
        bool taken = r[T0] == 0;
        // delay slot: nop
        uint32_t t = taken ? 0x80010114u : 0x8001010Cu;
        // A branch inside the function flushes and polls with the chosen target just as a transfer
        // does, but then continues by goto or fall-through without leaving.
        psx_cyc_batch_flush();
        psx_check_interrupts_at(ctx, t);
        if (taken) goto b114;
    }
b10C : {
    psx_cpu_charge(2);
    uint32_t target = r[RA];
    r[V0] = r[A0];  // delay slot
    TRANSFER_OUT(target);
}
b114:
    psx_cpu_charge(6);
    // Frame layout: n at +4, the caller's S0 at +8, RA at +12. The blocks at b12C and b13C read
    // these slots back on later entries, so the offsets must agree.
    r[SP] = r[SP] - 16;
    SW(0x80010118u, r[SP] + 12, r[RA]);
    SW(0x8001011Cu, r[SP] + 8, r[S0]);
    SW(0x80010120u, r[SP] + 4, r[A0]);
    r[A0] = r[A0] - 1;
    r[RA] = 0x8001012Cu;
    TRANSFER_OUT(0x80010100u);
b12C:
    psx_cpu_charge(6);
    // fib(n-1) is parked in S0 across the second call. That works because every recursive level
    // that uses S0 saves and restores it.
    r[S0] = r[V0];
    r[A0] = LW(r[SP] + 4);
    r[A0] = r[A0] - 2;
    r[RA] = 0x8001013Cu;
    TRANSFER_OUT(0x80010100u);
b13C : {
    psx_cpu_charge(9);
    // The sum must be taken before S0 is reloaded below, since S0 still holds fib(n-1) at this
    // point.
    r[V0] = r[V0] + r[S0];
    r[RA] = LW(r[SP] + 12);
    r[S0] = LW(r[SP] + 8);
    uint32_t target = r[RA];
    r[SP] = r[SP] + 16;  // delay slot
    TRANSFER_OUT(target);
}
leave:
    psx_cyc_bb_defer_end();
}

// jt_sum(n): JR through a jump table; every case is a resume point.
void func_80010200(CPUState* ctx) {
    uint32_t* r = ctx->r;
    ++g_psx_cyc_bb_defer;
    if (ctx->pc != 0) {
        uint32_t resume = ctx->pc;
        ctx->pc = 0;
        switch (resume) {
            case 0x80010208u: goto b208;
            case 0x80010228u: goto b228;
            case 0x80010230u: goto b230;
            case 0x80010238u: goto b238;
            case 0x80010240u: goto b240;
            case 0x80010244u: goto b244;
            case 0x80010254u: goto b254;
            default: break;
        }
    }
    g_psx_last_fn_entry = 0x80010200u;
    ++g_fixture_entries.jt_sum;
    psx_cpu_charge(2);
    r[V0] = 0;
    r[T1] = 0;
// The jump below leaves the function, so each iteration comes back through a resume point, with
// the sum in V0 and the counter in T1.
b208 : {
    psx_cpu_charge(10);
    r[T2] = r[T1] & 3u;
    r[T2] = r[T2] << 2;
    r[T3] = 0x80010000u;
    r[T3] = r[T3] + r[T2];
    // The target is read from the guest's table at 0x80010700, one word per case. For a counter of
    // 5, 5 & 3 = 1 gives offset 4 and the word at 0x80010704.
    r[T3] = LW(r[T3] + 0x700u);
    uint32_t target = r[T3];
    // delay slot: nop
    TRANSFER_OUT(target);
}
b228:
    psx_cpu_charge(2);
    r[V0] = r[V0] + 1;
    psx_cyc_batch_flush();
    psx_check_interrupts_at(ctx, 0x80010244u);
    goto b244;
b230:
    psx_cpu_charge(2);
    r[V0] = r[V0] + 10;
    psx_cyc_batch_flush();
    psx_check_interrupts_at(ctx, 0x80010244u);
    goto b244;
b238:
    psx_cpu_charge(2);
    r[V0] = r[V0] + 100;
    psx_cyc_batch_flush();
    psx_check_interrupts_at(ctx, 0x80010244u);
    goto b244;
b240:
    psx_cpu_charge(1);
    // This case runs straight into b244 with no jump, so there is no flush or poll between them.
    r[V0] = r[V0] + 1000;
b244 : {
    psx_cpu_charge(4);
    r[T1] = r[T1] + 1;
    // The test comes after the body, so the range is 0 to n inclusive and even a negative n adds
    // one term.
    r[T0] = (int32_t)r[A0] < (int32_t)r[T1] ? 1u : 0u;
    bool taken = r[T0] == 0;
    uint32_t t = taken ? 0x80010208u : 0x80010254u;
    psx_cyc_batch_flush();
    psx_check_interrupts_at(ctx, t);
    if (taken) goto b208;
}
b254 : {
    psx_cpu_charge(2);
    uint32_t target = r[RA];
    TRANSFER_OUT(target);
}
leave:
    psx_cyc_bb_defer_end();
}

// ft_a(n): 3n, then runs past its end into ft_b (a direct tail call).
void func_80010300(CPUState* ctx) {
    uint32_t* r = ctx->r;
    ++g_psx_cyc_bb_defer;
    ctx->pc = 0;
    g_psx_last_fn_entry = 0x80010300u;
    ++g_fixture_entries.ft_a;
    psx_cpu_charge(2);
    r[T0] = r[A0] << 1;
    r[A0] = r[T0] + r[A0];
    // With native text accepted, the tail runs as a nested call that sets pc to the return address
    // itself, and the defer count is two deep meanwhile. Otherwise pc is left at 0x80010308 for
    // the dispatcher.
    if (psx_game_text_native_ok(0x80010308u)) func_80010308(ctx);
    else ctx->pc = 0x80010308u;
    psx_cyc_bb_defer_end();
}

// ft_b(n) = n + 100
void func_80010308(CPUState* ctx) {
    uint32_t* r = ctx->r;
    ++g_psx_cyc_bb_defer;
    ctx->pc = 0;
    g_psx_last_fn_entry = 0x80010308u;
    ++g_fixture_entries.ft_b;
    psx_cpu_charge(3);
    r[V0] = r[A0] + 100;
    uint32_t target = r[RA];
    TRANSFER_OUT(target);
leave:
    psx_cyc_bb_defer_end();
}

// grp_f: the group's own entry. Its return point after the call belongs to
// the shared body (served through the extra entry).
void func_80010400(CPUState* ctx) {
    uint32_t* r = ctx->r;
    ++g_psx_cyc_bb_defer;
    ctx->pc = 0;
    g_psx_last_fn_entry = 0x80010400u;
    ++g_fixture_entries.grp_f;
    psx_cpu_charge(5);
    r[A0] = r[A0] + 1;
    r[SP] = r[SP] - 8;
    SW(0x80010408u, r[SP] + 4, r[RA]);
    // No label here matches this address: the row for 0x80010414 names func_80010404, which passes
    // the resume on to the shared body.
    r[RA] = 0x80010414u;
    TRANSFER_OUT(0x80010100u);
leave:
    psx_cyc_bb_defer_end();
}

// The code of grp_f reached through its extra entries.
void psx_alias_body_80010400(CPUState* ctx, uint32_t entry) {
    // The body leaves the defer count alone because its caller raises and lowers it, which is why
    // plain returns are fine here.
    uint32_t* r = ctx->r;
    ++g_fixture_entries.body;
    if (ctx->pc != 0) {
        uint32_t resume = ctx->pc;
        ctx->pc = 0;
        if (resume == 0x80010414u) goto b414;
    }
    switch (entry) {
        case 0x80010404u: goto b404;
        default: return;  // unknown entry: pc stays 0
    }
b404:
    psx_cpu_charge(4);
    // This must build the same 8-byte frame as func_80010400, because b414 unwinds both. Only the
    // increment of A0 is skipped: an argument of 7 computes fib(7) here and fib(8) there.
    r[SP] = r[SP] - 8;
    SW(0x80010408u, r[SP] + 4, r[RA]);
    r[RA] = 0x80010414u;
    psx_cyc_batch_flush();
    psx_check_interrupts_at(ctx, 0x80010100u);
    ctx->pc = 0x80010100u;
    return;
b414 : {
    psx_cpu_charge(6);
    r[RA] = LW(r[SP] + 4);
    r[SP] = r[SP] + 8;
    uint32_t target = r[RA];
    // V0 is doubled after the target has been read and before pc is set, as the slot order
    // requires.
    r[V0] = r[V0] + r[V0];  // delay slot
    psx_cyc_batch_flush();
    psx_check_interrupts_at(ctx, target);
    ctx->pc = target;
    return;
}
}

// grp_e: extra entry of grp_f.
void func_80010404(CPUState* ctx) {
    // pc is not cleared here, unlike in the other functions without a switch, because the body
    // still has to read the resume request from it.
    ++g_psx_cyc_bb_defer;
    g_psx_last_fn_entry = 0x80010404u;
    ++g_fixture_entries.grp_e;
    psx_alias_body_80010400(ctx, 0x80010404u);
    psx_cyc_bb_defer_end();
}

#undef TRANSFER_OUT
#undef LW
#undef SW

PSX_TRANSLATED_GAME_SET_CTOR()

namespace {

const PsxGameCodeRange k_ranges[] = {
    {0x80010000u, 0x64},  // entry
    {0x80010100u, 0x50},  // fib
    {0x80010200u, 0x5C},  // jt_sum
    {0x80010300u, 0x08},  // ft_a
    {0x80010308u, 0x0C},  // ft_b
    {0x80010400u, 0x24},  // grp_f and its extra entry
};

// The second field is 0 for a function's own entry and the address itself for a resume point,
// matching the pc test in the functions. The third field is the position of the containing range
// in k_ranges, so reordering that table means renumbering these rows.
const PsxGameDispatchEntry k_rows[] = {
    {0x80010000u, 0, 0, 1, func_80010000},           {0x80010014u, 0x80010014u, 0, 1, func_80010000},
    {0x80010020u, 0x80010020u, 0, 1, func_80010000}, {0x8001002Cu, 0x8001002Cu, 0, 1, func_80010000},
    {0x80010038u, 0x80010038u, 0, 1, func_80010000}, {0x80010044u, 0x80010044u, 0, 1, func_80010000},
    {0x80010050u, 0x80010050u, 0, 1, func_80010000}, {0x80010100u, 0, 1, 1, func_80010100},
    {0x8001010Cu, 0x8001010Cu, 1, 1, func_80010100}, {0x80010114u, 0x80010114u, 1, 1, func_80010100},
    {0x8001012Cu, 0x8001012Cu, 1, 1, func_80010100}, {0x8001013Cu, 0x8001013Cu, 1, 1, func_80010100},
    {0x80010200u, 0, 2, 1, func_80010200},           {0x80010208u, 0x80010208u, 2, 1, func_80010200},
    {0x80010228u, 0x80010228u, 2, 1, func_80010200}, {0x80010230u, 0x80010230u, 2, 1, func_80010200},
    {0x80010238u, 0x80010238u, 2, 1, func_80010200}, {0x80010240u, 0x80010240u, 2, 1, func_80010200},
    {0x80010244u, 0x80010244u, 2, 1, func_80010200}, {0x80010254u, 0x80010254u, 2, 1, func_80010200},
    {0x80010300u, 0, 3, 1, func_80010300},           {0x80010308u, 0, 4, 1, func_80010308},
    {0x80010400u, 0, 5, 1, func_80010400},           {0x80010404u, 0, 5, 1, func_80010404},
    {0x80010414u, 0x80010414u, 5, 1, func_80010404}, {0, 0, 0, 0, nullptr},
};
// The count includes the closing null row.
constexpr uint32_t kRowCount = sizeof k_rows / sizeof k_rows[0];

// Index words from physical 0x10000 to the last row.
constexpr uint32_t kIndexBase = 0x10000u;
// 0x414 / 4 + 1 = 262 words. A row above 0x10414 needs this bound raised, or the constant
// initialiser of k_index writes out of range and does not compile.
constexpr uint32_t kIndexCount = (0x10414u - kIndexBase) / 4 + 1;

struct Index {
    uint16_t v[kIndexCount];
    // Slots start at zero, meaning no row, so row numbers are stored plus one. Row 7, at
    // 0x80010100, gives slot 0x100 / 4 = 64 the value 8. The loop stops before the null row, whose
    // address lies below the index base.
    constexpr Index() : v() {
        for (uint32_t i = 0; i + 1 < kRowCount; ++i)
            v[((k_rows[i].address & 0x1FFFFFFFu) - kIndexBase) / 4] = (uint16_t)(i + 1);
    }
};
constexpr Index k_index{};

}  // namespace

const PsxGeneratedTables k_fixture_title_tables = [] {
    PsxGeneratedTables t = {};
    t.game_dispatch = k_rows;
    t.game_dispatch_count = kRowCount;
    t.game_dispatch_index = k_index.v;
    t.game_index_base = kIndexBase;
    t.game_index_count = kIndexCount;
    t.game_code_ranges = k_ranges;
    t.game_code_range_count = sizeof k_ranges / sizeof k_ranges[0];
    t.game_text_base = FT_TEXT_PHYS;
    t.game_text_size = FT_TEXT_SIZE;
    return t;
}();

namespace {
uint32_t host_fib(uint32_t n) { return n < 2 ? n : host_fib(n - 1) + host_fib(n - 2); }
}  // namespace

// The values are worked out on the host without guest code, in the order _start stores them from
// 0x80020000: 55, 1222, 115, 101, 42 and 26.
void fixture_title_expected(uint32_t out[6]) {
    static const uint32_t table[4] = {1, 10, 100, 1000};
    uint32_t jt = 0;
    // Counters 0 to 6 pick 1, 10, 100, 1000, 1, 10, 100, which add up to 1222.
    for (uint32_t i = 0; i <= 6; ++i) jt += table[i & 3];
    out[0] = host_fib(10);
    out[1] = jt;
    out[2] = 5 * 3 + 100;
    out[3] = 1 + 100;
    out[4] = 2 * host_fib(8);
    out[5] = 2 * host_fib(7);
}
