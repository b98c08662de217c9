// The VSync-query fast path against the interpreted routine: the natively
// stepped routine leaves the registers, RAM, clock, load timing and cache tags
// exactly as the routine's own code run by the interpreter does.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "interp_harness.h"
#include "psx_clock.h"
#include "psx_console.h"
#include "psx_memory.h"
#include "psx_vsync_query.h"

using namespace mips;

namespace {

constexpr uint32_t kFunc = 0x80010000u, kWait = 0x80010100u, kVsyncReturn = 0x80020000u;
// The low half of kCache is 0x800C, which is negative as a signed 16-bit offset, so this address
// needs the rounded high half from hi(); the other three have low halves below 0x8000.
constexpr uint32_t kGpPtr = 0x80030000u, kTpPtr = 0x80030004u, kCounter = 0x80030008u, kCache = 0x8003800Cu;
constexpr uint32_t t4 = 12;

// Loads and stores sign-extend their offset, so the high half is rounded up when the low half is
// 0x8000 or more. For kCache that gives 0x8004, and 0x80040000 - 0x7FF4 is 0x8003800C again.
uint32_t hi(uint32_t a) { return (a + 0x8000u) >> 16; }
uint32_t lo(uint32_t a) { return a & 0xFFFFu; }

// The title's routine: mode -1 returns the vertical-blank count after caching
// root counter 1; other modes branch to the wait path.
std::vector<uint32_t> routine() {
    const uint32_t t2 = 10, t3 = 11;
    // The branch offset counts words from the delay slot at kFunc + 40: (0x100 - 0x28) / 4 = 54.
    // The delay slot loads the count into v0 on either path. Each loaded register is first used at
    // least two instructions after its load, so no instruction reads a register in its own load
    // delay.
    return {addiu(sp, sp, -8),
            sw(s0, 0, sp),
            lui(t0, hi(kGpPtr)),
            lw(t0, (int16_t)lo(kGpPtr), t0),
            lui(t1, hi(kTpPtr)),
            lw(t1, (int16_t)lo(kTpPtr), t1),
            lw(v1, 0, t0),
            lw(s0, 0, t1),
            lui(t2, hi(kCounter)),
            bgez(a0, (int32_t)(kWait - (kFunc + 40)) / 4),
            lw(v0, (int16_t)lo(kCounter), t2),
            lui(t3, hi(kCache)),
            sw(s0, (int16_t)lo(kCache), t3),
            lw(s0, 0, sp),
            jr(ra),
            addiu(sp, sp, 8)};
}

// All the state the two runs are compared on, copied out so that it outlives the console it came
// from. The array sizes must match those in CPUState, because snapshot() copies by the size of the
// destination.
struct Machine {
    std::vector<uint8_t> ram;
    uint32_t r[32], hi, lo;
    uint64_t cycles;
    uint8_t countdown[33], current, last, pending;
    uint32_t pending_count;
    std::vector<uint32_t> tags;
};

// Each test pairs boot() with end_run(), since the console and the timing switches are global. The
// query's configuration is global as well and is reset on both sides of a test, so a test starts
// unconfigured and must call configure() itself.
class VsyncQuery : public ::testing::Test {
  protected:
    CPUState ctx;

    void SetUp() override { psx_vsync_query_hle_reset_for_tests(); }
    void TearDown() override {
        psx_vsync_query_hle_reset_for_tests();
        end_run();
    }

    // The console off and the timing switches back to the environment's.
    static void end_run() {
        psx_console_shutdown();
        // Some entry cases force these switches to 0. Without this the setting would leak into the
        // next boot.
        g_psx_load_delay = -1;
        g_psx_icache_active = -1;
    }

