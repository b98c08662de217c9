// The block path against the plain instruction step: every guest fixture and
// random instruction streams (timer interrupts, self-modifying stores into
// the code ahead, loads in delay slots, exceptions, GTE, MULT/DIV, SR
// toggles, transfers in delay slots, disabled coprocessors) run both ways from the project's boot ROM, and the state at every
// interrupt delivery and at the end must match word for word.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <random>

#include "interp_harness.h"
#include "interp/interp_run.h"
#include "interp_session.h"
#include "psx_bus_diag.h"
#include "psx_clock.h"
#include "psx_code_tracking.h"
#include "psx_dispatch.h"
#include "psx_gpu.h"
#include "psx_gte.h"
#include "psx_host_hash.h"
#include "psx_idle_skip.h"
#include "psx_interp.h"
#include "psx_irq.h"
#include "psx_irq_delivery.h"
#include "psx_irq_poll.h"
#include "psx_memory.h"
#include "psx_pgxp.h"
#include "psx_poll_skip.h"
#include "psx_services.h"
#include "psx_timers.h"
#include "psx_widescreen.h"
#include "psx_ws_engine.h"

namespace {

using namespace mips;

// Everything the guest (or the clock) could tell apart, at one moment.
struct Snapshot {
    uint64_t cycles;
    uint32_t regs[32], hi, lo, sr, cause, epc;
    uint32_t ram_crc, icache_crc;
    uint32_t i_stat, i_mask;
    PsxLoadDelayRecord ld;
    uint8_t countdown[33], load_current, load_pending, load_last;
    uint32_t load_pending_count;
};

// The fields that differ, by name (empty: none).
std::string differences(const Snapshot& a, const Snapshot& b) {
    std::string d;
    auto check = [&](bool same, const char* name) {
        if (!same) d += std::string(d.empty() ? "" : ", ") + name;
    };
    check(a.cycles == b.cycles, "cycles");
    check(std::memcmp(a.regs, b.regs, sizeof a.regs) == 0, "registers");
    check(a.hi == b.hi && a.lo == b.lo, "hi/lo");
    check(a.sr == b.sr && a.cause == b.cause && a.epc == b.epc, "cop0");
    check(a.ram_crc == b.ram_crc, "ram");
    check(a.icache_crc == b.icache_crc, "icache");
    check(a.i_stat == b.i_stat && a.i_mask == b.i_mask, "interrupt controller");
    check(std::memcmp(&a.ld, &b.ld, sizeof a.ld) == 0, "load delay");
    check(std::memcmp(a.countdown, b.countdown, 33) == 0 && a.load_current == b.load_current &&
              a.load_pending == b.load_pending && a.load_last == b.load_last &&
              a.load_pending_count == b.load_pending_count,
          "load timing");
    return d;
}

// A quick hash of the whole RAM (taken at every delivery, so four lanes).
uint32_t ram_hash() {
    uint64_t h[4] = {1, 2, 3, 4};
    const size_t n = g_psx_ram_size / 8;
    for (size_t i = 0; i < n; i += 4)
        for (int k = 0; k < 4; ++k) {
            uint64_t w;
            std::memcpy(&w, g_psx_ram + (i + k) * 8, 8);
            h[k] = (h[k] ^ w) * 0x9E3779B97F4A7C15ull;
        }
    return (uint32_t)((h[0] ^ (h[1] >> 7) ^ (h[2] >> 13) ^ (h[3] >> 29)) >> 16);
}

Snapshot snap(CPUState* c) {
    Snapshot s;
    std::memset(&s, 0, sizeof s);
    s.cycles = psx_get_cycle_count();
    std::memcpy(s.regs, c->r, sizeof s.regs);
    s.hi = c->hi;
    s.lo = c->lo;
    s.sr = c->cop0[PSX_COP0_SR];
    s.cause = c->cop0[PSX_COP0_CAUSE];
    s.epc = c->cop0[PSX_COP0_EPC];
    s.ram_crc = ram_hash();
    s.icache_crc = crc32_compute(g_psx_icache_tv, sizeof g_psx_icache_tv);
    s.i_stat = psx_irq_stat();
    s.i_mask = psx_irq_mask();
    dirty_ram_ld_delay_save(&s.ld);
    // The sequence number counts steps since the process began (it carries
    // from one session to the next); the record's other fields are compared.
    s.ld.seq = 0;
    std::memcpy(s.countdown, c->load_countdown, 33);
    s.load_current = c->load_current;
    s.load_pending = c->load_pending;
    s.load_last = c->load_last;
    s.load_pending_count = c->load_pending_count;
    return s;
}

std::vector<Snapshot>* g_trail = nullptr;
CPUState* g_trail_ctx = nullptr;

// Delivery starts by landing the pending load: the moment to take a snapshot.
uint32_t* record_delivery(uint32_t* regs) {
    dirty_ram_ld_delay_flush(regs);
    if (g_trail) g_trail->push_back(snap(g_trail_ctx));
    return regs;
}

void (*g_case_before_run)() = nullptr;  // a case's own, after the recorder

void install_recorder() {
    static const PsxIrqInterpLink link = {&g_dirty_ram.safe_resume_pc, &g_dirty_ram.pump_site,
                                          &g_dirty_ram.interp_active, &g_dirty_ram.exec_phase, record_delivery};
    psx_irq_set_interp_link(&link);
    if (g_case_before_run) g_case_before_run();
}

struct PathRun {
    kvtest::SessionResult res;
    std::vector<Snapshot> trail;  // one per delivery, then the end
    std::vector<uint32_t> gte;
    uint64_t exceptions[32];
    uint64_t store_counts[4];  // the bus's RAM store counters by width, then all guest stores
    uint32_t code_crc;  // the executed-code bitmaps stores keep (low 2 MiB) at the end
    uint64_t checks[7];  // the interrupt check's answers by path, then its fast-answer count
};

void check_counts(uint64_t* out) {
    psx_interrupt_check_path_diag(&out[0], &out[1], &out[2], &out[3], &out[4], &out[5]);
    out[6] = psx_interrupt_fast_maintenance();
}

PathRun run(int32_t block_path, const std::vector<uint8_t>& rom, const std::vector<uint8_t>& exe,
            const kvtest::SessionOptions& opt, bool quick_checks = true) {
    PathRun out;
    CPUState ctx;
    int32_t old = interp_set_block_path(block_path);
    psx_irq_poll_set_quick_off(quick_checks ? 0 : 1);
    g_trail = &out.trail;
    g_trail_ctx = &ctx;
    uint64_t exc0[32];
    std::memcpy(exc0, g_interp_exceptions, sizeof exc0);
    const uint64_t stores0[4] = {g_psx_memory_width_stats[2][0][0], g_psx_memory_width_stats[2][0][1],
                                 g_psx_memory_width_stats[2][0][2], g_guest_store_count};
    kvtest::SessionOptions o = opt;
    g_case_before_run = opt.before_run;
    o.before_run = install_recorder;
    uint64_t checks0[7];
    check_counts(checks0);
    out.res = kvtest::run_session(&ctx, rom, exe, o);
    check_counts(out.checks);
    // The session's start zeroes the total and the fast-answer count.
    for (int i : {0, 1, 2, 4, 5}) out.checks[i] -= checks0[i];
    g_trail = nullptr;
    g_case_before_run = nullptr;
    psx_irq_poll_set_quick_off(0);
    interp_set_block_path(old);
    out.trail.push_back(snap(&ctx));
    for (uint8_t i = 0; i < 32; ++i) out.gte.push_back(gte_read_data(&ctx, i));
    for (uint8_t i = 0; i < 32; ++i) out.gte.push_back(gte_read_ctrl(&ctx, i));
    for (int i = 0; i < 32; ++i) out.exceptions[i] = g_interp_exceptions[i] - exc0[i];
    for (int i = 0; i < 3; ++i) out.store_counts[i] = g_psx_memory_width_stats[2][0][i] - stores0[i];
    out.store_counts[3] = g_guest_store_count - stores0[3];
    out.code_crc = crc32_compute(g_dirty_ram_exec_page_bitmap, sizeof g_dirty_ram_exec_page_bitmap) ^
                   crc32_compute(g_dirty_ram_exec_pc_bitmap, 512 * 128);
    return out;
}

// Both paths, compared (the executed-code marks too); returns the step run
// for the callers' own checks.
PathRun expect_same(const std::vector<uint8_t>& rom, const std::vector<uint8_t>& exe, const kvtest::SessionOptions& opt,
                    const char* what) {
    PathRun a = run(0, rom, exe, opt);
    PathRun b = run(1, rom, exe, opt);
    EXPECT_TRUE(a.res.ok) << what << ": " << a.res.error;
    EXPECT_TRUE(b.res.ok) << what << ": " << b.res.error;
    EXPECT_EQ(a.res.insns, b.res.insns) << what;
    EXPECT_EQ(a.res.cycles, b.res.cycles) << what;
    EXPECT_EQ(a.res.irq_count, b.res.irq_count) << what;
    EXPECT_EQ(a.res.exc_count, b.res.exc_count) << what;
    EXPECT_EQ(a.gte, b.gte) << what;
    EXPECT_EQ(0, std::memcmp(a.exceptions, b.exceptions, sizeof a.exceptions)) << what;
    EXPECT_EQ(0, std::memcmp(a.store_counts, b.store_counts, sizeof a.store_counts)) << what;
    EXPECT_EQ(a.code_crc, b.code_crc) << what;
    EXPECT_EQ(a.trail.size(), b.trail.size()) << what;
    size_t n = std::min(a.trail.size(), b.trail.size());
    for (size_t i = 0; i < n; ++i) {
        std::string d = differences(a.trail[i], b.trail[i]);
        if (d.empty()) continue;
        ADD_FAILURE() << what << ": state " << i << " of " << n << " differs in " << d << " (cycles "
                      << a.trail[i].cycles << " vs " << b.trail[i].cycles << ")";
        break;
    }
    return a;
}

std::string block_fixture_path(const char* name) { return std::string(KV_BINARY_DIR) + "/fixtures/" + name; }

// A PS-X EXE around code placed at kCodeBase.
std::vector<uint8_t> make_exe(const std::vector<uint32_t>& words) {
    std::vector<uint8_t> exe(0x800 + words.size() * 4, 0);
    std::memcpy(exe.data(), "PS-X EXE", 8);
    auto put = [&](size_t off, uint32_t v) { std::memcpy(exe.data() + off, &v, 4); };
    put(0x10, kvtest::kCodeBase);
    put(0x18, kvtest::kCodeBase);
    put(0x1C, (uint32_t)words.size() * 4);
    put(0x30, 0x801FF000u);
    put(0x34, 0x800u);
    std::memcpy(exe.data() + 0x800, words.data(), words.size() * 4);
    return exe;
}

constexpr uint32_t regimm(uint32_t s, uint32_t rt, int32_t o) { return I(0x01, s, rt, (uint32_t)o); }
constexpr uint32_t ctc2(uint32_t t, uint32_t d) { return (0x12u << 26) | (6u << 21) | (t << 16) | (d << 11); }
constexpr uint32_t cfc2(uint32_t t, uint32_t d) { return (0x12u << 26) | (2u << 21) | (t << 16) | (d << 11); }

// Random program: set-up, a body of random items run `loops` times, return.
// r19 I/O base, r20 data base, r21 body base (self-modifying stores), r22
// patch word, r23 SR value, r24 loop count, r25 saved ra; the random items
// write r1..r18.
std::vector<uint8_t> random_program(uint32_t seed) {
    std::mt19937 rng(seed);
    auto rnd = [&](uint32_t n) { return (uint32_t)(rng() % n); };
    const uint32_t kData = 0x8000u;  // data at kCodeBase + kData
    const uint32_t kBody = 0x40u * 4;  // body at kCodeBase + kBody
    std::vector<uint32_t> w;
    auto li = [&](uint32_t r, uint32_t v) {
        w.push_back(lui(r, v >> 16));
        w.push_back(ori(r, r, v & 0xFFFFu));
    };
    auto src = [&] { return rnd(22); };
    auto dst = [&] { return 1 + rnd(18); };
    w.push_back(addu(25, ra, zero));
    li(20, kvtest::kCodeBase + kData);
    li(21, kvtest::kCodeBase + kBody);
    li(24, 3 + rnd(5));
    for (uint32_t r = 1; r < 19; ++r) li(r, (uint32_t)rng());
    li(19, 0x1F801000u);
    // Unmask the timer and vblank lines, SR with COP2 and IEc.
    li(8, 0x1F801074u);
    li(9, 0x41u);
    w.push_back(sw(9, 0, 8));
    li(23, 0x40000401u);
    w.push_back(mtc0(23, 12));
    while (w.size() < kBody / 4) w.push_back(nop());

    const size_t body = w.size();
    const size_t items = 160 + rnd(120);
    std::vector<size_t> patches, plain;  // store words; ALU words a patch may replace
    auto safe_alu = [&]() -> uint32_t {
        static const uint32_t f[] = {0x00, 0x02, 0x03, 0x04, 0x06, 0x07, 0x21,
                                     0x23, 0x24, 0x25, 0x26, 0x27, 0x2A, 0x2B};
        switch (rnd(3)) {
            case 0: return R(f[rnd(14)], src(), src(), dst(), rnd(32));
            case 1: {
                static const uint32_t op[] = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E};
                return I(op[rnd(6)], src(), dst(), rng());
            }
            default: return lui(dst(), rng());
        }
    };
    auto aligned_load = [&]() -> uint32_t {
        static const uint32_t op[] = {0x20, 0x21, 0x23, 0x24, 0x25, 0x22, 0x26};
        uint32_t o = op[rnd(7)];
        uint32_t off = rnd(1024) * 4 + (o == 0x20 || o == 0x24 || o == 0x22 || o == 0x26 ? rnd(4) : 0) +
                       (o == 0x21 || o == 0x25 ? 2 * rnd(2) : 0);
        return I(o, 20, dst(), off);
    };
    auto slot = [&]() -> uint32_t { return rnd(2) ? aligned_load() : safe_alu(); };
    for (size_t i = 0; i < items; ++i) {
        uint32_t k = rnd(100);
        if (k < 4) {
            // I_STAT: the read syncs the devices, so it sees the timer's line
            // exactly at this instruction's cycle.
            w.push_back(lw(dst(), 0x70, 19));
        } else if (k < 30) {
            plain.push_back(w.size());
            w.push_back(safe_alu());
        } else if (k < 33) {
            // Overflow candidates: ADD, SUB, ADDI on random values (faults resume after).
            uint32_t c = rnd(3);
            w.push_back(c == 0   ? add(dst(), src(), src())
                        : c == 1 ? sub(dst(), src(), src())
                                 : addi(dst(), src(), (int32_t)rng()));
        } else if (k < 48) {
            w.push_back(aligned_load());
        } else if (k < 50) {
            // Misaligned word or half load: address error.
            w.push_back(rnd(2) ? lw(dst(), (int32_t)(rnd(1024) * 4 + 1 + rnd(3)), 20)
                               : lh(dst(), (int32_t)(rnd(1024) * 4 + 1), 20));
        } else if (k < 60) {
            static const uint32_t op[] = {0x28, 0x29, 0x2B, 0x2A, 0x2E};
            uint32_t o = op[rnd(5)];
            uint32_t off =
                rnd(1024) * 4 + (o == 0x28 || o == 0x2A || o == 0x2E ? rnd(4) : 0) + (o == 0x29 ? 2 * rnd(2) : 0);
            w.push_back(I(o, 20, src(), off));
        } else if (k < 72) {
            // Forward branch over 0..3 words with an ALU or load delay slot.
            uint32_t skip = rnd(4);
            uint32_t c = rnd(7);
            uint32_t a = src(), b = src();
            uint32_t br = c == 0   ? beq(a, b, (int32_t)skip)
                          : c == 1 ? bne(a, b, (int32_t)skip)
                          : c == 2 ? I(0x06, a, 0, skip)
                          : c == 3 ? I(0x07, a, 0, skip)
                          : c == 4 ? regimm(a, 0, (int32_t)skip)
                          : c == 5 ? bgez(a, (int32_t)skip)
                                   : regimm(a, 17, (int32_t)skip);  // BGEZAL
            w.push_back(br);
            w.push_back(slot());
            for (uint32_t s = 0; s < skip; ++s) w.push_back(safe_alu());
        } else if (k < 76) {
            // A self-modifying store of an ALU word over a plain ALU word of
            // the body (placed below, once the body is known).
            uint32_t patch = safe_alu();
            w.push_back(lui(22, patch >> 16));
            w.push_back(ori(22, 22, patch & 0xFFFFu));
            patches.push_back(w.size());
            w.push_back(sw(22, 0, 21));
            w.push_back(safe_alu());
        } else if (k < 82) {
            static const uint32_t f[] = {0x18, 0x19, 0x1A, 0x1B};
            w.push_back(R(f[rnd(4)], src(), src(), 0));
            if (rnd(2)) w.push_back(safe_alu());
            w.push_back(rnd(2) ? mfhi(dst()) : mflo(dst()));
            if (rnd(3) == 0) w.push_back(R(0x11 + 2 * rnd(2), src(), 0, 0));  // MTHI / MTLO
        } else if (k < 86) {
            // GTE: a vector, RTPS or NCLIP or RTPT, a result.
            w.push_back(mtc2(src(), rnd(6)));
            if (rnd(2)) w.push_back(ctc2(src(), rnd(8)));
            static const uint32_t cmd[] = {0x4A180001u, 0x4B400006u, 0x4A280030u};
            w.push_back(cmd[rnd(3)]);
            if (rnd(2)) w.push_back(safe_alu());
            w.push_back(mfc2(dst(), 12 + rnd(8)));
        } else if (k < 89) {
            // A call to the leaf routine after the body; r31 comes back.
            w.push_back(0xFFFFFFFFu);  // JAL, patched once the leaf's place is known
            w.push_back(slot());
        } else if (k < 91) {
            w.push_back(rnd(2) ? syscall_() : 0x0000000Du);  // SYSCALL or BREAK
        } else if (k < 93) {
            // SR: interrupts off for a while, then back on.
            w.push_back(ori(23, 0, 0x0400u));
            w.push_back(lui(22, 0x4000u));
            w.push_back(or_(23, 23, 22));
            w.push_back(mtc0(23, 12));
            for (uint32_t s = rnd(6); s > 0; --s) w.push_back(safe_alu());
            w.push_back(ori(23, 23, 1));
            w.push_back(mtc0(23, 12));
        } else if (k < 95) {
            // Scratchpad (r19 - 0x1000): loads take the bus path, no wait.
            static const uint32_t op[] = {0x20, 0x21, 0x23, 0x24, 0x25, 0x28, 0x29, 0x2B};
            uint32_t o = op[rnd(8)];
            uint32_t off = rnd(256) * 4 + (o == 0x20 || o == 0x24 || o == 0x28 ? rnd(4) : 0) +
                           (o == 0x21 || o == 0x25 || o == 0x29 ? 2 * rnd(2) : 0);
            w.push_back(I(o, 19, o >= 0x28 ? src() : dst(), (uint32_t)((int32_t)off - 0x1000)));
        } else if (k < 97) {
            // I_STAT or I_MASK: the read syncs the devices, so it sees the
            // timer's line exactly at this instruction's cycle.
            w.push_back(lw(dst(), rnd(2) ? 0x70 : 0x74, 19));
            if (rnd(2)) w.push_back(safe_alu());
        } else if (k < 98) {
            if (rnd(3) == 0) {
                // COP1 or LWC3 with the unit disabled: coprocessor unusable.
                w.push_back(rnd(2) ? 0x44000000u : I(0x33, 20, 0, rnd(1024) * 4));
                continue;
            }
            // A branch in a branch's delay slot, both forward: the second
            // one's slot is the first one's target, its offset counts from
            // there.
            static const uint32_t op[] = {0x04, 0x05, 0x06, 0x07};
            uint32_t sa = 1 + rnd(3), sb = rnd(4);
            w.push_back(I(op[rnd(4)], src(), rnd(4) ? src() : 0, sa));
            w.push_back(I(op[rnd(4)], src(), rnd(4) ? src() : 0, sb));
            for (uint32_t s = 0; s < sa + sb + 1; ++s) w.push_back(slot());
        } else {
            w.push_back(mfc0(dst(), 12 + rnd(3)));
        }
    }
    // Each patch replaces a plain word, most often one ahead of the store.
    for (size_t at : patches) {
        size_t target = plain.empty() ? at + 1 : plain[rnd((uint32_t)plain.size())];
        for (size_t p : plain)
            if (p > at + 2 && rnd(3) != 0) {
                target = p;
                break;
            }
        w[at] = sw(22, (int32_t)((target - body) * 4), 21);
    }
    // Loop, then return through the saved ra.
    w.push_back(addiu(24, 24, -1));
    int32_t back = (int32_t)body - (int32_t)w.size() - 1;
    w.push_back(bne(24, zero, back));
    w.push_back(nop());
    w.push_back(mtc0(zero, 12));
    w.push_back(jr(25));
    w.push_back(nop());
    // The leaf: a few ALU words, a load, JR ra with an ALU slot.
    uint32_t leaf = kvtest::kCodeBase + (uint32_t)w.size() * 4;
    for (uint32_t s = 0; s < 3; ++s) w.push_back(safe_alu());
    w.push_back(aligned_load());
    w.push_back(jr(ra));
    w.push_back(safe_alu());
    for (size_t i = body; i < w.size(); ++i)
        if (w[i] == 0xFFFFFFFFu) w[i] = jal(leaf);
    if (w.size() * 4 > kData) w.resize(kData / 4);
    while (w.size() < (kData + 4096) / 4) w.push_back((uint32_t)rng());
    return make_exe(w);
}

