// The cross-compiled MIPS I suite run interpreter-only from the project's
// boot ROM through the session scheduler, against the host build of the
// same source.
#include <gtest/gtest.h>

#include "interp_harness.h"
#include "interp_session.h"
#include "psx_interp.h"

namespace host_suite {
// The suite source is compiled straight into this test, and the namespace keeps its names apart
// from the test's own.
#define KV_HOST 1
#include "../fixtures/interp_suite/suite.c"
#undef KV_HOST
}  // namespace host_suite

namespace {

std::string suite_fixture_path(const char* name) { return std::string(KV_BINARY_DIR) + "/fixtures/" + name; }

std::vector<uint32_t> host_results() {
    volatile uint32_t out[host_suite::KV_RESULT_WORDS] = {};
    host_suite::kv_suite_run(out);
    // Copies words 0 to 8, so KV_RESULT_WORDS must be at least 9; a word the suite leaves
    // unwritten compares as 0.
    return std::vector<uint32_t>(out, out + 9);
}

// Reads guest memory as the last session left it, so call it after run_session; the nine words
// span 0x80001000 to 0x80001020.
std::vector<uint32_t> guest_results() {
    std::vector<uint32_t> r;
    for (uint32_t i = 0; i < 9; ++i) r.push_back(kvtest::peek_word(0x80001000u + 4 * i));
    return r;
}

class InterpSuite : public ::testing::Test {
  protected:
    void SetUp() override {
        rom = kvtest::read_file(suite_fixture_path("bootrom.rom"));
        exe = kvtest::read_file(suite_fixture_path("interp_suite.exe"));
        // A fatal failure in SetUp skips the test body, so no session starts with an empty image.
        ASSERT_FALSE(rom.empty());
        ASSERT_FALSE(exe.empty());
    }
    std::vector<uint8_t> rom, exe;
    CPUState ctx;
};

}  // namespace

TEST_F(InterpSuite, MatchesTheHostBuild) {
    kvtest::SessionResult r = kvtest::run_session(&ctx, rom, exe, {});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(guest_results(), host_results());
    // Checked against a literal, since both builds could agree on a wrong value.
    EXPECT_EQ(guest_results()[3], 1u);  // sorted
    EXPECT_EQ(r.exc_count, 0u);
    EXPECT_GT(r.insns, 100000u);
}

TEST_F(InterpSuite, SameResultsWithATimerInterruptArmed) {
    kvtest::SessionOptions opt;
    opt.arm_timer = true;
    opt.timer_period = 10000;
    kvtest::SessionResult r = kvtest::run_session(&ctx, rom, exe, opt);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(guest_results(), host_results());
    // Without an interrupt taken, matching results would prove nothing about the timer.
    EXPECT_GT(r.irq_count, 0u);
    EXPECT_EQ(r.exc_count, 0u);
}
