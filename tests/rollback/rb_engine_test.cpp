// The rollback engine without a running match: its start and shutdown, the
// settings it latches, the boot digest gate, the agreement watermark, the
// snapshot decision, the resume PC, the load-tick choice and the episode
// begin, over a session that never starts
// and an injected clock. The ring holds small stand-in images. The wire
// cases link that session with a peer's over loopback and read what the
// engine sends from the peer's socket.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "mnet_hash_check.h"
#include "mnet_input.h"
#include "demo_machine.h"
#include "mnet_rollback.h"
#include "psx_console.h"
#include "psx_cpu.h"
#include "psx_gpu.h"
#include "psx_host_options.h"
#include "psx_irq_delivery.h"
#include "psx_memory.h"
#include "psx_netplay_digest.h"
#include "psx_netplay_rb.h"
#include "psx_scheduler.h"
#include "psx_sio.h"
#include "psx_snap_ring.h"
#include "rb_abort_driver.h"
#include "rb_test_session.h"

namespace {

uint64_t s_now = 5000;

struct Engine : ::testing::Test {
    MNetSession* session = nullptr;
    CPUState cpu{};
    CPUState* cpu_ptr = &cpu;
    MNetInputHistory history{};
    MNetHashCheck hc{};
    uint32_t bios = 0x1234, entry = 0x80010000;
    int32_t seats = 2, slot = 0, delay = 2;
    uint32_t peers = 0x2;
    PsxNetplayRbBinding b{};

    void SetUp() override {
        s_now = 5000;
        psx_netplay_rb_set_clock([] { return s_now; });
        session = rbtest::session_create(0);
        ASSERT_NE(session, nullptr);
        mnet_ih_reset(&history, 2);
        mnet_hc_reset(&hc);
        b.session = &session;
        b.cpu = &cpu_ptr;
        b.history = &history;
        b.hash_check = &hc;
        b.bios_identity = &bios;
        b.entry_pc = &entry;
        b.seat_count = &seats;
        b.local_slot = &slot;
        b.input_delay = &delay;
        b.peer_seats = &peers;
        psx_irq_clear_resume_latches();
        psx_netplay_rb_set_resume_pc_aliases(nullptr, 0);
    }
    void TearDown() override {
        psx_netplay_rb_shutdown();
        psx_netplay_rb_bind(nullptr);
        rbtest::session_destroy(session);
        psx_netplay_rb_set_clock(nullptr);
        for (const char* v : {"PSX_NET_SNAP_INTERVAL", "PSX_NET_SNAP_DENSE"}) psx_host_option_set(v, nullptr);
        psx_netplay_rb_relatch_settings();
        psx_netplay_rb_set_resume_pc_aliases(nullptr, 0);
        g_sched_top_level_resume = 0;
    }
    void start() {
        psx_netplay_rb_bind(&b);
        psx_netplay_rb_start();
        ASSERT_TRUE(psx_netplay_rb_running());
    }
    // A stand-in image of `tick` in the ring.
    static void store(uint32_t tick) {
        auto* img = static_cast<uint8_t*>(std::malloc(16));
        std::memset(img, int(tick & 0xFF), 16);
        ASSERT_TRUE(mbe_snap_ring_store(psx_netplay_rb_snap_ring(), tick, img, 16));
    }
    static std::vector<uint32_t> ring_ticks(uint32_t up_to) {
        std::vector<uint32_t> out;
        for (uint32_t t = 0; t <= up_to; ++t)
            if (mbe_snap_ring_has(psx_netplay_rb_snap_ring(), t)) out.push_back(t);
        return out;
    }
    void confirm_through(uint32_t last) {
        for (uint32_t t = 0; t <= last; ++t) {
            mnet_hc_note_local(&hc, t, 0xA000 + t);
            mnet_hc_note_peer(&hc, t, 0xA000 + t);
        }
    }
};

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// A peer's sealed rows of `seat` for base..target from row `from`, every row
// present, in chunks of 24 as the peer sends them: 1 when every chunk was taken.
int peer_rows(uint32_t seat, uint32_t epoch, uint32_t base, uint32_t target, uint32_t from = 0) {
    MNetInputFrame rows[24] = {};
    int taken = 1;
    for (uint32_t first = from; first <= target - base; first += 24) {
        const uint32_t n = std::min<uint32_t>(24, target - base + 1 - first);
        for (uint32_t i = 0; i < n; ++i) {
            rows[i] = MNetInputFrame{};
            rows[i].present = 1;
            rows[i].buttons = 0xFFFF;
        }
        taken &= psx_netplay_rb_on_peer_seal_rows(seat, epoch, base, target, first, rows, n);
    }
    return taken;
}

// ---- start and shutdown -----------------------------------------------------

TEST_F(Engine, StartingWhileUnboundOnlyShutsDown) {
    psx_netplay_rb_bind(nullptr);
    psx_netplay_rb_start();
    EXPECT_FALSE(psx_netplay_rb_running());
    EXPECT_EQ(psx_netplay_rb_snap_ring(), nullptr);
}

TEST_F(Engine, RestartKeepsTheInterruptLatchesAndStartClearsThem) {
    start();
    psx_irq_arm_compiled_resume_pc(0x80012340);
    psx_netplay_rb_restart_after_load();
    EXPECT_EQ(psx_compiled_irq_resume_pc(), 0x80012340u);
    EXPECT_TRUE(psx_netplay_rb_running());
    psx_netplay_rb_start();
    EXPECT_EQ(psx_compiled_irq_resume_pc(), 0u);
}

TEST_F(Engine, TheBookkeepingSettingsClampSeatsAndDelay) {
    struct Case {
        const int32_t* seats;
        const int32_t* delay;
        uint32_t want_seats, want_delay;
    };
    const int32_t nine = 9, one = 1, minus = -3, four = 4;
    const Case cases[] = {{nullptr, &four, 2, 4}, {&nine, &four, 8, 4}, {&one, &four, 2, 4}, {&nine, &minus, 8, 0}};
    for (const Case& c : cases) {
        b.seat_count = c.seats;
        b.input_delay = const_cast<int32_t*>(c.delay);
        start();
        MNetRollbackConfig got{};
        ASSERT_TRUE(psx_netplay_rb_get_config(&got));
        EXPECT_EQ(got.seat_count, c.want_seats);
        EXPECT_EQ(got.input_delay, c.want_delay);
        EXPECT_EQ(got.tip_runway, 24u);
        EXPECT_EQ(got.light_tip_max_depth, 24u);
        EXPECT_EQ(got.peer_mask, 0u);
    }
    b.input_delay = nullptr;
    start();
    MNetRollbackConfig got{};
    psx_netplay_rb_get_config(&got);
    EXPECT_EQ(got.input_delay, 2u) << "no delay given: 2";
}

TEST_F(Engine, SnapshotSettingsOutsideTheirRangeKeepTheDefault) {
    struct Case {
        const char *interval, *dense;
        uint32_t want_interval, want_dense;
    };
    const Case cases[] = {{"0", "25", 16, 8}, {"33", "0", 16, 0}, {"8", "24", 8, 24},
                          {"", "x", 16, 8},   {"1", "3", 1, 3},   {"12abc", "7", 16, 7}};
    for (const Case& c : cases) {
        psx_host_option_set("PSX_NET_SNAP_INTERVAL", c.interval);
        psx_host_option_set("PSX_NET_SNAP_DENSE", c.dense);
        psx_netplay_rb_relatch_settings();
        EXPECT_EQ(psx_netplay_rb_snap_interval(), c.want_interval) << c.interval;
        EXPECT_EQ(psx_netplay_rb_snap_dense(), c.want_dense) << c.dense;
        psx_host_option_set("PSX_NET_SNAP_INTERVAL", "20");
        EXPECT_EQ(psx_netplay_rb_snap_interval(), c.want_interval) << "latched once";
    }
}

TEST_F(Engine, EveryQueryAnswersZeroAfterShutdown) {
    start();
    store(0);
    psx_netplay_rb_heal_agreed_watermark_if_aged_out();
    psx_netplay_rb_schedule_live_realign(0, "test");
    EXPECT_TRUE(psx_netplay_rb_load_pending());
    psx_netplay_rb_note_good_bb_pc(0x80012000);
    psx_netplay_rb_shutdown();
    uint32_t agreed = 9;
    EXPECT_FALSE(psx_netplay_rb_running());
    EXPECT_EQ(psx_netplay_rb_load_pending(), 0);
    EXPECT_EQ(psx_netplay_rb_active(), 0);
    EXPECT_EQ(psx_netplay_rb_phase(), 0u);
    EXPECT_EQ(psx_netplay_rb_tip_runway(), 0u);
    EXPECT_EQ(psx_netplay_rb_snap_count(), 0u);
    EXPECT_EQ(psx_netplay_rb_episode_count(), 0u);
    EXPECT_EQ(psx_netplay_rb_take_replay_ticks(), 0u);
    EXPECT_EQ(psx_netplay_rb_sticky_bb_pc(), 0u);
    EXPECT_EQ(psx_netplay_rb_agreed(&agreed), 0);
    EXPECT_EQ(psx_netplay_rb_boot_dig0_mismatch_since_ms(), 0u);
    EXPECT_EQ(psx_netplay_rb_rewind_suppressed(), 0);
}

// ---- boot digest gate --------------------------------------------------------

TEST_F(Engine, ReplayedTicksAreTakenOnceAndKeptInTheTotal) {
    start();
    for (int i = 0; i < 3; ++i) psx_netplay_rb_note_replayed_tick();
    EXPECT_EQ(psx_netplay_rb_take_replay_ticks(), 3u);
    EXPECT_EQ(psx_netplay_rb_take_replay_ticks(), 0u) << "taken once";
    psx_netplay_rb_note_replayed_tick();
    EXPECT_EQ(psx_netplay_rb_take_replay_ticks(), 1u);
    EXPECT_EQ(psx_netplay_rb_replay_ticks_total(), 4u);
    EXPECT_EQ(np_gate_replay_ticks_total(nullptr), 4u) << "the scheduler's scorecard reads the total";
    psx_netplay_rb_shutdown();
    EXPECT_EQ(psx_netplay_rb_replay_ticks_total(), 0u);
}

TEST_F(Engine, EqualBootDigestsPassAtTheFirstCall) {
    start();
    mnet_hc_note_local(&hc, 0, 0xD00D);
    mnet_hc_note_peer(&hc, 0, 0xD00D);
    testing::internal::CaptureStdout();
    EXPECT_EQ(psx_netplay_rb_boot_dig0_gate(), 0);
    EXPECT_EQ(psx_netplay_rb_boot_dig0_gate(), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count(out, "psxmorvek: rb boot dig0 synced core=0000d00d\n"), 1u) << out;
    EXPECT_EQ(psx_netplay_rb_boot_dig0_mismatch_since_ms(), 0u);
}

TEST_F(Engine, ASilentPeerHoldsTheFirstTickWithOneLine) {
    start();
    testing::internal::CaptureStdout();
    EXPECT_EQ(psx_netplay_rb_boot_dig0_gate(), 1) << "no local digest yet";
    psx_netplay_rb_boot_dig0_note_local(0xBEEF);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(psx_netplay_rb_boot_dig0_gate(), 1);
        s_now += 100;
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count(out, "rb boot dig0 wait — local dig0 not published"), 1u) << out;
    EXPECT_EQ(count(out, "rb boot dig0 wait — peer dig0 missing (rexmit local=0000beef)"), 1u) << out;
}

TEST_F(Engine, ANewMismatchingPeerDigestRestartsTheMismatchClock) {
    start();
    psx_netplay_rb_boot_dig0_note_local(0x1111);
    psx_netplay_rb_boot_dig0_note_peer(0x2222);
    testing::internal::CaptureStdout();
    EXPECT_EQ(psx_netplay_rb_boot_dig0_gate(), 1);
    EXPECT_EQ(psx_netplay_rb_boot_dig0_mismatch_since_ms(), 5000u);
    s_now += 2000;
    EXPECT_EQ(psx_netplay_rb_boot_dig0_gate(), 1);
    EXPECT_EQ(psx_netplay_rb_boot_dig0_mismatch_since_ms(), 5000u) << "the same pair keeps its start";
    psx_netplay_rb_boot_dig0_note_peer(0x3333);
    EXPECT_EQ(psx_netplay_rb_boot_dig0_gate(), 1);
    EXPECT_EQ(psx_netplay_rb_boot_dig0_mismatch_since_ms(), 7000u);
    psx_netplay_rb_boot_dig0_note_peer(0x1111);
    EXPECT_EQ(psx_netplay_rb_boot_dig0_gate(), 0);
    EXPECT_EQ(psx_netplay_rb_boot_dig0_mismatch_since_ms(), 0u) << "0 once synced";
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count(out, "rb boot dig0 MISMATCH local=00001111 peer=00002222"), 1u) << out;
    EXPECT_EQ(count(out, "MISMATCH"), 1u) << out;
}

TEST_F(Engine, TheBootHoldAppliesToTheFirstTickOnly) {
    start();
    psx_netplay_rb_boot_dig0_note_local(0x1111);
    const char* tag = nullptr;
    EXPECT_EQ(np_gate_pre_admit_hold(nullptr, 1, 1, &tag), 1);
    EXPECT_STREQ(tag, "boot_dig0_wait");
    EXPECT_EQ(np_gate_pre_admit_hold(nullptr, 2, 2, &tag), 0);
}

// ---- agreement watermark -----------------------------------------------------

TEST_F(Engine, PeerFrontiersTakeTheSlowestPeer) {
    peers = (1u << 1) | (1u << 3);
    start();
    psx_netplay_rb_apply_peer_resolved(3, 50);
    EXPECT_EQ(psx_netplay_rb_peer_resolved_through(), 0u) << "seat 1 has said nothing";
    psx_netplay_rb_apply_peer_resolved(1, 40);
    EXPECT_EQ(psx_netplay_rb_peer_resolved_through(), 40u);
    psx_netplay_rb_apply_peer_resolved(2, 90);
    EXPECT_EQ(psx_netplay_rb_peer_resolved_through(), 40u) << "not a peer, with two peers: ignored";
    peers = 1u << 1;
    psx_netplay_rb_apply_peer_resolved(5, 70);
    EXPECT_EQ(psx_netplay_rb_peer_resolved_through(), 70u) << "with one peer it speaks for that peer";
}

TEST_F(Engine, TheWatermarkAdvancesToAnIntervalTick) {
    start();
    store(0);
    psx_netplay_rb_heal_agreed_watermark_if_aged_out();
    uint32_t agreed = 99;
    ASSERT_EQ(psx_netplay_rb_agreed(&agreed), 1);
    EXPECT_EQ(agreed, 0u) << "the bootstrap takes the tick-0 snapshot";
    store(16);
    for (uint32_t t = 30; t <= 40; ++t) store(t);
    confirm_through(40);
    psx_netplay_rb_advance_agreed_watermark_from_hc();
    psx_netplay_rb_agreed(&agreed);
    EXPECT_EQ(agreed, 32u) << "40 is confirmed but not an interval tick";
}

// The peer's digests came before this side first looked: the hash check
// already confirms the ring, and the watermark starts at its newest confirmed
// interval snapshot instead of staying unset for the match.
TEST_F(Engine, TheWatermarkStartsWhereTheHashCheckConfirmedTheRingFirst) {
    start();
    for (uint32_t t = 0; t <= 20; ++t) store(t);
    confirm_through(20);
    testing::internal::CaptureStdout();
    psx_netplay_rb_heal_agreed_watermark_if_aged_out();
    const std::string out = testing::internal::GetCapturedStdout();
    uint32_t agreed = 0;
    ASSERT_EQ(psx_netplay_rb_agreed(&agreed), 1) << out;
    EXPECT_EQ(agreed, 16u);
    EXPECT_NE(out.find("psxmorvek: rb agreed BOOTSTRAP 0→16 (hc=20 oldest=0; confirmed)"), std::string::npos) << out;
    for (uint32_t t = 21; t <= 40; ++t) store(t);
    confirm_through(40);
    psx_netplay_rb_advance_agreed_watermark_from_hc();
    psx_netplay_rb_agreed(&agreed);
    EXPECT_EQ(agreed, 32u) << "and it advances from there";
}

TEST_F(Engine, TheResolvedGateBlocksHalfASecondThenStaysOpen) {
    start();
    psx_netplay_rb_apply_peer_resolved(1, 10);
    EXPECT_EQ(psx_netplay_rb_peer_resolved_gate_blocks(8), 0) << "the peer is past it";
    EXPECT_EQ(psx_netplay_rb_peer_resolved_gate_blocks(20), 1);
    s_now += 499;
    EXPECT_EQ(psx_netplay_rb_peer_resolved_gate_blocks(20), 1);
    s_now += 1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(psx_netplay_rb_peer_resolved_gate_blocks(20), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("rb peer RESOLVED stall force — waited 500 ms want=20 peer=10"), std::string::npos) << out;
    s_now += 100;
    EXPECT_EQ(psx_netplay_rb_peer_resolved_gate_blocks(20), 0);
}

TEST_F(Engine, ALiveRealignDropsTheSnapshotsAboveItsTick) {
    start();
    for (uint32_t t = 96; t <= 120; ++t) store(t);
    psx_netplay_rb_apply_peer_resolved(1, 118);
    rbtest::session_set_sim_tick(session, 121);
    psx_netplay_rb_schedule_live_realign(100, "test");
    EXPECT_EQ(ring_ticks(130), (std::vector<uint32_t>{96, 97, 98, 99, 100}));
    EXPECT_EQ(psx_netplay_rb_peer_resolved_through(), 100u);
    EXPECT_EQ(rbtest::session_sim_tick(session), 101u);
    EXPECT_EQ(psx_netplay_rb_load_pending(), 1);
    testing::internal::CaptureStdout();
    psx_netplay_rb_schedule_live_realign(110, "gone");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("rb realign SKIPPED tick=110 — snap missing (gone)"), std::string::npos) << out;
}

// ---- snapshot policy ---------------------------------------------------------

TEST_F(Engine, IntervalTicksStayAndAtMostEightDenseTicksBesideThem) {
    start();
    for (uint32_t sim = 1; sim <= 40; ++sim) {
        psx_netplay_rb_request_snap(sim);
        uint32_t owed = 0;
        ASSERT_EQ(psx_netplay_rb_take_save_request(&owed), 1) << sim;
        EXPECT_EQ(owed, sim);
        store(sim);
    }
    EXPECT_EQ(ring_ticks(40), (std::vector<uint32_t>{16, 32, 33, 34, 35, 36, 37, 38, 39, 40}));
}

TEST_F(Engine, WithoutDenseSnapshotsOnlyIntervalTicksAreOwed) {
    psx_host_option_set("PSX_NET_SNAP_DENSE", "0");
    psx_netplay_rb_relatch_settings();
    start();
    std::vector<uint32_t> owed;
    for (uint32_t sim = 1; sim <= 40; ++sim) {
        psx_netplay_rb_request_snap(sim);
        uint32_t t = 0;
        if (psx_netplay_rb_take_save_request(&t)) owed.push_back(t);
    }
    EXPECT_EQ(owed, (std::vector<uint32_t>{16, 32}));
}