// Hand-made programs for the edges of the block path's pre-decoded runs:
// where a run is cut, what it must notice changed, what happens inside one.
struct Asm {
    std::vector<uint32_t> w;
    void at(size_t word) {
        while (w.size() < word) w.push_back(nop());
    }
    void li(uint32_t r, uint32_t v) {
        w.push_back(lui(r, v >> 16));
        w.push_back(ori(r, r, v & 0xFFFFu));
    }
    uint32_t addr(size_t word) const { return kvtest::kCodeBase + (uint32_t)word * 4; }
    // Prologue shared by the programs: ra saved in r25, r20 data, r24 loops.
    void start(uint32_t loops) {
        w.push_back(addu(25, ra, zero));
        li(20, kvtest::kCodeBase + 0x8000u);
        li(24, loops);
    }
    // Ends the program: interrupts off, back through the saved ra; the data
    // area follows.
    std::vector<uint8_t> finish() {
        w.push_back(mtc0(zero, 12));
        w.push_back(jr(25));
        w.push_back(nop());
        at(0x8000 / 4);
        for (uint32_t i = 0; i < 64; ++i) w.push_back(0x9E3779B9u * (i + 1));
        return make_exe(w);
    }
    // A leaf routine (a load, register work, the return) that calls use to
    // take a run slot or a cache line from another.
    void leaf_routine() {
        w.push_back(addiu(2, 2, 11));
        w.push_back(R(0x26, 3, 3, 2));
        w.push_back(lw(4, 16, 20));
        w.push_back(addu(3, 3, 4));
        w.push_back(jr(ra));
        w.push_back(addiu(2, 2, 2));
    }
    // Counts r24 down, back to word `loop` until it is zero, then on at
    // word `past` (over the routines placed between).
    void loop_back(size_t loop, size_t past) {
        w.push_back(addiu(24, 24, -1));
        w.push_back(bne(24, zero, (int32_t)loop - (int32_t)w.size() - 1));
        w.push_back(nop());
        w.push_back(j(addr(past)));
        w.push_back(nop());
    }
    void irq_on() {
        li(8, 0x1F801074u);
        li(9, 0x41u);
        w.push_back(sw(9, 0, 8));
        li(23, 0x40000401u);
        w.push_back(mtc0(23, 12));
    }
};

// More than one run's worth of straight-line code across a page boundary,
// a loop branch in the page's last word with its (loading) delay slot on the
// next page.
std::vector<uint8_t> page_crossing_program() {
    Asm a;
    a.start(7);
    a.irq_on();
    a.w.push_back(j(a.addr(0x3E8)));
    a.w.push_back(nop());
    a.at(0x3E8);
    for (uint32_t i = 0; i < 21; ++i) {
        a.w.push_back(i % 4 == 3 ? lw(1 + i % 7, (int32_t)(4 * i), 20) : addu(1 + i % 7, 1 + (i + 2) % 7, 24));
    }
    a.w.push_back(addiu(24, 24, -1));
    a.at(0x3FF);
    a.w.push_back(bne(24, zero, (int32_t)0x3E8 - 0x400));
    a.w.push_back(lw(5, 8, 20));  // the slot, first word of the next page
    a.w.push_back(addu(6, 5, 5));
    for (uint32_t i = 0; i < 40; ++i) a.w.push_back(R(0x26, 1 + i % 6, 2 + i % 5, 1 + (i + 1) % 6));
    return a.finish();
}

// A routine at 0x800 whose second word is rewritten after each round, and a
// leaf routine, called in turn (`first`, then `second`) until the loop ends
// and jumps to `end`.
std::vector<uint8_t> routines_in_turn_program(uint32_t first, uint32_t second, uint32_t leaf, uint32_t end) {
    Asm a;
    a.start(9);
    a.irq_on();
    a.li(21, a.addr(0x801));
    a.li(16, addiu(3, 3, 7));
    a.li(17, R(0x26, 3, 2, 3));
    const size_t loop = a.w.size();
    a.w.push_back(jal(a.addr(first)));
    a.w.push_back(nop());
    a.w.push_back(jal(a.addr(second)));
    a.w.push_back(addiu(2, 2, 5));
    a.w.push_back(sw(16, 0, 21));
    a.w.push_back(R(0x26, 16, 17, 16));  // swap r16 and r17
    a.w.push_back(R(0x26, 17, 16, 17));
    a.w.push_back(R(0x26, 16, 17, 16));
    a.w.push_back(addiu(24, 24, -1));
    a.w.push_back(bne(24, zero, (int32_t)loop - (int32_t)a.w.size() - 1));
    a.w.push_back(nop());
    a.w.push_back(j(a.addr(end)));
    a.w.push_back(nop());
    a.at(0x800);
    a.w.push_back(addiu(2, 2, 3));
    a.w.push_back(addu(3, 3, 2));  // rewritten
    a.w.push_back(lw(4, 12, 20));
    a.w.push_back(addu(3, 3, 4));
    a.w.push_back(jr(ra));
    a.w.push_back(addiu(2, 2, 1));
    a.at(leaf);
    a.leaf_routine();
    a.at(end);
    return a.finish();
}

// Two routines 8 KiB apart (one slot of the run cache) called in turn, a
// word of the first rewritten between calls.
std::vector<uint8_t> aliased_routines_program() { return routines_in_turn_program(0x800, 0x1000, 0x1000, 0x1800); }

