/*
 * Checks the rule that turns a deadline into a sleep length with plain numbers, then runs the real
 * waits against the host's counter with loose bounds that a busy machine can still meet.
 */
#include <gtest/gtest.h>

#include "psx_host_time.h"

// Only ordering and bounds are checked here; how precise the waits are is the
// benchmark's business.
TEST(HostClock, SleepStepRule) {
    const uint64_t f = 1000000;  // 1 tick = 1 us
    struct Case {
        uint64_t now, deadline, longest;
        uint32_t us;
    };
    // The sleep stops 200 us before the deadline, and up to 300 us no sleep is taken: 300 gives 0,
    // 301 gives 101. The remaining time is first cut to `longest` (5000 gives 4800) and to one
    // second (999800).
    const Case cases[] = {
        {0, 300, 1000000, 0},   {0, 301, 1000000, 101},        {10, 5, 1000000, 0}, {0, 10000, 1000000, 9800},
        {0, 10000, 5000, 4800}, {0, 5000000, 9000000, 999800}, {0, 1000, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(psx_host_deadline_sleep_us(c.now, c.deadline, f, c.longest), c.us) << c.deadline;
    // A frequency of 0 gives no sleep instead of a division by zero.
    EXPECT_EQ(psx_host_deadline_sleep_us(0, 1000, 0, 1000), 0u);
}

TEST(HostClock, WaitsReachTheirDeadlineAndStayBounded) {
    const uint64_t f = psx_host_perf_frequency();
    ASSERT_GT(f, 0u);
    EXPECT_EQ(psx_host_wait_until(0, f, f), 0u);
    EXPECT_EQ(psx_host_wait_until(psx_host_perf_counter() - 1, f, f), 0u);

    uint64_t start = psx_host_perf_counter();
    uint64_t deadline = start + f / 500;  // 2 ms
    psx_host_wait_until(deadline, f, f);
    EXPECT_GE(psx_host_perf_counter(), deadline);

    // A far deadline is cut to `longest`.
    start = psx_host_perf_counter();
    uint64_t waited = psx_host_wait_until(start + 100 * f, f, f / 1000);
    EXPECT_GE(waited, f / 1000);
    EXPECT_LT(waited, f);

    const uint64_t ms0 = psx_host_mono_ms();
    psx_host_sleep_ms(0);
    psx_host_sleep_micros(0);
    psx_host_sleep_ms(3);
    EXPECT_GE(psx_host_mono_ms(), ms0 + 2);
    EXPECT_EQ(psx_build_idle_wait_configure(), -1);
}