// An episode of epoch 8 this side began for seat 1's input at `mismatch`,
// its inputs sealed from `load` through `target`, standing in `phase`.
void local_episode(uint32_t mismatch, uint32_t load, uint32_t target, uint32_t phase) {
    MNetRollback* rb = psx_netplay_rb_bookkeeping();
    MNetRollbackEpisode ep{};
    ep.epoch_id = 8;
    ep.mismatch_tick = mismatch;
    ep.load_tick = load;
    ep.target_tick = target;
    ep.corrected_slot = 1;
    ep.local_origin = 1;
    ASSERT_TRUE(mnet_rb_begin_episode(rb, &ep));
    ASSERT_TRUE(mnet_rb_seal_inputs(rb, load, target));
    ASSERT_TRUE(mnet_rb_set_phase(rb, phase));
}

// An episode verified through `target`, as the replay would leave it.
void verified_episode(uint32_t load, uint32_t target) { local_episode(load + 5, load, target, MNET_RB_VERIFY); }

TEST_F(Engine, ATipHoldRunsARunwayPastTheLiveTickAndCommits) {
    start();
    store(480);
    rbtest::session_set_sim_tick(session, 510);
    verified_episode(480, 500);
    testing::internal::CaptureStdout();
    psx_netplay_rb_enter_tip_hold(500);
    EXPECT_EQ(psx_netplay_rb_tip_holding(), 1);
    uint32_t agreed = 0;
    EXPECT_EQ(psx_netplay_rb_agreed(&agreed), 1);
    EXPECT_EQ(agreed, 500u);
    // Dense snapshots while holding: none above the agreed tick is evicted.
    for (uint32_t sim = 501; sim <= 530; ++sim) {
        psx_netplay_rb_request_snap(sim);
        uint32_t owed = 0;
        ASSERT_EQ(psx_netplay_rb_take_save_request(&owed), 1);
        store(owed);
    }
    for (uint32_t sim = 501; sim <= 530; ++sim) EXPECT_TRUE(mbe_snap_ring_has(psx_netplay_rb_snap_ring(), sim)) << sim;
    psx_netplay_rb_finalize_tip_hold();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("psxmorvek: rb tip-hold through=500 until=534 "), std::string::npos) << out;
    EXPECT_NE(out.find("psxmorvek: rb episode commit through=500 (tip-hold)"), std::string::npos) << out;
    EXPECT_EQ(psx_netplay_rb_tip_holding(), 0);
    EXPECT_EQ(psx_netplay_rb_active(), 0);
    EXPECT_EQ(psx_netplay_rb_episode_count(), 1u);
}

// How a tip hold at 500 (entered at sim 510, runway to 534) ends, pumped at
// the given times after its entry with the same view of the pads each time.
struct TipHoldEnd {
    const char* name;
    PsxRbTipHoldSeen seen;
    std::vector<uint64_t> quiet_at;  // pumps that leave it holding
    uint64_t commit_at;  // the pump that commits it
    const char* line;  // said by then
};

TEST_F(Engine, ATipHoldEndsByItsQuietWindowOrACap) {
    const TipHoldEnd cases[] = {
        {"quiet, release pending", {0, 0, 1, 500}, {0, 100, 249}, 250, "tip-hold SAFETY CAP 250 — commit through=500"},
        {"peer 30 ahead", {0, 0, 0, 530}, {0, 249}, 250, "tip-hold RACE CAP 24 — commit through=500"},
        {"local button held", {1, 0, 0, 500}, {250, 1999}, 2000, "tip-hold ABSOLUTE CAP 2000 — commit through=500"},
        {"remote held, peer 10 ahead", {0, 1, 0, 510}, {250, 399}, 400, "tip-hold DEFER-PEER CAP 400 — commit"},
        {"remote held, peer level", {0, 1, 0, 500}, {250, 499}, 500, "tip-hold REMOTE-HELD CAP 500 — commit"},
        {"nobody holds", {0, 0, 0, 500}, {0, 149}, 150, "rb episode commit through=500 (tip-hold)"},
    };
    for (const TipHoldEnd& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        store(480);
        rbtest::session_set_sim_tick(session, 510);
        verified_episode(480, 500);
        s_now = 5000;
        psx_netplay_rb_enter_tip_hold(500);
        ASSERT_EQ(psx_netplay_rb_tip_holding(), 1);
        testing::internal::CaptureStdout();
        for (const uint64_t at : c.quiet_at) {
            s_now = 5000 + at;
            EXPECT_EQ(psx_netplay_rb_tip_hold_end(c.seen), 0) << at << " ms";
        }
        s_now = 5000 + c.commit_at;
        EXPECT_EQ(psx_netplay_rb_tip_hold_end(c.seen), 1);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
        EXPECT_EQ(psx_netplay_rb_tip_holding(), 0);
        EXPECT_EQ(count(out, "CAP"), std::strstr(c.line, "CAP") ? 1u : 0u) << out;
        psx_netplay_rb_shutdown();
    }
}

// A hold kept alive by extensions that raise nothing (the mismatches lie at
// or below its target) commits 100 ms after it began, however quiet the
// inputs are since; one extension alone waits for the quiet window.
TEST_F(Engine, ATipHoldExtendedAgainAndAgainEndsAtTheThrashCap) {
    for (const int extensions : {1, 2}) {
        SCOPED_TRACE(extensions);
        start();
        store(480);
        rbtest::session_set_sim_tick(session, 510);
        verified_episode(480, 500);
        s_now = 5000;
        psx_netplay_rb_enter_tip_hold(500);
        ASSERT_EQ(psx_netplay_rb_tip_holding(), 1);
        rbtest::session_set_sim_tick(session, 500);
        testing::internal::CaptureStdout();
        for (int k = 0; k < extensions; ++k) EXPECT_EQ(psx_netplay_rb_tip_extend(498 + k, 1), 1);
        const PsxRbTipHoldSeen quiet{0, 0, 0, 500};
        s_now = 5099;
        EXPECT_EQ(psx_netplay_rb_tip_hold_end(quiet), 0);
        s_now = 5100;
        const int ended = psx_netplay_rb_tip_hold_end(quiet);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(ended, extensions > 1 ? 1 : 0) << out;
        EXPECT_EQ(count(out, "rb tip-hold THRASH CAP 100 ms (coalesce_n=2) — commit through=500"),
                  extensions > 1 ? 1u : 0u)
            << out;
        EXPECT_EQ(psx_netplay_rb_tip_holding(), extensions > 1 ? 0 : 1);
        psx_netplay_rb_shutdown();
    }
}

// The peer's commit (sent three times) ends this side's hold of the same
// episode once it reaches the target; a repeat, a lower through, another
// epoch's commit or one short of the target changes nothing.
TEST_F(Engine, APeerCommitAtTheTargetEndsTheTipHold) {
    start();
    store(480);
    rbtest::session_set_sim_tick(session, 510);
    verified_episode(480, 500);
    s_now = 5000;
    psx_netplay_rb_enter_tip_hold(500);
    ASSERT_EQ(psx_netplay_rb_tip_holding(), 1);
    const uint32_t epoch = mnet_rb_get_epoch_id(psx_netplay_rb_bookkeeping());
    testing::internal::CaptureStdout();
    EXPECT_EQ(psx_netplay_rb_on_peer_commit(1, epoch + 1, 500), 0) << "another episode's";
    EXPECT_EQ(psx_netplay_rb_on_peer_commit(1, epoch, 499), 0) << "short of the target";
    EXPECT_EQ(psx_netplay_rb_on_peer_commit(1, epoch, 499), 0) << "a repeat";
    EXPECT_EQ(psx_netplay_rb_tip_holding(), 1);
    EXPECT_EQ(psx_netplay_rb_on_peer_commit(1, epoch, 500), 1);
    EXPECT_EQ(psx_netplay_rb_tip_holding(), 0);
    EXPECT_EQ(psx_netplay_rb_on_peer_commit(1, epoch, 500), 0) << "its repeats";
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count(out, "rb tip-hold end: the peer committed through=500 (target=500)"), 1u) << out;
    EXPECT_EQ(count(out, "rb episode commit through=500 (tip-hold)"), 1u) << out;
    uint32_t agreed = 0;
    ASSERT_EQ(psx_netplay_rb_agreed(&agreed), 1);
    EXPECT_EQ(agreed, 500u);
    psx_netplay_rb_shutdown();
}

TEST_F(Engine, ATipHoldOutsideVerificationIsRefused) {
    start();
    psx_netplay_rb_enter_tip_hold(500);
    EXPECT_EQ(psx_netplay_rb_tip_holding(), 0);
    uint32_t agreed = 0;
    EXPECT_EQ(psx_netplay_rb_agreed(&agreed), 0);
}

// ---- resume PC ---------------------------------------------------------------

TEST_F(Engine, AnExceptionVectorResumesAtTheCompiledResumePc) {
    start();
    rbtest::session_set_sim_tick(session, 5);
    cpu.pc = 0xBFC00180;
    psx_irq_arm_compiled_resume_pc(0x80012340);
    EXPECT_EQ(psx_netplay_rb_pick_snap_resume_pc(&cpu, 0), 0x80012340u);
}

TEST_F(Engine, AtTickZeroOnlyTheBiosIsAResumePoint) {
    start();
    cpu.pc = 0x80012340;
    cpu.r[31] = 0x80012000;
    EXPECT_EQ(psx_netplay_rb_pick_snap_resume_pc(&cpu, 0), 0u) << "the save is refused";
    cpu.r[31] = 0xBFC00500;
    EXPECT_EQ(psx_netplay_rb_pick_snap_resume_pc(&cpu, 0), 0xBFC00500u);
}

// Tick 0's image starts every machine's match: two machines whose ports held
// different things before it (a mouse, a pad in analog mode holding Cross, a
// pending NeGcon) save the same image, and their ports go on from that start.
TEST_F(Engine, TwoMachinesWhosePortsDifferedBeforeTickZeroSaveOneTickZeroImage) {
    if (!rbtest::boot_demo()) GTEST_SKIP() << "fixtures not built";
    cpu_ptr = psx_console_cpu();
    bios = memory_get_bios_checksum();
    start();
    struct Ports {
        const char* what;
        void (*set)();
    };
    const Ports sides[] = {
        {"a mouse on port 1, port 2 analog holding Cross",
         [] {
             sio_set_port_device(0, SIO_DEVICE_MOUSE);
             sio_set_pad_analog(1, 1, 0x10, 0x20, 0x30, 0x40);
             sio_set_pad_state_slot(1, 0xBFFF);
         }},
        {"a digital pad on port 1, a NeGcon asked on port 2",
         [] {
             sio_set_port_device(0, SIO_DEVICE_STANDARD);
             sio_set_pad_analog(1, 0, 0x80, 0x80, 0x80, 0x80);
             sio_request_pad_type(1, SIO_PAD_NEGCON);
         }},
    };
    std::vector<uint8_t> image[2];
    int saved[2] = {0, 0}, analog[2] = {-1, -1}, device[2] = {-1, -1};
    for (int i = 0; i < 2; ++i) {
        sides[i].set();
        cpu.pc = psx_console_cpu()->pc;
        psx_netplay_rb_request_snap(0);
        saved[i] = psx_netplay_rb_take_pending_save();
        size_t n = 0;
        if (const uint8_t* p = mbe_snap_ring_peek(psx_netplay_rb_snap_ring(), 0, &n)) image[i].assign(p, p + n);
        mbe_snap_ring_drop_tick(psx_netplay_rb_snap_ring(), 0);
        analog[i] = sio_get_pad_analog(1);
        device[i] = sio_get_port_device(0);
    }
    rbtest::shutdown_demo();
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(sides[i].what);
        EXPECT_EQ(saved[i], 1);
        EXPECT_EQ(analog[i], SIO_PAD_DIGITAL);
        EXPECT_EQ(device[i], SIO_DEVICE_STANDARD);
    }
    ASSERT_FALSE(image[0].empty());
    EXPECT_TRUE(image[0] == image[1]) << "the tick-0 images differ";
}

TEST_F(Engine, AnAliasedTitlePcResumesAtItsTarget) {
    start();
    rbtest::session_set_sim_tick(session, 5);
    cpu.pc = 0x8006CD54;
    EXPECT_EQ(psx_netplay_rb_pick_snap_resume_pc(&cpu, 0), 0x8006CD54u) << "no aliases for this title";
    const uint32_t aliases[][2] = {{0x8006CD54, 0x8006CDA0}, {0x8006CDA0, 0x8006CDA0}};
    psx_netplay_rb_set_resume_pc_aliases(aliases, 2);
    EXPECT_EQ(psx_netplay_rb_pick_snap_resume_pc(&cpu, 0), 0x8006CDA0u);
    const uint32_t outside[][2] = {{0x8006CD54, 0x80300000}};
    psx_netplay_rb_set_resume_pc_aliases(outside, 1);
    cpu.r[31] = 0x80012000;
    EXPECT_EQ(psx_netplay_rb_pick_snap_resume_pc(&cpu, 0), 0x80012000u) << "a target outside RAM skips the candidate";
}

TEST_F(Engine, VectorsAndLowRamAreNoStickyPc) {
    start();
    psx_netplay_rb_note_good_bb_pc(0x80012000);
    psx_netplay_rb_note_good_bb_pc(0x80000080);
    psx_netplay_rb_note_good_bb_pc(0x00000100);
    psx_netplay_rb_note_good_bb_pc(0x80012002);
    EXPECT_EQ(psx_netplay_rb_sticky_bb_pc(), 0x80012000u);
}

TEST_F(Engine, ANullPcAtATopLevelResumeRecoversFromTheReturnAddress) {
    start();
    uint32_t out = 0;
    cpu.r[31] = 0x80012000;
    EXPECT_EQ(psx_netplay_rb_recover_null_pc(&cpu, &out), 0) << "only at a top-level resume";
    g_sched_top_level_resume = 1;
    EXPECT_EQ(psx_netplay_rb_recover_null_pc(&cpu, &out), 1);
    EXPECT_EQ(out, 0x80012000u);
    EXPECT_EQ(psx_netplay_rb_sticky_bb_pc(), 0x80012000u);
    psx_netplay_rb_shutdown();  // forgets the sticky PC
    start();
    cpu.r[31] = 0x80000080;
    EXPECT_EQ(psx_netplay_rb_recover_null_pc(&cpu, &out), 0);
    EXPECT_EQ(g_sched_top_level_resume, 0u) << "a failed recovery clears the resume";
}

TEST_F(Engine, TheArmAuditOfATickPrintsTheFinishedCoreOfTheTickBefore) {
    start();
    cpu.pc = 0x80012000;
    cpu.r[5] = 1;
    testing::internal::CaptureStdout();
    psx_netplay_rb_log_resim_tick_audit(100, "fin");
    cpu.r[5] = 2;  // the machine moved on
    psx_netplay_rb_log_resim_tick_audit(101, "arm");
    psx_netplay_rb_log_resim_tick_audit(103, "arm");
    const std::string out = testing::internal::GetCapturedStdout();
    const std::regex line(
        "rb audit (fin|arm) sim=(\\d+) dig=([0-9a-f]{8}) core=([0-9a-f]{8}) av=00000000 cd=00000000 "
        "cyc=\\d+ s0=---- s1=----\n");
    std::vector<std::string> digs;
    for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it) {
        EXPECT_EQ((*it)[3].str(), (*it)[4].str());
        digs.push_back((*it)[3].str());
    }
    ASSERT_EQ(digs.size(), 3u) << out;
    EXPECT_EQ(digs[1], digs[0]) << "tick 101 starts from the state tick 100 finished in";
    EXPECT_NE(digs[2], digs[0]) << "tick 103 has no finished tick before it: its own state";
}