// Two routines called in turn, a word of the second rewritten after each
// call: the next call reaches it by a linked follow in the same quick steps
// as the first routine's call and return, past the store that moved its
// page's write generation.
std::vector<uint8_t> rewritten_second_callee_program() { return routines_in_turn_program(0x900, 0x800, 0x900, 0xA00); }

// A routine that is one whole run, called after each store of its own first
// word's value back over it: the words still hold, so the run stays, but the
// store drops the page's executed marks and the next call must set them again.
std::vector<uint8_t> remarked_routine_program() {
    Asm a;
    a.start(6);
    a.irq_on();
    a.li(21, a.addr(0x100));
    a.li(16, addiu(2, 2, 11));  // the routine's first word
    const size_t loop = a.w.size();
    a.w.push_back(sw(16, 0, 21));
    a.w.push_back(jal(a.addr(0x100)));
    a.w.push_back(nop());
    a.w.push_back(addiu(24, 24, -1));
    a.w.push_back(bne(24, zero, (int32_t)loop - (int32_t)a.w.size() - 1));
    a.w.push_back(nop());
    a.w.push_back(j(a.addr(0x200)));
    a.w.push_back(nop());
    a.at(0x100);
    a.leaf_routine();
    a.at(0x200);
    return a.finish();
}

// Routines called in a loop whose cache lines, between two calls that found
// them valid and the next, are refilled by other routines 4 KiB away (same
// lines, another run slot) or invalidated by the guest's own isolated-cache
// stores; a line beside them is invalidated too, one routine is also entered
// in its middle, and one spans two stretches of the tags with only its
// second refilled. The loop's own lines stay clear of all that.
std::vector<uint8_t> icache_churn_program() {
    Asm a;
    a.start(16);
    a.irq_on();
    a.li(21, a.addr(0x840));
    a.w.push_back(lui(10, 0xFFFE));
    // Invalidating isolated stores to the lines at r21 + each offset.
    auto invalidate = [&a](std::initializer_list<int32_t> offsets) {
        a.w.push_back(ori(12, zero, 0x802));
        a.w.push_back(sw(12, 0x130, 10));
        a.w.push_back(lui(13, 0x4001));  // IsC, interrupts off
        a.w.push_back(mtc0(13, 12));
        for (int32_t o : offsets) a.w.push_back(sw(zero, o, 21));
        a.w.push_back(mtc0(23, 12));
    };
    a.w.push_back(jal(a.addr(0x840)));  // its lines filled before the first call into its middle
    a.w.push_back(nop());
    const size_t loop = a.w.size();
    a.w.push_back(jal(a.addr(0x842)));  // into its middle: another run on the same lines
    a.w.push_back(nop());
    a.w.push_back(jal(a.addr(0x840)));
    a.w.push_back(nop());
    a.w.push_back(jal(a.addr(0x900)));
    a.w.push_back(nop());
    a.w.push_back(jal(a.addr(0x97C)));
    a.w.push_back(nop());
    a.w.push_back(I(0x0C, 24, 11, 3));  // andi r11, r24, 3
    const size_t skip_flush = a.w.size();
    a.w.push_back(nop());
    a.w.push_back(nop());
    invalidate({0, 16});
    a.w[skip_flush] = bne(11, zero, (int32_t)a.w.size() - (int32_t)skip_flush - 1);
    a.w.push_back(addiu(12, 11, -3));
    const size_t skip_near = a.w.size();
    a.w.push_back(nop());
    a.w.push_back(nop());
    invalidate({0x80});  // a line beside them
    a.w[skip_near] = bne(12, zero, (int32_t)a.w.size() - (int32_t)skip_near - 1);
    a.w.push_back(addiu(12, 11, -2));
    const size_t skip_other = a.w.size();
    a.w.push_back(nop());
    a.w.push_back(nop());
    a.w.push_back(jal(a.addr(0xC40)));
    a.w.push_back(nop());
    a.w.push_back(jal(a.addr(0xD80)));
    a.w.push_back(nop());
    a.w[skip_other] = bne(12, zero, (int32_t)a.w.size() - (int32_t)skip_other - 1);
    a.w.push_back(addiu(24, 24, -1));
    a.w.push_back(bne(24, zero, (int32_t)loop - (int32_t)a.w.size() - 1));
    a.w.push_back(nop());
    a.w.push_back(j(a.addr(0x1000)));
    a.w.push_back(nop());
    a.at(0x840);
    a.w.push_back(addiu(2, 2, 3));
    a.w.push_back(addu(3, 3, 2));
    a.w.push_back(lw(4, 12, 20));
    a.w.push_back(addu(3, 3, 4));
    a.w.push_back(R(0x26, 5, 3, 2));
    a.w.push_back(addu(5, 5, 4));
    a.w.push_back(jr(ra));
    a.w.push_back(addiu(2, 2, 1));
    a.at(0x900);
    a.w.push_back(addiu(6, 6, 5));
    a.w.push_back(lw(7, 20, 20));
    a.w.push_back(addu(6, 6, 7));
    a.w.push_back(jr(ra));
    a.w.push_back(addu(6, 6, 2));
    a.at(0x97C);  // across two stretches of tags, the second refilled below
    a.w.push_back(addiu(14, 14, 1));
    a.w.push_back(addu(15, 15, 14));
    a.w.push_back(lw(9, 24, 20));
    a.w.push_back(addu(15, 15, 9));
    a.w.push_back(R(0x26, 14, 14, 15));
    a.w.push_back(addu(15, 15, 14));
    a.w.push_back(jr(ra));
    a.w.push_back(addiu(14, 14, 2));
    a.at(0xC40);
    a.leaf_routine();
    a.at(0xD80);
    a.leaf_routine();
    a.at(0x1000);
    return a.finish();
}

// Stores over the very next word and over a word further on in the same
// straight line, alternating between two words each time round; `alias`
// moves the stores' addresses to a mirror of the code.
std::vector<uint8_t> store_into_run_program(uint32_t alias = 0) {
    Asm a;
    a.start(8);
    a.irq_on();
    a.li(16, addiu(2, 2, 1));
    a.li(17, R(0x26, 2, 24, 2));
    const size_t loop = a.w.size();
    a.li(21, a.addr(loop + 6) + alias);  // the word after the store
    a.li(22, a.addr(loop + 10) + alias);
    a.w.push_back(addu(9, 16, zero));
    a.w.push_back(sw(9, 0, 21));
    a.w.push_back(addiu(2, 2, 100));  // rewritten by the store before it
    a.w.push_back(sw(17, 0, 22));
    a.w.push_back(addu(3, 2, 3));
    a.w.push_back(addu(3, 3, 3));
    a.w.push_back(addiu(2, 2, 200));  // rewritten three words on
    a.w.push_back(R(0x26, 16, 17, 16));
    a.w.push_back(R(0x26, 17, 16, 17));
    a.w.push_back(R(0x26, 16, 17, 16));
    a.w.push_back(addiu(24, 24, -1));
    a.w.push_back(bne(24, zero, (int32_t)loop - (int32_t)a.w.size() - 1));
    a.w.push_back(nop());
    return a.finish();
}
std::vector<uint8_t> store_into_run_uncached_program() { return store_into_run_program(0x20000000u); }

// One-run loops whose delay slot stores over the loop's own first word (a
// word that alternates), so each pass must run what the pass before wrote:
// to the word as the loop runs it, and through the 2 MiB mirror. The slot's
// store drops the page's marks just after the line's words were marked.
std::vector<uint8_t> slot_rewrites_its_loop_program() {
    Asm a;
    a.start(40);
    a.irq_on();
    for (const uint32_t alias : {0u, 0x00200000u}) {
        a.li(9, addiu(2, 2, 1));
        a.li(10, addiu(2, 2, 7));
        const size_t head = a.w.size() + 2;  // past the li below
        a.li(21, a.addr(head) + alias);
        a.w.push_back(addiu(2, 2, 3));  // rewritten by every pass's slot
        a.w.push_back(R(0x26, 9, 10, 9));  // swap r9 and r10
        a.w.push_back(R(0x26, 9, 10, 10));
        a.w.push_back(R(0x26, 9, 10, 9));
        a.w.push_back(addiu(24, 24, -1));
        a.w.push_back(bne(24, zero, (int32_t)head - (int32_t)a.w.size() - 1));
        a.w.push_back(sw(9, 0, 21));  // in the slot
        a.li(24, 40);
    }
    return a.finish();
}
std::vector<uint8_t> store_into_run_mirror_program() { return store_into_run_program(0x00200000u); }

// Routines written to fresh RAM outside the program's image (so no store to
// them is tracked) and called once each: each stores over its own next word
// but one (in the same cache line: the run covers both) and beside itself,
// while it runs for the first time.
std::vector<uint8_t> store_into_fresh_run_program() {
    Asm a;
    a.start(12);
    a.irq_on();
    a.li(21, 0x80030000u);  // where the next routine goes
    a.li(9, addiu(2, 2, 5));  // what the routine's store puts in
    const uint32_t routine[] = {addiu(2, 2, 1), sw(9, 12, 21), sw(2, 0x100, 21), addiu(2, 2, 100), jr(ra), nop()};
    const size_t loop = a.w.size();
    for (uint32_t k = 0; k < 6; ++k) {
        a.li(8, routine[k]);
        a.w.push_back(sw(8, (int32_t)(4 * k), 21));
    }
    a.w.push_back(jalr(ra, 21));
    a.w.push_back(nop());
    a.w.push_back(addiu(21, 21, 0x40));
    a.w.push_back(addiu(24, 24, -1));
    a.w.push_back(bne(24, zero, (int32_t)loop - (int32_t)a.w.size() - 1));
    a.w.push_back(nop());
    return a.finish();
}

// Faults in the middle of straight-line code (overflow, misaligned loads and
// stores) and loads in delay slots used at the target.
std::vector<uint8_t> faults_in_runs_program() {
    Asm a;
    a.start(6);
    a.irq_on();
    a.li(8, 0x7FFFFFF0u);
    const size_t loop = a.w.size();
    a.w.push_back(addiu(2, 2, 1));
    a.w.push_back(add(9, 8, 8));  // overflow
    a.w.push_back(addiu(3, 3, 1));
    a.w.push_back(lw(4, 2, 20));  // misaligned
    a.w.push_back(addu(5, 4, 3));
    a.w.push_back(beq(zero, zero, 1));
    a.w.push_back(lw(6, 20, 20));  // a load in the slot, used at the target
    a.w.push_back(addiu(6, 6, 1));
    a.w.push_back(addu(7, 6, 6));
    a.w.push_back(sw(6, 3, 20));  // misaligned store
    a.w.push_back(bne(zero, 8, 1));
    a.w.push_back(lh(12, 6, 20));  // a load in the slot, the target skipped
    a.w.push_back(addu(1, 6, 7));
    a.w.push_back(addu(1, 12, 1));
    a.w.push_back(addi(10, 8, 0x7FFF));  // overflow
    a.w.push_back(sh(7, 2, 20));
    a.w.push_back(addiu(24, 24, -1));
    a.w.push_back(bne(24, zero, (int32_t)loop - (int32_t)a.w.size() - 1));
    a.w.push_back(lb(11, 5, 20));
    return a.finish();
}

// Loads whose next instruction reads, writes, stores or branches on the
// loaded register (it must see the old value, or drop the loaded one), and
// loads whose next instruction does not.
std::vector<uint8_t> load_delay_program() {
    Asm a;
    a.start(6);
    a.irq_on();
    const size_t loop = a.w.size();
    a.w.push_back(lw(5, 4, 20));
    a.w.push_back(addu(6, 5, 5));  // reads the old r5
    a.w.push_back(lw(7, 8, 20));
    a.w.push_back(addiu(7, zero, 1));  // the load's value is lost
    a.w.push_back(lw(8, 12, 20));
    a.w.push_back(lw(8, 16, 20));  // the same register back to back
    a.w.push_back(lh(9, 18, 20));
    a.w.push_back(sw(9, 0x40, 20));  // stores the old r9
    a.w.push_back(lw(10, 20, 20));
    a.w.push_back(addu(11, 6, 7));  // blind to r10
    a.w.push_back(lbu(12, 21, 20));
    a.w.push_back(beq(12, zero, 1));  // branches on the old r12
    a.w.push_back(addu(13, 12, 10));
    // New values for the next time round (a load of what the register
    // holds already changes nothing).
    a.w.push_back(sw(6, 4, 20));
    a.w.push_back(sw(11, 8, 20));
    a.w.push_back(sw(13, 20, 20));
    a.w.push_back(addiu(24, 24, -1));
    a.w.push_back(bne(24, zero, (int32_t)loop - (int32_t)a.w.size() - 1));
    a.w.push_back(lw(14, 24, 20));
    a.w.push_back(addu(15, 14, 14));  // after the loop: the slot's load, read at once
    return a.finish();
}

