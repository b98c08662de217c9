// The function trace's arming list as PSX_FNTRACE_ARM gives it, and which
// dispatches it logs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "psx_cpu.h"
#include "psx_debug_traces.h"
#include "psx_host_options.h"
#include "psx_interp_probes.h"

namespace {

// The tests here drive the function trace through its process-wide state, so both reset it before
// recording anything and again at the end. One turns lists of text into armed targets by way of a
// host option and compares the targets in order. The other passes a hand-filled CPU state to
// fntrace_record and reads the sequence counters and rings after each group of dispatches.
struct ArmCase {
    const char* name;
    const char* text;
    std::vector<uint32_t> targets;
    int record_all;
};

TEST(FntraceArm, ParsesTheEnvironmentList) {
    const ArmCase cases[] = {
        {"hex, decimal and octal", "0x80010000, 65536;010", {0x80010000u, 65536u, 8u}, 0},
        {"duplicates once", "0x80010000 0x80010000", {0x80010000u}, 0},
        {"ALL in any case", "all", {}, 1},
        {"-1 is record-all", "-1", {}, 1},
        {"0 clears what came before", "0x1234 0 0x5678", {0x5678u}, 0},
        {"junk tokens are skipped", "zz 0x40,abc;0x44", {0x40u, 0x44u}, 0},
        {"ALLX is no keyword", "ALLX 0x10", {0x10u}, 0},
        {"empty", "", {}, 0},
    };
    for (const ArmCase& c : cases) {
        SCOPED_TRACE(c.name);
        fntrace_reset_for_tests();
        psx_host_option_set("KV_TEST_FNTRACE_ARM", c.text);
        fntrace_arm_from_env("KV_TEST_FNTRACE_ARM");
        std::vector<uint32_t> got;
        for (uint32_t i = 0; i < fntrace_arm_count(); ++i) got.push_back(fntrace_arm_get(i));
        EXPECT_EQ(got, c.targets);
        EXPECT_EQ(fntrace_record_all(), c.record_all);
    }
    psx_host_option_set("KV_TEST_FNTRACE_ARM", nullptr);
    fntrace_reset_for_tests();
    // Starting at 1 gives 40 different non-zero targets, 4 to 160. Repeated targets would be
    // stored once and might never reach the limit.
    for (uint32_t i = 1; i <= 40; ++i) fntrace_arm(i * 4);
    EXPECT_EQ(fntrace_arm_count(), 32u) << "at most 32 targets";
    fntrace_reset_for_tests();
}

TEST(FntraceArm, LogsArmedTargetsAndStopsAfterAJumpToTheVectorPage) {
    fntrace_reset_for_tests();
    CPUState cpu{};
    cpu.r[4] = 7;
    cpu.r[29] = 0x801FFF00u;
    fntrace_record(&cpu, 0x80010000u);
    EXPECT_EQ(g_fntrace_seq, 0u) << "nothing armed: nothing logged";
    EXPECT_EQ(g_disp_tail_seq, 1u) << "the tail is always on";
    ASSERT_TRUE(fntrace_arm(0x80010000u));
    fntrace_record(&cpu, 0x80010000u);
    fntrace_record(&cpu, 0x80020000u);
    ASSERT_EQ(g_fntrace_seq, 1u);
    EXPECT_EQ(g_fntrace_ring[0].a0, 7u);
    // Same 64 KiB window: no stack-domain record; another window: one.
    cpu.r[29] = 0x801FF000u;
    // 0x801FF000 and 0x801FFF00 share the upper half 0x801F, while 0x800F0000 below does not. The
    // target is not armed, so g_fntrace_seq stays at 1 throughout.
    fntrace_record(&cpu, 0x80030000u);
    EXPECT_EQ(g_spdom_seq, 0u);
    cpu.r[29] = 0x800F0000u;
    fntrace_record(&cpu, 0x80030000u);
    EXPECT_EQ(g_spdom_seq, 1u);
    EXPECT_EQ(g_spdom_ring[0].prev_sp, 0x801FFF00u) << "the last window change, not the last dispatch";
    // The all-ones target is -1, the record-all value, so 0x80000000 is logged without being armed
    // itself.
    fntrace_arm(0xFFFFFFFFu);
    fntrace_record(&cpu, 0x80000000u);  // into the vector page: still logged
    fntrace_record(&cpu, 0x80010000u);  // frozen: not
    EXPECT_EQ(g_fntrace_seq, 2u);
    // Cleared by hand so that the freeze does not carry over into later tests.
    g_insn_log_frozen = 0;
    fntrace_reset_for_tests();
}

}  // namespace