// While an episode replays, the peer's commits of the ticks it ran before the
// episode (the forked run's, with their echoes) still arrive: they never
// abort the replay. A commit the peer made from its own replay (it committed
// the episode through that tick) that differs does, before a false POST.
TEST_F(Engine, OnlyThePeersReplayOfAnEpisodeAbortsItOnADifferentCore) {
    start();
    store(480);
    rbtest::session_set_sim_tick(session, 510);
    EXPECT_EQ(psx_netplay_rb_abort_resim_core_mismatch(490, 0x1111, 0x2222), 0) << "no episode";
    local_episode(485, 480, 500, MNET_RB_REPLAY);
    MNetRollback* rb = psx_netplay_rb_bookkeeping();
    const uint32_t epoch = mnet_rb_get_epoch_id(rb);
    testing::internal::CaptureStdout();
    EXPECT_EQ(psx_netplay_rb_abort_resim_core_mismatch(490, 0x1111, 0x2222), 0) << "the peer's earlier run";
    EXPECT_EQ(psx_netplay_rb_abort_resim_core_mismatch(491, 0x1111, 0x3333), 0) << "and its echoes";
    EXPECT_EQ(psx_netplay_rb_active(), 1);
    psx_netplay_rb_on_peer_commit(1, epoch + 1, 499);
    EXPECT_EQ(psx_netplay_rb_abort_resim_core_mismatch(490, 0x1111, 0x2222), 0) << "another episode's commit";
    psx_netplay_rb_on_peer_commit(1, epoch, 495);
    EXPECT_EQ(psx_netplay_rb_abort_resim_core_mismatch(479, 0x1111, 0x2222), 0) << "below the load tick";
    EXPECT_EQ(psx_netplay_rb_abort_resim_core_mismatch(496, 0x1111, 0x2222), 0) << "past the peer's commit";
    EXPECT_EQ(psx_netplay_rb_abort_resim_core_mismatch(492, 0x4444, 0x4444), 0) << "equal";
    EXPECT_EQ(psx_netplay_rb_active(), 1);
    EXPECT_EQ(psx_netplay_rb_abort_resim_core_mismatch(492, 0x1111, 0x4444), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(psx_netplay_rb_active(), 0);
    EXPECT_EQ(psx_netplay_rb_last_abort().decided, 1);
    EXPECT_EQ(count(out, "rb resim commit of the peer's earlier run kept out sim=490 "), 1u) << out;
    EXPECT_EQ(count(out, "kept out"), 1u) << "said once an episode: " << out;
    EXPECT_EQ(count(out,
                    "psxmorvek: rb ABORT — resim core diverge sim=492 local=00001111 peer=00004444 (no false "
                    "POST commit)\n"),
              1u)
        << out;
    EXPECT_EQ(count(out, "psxmorvek: rb abort-parts sim=492 "), 1u) << out;
}

// ---- load-tick choice and begin ------------------------------------------------

TEST_F(Engine, WithoutConfirmationsOnlyIntervalOrAgreedTicksAreLoaded) {
    start();
    store(0);
    for (uint32_t t = 3; t <= 5; ++t) store(t);
    uint32_t load = 99;
    ASSERT_EQ(psx_netplay_rb_choose_load_tick(1, &load), 1);
    EXPECT_EQ(load, 0u) << "a mismatch at 1 loads the tick-0 snapshot";
    ASSERT_EQ(psx_netplay_rb_choose_load_tick(6, &load), 1);
    EXPECT_EQ(load, 0u) << "3..5 are neither interval ticks nor confirmed";
    // The ring has lost tick 0 (depth 40): the watermark heals to the newest
    // interval snapshot; below it nothing unconfirmed is trusted.
    for (uint32_t t = 6; t <= 100; ++t) store(t);
    ASSERT_EQ(psx_netplay_rb_choose_load_tick(130, &load), 1);
    EXPECT_EQ(load, 96u);
    EXPECT_EQ(psx_netplay_rb_choose_load_tick(90, &load), 0);
}

// Without a hash check nothing is confirmed and no watermark starts: the
// plain walk starts one interval below the newest snapshot, at an interval
// tick; a peer's resolved tick gives a candidate whose walk takes interval
// ticks only.
TEST_F(Engine, WithNothingConfirmedOnlyIntervalTicksAreLoaded) {
    b.hash_check = nullptr;
    start();
    for (uint32_t t = 0; t <= 38; ++t) store(t);
    uint32_t load = 99;
    ASSERT_EQ(psx_netplay_rb_choose_load_tick(45, &load), 1);
    EXPECT_EQ(load, 16u) << "38 - 16 = 22, down to the interval tick 16 (not the newer 32)";
    EXPECT_EQ(psx_netplay_rb_agreed(nullptr), 0) << "no watermark";
    psx_netplay_rb_apply_peer_resolved(1, 30);
    ASSERT_EQ(psx_netplay_rb_choose_load_tick(45, &load), 1);
    EXPECT_EQ(load, 16u) << "the walk from 30 passes 29..17";
    psx_netplay_rb_apply_peer_resolved(1, 36);
    ASSERT_EQ(psx_netplay_rb_choose_load_tick(45, &load), 1);
    EXPECT_EQ(load, 32u);
}

TEST_F(Engine, TheLoadIsTheNewestAgreedOrConfirmedTickBelowTheMismatch) {
    start();
    for (uint32_t t = 0; t <= 60; ++t) store(t);
    confirm_through(40);
    uint32_t load = 0;
    ASSERT_EQ(psx_netplay_rb_choose_load_tick(50, &load), 1);
    EXPECT_EQ(load, 32u) << "the newest hash-confirmed interval tick";
    ASSERT_EQ(psx_netplay_rb_choose_load_tick(30, &load), 1);
    EXPECT_EQ(load, 29u) << "confirmed, below the mismatch";
    // A peer that resolved further raises the candidate; the walk then takes
    // the newest tick the hash check confirmed.
    psx_netplay_rb_apply_peer_resolved(1, 45);
    testing::internal::CaptureStdout();
    ASSERT_EQ(psx_netplay_rb_choose_load_tick(50, &load), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(load, 40u);
    EXPECT_EQ(count(out, "psxmorvek: rb choose_load raise 32→45 (agreed=32 hc_iv=32 hc_dense=0 peer_resolved=45)\n"),
              1u)
        << out;
}

// After a tip hold's commit at 96 the load is the agreed tick for 300 ms,
// clamped to the commit frontier; later the peer's resolved tick raises the
// candidate.
TEST_F(Engine, AHoldsCommitHoldsTheLoadAtTheAgreedTickAWhile) {
    start();
    for (uint32_t t = 90; t < 130; ++t) store(t);
    rbtest::session_set_sim_tick(session, 140);
    verified_episode(80, 96);
    psx_netplay_rb_enter_tip_hold(96);
    psx_netplay_rb_finalize_tip_hold();
    for (uint32_t t = 97; t <= 112; ++t) {
        mnet_hc_note_local(&hc, t, 0xA000 + t);
        mnet_hc_note_peer(&hc, t, 0xA000 + t);
    }
    psx_netplay_rb_apply_peer_resolved(1, 120);
    testing::internal::CaptureStdout();
    uint32_t load = 0;
    s_now += 100;
    ASSERT_EQ(psx_netplay_rb_choose_load_tick(130, &load), 1);
    EXPECT_EQ(load, 96u) << "the agreed tick, no raise";
    mnet_rb_demote_resolved_through(psx_netplay_rb_bookkeeping(), 90);
    ASSERT_EQ(psx_netplay_rb_choose_load_tick(130, &load), 1);
    EXPECT_EQ(load, 90u);
    s_now += 300;
    ASSERT_EQ(psx_netplay_rb_choose_load_tick(130, &load), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count(out, "psxmorvek: rb choose_load clamp 96→90 (commit frontier; tip-hold agreed holdoff)\n"), 1u)
        << out;
    // Past the holdoff the watermark moves to the confirmed 112 first; 120 is
    // no interval tick and not confirmed, so the walk loads 112.
    EXPECT_EQ(count(out, "choose_load raise"), 1u) << out;
    EXPECT_EQ(
        count(out, "psxmorvek: rb choose_load raise 112→120 (agreed=112 hc_iv=112 hc_dense=0 peer_resolved=120)\n"), 1u)
        << out;
    EXPECT_EQ(load, 112u) << out;
}

// A peer that resolved less than the agreed 120 blocks its resolved gate:
// the candidate falls to the newest confirmed interval tick.
TEST_F(Engine, AResolvedGateThatBlocksLowersTheCandidateToTheConfirmedTick) {
    start();
    for (uint32_t t = 90; t < 130; ++t) store(t);
    confirm_through(112);
    rbtest::session_set_sim_tick(session, 140);
    verified_episode(80, 120);
    psx_netplay_rb_enter_tip_hold(120);
    psx_netplay_rb_finalize_tip_hold();
    psx_netplay_rb_apply_peer_resolved(1, 100);
    s_now += 400;
    testing::internal::CaptureStdout();
    uint32_t load = 0;
    ASSERT_EQ(psx_netplay_rb_choose_load_tick(130, &load), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count(out, "psxmorvek: rb choose_load clamp 120→112 (peer RESOLVED; hc_iv=112)\n"), 1u) << out;
    EXPECT_EQ(load, 112u) << out;
}

TEST_F(Engine, ABeginNamesItsEpochLoadAndCappedTarget) {
    slot = 1;
    peers = 1u << 0;
    start();
    for (uint32_t t = 0; t <= 60; ++t) store(t);
    confirm_through(40);
    rbtest::session_set_sim_tick(session, 90);
    testing::internal::CaptureStdout();
    ASSERT_EQ(psx_netplay_rb_begin_rewind(50, 0), 1);
    EXPECT_EQ(psx_netplay_rb_begin_rewind(55, 0), 0) << "one episode at a time";
    const std::string out = testing::internal::GetCapturedStdout();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m,
                                  std::regex("psxmorvek: rb begin epoch=9 mismatch=50 load=32 target=(\\d+) "
                                             "slot=0 ")))
        << out;
    const uint32_t target = uint32_t(std::stoul(m[1].str()));
    EXPECT_LE(target, 32u + 24u);
    EXPECT_GE(target, 50u);
    const uint32_t span = target - 32 + 1;
    EXPECT_EQ(count(out, "psxmorvek: rb seal export slot=1 rows=" + std::to_string(span) +
                             " valid=" + std::to_string(span) + " span=" + std::to_string(span) + "\n"),
              1u)
        << out;
    // The load waits for the peer's sealed rows.
    EXPECT_EQ(count(out, "snap pending"), 0u) << out;
    EXPECT_EQ(psx_netplay_rb_phase(), uint32_t(MNET_RB_SEAL));
    EXPECT_EQ(psx_netplay_rb_load_pending(), 0);
    EXPECT_EQ(psx_netplay_rb_episode_epoch(), 9u);
    testing::internal::CaptureStdout();
    EXPECT_EQ(peer_rows(0, 9, 32, target), 1);
    const std::string loaded = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count(loaded, "psxmorvek: rb episode load_tick=32 (snap pending)\n"), 1u) << loaded;
    EXPECT_EQ(psx_netplay_rb_active(), 1);
    EXPECT_EQ(psx_netplay_rb_load_pending(), 1);
    // Each begin counts the epoch on: counter × 8 + this side's slot.
    for (const uint32_t want : {17u, 25u}) {
        testing::internal::CaptureStdout();
        EXPECT_NE(rbtest::abort_as_driver(session, RbAbortReason{RbAbortKind::kOther, 0, 0}, "test reason", store), 0u);
        rbtest::session_set_sim_tick(session, rbtest::session_sim_tick(session) + 100);
        const int begun = psx_netplay_rb_begin_rewind(50, 0);
        const std::string again = testing::internal::GetCapturedStdout();
        ASSERT_EQ(begun, 1) << again;
        EXPECT_EQ(psx_netplay_rb_episode_epoch(), want) << again;
    }
}

// A load below what the peer already resolved would replay ticks it has
// left: the begin raises it to the newest snapshot at the peer's tick.
TEST_F(Engine, ABeginRaisesALoadBelowThePeersResolvedTick) {
    start();
    for (uint32_t t = 0; t <= 60; ++t) store(t);
    confirm_through(40);
    psx_netplay_rb_apply_peer_resolved(1, 45);
    rbtest::session_set_sim_tick(session, 90);
    testing::internal::CaptureStdout();
    const int begun = psx_netplay_rb_begin_rewind(50, 1);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(begun, 1) << out;
    EXPECT_EQ(count(out, "psxmorvek: rb begin raise load 40→45 (peer_resolved=45 — avoid zombie load)\n"), 1u) << out;
    EXPECT_EQ(psx_netplay_rb_episode_load(), 45u) << out;
}

// The peers' sealed rows: only a peer seat's rows of the running episode's
// epoch, base and target count; the load is queued once every row is here;
// rows of an episode not followed yet wait for it (eight kept, the last
// overwritten); a seal whose rows never come ends after 4 s of still inputs.
TEST_F(Engine, TheLoadWaitsForThePeersSealedRowsOfItsEpisode) {
    slot = 1;
    peers = 1u << 0;
    start();
    for (uint32_t t = 0; t <= 60; ++t) store(t);
    confirm_through(40);
    rbtest::session_set_sim_tick(session, 40);
    testing::internal::CaptureStdout();
    ASSERT_EQ(psx_netplay_rb_begin_rewind(36, 0), 1);
    const uint32_t target = mnet_rb_get_target_tick(psx_netplay_rb_bookkeeping());
    const uint32_t load = psx_netplay_rb_episode_load();
    ASSERT_GT(target, load);
    const struct {
        const char* what;
        uint32_t seat, epoch, base, target;
    } refused[] = {
        {"this side's own seat", 1, 9, load, target},
        {"a seat outside the match", 5, 9, load, target},
        {"another base", 0, 9, load + 1, target},
        {"a lower target", 0, 9, load, target - 1},
        {"a higher target (a raise comes with the begin)", 0, 9, load, target + 1},
    };
    for (const auto& r : refused) {
        EXPECT_EQ(peer_rows(r.seat, r.epoch, r.base, r.target), 0) << r.what;
        EXPECT_EQ(psx_netplay_rb_load_pending(), 0) << r.what;
    }
    // The first row alone: still sealing.
    MNetInputFrame one[1] = {};
    one[0].present = 1;
    one[0].buttons = 0xFFFF;
    EXPECT_EQ(psx_netplay_rb_on_peer_seal_rows(0, 9, load, target, 0, one, 1), 1);
    EXPECT_EQ(psx_netplay_rb_phase(), uint32_t(MNET_RB_SEAL));
    // The rest, from row 1: the load is queued.
    EXPECT_EQ(peer_rows(0, 9, load, target, 1), 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count(out, "psxmorvek: rb episode load_tick=" + std::to_string(load) + " (snap pending)\n"), 1u) << out;
    EXPECT_EQ(psx_netplay_rb_load_pending(), 1);
    psx_netplay_rb_shutdown();

    // Rows of an episode not followed yet wait for it: a repeat replaces its
    // chunk, and with all eight places in use the last is overwritten.
    start();
    for (uint32_t t = 0; t <= 60; ++t) store(t);
    confirm_through(60);
    rbtest::session_set_sim_tick(session, 60);
    testing::internal::CaptureStdout();
    MNetInputFrame row[1] = {};
    row[0].present = 1;
    for (uint32_t first : {0u, 0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u})
        EXPECT_EQ(psx_netplay_rb_on_peer_seal_rows(0, 16, 40, 48, first, row, 1), 0);
    ASSERT_EQ(psx_netplay_rb_follow_begin(16, 42, 40, 48, 0), 1);
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count(out, "psxmorvek: rb seal_rows stashed epoch=16 slot=0 row_begin=0 n=1 (episode not active yet)\n"),
              1u)
        << out;
    EXPECT_EQ(count(out, "seal_rows stashed"), 1u) << "logged once: " << out;
    for (uint32_t first : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 8u})
        EXPECT_EQ(
            count(out, "psxmorvek: rb seal_rows unstash epoch=16 slot=0 row_begin=" + std::to_string(first) + " n=1\n"),
            1u)
            << out;
    EXPECT_EQ(count(out, "row_begin=7"), 0u) << "overwritten by row 8: " << out;
    EXPECT_EQ(psx_netplay_rb_phase(), uint32_t(MNET_RB_SEAL)) << out;
    testing::internal::CaptureStdout();
    EXPECT_EQ(psx_netplay_rb_on_peer_seal_rows(0, 16, 40, 48, 7, row, 1), 1);
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count(out, "psxmorvek: rb episode load_tick=40 (snap pending)\n"), 1u) << out;
    psx_netplay_rb_shutdown();

    // No rows: after 4 s with the peer's inputs standing still the seal ends.
    start();
    for (uint32_t t = 0; t <= 60; ++t) store(t);
    confirm_through(40);
    rbtest::session_set_sim_tick(session, 40);
    testing::internal::CaptureStdout();
    ASSERT_EQ(psx_netplay_rb_begin_rewind(36, 0), 1);
    const uint32_t base = psx_netplay_rb_episode_load();
    const uint32_t span = mnet_rb_get_target_tick(psx_netplay_rb_bookkeeping()) - base + 1;
    s_now += 600;
    psx_netplay_rb_episode_pump();
    s_now += 3399;
    psx_netplay_rb_episode_pump();
    EXPECT_EQ(psx_netplay_rb_active(), 1);
    s_now += 1;
    psx_netplay_rb_episode_pump();
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(psx_netplay_rb_active(), 0);
    EXPECT_EQ(count(out, "psxmorvek: rb waiting peer seal rows base=" + std::to_string(base) +
                             " span=" + std::to_string(span) + " slot0=0\n"),
              1u)
        << out;
    EXPECT_EQ(count(out, "psxmorvek: rb episode ABORT — seal timeout (peer missing snap / NACK lost)\n"), 1u) << out;
}

// A follower's span of 50 ticks: its own rows are sent once whole (in
// chunks of 24, 24 and 2), and the leader's first two chunks leave the seal
// waiting for its last two rows.
TEST_F(Engine, ASpanOfFiftyRowsIsSealedInChunksOfTwentyFour) {
    slot = 1;
    peers = 1u << 0;
    start();
    for (uint32_t t = 0; t <= 96; t += 8) store(t);
    confirm_through(96);
    rbtest::session_set_sim_tick(session, 96);
    testing::internal::CaptureStdout();
    ASSERT_EQ(psx_netplay_rb_follow_begin(16, 41, 40, 89, 0), 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count(out, "psxmorvek: rb seal export slot=1 rows=50 valid=50 span=50\n"), 1u) << out;
    MNetInputFrame rows[24] = {};
    for (MNetInputFrame& r : rows) r.present = 1;
    for (uint32_t first : {0u, 24u}) EXPECT_EQ(psx_netplay_rb_on_peer_seal_rows(0, 16, 40, 89, first, rows, 24), 1);
    EXPECT_EQ(psx_netplay_rb_phase(), uint32_t(MNET_RB_SEAL)) << "rows 48 and 49 still missing";
    // A chunk running past the span keeps only the rows inside it.
    testing::internal::CaptureStdout();
    EXPECT_EQ(psx_netplay_rb_on_peer_seal_rows(0, 16, 40, 89, 48, rows, 24), 1);
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count(out, "psxmorvek: rb episode load_tick=40 (snap pending)\n"), 1u) << out;
}

TEST_F(Engine, RefusalsOfOneMismatchAreSummedIntoOneLine) {
    start();
    store(200);
    rbtest::session_set_sim_tick(session, 120);
    testing::internal::CaptureStdout();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(psx_netplay_rb_begin_rewind(100, 1), 0);
    EXPECT_EQ(psx_netplay_rb_begin_rewind(101, 1), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count(out, "psxmorvek: rb begin REFUSED mismatch=100 slot=1 — no confirmed snap"), 1u) << out;
    EXPECT_EQ(count(out, "psxmorvek: rb begin REFUSED (+4 similar for mismatch=100)\n"), 1u) << out;
    EXPECT_EQ(count(out, "psxmorvek: rb begin REFUSED mismatch=101 slot=1 — no confirmed snap"), 1u) << out;
}

TEST_F(Engine, TheReadinessBudgetIsTenRoundTripsWithinFourToTwelveSeconds) {
    const struct {
        uint32_t rtt, budget;
    } rows[] = {{0, 4000}, {3, 4000}, {300, 4000}, {450, 4500}, {1200, 12000}, {1500, 12000}};
    for (const auto& r : rows) EXPECT_EQ(psx_netplay_rb_ready_budget_ms(r.rtt), r.budget) << "rtt " << r.rtt;
}

// ---- abort and realign ------------------------------------------------------

struct Abort : Engine {
    // An episode loading 32 for a mismatch at 50, live at 90, the watermark at 32.
    void open_episode() {
        mnet_hc_reset(&hc);
        start();
        store(0);
        psx_netplay_rb_heal_agreed_watermark_if_aged_out();
        for (uint32_t t = 1; t < 40; ++t) store(t);
        confirm_through(40);
        psx_netplay_rb_advance_agreed_watermark_from_hc();
        rbtest::session_set_sim_tick(session, 90);
        ASSERT_EQ(psx_netplay_rb_begin_rewind(50, 1), 1);
        ASSERT_EQ(psx_netplay_rb_episode_load(), 32u);
    }
    // As the match's driver meets it (rbtest::abort_as_driver). `queued` is
    // the realign's tick + 1, 0 when none was queued.
    RbAbortDecision abort(RbAbortKind kind, uint32_t sim = 0, uint32_t* queued = nullptr) {
        const uint32_t q = rbtest::abort_as_driver(session, RbAbortReason{kind, 0, sim}, "test reason", store);
        if (queued) *queued = q;
        return psx_netplay_rb_last_abort();
    }
};

TEST_F(Abort, TheClassAndCooldownComeFromTheReasonsKind) {
    struct Row {
        RbAbortKind kind;
        uint32_t wire_class, cooldown;  // cooldown: ticks past live 90, 0 none
    };
    const Row rows[] = {
        {RbAbortKind::kPostDiverge, 0, 0},  // realigns at the tip: no cooldown
        {RbAbortKind::kBaseline, 1, 24},     {RbAbortKind::kResimCore, 1, 24},
        {RbAbortKind::kFmvMediaLoad, 1, 24}, {RbAbortKind::kOther, 1, 24},  // a time-out: nothing classifies it
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(int(r.kind));
        open_episode();
        testing::internal::CaptureStdout();
        uint32_t queued = 0;
        const RbAbortDecision d = abort(r.kind, 70, &queued);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(psx_netplay_rb_active(), 0);
        EXPECT_EQ(d.wire_class, r.wire_class);
        EXPECT_NE(d.realign_tick, 0u) << "a snapshot both sides trust";
        EXPECT_LT(d.realign_tick, 50u);
        // This side goes back to the tick it announced, as the peer will.
        EXPECT_EQ(queued, d.realign_tick + 1) << out;
        EXPECT_EQ(count(out, "psxmorvek: rb realign queued tick=" + std::to_string(d.realign_tick) +
                                 " → sim=" + std::to_string(d.realign_tick + 1) + " pin=0 (test reason)\n"),
                  1u)
            << out;
        EXPECT_EQ(d.cooldown_until, r.cooldown ? 90 + r.cooldown : 0);
        EXPECT_EQ(psx_netplay_rb_rewind_suppressed(), r.cooldown ? 1 : 0);
        psx_netplay_rb_shutdown();
    }
}