    // A console at a clock that makes root counter 1 read something, the
    // routine and its data in RAM, and a call VSync(-1) from kVsyncReturn - 8.
    void boot() {
        const std::string rom = std::string(KV_BINARY_DIR) + "/fixtures/bootrom.rom";
        char err[256] = {};
        const PsxConsoleConfig config = {.bios_path = rom.c_str(), .disc_path = nullptr};
        ASSERT_TRUE(psx_console_init(&config, err, sizeof err)) << err;
        psx_cpu_reset(&ctx);
        psx_cpu_install_default_bus(&ctx);
        // With the status register at 0 interrupts are disabled and the cache is not isolated, so
        // nothing breaks into the routine and its stores reach RAM.
        ctx.cop0[PSX_COP0_SR] = 0;
        psx_advance_cycles(12345);
        kvtest::poke_words(kFunc, routine());
        // The wait path returns 0, so a call that took the wrong branch cannot be mistaken for one
        // that returned the count 4242.
        kvtest::poke_words(kWait, {jr(ra), addiu(v0, zero, 0)});
        kvtest::poke_words(kVsyncReturn, {nop(), nop()});
        kvtest::poke_word(kGpPtr, 0x1F801814u);
        kvtest::poke_word(kTpPtr, 0x1F801110u);
        kvtest::poke_word(kCounter, 4242u);
        // Each register gets its own pattern, register 5 for example 0x05050505, so a stray write
        // or a swapped register shows in the comparison. The argument, stack and return registers
        // must be set after this loop, which would overwrite them.
        for (uint32_t i = 1; i < 32; ++i) ctx.r[i] = 0x01010101u * i;
        ctx.r[a0] = 0xFFFFFFFFu;
        ctx.r[sp] = 0x801FFF00u;
        ctx.r[ra] = kVsyncReturn;
    }

    Machine snapshot() {
        // Cycles still held in the batch have to be flushed before the clock is read, or two equal
        // runs could report different counts.
        psx_cyc_batch_flush();
        Machine m;
        m.ram.assign(g_psx_ram, g_psx_ram + 0x200000);
        std::memcpy(m.r, ctx.r, sizeof m.r);
        m.hi = ctx.hi;
        m.lo = ctx.lo;
        m.cycles = psx_get_cycle_count();
        std::memcpy(m.countdown, ctx.load_countdown, sizeof m.countdown);
        m.current = ctx.load_current;
        m.last = ctx.load_last;
        m.pending = ctx.load_pending;
        m.pending_count = ctx.load_pending_count;
        m.tags.assign(g_psx_icache_tv, g_psx_icache_tv + 1024);
        return m;
    }

    // The cache word comes before the counter word in the arguments. All five are plain addresses,
    // so the compiler would not notice a swap.
    void configure() { psx_vsync_query_hle_configure(kFunc, kGpPtr, kTpPtr, kCache, kCounter); }

    std::string stats() {
        char buf[1024];
        psx_vsync_query_hle_stats_json(buf, sizeof buf);
        return buf;
    }
};

struct EntryCase {
    const char* name;
    std::function<void(CPUState*)> prepare;  // after boot, on both runs
};

const EntryCase kEntries[] = {
    {"cold instruction cache", [](CPUState*) {}},
    {"routine already cached",
     [](CPUState* c) {
         // The first pass fills the cache by really running the routine. The registers are then
         // given a second pattern, so values left by that pass cannot hide a missing write, and
         // the stack pointer is put back because the loop overwrites it.
         const uint32_t sp0 = c->r[sp];
         kvtest::step_until(c, kFunc, kVsyncReturn, 100);
         for (uint32_t i = 1; i < 32; ++i) c->r[i] = 0x02020202u * i;
         c->r[a0] = 0xFFFFFFFFu;
         c->r[sp] = sp0;
         c->r[ra] = kVsyncReturn;
     }},
    {"a load still pending at the call",
     [](CPUState* c) {
         // The routine does not touch t4, so this load has to be completed by the timing model
         // alone, in the same way on both runs.
         c->load_pending = t4;
         c->load_pending_count = 5;
         c->load_countdown[t4] = 0;
     }},
    {"load timing off", [](CPUState*) { g_psx_load_delay = 0; }},
    {"cache model off", [](CPUState*) { g_psx_icache_active = 0; }},
};

}  // namespace

