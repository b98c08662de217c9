// A shadow never decides what the guest sees: whole programs run with
// tracking (and CPU mode) on end with the same registers, memory, cycles and
// interrupts as with it off, while the hooks do run.
#include <gtest/gtest.h>

#include "interp_session.h"
#include "pgxp_test_util.h"
#include "psx_memory.h"

using namespace pgxptest;

namespace {

std::string fixture_path(const char* name) { return std::string(KV_BINARY_DIR) + "/fixtures/" + name; }

struct Outcome {
    kvtest::SessionResult res;
    CPUState cpu;
    uint64_t ram_digest;
};

Outcome run(const std::vector<uint8_t>& rom, const std::vector<uint8_t>& exe, const kvtest::SessionOptions& opt,
            bool tracking) {
    layer_defaults();
    if (tracking) {
        EXPECT_EQ(pgxp_set_enabled(1), 1);
        pgxp_set_cpu_mode(1);
    }
    Outcome o{};
    o.res = kvtest::run_session(&o.cpu, rom, exe, opt);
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
        opt.arm_timer = k.timer_period != 0;
        opt.timer_period = k.timer_period;
        opt.program_arg = k.arg;
        PGXPHookStats before;
        pgxp_get_hook_stats(&before);
        const Outcome off = run(rom, exe, opt, false);
        const Outcome on = run(rom, exe, opt, true);
        PGXPHookStats after;
        pgxp_get_hook_stats(&after);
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

}  // namespace