TEST_F(Abort, RepeatedBaselineForksRaiseTheClassAndTheFourthAtOneTickKeepsLive) {
    open_episode();
    testing::internal::CaptureStdout();
    uint32_t queued[4] = {};
    const RbAbortDecision first = abort(RbAbortKind::kBaseline, 0, &queued[0]);
    const RbAbortDecision second = abort(RbAbortKind::kBaseline, 0, &queued[1]);
    const RbAbortDecision third = abort(RbAbortKind::kBaseline, 0, &queued[2]);
    const RbAbortDecision fourth = abort(RbAbortKind::kBaseline, 0, &queued[3]);
    EXPECT_EQ(queued[0], first.realign_tick + 1);
    EXPECT_EQ(queued[1], second.realign_tick + 1);
    EXPECT_EQ(queued[2], third.realign_tick + 1);
    EXPECT_EQ(queued[3], 0u) << "an unrecoverable fork stays live";
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count(out, "psxmorvek: rb fork cap — next load must be < 32 (baseline mismatch there)\n"), 1u) << out;
    EXPECT_EQ(first.wire_class, 1u);
    EXPECT_EQ(first.cooldown_until, 90u + 24);
    EXPECT_EQ(second.wire_class, 2u);
    EXPECT_EQ(second.cooldown_until, 90u + 48);
    EXPECT_EQ(third.wire_class, 2u);
    EXPECT_EQ(fourth.wire_class, 2u);
    EXPECT_EQ(fourth.realign_tick, 0u);
    EXPECT_EQ(fourth.cooldown_until, 90u + 600);
    EXPECT_EQ(count(out, "psxmorvek: rb DESYNC — unrecoverable fork at tick="), 1u) << out;
    // Each realign tip lies below the fork.
    EXPECT_LT(first.realign_tick, 32u);
    // A reason without a classifying kind starts the mismatch streak again;
    // the fork at 32 stays unrecoverable.
    testing::internal::CaptureStdout();
    rbtest::session_set_sim_tick(session, 800);
    const RbAbortDecision plain = abort(RbAbortKind::kOther);
    const RbAbortDecision again = abort(RbAbortKind::kResimCore, 70);
    const RbAbortDecision fork = abort(RbAbortKind::kBaseline);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(plain.wire_class, 1u);
    EXPECT_EQ(again.wire_class, 1u) << "the mismatch streak began again";
    EXPECT_EQ(fork.cooldown_until, 800u + 600);
}

// A snapshot that differed from the peer's at a baseline is never loaded
// again: the next begin does not raise its load onto it, however far the
// peer says it resolved.
TEST_F(Abort, TheNextBeginStaysBelowTheForkCapWhateverThePeerResolved) {
    open_episode();
    testing::internal::CaptureStdout();
    abort(RbAbortKind::kBaseline);
    for (uint32_t t = 40; t <= 60; ++t) store(t);
    psx_netplay_rb_apply_peer_resolved(1, 45);
    rbtest::session_set_sim_tick(session, 200);
    const int begun = psx_netplay_rb_begin_rewind(50, 1);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(begun, 1) << out;
    EXPECT_LT(psx_netplay_rb_episode_load(), 32u) << out;
    EXPECT_EQ(count(out, "avoid zombie load"), 0u) << out;
}

// Under a fork cap the load is chosen below it and said so; once the ring
// holds nothing below the cap no begin loads at or above it.
TEST_F(Abort, AForkCapTakesALoadBelowItAndRefusesOnceTheRingHoldsNone) {
    open_episode();
    testing::internal::CaptureStdout();
    abort(RbAbortKind::kBaseline);
    rbtest::session_set_sim_tick(session, 200);
    const int below = psx_netplay_rb_begin_rewind(50, 1);
    const uint32_t load = psx_netplay_rb_episode_load();
    abort(RbAbortKind::kOther);
    // The ring moves on to 32..71: the cap's tick is its oldest.
    for (uint32_t t = 40; t <= 71; ++t) store(t);
    rbtest::session_set_sim_tick(session, 400);
    const int none = psx_netplay_rb_begin_rewind(50, 1);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(below, 1) << out;
    EXPECT_EQ(load, 31u) << out;
    EXPECT_EQ(count(out, "psxmorvek: rb choose_load bisect load=31 (< fork cap 32)\n"), 1u) << out;
    EXPECT_EQ(psx_netplay_rb_baseline_fork_cap(), 32u);
    EXPECT_EQ(none, 0) << out;
    EXPECT_EQ(psx_netplay_rb_active(), 0);
    EXPECT_EQ(
        count(out, "psxmorvek: rb begin REFUSED mismatch=50 slot=1 — no confirmed snap (ring count=40 oldest=32 "), 1u)
        << out;
}

// The fork cap's gate stands after the load's adjustments too: a peer ahead
// whose frontier lies on or above the cap would have the reopened episode
// load it. A peer-ahead frontier below the cap is taken.
TEST_F(Abort, APeerAheadFrontierAtOrAboveTheForkCapIsRefused) {
    struct Row {
        uint32_t frontier;
        int begun;  // the reopened episode
    };
    for (const Row r : {Row{36, 0}, Row{32, 0}, Row{31, 1}}) {
        SCOPED_TRACE(r.frontier);
        seats = 3;
        peers = 0x6;
        open_episode();
        testing::internal::CaptureStdout();
        abort(RbAbortKind::kBaseline);
        rbtest::session_set_sim_tick(session, 200);
        ASSERT_EQ(psx_netplay_rb_begin_rewind(50, 1), 1);
        const uint32_t epoch = psx_netplay_rb_episode_epoch();
        ASSERT_EQ(psx_netplay_rb_episode_load(), 31u);
        // The peer refused an older load: its floor lies below this one's.
        psx_netplay_rb_on_follow_nack(1, epoch, 50, 20, r.frontier, 0);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(count(out, "psxmorvek: rb choose_load bisect load=31 (< fork cap 32)\n"), 1u) << out;
        EXPECT_EQ(psx_netplay_rb_active(), r.begun) << out;
        if (r.begun) {
            EXPECT_EQ(psx_netplay_rb_episode_load(), r.frontier) << out;
            EXPECT_EQ(count(out, "≥ fork cap"), 0u) << out;
        } else {
            EXPECT_EQ(count(out, "psxmorvek: rb choose_load refuse load=" + std::to_string(r.frontier) +
                                     " ≥ fork cap 32 (no provably-safe snap below the mismatched baseline)\n"),
                      1u)
                << out;
            EXPECT_EQ(count(out, "psxmorvek: rb peer-ahead light reopen deferred (begin refused)\n"), 1u) << out;
        }
        psx_netplay_rb_shutdown();
    }
}

// A peer's abort ends the episode and its queued load, but not a live
// realign queued meanwhile.
TEST_F(Abort, APeersAbortKeepsALiveRealignQueuedDuringTheEpisode) {
    for (const bool realign : {false, true}) {
        SCOPED_TRACE(realign ? "a live realign queued" : "the episode's load alone");
        open_episode();
        testing::internal::CaptureStdout();
        const uint32_t epoch = psx_netplay_rb_episode_epoch();
        ASSERT_EQ(peer_rows(1, epoch, 32, psx_netplay_rb_episode_target()), 1);
        ASSERT_EQ(psx_netplay_rb_load_pending(), 1) << "the episode's load is queued";
        if (realign) psx_netplay_rb_schedule_live_realign(30, "test");
        psx_netplay_rb_on_peer_abort(epoch, 1, 0);
        const int active = psx_netplay_rb_active();
        // The realign's load is still queued: the next safe point takes it
        // (its stand-in image then fails to load).
        const int applied = psx_netplay_rb_try_apply_pending_load();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(active, 0) << out;
        EXPECT_EQ(applied, realign ? -1 : 0) << out;
        EXPECT_EQ(count(out, "psxmorvek: rb snap load FAILED tick=30 "), realign ? 1u : 0u) << out;
        psx_netplay_rb_shutdown();
        mnet_hc_reset(&hc);
    }
}

// A peer's abort that names a realign tick sends this side back there: for
// its running episode, and while idle for an episode it never took; one
// this side ended itself already went back, and a tick of 0 names none.
TEST_F(Abort, APeersAbortNamingATickQueuesTheRealignThere) {
    struct Row {
        const char* what;
        bool running;  // the abort is of the running episode
        bool ended_here;  // this side ended that episode itself first
        uint32_t realign, queued;  // queued: the realign's tick, 0 none
        const char* line;
    };
    const Row rows[] = {
        {"the running episode", true, false, 20, 20,
         "psxmorvek: rb peer abort realign honor 20 (snap=20, agreed was 32"},
        {"no tick named", true, false, 0, 0, nullptr},
        {"an episode never taken", false, false, 30, 30,
         "psxmorvek: rb peer abort realign honor 30 (snap=30, agreed was 32"},
        {"an episode ended here", false, true, 30, 0, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        open_episode();
        testing::internal::CaptureStdout();
        uint32_t epoch = psx_netplay_rb_episode_epoch();
        if (r.ended_here) abort(RbAbortKind::kOther);
        if (!r.running && !r.ended_here) {
            abort(RbAbortKind::kOther);
            epoch += 8;  // the peer's next episode, which never reached this side
        }
        psx_netplay_rb_on_peer_abort(epoch, 1, r.realign);
        uint32_t tick = 0;
        const int queued = psx_netplay_rb_take_live_realign(&tick);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(psx_netplay_rb_active(), 0) << out;
        EXPECT_EQ(queued, r.queued ? 1 : 0) << out;
        if (r.queued) {
            EXPECT_EQ(tick, r.queued);
            EXPECT_EQ(count(out, r.line), 1u) << out;
            EXPECT_EQ(count(out, "psxmorvek: rb realign queued tick=" + std::to_string(r.queued) + " "), 1u) << out;
            EXPECT_EQ(psx_netplay_rb_load_pending(), 0) << "the driver took the load";
        } else {
            EXPECT_EQ(count(out, "psxmorvek: rb peer abort realign "), 0u) << out;
        }
        psx_netplay_rb_shutdown();
        mnet_hc_reset(&hc);
    }
}

TEST_F(Abort, TwoResimulationsPartingAtOneTickAreAStorm) {
    open_episode();
    testing::internal::CaptureStdout();
    const RbAbortDecision first = abort(RbAbortKind::kResimCore, 70);
    const RbAbortDecision storm = abort(RbAbortKind::kResimCore, 70);
    const RbAbortDecision other = abort(RbAbortKind::kResimCore, 75);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(first.wire_class, 1u);
    EXPECT_EQ(storm.wire_class, 2u);
    EXPECT_EQ(storm.cooldown_until, 90u + 600);
    EXPECT_EQ(count(out, "psxmorvek: rb DESYNC — resim diverge storm sim=70 (2× same tick;"), 1u) << out;
    EXPECT_EQ(count(out, "resim diverge storm sim=75"), 0u) << "another tick starts a streak of its own";
    EXPECT_NE(other.wire_class, 0u);
}

// A second resimulation parting at the tick of the first is a storm: the
// platform is taken as nondeterministic there and both machines go back to
// the matched load; while that holds, one more keeps the pin as well.
TEST_F(Abort, AStormAndAResimulationDuringTheNondeterminismKeepTheMatchedPin) {
    open_episode();
    // The next episode, past the last abort's cooldown: its load (below the
    // fork cap the first divergence set), 0 when none began.
    const auto reopen = [this](uint32_t live) -> uint32_t {
        rbtest::session_set_sim_tick(session, live);
        return psx_netplay_rb_begin_rewind(50, 1) == 1 ? psx_netplay_rb_episode_load() : 0;
    };
    uint32_t storm_queued = 0, heal_queued = 0;
    testing::internal::CaptureStdout();
    abort(RbAbortKind::kResimCore, 70);
    const uint32_t storm_load = reopen(120);
    const RbAbortDecision storm = abort(RbAbortKind::kResimCore, 70, &storm_queued);
    const uint32_t heal_load = reopen(120 + 600);
    const RbAbortDecision heal = abort(RbAbortKind::kResimCore, 80, &heal_queued);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_NE(storm_load, 0u) << out;
    ASSERT_NE(heal_load, 0u) << out;
    const size_t cut = out.find("psxmorvek: rb resim diverge during heal");
    ASSERT_NE(cut, std::string::npos) << out;
    const std::string at_storm = out.substr(0, cut), at_heal = out.substr(cut);
    const std::string sl = std::to_string(storm_load), hl = std::to_string(heal_load);
    EXPECT_EQ(storm.wire_class, 2u);
    EXPECT_EQ(storm.cooldown_until, 120u + 600) << at_storm;
    EXPECT_EQ(count(at_storm, "psxmorvek: rb DESYNC — resim diverge storm sim=70 (2× same tick;"), 1u) << at_storm;
    EXPECT_EQ(count(at_storm, "psxmorvek: rb platform nondet keep-live pin=" + sl + " fork=70 live=120 "), 1u)
        << at_storm;
    EXPECT_EQ(storm_queued, storm_load + 1) << at_storm;
    EXPECT_TRUE(std::regex_search(
        at_storm, std::regex("psxmorvek: rb realign queued tick=" + sl + " [^\n]*\\(resim storm keep pin\\)\n")))
        << at_storm;
    EXPECT_EQ(count(at_heal, "psxmorvek: rb resim diverge during heal sim=80 load=" + hl +
                                 " — keep matched pin (no load-1 realign)\n"),
              1u)
        << at_heal;
    EXPECT_EQ(heal.wire_class, 1u);
    EXPECT_EQ(heal_queued, heal_load + 1) << at_heal;
    EXPECT_TRUE(std::regex_search(
        at_heal, std::regex("psxmorvek: rb realign queued tick=" + hl + " [^\n]*\\(platform nondet keep pin\\)\n")))
        << at_heal;
    EXPECT_EQ(count(at_heal, "resim diverge storm"), 0u) << at_heal;
}

TEST_F(Abort, APeersAbortSetsTheCooldownOfItsClassOnce) {
    open_episode();
    const uint32_t epoch = psx_netplay_rb_episode_epoch();
    testing::internal::CaptureStdout();
    psx_netplay_rb_on_peer_abort(epoch, 2, 31);
    EXPECT_EQ(psx_netplay_rb_active(), 0) << "the peer's abort ends our episode";
    EXPECT_EQ(psx_netplay_rb_rewind_suppressed(), 1);
    // A repeat of that epoch changes nothing; a class-1 abort while idle neither.
    rbtest::session_set_sim_tick(session, 200);
    psx_netplay_rb_on_peer_abort(epoch, 3, 0);
    psx_netplay_rb_on_peer_abort(epoch + 8, 1, 0);
    EXPECT_EQ(psx_netplay_rb_rewind_suppressed(), 0);
    // An idle class-3 abort (nowhere to realign) keeps this side from rewinding 90 ticks.
    psx_netplay_rb_on_peer_abort(epoch + 16, 3, 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count(out, "psxmorvek: rb episode ABORT — peer abort epoch="), 1u) << out;
    EXPECT_EQ(count(out, "psxmorvek: rb rewind cooldown until sim=290 (peer abort (idle) epoch="), 1u) << out;
    EXPECT_EQ(psx_netplay_rb_rewind_suppressed(), 1);
    rbtest::session_set_sim_tick(session, 290);
    EXPECT_EQ(psx_netplay_rb_rewind_suppressed(), 0);
}

// The peer's class-2 abort of our episode counts as a second baseline
// mismatch: this side's next baseline abort is class 2 at once.
TEST_F(Abort, APeersClassTwoAbortLeavesTheMismatchStreakAtTwo) {
    open_episode();
    testing::internal::CaptureStdout();
    psx_netplay_rb_on_peer_abort(psx_netplay_rb_episode_epoch(), 2, 0);
    EXPECT_EQ(psx_netplay_rb_last_abort().cooldown_until, 90u + 48);
    rbtest::session_set_sim_tick(session, 200);
    ASSERT_EQ(psx_netplay_rb_begin_rewind(50, 1), 1);
    const RbAbortDecision next = abort(RbAbortKind::kBaseline);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(next.wire_class, 2u);
    EXPECT_EQ(next.cooldown_until, 200u + 48);
}

TEST_F(Abort, ABeginOfAnEpisodeThatEndedHereIsNotFollowedAgain) {
    slot = 1;
    peers = 1u << 0;
    start();
    for (uint32_t t = 0; t < 40; ++t) store(t);
    rbtest::session_set_sim_tick(session, 60);
    testing::internal::CaptureStdout();
    ASSERT_EQ(psx_netplay_rb_follow_begin(8, 36, 32, 50, 0), 1);
    EXPECT_EQ(psx_netplay_rb_follow_begin(8, 36, 32, 50, 0), 1) << "the running episode is that begin's";
    psx_netplay_rb_abort_realign(RbAbortReason{RbAbortKind::kOther, 0, 0}, "ready timeout (initiator never sent GO)");
    // The leader's retransmission still on the way.
    EXPECT_EQ(psx_netplay_rb_follow_begin(8, 36, 32, 50, 0), 0);
    EXPECT_EQ(psx_netplay_rb_follow_begin(8, 36, 32, 50, 0), 0);
    EXPECT_EQ(psx_netplay_rb_active(), 0);
    rbtest::session_set_sim_tick(session, 200);
    EXPECT_EQ(psx_netplay_rb_follow_begin(16, 36, 32, 50, 0), 1) << "a newer episode is followed";
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count(out, "psxmorvek: rb follow IGNORED epoch=8 — that episode already ended here (newest 8)\n"), 1u)
        << out;
}

TEST_F(Abort, TwoEpisodesBegunAtOnceKeepTheLowerOriginatingSlots) {
    for (const int local : {0, 1}) {
        SCOPED_TRACE(local);
        slot = local;
        peers = 1u << (1 - local);
        start();
        for (uint32_t t = 0; t < 40; ++t) store(t);
        confirm_through(39);
        rbtest::session_set_sim_tick(session, 60);
        ASSERT_EQ(psx_netplay_rb_begin_rewind(36, -1), 1);
        const uint32_t ours = psx_netplay_rb_episode_epoch();
        ASSERT_EQ(ours & 7u, uint32_t(local));
        const uint32_t theirs = (ours & ~7u) | uint32_t(1 - local);
        testing::internal::CaptureStdout();
        const int followed = psx_netplay_rb_follow_begin(theirs, 36, 32, 50, 1 - local);
        const std::string out = testing::internal::GetCapturedStdout();
        if (local == 0) {
            EXPECT_EQ(followed, 0);
            EXPECT_EQ(psx_netplay_rb_episode_epoch(), ours) << out;
            EXPECT_EQ(count(out, "psxmorvek: rb tie-break WIN our epoch="), 1u) << out;
        } else {
            EXPECT_EQ(followed, 1);
            EXPECT_EQ(psx_netplay_rb_episode_epoch(), theirs) << out;
            EXPECT_EQ(count(out, "psxmorvek: rb tie-break YIELD our epoch="), 1u) << out;
        }
        psx_netplay_rb_shutdown();
        mnet_hc_reset(&hc);
    }
}

}  // namespace