// Stores of every width in straight-line code: to plain RAM (read back at
// once, of a register whose load is pending, in delay slots), over code that
// has run and beside it, to the run's own page, to the scratchpad, and with
// the cache isolated.
std::vector<uint8_t> stores_in_runs_program() {
    Asm a;
    a.start(7);
    a.irq_on();
    a.li(19, 0x1F800000u);
    a.li(21, a.addr(0x1400));  // the routine on its own page
    a.li(16, addiu(3, 3, 7));
    a.li(17, R(0x26, 3, 2, 3));
    a.li(22, 0x40010400u);  // SR with the cache isolated, interrupts off
    const size_t loop = a.w.size();
    a.w.push_back(lw(5, 0, 20));
    a.w.push_back(sw(5, 0x40, 20));  // the old r5
    a.w.push_back(sb(2, 0x45, 20));
    a.w.push_back(sh(3, 0x4A, 20));
    a.w.push_back(addu(2, 2, 5));
    a.w.push_back(sw(2, 0x50, 20));
    a.w.push_back(lw(6, 0x50, 20));  // what the run just stored
    a.w.push_back(addu(3, 3, 6));
    a.w.push_back(sw(16, 4, 21));  // over the routine, whose page has run
    a.w.push_back(sh(3, 0x62, 20));
    a.w.push_back(sw(3, 0x200, 21));  // data on the routine's page
    a.w.push_back(sb(2, 0x10, 19));  // scratchpad
    a.w.push_back(addiu(7, 7, 3));
    a.w.push_back(jal(a.addr(0x1400)));
    a.w.push_back(sw(3, 0x70, 20));  // in the slot
    a.w.push_back(nop());  // the store into the run's own page, below
    const size_t own = a.w.size() - 1;
    a.w.push_back(addu(8, 2, 3));
    a.w.push_back(lw(9, 0x4A, 20));
    a.w.push_back(mtc0(22, 12));
    a.w.push_back(sw(9, 0x100, 20));  // isolated: not to RAM
    a.w.push_back(sh(8, 0x104, 20));
    a.w.push_back(mtc0(23, 12));
    a.w.push_back(R(0x26, 16, 17, 16));  // swap r16 and r17
    a.w.push_back(R(0x26, 17, 16, 17));
    a.w.push_back(R(0x26, 16, 17, 16));
    a.w.push_back(sw(8, 0x80, 20));
    a.w.push_back(addiu(24, 24, -1));
    a.w.push_back(bne(24, zero, (int32_t)loop - (int32_t)a.w.size() - 1));
    a.w.push_back(sb(24, 0x84, 20));  // in the slot
    a.w.push_back(j(a.addr(0x1800)));
    a.w.push_back(nop());
    // The store into the run's own page: over the word after the next one.
    a.w[own] = sw(17, (int32_t)(4 * (own + 2) - 0x8000), 20);
    a.at(0x1400);
    a.w.push_back(addiu(2, 2, 3));
    a.w.push_back(addu(3, 3, 2));  // rewritten
    a.w.push_back(sb(3, 0x91, 20));
    a.w.push_back(jr(ra));
    a.w.push_back(sw(2, 0x90, 20));
    a.at(0x1800);
    return a.finish();
}

// The interrupt controller, SR and Cause changed between taken transfers,
// each change followed by calls: the timer's line masked and unmasked in
// I_MASK, acknowledged in I_STAT, interrupts off and back on in SR (the
// line, pending meanwhile, is taken at the next transfer), and a software
// interrupt raised in Cause while its mask bit is clear, then let through by
// an RFE (no check at that instruction) and cleared where it lands.
std::vector<uint8_t> irq_state_program() {
    Asm a;
    a.start(24);
    a.irq_on();  // r8 I_MASK's address, r9 its value, r23 SR
    a.li(19, 0x1F801070u);
    a.li(16, 0x40000100u);  // SR: software line 0 let through, interrupts off,
    a.li(18, 0x40000504u);  // then the same with the previous-enable bit for RFE
    a.li(17, 0x100u);  // Cause: software line 0
    a.li(22, 0x40000400u);  // SR: interrupts off
    const size_t leaf = 0x400;
    const size_t loop = a.w.size();
    auto call = [&](uint32_t slot) {
        a.w.push_back(jal(a.addr(leaf)));
        a.w.push_back(slot);
    };
    a.w.push_back(sw(zero, 4, 19));  // I_MASK = 0
    call(addiu(2, 2, 1));
    call(nop());
    a.w.push_back(sw(9, 4, 19));  // unmasked: a line raised meanwhile is taken at the next transfer
    call(addiu(3, 3, 1));
    a.w.push_back(mtc0(22, 12));  // interrupts off
    call(nop());
    call(lw(5, 0, 19));
    a.w.push_back(sw(zero, 0, 19));  // acknowledge the lines (what the handler would see)
    call(nop());
    a.w.push_back(mtc0(23, 12));  // back on
    call(addu(6, 5, 2));
    a.w.push_back(mtc0(17, 13));  // software line 0 while its mask bit is clear
    call(nop());
    a.w.push_back(mtc0(16, 12));  // its mask bit set, interrupts off
    call(nop());
    a.w.push_back(mtc0(18, 12));
    a.w.push_back(rfe());  // interrupts on without a check here: the next transfer takes it
    a.w.push_back(addiu(7, 7, 1));
    a.w.push_back(beq(zero, zero, 1));
    a.w.push_back(nop());
    a.w.push_back(nop());
    a.w.push_back(mtc0(zero, 13));  // where the handler returns: cleared
    a.w.push_back(mtc0(23, 12));
    a.loop_back(loop, 0x800);
    a.at(leaf);
    a.w.push_back(addiu(4, 4, 3));
    a.w.push_back(jr(ra));
    a.w.push_back(lw(10, 8, 20));
    a.at(0x800);
    return a.finish();
}

// Whole runs chained through calls and returns (the block loop follows them
// on its short way), with a line unmasked by the last store of a run whose
// successor is cached, and interrupts switched off and on by a run's last
// step before its transfer.
std::vector<uint8_t> whole_run_chain_program() {
    Asm a;
    a.start(300);
    a.irq_on();  // r8 I_MASK's address, r9 its value, r23 SR
    a.li(19, 0x1F801070u);
    a.li(22, 0x40000400u);  // SR: interrupts off
    const size_t leaf = 0x400, leaf2 = 0x440;
    const size_t loop = a.w.size();
    auto call = [&](size_t to, uint32_t slot) {
        a.w.push_back(jal(a.addr(to)));
        a.w.push_back(slot);
    };
    call(leaf, addiu(2, 2, 1));
    call(leaf2, nop());
    call(leaf, addu(3, 3, 2));
    a.w.push_back(sw(zero, 4, 19));  // masked
    call(leaf2, addiu(3, 3, 1));
    call(leaf, nop());
    a.w.push_back(addiu(6, 6, 5));
    a.w.push_back(sw(9, 4, 19));  // unmasked by the run's last store; the leaf's run is cached
    call(leaf, addu(6, 6, 3));
    a.w.push_back(mtc0(22, 12));
    call(leaf2, nop());
    a.w.push_back(mtc0(23, 12));
    call(leaf, nop());
    a.loop_back(loop, 0x800);
    a.at(leaf);
    a.w.push_back(addiu(4, 4, 3));
    a.w.push_back(addu(5, 5, 4));
    a.w.push_back(jr(ra));
    a.w.push_back(addiu(7, 7, 1));
    a.at(leaf2);
    a.w.push_back(addu(10, 10, 2));
    a.w.push_back(jr(ra));
    a.w.push_back(nop());
    a.at(0x800);
    return a.finish();
}

// Loops of one run and of two, followed from one run to the next without a
// return to the block loop: register work only; a loading slot (the next
// round starts with a load pending); a HI/LO read at the top that waits for
// the last round's multiply (the round stops partway); a load whose timing
// state differs at the end of each round from its start; stores to RAM; and
// rounds enough to cross the block's 4,096-step marks; calls to two routines
// whose runs take the same cache slot.
std::vector<uint8_t> run_loops_program() {
    Asm a;
    a.start(6);
    a.irq_on();
    const size_t loop = a.w.size();
    auto count = [&](uint32_t n) { a.li(2, n); };
    auto back = [&](size_t top) { return bne(2, zero, (int32_t)top - (int32_t)a.w.size() - 1); };
    count(40);
    size_t top = a.w.size();
    a.w.push_back(addiu(2, 2, -1));
    a.w.push_back(addu(3, 3, 2));
    a.w.push_back(back(top));
    a.w.push_back(R(0x26, 4, 4, 3));
    count(30);
    a.w.push_back(addu(13, 20, zero));
    top = a.w.size();
    a.w.push_back(addu(5, 5, 6));  // the old r6: the slot's load is still pending
    a.w.push_back(addiu(2, 2, -1));
    a.w.push_back(addiu(13, 13, 4));
    a.w.push_back(back(top));
    a.w.push_back(lw(6, 0, 13));  // a new word each round, pending at the top
    count(25);
    top = a.w.size();
    a.w.push_back(mflo(7));  // the last round's product
    a.w.push_back(mult(2, 3));
    a.w.push_back(addiu(2, 2, -1));
    a.w.push_back(back(top));
    a.w.push_back(addu(10, 10, 7));
    count(35);
    a.w.push_back(addu(13, 20, zero));
    top = a.w.size();
    a.w.push_back(lw(11, 0, 13));
    a.w.push_back(addiu(13, 13, 4));
    a.w.push_back(addiu(2, 2, -1));
    a.w.push_back(back(top));
    a.w.push_back(addu(12, 12, 11));
    count(20);
    a.w.push_back(addu(13, 20, zero));
    top = a.w.size();
    a.w.push_back(sw(2, 0x40, 13));
    a.w.push_back(sh(3, 0x42, 13));
    a.w.push_back(addiu(13, 13, 4));
    a.w.push_back(addiu(2, 2, -1));
    a.w.push_back(back(top));
    a.w.push_back(nop());
    count(30);
    top = a.w.size();  // two runs: a jump to the second, a branch back
    a.w.push_back(addiu(2, 2, -1));
    const size_t second = a.w.size() + 2;
    a.w.push_back(j(a.addr(second)));
    a.w.push_back(addu(14, 14, 2));
    a.w.push_back(R(0x26, 15, 15, 14));
    a.w.push_back(back(top));
    a.w.push_back(nop());
    count(1500);
    top = a.w.size();
    a.w.push_back(addiu(2, 2, -1));
    a.w.push_back(back(top));
    a.w.push_back(addu(16, 16, 2));
    // Calls to two routines 8 KiB apart, whose runs share a cache slot:
    // each call finds the other one there.
    const size_t leaf_a = 0x800, leaf_b = 0x1000, past = 0x1100;
    count(20);
    top = a.w.size();
    a.w.push_back(jal(a.addr(leaf_a)));
    a.w.push_back(addiu(2, 2, -1));
    a.w.push_back(jal(a.addr(leaf_b)));
    a.w.push_back(nop());
    a.w.push_back(back(top));
    a.w.push_back(nop());
    a.loop_back(loop, past);
    for (const size_t leaf : {leaf_a, leaf_b}) {
        a.at(leaf);
        a.w.push_back(addu(17, 17, 2));
        a.w.push_back(jr(ra));
        a.w.push_back(addiu(18, 18, 1));
    }
    a.at(past);
    return a.finish();
}

// Loops whose one run charges more than a clock batch holds (ten loads and
// the sums of their words; the loads before their uses, then after), so the
// run is cut where its first words fit a batch; a slot load pending at the
// top, and a timer that lands inside the loops.
std::vector<uint8_t> long_runs_program() {
    Asm a;
    a.start(5);
    a.irq_on();
    const size_t loop = a.w.size();
    for (const bool used_at_once : {false, true}) {
        a.li(2, 30);
        a.w.push_back(addu(13, 20, zero));
        const size_t top = a.w.size();
        for (uint32_t i = 0; i < 10; ++i) {
            a.w.push_back(lw(3 + i, 4 * i, 13));
            if (used_at_once) a.w.push_back(addu(14, 14, 3 + i));
        }
        if (!used_at_once)
            for (uint32_t i = 0; i < 10; ++i) a.w.push_back(addu(14, 14, 3 + i));
        a.w.push_back(addiu(2, 2, -1));
        a.w.push_back(bne(2, zero, (int32_t)top - (int32_t)a.w.size() - 1));
        a.w.push_back(lw(15, 44, 13));  // pending at the top
    }
    a.w.push_back(addu(16, 16, 15));
    a.loop_back(loop, a.w.size() + 5);  // on right past its jump
    return a.finish();
}

