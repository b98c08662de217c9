/*
 * Programs the three counters through their registers, advances them by a number of cycles, and
 * checks counts, flags, interrupts and deadlines. Later tests save and restore the counter state
 * and compare one long advance with many short ones. A mode write resets and briefly holds the
 * count, and a mode read clears the reached flags, so the order of register accesses matters
 * throughout. Region, dot clock divisor and display range are shared settings, which tests put
 * back after changing them.
 */
#include "bus_fixture.h"
#include "psx_irq_events.h"

namespace {

class TimersTest : public BusTest {
  protected:
    static uint32_t base(uint32_t t) { return 0x1F801100u + 0x10 * t; }
    // The mode goes first because writing it zeroes the count. Writing the count last also ends
    // the hold that a mode write starts, so counting begins with the next cycle.
    static void set(uint32_t t, uint32_t mode, uint32_t target, uint32_t count) {
        timers_write(base(t) + 4, mode);
        timers_write(base(t) + 8, target);
        timers_write(base(t), count);
    }
    static uint32_t count(uint32_t t) { return timers_read(base(t)); }
    // Reading has a side effect: it clears bits 11 and 12, so a test gets one look at them.
    static uint32_t mode(uint32_t t) { return timers_read(base(t) + 4); }
};

TEST_F(TimersTest, CounterModes) {
    struct Row {
        const char* what;
        uint32_t mode, target, count, ticks;
        uint32_t expect_count;
        // For the first two rows, 0xFFF0 + 0x10 wraps to 0, which is also the target. Both events
        // fall on one tick: two interrupts in repeat mode, one in one-shot.
        uint64_t expect_irqs;
        uint32_t expect_flags;  // bits 11, 12 as read
    } rows[] = {
        {"target reset + wrap, repeat", 0x78, 0, 0xFFF0, 0x10, 0, 2, 0x1800},
        {"target reset + wrap, one-shot", 0x38, 0, 0xFFF0, 0x10, 0, 1, 0x1800},
        {"free run to target, no reset", 0x50, 0x100, 0, 0x180, 0x180, 1, 0x0800},
        {"wrap only", 0x60, 0x10, 0xFFFF, 2, 1, 1, 0x1000},
        {"target reset", 0x58, 10, 0, 25, 5, 2, 0x0800},
        {"no irq bits", 0x08, 10, 0, 25, 5, 0, 0x0800},
        {"equal count and target: 0x10000 to the next hit", 0x50, 7, 7, 0xFFFF, 6, 0, 0x1000},
    };
    for (const Row& r : rows) {
        set(0, r.mode, r.target, r.count);
        uint64_t f0;
        // The interrupt total is cumulative, so it is read before and after the advance; null
        // skips the outputs not needed.
        timers_get_debug(0, nullptr, nullptr, nullptr, &f0);
        timers_advance(r.ticks);
        uint64_t f1;
        timers_get_debug(0, nullptr, nullptr, nullptr, &f1);
        EXPECT_EQ(count(0), r.expect_count) << r.what;
        EXPECT_EQ(f1 - f0, r.expect_irqs) << r.what;
        EXPECT_EQ(mode(0) & 0x1800, r.expect_flags) << r.what;
        EXPECT_EQ(mode(0) & 0x1800, 0u) << r.what;  // reading cleared them
    }
}

TEST_F(TimersTest, ModeWriteResetsAndReportsNoRequest) {
    set(1, 0x10, 5, 3);
    // The count goes from 3 to its target 5, which raises the interrupt.
    timers_advance(2);
    EXPECT_EQ(psx_irq_stat(), 1u << PSX_IRQ_TIMER1);
    timers_write(base(1) + 4, 0x10);
    EXPECT_EQ(count(1), 0u);
    // 0x410 is the written 0x10 plus bit 10. The reached flag from the earlier hit is gone as
    // well.
    EXPECT_EQ(mode(1), 0x410u);  // bit 10 set: no request pending
}

TEST_F(TimersTest, ModeWriteHoldsTheCountForTwoCycles) {
    // A mode write resets the count; it reads 0 for two system clock cycles,
    // whatever the source, so the reset costs no counted line or dot.
    struct Row {
        const char* what;
        // The first two cycles are not counted: 1013 gives 1011. With the divider of 8, the ticks
        // come at cycles 10 and 18, so 17 cycles still read 1.
        uint32_t timer, mode, cycles, expect;
    } rows[] = {
        {"system clock, one cycle", 2, 0x000, 1, 0},
        {"system clock, two cycles", 2, 0x000, 2, 0},
        {"system clock, three cycles", 2, 0x000, 3, 1},
        {"system clock, 1,013 cycles", 2, 0x000, 1013, 1011},
        {"timer 0 on the system clock", 0, 0x000, 10, 8},
        {"system clock / 8: two cycles and one tick of 8", 2, 0x200, 10, 1},
        {"system clock / 8: not yet the second", 2, 0x200, 17, 1},
        {"system clock / 8: the second", 2, 0x200, 18, 2},
        {"dot clock at 320: 1,011 counted cycles are 200.98 dots", 0, 0x100, 1013, 200},
        {"scan lines: three lines after the hold", 1, 0x100, 3 * 2146 + 2, 3},
        {"scan lines: one cycle short of the third", 1, 0x100, 3 * 2146 + 1, 2},
    };
    timers_set_dot_clock_divisor(8);
    for (const Row& r : rows) {
        // Writes the mode alone, since a count write would end the hold under test.
        timers_write(base(r.timer) + 4, r.mode);
        timers_advance(r.cycles);
        EXPECT_EQ(count(r.timer), r.expect) << r.what;
    }
    timers_set_dot_clock_divisor(10);
    // The target interrupt comes two ticks later too.
    timers_write(base(2) + 8, 10);
    // Written after the target, so the hold is still pending: 2 held cycles + 10 to the target =
    // 12.
    timers_write(base(2) + 4, 0x58);
    EXPECT_EQ(timers_cycles_to_irq(1u << PSX_IRQ_TIMER2), 12u);
}

TEST_F(TimersTest, ToggleModeRaisesEverySecondEvent) {
    set(0, 0xD8, 4, 0);  // target reset, IRQ on target, repeat, toggle
    psx_irq_set_stat(0);
    uint32_t raised = 0;
    for (int k = 0; k < 6; k++) {
        timers_advance(4);
        if (psx_irq_stat() & (1u << PSX_IRQ_TIMER0)) raised++;
        bool bit10 = mode(0) & 0x400;
        // Bit 10 flips on each target hit and starts at 1, so it reads 0 after the first hit and 1
        // after the second. Six hits therefore make three requests.
        EXPECT_EQ(bit10, k % 2 == 1) << k;
        // Cleared so that the next turn sees just its own interrupt.
        psx_irq_set_stat(0);
    }
    EXPECT_EQ(raised, 3u);
}

TEST_F(TimersTest, Timer2HoldsAfterATargetReset) {
    set(2, 0x08, 100, 99);
    std::vector<uint32_t> seen;
    for (int i = 0; i < 5; i++) {
        timers_advance(1);
        seen.push_back(count(2));
    }
    // The target value 100 is visible for one tick, then the count is 0 for two ticks, the reset
    // and one held tick, before it goes on.
    EXPECT_EQ(seen, (std::vector<uint32_t>{100, 0, 0, 1, 2}));
    set(2, 0x208, 100, 99);  // cycles / 8
    timers_advance(8);
    // On the divided clock one tick from 99 already reads 0; the 100 seen on the system clock does
    // not show.
    EXPECT_EQ(count(2), 0u);
    // Sync mode 0 with sync enabled stops timer 2.
    set(2, 0x01, 0, 5);
    // The count stays at 5 through 100 cycles.
    timers_advance(100);
    EXPECT_EQ(count(2), 5u);
}

TEST_F(TimersTest, DotClockFollowsTheHorizontalResolutionAndRegion) {
    // One guest second of timer 0 on the dot clock: a line of 2,146 cycles
    // holds the console's 3,413 video clocks NTSC, one of 2,157 its 3,406
    // PAL, and the counter takes the whole dots of a line, the resolution's
    // divisor of them rounded down (PAL 320's 425.75 alone counts 426).
    struct Row {
        uint32_t divisor;
        bool pal;
        // NTSC with divisor 10 has 3413 / 10 = 341 whole dots a line, and a second has 33868800 /
        // 2146 = 15782.29 lines, which makes 5381761 dots.
        uint64_t ticks;
    } rows[] = {
        {10, false, 5381761}, {8, false, 6723256}, {7, false, 7685976}, {5, false, 10763523}, {4, false, 13462295},
        {10, true, 5338614},  {8, true, 6688970},  {7, true, 7631078},  {5, true, 10692931},  {4, true, 13362238},
    };
    for (const Row& r : rows) {
        psx_video_timing_set_pal(r.pal);
        timers_set_dot_clock_divisor(r.divisor);
        set(0, 0x100, 0, 0);
        uint64_t ticks = 0;
        uint32_t last = 0;
        for (uint32_t left = 33868800; left;) {
            // A chunk must also stay below 65536 dots, or the difference of two counts would lose
            // a whole wrap. At divisor 4 it is about 3965.
            const uint32_t n = left < 9973 ? left : 9973;  // odd chunks carry fractions
            timers_advance(n);
            left -= n;
            const uint32_t now = count(0);
            // The mask makes the difference right across a wrap: from 0xFFF0 to 0x0010 is 0x20
            // ticks.
            ticks += (now - last) & 0xFFFF;
            last = now;
        }
        EXPECT_EQ(ticks, r.ticks) << r.divisor << (r.pal ? " PAL" : " NTSC");
    }
    psx_video_timing_set_pal(false);
    timers_set_dot_clock_divisor(10);
}

TEST_F(TimersTest, HblankCountsOneFrameOfLines) {
    for (bool pal : {false, true}) {
        psx_video_timing_set_pal(pal);
        set(1, 0x100, 0, 0);
        // The frame length depends on the region, so the region is set first. For NTSC, 564480 /
        // 2146 is 263 whole lines.
        timers_advance(g_psx_vblank_cycles);
        EXPECT_EQ(count(1), pal ? 314u : 263u);
        EXPECT_EQ(g_psx_lines_per_frame, pal ? 314u : 263u);
    }
    // The loop ends in PAL, so this call changes the region and returns true. Repeating it changes
    // nothing, returns false and keeps the generation.
    EXPECT_TRUE(psx_video_timing_set_pal(false));
    uint32_t gen = psx_video_timing_generation();
    EXPECT_FALSE(psx_video_timing_set_pal(false));
    EXPECT_EQ(psx_video_timing_generation(), gen);
    EXPECT_EQ(g_psx_vblank_cycles, 564480u);
}

TEST_F(TimersTest, CyclesToIrq) {
    set(0, 0x50, 100, 40);
    set(1, 0x150, 3, 0);
    EXPECT_EQ(timers_cycles_to_irq(1u << PSX_IRQ_TIMER0), 60u);
    EXPECT_EQ(timers_cycles_to_irq(1u << PSX_IRQ_TIMER1), 3u * g_psx_hblank_cycles);
    // With no interrupt selected the result is the largest value; with several it is the nearest,
    // here timer 0's 60.
    EXPECT_EQ(timers_cycles_to_irq(0), 0xFFFFFFFFu);
    EXPECT_EQ(timers_cycles_to_irq(0xFFFFFFFF), 60u);
    // The clock stops exactly on the interrupt.
    psx_irq_set_stat(0);
    psx_advance_cycles(59);
    EXPECT_EQ(psx_irq_stat(), 0u);
    psx_advance_cycles(1);
    EXPECT_EQ(psx_irq_stat(), 1u << PSX_IRQ_TIMER0);
}

// Timer 0's sync modes on an NTSC line of 2146 cycles whose display range,
// 0x260..0xC60 of 3413 video cycles, is cycles 383..1991: the blank begins at
// 1992 and runs to 383 of the next line.
class Timer0SyncTest : public TimersTest {
  protected:
    void SetUp() override {
        TimersTest::SetUp();
        psx_video_timing_set_pal(false);
        // The edges round up to whole cycles: 608 * 2146 / 3413 = 382.3 gives 383, and 3168 * 2146
        // / 3413 = 1991.95 gives 1992.
        timers_set_display_range(0x260, 0xC60);
    }
    void TearDown() override {
        timers_set_display_range(0x200, 0xC00);
        interrupts_set_cycles_since_vblank(0);
        TimersTest::TearDown();
    }
    // Timers first, then the frame position, as the clock steps devices.
    static void run(uint32_t cycles) {
        // The position is read first and written back after the timers have run, so they see where
        // the step begins.
        const uint32_t at = interrupts_get_cycles_since_vblank();
        timers_advance(cycles);
        interrupts_set_cycles_since_vblank(at + cycles);
    }
    static void start(uint32_t mode, uint32_t at) {
        // Set before the mode is written, because mode 3 starts at once if the write falls inside
        // the blank.
        interrupts_set_cycles_since_vblank(at);
        set(0, mode, 0, 0);
    }
};

TEST_F(Timer0SyncTest, ModesFollowTheBlank) {
    struct Row {
        const char* what;
        // The display part is 1992 - 383 = 1609 cycles and the blank 154 + 383 = 537. Mode 1 from
        // 1000 for 1500 cycles ends at 2500, which is 508 past the blank's start.
        uint32_t mode, at, cycles, expect;
    } rows[] = {
        {"mode 0 counts a line's display part", 0x01, 0, 2146, 1609},
        {"mode 0 from inside the blank", 0x01, 2000, 600, 71},
        {"mode 1 restarts where the blank begins", 0x03, 1000, 1500, 508},
        {"mode 1 spans in small steps", 0x03, 1991, 3, 2},
        {"mode 2 holds a whole blank in the display part", 0x05, 1000, 2146, 537},
        {"mode 2 counts nothing in the display before a blank", 0x05, 400, 1000, 0},
        {"mode 3 waits for the blank", 0x07, 1000, 1500, 508},
        {"mode 3 then runs across lines", 0x07, 1000, 5000, 4008},
        {"mode 3 written inside the blank runs at once", 0x07, 2000, 100, 100},
        {"sync disabled: free run", 0x06, 1000, 5000, 5000},
        {"the frame's last line is blank past the line length", 0x01, 262 * 2146 + 2000, 82 + 146, 0},
    };
    for (const Row& r : rows) {
        start(r.mode, r.at);
        for (uint32_t left = r.cycles; left;) {
            // Steps of 97 do not line up with the 2146-cycle line, so blank edges fall in the
            // middle of steps.
            const uint32_t n = left < 97 ? left : 97;  // steps that split lines anywhere
            run(n);
            left -= n;
        }
        EXPECT_EQ(count(0), r.expect) << r.what;
    }
    // An empty display range is an endless blank.
    timers_set_display_range(0x800, 0x800);
    start(0x01, 0);
    run(5000);
    EXPECT_EQ(count(0), 0u) << "mode 0 never counts";
    start(0x03, 0);
    run(5000);
    EXPECT_EQ(count(0), 5000u) << "mode 1 never resets";
}

TEST_F(Timer0SyncTest, DeadlineWaitsOutAPause) {
    start(0x11, 1992);  // mode 0, IRQ at target 100, at the blank's start
    timers_write(base(0) + 8, 100);
    // The wait is 154 cycles to the line's end plus 383 into the next. The 100 ticks still to
    // count are not added, so the result is a bound for the next look, not the time of the
    // interrupt.
    EXPECT_EQ(timers_cycles_to_irq(1u << PSX_IRQ_TIMER0), 537u) << "paused to the display part";
    interrupts_set_cycles_since_vblank(2146 + 383);
    EXPECT_EQ(timers_cycles_to_irq(1u << PSX_IRQ_TIMER0), 100u);
    interrupts_set_cycles_since_vblank(2146 + 1950);
    // 1992 - 1950 = 42: the blank pauses the count before its 100 ticks are done.
    EXPECT_EQ(timers_cycles_to_irq(1u << PSX_IRQ_TIMER0), 42u) << "no further than the next blank";
}

TEST_F(Timer0SyncTest, WaitForTheBlankSurvivesSnapshots) {
    start(0x07, 1000);
    run(100);
    uint16_t c[3], tg[3];
    uint32_t m[3], tog[3], rem[3];
    timers_get_snapshot(c, m, tg, tog, rem);
    for (bool old_layout : {false, true}) {
        uint32_t mm[3] = {m[0], m[1], m[2]};
        // Bit 19 of the saved mode holds the pending wait; without it the counter runs from the
        // first cycle.
        if (old_layout) mm[0] &= ~(1u << 19);  // states from before the wait was kept
        timers_init();
        ASSERT_TRUE(timers_set_snapshot(c, mm, tg, tog, rem));
        // The timer snapshot does not carry the frame position, so it is set to 1000 + 100 by
        // hand.
        interrupts_set_cycles_since_vblank(1100);
        run(1400);
        // From 1100, 1400 cycles end at 2500. Waiting until 1992 leaves 508 counted; running free
        // counts all 1400.
        EXPECT_EQ(count(0), old_layout ? 1400u : 508u) << (old_layout ? "an older state runs free" : "still waits");
    }
    uint32_t mm[3] = {m[0], m[1] | 1u << 19, m[2]};
    EXPECT_FALSE(timers_set_snapshot(c, mm, tg, tog, rem)) << "only timer 0 waits for a blank";
}

TEST_F(TimersTest, SnapshotRoundTrip) {
    set(2, 0x08, 100, 99);
    timers_advance(2);  // in the hold
    uint16_t c[3], tg[3];
    uint32_t m[3], tog[3], rem[3];
    timers_get_snapshot(c, m, tg, tog, rem);
    // Bits 17 and 18 of the saved mode hold the ticks of hold still to come, here 1.
    EXPECT_EQ((m[2] >> 17) & 3, 1u);
    timers_init();
    timers_set_snapshot(c, m, tg, tog, rem);
    timers_advance(1);
    // The restored hold uses up this tick; counting resumes with the next one.
    EXPECT_EQ(count(2), 0u);
    timers_advance(1);
    EXPECT_EQ(count(2), 1u);
}

TEST_F(TimersTest, HostileSnapshotsAreRefusedWhole) {
    set(0, 0x100, 9, 3);  // prescaled by 5
    uint16_t c[3], tg[3];
    uint32_t m[3], tog[3], rem[3];
    timers_get_snapshot(c, m, tg, tog, rem);
    struct Row {
        const char* what;
        int field;  // 0 mode, 1 toggle, 2 remainder
        // A remainder must be smaller than its divider, so 8 is already too large for the clock
        // divided by 8.
        uint32_t timer, value;
    } rows[] = {
        {"remainder of timer 0 at its largest divider", 2, 0, 451584u * 10},
        {"remainder of timer 1 past any line", 2, 1, 2157},
        {"remainder of timer 2 at its divider", 2, 2, 8},
        {"an unbounded remainder", 2, 0, 0xFFFFFFFFu},
        {"hold of three ticks", 0, 2, 3u << 17},
        {"a mode bit no counter has", 0, 1, 1u << 20},
        {"toggle other than 0 or 1", 1, 0, 2},
    };
    for (const Row& r : rows) {
        // Fresh copies for each row, so just one field differs from a valid snapshot.
        uint32_t mm[3] = {m[0], m[1], m[2]}, tt[3] = {tog[0], tog[1], tog[2]}, rr[3] = {rem[0], rem[1], rem[2]};
        (r.field == 0 ? mm : r.field == 1 ? tt : rr)[r.timer] = r.value;
        // Counts and targets that would show in the counter if a refused snapshot were applied in
        // part.
        const uint16_t wild[3] = {0x1234, 0x1234, 0x1234};
        EXPECT_FALSE(timers_set_snapshot(wild, mm, wild, tt, rr)) << r.what;
        EXPECT_EQ(count(0), 3u) << r.what << ": nothing applied";
    }
    // The unchanged snapshot is accepted, which ties the refusals above to the altered fields.
    EXPECT_TRUE(timers_set_snapshot(c, m, tg, tog, rem));
}

TEST_F(TimersTest, LongAdvanceWithoutInterruptsEqualsSmallSteps) {
    // Target 3 with reset and no interrupt: a billion cycles must not take a
    // billion loop turns, and must end where small steps end.
    for (uint32_t target : {1u, 3u, 0xFFFFu}) {
        set(0, 0x08, target, 0);
        timers_advance(1000000007u);
        const uint32_t big = count(0), big_mode = mode(0);
        set(0, 0x08, target, 0);
        // The counter repeats every target cycles, so taking the remainder by target * 4 keeps the
        // phase, and adding one more target * 4 makes sure the target is reached and its flag set.
        // For target 3 that is 11 + 12 = 23 cycles.
        for (uint32_t left = 1000000007u % (target * 4u) + target * 4u; left;) {
            const uint32_t n = left < 7 ? left : 7;
            timers_advance(n);
            left -= n;
        }
        EXPECT_EQ(big, count(0)) << target;
        EXPECT_EQ(big_mode, mode(0)) << target;
    }
}

}  // namespace