// ---- ownership chain and tip extension --------------------------------------

namespace {

// Both seats' real inputs for ticks from..through.
void confirm_inputs(MNetInputHistory* h, uint32_t from, uint32_t through) {
    for (uint32_t t = from; t <= through; ++t)
        for (int seat = 0; seat < 2; ++seat) {
            MNetInputFrame f{};
            f.tick = t;
            f.buttons = 0xFFFF;
            f.present = 1;
            mnet_ih_put(h, seat, &f);
        }
}

void chain_env(const char* name, const char* value) { psx_host_option_set(name, value); }

// A 24-bit display: a movie plays.
void movie(bool on) { gpu_write_gp1(on ? 0x08000010 : 0x08000000); }

}  // namespace

TEST_F(Engine, TheChainSettingsFollowTheInputDelayAndRefuseOutOfRangeValues) {
    start();
    struct Row {
        int delay;
        const char *name, *value;
        uint32_t min_ahead, max_hops, max_ticks, suppress_ticks, suppress_ms;
        bool media = false;
    };
    const Row rows[] = {
        {2, nullptr, nullptr, 6, 2, 48, 48, 800},
        {2, nullptr, nullptr, 6, 1, 8, 48, 800, true},
        {2, "PSX_RB_CHAIN_MAX_TICKS", "20", 6, 1, 20, 48, 800, true},
        {0, nullptr, nullptr, 6, 2, 48, 48, 800},
        {9, nullptr, nullptr, 8, 2, 48, 48, 800},
        {2, "PSX_RB_CHAIN_SUPPRESS_TICKS", "300", 6, 2, 48, 48, 800},
        {2, "PSX_RB_CHAIN_SUPPRESS_TICKS", "0", 6, 2, 48, 0, 800},
        {2, "PSX_RB_CHAIN_SUPPRESS_MS", "0", 6, 2, 48, 48, 0},
        {2, "PSX_RB_CHAIN_SUPPRESS_MS", "5001", 6, 2, 48, 48, 800},
        {2, "PSX_RB_CHAIN_MAX_HOPS", "0", 6, 0, 48, 48, 800},
        {2, "PSX_RB_CHAIN_MAX_HOPS", "65", 6, 2, 48, 48, 800},
        {2, "PSX_RB_CHAIN_MIN_AHEAD", "12x", 6, 2, 48, 48, 800},
        {2, "PSX_RB_CHAIN_MAX_TICKS", "512", 6, 2, 512, 48, 800},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name ? std::string(r.name) + "=" + r.value : "delay " + std::to_string(r.delay));
        SCOPED_TRACE(r.media ? "a movie plays" : "no movie");
        delay = r.delay;
        if (r.name) chain_env(r.name, r.value);
        movie(r.media);
        const PsxRbChainSettings c = psx_netplay_rb_chain_settings();
        movie(false);
        if (r.name) chain_env(r.name, nullptr);
        EXPECT_EQ(c.min_ahead, r.min_ahead);
        EXPECT_EQ(c.max_hops, r.max_hops);
        EXPECT_EQ(c.max_ticks, r.max_ticks);
        EXPECT_EQ(c.suppress_ticks, r.suppress_ticks);
        EXPECT_EQ(c.suppress_ms, r.suppress_ms);
    }
    delay = 2;
}

TEST_F(Engine, TheConfirmedFrontierStopsAtTheFirstTickASeatLacks) {
    start();
    EXPECT_EQ(psx_netplay_rb_confirmed_frontier(10), 9u) << "nothing confirmed";
    confirm_inputs(&history, 10, 20);
    EXPECT_EQ(psx_netplay_rb_confirmed_frontier(10), 20u);
    MNetInputFrame guess{};
    guess.tick = 10;
    guess.present = guess.predicted = 1;
    mnet_ih_put(&history, 1, &guess);
    EXPECT_EQ(psx_netplay_rb_confirmed_frontier(10), 9u) << "seat 1 only guessed at 10";
    EXPECT_EQ(psx_netplay_rb_confirmed_frontier(11), 20u);
}

// A proven episode at 500 with the confirmed inputs reaching `frontier`:
// with an input delay of 2 the chain needs them 7 ticks past the tip.
TEST_F(Engine, AProvenEpisodeHopsHoldsOrGoesLiveByTheConfirmedFrontier) {
    struct Row {
        const char* name;
        int32_t slot;
        uint32_t frontier;
        int outcome;
        const char* line;
    };
    const Row rows[] = {
        {"tip + 7 hops", 0, 507, kRbOwnHop, "rb ownership chain tip=500 frontier=507 mismatch=501 (Replay owns"},
        {"tip + 6 goes live", 0, 506, kRbOwnLive, "rb ownership final tip=500 frontier=506 min_ahead=6 → Live"},
        {"nothing past the tip holds", 0, 500, kRbOwnTipHold,
         "rb ownership final tip=500 frontier=500 min_ahead=6 → "
         "tip-hold"},
        {"slot 1 never begins a hop", 1, 507, kRbOwnWaitFollow, "frontier=507 — wait FOLLOW (slot 1; skip-snap pin=1"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        slot = r.slot;
        start();
        for (uint32_t t = 470; t <= 500; t += 10) store(t);
        confirm_inputs(&history, 470, r.frontier);
        rbtest::session_set_sim_tick(session, 510);
        verified_episode(480, 500);
        testing::internal::CaptureStdout();
        EXPECT_EQ(psx_netplay_rb_ownership_on_post_match(500), r.outcome);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(r.line), std::string::npos) << out;
        if (r.outcome == kRbOwnHop) {
            EXPECT_NE(out.find("rb begin epoch="), std::string::npos) << out;
            EXPECT_NE(out.find(" mismatch=501 load=500 target="), std::string::npos) << "the hop loads the tip" << out;
            EXPECT_GE(mnet_rb_get_target_tick(psx_netplay_rb_bookkeeping()), 507u) << "and reaches the frontier";
            EXPECT_EQ(psx_netplay_rb_ownership_chain_hops(), 1);
        }
        if (r.outcome == kRbOwnWaitFollow) { EXPECT_EQ(psx_netplay_rb_active(), 0) << "no begin of its own"; }
        EXPECT_EQ(psx_netplay_rb_tip_holding(), r.outcome == kRbOwnTipHold ? 1 : 0);
        psx_netplay_rb_shutdown();
        history = MNetInputHistory{};
        mnet_ih_reset(&history, 2);
    }
    slot = 0;
}

// A hop whose tip the ring lacks (its snapshot is owed to the frame after
// it, which has not run) loads the machine standing there: the hop begins at
// the tip, its load puts nothing into the CPU and resumes in place, and a
// rewind to the tip before the owed save is taken loads nothing either. Once
// a frame ended past the tip there is no live tip: the hop loads below it.
TEST_F(Engine, AHopLoadsTheLiveTipItsMachineStillStandsAt) {
    for (const bool moved : {false, true}) {
        SCOPED_TRACE(moved ? "a frame ended past the tip" : "the machine stands at the tip");
        start();
        for (uint32_t t = 470; t <= 490; t += 10) store(t);
        confirm_inputs(&history, 470, 510);
        rbtest::session_set_sim_tick(session, 510);
        verified_episode(480, 500);
        psx_netplay_rb_request_snap(500);
        if (moved) psx_netplay_rb_request_snap(501);
        uint32_t owed = 0;
        ASSERT_EQ(psx_netplay_rb_save_owed(&owed), 1);
        ASSERT_EQ(owed, moved ? 501u : 500u);
        cpu.pc = 0x80012340;
        testing::internal::CaptureStdout();
        const int own = psx_netplay_rb_ownership_on_post_match(500);
        const uint32_t load = psx_netplay_rb_episode_load();
        int applied = 0, rewound = 0, resumed = 0;
        // The begin says where its load comes from, so a follower can tell.
        const int flags = psx_netplay_rb_begin_flags();
        if (!moved && own == kRbOwnHop) {
            MNetRollback* rb = psx_netplay_rb_bookkeeping();
            peer_rows(1, psx_netplay_rb_episode_epoch(), load, mnet_rb_get_target_tick(rb));
            EXPECT_EQ(psx_netplay_rb_load_pending(), 1);
            applied = psx_netplay_rb_try_apply_pending_load();
            EXPECT_EQ(psx_netplay_rb_resume_in_place(), 1) << "the guest goes on where it stands";
            rewound = psx_netplay_rb_rewind_load(500);
            resumed = psx_netplay_rb_rewind_resume();
        }
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(count(out, "rb ownership chain tip=500 — live tip kept "), moved ? 0u : 1u) << out;
        EXPECT_EQ(count(out, "rb ownership chain tip=500 — CPU pin FAILED (skip-snap disabled)"), moved ? 1u : 0u)
            << out;
        EXPECT_EQ(mbe_snap_ring_has(psx_netplay_rb_snap_ring(), 500), 0) << "nothing was serialised";
        if (moved) {
            if (own == kRbOwnHop) {
                EXPECT_LT(load, 500u) << out;
                EXPECT_EQ(flags & 0x08, 0) << "a snapshot's load";
            }
        } else {
            EXPECT_EQ(own, kRbOwnHop) << out;
            EXPECT_EQ(load, 500u) << out;
            EXPECT_EQ(flags & 0x08, 0x08) << "the live tip's load";
            EXPECT_EQ(applied, 1) << out;
            EXPECT_EQ(count(out, "rb ownership continue skip-snap load=500 pc=0x80012340 (live tip; "), 1u) << out;
            EXPECT_EQ(count(out, "rb snap applied"), 0u) << out;
            EXPECT_EQ(rewound, 1) << out;
            EXPECT_EQ(resumed, 2) << "no jump";
            EXPECT_EQ(count(out, "rb rewind from the live tip=500: nothing to load\n"), 1u) << out;
            ASSERT_EQ(psx_netplay_rb_save_owed(&owed), 1) << "the tip's save stays owed";
            EXPECT_EQ(owed, 500u);
            // A frame end: the machine left the tip, and a rewind to it needs its snapshot.
            psx_netplay_rb_request_snap(501);
            EXPECT_EQ(psx_netplay_rb_rewind_load(500), 0);
        }
        psx_netplay_rb_shutdown();
        history = MNetInputHistory{};
        mnet_ih_reset(&history, 2);
    }
}

