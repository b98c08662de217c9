// The admission scheduler on fake session statistics and an injected clock:
// wire mapping, the boot tip wait, the prediction cap with its adaptive
// bump, time sync pacing, grace waits and automatic delay.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mnet_sched.h"
#include "psx_host_options.h"
#include "psx_mnet.h"

namespace {

struct Fake {
    uint64_t now = 1000;
    uint32_t rtt = 0;
    int lockstep = 0;
    int committed = -1;
    std::vector<int> requests;
    int accept = 1;
};

Fake* g_fake = nullptr;

struct Sched : ::testing::Test {
    Fake f;
    int32_t delay = 5, pred = 4, slot = 0, floor = 0;
    void SetUp() override {
        for (const char* v : {"MBE_RB_ZERO_DELAY", "PSX_RB_ZERO_DELAY", "MBE_RB_INVENT_GRACE_MS", "MBE_RB_TIMESYNC",
                              "MBE_RB_AUTO_DELAY", "MBE_RB_ADAPT_DELAY", "MBE_RB_GAP1_GRACE_MS"})
            psx_host_option_set(v, nullptr);
        bind();
    }
    void TearDown() override {
        for (const char* v : {"MBE_RB_ZERO_DELAY", "MBE_RB_INVENT_GRACE_MS", "MBE_RB_TIMESYNC", "MBE_RB_AUTO_DELAY"})
            psx_host_option_set(v, nullptr);
        mnet_sched_bind(nullptr);
        mnet_sched_reread_switches();
        g_fake = nullptr;
    }
    void bind() {
        g_fake = &f;
        mnet_sched_reread_switches();
        MNetSchedBinding b{};
        b.delay = &delay;
        b.pred_depth = &pred;
        b.slot = &slot;
        b.raised_floor = &floor;
        b.now_ms = [](void*) { return g_fake->now; };
        b.rtt_ms = [](void*) { return g_fake->rtt; };
        b.lockstep_no_invent = [](void*) { return g_fake->lockstep; };
        b.committed_delay = [](void*) { return g_fake->committed; };
        b.request_delay = [](void*, int d) {
            g_fake->requests.push_back(d);
            return g_fake->accept;
        };
        mnet_sched_bind(&b);
    }
    static MNetSessionStats stats(uint32_t tip, uint32_t sim) {
        MNetSessionStats st{};
        st.remote_tip = tip;
        st.remote_lead = int32_t(tip) - int32_t(sim);
        return st;
    }
    int miss(uint32_t sim, uint32_t wire, uint32_t tip, const char** reason = nullptr) {
        const MNetSessionStats st = stats(tip, sim);
        const char* r = nullptr;
        const int w = mnet_sched_on_remote_miss(1, sim, wire, &st, pred, &r);
        if (reason) *reason = r;
        return w;
    }
};

TEST_F(Sched, WireMappingFollowsTheDelayMode) {
    delay = 3;
    EXPECT_EQ(mnet_sched_wire_for_sim(100), 100u) << "real-delay mode plays wire = sim";
    psx_host_option_set("MBE_RB_ZERO_DELAY", "1");
    bind();
    EXPECT_EQ(mnet_sched_real_delay_enabled(), 0);
    EXPECT_EQ(mnet_sched_wire_for_sim(100), 103u);
    delay = 300;
    EXPECT_EQ(mnet_sched_wire_for_sim(100), 355u) << "D is limited to 255";
    delay = -4;
    EXPECT_EQ(mnet_sched_wire_for_sim(100), 100u);
}

TEST_F(Sched, SyntheticRoundTripFollowsTheDelay) {
    const struct {
        int32_t d;
        uint32_t rtt;
    } cases[] = {{-1, 17}, {0, 17}, {1, 4}, {4, 17}, {5, 21}, {6, 24}, {40, 24}};
    for (const auto& c : cases) EXPECT_EQ(mnet_sched_synthetic_rtt(c.d), c.rtt) << "D " << c.d;
}

TEST_F(Sched, TheBootTipWaitHoldsAndSaysSoOnce) {
    delay = 2;
    testing::internal::CaptureStdout();
    const char* why = nullptr;
    EXPECT_EQ(miss(3, 3, 2, &why), 1);
    EXPECT_STREQ(why, "boot_tip_wait");
    EXPECT_STREQ(mnet_sched_admit_stall_tag(), "boot_tip_wait");
    EXPECT_EQ(miss(4, 4, 2), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    size_t n = 0;
    for (size_t at = out.find("mbe: boot tip wait"); at != std::string::npos;
         at = out.find("mbe: boot tip wait", at + 1))
        ++n;
    EXPECT_EQ(n, 1u) << out;
}

TEST_F(Sched, ThePredictionCapFreezesAndTheThirdEntryBumpsTheDelayOnce) {
    delay = 5;
    pred = 4;
    const char* why = nullptr;
    testing::internal::CaptureStdout();
    for (int entry = 0; entry < 3; ++entry) {
        EXPECT_EQ(miss(55, 55, 50, &why), 1);
        EXPECT_STREQ(why, "pcap_freeze");
        mnet_sched_post_admit(0);  // unfreezes: the next miss enters again
        f.now += 1000;
    }
    ASSERT_EQ(f.requests, std::vector<int>{6}) << "the third entry within 5 s asks D + 1";
    delay = 6;
    for (int entry = 0; entry < 6; ++entry) {
        miss(56, 56, 50);
        mnet_sched_post_admit(0);
        f.now += 1000;
    }
    EXPECT_EQ(f.requests.size(), 1u) << "no second bump within 10 s";
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("mbe: adaptive delay bump 5 → 6"), std::string::npos) << out;
    slot = 1;
    f.requests.clear();
    f.now += 20000;
    for (int entry = 0; entry < 3; ++entry) {
        miss(60, 60, 50);
        mnet_sched_post_admit(0);
        f.now += 100;
    }
    EXPECT_TRUE(f.requests.empty()) << "only the host proposes";
}

TEST_F(Sched, ADebtIsShavedSixMillisecondsATick) {
    // A tick interval of 12 ms: a mispredict adds 15 ms of debt.
    const MNetSessionStats st = stats(100, 100);
    EXPECT_EQ(mnet_sched_pre_admit(100, 100, &st), 0);
    f.now += 12;
    EXPECT_EQ(mnet_sched_pre_admit(101, 101, &st), 0);
    mnet_sched_note_mispredict(0);
    MNetSchedCounters c{};
    mnet_sched_counters(&c);
    ASSERT_EQ(c.debt_ms, 15u);
    const uint32_t left[] = {9, 3, 0};
    const uint32_t held[] = {6, 6, 3};
    for (int i = 0; i < 3; ++i) {
        f.now += 12;
        EXPECT_EQ(mnet_sched_pre_admit(102 + i, 102 + i, &st), 1) << i;
        EXPECT_STREQ(mnet_sched_admit_stall_tag(), "timesync_pace");
        mnet_sched_counters(&c);
        EXPECT_EQ(c.debt_ms, left[i]);
        f.now += held[i] - 1;
        EXPECT_EQ(mnet_sched_pre_admit(102 + i, 102 + i, &st), 1) << "held until the shave has passed";
        f.now += 1;
        EXPECT_EQ(mnet_sched_pre_admit(102 + i, 102 + i, &st), 0);
    }
}

TEST_F(Sched, AGraceFloorOfZeroInventsAtOnce) {
    psx_host_option_set("MBE_RB_INVENT_GRACE_MS", "0");
    bind();
    const char* why = nullptr;
    EXPECT_EQ(miss(100, 100, 99, &why), 0) << "gap 1 with no grace";
    EXPECT_STREQ(why, "GAP1_LEGACY");
    EXPECT_STREQ(mnet_sched_admit_stall_tag(), "");
}

TEST_F(Sched, FifteenExpiriesSwitchGraceOffForFiveSeconds) {
    // The runway rule: gap 2 or more, missing 40 ms and longer.
    const char* why = nullptr;
    for (uint32_t i = 0; i < 15; ++i) {
        const uint32_t wire = 200 + i;
        f.now += 41;
        EXPECT_EQ(miss(wire, wire, wire - 3, &why), 1);
        EXPECT_STREQ(why, "depth_stale_wait") << "missing less than 40 ms";
        f.now += 41;
        EXPECT_EQ(miss(wire, wire, wire - 3, &why), 1) << "the grace wait starts";
        EXPECT_STREQ(why, "runway_grace");
        f.now += 200;
        EXPECT_EQ(miss(wire, wire, wire - 3, &why), 0) << i;
        EXPECT_STREQ(why, "RUNWAY_EMPTY");
    }
    MNetSchedCounters c{};
    mnet_sched_counters(&c);
    EXPECT_EQ(c.grace_off, 1);
    // While off, a wait that is past the depth-stale time invents at its first look.
    f.now += 100;
    const uint32_t wire = 300;
    miss(wire, wire, wire - 3);
    f.now += 41;
    EXPECT_EQ(miss(wire, wire, wire - 3, &why), 0);
    f.now += 5000;
    mnet_sched_counters(&c);
    EXPECT_EQ(c.grace_off, 0);
}

// Runs `ticks` ticks 1 ms apart with the remote lead `lead`; `misses` of
// them miss their input first and see it `late_ms` later.
void run_window(Sched& t, uint32_t& sim, uint32_t ticks, int32_t lead, uint32_t misses, uint64_t late_ms) {
    for (uint32_t i = 0; i < ticks; ++i, ++sim) {
        const MNetSessionStats st = Sched::stats(uint32_t(int32_t(sim) + lead), sim);
        if (i < misses) {
            t.f.lockstep = 1;  // waits without inventing
            t.miss(sim, sim, st.remote_tip);
            t.f.lockstep = 0;
            t.f.now += late_ms;
            mnet_sched_note_remote_hit(1, sim);
        }
        mnet_sched_pre_admit(sim, sim, &st);
        mnet_sched_post_admit(0);
        t.f.now += 1;
    }
}

TEST_F(Sched, AutomaticDelayProposesFromTheArrivalWindow) {
    psx_host_option_set("MBE_RB_TIMESYNC", "0");
    bind();
    uint32_t sim = 10;
    run_window(*this, sim, 1, 0, 0, 0);  // the first evaluation time is set
    f.now += 5000;
    run_window(*this, sim, 20, 0, 0, 0);
    f.now += 5000;
    run_window(*this, sim, 1, 0, 0, 0);
    EXPECT_TRUE(f.requests.empty()) << "20 ticks are too few to judge";
    run_window(*this, sim, 300, 0, 9, 40);
    f.now += 5000;
    run_window(*this, sim, 1, 0, 0, 0);
    EXPECT_EQ(f.requests, std::vector<int>{7}) << "30 per mille late by 40 ms: D + 2";
}

// Time sync off, D at `d`, the first evaluation time set: the next window
// is judged.
uint32_t start_judging(Sched& t, int32_t d, int32_t lead) {
    psx_host_option_set("MBE_RB_TIMESYNC", "0");
    t.bind();
    t.delay = d;
    uint32_t sim = 10;
    run_window(t, sim, 1, lead, 0, 0);
    t.f.now += 5000;
    return sim;
}

// `ticks` ticks, then the tick 5 s later that judges them.
void judged_window(Sched& t, uint32_t& sim, uint32_t ticks, int32_t lead, uint32_t misses) {
    run_window(t, sim, ticks, lead, misses, 0);
    t.f.now += 5000;
    run_window(t, sim, 1, 2, 0, 0);
}

// A slow link: a window of a few ticks a second, most of them waiting a
// round trip for the peer's input, is judged and the delay grows at once in
// each window, not every other one.
TEST_F(Sched, AutomaticDelayGrowsOnALinkThatHoldsMostTicks) {
    uint32_t sim = start_judging(*this, 2, 0);
    judged_window(*this, sim, 80, -2, 40);  // 500 per mille waited
    ASSERT_EQ(f.requests, std::vector<int>{5}) << "D + 1 - lead minimum";
    delay = 5;
    judged_window(*this, sim, 80, -1, 40);
    EXPECT_EQ(f.requests, (std::vector<int>{5, 7})) << "the next window raises again";
}

// Guesses that come out wrong while the peer's input arrives at most a tick
// ahead raise the delay by two; with a lead of two or more they do not.
TEST_F(Sched, AutomaticDelayGrowsOnWrongGuessesOfALateLink) {
    uint32_t sim = start_judging(*this, 6, 2);
    for (int i = 0; i < 3; ++i) mnet_sched_note_mispredict(4);
    judged_window(*this, sim, 200, 2, 0);
    EXPECT_TRUE(f.requests.empty()) << "a lead of two covers the link";
    for (int i = 0; i < 3; ++i) mnet_sched_note_mispredict(4);
    judged_window(*this, sim, 200, 1, 0);
    EXPECT_EQ(f.requests, std::vector<int>{8});
}

TEST_F(Sched, NoDecreaseWithinThirtySecondsOfAPredictionCapStall) {
    psx_host_option_set("MBE_RB_TIMESYNC", "0");
    bind();
    delay = 8;
    uint32_t sim = 1000;
    run_window(*this, sim, 1, 4, 0, 0);
    miss(sim, sim + 10, sim);  // a pcap stall now
    mnet_sched_post_admit(0);
    for (int w = 0; w < 5; ++w) {
        f.now += 5000;
        run_window(*this, sim, 200, 4, 0, 0);
    }
    EXPECT_TRUE(f.requests.empty()) << "a lead of 4 with no misses would lower D, but not yet";
    f.now += 10000;
    run_window(*this, sim, 200, 4, 0, 0);
    f.now += 5000;
    run_window(*this, sim, 1, 4, 0, 0);
    EXPECT_EQ(f.requests, std::vector<int>{6}) << "D - lead minimum + 2";
}

}  // namespace
