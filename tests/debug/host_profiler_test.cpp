// Host spans (claim, commit and the readable window) and the cadence
// interval rule.
#include <gtest/gtest.h>

#include "psx_host_profiler.h"
#include "psx_perf_diag.h"

namespace {

TEST(HostSpans, RecordsFromFiftyMicrosecondsAndKeepsTheNewestWindow) {
    host_profiler_reset_for_tests();
    host_span_record(HOST_SPAN_DISC_READ, 1000, 49, 7);
    EXPECT_EQ(host_span_total(), 0u) << "49 us is below the floor";
    host_span_record(HOST_SPAN_DISC_READ, 1000, 50, 7);
    // One past the largest 32-bit value: plain truncation would store 0, so this input tells
    // saturation from wrapping.
    host_span_record(HOST_SPAN_DISC_READ, 2000, 1ull << 32, 8);
    ASSERT_EQ(host_span_total(), 2u);
    HostSpanEntry e{};
    ASSERT_TRUE(host_span_get(0, &e));
    EXPECT_EQ(e.duration_us, 50u);
    EXPECT_EQ(e.argument, 7u);
    EXPECT_STREQ(host_span_kind_name(e.kind), "disc_read");
    ASSERT_TRUE(host_span_get(1, &e));
    EXPECT_EQ(e.duration_us, 0xFFFFFFFFu) << "saturated";
    EXPECT_FALSE(host_span_get(2, &e));
    // Two spans are already held, so starting at 2 makes each new span's argument equal its index,
    // and the total reaches 70000.
    for (int i = 2; i < 70000; ++i) host_span_record(HOST_SPAN_FRAME_PRESENT, 0, 60, uint32_t(i));
    EXPECT_FALSE(host_span_get(4000, &e)) << "overwritten";
    // Indices count from the first span ever recorded, not from the window's start: 4464 to 69999
    // are the newest 65536 of 70000.
    ASSERT_TRUE(host_span_get(4464, &e));
    EXPECT_EQ(e.argument, 4464u);
    EXPECT_STREQ(host_span_kind_name(99), "?");
    host_profiler_reset_for_tests();
}

TEST(RuntimePerfInterval, ClampsAndRefusesNonNumbers) {
    struct Case {
        const char* text;
        uint32_t ms;
        bool warned;
    };
    // Unset and empty text give the default silently, numbers clamp to 250..600000 without a
    // warning, and trailing letters reject the whole text, so "12ms" gives 5000, not a clamped 12.
    const Case cases[] = {{nullptr, 5000, false},      {"", 5000, false},    {"100", 250, false}, {"250", 250, false},
                          {"10000000", 600000, false}, {"fast", 5000, true}, {"12ms", 5000, true}};
    for (const Case& c : cases) {
        bool warned = false;
        EXPECT_EQ(runtime_perf_interval_ms(c.text, &warned), c.ms) << (c.text ? c.text : "(null)");
        EXPECT_EQ(warned, c.warned) << (c.text ? c.text : "(null)");
    }
}

}  // namespace