// The chain's budget: while a movie plays one hop, so the second proven
// episode goes live and suppresses the chain for the tick and time bounds; a
// suppressed chain goes live without a hop.
TEST_F(Engine, AChainEndsAtItsBudgetAndIsThenSuppressed) {
    movie(true);
    chain_env("PSX_RB_CHAIN_SUPPRESS_TICKS", "300");
    start();
    for (uint32_t t = 470; t <= 530; t += 10) store(t);
    confirm_inputs(&history, 470, 560);
    rbtest::session_set_sim_tick(session, 540);
    verified_episode(480, 500);
    testing::internal::CaptureStdout();
    const int first = psx_netplay_rb_ownership_on_post_match(500);
    MNetRollback* rb = psx_netplay_rb_bookkeeping();
    const bool verify = mnet_rb_set_phase(rb, MNET_RB_VERIFY) != 0;
    const int second = psx_netplay_rb_ownership_on_post_match(mnet_rb_get_target_tick(rb));
    const uint32_t tip2 = 500 + 24;
    EXPECT_EQ(psx_netplay_rb_active(), 0);
    // The next proven episode inside the suppression goes live too.
    verified_episode(520, 530);
    EXPECT_EQ(psx_netplay_rb_ownership_on_post_match(530), kRbOwnLive);
    const std::string out = testing::internal::GetCapturedStdout();
    movie(false);
    EXPECT_EQ(first, kRbOwnHop) << out;
    EXPECT_TRUE(verify);
    EXPECT_EQ(second, kRbOwnLive) << out;
    chain_env("PSX_RB_CHAIN_SUPPRESS_TICKS", nullptr);
    EXPECT_NE(out.find("rb ownership chain BUDGET tip=" + std::to_string(tip2) +
                       " frontier=560 hops=1 span=24 "
                       "(max_hops=1 max_ticks=8) → Live"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("rb ownership chain suppress until tip=" + std::to_string(tip2 + 48) + " +800ms"),
              std::string::npos)
        << "300 is out of range: 48" << out;
    EXPECT_NE(out.find("rb ownership chain SUPPRESS tip=530 frontier=560 min_ahead=6 (until_tip=572) → Live"),
              std::string::npos)
        << out;
    EXPECT_EQ(psx_netplay_rb_ownership_chain_hops(), 0);
}

// A tip hold at 500 and mismatches that come while it holds.
TEST_F(Engine, ATipHoldTakesItsSeatsMismatchesAndCommitsForAnotherSeats) {
    start();
    store(480);
    rbtest::session_set_sim_tick(session, 510);
    verified_episode(480, 500);
    psx_netplay_rb_enter_tip_hold(500);
    ASSERT_EQ(psx_netplay_rb_tip_holding(), 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(psx_netplay_rb_tip_extend(505, 0), 0) << "another seat's mismatch is not absorbed";
    EXPECT_EQ(psx_netplay_rb_tip_holding(), 1);
    EXPECT_EQ(psx_netplay_rb_tip_extend(470, 1), 0) << "below the load";
    EXPECT_EQ(psx_netplay_rb_begin_rewind(505, 1), 1) << "the begin extends the running episode";
    EXPECT_EQ(psx_netplay_rb_tip_hold_rereplay_pending(), 1);
    EXPECT_EQ(psx_netplay_rb_tip_hold_rereplay_from(), 500u);
    MNetRollback* rb = psx_netplay_rb_bookkeeping();
    EXPECT_EQ(mnet_rb_get_target_tick(rb), 510u) << "raised to the live tick";
    EXPECT_EQ(psx_netplay_rb_tip_extend(503, 1), 1);
    EXPECT_EQ(psx_netplay_rb_tip_extend(560, 1), 0) << "past the seal span";
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("rb tip-extend rereplay DEFER epoch=8 mismatch=505 from=500 tip=510 slot=1 coalesce_n=1"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("rb tip-extend SPAN CAP epoch=8 510→560 (seal span would exceed 64) — tip-hold commit"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("rb tip-hold commit clamp 510→500 (deferred extension dropped)"), std::string::npos) << out;
    EXPECT_EQ(psx_netplay_rb_tip_holding(), 0);
}

// A begin during a tip hold that the hold cannot take: the held seat's (or
// an unknown seat's) keeps the hold, another seat's commits it and begins
// a fresh episode.
TEST_F(Engine, ABeginDuringATipHoldYieldsOnlyToAnotherSeat) {
    start();
    store(480);
    store(500);
    rbtest::session_set_sim_tick(session, 510);
    verified_episode(480, 500);
    psx_netplay_rb_enter_tip_hold(500);
    testing::internal::CaptureStdout();
    EXPECT_EQ(psx_netplay_rb_begin_rewind(470, 1), 0) << "the held seat, below the load";
    EXPECT_EQ(psx_netplay_rb_begin_rewind(470, -1), 0) << "no seat";
    EXPECT_EQ(psx_netplay_rb_tip_holding(), 1);
    EXPECT_EQ(psx_netplay_rb_episode_count(), 0u);
    EXPECT_EQ(psx_netplay_rb_begin_rewind(505, 0), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("tip-hold yield different"), out.rfind("tip-hold yield different")) << out;
    EXPECT_NE(
        out.find("psxmorvek: rb tip-hold yield different seat corr=1 edge_slot=0 mismatch=505 — tip-hold commit\n"),
        std::string::npos)
        << out;
    EXPECT_NE(out.find("psxmorvek: rb episode commit through=500 (tip-hold)"), std::string::npos) << out;
    EXPECT_NE(out.find("psxmorvek: rb tip-hold yielded — begin fresh episode mismatch=505 slot=0\n"), std::string::npos)
        << out;
    EXPECT_EQ(psx_netplay_rb_tip_holding(), 0);
    EXPECT_EQ(psx_netplay_rb_active(), 1);
    EXPECT_EQ(psx_netplay_rb_episode_load(), 500u) << "the held tip, now agreed";
}

// With three seats a late commit of another episode from one seat does not
// hide the held episode's commit from another: a correction past the tip is
// still refused on it. With two seats the peer's newest commit stands alone,
// as ever.
TEST_F(Engine, ALateCommitOfAnotherEpisodeHidesNotASeatsCommitOfTheHeldOne) {
    for (const int32_t n : {2, 3}) {
        SCOPED_TRACE(n);
        seats = n;
        peers = n > 2 ? 0x6 : 0x2;
        start();
        store(480);
        rbtest::session_set_sim_tick(session, 510);
        verified_episode(480, 500);
        psx_netplay_rb_enter_tip_hold(500);
        testing::internal::CaptureStdout();
        EXPECT_EQ(psx_netplay_rb_on_peer_commit(1, 8, 499), 0) << "short of the target";
        EXPECT_EQ(psx_netplay_rb_on_peer_commit(n - 1, 1, 40), 0) << "another episode's, late";
        psx_netplay_rb_tip_extend(505, 1);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(
            count(out, "psxmorvek: rb tip-extend REFUSED mismatch=505 — peer COMMIT epoch=8 tick=499 (tip=500)\n"),
            n > 2 ? 1u : 0u)
            << out;
        psx_netplay_rb_shutdown();
    }
}

// The peer committed an extended hold's episode at its old target: the
// extension is abandoned there and the hold commits at the peer's tick, and
// its correction opens the next episode from that tick. A hold that began at
// its tip's frame end, the tip's snapshot still owed to the next safe point,
// commits there too (not below, at the episode's load, which the peer would
// refuse): the correction waits for that snapshot.
TEST_F(Engine, APeerCommitBelowAnExtensionFinalizesTheHoldThere) {
    for (const bool owed : {false, true}) {
        SCOPED_TRACE(owed ? "the tip's snapshot owed" : "the tip in the ring");
        start();
        confirm_through(510);
        store(480);
        if (!owed) store(500);
        rbtest::session_set_sim_tick(session, 510);
        verified_episode(480, 500);
        testing::internal::CaptureStdout();
        if (owed) psx_netplay_rb_request_snap(500);
        psx_netplay_rb_enter_tip_hold(500);
        ASSERT_EQ(psx_netplay_rb_tip_extend(505, 1), 1);
        EXPECT_EQ(psx_netplay_rb_on_peer_commit(1, 8, 500), 1);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("rb tip-extend ABANDON (TipHold) — peer COMMIT epoch=8 tick=500 (extend_from=500 tip=510)"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("rb episode commit through=500 (tip-hold)"), std::string::npos) << out;
        EXPECT_EQ(count(out, "snap fallback"), 0u) << out;
        EXPECT_EQ(count(out, "rb tip-hold pin FAILED"), 0u) << out;
        EXPECT_EQ(psx_netplay_rb_tip_holding(), 0);
        uint32_t agreed = 0;
        ASSERT_EQ(psx_netplay_rb_agreed(&agreed), 1);
        EXPECT_EQ(agreed, 500u);
        if (owed) {
            EXPECT_EQ(count(out, "psxmorvek: rb tip-hold tip=500 snapshot owed (taken at the next safe point)\n"), 1u)
                << out;
            EXPECT_EQ(count(out, "psxmorvek: rb tip-extend abandon snap owed commit=500 "), 1u) << out;
            EXPECT_EQ(count(out, "psxmorvek: rb correction t=505 waits for the snapshot of tick 500\n"), 1u) << out;
            EXPECT_EQ(psx_netplay_rb_active(), 0);
            EXPECT_EQ(psx_netplay_rb_retry_correction(), 0) << "still owed";
            // The safe point: the tip's snapshot (a stand-in here), then the
            // correction's episode.
            testing::internal::CaptureStdout();
            store(500);
            ASSERT_EQ(psx_netplay_rb_take_save_request(nullptr), 1);
            EXPECT_EQ(psx_netplay_rb_retry_correction(), 1);
            out = testing::internal::GetCapturedStdout();
            EXPECT_EQ(count(out, "waits for the snapshot"), 0u) << "said once: " << out;
        }
        EXPECT_EQ(psx_netplay_rb_active(), 1) << out;
        EXPECT_EQ(psx_netplay_rb_episode_load(), 500u) << out;
        EXPECT_EQ(psx_netplay_rb_correction_pending(nullptr), 0);
        psx_netplay_rb_shutdown();
        mnet_hc_reset(&hc);
    }
}

// A follower that took the leader's raise holds at the raised target: the
// leader's commit there finalizes the hold at it, not at the old one.
TEST_F(Engine, APeerCommitAtARaisedTargetFinalizesTheHoldAtIt) {
    slot = 1;
    peers = 1u << 0;
    start();
    for (uint32_t t = 0; t < 40; ++t) store(t);
    rbtest::session_set_sim_tick(session, 60);
    MNetRollback* rb = psx_netplay_rb_bookkeeping();
    ASSERT_EQ(psx_netplay_rb_follow_begin(8, 36, 32, 50, 0), 1);
    ASSERT_TRUE(mnet_rb_set_phase(rb, MNET_RB_VERIFY));
    ASSERT_EQ(psx_netplay_rb_follow_begin(8, 36, 32, 52, 0), 1);
    ASSERT_TRUE(mnet_rb_set_phase(rb, MNET_RB_VERIFY));
    psx_netplay_rb_enter_tip_hold(52);
    ASSERT_EQ(psx_netplay_rb_tip_holding(), 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(psx_netplay_rb_on_peer_commit(1, 8, 52), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("ABANDON"), std::string::npos) << out;
    EXPECT_EQ(out.find("commit clamp"), std::string::npos) << out;
    EXPECT_NE(out.find("rb episode commit through=52 (tip-hold)"), std::string::npos) << out;
    EXPECT_EQ(psx_netplay_rb_tip_holding(), 0);
}

// The leader's begin again for a running episode: a plain repeat changes
// nothing, a raised target is taken (a verifying follower replays on to it),
// another load is not this episode's.
TEST_F(Engine, AFollowerTakesTheLeadersRaisedTargetOfItsEpisode) {
    slot = 1;
    peers = 1u << 0;
    start();
    for (uint32_t t = 0; t < 40; ++t) store(t);
    rbtest::session_set_sim_tick(session, 60);
    MNetRollback* rb = psx_netplay_rb_bookkeeping();
    testing::internal::CaptureStdout();
    ASSERT_EQ(psx_netplay_rb_follow_begin(8, 36, 32, 50, 0), 1);
    EXPECT_EQ(psx_netplay_rb_follow_begin(8, 36, 32, 50, 0), 1);
    EXPECT_EQ(mnet_rb_get_target_tick(rb), 50u);
    EXPECT_EQ(psx_netplay_rb_follow_begin(8, 36, 32, 56, 0), 1);
    EXPECT_EQ(mnet_rb_get_target_tick(rb), 56u);
    EXPECT_EQ(psx_netplay_rb_follow_begin(8, 36, 31, 60, 0), 1);
    EXPECT_EQ(mnet_rb_get_target_tick(rb), 56u) << "another load";
    ASSERT_TRUE(mnet_rb_set_phase(rb, MNET_RB_VERIFY));
    EXPECT_EQ(psx_netplay_rb_follow_begin(8, 36, 32, 60, 0), 1);
    EXPECT_EQ(mnet_rb_get_target_tick(rb), 60u);
    EXPECT_EQ(mnet_rb_get_phase(rb), uint32_t(MNET_RB_REPLAY));
    EXPECT_EQ(psx_netplay_rb_follow_begin(8, 36, 32, 58, 0), 1);
    EXPECT_EQ(mnet_rb_get_target_tick(rb), 60u) << "an older announce never lowers the target";
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count(out, "rb tip-extend FOLLOW epoch=8"), 2u) << out;
    EXPECT_NE(out.find("rb tip-extend FOLLOW epoch=8 50→56 slot=0 rereplay=0"), std::string::npos) << out;
    EXPECT_NE(out.find("rb tip-extend FOLLOW Verify→Replay epoch=8 56→60 first=57 (no snap)"), std::string::npos)
        << out;
}

// In a tip hold the leader's re-replay announce (flag 0x02) is deferred when
// it also raises the target, and the deferred re-replay runs at the hold's
// end instead of committing; one at the same target runs at once.
TEST_F(Engine, AFollowersHoldDefersARaisedReplayAndFlushesItAtItsEnd) {
    start();
    store(480);
    rbtest::session_set_sim_tick(session, 510);
    MNetRollback* rb = psx_netplay_rb_bookkeeping();
    struct Row {
        uint32_t target;
        bool deferred;
    } rows[] = {{508, true}, {500, false}};
    for (const Row& r : rows) {
        verified_episode(480, 500);
        psx_netplay_rb_enter_tip_hold(500);
        ASSERT_EQ(psx_netplay_rb_tip_holding(), 1);
        testing::internal::CaptureStdout();
        EXPECT_EQ(psx_netplay_rb_follow_begin(8, 503, 480, r.target, 1, 0x02), 1);
        EXPECT_EQ(mnet_rb_get_target_tick(rb), r.target);
        EXPECT_EQ(psx_netplay_rb_tip_hold_rereplay_pending(), r.deferred ? 1 : 0) << r.target;
        if (r.deferred) {
            EXPECT_EQ(psx_netplay_rb_tip_hold_rereplay_from(), 500u);
            psx_netplay_rb_tip_hold_try_finalize();
            EXPECT_EQ(psx_netplay_rb_tip_hold_rereplay_pending(), 0);
        }
        EXPECT_EQ(psx_netplay_rb_tip_holding(), 0) << r.target;
        EXPECT_EQ(mnet_rb_get_phase(rb), uint32_t(MNET_RB_REPLAY)) << "replays instead of committing";
        EXPECT_EQ(psx_netplay_rb_episode_load(), 480u);
        const std::string out = testing::internal::GetCapturedStdout();
        if (r.deferred) {
            EXPECT_NE(out.find("rb tip-extend FOLLOW rereplay DEFER epoch=8 from=500 tip=508 slot=1"),
                      std::string::npos)
                << out;
            EXPECT_NE(out.find("rb tip-hold deferred rereplay flush from=500 first_bad=501 tip=508"), std::string::npos)
                << out;
        } else {
            EXPECT_NE(out.find("rb tip-extend FOLLOW flush-rereplay epoch=8 prefer_plus=503 tip=500 slot=1"),
                      std::string::npos)
                << out;
        }
        EXPECT_EQ(out.find("rb episode commit"), std::string::npos) << out;
        psx_netplay_rb_abort_realign(RbAbortReason{RbAbortKind::kOther, 0, 0}, "test reason");
        mnet_rb_session_reset(rb);
    }
}

// A replay raises its target over the inputs both seats confirmed past it,
// at most 23 ticks past the seal base, and only while replaying.
TEST_F(Engine, TheOwnershipStepRaisesAReplaysTargetOverConfirmedInputs) {
    start();
    store(480);
    rbtest::session_set_sim_tick(session, 490);
    verified_episode(480, 500);
    MNetRollback* rb = psx_netplay_rb_bookkeeping();
    for (int seat = 0; seat < 2; ++seat)
        for (uint32_t t = 470; t <= 520; ++t) {
            MNetInputFrame f{};
            f.tick = t;
            f.buttons = 0xFFFF;
            f.present = 1;
            ASSERT_TRUE(mnet_ih_promote(&history, seat, &f));
        }
    testing::internal::CaptureStdout();
    psx_netplay_rb_ownership_step();
    EXPECT_EQ(mnet_rb_get_target_tick(rb), 500u) << "verifying";
    ASSERT_TRUE(mnet_rb_set_phase(rb, MNET_RB_REPLAY));
    psx_netplay_rb_ownership_step();
    EXPECT_EQ(mnet_rb_get_target_tick(rb), 503u);
    psx_netplay_rb_ownership_step();
    EXPECT_EQ(mnet_rb_get_target_tick(rb), 503u) << "the seal base's reach";
    EXPECT_EQ(mnet_rb_get_phase(rb), uint32_t(MNET_RB_REPLAY));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count(out, "rb ownership extend sim=490 target 500→503 frontier=520\n"), 1u) << out;
    EXPECT_NE(out.find("rb tip-extend epoch=8 500→503 mismatch=503 slot=1 (light="), std::string::npos) << out;
}

// Only the side that began an episode raises it (and announces the raise):
// a follower's replay proves the target the leader announced, and the
// replay's verify tick follows a raise.
TEST_F(Engine, OnlyTheSideThatBeganAnEpisodeRaisesItsTarget) {
    slot = 1;
    peers = 1u << 0;
    start();
    for (uint32_t t = 0; t < 40; ++t) store(t);
    rbtest::session_set_sim_tick(session, 60);
    MNetRollback* rb = psx_netplay_rb_bookkeeping();
    for (int seat = 0; seat < 2; ++seat)
        for (uint32_t t = 20; t <= 90; ++t) {
            MNetInputFrame f{};
            f.tick = t;
            f.buttons = 0xFFFF;
            f.present = 1;
            ASSERT_TRUE(mnet_ih_promote(&history, seat, &f));
        }
    testing::internal::CaptureStdout();
    ASSERT_EQ(psx_netplay_rb_follow_begin(8, 36, 32, 50, 0), 1);
    ASSERT_TRUE(mnet_rb_set_phase(rb, MNET_RB_REPLAY));
    psx_netplay_rb_ownership_step();
    EXPECT_EQ(mnet_rb_get_target_tick(rb), 50u) << "the follower waits for the leader's raise";
    EXPECT_EQ(psx_netplay_rb_follow_begin(8, 36, 32, 54, 0), 1);
    EXPECT_EQ(psx_netplay_rb_replay_verify_tick(), 54u);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count(out, "rb ownership extend"), 0u) << out;
}

// A correction a peer's commit leaves over is kept, the lowest of them, until
// an episode begins at it; an abandoned extension starts fork recovery afresh.
TEST_F(Engine, ALeftOverCorrectionWaitsForItsEpisode) {
    start();
    for (uint32_t t = 0; t <= 60; ++t) store(t);
    confirm_through(40);
    rbtest::session_set_sim_tick(session, 90);
    verified_episode(32, 50);
    MNetRollback* rb = psx_netplay_rb_bookkeeping();
    uint32_t at = 0;
    EXPECT_EQ(psx_netplay_requeue_correction(56, 1), 0) << "an episode runs";
    EXPECT_EQ(psx_netplay_requeue_correction(53, 1), 0);
    EXPECT_EQ(psx_netplay_requeue_correction(58, 1), 0);
    EXPECT_EQ(psx_netplay_requeue_correction(40, 5), 0) << "no such seat";
    EXPECT_EQ(psx_netplay_requeue_correction(40, -1), 0);
    ASSERT_EQ(psx_netplay_rb_correction_pending(&at), 1);
    EXPECT_EQ(at, 53u) << "the lowest pending one";
    mnet_rb_session_reset(rb);
    testing::internal::CaptureStdout();
    EXPECT_EQ(psx_netplay_rb_retry_correction(), 1);
    EXPECT_EQ(psx_netplay_rb_correction_pending(nullptr), 0);
    EXPECT_EQ(psx_netplay_rb_retry_correction(), 0) << "nothing pending";
    psx_netplay_hc_fork_recovery_restart();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(" mismatch=53 "), std::string::npos) << out;
    EXPECT_EQ(psx_netplay_rb_active(), 1);
    EXPECT_EQ(psx_netplay_hc_fork_recovery_from(), 90u);
    EXPECT_EQ(count(out, "psxmorvek: rb hc-fork recovery restart (sim=90 — fresh persist)\n"), 1u) << out;
}

TEST_F(Engine, KeepLiveNeedsTheAuditedTickJustBehindTheLiveOne) {
    start();
    store(480);
    rbtest::session_set_sim_tick(session, 502);
    verified_episode(480, 510);
    psx_netplay_rb_log_resim_tick_audit(500, "finish");
    EXPECT_EQ(psx_netplay_rb_tip_extend_keep_live(500), 0) << "two ticks ahead";
    EXPECT_EQ(psx_netplay_rb_tip_extend_keep_live(499), 0) << "another tick's audit";
    rbtest::session_set_sim_tick(session, 501);
    testing::internal::CaptureStdout();
    EXPECT_EQ(psx_netplay_rb_tip_extend_keep_live(500), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("rb tip-extend KEEP-LIVE tick=500 "), std::string::npos) << out;
    EXPECT_EQ(mnet_rb_get_phase(psx_netplay_rb_bookkeeping()), uint32_t(MNET_RB_REPLAY));
}

// A row of this side's own replay that was wrong replays the episode again
// from a snapshot below it to the same target; the row's tick must lie past
// the load and not past the target. The re-replay's load waits for the
// driver, and without matched baselines it aborts instead.
TEST_F(Engine, AWrongRowOfThisSidesReplayReplaysAgainToTheSameTarget) {
    start();
    store(480);
    rbtest::session_set_sim_tick(session, 520);
    verified_episode(480, 510);
    MNetRollback* rb = psx_netplay_rb_bookkeeping();
    EXPECT_EQ(psx_netplay_rb_originated(), 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(psx_netplay_rb_schedule_rereplay(480), 0) << "the load itself";
    EXPECT_EQ(psx_netplay_rb_schedule_rereplay(511), 0) << "past the target";
    uint32_t at = 0;
    EXPECT_EQ(psx_netplay_rb_apply_rereplay_load(&at), 0) << "none scheduled";
    EXPECT_EQ(psx_netplay_rb_schedule_rereplay(495), 1);
    EXPECT_EQ(mnet_rb_get_target_tick(rb), 510u);
    EXPECT_EQ(mnet_rb_get_phase(rb), uint32_t(MNET_RB_REPLAY));
    EXPECT_EQ(psx_netplay_rb_apply_rereplay_load(&at), -1) << "no matched baselines";
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("psxmorvek: rb rereplay epoch=8 mismatch=495 target=510 (this side's rows)\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("psxmorvek: rb tip-extend rereplay load=480 prefer=494 target=510 has_prefer=0\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("rereplay without matched baseline"), std::string::npos) << out;
    EXPECT_EQ(psx_netplay_rb_active(), 0);
    EXPECT_EQ(psx_netplay_rb_schedule_rereplay(495), 0) << "no episode";
}

// A hold that deferred a raised re-replay (a leader's announce) runs it when
// its cap or quiet window ends it, instead of committing at the old target
// while the leader proves the raised one.
TEST_F(Engine, AHoldsEndRunsItsDeferredReplayInsteadOfCommitting) {
    start();
    store(480);
    rbtest::session_set_sim_tick(session, 510);
    verified_episode(480, 500);
    MNetRollback* rb = psx_netplay_rb_bookkeeping();
    psx_netplay_rb_enter_tip_hold(500);
    ASSERT_EQ(psx_netplay_rb_follow_begin(8, 503, 480, 508, 1, 0x02), 1);
    ASSERT_EQ(psx_netplay_rb_tip_hold_rereplay_pending(), 1);
    testing::internal::CaptureStdout();
    s_now = 5000 + 2000;
    EXPECT_EQ(psx_netplay_rb_tip_hold_end(PsxRbTipHoldSeen{1, 0, 0, 500}), 0) << "not committed";
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("rb tip-hold deferred rereplay flush from=500 first_bad=501 tip=508"), std::string::npos) << out;
    EXPECT_EQ(out.find("rb episode commit"), std::string::npos) << out;
    EXPECT_EQ(psx_netplay_rb_tip_holding(), 0);
    EXPECT_EQ(mnet_rb_get_phase(rb), uint32_t(MNET_RB_REPLAY));
    EXPECT_EQ(psx_netplay_rb_episode_count(), 0u);
}

namespace {

// The rows the engine armed onto the pads, in order.
struct ArmedRow {
    int seat;
    uint32_t tick;
    uint16_t buttons;
    int real;
};
std::vector<ArmedRow> s_armed;

}  // namespace