TEST_F(VsyncQuery, SteppedRoutineEqualsTheInterpretedRoutine) {
    for (const EntryCase& e : kEntries) {
        SCOPED_TRACE(e.name);
        boot();
        e.prepare(&ctx);
        // The routine is 16 instructions long and mode -1 runs each of them once, so the limit of
        // 100 only stops a run that went astray.
        const kvtest::RunResult run = kvtest::step_until(&ctx, kFunc, kVsyncReturn, 100);
        ASSERT_EQ(run.pc, kVsyncReturn);
        const Machine interpreted = snapshot();
        end_run();

        boot();
        e.prepare(&ctx);
        // Only the second run is configured. The first must find nothing configured, which SetUp()
        // and the reset at the end of each pass ensure.
        configure();
        ASSERT_EQ(psx_vsync_query_hle_try(&ctx, kFunc), 1);
        EXPECT_EQ(ctx.pc, kVsyncReturn);
        const Machine native = snapshot();
        end_run();
        psx_vsync_query_hle_reset_for_tests();

        EXPECT_EQ(native.r[v0], 4242u);
        EXPECT_NE(kvtest::peek_word(kCache), 0u);
        for (uint32_t i = 0; i < 32; ++i) EXPECT_EQ(native.r[i], interpreted.r[i]) << "register " << i;
        EXPECT_EQ(native.hi, interpreted.hi);
        EXPECT_EQ(native.lo, interpreted.lo);
        // This covers the cached counter value and also the word at 0x801FFEF8, where the routine
        // saves s0 below the caller's stack pointer.
        EXPECT_TRUE(native.ram == interpreted.ram);
        EXPECT_EQ(native.cycles, interpreted.cycles);
        EXPECT_EQ(0, std::memcmp(native.countdown, interpreted.countdown, sizeof native.countdown));
        EXPECT_EQ(native.current, interpreted.current);
        EXPECT_EQ(native.last, interpreted.last);
        EXPECT_EQ(native.pending, interpreted.pending);
        EXPECT_EQ(native.pending_count, interpreted.pending_count);
        EXPECT_TRUE(native.tags == interpreted.tags);
    }
}

// Each case leaves the routine's own code to run: nothing stepped, the
// machine untouched, one counter raised.
TEST_F(VsyncQuery, RefusedCallsLeaveTheMachineAlone) {
    struct Refusal {
        const char* name;
        std::function<void(CPUState*)> prepare;
        const char* counter;  // the stats member that counts it; null: none
    };
    // A disabled query is counted under the same member as a wrong mode. The altered word is
    // number 6 of the routine, the load of v1, with offset 4 in place of 0.
    const Refusal kRefusals[] = {
        {"nothing configured", [](CPUState*) { psx_vsync_query_hle_reset_for_tests(); }, nullptr},
        {"mode other than -1", [](CPUState* c) { c->r[a0] = 0; }, "\"fallback_mode\":1"},
        {"switched off", [](CPUState*) { psx_vsync_query_hle_set_enabled(0); }, "\"fallback_mode\":1"},
        {"a word of the routine differs", [](CPUState*) { kvtest::poke_word(kFunc + 24, lw(v1, 4, t0)); },
         "\"fallback_layout\":1"},
        {"pointer to another register", [](CPUState*) { kvtest::poke_word(kGpPtr, 0x1F801810u); },
         "\"fallback_layout\":1"},
    };
    for (const Refusal& r : kRefusals) {
        SCOPED_TRACE(r.name);
        boot();
        configure();
        // It runs after configure(), because the first case undoes the configuration, and before
        // the first snapshot, because two cases write to RAM themselves.
        r.prepare(&ctx);
        const Machine before = snapshot();
        EXPECT_EQ(psx_vsync_query_hle_try(&ctx, kFunc), 0);
        const Machine after = snapshot();
        EXPECT_TRUE(after.ram == before.ram);
        EXPECT_EQ(0, std::memcmp(after.r, before.r, sizeof after.r));
        EXPECT_EQ(after.cycles, before.cycles);
        const std::string s = stats();
        EXPECT_NE(s.find("\"handled\":0"), std::string::npos) << s;
        // With nothing configured the attempt does not even count as a call.
        if (r.counter) EXPECT_NE(s.find(r.counter), std::string::npos) << s;
        else EXPECT_NE(s.find("\"calls\":0"), std::string::npos) << s;
        end_run();
        // The counters must start from zero in each case, as the expected values are exact.
        psx_vsync_query_hle_reset_for_tests();
    }
}

TEST_F(VsyncQuery, OtherTargetsAreNotTheRoutine) {
    boot();
    configure();
    // A target inside the routine is not counted as a call. The same machine is then accepted at
    // kFunc, so the address alone caused the refusal.
    EXPECT_EQ(psx_vsync_query_hle_try(&ctx, kFunc + 4), 0);
    EXPECT_NE(stats().find("\"calls\":0"), std::string::npos);
    EXPECT_EQ(psx_vsync_query_hle_try(&ctx, kFunc), 1);
    EXPECT_NE(stats().find("\"calls\":1,\"handled\":1"), std::string::npos) << stats();
}