// Transfers whose delay slot loads, stores, multiplies or divides: to RAM,
// through the link the transfer writes, into the link, a slot load the
// target's first step reads the old value over, results waited for at the
// target, a byte loop storing in its slot, and slots to the scratchpad (the
// link the transfer wrote is then the exact step's again).
std::vector<uint8_t> slot_loads_stores_program() {
    Asm a;
    a.start(40);
    a.irq_on();
    a.li(19, 0x1F800000u);
    const size_t leaf = 0x400, leaf_r10 = 0x440, leaf_ra = 0x480, leaf_r16 = 0x4C0;
    a.li(11, a.addr(leaf_r10));
    a.li(15, a.addr(leaf_ra));
    const size_t loop = a.w.size();
    a.w.push_back(jal(a.addr(leaf)));
    a.w.push_back(sw(3, 0x10, 20));
    a.w.push_back(jal(a.addr(leaf)));
    a.w.push_back(lw(3, 0x14, 20));  // the leaf's first step reads the old r3
    a.w.push_back(jalr(10, 11));
    a.w.push_back(lw(12, 0, 10));  // through the link: the word after the slot
    a.w.push_back(jalr(10, 11));
    a.w.push_back(addi(13, 10, 4));
    a.w.push_back(bltzal(zero, 2));  // not taken; links
    a.w.push_back(sh(31, 0x22, 20));
    a.w.push_back(I(0x01, zero, 17, 2));  // BGEZAL, taken
    a.w.push_back(lw(31, 0x18, 20));  // into the link
    a.w.push_back(nop());
    a.w.push_back(addu(14, 31, 14));  // the old r31, the link
    a.w.push_back(addu(14, 31, 14));
    a.w.push_back(jal(a.addr(leaf)));
    a.w.push_back(sb(2, 0x10, 19));  // scratchpad
    a.w.push_back(jalr(31, 15));
    a.w.push_back(lw(4, 0, 19));
    a.li(16, a.addr(leaf_r16));
    a.w.push_back(jalr(16, 16));  // its target read from the register it links to
    a.w.push_back(lw(4, 4, 19));
    a.w.push_back(bne(8, zero, 1));  // the divide's zero test, the divide in its slot
    a.w.push_back(mips::div(5, 9));
    a.w.push_back(nop());
    a.w.push_back(mflo(17));  // waits at the target
    a.w.push_back(beq(zero, zero, 1));
    a.w.push_back(mult(5, 6));
    a.w.push_back(nop());
    a.w.push_back(mfhi(18));
    a.w.push_back(jal(a.addr(leaf)));
    a.w.push_back(R(0x19, 6, 17, 0));  // MULTU
    a.w.push_back(mflo(26));
    a.w.push_back(addu(18, 18, 26));
    a.li(21, kvtest::kCodeBase + 0x8040u);
    a.li(22, kvtest::kCodeBase + 0x8060u);
    const size_t bytes = a.w.size();
    a.w.push_back(addiu(21, 21, 1));
    a.w.push_back(bne(21, 22, (int32_t)bytes - (int32_t)a.w.size() - 1));
    a.w.push_back(sb(24, -1, 21));
    a.w.push_back(addiu(24, 24, -1));
    a.w.push_back(bne(24, zero, (int32_t)loop - (int32_t)a.w.size() - 1));
    a.w.push_back(sh(24, 0x30, 20));
    a.w.push_back(j(a.addr(0x800)));
    a.w.push_back(nop());
    a.at(leaf);
    a.w.push_back(addu(5, 5, 3));
    a.w.push_back(jr(ra));
    a.w.push_back(addiu(2, 2, 1));
    a.at(leaf_r10);
    a.w.push_back(addu(6, 6, 12));
    a.w.push_back(jr(10));
    a.w.push_back(lw(7, 0x24, 20));
    a.at(leaf_ra);
    a.w.push_back(addu(6, 6, 4));
    a.w.push_back(jr(ra));
    a.w.push_back(sw(6, 0x28, 20));
    a.at(leaf_r16);
    a.w.push_back(addu(6, 6, 16));
    a.w.push_back(jr(16));
    a.w.push_back(nop());
    a.at(0x800);
    return a.finish();
}

// MULT/DIV results read at every distance (the wait from 0 to the whole
// latency, over a pending load, in a delay slot), operands that change the
// multiply's latency each time round, the divide's special cases; a short
// timer period puts deadlines inside the waits.
std::vector<uint8_t> muldiv_waits_program() {
    Asm a;
    a.start(30);
    a.irq_on();
    a.li(8, 0x00012345u);
    a.li(9, 0xFFFF8001u);
    a.li(10, 0x80000000u);
    a.li(11, 0xFFFFFFFFu);
    const size_t loop = a.w.size();
    a.w.push_back(mult(8, 9));
    a.w.push_back(mflo(1));  // waits almost the whole latency
    a.w.push_back(R(0x19, 9, 8, 0));  // MULTU
    a.w.push_back(addu(2, 1, 8));
    a.w.push_back(addu(3, 2, 9));
    a.w.push_back(mfhi(2));
    a.w.push_back(mips::div(8, 9));
    for (uint32_t i = 0; i < 5; ++i) a.w.push_back(addiu(4, 4, (int32_t)i));
    a.w.push_back(mflo(3));
    a.w.push_back(mfhi(4));  // no wait left
    a.w.push_back(mips::div(10, 11));  // 0x80000000 / -1
    a.w.push_back(lw(12, 4, 20));
    a.w.push_back(mflo(5));  // the wait covers the pending load
    a.w.push_back(addu(6, 12, 5));
    a.w.push_back(mips::div(10, 11));
    a.w.push_back(lw(12, 8, 20));
    a.w.push_back(addu(6, 6, 1));  // the load's slot
    a.w.push_back(mflo(5));  // the wait covers what is left of the load's
    a.w.push_back(addu(6, 12, 5));
    a.w.push_back(divu(8, 0));  // by zero
    a.w.push_back(R(0x11, 6, 0, 0));  // MTHI: the result still waits
    a.w.push_back(mfhi(7));
    a.w.push_back(mips::div(9, 0));
    a.w.push_back(mflo(13));
    a.w.push_back(R(0x26, 8, 1, 8));  // new operands: other latencies
    a.w.push_back(sll(9, 9, 3));
    a.w.push_back(R(0x26, 9, 3, 9));
    a.w.push_back(sw(1, 0x40, 20));
    a.w.push_back(mult(9, 8));
    a.w.push_back(mflo(0));  // a wait into r0
    a.w.push_back(lw(16, 4, 20));
    a.w.push_back(R(0x19, 16, 8, 0));  // MULTU reading the loaded register in its delay
    a.w.push_back(mfhi(17));
    a.w.push_back(mult(9, 8));
    a.w.push_back(addiu(24, 24, -1));
    a.w.push_back(bne(24, zero, (int32_t)loop - (int32_t)a.w.size() - 1));
    a.w.push_back(mflo(14));  // in the slot
    a.w.push_back(mfhi(15));
    return a.finish();
}

// GTE moves, commands and their waits, LWC2/SWC2 and SWL/SWR at every
// offset: to plain RAM, over code that has run and beside it, to the
// scratchpad, to I/O lanes, in a delay slot, with the cache isolated and
// with COP2 disabled.
std::vector<uint8_t> gte_and_unaligned_program() {
    Asm a;
    a.start(9);
    a.irq_on();
    a.li(19, 0x1F800000u);  // scratchpad
    a.li(18, 0x1F801100u);  // timer 0 (the clock's stand-in device runs the timers here)
    a.li(21, a.addr(0x1400));  // a routine whose page has run
    a.li(16, addiu(3, 3, 7));  // the routine's second word, stored over itself
    a.li(22, 0x40010400u);  // SR with the cache isolated, interrupts off
    a.li(17, 0x00000400u);  // SR with COP2 off
    a.li(8, 0x00400020u);
    a.li(9, 0x00000100u);
    a.w.push_back(ctc2(9, 26));  // H
    a.w.push_back(ctc2(9, 0));  // rotation
    a.w.push_back(ctc2(9, 2));
    a.w.push_back(ctc2(9, 4));
    a.w.push_back(jal(a.addr(0x1410)));  // runs once: its marks stay until a store drops them
    a.w.push_back(nop());
    const size_t loop = a.w.size();
    a.w.push_back(mtc2(8, 0));
    a.w.push_back(mtc2(9, 1));
    a.w.push_back(0x4A180001u);  // RTPS
    a.w.push_back(mfc2(1, 14));  // waits for it
    a.w.push_back(0x4A180001u);
    a.w.push_back(mtc2(9, 1));  // waits for the command before it
    a.w.push_back(0x4B400006u);  // NCLIP right behind it: waits too
    a.w.push_back(ctc2(9, 26));  // and a control move behind that
    a.w.push_back(cfc2(6, 26));
    for (uint32_t k = 0; k < 4; ++k) {
        a.w.push_back(swl(1, (int32_t)(0x40 + 5 * k), 20));
        a.w.push_back(swr(8, (int32_t)(0x50 + 3 * k), 20));
    }
    a.w.push_back(I(0x32, 20, 2, 0x40));  // LWC2 into VZ0 (the SWL/SWR result)
    a.w.push_back(I(0x32, 19, 3, 0x10));  // LWC2 from the scratchpad
    a.w.push_back(0x4A280030u);  // RTPT
    a.w.push_back(I(0x3A, 20, 14, 0x60));  // SWC2 waits for it
    a.w.push_back(I(0x3A, 19, 13, 0x10));
    a.w.push_back(I(0x3A, 20, 12, 0x66));  // misaligned
    a.w.push_back(0x4B400006u);  // NCLIP
    a.w.push_back(mfc2(3, 24));
    a.w.push_back(addu(8, 8, 3));
    a.w.push_back(swr(16, 4, 21));  // whole words over code that has run
    a.w.push_back(swl(16, 7, 21));
    a.w.push_back(swl(3, 0x201, 21));  // data on the routine's page
    a.w.push_back(swr(3, 0x206, 21));
    a.w.push_back(swl(1, 2, 19));  // scratchpad
    a.w.push_back(swr(1, 1, 18));  // I/O lanes
    a.w.push_back(swl(1, 9, 18));
    a.w.push_back(jal(a.addr(0x1400)));
    a.w.push_back(swl(2, 0x71, 20));  // in the slot
    a.w.push_back(mtc0(22, 12));
    a.w.push_back(swl(8, 0x102, 20));  // isolated: not to RAM
    a.w.push_back(swr(8, 0x107, 20));
    a.w.push_back(mtc0(17, 12));
    a.w.push_back(I(0x32, 20, 1, 0x40));  // COP2 unusable
    a.w.push_back(mfc2(4, 14));
    a.w.push_back(0x4A180001u);
    a.w.push_back(mtc0(23, 12));
    a.w.push_back(addiu(24, 24, -1));
    a.w.push_back(bne(24, zero, (int32_t)loop - (int32_t)a.w.size() - 1));
    a.w.push_back(mfc2(5, 13));  // in the slot
    a.w.push_back(j(a.addr(0x1800)));
    a.w.push_back(nop());
    a.at(0x1400);
    a.w.push_back(addiu(2, 2, 3));
    a.w.push_back(addiu(3, 3, 7));  // stored over itself
    a.w.push_back(jr(ra));
    a.w.push_back(swr(2, 0x75, 20));
    a.at(0x1410);
    a.w.push_back(addiu(4, 4, 1));
    a.w.push_back(jr(ra));
    a.w.push_back(nop());
    a.at(0x1800);
    return a.finish();
}

// The steps right after loads (HI/LO moves of the loaded register, a merge,
// the loaded register read and rewritten, loads addressed by it or into
// it), plain stores before a fault
// further on, and a store in a delay slot.
std::vector<uint8_t> steps_after_loads_program() {
    Asm a;
    a.start(8);
    a.irq_on();
    a.li(8, 0x7FFFFFF0u);
    const size_t loop = a.w.size();
    a.w.push_back(addu(3, 2, 3));
    a.w.push_back(sw(3, 0x20, 20));
    a.w.push_back(sh(3, 0x24, 20));
    a.w.push_back(addiu(2, 2, 100));
    a.w.push_back(lw(5, 0x20, 20));  // what was just stored
    a.w.push_back(R(0x11, 5, 0, 0));  // MTHI: the old r5
    a.w.push_back(lw(6, 0x24, 20));
    a.w.push_back(lwl(6, 0x2B, 20));  // merges with the pending value
    a.w.push_back(lw(7, 0x28, 20));
    a.w.push_back(addu(7, 7, 7));  // reads the old r7; the load's value is lost
    a.w.push_back(lw(9, 0x2C, 20));
    a.w.push_back(R(0x13, 9, 0, 0));  // MTLO: the old r9
    a.w.push_back(sw(6, 0x2C, 20));
    a.w.push_back(add(10, 8, 2));  // overflows once r2 has grown
    a.w.push_back(sh(7, 0x21, 20));  // misaligned
    a.w.push_back(addiu(24, 24, -1));
    a.w.push_back(bne(24, zero, (int32_t)loop - (int32_t)a.w.size() - 1));
    a.w.push_back(sw(7, 0x28, 20));  // in the slot
    a.w.push_back(mfhi(11));
    a.w.push_back(mflo(12));
    // Loads right after loads, in a loop short enough to run on the local
    // cycle sum.
    a.w.push_back(sw(20, 0x30, 20));  // a pointer to load
    a.li(16, 8);
    const size_t loads = a.w.size();
    a.w.push_back(addiu(13, 20, 0x10));
    a.w.push_back(addiu(15, 15, 1));
    a.w.push_back(lw(13, 0x30, 20));
    a.w.push_back(lw(14, 0, 13));  // addressed by the old r13
    a.w.push_back(lw(15, 0x34, 20));
    a.w.push_back(lw(15, 0x38, 20));  // the same register back to back
    a.w.push_back(addu(1, 15, 15));  // the value before both
    a.w.push_back(addiu(16, 16, -1));
    a.w.push_back(bne(16, zero, (int32_t)loads - (int32_t)a.w.size() - 1));
    a.w.push_back(addu(2, 14, 1));
    return a.finish();
}

// Register steps into r0 (which change nothing), right after loads that
// armed and in a slot; a trapping form into r0; stores of every width ahead
// of one into the same run.
std::vector<uint8_t> r0_steps_program() {
    Asm a;
    a.start(8);
    a.irq_on();
    a.li(8, 0x7FFFFFF0u);
    a.li(16, addiu(3, 3, 7));
    a.li(17, R(0x26, 2, 24, 3));
    const size_t loop = a.w.size();
    a.li(21, a.addr(loop + 16));  // the word after the store into the run
    a.w.push_back(lw(5, 0x20, 20));
    a.w.push_back(addu(0, 5, 5));  // reads the old r5
    a.w.push_back(addu(3, 5, 3));
    a.w.push_back(lw(6, 0x24, 20));
    a.w.push_back(sll(0, 6, 3));
    a.w.push_back(lui(0, 0x1234));
    a.w.push_back(ori(0, 6, 0x55));
    a.w.push_back(slt(0, 3, 6));
    a.w.push_back(add(0, 8, 2));  // overflows once r2 has grown
    a.w.push_back(addiu(2, 2, 0x100));
    a.w.push_back(sb(3, 0x40, 20));
    a.w.push_back(sh(3, 0x42, 20));
    a.w.push_back(sw(6, 0x44, 20));
    a.w.push_back(sw(16, 0, 21));
    a.w.push_back(addiu(3, 3, 1));  // rewritten by the store before it
    a.w.push_back(R(0x26, 16, 17, 16));  // the next pass stores the other word
    a.w.push_back(R(0x26, 17, 16, 17));
    a.w.push_back(R(0x26, 16, 17, 16));
    a.w.push_back(addiu(24, 24, -1));
    a.w.push_back(bne(24, zero, (int32_t)loop - (int32_t)a.w.size() - 1));
    a.w.push_back(addu(0, 3, 6));  // in the slot
    a.w.push_back(sw(3, 0x48, 20));
    a.w.push_back(sw(2, 0x4C, 20));
    return a.finish();
}