// An episode's replay of 481..484 on its sealed rows: each finish arms the
// next tick with every seat's row, a tick whose peer row is missing waits
// (said once) until the peer's rows come, a guess in the peer's rows is armed
// as no one's real input, and the target's finish enters the proof. Past
// the target the admission stalls with one line; a replay with no finished
// frame for 5 s aborts, 4.999 s does not.
TEST_F(Engine, AReplayRunsTickByTickOnTheSealedRowsAndIsProvenAtItsTarget) {
    s_armed.clear();
    b.apply_frame_slot = [](int seat, uint32_t tick, uint16_t buttons, int8_t, int8_t, uint8_t, uint8_t, uint8_t,
                            int real) {
        s_armed.push_back({seat, tick, buttons, real});
    };
    const auto replay = [&] {
        psx_netplay_rb_replay_reset();  // as a match's start does
        start();
        store(480);
        rbtest::session_set_sim_tick(session, 500);
        mnet_ih_reset(&history, 2);
        // Both seats' inputs through 482, only this side's after it.
        for (uint32_t t = 480; t <= 484; ++t)
            for (int seat = 0; seat < (t <= 482 ? 2 : 1); ++seat) {
                MNetInputFrame f{};
                f.tick = t;
                f.buttons = 0xFFFF;
                f.present = 1;
                mnet_ih_put(&history, seat, &f);
            }
        local_episode(482, 480, 484, MNET_RB_REPLAY);
        psx_netplay_rb_replay_seek(481);
    };
    testing::internal::CaptureStdout();
    replay();
    // From the replay's tick (the session's stands at its tip, 500): 482
    // is the last tick both seats' inputs confirm, within the target.
    EXPECT_EQ(psx_netplay_rb_confirmed_remaining(), 1u);
    EXPECT_EQ(psx_netplay_rb_try_admit(), 1);
    psx_netplay_rb_finish_frame();
    EXPECT_EQ(psx_netplay_rb_confirmed_remaining(), 0u) << "at 482 nothing confirmed is left";
    EXPECT_EQ(psx_netplay_rb_try_admit(), 1) << "482 armed by the finish";
    psx_netplay_rb_finish_frame();
    EXPECT_EQ(psx_netplay_rb_try_admit(), 0) << "the peer's row of 483 has not come";
    s_now += 4999;
    psx_netplay_rb_episode_pump();
    EXPECT_EQ(psx_netplay_rb_try_admit(), 0);
    EXPECT_EQ(psx_netplay_rb_active(), 1);
    MNetInputFrame rows[2] = {};
    rows[0].present = 1;
    rows[0].buttons = 0xFFBF;
    rows[1].present = rows[1].predicted = 1;
    rows[1].buttons = 0xFFFF;
    ASSERT_EQ(psx_netplay_rb_on_peer_seal_rows(1, 8, 480, 484, 3, rows, 2), 1);
    EXPECT_EQ(psx_netplay_rb_try_admit(), 1);
    psx_netplay_rb_finish_frame();
    psx_netplay_rb_finish_frame();
    EXPECT_EQ(psx_netplay_rb_phase(), uint32_t(MNET_RB_VERIFY));
    EXPECT_EQ(psx_netplay_rb_try_admit(), 0) << "verifying";
    std::string out = testing::internal::GetCapturedStdout();
    for (uint32_t t = 481; t <= 484; ++t) {
        EXPECT_EQ(count(out, "psxmorvek: rb arm sim=" + std::to_string(t) + " (target=484)\n"), 1u) << t << out;
        EXPECT_EQ(count(out, "psxmorvek: rb finish_frame sim=" + std::to_string(t) + " target=484\n"), 1u) << out;
    }
    EXPECT_EQ(count(out, "psxmorvek: rb arm wait rows sim=483 slot=1 (seat row not authoritative"), 1u) << out;
    EXPECT_EQ(count(out, "arm wait rows"), 1u) << out;
    EXPECT_NE(out.find("psxmorvek: rb post sent tip=484 "), std::string::npos) << out;
    std::vector<std::string> seen;
    for (const ArmedRow& r : s_armed)
        seen.push_back(std::to_string(r.tick) + ":" + std::to_string(r.seat) + ":" + std::to_string(r.buttons) + ":" +
                       std::to_string(r.real));
    const std::vector<std::string> want = {"481:0:65535:1", "481:1:65535:1", "482:0:65535:1", "482:1:65535:1",
                                           "483:0:65535:1", "483:1:65471:1", "484:0:65535:1", "484:1:65535:0"};
    EXPECT_EQ(seen, want);
    psx_netplay_rb_shutdown();

    replay();
    testing::internal::CaptureStdout();
    psx_netplay_rb_replay_seek(485);
    EXPECT_EQ(psx_netplay_rb_try_admit(), 0);
    EXPECT_EQ(psx_netplay_rb_try_admit(), 0);
    s_now += 5000;
    psx_netplay_rb_episode_pump();
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count(out, "psxmorvek: rb try_admit stall sim=485 > target=484 (phase=Replay)\n"), 1u) << out;
    EXPECT_EQ(count(out, "psxmorvek: rb episode ABORT — replay stall (no finish_frame after resume)\n"), 1u) << out;
    EXPECT_EQ(psx_netplay_rb_active(), 0);
}

// A POST of an earlier tip that comes after the peer's POST for this episode's
// target (reordered on the link) must not replace it: the episode would wait
// for the peer's repeat instead of committing.
TEST_F(Engine, APeersPostForAnotherTipLeavesItsPostForTheTargetKept) {
    struct Row {
        int kept_valid;
        uint32_t kept_epoch, kept_tip, got_epoch, got_tip, target;
        int stale;
    };
    const Row rows[] = {
        {1, 9, 120, 9, 112, 120, 1},  // the target's POST kept, an older tip dropped
        {1, 9, 120, 9, 128, 120, 1},  // a tip past the target waits for this side's raise
        {1, 9, 120, 9, 120, 120, 0},  // the same tip again replaces it
        {1, 9, 112, 9, 120, 120, 0},  // an older tip kept: the target's replaces it
        {0, 0, 0, 9, 112, 120, 0},  // nothing kept: stored (a follower below the raise is answered)
        {1, 8, 120, 9, 112, 120, 0},  // kept of another epoch
        {1, 9, 120, 9, 112, 0, 0},  // no target yet
    };
    for (const Row& r : rows)
        EXPECT_EQ(
            psx_netplay_rb_post_is_stale(r.kept_valid, r.kept_epoch, r.kept_tip, r.got_epoch, r.got_tip, r.target),
            r.stale)
            << r.kept_tip << " " << r.got_tip << " " << r.target;
}

// ---- on the wire: a peer linked over loopback -------------------------------

struct EngineWire : Engine {
    MNetSession* peer = nullptr;
    void SetUp() override {
        Engine::SetUp();
        peer = rbtest::peer_link(session);
        ASSERT_NE(peer, nullptr) << "the sessions did not link on loopback";
    }
    void TearDown() override {
        Engine::TearDown();
        rbtest::session_destroy(peer);
    }
    // What the engine sent since the last look, of one kind (and sync kind).
    std::vector<rbtest::Wire> sent(rbtest::Wire::Kind kind, int sync_kind = -1) {
        std::vector<rbtest::Wire> out;
        for (const rbtest::Wire& w : rbtest::peer_read(peer))
            if (w.kind == kind && (sync_kind < 0 || w.sync_kind == sync_kind)) out.push_back(w);
        return out;
    }
    // The engine's session takes what the peer sent, and the engine its queues.
    void pump() {
        rbtest::deliver(session);
        psx_netplay_rb_episode_pump();
    }
    // A hop of a proven episode at 500 that loads the live tip: the load is
    // applied at once and this side's baseline goes out.
    void hop_at_live_tip() {
        start();
        for (uint32_t t = 470; t <= 490; t += 10) store(t);
        confirm_inputs(&history, 470, 510);
        rbtest::session_set_sim_tick(session, 510);
        verified_episode(480, 500);
        psx_netplay_rb_request_snap(500);
        cpu.pc = 0x80012340;
        ASSERT_EQ(psx_netplay_rb_ownership_on_post_match(500), kRbOwnHop);
        ASSERT_EQ(psx_netplay_rb_episode_load(), 500u);
        MNetRollback* rb = psx_netplay_rb_bookkeeping();
        ASSERT_EQ(peer_rows(1, psx_netplay_rb_episode_epoch(), 500, mnet_rb_get_target_tick(rb)), 1);
        ASSERT_EQ(psx_netplay_rb_try_apply_pending_load(), 1);
    }
};

constexpr int kSyncBegin = 1, kSyncAbort = 2, kSyncCommit = 3;

// The leader's begin goes out again every 40 ms while it seals or waits for
// the peer's baseline, never faster; a follower never sends one.
TEST_F(EngineWire, TheBeginGoesAgainEveryFortyMsUntilThePeersBaseline) {
    start();
    for (uint32_t t = 0; t <= 60; ++t) store(t);
    confirm_through(40);
    rbtest::session_set_sim_tick(session, 90);
    testing::internal::CaptureStdout();
    ASSERT_EQ(psx_netplay_rb_begin_rewind(50, 1), 1);
    const uint32_t epoch = psx_netplay_rb_episode_epoch();
    std::vector<rbtest::Wire> begins = sent(rbtest::Wire::kSync, kSyncBegin);
    ASSERT_EQ(begins.size(), 1u);
    EXPECT_EQ(begins[0].w[0], epoch);
    EXPECT_EQ(begins[0].w[1], 50u);
    EXPECT_EQ(begins[0].w[2], psx_netplay_rb_episode_load());
    // ms after the begin, and whether a begin goes out at that pump.
    const struct {
        uint64_t at;
        size_t begins;
    } rows[] = {{10, 0}, {20, 0}, {39, 0}, {40, 1}, {50, 0}, {79, 0}, {80, 1}, {81, 0}};
    const uint64_t t0 = s_now;
    for (const auto& r : rows) {
        s_now = t0 + r.at;
        pump();
        EXPECT_EQ(sent(rbtest::Wire::kSync, kSyncBegin).size(), r.begins) << "at +" << r.at << " ms";
    }
    // The peer's baseline came: nothing more to announce.
    const uint32_t bl[6] = {epoch, psx_netplay_rb_episode_load(), 0x1111, 0, 0x2222, 0x3333};
    rbtest::peer_send_baseline(peer, bl);
    s_now += 40;
    pump();
    s_now += 40;
    pump();
    EXPECT_EQ(sent(rbtest::Wire::kSync, kSyncBegin).size(), 0u) << "after the peer's baseline";
    psx_netplay_rb_shutdown();

    // A follower's episode: no begin of its own, however long it waits.
    start();
    for (uint32_t t = 0; t <= 96; t += 8) store(t);
    confirm_through(96);
    rbtest::session_set_sim_tick(session, 96);
    ASSERT_EQ(psx_netplay_rb_follow_begin(17, 41, 40, 60, 1), 1);
    for (int i = 0; i < 4; ++i) {
        s_now += 40;
        pump();
    }
    EXPECT_EQ(sent(rbtest::Wire::kSync, kSyncBegin).size(), 0u);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count(out, "psxmorvek: rb BEGIN rexmit epoch=" + std::to_string(epoch)), 1u) << out;
}

// A follower's own rows go out in chunks of 24 from rows 0, 24, ...: 50 rows
// end with a chunk of 2, 48 rows after two chunks (no empty third).
TEST_F(EngineWire, TheSealedRowsGoOutInChunksOfTwentyFour) {
    const struct {
        uint32_t target;
        std::vector<uint32_t> firsts, sizes;
    } rows[] = {{89, {0, 24, 48}, {24, 24, 2}}, {87, {0, 24}, {24, 24}}, {40 + 23, {0}, {24}}, {41, {0}, {2}}};
    for (const auto& r : rows) {
        SCOPED_TRACE("span " + std::to_string(r.target - 40 + 1));
        start();
        for (uint32_t t = 0; t <= 96; t += 8) store(t);
        confirm_through(96);
        rbtest::session_set_sim_tick(session, 96);
        testing::internal::CaptureStdout();
        const int followed = psx_netplay_rb_follow_begin(17, 41, 40, r.target, 1);
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_EQ(followed, 1) << out;
        std::vector<uint32_t> firsts, sizes;
        for (const rbtest::Wire& w : sent(rbtest::Wire::kSeal)) {
            EXPECT_EQ(w.w[0], 17u);
            EXPECT_EQ(w.w[1], 40u);
            EXPECT_EQ(w.w[2], r.target);
            firsts.push_back(w.first);
            sizes.push_back(w.rows);
        }
        EXPECT_EQ(firsts, r.firsts) << out;
        EXPECT_EQ(sizes, r.sizes) << out;
        psx_netplay_rb_shutdown();
    }
}

// An abort this side decides is announced three times; one that echoes the
// peer's abort sends nothing (the peer already ended it).
TEST_F(EngineWire, AnAbortEchoingThePeersSendsNoAbortOfItsOwn) {
    for (const bool from_peer : {false, true}) {
        SCOPED_TRACE(from_peer ? "the peer's abort" : "this side's abort");
        start();
        for (uint32_t t = 0; t <= 60; ++t) store(t);
        confirm_through(40);
        rbtest::session_set_sim_tick(session, 90);
        testing::internal::CaptureStdout();
        ASSERT_EQ(psx_netplay_rb_begin_rewind(50, 1), 1);
        const uint32_t epoch = psx_netplay_rb_episode_epoch();
        sent(rbtest::Wire::kSync);
        if (from_peer) {
            rbtest::peer_send_sync(peer, epoch, 1, 0, 0, 0, kSyncAbort, 0);
            pump();
        } else {
            psx_netplay_rb_abort_realign(RbAbortReason{RbAbortKind::kOther, 0, 0}, "test reason");
        }
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(psx_netplay_rb_active(), 0) << out;
        const std::vector<rbtest::Wire> aborts = sent(rbtest::Wire::kSync, kSyncAbort);
        EXPECT_EQ(aborts.size(), from_peer ? 0u : 3u) << out;
        for (const rbtest::Wire& w : aborts) EXPECT_EQ(w.w[0], epoch);
        psx_netplay_rb_shutdown();
    }
}

// The peer's commit on the wire credits its resolved tick as its resolved
// message would, whichever episode it ended (here none this side knows); one
// through 0 credits nothing.
TEST_F(EngineWire, APeersCommitCreditsItsResolvedTick) {
    start();
    rbtest::peer_send_sync(peer, 9, 0, 0, 0, 0, kSyncCommit, 0);
    pump();
    EXPECT_EQ(psx_netplay_rb_peer_resolved_through(), 0u) << "through 0";
    rbtest::peer_send_sync(peer, 9, 0, 60, 0, 0, kSyncCommit, 0);
    pump();
    EXPECT_EQ(psx_netplay_rb_peer_resolved_through(), 60u);
    rbtest::peer_send_sync(peer, 17, 0, 75, 0, 0, kSyncCommit, 0);
    pump();
    EXPECT_EQ(psx_netplay_rb_peer_resolved_through(), 75u) << "the next episode's";
}

// A content report (sync kind 4) the host gate left in the queue is never
// read as a begin, though its words would make one: it is dropped, nothing
// is followed or refused. The same words as a begin are followed.
TEST_F(EngineWire, AContentReportIsNeverTakenForABegin) {
    start();
    for (uint32_t t = 0; t < 40; ++t) store(t);
    confirm_through(39);
    rbtest::session_set_sim_tick(session, 60);
    sent(rbtest::Wire::kSync);
    testing::internal::CaptureStdout();
    rbtest::peer_send_sync(peer, 8, 36, 32, 50, 1, 4, 0);
    pump();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(psx_netplay_rb_active(), 0) << out;
    EXPECT_EQ(count(out, "rb follow"), 0u) << out;
    EXPECT_TRUE(sent(rbtest::Wire::kSync).empty()) << "no NACK answers it";
    testing::internal::CaptureStdout();
    rbtest::peer_send_sync(peer, 8, 36, 32, 50, 1, kSyncBegin, 0);
    pump();
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(psx_netplay_rb_active(), 1) << out;
    EXPECT_EQ(count(out, "psxmorvek: rb follow epoch=8 mismatch=36 load=32 "), 1u) << out;
}

struct Baseline {
    uint32_t core = 0, av = 0, ext = 0;
    int burst = -1, light = -1;
};
Baseline baseline_sent(const std::string& out) {
    std::smatch m;
    Baseline b;
    if (std::regex_search(out, m,
                          std::regex("rb baseline sent load=\\d+ core=([0-9a-f]{8}) av=([0-9a-f]{8}) "
                                     "ext=([0-9a-f]{8}) cd=[0-9a-f]{8} \\(burst=(\\d+) light=(\\d)\\)"))) {
        b.core = uint32_t(std::stoul(m[1].str(), nullptr, 16));
        b.av = uint32_t(std::stoul(m[2].str(), nullptr, 16));
        b.ext = uint32_t(std::stoul(m[3].str(), nullptr, 16));
        b.burst = std::stoi(m[4].str());
        b.light = std::stoi(m[5].str());
    }
    return b;
}

// A light tip's first baseline goes out once (more rows below); the peer's
// baselines then decide: equal ones are said once, however often they come,
// one that differs only in the extension's digest aborts with the ext reason,
// and one of a later epoch waits for that epoch.
TEST_F(EngineWire, ThePeersBaselineIsTakenSaidOnceAndProvenPartByPart) {
    enum What { kEqualTwice, kExtOnly, kLaterEpoch };
    for (const What what : {kEqualTwice, kExtOnly, kLaterEpoch}) {
        SCOPED_TRACE(int(what));
        rbtest::peer_read(peer);  // the last round's repeats
        testing::internal::CaptureStdout();
        hop_at_live_tip();
        std::string out = testing::internal::GetCapturedStdout();
        const Baseline mine = baseline_sent(out);
        ASSERT_GE(mine.burst, 1) << out;
        EXPECT_EQ(mine.burst, mine.light ? 1 : 8) << out;
        EXPECT_EQ(mine.light, 1) << "a hop of the agreed tip: " << out;
        const uint32_t epoch = psx_netplay_rb_episode_epoch();
        const std::vector<rbtest::Wire> bls = sent(rbtest::Wire::kBaseline);
        EXPECT_EQ(bls.size(), size_t(mine.burst)) << out;
        for (const rbtest::Wire& w : bls) {
            EXPECT_EQ(w.w[0], epoch);
            EXPECT_EQ(w.w[1], 500u);
            EXPECT_EQ(w.w[2], mine.core);
            EXPECT_EQ(w.w[3], 0u) << "not ready yet";
            EXPECT_EQ(w.w[4], mine.av);
            EXPECT_EQ(w.w[5], mine.ext);
        }
        uint32_t peer_bl[6] = {epoch, 500, mine.core, 0, mine.av, mine.ext};
        testing::internal::CaptureStdout();
        if (what == kEqualTwice) {
            for (int i = 0; i < 3; ++i) {
                rbtest::peer_send_baseline(peer, peer_bl);
                pump();
            }
        } else if (what == kExtOnly) {
            peer_bl[5] ^= 0x10;
            rbtest::peer_send_baseline(peer, peer_bl);
            pump();
        } else {
            peer_bl[0] = epoch + 9;  // the peer's next episode, not followed yet
            rbtest::peer_send_baseline(peer, peer_bl);
            pump();
            pump();
        }
        out = testing::internal::GetCapturedStdout();
        const std::string said = "psxmorvek: rb peer baseline seat=1 epoch=";
        if (what == kEqualTwice) {
            EXPECT_EQ(count(out, said + std::to_string(epoch) + " load=500 "), 1u) << out;
            EXPECT_EQ(psx_netplay_rb_active(), 1) << out;
            EXPECT_EQ(count(out, "ABORT"), 0u) << out;
        } else if (what == kExtOnly) {
            char why[128];
            std::snprintf(why, sizeof why,
                          "psxmorvek: rb episode ABORT — baseline ext mismatch load=500 local=%08x peer=%08x\n",
                          mine.ext, peer_bl[5]);
            EXPECT_EQ(count(out, why), 1u) << out;
            EXPECT_EQ(psx_netplay_rb_active(), 0) << out;
        } else {
            EXPECT_EQ(count(out, said), 0u) << "not this episode's: " << out;
            EXPECT_EQ(count(out, "baseline unstash"), 0u) << out;
            EXPECT_EQ(psx_netplay_rb_active(), 1) << out;
            // It outlives this episode and is taken once its own is followed.
            testing::internal::CaptureStdout();
            psx_netplay_rb_abort_realign(RbAbortReason{RbAbortKind::kOther, 0, 0}, "test reason");
            store(505);
            const int followed = psx_netplay_rb_follow_begin(epoch + 9, 506, 505, 509, 1);
            peer_rows(1, epoch + 9, 505, 509);
            out = testing::internal::GetCapturedStdout();
            ASSERT_EQ(followed, 1) << out;
            EXPECT_EQ(count(out, "psxmorvek: rb baseline unstash seat=1 epoch=" + std::to_string(epoch + 9) + " "), 1u)
                << out;
        }
        psx_netplay_rb_shutdown();
        history = MNetInputHistory{};
        mnet_ih_reset(&history, 2);
    }
}

