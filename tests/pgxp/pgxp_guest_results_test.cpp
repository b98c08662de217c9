// A shadow never decides what the guest sees: whole programs run with
// tracking (and CPU mode) on end with the same registers, memory, cycles and
// interrupts as with it off, while the hooks do run.
#include <gtest/gtest.h>

#include "interp_session.h"
#include "pgxp_test_util.h"
#include "psx_interp.h"
#include "psx_memory.h"

using namespace pgxptest;

namespace {

// Runs whole guest programs under two settings and compares how they end. The first test sets
// tracking off against tracking with CPU mode on; the second keeps tracking on and sets the plain
// step against the block path, comparing a hash of the shadows and the hook counts as well. Both
// hash main RAM after a session, because the next session reuses the same global memory. Minimum
// hook counts keep two runs from agreeing merely because nothing was tracked.
std::string fixture_path(const char* name) { return std::string(KV_BINARY_DIR) + "/fixtures/" + name; }

struct Outcome {
    kvtest::SessionResult res;
    CPUState cpu;
    uint64_t ram_digest;
};

// Applies the settings on top of the layer's defaults and puts the defaults back at the end, so
// one session's choice does not carry into the next. CPU mode is switched on only together with
// tracking.
Outcome run(const std::vector<uint8_t>& rom, const std::vector<uint8_t>& exe, const kvtest::SessionOptions& opt,
            bool tracking) {
    layer_defaults();
    if (tracking) {
        EXPECT_EQ(pgxp_set_enabled(1), 1);
        pgxp_set_cpu_mode(1);
    }
    Outcome o{};
    o.res = kvtest::run_session(&o.cpu, rom, exe, opt);
    // FNV-1a over the 2 MB of main RAM. The hash depends on byte order, so equal contents at
    // different addresses would normally give another digest.
    uint64_t h = 0xCBF29CE484222325ull;
    for (uint32_t i = 0; i < 0x200000; ++i) h = (h ^ g_psx_ram[i]) * 0x100000001B3ull;
    o.ram_digest = h;
    layer_defaults();
    return o;
}

TEST(GuestResults, TrackingChangesNothingTheGuestSees) {
    const std::vector<uint8_t> rom = kvtest::read_file(fixture_path("bootrom.rom"));
    ASSERT_FALSE(rom.empty());
    struct Case {
        const char* exe;
        uint32_t timer_period, arg;
    };
    for (const Case& k : {Case{"interp_suite.exe", 0, 0}, Case{"bench_mix.exe", 977, 12}}) {
        const std::vector<uint8_t> exe = kvtest::read_file(fixture_path(k.exe));
        ASSERT_FALSE(exe.empty()) << k.exe;
        kvtest::SessionOptions opt;
        // A period of 0 leaves the timer unarmed: interp_suite.exe runs without it here and
        // bench_mix.exe with a period of 977.
        opt.arm_timer = k.timer_period != 0;
        opt.timer_period = k.timer_period;
        opt.program_arg = k.arg;
        PGXPHookStats before;
        pgxp_get_hook_stats(&before);
        const Outcome off = run(rom, exe, opt, false);
        const Outcome on = run(rom, exe, opt, true);
        PGXPHookStats after;
        pgxp_get_hook_stats(&after);
        // Two sessions that stopped on the same error could agree on everything below, so success
        // is asserted first.
        ASSERT_TRUE(off.res.ok) << off.res.error;
        ASSERT_TRUE(on.res.ok) << on.res.error;
        EXPECT_EQ(on.res.insns, off.res.insns) << k.exe;
        EXPECT_EQ(on.res.cycles, off.res.cycles) << k.exe;
        EXPECT_EQ(on.res.irq_count, off.res.irq_count) << k.exe;
        EXPECT_EQ(on.res.exc_count, off.res.exc_count) << k.exe;
        EXPECT_EQ(on.ram_digest, off.ram_digest) << k.exe;
        EXPECT_EQ(0, std::memcmp(on.cpu.r, off.cpu.r, sizeof on.cpu.r)) << k.exe;
        EXPECT_EQ(0, std::memcmp(on.cpu.gte_data, off.cpu.gte_data, sizeof on.cpu.gte_data)) << k.exe;
        EXPECT_GT(after.alu - before.alu, 10000u) << k.exe << ": the hooks ran";
        EXPECT_GT(after.load - before.load, 1000u) << k.exe;
        EXPECT_GT(after.store - before.store, 1000u) << k.exe;
    }
}

// The block path (its tracking form, the quick steps' too) and the plain
// step leave the same shadows and call the same hooks as often, on programs
// whose helpers are called from many sites, with a jump table, GTE transfers
// and interrupts, with CPU mode off and on.
TEST(GuestResults, TheBlockPathTracksAsTheStepDoes) {
    const std::vector<uint8_t> rom = kvtest::read_file(fixture_path("bootrom.rom"));
    ASSERT_FALSE(rom.empty());
    struct Case {
        const char* exe;
        uint32_t timer_period, arg;
        int cpu_mode;
        bool gte;  // it moves GTE registers and multiplies
    };
    // Each row gives program, timer period, program argument, CPU mode and whether the GTE and
    // multiply minimums apply. The row with period 0 compares the two paths without the timer.
    const Case cases[] = {{"bench_sites.exe", 613, 5, 0, true},
                          {"bench_sites.exe", 0, 3, 1, true},
                          {"bench_mix.exe", 977, 12, 0, true},
                          {"bench_mix.exe", 20000, 40, 1, true},
                          {"interp_suite.exe", 613, 0, 1, false}};
    for (const Case& k : cases) {
        const std::vector<uint8_t> exe = kvtest::read_file(fixture_path(k.exe));
        ASSERT_FALSE(exe.empty()) << k.exe;
        kvtest::SessionOptions opt;
        opt.arm_timer = k.timer_period != 0;
        opt.timer_period = k.timer_period;
        opt.program_arg = k.arg;
        struct Tracked {
            Outcome o;
            uint64_t shadows;
            PGXPHookStats hooks;
            uint64_t quick_gte;  // GTE steps the quick steps took
        } t[2];
        // Pass 0 is the plain step and pass 1 the block path. Both start from the same settings,
        // and t[0] serves as the reference below.
        for (int path = 0; path < 2; ++path) {
            const int32_t old = interp_set_block_path(path);
            layer_defaults();
            ASSERT_EQ(pgxp_set_enabled(1), 1);
            pgxp_set_cpu_mode(k.cpu_mode);
            // Both runs from cleared shadows at one generation.
            pgxp_test_set_generation(~0u);
            pgxp_invalidate_all();
            PGXPHookStats before;
            pgxp_get_hook_stats(&before);
            // This counter is global and keeps growing, so only the difference over the session
            // belongs to this pass.
            const uint64_t quick_gte = psx_hr_runtime_run_gte;
            t[path].o.res = kvtest::run_session(&t[path].o.cpu, rom, exe, opt);
            // The shadows have to be hashed before layer_defaults and the next pass touch them.
            t[path].shadows = pgxp_test_shadow_hash();
            t[path].quick_gte = psx_hr_runtime_run_gte - quick_gte;
            pgxp_get_hook_stats(&t[path].hooks);
            // Turns the totals into this session's share, field by field. A further hook count
            // compared below would need its own subtraction here.
            t[path].hooks.alu -= before.alu;
            t[path].hooks.load -= before.load;
            t[path].hooks.store -= before.store;
            t[path].hooks.cop2 -= before.cop2;
            t[path].hooks.muldiv -= before.muldiv;
            uint64_t h = 0xCBF29CE484222325ull;
            for (uint32_t i = 0; i < 0x200000; ++i) h = (h ^ g_psx_ram[i]) * 0x100000001B3ull;
            t[path].o.ram_digest = h;
            layer_defaults();
            interp_set_block_path(old);
        }
        // Names the case in failure messages, as in "bench_sites.exe timer 613 cpu 0"; the program
        // name alone would not do, since two of them appear twice.
        const std::string what =
            std::string(k.exe) + " timer " + std::to_string(k.timer_period) + " cpu " + std::to_string(k.cpu_mode);
        ASSERT_TRUE(t[0].o.res.ok) << what << t[0].o.res.error;
        ASSERT_TRUE(t[1].o.res.ok) << what << t[1].o.res.error;
        EXPECT_EQ(t[1].o.res.insns, t[0].o.res.insns) << what;
        EXPECT_EQ(t[1].o.res.cycles, t[0].o.res.cycles) << what;
        EXPECT_EQ(t[1].o.res.irq_count, t[0].o.res.irq_count) << what;
        EXPECT_EQ(t[1].o.ram_digest, t[0].o.ram_digest) << what;
        EXPECT_EQ(0, std::memcmp(t[1].o.cpu.r, t[0].o.cpu.r, sizeof t[0].o.cpu.r)) << what;
        // A wrong shadow need not show in registers or RAM, because tracking leaves the guest's
        // results alone, so the shadows are compared in their own right.
        EXPECT_EQ(t[1].shadows, t[0].shadows) << what;
        EXPECT_EQ(t[1].hooks.alu, t[0].hooks.alu) << what;
        EXPECT_EQ(t[1].hooks.load, t[0].hooks.load) << what;
        EXPECT_EQ(t[1].hooks.store, t[0].hooks.store) << what;
        EXPECT_EQ(t[1].hooks.cop2, t[0].hooks.cop2) << what;
        EXPECT_EQ(t[1].hooks.muldiv, t[0].hooks.muldiv) << what;
        EXPECT_GT(t[1].hooks.alu, 10000u) << what;
        // For interp_suite.exe the COP2 and multiply counts must still match between the paths,
        // but no minimum is asked of them.
        if (k.gte) {
            EXPECT_GT(t[1].hooks.cop2, 100u) << what;
            EXPECT_GT(t[1].hooks.muldiv, 100u) << what;
            // Without this, the block path could leave every GTE step to the plain one and still
            // match it.
            EXPECT_GT(t[1].quick_gte, 100u) << what << ": the quick steps ran under tracking";
        }
    }
}

}  // namespace