// Poll loops as a BIOS or a title writes them, over I_STAT or I_MASK with a
// timeout counter, for poll skip: each waits on the timer's line (6) or only
// counts, `loops` times, acknowledging the line after each wait, and leaves
// its counters in the data area.
enum class Poll {
    kDownToZero,  // the timeout counts down, tested against zero before the read (a vblank wait)
    kUpToLimit,  // the timeout counts up against a limit (SLTI)
    kMaskOnly,  // I_MASK, which nothing changes: only the counter ends it (step 3)
    kEvenStep,  // the same counting down by 2
};
std::vector<uint8_t> poll_program(Poll kind, bool irq_on, uint32_t timeout) {
    Asm a;
    a.start(12);
    a.li(16, 0x1F801000u);
    a.li(8, 0x1F801074u);
    a.li(9, 0x41u);
    a.w.push_back(sw(9, 0, 8));
    a.li(23, irq_on ? 0x40000401u : 0x40000400u);  // IEc on or off
    a.w.push_back(mtc0(23, 12));
    const size_t outer = a.w.size();
    // The timeout grows and shrinks with the pass, so some waits run out.
    a.w.push_back(sll(3, 24, 2));
    a.w.push_back(addiu(3, 3, (int32_t)timeout));
    auto andi = [](uint32_t t, uint32_t s, uint32_t v) { return I(0x0C, s, t, v); };
    auto slti = [](uint32_t t, uint32_t s, uint32_t v) { return I(0x0A, s, t, v); };
    switch (kind) {
        case Poll::kDownToZero: {
            a.w.push_back(beq(zero, zero, 3));  // into the read
            a.w.push_back(nop());
            const size_t head = a.w.size();
            a.w.push_back(beq(3, zero, 6));  // timed out
            a.w.push_back(addiu(2, zero, -2));
            a.w.push_back(lw(2, 0x70, 16));
            a.w.push_back(nop());
            a.w.push_back(andi(2, 2, 0x40));
            a.w.push_back(beq(2, zero, (int32_t)head - (int32_t)a.w.size() - 1));
            a.w.push_back(addiu(3, 3, -1));
            break;
        }
        case Poll::kUpToLimit: {
            a.w.push_back(addu(3, zero, zero));
            const size_t head = a.w.size();
            a.w.push_back(lw(2, 0x70, 16));
            a.w.push_back(nop());
            a.w.push_back(andi(2, 2, 0x40));
            a.w.push_back(bne(2, zero, 4));
            a.w.push_back(addiu(3, 3, 1));
            a.w.push_back(slti(11, 3, timeout));
            a.w.push_back(bne(11, zero, (int32_t)head - (int32_t)a.w.size() - 1));
            a.w.push_back(nop());
            break;
        }
        case Poll::kMaskOnly:
        case Poll::kEvenStep: {
            const int32_t step = kind == Poll::kMaskOnly ? 3 : 2;
            a.w.push_back(sll(11, 3, step == 3 ? 1 : 0));
            a.w.push_back(addu(3, 3, 11));  // a multiple of the step
            const size_t head = a.w.size();
            a.w.push_back(lw(2, 0x74, 16));
            a.w.push_back(addiu(3, 3, -step));
            a.w.push_back(bne(3, zero, (int32_t)head - (int32_t)a.w.size() - 1));
            a.w.push_back(andi(12, 2, 0x41));
            break;
        }
    }
    // What the wait left: its counter and its last read, then the line
    // acknowledged.
    a.w.push_back(sw(3, 0x80, 20));
    a.w.push_back(sw(2, 0x84, 20));
    a.w.push_back(addiu(9, zero, ~0x40));
    a.w.push_back(sw(9, 0x70, 16));
    a.w.push_back(addiu(24, 24, -1));
    a.w.push_back(bne(24, zero, (int32_t)outer - (int32_t)a.w.size() - 1));
    a.w.push_back(nop());
    return a.finish();
}

// Poll loops over GPUSTAT and the root counters, for poll skip: `loops`
// waits, each leaving its count of iterations and its last read in the data
// area. The GPU is in 480-line interlace, where GPUSTAT bit 31 rises inside
// the frame; the counters run free (timer 0 on the system clock, timer 1 on
// lines, timer 2 at a eighth), targets unset.
enum class DevicePoll {
    kGpustatBit31,  // while bit 31 is set, then until it is again, or a timeout
    kGpustatReady,  // until bit 27 (VRAM ready to send) is set, which it never is: a timeout ends it
    kTimerValue,  // until the counter has moved `wait` ticks past its first read
    kTimerReached,  // mode reads until the reached-target flag (the target at `wait`, reset on it)
};
std::vector<uint8_t> device_poll_program(DevicePoll kind, uint32_t timer, uint32_t wait) {
    Asm a;
    a.start(10);
    a.li(16, 0x1F801000u);
    a.w.push_back(mtc0(zero, 12));  // interrupts off: the skip may run
    a.li(9, 0x08000024u);  // GP1(08): 480 lines, interlaced
    a.w.push_back(sw(9, 0x814, 16));
    const uint32_t t = 0x100 + 0x10 * timer;
    const uint32_t modes[3] = {0x000, 0x100, 0x200};
    a.li(9, wait);
    a.w.push_back(sw(9, (int32_t)t + 8, 16));  // the target
    a.li(9, modes[timer] | (kind == DevicePoll::kTimerReached ? 0x8u : 0u));
    a.w.push_back(sw(9, (int32_t)t + 4, 16));
    auto andi = [](uint32_t rt, uint32_t rs, uint32_t v) { return I(0x0C, rs, rt, v); };
    auto sltiu = [](uint32_t rt, uint32_t rs, uint32_t v) { return I(0x0B, rs, rt, v); };
    auto subu = [](uint32_t d, uint32_t s2, uint32_t t2) { return R(0x23, s2, t2, d); };
    const size_t outer = a.w.size();
    a.w.push_back(addu(3, zero, zero));
    switch (kind) {
        case DevicePoll::kGpustatBit31: {
            // While it is set (BLTZ back), then until it rises again.
            a.li(4, 200000);  // a timeout, should the bit never move
            for (const bool set : {true, false}) {
                const size_t head = a.w.size();
                a.w.push_back(lw(2, 0x814, 16));
                a.w.push_back(addiu(4, 4, -1));
                a.w.push_back(beq(4, zero, 3));
                a.w.push_back(addiu(3, 3, 1));
                const int32_t back = (int32_t)head - (int32_t)a.w.size() - 1;
                a.w.push_back(set ? regimm(2, 0, back) : bgez(2, back));
                a.w.push_back(nop());
            }
            break;
        }
        case DevicePoll::kGpustatReady: {
            a.li(4, 3000);
            const size_t head = a.w.size();
            a.w.push_back(lw(2, 0x814, 16));
            a.w.push_back(addiu(4, 4, -1));
            a.w.push_back(R(0x02, 0, 2, 2, 16));  // srl 16: bit 27 to bit 11
            a.w.push_back(andi(2, 2, 0x0800));
            a.w.push_back(bne(2, zero, 3));
            a.w.push_back(addiu(3, 3, 1));
            a.w.push_back(bne(4, zero, (int32_t)head - (int32_t)a.w.size() - 1));
            a.w.push_back(nop());
            break;
        }
        case DevicePoll::kTimerValue: {
            a.w.push_back(lhu(4, (int32_t)t, 16));
            a.w.push_back(nop());
            const size_t head = a.w.size();
            a.w.push_back(lhu(2, (int32_t)t, 16));
            a.w.push_back(nop());
            a.w.push_back(subu(11, 2, 4));
            a.w.push_back(sltiu(11, 11, wait));
            a.w.push_back(bne(11, zero, (int32_t)head - (int32_t)a.w.size() - 1));
            a.w.push_back(addiu(3, 3, 1));
            break;
        }
        case DevicePoll::kTimerReached: {
            const size_t head = a.w.size();
            a.w.push_back(lw(2, (int32_t)t + 4, 16));
            a.w.push_back(nop());
            a.w.push_back(andi(2, 2, 0x800));
            a.w.push_back(beq(2, zero, (int32_t)head - (int32_t)a.w.size() - 1));
            a.w.push_back(addiu(3, 3, 1));
            break;
        }
    }
    a.w.push_back(sw(3, 0x80, 20));
    a.w.push_back(sw(2, 0x84, 20));
    a.w.push_back(addiu(24, 24, -1));
    a.w.push_back(bne(24, zero, (int32_t)outer - (int32_t)a.w.size() - 1));
    a.w.push_back(nop());
    return a.finish();
}

// A title's cull test on its own page: the outer loop (page 0) calls a
// routine on the next page whose SLTI x, 320 and the SLTI n, 320 inside its
// I_STAT poll (interrupts masked: poll skip would take it; n counts through
// 320 to 400) are widescreen sites, x moving through 320 as the passes go;
// the results go to the data area.
constexpr uint32_t kSitedRoutine = 0x400;  // words: the second page
std::vector<uint8_t> sited_page_program() {
    Asm a;
    auto slti = [](uint32_t t, uint32_t s, int32_t v) { return I(0x0A, s, t, (uint32_t)v); };
    auto andi = [](uint32_t t, uint32_t s, uint32_t v) { return I(0x0C, s, t, v); };
    a.start(48);
    a.irq_on();
    a.li(16, 0x1F801000u);
    const size_t outer = a.w.size();
    a.w.push_back(sll(4, 24, 1));
    a.w.push_back(addiu(4, 4, 270));  // x: 366 down to 272
    a.w.push_back(jal(a.addr(kSitedRoutine)));
    a.w.push_back(addiu(3, 24, 250));  // the poll's start count, in the slot
    a.w.push_back(sll(5, 24, 3));
    a.w.push_back(addu(5, 5, 20));
    a.w.push_back(sw(2, 0x100, 5));
    a.w.push_back(sw(3, 0x104, 5));
    a.w.push_back(addiu(24, 24, -1));
    a.w.push_back(bne(24, zero, (int32_t)outer - (int32_t)a.w.size() - 1));
    a.w.push_back(nop());
    const size_t end = a.w.size();
    a.w.push_back(j(0));  // patched below: past the routine
    a.w.push_back(nop());
    a.at(kSitedRoutine);
    a.w.push_back(slti(2, 4, 320));  // site
    a.w.push_back(lw(6, 0, 20));
    a.w.push_back(addu(6, 6, 2));
    a.w.push_back(sw(6, 0, 20));
    a.w.push_back(mtc0(zero, 12));  // the poll runs masked, as a skippable one does
    const size_t head = a.w.size();
    a.w.push_back(lw(7, 0x70, 16));
    a.w.push_back(addiu(3, 3, 1));
    a.w.push_back(slti(11, 3, 320));  // site: counts the passes below the widened bound
    a.w.push_back(addu(14, 14, 11));
    a.w.push_back(slti(12, 3, 400));
    a.w.push_back(bne(12, zero, (int32_t)head - (int32_t)a.w.size() - 1));
    a.w.push_back(andi(7, 7, 0x40));
    a.w.push_back(sw(14, 4, 20));
    a.w.push_back(mtc0(23, 12));
    a.w.push_back(jr(ra));
    a.w.push_back(addiu(9, zero, ~0x40));
    const size_t out = a.w.size();
    a.w[end] = j(a.addr(out));
    return a.finish();
}

// Spin waits between stores and I/O reads: each pass stores, reads I_STAT,
// then counts a register down to zero in a two-word loop (what idle skip
// jumps over), the timer's interrupts landing anywhere.
std::vector<uint8_t> spin_wait_program() {
    Asm a;
    a.start(24);
    a.irq_on();
    a.li(16, 0x1F801000u);
    const size_t outer = a.w.size();
    a.w.push_back(sw(24, 0x40, 20));
    a.w.push_back(lw(7, 0x70, 16));
    a.w.push_back(sll(3, 24, 7));
    a.w.push_back(addiu(3, 3, 900));
    const size_t spin = a.w.size();
    a.w.push_back(addiu(3, 3, -1));
    a.w.push_back(bne(3, zero, (int32_t)spin - (int32_t)a.w.size() - 1));
    a.w.push_back(nop());
    a.w.push_back(addu(6, 6, 7));
    a.w.push_back(addiu(24, 24, -1));
    a.w.push_back(bne(24, zero, (int32_t)outer - (int32_t)a.w.size() - 1));
    a.w.push_back(nop());
    return a.finish();
}

class InterpBlockPath : public ::testing::Test {
  protected:
    void SetUp() override {
        rom = kvtest::read_file(block_fixture_path("bootrom.rom"));
        ASSERT_FALSE(rom.empty());
    }
    std::vector<uint8_t> rom;
};