// A peer that never declares its baseline ready ends the episode at the
// readiness budget; one that said goodbye (it stopped, at the match's end or
// by leaving) is not timed out as a refusal: the episode stays for the match
// to end as the peer having left. Nor does a refusal it sent before its
// goodbye open a joint episode again, nor does any begin open one with it.
TEST_F(EngineWire, APeerThatSaidGoodbyeIsNeitherTimedOutNorAskedIntoAnotherEpisode) {
    for (const bool bye : {false, true}) {
        SCOPED_TRACE(bye ? "goodbye" : "no goodbye");
        rbtest::peer_read(peer);
        testing::internal::CaptureStdout();
        hop_at_live_tip();
        const uint32_t epoch = psx_netplay_rb_episode_epoch();
        if (bye) rbtest::peer_send_bye(peer);
        pump();
        s_now += 5000;
        pump();
        if (!bye) {
            const std::string out = testing::internal::GetCapturedStdout();
            EXPECT_EQ(count(out, "psxmorvek: rb ready timeout — abort (no peer ready-ACK) waited="), 1u) << out;
            EXPECT_EQ(psx_netplay_rb_active(), 0) << out;
            psx_netplay_rb_shutdown();
            history = MNetInputHistory{};
            mnet_ih_reset(&history, 2);
            continue;
        }
        psx_netplay_rb_on_follow_nack(1, epoch, 501, 500, 490, 0x10);
        const uint32_t still = psx_netplay_rb_active() ? psx_netplay_rb_episode_epoch() : 0;
        // The match ends it as the peer having left (the link's part).
        psx_netplay_rb_end_episode_alone("the peer left");
        const int begun = psx_netplay_rb_begin_rewind(520, 1);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(count(out, "ready timeout"), 0u) << out;
        EXPECT_EQ(still, epoch) << "still open, for the match to end as the peer having left: " << out;
        EXPECT_EQ(count(out, "joint"), 0u) << out;
        EXPECT_EQ(count(out, "psxmorvek: rb episode ABORT — the peer left\n"), 1u) << out;
        EXPECT_EQ(begun, 0) << out;
        EXPECT_EQ(
            count(out,
                  "psxmorvek: rb begin REFUSED mismatch=520 — the peer said goodbye (no episode it would prove)\n"),
            1u)
            << out;
        EXPECT_EQ(psx_netplay_rb_active(), 0) << out;
    }
}

// The peer's POST for the target, then (reordered on the link) its POSTs of
// earlier tips: those are dropped with one line for the target, and the
// episode commits on the kept one.
TEST_F(EngineWire, APeersPostsOfEarlierTipsAfterTheTargetsAreDroppedOnce) {
    psx_netplay_rb_replay_reset();
    start();
    store(480);
    rbtest::session_set_sim_tick(session, 500);
    local_episode(482, 480, 484, MNET_RB_REPLAY);
    ASSERT_EQ(psx_netplay_rb_replay_verify_tick(), 484u);
    testing::internal::CaptureStdout();
    psx_netplay_rb_enter_verify_at_tip(484, 0xC0DE, 0xA0A0);
    const std::vector<rbtest::Wire> posts = sent(rbtest::Wire::kPost);
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].w[0], 8u);
    EXPECT_EQ(posts[0].w[1], 484u);
    EXPECT_EQ(posts[0].w[2], 0xC0DEu);
    EXPECT_EQ(posts[0].w[3], 0xA0A0u);
    rbtest::peer_send_post(peer, 8, 484, 0xC0DE, 0xA0A0);
    rbtest::peer_send_post(peer, 8, 482, 0x1111, 0x2222);
    rbtest::peer_send_post(peer, 8, 483, 0x3333, 0x4444);
    rbtest::deliver(session);
    psx_netplay_rb_verify_step();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count(out, "psxmorvek: rb post ignore stale tip=482 (episode tip=484 dig_m=00001111)\n"), 1u) << out;
    EXPECT_EQ(count(out, "ignore stale"), 1u) << "once a target: " << out;
    EXPECT_EQ(count(out, "psxmorvek: rb episode commit epoch=8 load=480 through=484 core=0000c0de av=0000a0a0\n"), 1u)
        << out;
    EXPECT_EQ(count(out, "ABORT"), 0u) << out;
}

uint32_t s_demo_load = 0;

// The first baseline goes out once for a light tip, else eight times, once
// the snapshot loaded (the demo machine's) is in. A follower takes the light
// bit of the leader's begin; a leader's own rewind below the agreed tick (as
// the self-test rewinds a clean match) is no light tip, one at it is; a
// joint recovery from a retained load far below its window is none either.
TEST_F(EngineWire, TheFirstBaselineGoesOutOnceForALightTipElseEightTimes) {
    const struct {
        const char* what;
        bool leader;
        uint8_t flags;
        uint32_t confirmed, mismatch, load, target;
        int light, burst;
        bool joint = false;  // a leader's: the peer's NACK offers `load`
    } rows[] = {
        {"a follower of a light begin", false, 0x01, 40, 41, 32, 56, 1, 1},
        {"a follower of a plain begin", false, 0x00, 40, 41, 32, 56, 0, 8},
        // The watermark starts at the newest confirmed interval tick: 48, then 32.
        {"a leader below the agreed tick", true, 0, 48, 33, 32, 56, 0, 8},
        {"a leader at the agreed tick", true, 0, 40, 41, 32, 56, 1, 1},
        // The episode loading 32 is refused with an offer of 16: the joint
        // window 16..56 lies below the agreed 32 and 40 deep.
        {"a leader's joint recovery", true, 0, 40, 50, 16, 56, 0, 8, true},
        {"a follower of a joint begin", false, 0x10, 40, 50, 16, 56, 0, 8},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        if (!rbtest::boot_demo()) GTEST_SKIP() << "fixtures not built";
        rbtest::peer_read(peer);  // the last row's repeats
        cpu_ptr = psx_console_cpu();
        bios = memory_get_bios_checksum();
        start();
        for (uint32_t t = 0; t <= 60; ++t)
            if (t != r.load) store(t);
        s_demo_load = r.load;
        rbtest::run_frames(20, [] {
            static_cast<void>(netplay_snap_ring_save(psx_netplay_rb_snap_ring(), s_demo_load, psx_console_cpu(),
                                                     memory_get_bios_checksum(), 0x80010000u));
        });
        confirm_through(r.confirmed);
        rbtest::session_set_sim_tick(session, 90);
        testing::internal::CaptureStdout();
        const int begun = r.leader ? psx_netplay_rb_begin_rewind(r.mismatch, 1)
                                   : psx_netplay_rb_follow_begin(17, r.mismatch, r.load, r.target, 1, r.flags);
        if (r.joint) {
            rbtest::peer_send_sync(peer, psx_netplay_rb_episode_epoch(), r.mismatch, psx_netplay_rb_episode_load(),
                                   r.load, 1, 0, 0x10);
            pump();
            EXPECT_EQ(psx_netplay_rb_joint_state(nullptr, nullptr, nullptr), 1);
        }
        const uint32_t epoch = psx_netplay_rb_episode_epoch();
        const int rows_taken = peer_rows(1, epoch, r.load, r.target);
        const int applied = psx_netplay_rb_try_apply_pending_load();
        const std::string out = testing::internal::GetCapturedStdout();
        rbtest::shutdown_demo();
        ASSERT_EQ(begun, 1) << out;
        EXPECT_EQ(psx_netplay_rb_episode_load(), r.load) << out;
        EXPECT_EQ(psx_netplay_rb_episode_target(), r.target) << out;
        EXPECT_EQ(rows_taken, 1) << out;
        ASSERT_EQ(applied, 1) << out;
        const Baseline mine = baseline_sent(out);
        EXPECT_EQ(mine.light, r.light) << out;
        EXPECT_EQ(mine.burst, r.burst) << out;
        size_t n = 0;
        for (const rbtest::Wire& w : sent(rbtest::Wire::kBaseline)) {
            ++n;
            EXPECT_EQ(w.w[0], epoch);
            EXPECT_EQ(w.w[1], r.load);
            EXPECT_EQ(w.w[2], mine.core);
        }
        EXPECT_EQ(n, size_t(r.burst)) << out;
        psx_netplay_rb_shutdown();
        history = MNetInputHistory{};
        mnet_ih_reset(&history, 2);
        mnet_hc_reset(&hc);
    }
}

// The demo machine's image of 32 in the ring among stand-ins of 0..60, the
// watermark at 48, and an episode for 33 that loads 32 and pins it; this
// side's output is captured from the begin on.
struct PinnedEpisode : EngineWire {
    int begun = 0, rows_taken = 0, applied = 0;
    void load_episode_at_32() {
        cpu_ptr = psx_console_cpu();
        bios = memory_get_bios_checksum();
        start();
        for (uint32_t t = 0; t <= 60; ++t)
            if (t != 32) store(t);
        s_demo_load = 32;
        rbtest::run_frames(20, [] {
            static_cast<void>(netplay_snap_ring_save(psx_netplay_rb_snap_ring(), s_demo_load, psx_console_cpu(),
                                                     memory_get_bios_checksum(), 0x80010000u));
        });
        confirm_through(48);
        rbtest::session_set_sim_tick(session, 90);
        testing::internal::CaptureStdout();
        begun = psx_netplay_rb_begin_rewind(33, 1);
        rows_taken = peer_rows(1, psx_netplay_rb_episode_epoch(), 32, 56);
        applied = psx_netplay_rb_try_apply_pending_load();
    }
    void expect_pinned(const std::string& out) {
        ASSERT_EQ(begun, 1) << out;
        EXPECT_EQ(rows_taken, 1) << out;
        ASSERT_EQ(applied, 1) << out;
        EXPECT_EQ(count(out, "psxmorvek: rb baseline pinned tick=32 "), 1u) << out;
    }
};

// An aborted episode realigns from its load. A replay longer than the ring
// pushes that snapshot out; the pin taken when it was applied still holds it,
// and the rewind loads from there. A tick the pin does not hold has nothing.
TEST_F(PinnedEpisode, ARealignLoadsTheAbortedEpisodesBaselineFromThePinOnceTheRingLetItGo) {
    if (!rbtest::boot_demo()) GTEST_SKIP() << "fixtures not built";
    load_episode_at_32();
    MbeSnapRing* ring = psx_netplay_rb_snap_ring();
    mbe_snap_ring_drop_tick(ring, 32);
    psx_netplay_rb_abort_realign(RbAbortReason{RbAbortKind::kOther, 32, 0}, "post core diverge");
    const int active = psx_netplay_rb_active();
    const int elsewhere = psx_netplay_rb_rewind_load(61);
    const int realigned = psx_netplay_rb_rewind_load(32);
    const int held = mbe_snap_ring_has(ring, 32);
    const std::string out = testing::internal::GetCapturedStdout();
    rbtest::shutdown_demo();
    expect_pinned(out);
    EXPECT_EQ(active, 0) << out;
    EXPECT_EQ(elsewhere, 0) << "neither the ring nor the pin holds 61";
    EXPECT_EQ(realigned, 1) << out;
    EXPECT_EQ(held, 1) << "the pinned image is back in the ring";
    EXPECT_EQ(count(out, "psxmorvek: rb rewind load tick=32 from the pin (the ring let it go)\n"), 1u) << out;
}

// A realign below the aborted episode's load replaces the run the pin was
// taken from: the pin goes, and the load's tick, run again, is saved again
// (else the ring would keep the aborted run's image of it).
TEST_F(PinnedEpisode, ARealignBelowTheAbortedEpisodesPinLetsItsTickBeSavedAgain) {
    if (!rbtest::boot_demo()) GTEST_SKIP() << "fixtures not built";
    load_episode_at_32();
    uint32_t to = 0;
    psx_netplay_rb_abort_realign(RbAbortReason{RbAbortKind::kOther, 32, 0}, "test abort");
    psx_netplay_rb_take_live_realign(&to);  // whatever the abort queued
    psx_netplay_rb_schedule_live_realign(24, "below the pin");
    const int taken = psx_netplay_rb_take_live_realign(&to);
    psx_netplay_rb_request_snap(32);  // the realign's run reaches the load's tick again
    uint32_t owed = 0;
    const int asked = psx_netplay_rb_save_owed(&owed);
    const std::string out = testing::internal::GetCapturedStdout();
    rbtest::shutdown_demo();
    expect_pinned(out);
    EXPECT_EQ(taken, 1) << out;
    EXPECT_EQ(to, 24u);
    EXPECT_EQ(asked, 1) << out;
    EXPECT_EQ(owed, 32u) << out;
}

// The demo machine's state now, as the ring's snapshot of s_demo_load.
void save_demo_snap() {
    static_cast<void>(netplay_snap_ring_save(psx_netplay_rb_snap_ring(), s_demo_load, psx_console_cpu(),
                                             memory_get_bios_checksum(), 0x80010000u));
}

uint32_t s_demo_pc = 0;

// The demo machine's state now with its pc at s_demo_pc, as the ring's
// snapshot of s_demo_load.
void save_demo_snap_at_pc() {
    CPUState* cpu = psx_console_cpu();
    const uint32_t keep = cpu->pc;
    cpu->pc = s_demo_pc;
    save_demo_snap();
    cpu->pc = keep;
}

// Where a real load resumes: a tick-0 image whose pc lies in game RAM
// resumes in the BIOS (both machines stood there at tick 0); a title pc the
// game's aliases name resumes at its target, and without the aliases where
// it was saved.
TEST_F(Engine, ALoadedSnapshotResumesInTheBiosAtTickZeroAndAtAnAliasTarget) {
    const uint32_t aliases[][2] = {{0x8006CD54, 0x8006CDA0}, {0x8006CDA0, 0x8006CDA0}};
    struct Row {
        const char* what;
        uint32_t tick, pc;
        bool aliased;
        uint32_t resumes;  // 0: somewhere in the BIOS
        const char* line;
    } rows[] = {
        {"tick 0, a game pc", 0, 0x80012340, false, 0,
         "psxmorvek: rb snap tick=0 rejected game pc=0x80012340 -> 0xbfc"},
        {"an aliased title pc", 32, 0x8006CD54, true, 0x8006CDA0,
         "psxmorvek: rb snap pc rewrite tick=32 snap=0x8006cd54 -> 0x8006cda0\n"},
        {"the same pc, no aliases", 32, 0x8006CD54, false, 0x8006CD54, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        if (!rbtest::boot_demo()) GTEST_SKIP() << "fixtures not built";
        cpu_ptr = psx_console_cpu();
        bios = memory_get_bios_checksum();
        psx_netplay_rb_set_resume_pc_aliases(aliases, r.aliased ? 2 : 0);
        start();
        s_demo_load = r.tick;
        s_demo_pc = r.pc;
        rbtest::run_frames(20, save_demo_snap_at_pc);
        rbtest::session_set_sim_tick(session, 90);
        testing::internal::CaptureStdout();
        const int loaded = psx_netplay_rb_rewind_load(r.tick);
        const uint32_t pc = psx_console_cpu()->pc;
        const std::string out = testing::internal::GetCapturedStdout();
        rbtest::shutdown_demo();
        psx_netplay_rb_set_resume_pc_aliases(nullptr, 0);
        ASSERT_EQ(loaded, 1) << out;
        if (r.resumes) {
            EXPECT_EQ(pc, r.resumes) << out;
        } else {
            EXPECT_LT(pc - 0xBFC00000u, 0x100000u) << std::hex << pc << out;
        }
        if (r.line) {
            EXPECT_EQ(count(out, r.line), 1u) << out;
        } else {
            EXPECT_EQ(count(out, "psxmorvek: rb snap pc rewrite"), 0u) << out;
        }
        psx_netplay_rb_shutdown();
    }
}

// A snapshot older than the state this side's replay finished its tick with
// (saved by an earlier run of that tick; here the machine moves on by a RAM
// byte): a re-replay that loads it drops it from the ring and, with no
// episode load left to fall back to, ends the episode; a realign onto one
// only says so. A snapshot of the finished state itself loads quietly.
TEST_F(Engine, ARereplayDropsASnapshotOlderThanTheReplaysOwnFinish) {
    if (!rbtest::boot_demo()) GTEST_SKIP() << "fixtures not built";
    cpu_ptr = psx_console_cpu();
    bios = memory_get_bios_checksum();
    start();
    MbeSnapRing* ring = psx_netplay_rb_snap_ring();
    s_demo_load = 40;
    rbtest::run_frames(20, save_demo_snap);
    const auto move_on = [] { g_psx_ram[0x1F0000] ^= 0x5A; };
    move_on();
    rbtest::session_set_sim_tick(session, 90);
    local_episode(41, 32, 56, MNET_RB_VERIFY);
    testing::internal::CaptureStdout();
    psx_netplay_rb_log_resim_tick_audit(40, "fin");
    const int scheduled = psx_netplay_rb_schedule_rereplay(41);
    const int rereplayed = psx_netplay_rb_try_apply_pending_load();
    const bool dropped = !mbe_snap_ring_has(ring, 40);
    const int active = psx_netplay_rb_active();
    const std::string out = testing::internal::GetCapturedStdout();
    // Realigns: onto the finished state itself, then onto an older one.
    struct Realign {
        int applied = 0;
        std::string out;
    } realign[2];
    save_demo_snap();
    for (Realign& r : realign) {
        if (&r == &realign[1]) move_on();
        testing::internal::CaptureStdout();
        psx_netplay_rb_log_resim_tick_audit(40, "fin");
        psx_netplay_rb_schedule_live_realign(40, "test");
        r.applied = psx_netplay_rb_try_apply_pending_load();
        r.out = testing::internal::GetCapturedStdout();
    }
    const bool kept = mbe_snap_ring_has(ring, 40);
    rbtest::shutdown_demo();
    ASSERT_EQ(scheduled, 1) << out;
    EXPECT_NE(out.find("psxmorvek: rb tip-extend rereplay load=40 prefer=40 "), std::string::npos) << out;
    EXPECT_EQ(rereplayed, -1) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("psxmorvek: rb SNAP-STALE tick=40 snap_core=[0-9a-f]{8} "
                                                  "fin_core=[0-9a-f]{8} pc=0x[0-9a-f]{8} snap_pc=0x[0-9a-f]{8} "
                                                  "src=ring — loaded snap differs from just-simulated state — drop "
                                                  "poison; no fallback \\(abort\\)\n")))
        << out;
    EXPECT_EQ(count(out, "psxmorvek: rb episode ABORT — tip-extend SNAP-STALE: no safe fallback\n"), 1u) << out;
    EXPECT_TRUE(dropped) << out;
    EXPECT_EQ(active, 0) << out;
    EXPECT_EQ(realign[0].applied, 1) << realign[0].out;
    EXPECT_EQ(count(realign[0].out, "SNAP-STALE"), 0u) << realign[0].out;
    EXPECT_EQ(realign[1].applied, 1) << realign[1].out;
    EXPECT_EQ(count(realign[1].out, "SNAP-STALE tick=40 "), 1u) << realign[1].out;
    EXPECT_EQ(count(realign[1].out, "— loaded snap differs from just-simulated state\n"), 1u) << realign[1].out;
    EXPECT_TRUE(kept) << "a realign keeps the snapshot";
}