// One program by the step, by the block path, and by the block path with
// poll skip, each starting the block entries' periodic poll count from zero
// (it counts across sessions); `iterations` are those the skip skipped.
struct SkipRuns {
    PathRun step, plain, skipped;
    uint64_t iterations = 0;
};
SkipRuns run_with_and_without_skip(const std::vector<uint8_t>& rom, const std::vector<uint8_t>& exe,
                                   const kvtest::SessionOptions& opt) {
    SkipRuns out;
    const int32_t old = psx_poll_skip_set(0);
    dirty_ram_irq_ambient_resync_after_restore();
    out.step = run(0, rom, exe, opt);
    dirty_ram_irq_ambient_resync_after_restore();
    out.plain = run(1, rom, exe, opt);
    psx_poll_skip_set(1);
    PsxPollSkipStats s0, s1;
    psx_poll_skip_stats(&s0);
    dirty_ram_irq_ambient_resync_after_restore();
    out.skipped = run(1, rom, exe, opt);
    psx_poll_skip_stats(&s1);
    psx_poll_skip_set(old);
    out.iterations = s1.iterations - s0.iterations;
    return out;
}

}  // namespace

TEST_F(InterpBlockPath, EveryFixtureProgramMatchesTheStep) {
    struct Case {
        const char* exe;
        uint32_t timer_period;
        uint32_t arg;
        uint64_t min_insns;
    };
    const Case cases[] = {
        {"interp_suite.exe", 0, 0, 100000},
        {"interp_suite.exe", 10000, 0, 100000},
        {"interp_suite.exe", 613, 0, 100000},
        {"bench_mix.exe", 0, 6, 10000},
        {"bench_mix.exe", 977, 12, 10000},
        {"bench_mix.exe", 20000, 40, 10000},
        // Helpers called from many sites and a jump table: each run is
        // entered with many timing states, whose summaries it keeps.
        {"bench_sites.exe", 0, 3, 10000},
        {"bench_sites.exe", 613, 5, 10000},
        {"tiny.exe", 0, 0, 50},
        // I_STAT and RAM loads with each kind of delay slot, timed by the
        // guest: the device load's slot costs the same on both paths.
        {"device_loads.exe", 0, 0, 5000},
        {"device_loads.exe", 211, 8, 500},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> exe = kvtest::read_file(block_fixture_path(c.exe));
        ASSERT_FALSE(exe.empty()) << c.exe;
        kvtest::SessionOptions opt;
        opt.arm_timer = c.timer_period != 0;
        opt.timer_period = c.timer_period;
        opt.program_arg = c.arg;
        std::string what = std::string(c.exe) + " timer " + std::to_string(c.timer_period);
        const uint64_t linked = interp_detail::g_run_cache.linked, resumed = interp_detail::g_run_cache.resumed;
        const uint64_t linked_in = interp_detail::g_run_cache.linked_in;
        const uint64_t committed = interp_detail::g_run_cache.waits_committed;
        const uint64_t read_tails = interp_detail::g_run_cache.tails[0];
        PathRun a = expect_same(rom, exe, opt, what.c_str());
        EXPECT_GT(a.res.insns, c.min_insns) << what;
        if (c.timer_period) { EXPECT_GT(a.trail.size(), 1u) << what; }
        if (std::strcmp(c.exe, "bench_sites.exe") == 0) {
            // Its follows took linked summaries and its waits past the open
            // batch went to the clock in the quick steps, as did its GTE
            // reads while the GTE was busy (the run's rest timed from
            // there); with the timer's deadline
            // near, the GTE waits and HI/LO stalls that could not caught up
            // from the points kept before them.
            EXPECT_GT(interp_detail::g_run_cache.linked, linked) << what;
            // A helper's return to each caller in turn: linked from the link
            // its caller's run keeps.
            EXPECT_GT(interp_detail::g_run_cache.linked_in, linked_in) << what;
            EXPECT_GT(interp_detail::g_run_cache.waits_committed, committed) << what;
            EXPECT_GT(interp_detail::g_run_cache.tails[0], read_tails) << what;
            if (c.timer_period) { EXPECT_GT(interp_detail::g_run_cache.resumed, resumed) << what; }
        }
    }
}

// A store observer (the debug server's write trace) that raises a follow
// switch partway through a run of linked follows: the quick steps skip the
// switches' test between follows only while no observer can run, so no
// follow links past the store.
uint32_t g_raise_stores;
uint64_t g_raise_linked;
void raise_a_switch_at_a_store(uint32_t, uint32_t, uint32_t, uint8_t) {
    if (++g_raise_stores != 1500) return;
    interp_transfer_watch(INTERP_WATCH_VSYNC, true);  // no VSync query is set: only the follows see it
    g_raise_linked = interp_detail::g_run_cache.linked;
}

TEST_F(InterpBlockPath, AStoreObserverThatRaisesAFollowSwitchEndsTheLinkedFollowsAtItsStore) {
    std::vector<uint8_t> exe = kvtest::read_file(block_fixture_path("bench_sites.exe"));
    ASSERT_FALSE(exe.empty());
    kvtest::SessionOptions opt;
    opt.program_arg = 3;
    static const PsxBusWriteTraceOps ops{raise_a_switch_at_a_store};
    for (const bool tracked : {false, true}) {
        const char* what = tracked ? "tracking form" : "plain form";
        pgxp_set_enabled(tracked ? 1 : 0);
        g_raise_stores = 0;
        const uint64_t linked0 = interp_detail::g_run_cache.linked;
        ASSERT_TRUE(psx_bus_attach_write_trace(&ops));
        PathRun a = run(1, rom, exe, opt);
        psx_bus_attach_write_trace(nullptr);
        interp_transfer_watch(INTERP_WATCH_VSYNC, false);
        pgxp_set_enabled(0);
        ASSERT_TRUE(a.res.ok) << what << ": " << a.res.error;
        ASSERT_GT(g_raise_stores, 1500u) << what;
        EXPECT_GT(g_raise_linked, linked0 + 100) << what << ": the follows linked before the store";
        EXPECT_EQ(interp_detail::g_run_cache.linked, g_raise_linked)
            << what << ": a follow linked after the switch was up";
    }
}

TEST_F(InterpBlockPath, RandomStreamsMatchTheStep) {
    uint64_t deliveries = 0, exceptions = 0;
    const uint64_t slot_transfers = g_dirty_ram_aborts;  // counts each transfer in a delay slot
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        std::vector<uint8_t> exe = random_program(seed);
        kvtest::SessionOptions opt;
        opt.arm_timer = true;
        opt.timer_period = 61 + seed * 37;
        std::string what = "seed " + std::to_string(seed);
        PathRun a = expect_same(rom, exe, opt, what.c_str());
        deliveries += a.trail.size() - 1;
        exceptions += a.res.exc_count;
        if (HasFailure()) break;
    }
    // The streams exercised what they are for.
    EXPECT_GT(deliveries, 200u);
    EXPECT_GT(exceptions, 100u);
    EXPECT_GT(g_dirty_ram_aborts - slot_transfers, 100u);
}

TEST_F(InterpBlockPath, RunEdgesMatchTheStep) {
    struct Case {
        const char* name;
        std::vector<uint8_t> (*make)();
        uint64_t min_exceptions;
    };
    const Case cases[] = {
        {"a run across a page, its slot on the next", page_crossing_program, 0},
        {"two routines in one run slot, one rewritten", aliased_routines_program, 0},
        {"two routines called in turn, the second rewritten", rewritten_second_callee_program, 0},
        {"a run's cache lines refilled or invalidated between calls", icache_churn_program, 0},
        {"a whole-run routine whose page's marks a store dropped", remarked_routine_program, 0},
        {"stores into the run being run", [] { return store_into_run_program(); }, 0},
        {"stores into the run being run, uncached", store_into_run_uncached_program, 0},
        {"stores into the run being run, through the 2 MiB mirror", store_into_run_mirror_program, 0},
        {"a loop's slot storing over the loop's first word", slot_rewrites_its_loop_program, 0},
        {"stores into a run's first pass, outside the image", store_into_fresh_run_program, 0},
        {"faults inside runs and their slots", faults_in_runs_program, 24},
        {"loads whose next instruction uses the register", load_delay_program, 0},
        {"stores of every width, to RAM and elsewhere", stores_in_runs_program, 0},
        {"interrupt lines, masks, SR and Cause changed between transfers", irq_state_program, 0},
        {"multiply and divide results read at every distance", muldiv_waits_program, 0},
        {"GTE moves and waits, LWC2/SWC2, SWL/SWR everywhere", gte_and_unaligned_program, 27},
        {"steps after loads, stores before faults", steps_after_loads_program, 8},
        {"register steps into r0, a trapping one, stores ahead of one into the run", r0_steps_program, 4},
        {"whole runs chained, a line unmasked by a run's last store", whole_run_chain_program, 0},
        {"loads, stores, multiplies and divides in transfers' slots", slot_loads_stores_program, 0},
        {"loops of one run and of two, followed run to run", run_loops_program, 0},
        {"loops whose one run charges more than a clock batch", long_runs_program, 0},
    };
    const uint64_t inline_stores = psx_hr_runtime_inline_stores;
    const uint64_t split = interp_detail::g_run_cache.split;
    const uint64_t read_tails = interp_detail::g_run_cache.tails[0], stall_tails = interp_detail::g_run_cache.tails[1];
    for (const Case& c : cases) {
        std::vector<uint8_t> exe = c.make();
        for (uint32_t period : {0u, 53u, 211u}) {
            kvtest::SessionOptions opt;
            opt.arm_timer = period != 0;
            opt.timer_period = period;
            std::string what = std::string(c.name) + ", timer " + std::to_string(period);
            PathRun a = expect_same(rom, exe, opt, what.c_str());
            EXPECT_GE(a.res.exc_count, c.min_exceptions) << what;
            if (period) { EXPECT_GT(a.trail.size(), 1u) << what; }
        }
    }
    // The fast step did stores itself (the rest went to the bus).
    EXPECT_GT(psx_hr_runtime_inline_stores - inline_stores, 200u);
    // GTE reads while the GTE was busy and HI/LO stalls over a load went on
    // in the quick steps, the run's rest timed from the wait.
    EXPECT_GT(interp_detail::g_run_cache.tails[0], read_tails);
    EXPECT_GT(interp_detail::g_run_cache.tails[1], stall_tails);
    // Runs too long for a batch were cut to fit one.
    EXPECT_GT(interp_detail::g_run_cache.split, split);
}

// Where and when the services' safe points ran (every full check and every
// 16,384th fast answer).
std::vector<uint64_t>* g_safe_points = nullptr;
void note_safe_point(CPUState*, uint32_t pc) {
    if (g_safe_points) g_safe_points->push_back(psx_get_cycle_count() << 32 ^ pc);
}

// The block path answers most interrupt checks inline. With those answers
// made by the call instead, everything matches: the state at every delivery
// and at the end, and every counter of the check, so the polls it runs every
// 16,384 fast answers fall on the same check.
TEST_F(InterpBlockPath, InlineCheckAnswersMatchTheCall) {
    struct Case {
        const char* name;
        std::vector<uint8_t> exe;
        uint32_t timer_period, arg;
        bool waits = false;  // its checks are mostly a watched loop's (idle skip on: the call's)
    };
    const Case cases[] = {
        {"bench_mix", kvtest::read_file(block_fixture_path("bench_mix.exe")), 977, 60},
        {"bench_mix, no timer", kvtest::read_file(block_fixture_path("bench_mix.exe")), 0, 60},
        {"interrupt state between transfers", irq_state_program(), 53, 0},
        {"whole runs chained, a line unmasked by a run's last store", whole_run_chain_program(), 53, 0},
        {"random stream", random_program(7), 97, 0},
        {"spin waits", spin_wait_program(), 1499, 0, true},
    };
    const int32_t idle0 = g_idle_skip_enabled, ext0 = g_idle_skip_ext;
    // Idle skip on too: the inline answer then takes the detector's notes
    // that only restart its watch.
    for (const int32_t idle : {0, 1})
        for (const Case& c : cases) {
            ASSERT_FALSE(c.exe.empty()) << c.name;
            SCOPED_TRACE(idle ? "idle skip on" : "idle skip off");
            g_idle_skip_enabled = idle;
            g_idle_skip_ext = 0;
            kvtest::SessionOptions opt;
            opt.arm_timer = c.timer_period != 0;
            opt.timer_period = c.timer_period;
            opt.program_arg = c.arg;
            // The block entries' periodic poll counts across sessions: both
            // runs start it from zero.
            const uint64_t quick0 = g_psx_irq_poll.quick_none + g_psx_irq_poll.quick_masked;
            const uint64_t idle_skips0 = g_idle_skip_count, idle_cycles0 = g_idle_skip_cycles;
            static const PsxService kPoints = {.safe_point = note_safe_point};
            psx_services_register(PSX_SERVICE_DEBUG_SERVER, &kPoints);
            std::vector<uint64_t> points_on, points_off;
            dirty_ram_irq_ambient_resync_after_restore();
            g_safe_points = &points_on;
            PathRun on = run(1, rom, c.exe, opt, true);
            const uint64_t quick = g_psx_irq_poll.quick_none + g_psx_irq_poll.quick_masked - quick0;
            const uint64_t idle_skips = g_idle_skip_count - idle_skips0,
                           idle_cycles = g_idle_skip_cycles - idle_cycles0;
            dirty_ram_irq_ambient_resync_after_restore();
            g_safe_points = &points_off;
            PathRun off = run(1, rom, c.exe, opt, false);
            EXPECT_EQ(idle_skips, g_idle_skip_count - idle_skips0 - idle_skips) << c.name;
            EXPECT_EQ(idle_cycles, g_idle_skip_cycles - idle_cycles0 - idle_cycles) << c.name;
            g_safe_points = nullptr;
            psx_services_register(PSX_SERVICE_DEBUG_SERVER, nullptr);
            EXPECT_EQ(points_on, points_off) << c.name;
            if (on.checks[6] >= 16384) { EXPECT_GT(points_on.size(), 0u) << c.name; }
            EXPECT_TRUE(on.res.ok && off.res.ok) << c.name;
            EXPECT_EQ(on.res.cycles, off.res.cycles) << c.name;
            EXPECT_EQ(on.res.irq_count, off.res.irq_count) << c.name;
            for (int i = 0; i < 7; ++i) EXPECT_EQ(on.checks[i], off.checks[i]) << c.name << ": check counter " << i;
            ASSERT_EQ(on.trail.size(), off.trail.size()) << c.name;
            for (size_t i = 0; i < on.trail.size(); ++i) {
                std::string d = differences(on.trail[i], off.trail[i]);
                ASSERT_TRUE(d.empty()) << c.name << ": state " << i << " differs in " << d;
            }
            // Many checks were answered inline; with idle skip on, those where
            // the detector only restarts its watch too.
            if (!(idle && c.waits)) {
                EXPECT_GT(quick, on.checks[0] / 3) << c.name;
            } else {
                EXPECT_GT(idle_skips, 0u) << c.name;
            }
        }
    g_idle_skip_enabled = idle0;
    g_idle_skip_ext = ext0;
}

// Poll skip against the step and against the block path without it: the
// state at every delivery and at the end, every check counter, the same.
// The waits end by the line and by their timeouts; with interrupts masked
// each case skipped iterations, and where a check could deliver one the
// skip stands aside.
TEST_F(InterpBlockPath, PollSkipMatchesTheStep) {
    struct Case {
        const char* name;
        Poll kind;
        bool irq_on;
        uint32_t timeout;
    };
    const Case cases[] = {
        {"I_STAT wait, counting down, masked", Poll::kDownToZero, false, 3000},
        {"I_STAT wait, counting down, short timeouts", Poll::kDownToZero, false, 40},
        {"I_STAT wait, counting down, interrupts delivered", Poll::kDownToZero, true, 3000},
        {"I_STAT wait, counting up to a limit", Poll::kUpToLimit, false, 2500},
        {"I_STAT wait, counting up, interrupts delivered", Poll::kUpToLimit, true, 900},
        {"I_MASK read, only the counter ends it", Poll::kMaskOnly, false, 6000},
        {"I_MASK read, counting down by two", Poll::kEvenStep, false, 4000},
    };
    const int32_t idle0 = g_idle_skip_enabled, ext0 = g_idle_skip_ext;
    for (const Case& c : cases) {
        const std::vector<uint8_t> exe = poll_program(c.kind, c.irq_on, c.timeout);
        // Idle skip on as well: every check is then the call, whose detector
        // sees each one.
        for (uint32_t period : {0u, 211u, 5003u, 40000u})
            for (int32_t idle : {0, 1}) {
                g_idle_skip_enabled = idle;
                g_idle_skip_ext = 0;
                kvtest::SessionOptions opt;
                opt.arm_timer = period != 0;
                opt.timer_period = period;
                const std::string what =
                    std::string(c.name) + ", timer " + std::to_string(period) + (idle ? ", idle skip on" : "");
                const SkipRuns runs = run_with_and_without_skip(rom, exe, opt);
                const PathRun &step = runs.step, &plain = runs.plain, &skipped = runs.skipped;
                if (c.irq_on) EXPECT_EQ(runs.iterations, 0u) << what;
                else EXPECT_GT(runs.iterations, 100u) << what;
                for (const PathRun* other : {&step, &plain}) {
                    EXPECT_TRUE(skipped.res.ok && other->res.ok) << what;
                    EXPECT_EQ(skipped.res.insns, other->res.insns) << what;
                    EXPECT_EQ(skipped.res.cycles, other->res.cycles) << what;
                    EXPECT_EQ(skipped.res.irq_count, other->res.irq_count) << what;
                    ASSERT_EQ(skipped.trail.size(), other->trail.size()) << what;
                    for (size_t i = 0; i < skipped.trail.size(); ++i) {
                        const std::string d = differences(skipped.trail[i], other->trail[i]);
                        ASSERT_TRUE(d.empty()) << what << ": state " << i << " differs in " << d << " (cycles "
                                               << skipped.trail[i].cycles << " vs " << other->trail[i].cycles << ")";
                    }
                }
                for (int i = 0; i < 7; ++i) EXPECT_EQ(skipped.checks[i], plain.checks[i]) << what << ": check " << i;
            }
    }
    g_idle_skip_enabled = idle0;
    g_idle_skip_ext = ext0;
}

// The state at each event a masked wait runs into, with poll skip and
// without: an iteration that would end on the event's cycle is run, not
// skipped, so the event finds the loop where the interpreter has it (inside
// that iteration, its delay slot still to run). The periods take the wait
// through every phase against the event.
TEST_F(InterpBlockPath, PollSkipLeavesTheIterationThatReachesAnEventToRun) {
    const std::vector<uint8_t> exe = poll_program(Poll::kDownToZero, false, 3000);
    for (uint32_t period = 5003; period < 5003 + 24; ++period) {
        kvtest::SessionOptions opt;
        opt.arm_timer = true;
        opt.timer_period = period;
        opt.at_timer_event = [] {
            if (g_trail) g_trail->push_back(snap(g_trail_ctx));
        };
        const SkipRuns runs = run_with_and_without_skip(rom, exe, opt);
        const PathRun &step = runs.step, &plain = runs.plain, &skipped = runs.skipped;
        const std::string what = "timer " + std::to_string(period);
        EXPECT_GT(runs.iterations, 100u) << what;
        for (const PathRun* other : {&step, &plain}) {
            EXPECT_EQ(skipped.res.cycles, other->res.cycles) << what;
            ASSERT_EQ(skipped.trail.size(), other->trail.size()) << what;
            EXPECT_GT(skipped.trail.size(), 10u) << what;
            for (size_t i = 0; i < skipped.trail.size(); ++i) {
                const std::string d = differences(skipped.trail[i], other->trail[i]);
                if (d.empty()) continue;
                ADD_FAILURE() << what << (other == &step ? " (step)" : " (block path)") << ": event " << i
                              << " differs in " << d << " (cycles " << skipped.trail[i].cycles << ")";
                break;
            }
        }
    }
}

// Poll skip over GPUSTAT and the root counters against the step and the block
// path without it, cycle for cycle: each wait skipped iterations, and ended
// where and when it would have (the counters' values through each read).
TEST_F(InterpBlockPath, PollSkipOnGpustatAndTheCountersMatchesTheStep) {
    struct Case {
        const char* name;
        DevicePoll kind;
        uint32_t timer, wait;
    };
    const Case cases[] = {
        {"GPUSTAT bit 31", DevicePoll::kGpustatBit31, 0, 0},
        {"GPUSTAT VRAM-ready bit, timing out", DevicePoll::kGpustatReady, 0, 0},
        {"timer 0 value, system clock", DevicePoll::kTimerValue, 0, 20000},
        {"timer 1 value, lines", DevicePoll::kTimerValue, 1, 40},
        {"timer 2 value, an eighth", DevicePoll::kTimerValue, 2, 3000},
        {"timer 0 mode, target reached", DevicePoll::kTimerReached, 0, 9000},
        {"timer 1 mode, target reached", DevicePoll::kTimerReached, 1, 30},
        {"timer 2 mode, target reached", DevicePoll::kTimerReached, 2, 1500},
    };
    kvtest::SessionOptions opt;
    opt.before_run = [] {
        timers_init();
        gpu_init();
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> exe = device_poll_program(c.kind, c.timer, c.wait);
        const SkipRuns runs = run_with_and_without_skip(rom, exe, opt);
        const PathRun &step = runs.step, &plain = runs.plain, &skipped = runs.skipped;
        EXPECT_GT(runs.iterations, 1000u) << c.name;
        for (const PathRun* other : {&step, &plain}) {
            EXPECT_TRUE(skipped.res.ok && other->res.ok) << c.name;
            EXPECT_EQ(skipped.res.insns, other->res.insns) << c.name;
            EXPECT_EQ(skipped.res.cycles, other->res.cycles) << c.name;
            ASSERT_EQ(skipped.trail.size(), other->trail.size()) << c.name;
            for (size_t i = 0; i < skipped.trail.size(); ++i) {
                const std::string d = differences(skipped.trail[i], other->trail[i]);
                ASSERT_TRUE(d.empty()) << c.name << ": state " << i << " differs in " << d;
            }
        }
        // The waits waited: the last one counted its iterations.
        EXPECT_GT(kvtest::peek_word(kvtest::kCodeBase + 0x8080u), 100u) << c.name;
    }
    psx_io_attach_gpu(nullptr);
}

// A whole run on page 0 calls the cull routine on the sited page with
// nothing owed at the call (interrupts off), so the block path would follow
// the call straight into a pre-decoded run there: it must leave the
// routine's SLTI x, 320 to the sited step. x moves through 320.
std::vector<uint8_t> chained_call_program() {
    Asm a;
    auto slti = [](uint32_t t, uint32_t s, int32_t v) { return I(0x0A, s, t, (uint32_t)v); };
    a.start(96);
    const size_t loop = a.w.size();
    a.w.push_back(sll(4, 24, 1));
    a.w.push_back(addiu(4, 4, 180));  // x: 372 down to 182
    a.w.push_back(jal(a.addr(kSitedRoutine)));
    a.w.push_back(nop());
    a.w.push_back(addu(14, 14, 2));
    a.w.push_back(sw(14, 0, 20));
    a.loop_back(loop, kSitedRoutine + 8);
    a.at(kSitedRoutine);
    a.w.push_back(slti(2, 4, 320));  // site
    a.w.push_back(jr(ra));
    a.w.push_back(nop());
    a.at(kSitedRoutine + 8);
    return a.finish();
}

// With widescreen sites live, the block path keeps its pre-decoded runs off
// the pages that hold a site and takes the sited step there: the same guest
// state as the step path at every delivery, sites on one page or on all.
TEST_F(InterpBlockPath, SitedPagesMatchTheStep) {
    const std::vector<uint8_t> sited = sited_page_program();
    const std::vector<uint8_t> chained = chained_call_program();
    const std::vector<uint8_t> suite = kvtest::read_file(block_fixture_path("interp_suite.exe"));
    ASSERT_FALSE(suite.empty());
    const uint32_t site_pcs[] = {kvtest::kCodeBase + 4 * kSitedRoutine, kvtest::kCodeBase + 4 * (kSitedRoutine + 7)};
    struct Case {
        const char* name;
        const std::vector<uint8_t>* exe;
        bool every_page;  // automatic cull recognition: every page sited
        uint32_t timer_period;
    };
    const Case cases[] = {
        {"cull sites on the routine's page", &sited, false, 0},
        {"cull sites on the routine's page, timer", &sited, false, 97},
        {"every page sited", &sited, true, 211},
        {"a whole run's call chained into the sited page", &chained, false, 0},
        {"the suite with its second page sited", &suite, false, 613},
    };
    // Poll skip on: it must stand aside where a site could change the loop.
    const int32_t skip0 = psx_poll_skip_set(1);
    PsxPollSkipStats s0, s1;
    psx_poll_skip_stats(&s0);
    for (const Case& c : cases) {
        kvtest::SessionOptions opt;
        opt.arm_timer = c.timer_period != 0;
        opt.timer_period = c.timer_period;
        const PathRun bare = run(1, rom, *c.exe, opt);
        gpu_ws_set_margin_override(40);
        gpu_ws_set_activation_guard_pixels(2);
        psx_ws_set_clip_edge_width(320);
        if (c.every_page) psx_ws_set_auto_cull(1, nullptr, 0, nullptr, 0);
        psx_ws_set_sites(PSX_WS_CULL_SLTI, site_pcs, 2);
        ASSERT_EQ(interp_sites_on_page(kvtest::kCodeBase + 4 * kSitedRoutine), 1) << c.name;
        ASSERT_EQ(interp_sites_on_page(kvtest::kCodeBase), c.every_page ? 1 : 0) << c.name;
        const uint64_t built = interp_detail::g_run_cache.built, run_insns = psx_hr_runtime_run_insns;
        const PathRun step = expect_same(rom, *c.exe, opt, c.name);
        // Runs run where no site is, and only there (the bare run may have
        // left them cached).
        if (c.every_page) {
            EXPECT_EQ(interp_detail::g_run_cache.built, built) << c.name;
            EXPECT_EQ(psx_hr_runtime_run_insns, run_insns) << c.name;
        } else {
            EXPECT_GT(psx_hr_runtime_run_insns, run_insns) << c.name;
        }
        psx_ws_sites_reset();
        gpu_ws_set_margin_override(-1);
        gpu_ws_set_activation_guard_pixels(0);
        psx_ws_set_clip_edge_width(0);
        if (c.exe != &suite) {
            // The sites acted: the widened tests changed what the guest kept.
            EXPECT_NE(step.trail.back().ram_crc, bare.trail.back().ram_crc) << c.name;
        }
        if (HasFailure()) break;
    }
    psx_poll_skip_stats(&s1);
    psx_poll_skip_set(skip0);
    EXPECT_GT(s1.skips, s0.skips) << "the unsited runs skipped the poll";
}
