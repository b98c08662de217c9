// A follower's checks of a peer's begin, over a session that never starts:
// the movie windows (a 24-bit display stands for a movie), the frontier of
// what this side holds as settled, a load not reached yet and the joint
// begin. The ring holds stand-in images; confirmations are noted by hand.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "mnet_hash_check.h"
#include "mnet_input.h"
#include "mnet_rollback.h"
#include "psx_cpu.h"
#include "psx_gpu.h"
#include "psx_host_options.h"
#include "psx_irq_delivery.h"
#include "psx_netplay_rb.h"
#include "psx_snap_ring.h"
#include "rb_test_session.h"

namespace {

uint64_t s_follow_now = 5000;

size_t count_follow_lines(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

struct Follow : ::testing::Test {
    MNetSession* session = nullptr;
    CPUState cpu{};
    CPUState* cpu_ptr = &cpu;
    MNetInputHistory history{};
    MNetHashCheck hc{};
    uint32_t bios = 0x1234, entry = 0x80010000;
    int32_t seats = 2, slot = 1, delay = 2;
    uint32_t peers = 0x1;
    PsxNetplayRbBinding b{};

    void SetUp() override {
        s_follow_now = 5000;
        psx_netplay_rb_set_clock([] { return s_follow_now; });
        mnet_ih_reset(&history, 2);
        mnet_hc_reset(&hc);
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
        gpu_write_gp1(0x08000000);
    }
    void TearDown() override {
        gpu_write_gp1(0x08000000);
        stop();
        psx_netplay_rb_set_clock(nullptr);
        psx_host_option_set("PSX_NET_FMV_MEDIA_KF", nullptr);
        psx_netplay_rb_relatch_settings();
    }
    void start(bool media_kf = true) {
        psx_host_option_set("PSX_NET_FMV_MEDIA_KF", media_kf ? "1" : "0");
        psx_netplay_rb_relatch_settings();
        mnet_hc_reset(&hc);
        session = rbtest::session_create(slot);
        ASSERT_NE(session, nullptr);
        b.session = &session;
        psx_netplay_rb_bind(&b);
        psx_netplay_rb_start();
        ASSERT_TRUE(psx_netplay_rb_running());
    }
    void stop() {
        psx_netplay_rb_shutdown();
        psx_netplay_rb_bind(nullptr);
        if (session) rbtest::session_destroy(session);
        session = nullptr;
    }
    static void store(uint32_t tick) {
        auto* img = static_cast<uint8_t*>(std::malloc(16));
        std::memset(img, int(tick & 0xFF), 16);
        ASSERT_TRUE(mbe_snap_ring_store(psx_netplay_rb_snap_ring(), tick, img, 16));
    }
    void confirm(uint32_t from, uint32_t to) {
        for (uint32_t t = from; t <= to; ++t) {
            mnet_hc_note_local(&hc, t, 0xA000 + t);
            mnet_hc_note_peer(&hc, t, 0xA000 + t);
        }
    }
    void sim(uint32_t tick) { rbtest::session_set_sim_tick(session, tick); }
    // The end of `tick`'s first run, where the movie windows look at the machine.
    void at(uint32_t tick) {
        sim(tick);
        psx_netplay_rb_request_snap(tick);
    }
    static void movie(bool on) { gpu_write_gp1(on ? 0x08000010 : 0x08000000); }
    // A movie over ticks 900-999 (its end seen at 1,000), then `until`.
    void movie_then(uint32_t until, bool released) {
        movie(true);
        at(900);
        movie(false);
        at(1000);
        if (released) {
            confirm(0, 1016);
            at(1200);
        }
        at(until);
    }
    static bool nacked(uint32_t epoch) {
        PsxRbFollowNack n{};
        return psx_netplay_rb_last_follow_nack(&n) && n.epoch == epoch && n.pending;
    }
};

// What the movie windows refuse: a plain begin while lockstep holds (unless
// its episode would heal by key frame), any begin into the movie's span
// without key frames, a key-frame begin without key frames.
TEST_F(Follow, TheMovieWindowsRefuseWhatTheFollowerCannotReplayAlike) {
    struct Row {
        const char* what;
        bool media_kf, released;
        uint32_t live, mismatch, load;
        uint8_t flags;
        const char* line;  // null: followed
    } rows[] = {
        {"lockstep, a plain span past the movie", true, false, 1150, 1100, 1092, 0,
         "psxmorvek: rb follow REFUSED epoch=9 load=1092 — FMV lockstep\n"},
        {"lockstep, a span into the movie heals by key frame", true, false, 1150, 1010, 1000, 0x04, nullptr},
        {"lockstep, a plain span into the movie that would heal", true, false, 1150, 1010, 1000, 0, nullptr},
        {"lockstep without key frames", false, false, 1150, 1100, 1092, 0,
         "psxmorvek: rb follow REFUSED epoch=9 load=1092 — FMV lockstep\n"},
        {"desync hold after the cap", false, false, 1310, 1300, 1292, 0,
         "psxmorvek: rb follow REFUSED epoch=9 load=1292 — FMV lockstep [DESYNC hold]\n"},
        {"released, into the movie without key frames", false, true, 1270, 1010, 1000, 0,
         "psxmorvek: rb follow REFUSED epoch=9 load=1000 mismatch=1010 — FMV media-range (lo=900 hi=1000 "
         "settle_until=1024)\n"},
        {"released, a key-frame begin without key frames", false, true, 1270, 1260, 1252, 0x04,
         "psxmorvek: rb follow REFUSED epoch=9 — MEDIA-KF disabled but peer requested media episode\n"},
        {"lockstep, a key-frame begin without key frames", false, false, 1150, 1100, 1092, 0x04,
         "psxmorvek: rb follow REFUSED epoch=9 load=1092 — FMV lockstep\n"},
        {"released, a plain span past the movie", false, true, 1270, 1260, 1252, 0, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        start(r.media_kf);
        movie_then(r.live, r.released);
        for (uint32_t t = r.load; t <= r.load + 8; t += 4) store(t);
        confirm(0, r.mismatch - 1);
        testing::internal::CaptureStdout();
        const int followed = psx_netplay_rb_follow_begin(9, r.mismatch, r.load, r.mismatch, 0, r.flags);
        const std::string out = testing::internal::GetCapturedStdout();
        if (r.line) {
            EXPECT_EQ(followed, 0) << out;
            EXPECT_EQ(count_follow_lines(out, r.line), 1u) << out;
            EXPECT_TRUE(nacked(9)) << "the leader hears of every refusal";
        } else {
            EXPECT_EQ(followed, 1) << out;
            EXPECT_EQ(count_follow_lines(out, "REFUSED"), 0u) << out;
        }
        stop();
    }
}

// A begin loading past what this side holds as settled would replay from a
// state that may differ here; a key frame replaces that state, so it goes on.
TEST_F(Follow, ALoadPastTheFrontierIsRefusedUnlessAKeyFrameReconcilesIt) {
    start();
    for (uint32_t t = 100; t <= 140; t += 4) store(t);
    confirm(0, 121);
    sim(150);
    testing::internal::CaptureStdout();
    EXPECT_EQ(psx_netplay_rb_follow_begin(9, 140, 132, 140, 0), 0);
    EXPECT_TRUE(nacked(9));
    EXPECT_EQ(psx_netplay_rb_follow_begin(17, 140, 132, 136, 0, 0x04), 1);
    std::string out = testing::internal::GetCapturedStdout();
    // The watermark stands on the newest confirmed snapshot of the interval (16).
    EXPECT_EQ(count_follow_lines(
                  out, "psxmorvek: rb follow REFUSED epoch=9 load=132 — past frontier=112 (unconfirmed tip)\n"),
              1u)
        << out;
    EXPECT_EQ(count_follow_lines(
                  out, "psxmorvek: rb follow MEDIA-KF allow load=132 past frontier=112 (keyframe reconciles)\n"),
              1u)
        << out;
    stop();
    start();
    for (uint32_t t = 100; t <= 140; t += 4) store(t);
    confirm(0, 121);
    sim(150);
    testing::internal::CaptureStdout();
    EXPECT_EQ(psx_netplay_rb_follow_begin(9, 140, 112, 140, 0), 1) << "the frontier itself is settled";
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count_follow_lines(out, "past frontier"), 0u) << out;
}

// A begin whose load this side has not reached is remembered once and
// followed when the session passed the load; a load passed without its
// snapshot is refused.
TEST_F(Follow, ABeginWhoseLoadIsAheadIsJoinedOnceTheSessionPassesIt) {
    start();
    for (uint32_t t = 96; t <= 104; t += 4) store(t);
    confirm(0, 104);
    sim(104);
    testing::internal::CaptureStdout();
    EXPECT_EQ(psx_netplay_rb_follow_begin(9, 120, 112, 120, 0), 0);
    EXPECT_EQ(psx_netplay_rb_follow_begin(9, 120, 112, 120, 0), 0) << "the leader's repeat";
    PsxRbFollowNack n{};
    EXPECT_EQ(psx_netplay_rb_last_follow_nack(&n), 0) << "a deferred begin is not refused";
    sim(112);
    psx_netplay_rb_episode_pump();
    EXPECT_EQ(psx_netplay_rb_active(), 0) << "the load is not passed yet";
    store(112);
    confirm(105, 112);
    sim(113);
    psx_netplay_rb_episode_pump();
    EXPECT_EQ(psx_netplay_rb_active(), 1);
    EXPECT_EQ(psx_netplay_rb_episode_load(), 112u);
    psx_netplay_rb_episode_pump();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(
        count_follow_lines(out,
                           "psxmorvek: rb follow DEFER epoch=9 load=112 — not reached yet (sim=104); joining when it "
                           "arrives\n"),
        1u)
        << out;
    EXPECT_EQ(count_follow_lines(out, "psxmorvek: rb follow JOIN epoch=9 load=112 (sim=113)\n"), 1u) << out;
    EXPECT_EQ(count_follow_lines(out, "psxmorvek: rb follow epoch=9 mismatch=120 load=112 target=120 "), 1u) << out;
    stop();
    start();
    for (uint32_t t = 96; t <= 104; t += 4) store(t);
    sim(110);
    testing::internal::CaptureStdout();
    EXPECT_EQ(psx_netplay_rb_follow_begin(9, 112, 106, 112, 0), 0);
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count_follow_lines(
                  out, "psxmorvek: rb follow REFUSED epoch=9 load=106 — snap missing (ring count=3 newest=104)\n"),
              1u)
        << out;
    EXPECT_TRUE(nacked(9));
}

// A joint begin (flag 0x10) loads a snapshot this side retains below the
// joint window, or the host's key frame on slot 1, and widens the window.
TEST_F(Follow, AJointBeginIsCheckedAndWidensTheJointWindow) {
    struct Row {
        const char* what;
        uint32_t mismatch, load, target;
        uint8_t flags;
        const char* why;  // null: followed
    } rows[] = {
        {"a retained load", 160, 120, 183, 0x10, nullptr},
        {"64 ticks", 160, 120, 184, 0x10, "joint span of 64 ticks or more"},
        {"a load not retained", 160, 121, 183, 0x10, "joint load not retained below the mismatch"},
        {"a load at the mismatch", 120, 120, 150, 0x10, "joint load not retained below the mismatch"},
        {"a target below the mismatch", 160, 120, 150, 0x10, "joint target below the mismatch"},
        {"the host's key frame stands in for a load not retained", 160, 121, 183, 0x14, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        start();
        for (uint32_t t : {112u, 120u}) store(t);
        confirm(0, 150);
        sim(205);
        testing::internal::CaptureStdout();
        const int followed = psx_netplay_rb_follow_begin(9, r.mismatch, r.load, r.target, 0, r.flags);
        const std::string out = testing::internal::GetCapturedStdout();
        if (r.why) {
            EXPECT_EQ(followed, 0) << out;
            EXPECT_EQ(count_follow_lines(out, std::string(" — ") + r.why + "\n"), 1u) << out;
            EXPECT_TRUE(nacked(9));
        } else {
            EXPECT_EQ(followed, 1) << out;
            uint32_t m = 0, load = 0, target = 0;
            ASSERT_EQ(psx_netplay_rb_joint_state(&m, &load, &target), 1);
            EXPECT_EQ(m, r.mismatch);
            EXPECT_EQ(load, r.load);
            EXPECT_EQ(target, r.target);
        }
        stop();
    }
    // Three seats take no joint begin.
    seats = 3;
    peers = 0x5;
    start();
    for (uint32_t t : {112u, 120u}) store(t);
    confirm(0, 150);
    sim(205);
    testing::internal::CaptureStdout();
    EXPECT_EQ(psx_netplay_rb_follow_begin(9, 160, 120, 183, 0, 0x10), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count_follow_lines(out, " — joint recovery needs a retained pre-mismatch snapshot\n"), 1u) << out;
}

// The snapshot a joint NACK offered is pinned: when the ring has let it go
// by the time the leader's joint begin comes, the pin goes back into the
// ring for the load.
TEST_F(Follow, AJointLoadTheRingLostIsLoadedFromItsPin) {
    slot = 0;
    peers = 0x2;
    start();
    for (uint32_t t : {112u, 120u, 150u}) store(t);
    confirm(0, 150);
    sim(205);
    ASSERT_EQ(psx_netplay_rb_follow_begin(9, 160, 121, 200, 1), 0);
    PsxRbFollowNack n{};
    ASSERT_EQ(psx_netplay_rb_last_follow_nack(&n), 1);
    ASSERT_EQ(n.frontier, 150u) << "the offer";
    mbe_snap_ring_drop_tick(psx_netplay_rb_snap_ring(), 150);
    testing::internal::CaptureStdout();
    EXPECT_EQ(psx_netplay_rb_follow_begin(17, 160, 150, 200, 1, 0x10), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count_follow_lines(out, "psxmorvek: rb follow skip-snap load=150 (ownership chain tip)\n"), 1u) << out;
    EXPECT_TRUE(mbe_snap_ring_has(psx_netplay_rb_snap_ring(), 150));
    EXPECT_EQ(psx_netplay_rb_episode_load(), 150u);
}

// A followed episode proven at its target and held there, as the replay
// would leave it.
void hold_at_target(uint32_t target) {
    ASSERT_TRUE(mnet_rb_set_phase(psx_netplay_rb_bookkeeping(), MNET_RB_VERIFY));
    psx_netplay_rb_enter_tip_hold(target);
    ASSERT_EQ(psx_netplay_rb_tip_holding(), 1);
}

// A begin of an episode this side committed is answered by a NACK unless a
// two-seat match is idle (there the leader hears the commit); it is never
// kept for later.
TEST_F(Follow, ABeginOfAnEpisodeCommittedHereIsRefusedAsAZombieEpoch) {
    struct Row {
        const char* what;
        int32_t seats;
        uint32_t peers;
        bool running;  // another episode runs when the begin comes again
        bool refused;
    } rows[] = {
        {"three seats", 3, 0x5, false, true},
        {"two seats, idle", 2, 0x1, false, false},
        {"two seats, another episode running", 2, 0x1, true, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        seats = r.seats;
        peers = r.peers;
        start();
        for (uint32_t t : {96u, 112u, 120u}) store(t);
        confirm(0, 121);
        sim(125);
        ASSERT_EQ(psx_netplay_rb_follow_begin(8, 120, 112, 120, 0), 1);
        hold_at_target(120);
        psx_netplay_rb_finalize_tip_hold();
        ASSERT_EQ(psx_netplay_rb_active(), 0);
        if (r.running) { ASSERT_EQ(psx_netplay_rb_follow_begin(16, 124, 120, 124, 0), 1); }
        testing::internal::CaptureStdout();
        EXPECT_EQ(psx_netplay_rb_follow_begin(8, 120, 112, 120, 0), 0);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(nacked(8), r.refused) << out;
        EXPECT_EQ(count_follow_lines(out, " — already committed (zombie epoch)\n"), r.refused ? 1u : 0u) << out;
        EXPECT_EQ(count_follow_lines(out, "BEGIN stashed"), 0u) << out;
        stop();
    }
}

// A plain begin loading below the ticks this side holds as agreed (here
// committed through 120) is refused as a zombie load, its NACK naming the
// agreed tip; a load at the agreed tip is followed, and so are a join whose
// load the watermark passed while it waited and a joint begin (its own
// checks hold). A hop of the ownership chain committed through 120 agrees
// it too: the next hop's begin loads the tip the machine still stands at
// (its snapshot not taken yet), and one below it is refused like any other.
TEST_F(Follow, APlainBeginBelowTheAgreedTickIsRefusedAsAZombieLoadUnlessItIsAJoin) {
    struct Row {
        const char* what;
        int32_t seats;
        bool hop;  // 120 committed as a hop of the chain, not by a tip hold
        uint32_t load;
        uint8_t flags;
        bool join;  // the load is ahead when the begin comes; the watermark passes it before the join
        bool refused;
    } rows[] = {
        {"below the agreed tick", 3, false, 112, 0, false, true},
        {"at the agreed tick", 3, false, 120, 0, false, false},
        {"a join the watermark passed", 3, false, 136, 0, true, false},
        {"a joint begin below the agreed tick", 2, false, 112, 0x10, false, false},
        {"the next hop below the tip the last one proved", 2, true, 112, 0, false, true},
        {"the next hop at the live tip", 2, true, 120, 0, false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        seats = r.seats;  // three: no joint recovery takes the NACK
        peers = r.seats == 3 ? 0x5 : 0x1;
        start();
        for (uint32_t t : {96u, 112u, 120u})
            if (!r.hop || t != 120) store(t);
        confirm(0, 121);
        sim(125);
        ASSERT_EQ(psx_netplay_rb_follow_begin(8, 120, 112, 120, 0), 1);
        testing::internal::CaptureStdout();
        if (r.hop) {
            // The replay proved 120 with the host's inputs far ahead: the
            // host begins the next hop, which this side waits for at the tip.
            for (uint32_t t = 100; t <= 140; ++t)
                for (int seat = 0; seat < 2; ++seat) {
                    MNetInputFrame f{};
                    f.tick = t;
                    f.buttons = 0xFFFF;
                    f.present = 1;
                    mnet_ih_put(&history, seat, &f);
                }
            ASSERT_TRUE(mnet_rb_set_phase(psx_netplay_rb_bookkeeping(), MNET_RB_VERIFY));
            psx_netplay_rb_request_snap(120);
            ASSERT_EQ(psx_netplay_rb_ownership_on_post_match(120), kRbOwnWaitFollow);
        } else {
            hold_at_target(120);
            psx_netplay_rb_finalize_tip_hold();
        }
        uint32_t agreed = 0;
        ASSERT_EQ(psx_netplay_rb_agreed(&agreed), 1);
        ASSERT_EQ(agreed, 120u);
        const int took = psx_netplay_rb_follow_begin(16, r.load + 4, r.load, r.load + 4, 0, r.flags);
        if (r.join) {
            for (uint32_t t : {136u, 144u}) store(t);
            confirm(122, 145);
            sim(146);
            s_follow_now += 1000;  // past the holdoff after the hold's commit
            mnet_hc_heal_stale_gap(&hc);
            psx_netplay_rb_advance_agreed_watermark_from_hc();
            psx_netplay_rb_agreed(&agreed);
            psx_netplay_rb_episode_pump();
        }
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(took, r.join || r.refused ? 0 : 1) << out;
        if (r.join) { EXPECT_GT(agreed, r.load) << "the watermark passed the load\n" << out; }
        EXPECT_EQ(psx_netplay_rb_active(), r.refused ? 0 : 1) << out;
        EXPECT_EQ(nacked(16), r.refused) << out;
        EXPECT_EQ(count_follow_lines(out, "psxmorvek: rb follow REFUSED epoch=16 load=" + std::to_string(r.load) +
                                              " — behind agreed tip=120 (zombie load)\n"),
                  r.refused ? 1u : 0u)
            << out;
        if (r.hop) {
            EXPECT_EQ(count_follow_lines(out, "psxmorvek: rb ownership chain tip=120 — live tip kept "), 1u) << out;
            EXPECT_EQ(count_follow_lines(out, "psxmorvek: rb follow skip-snap load=120 (ownership chain tip)\n"),
                      r.refused ? 0u : 1u)
                << out;
        }
        if (r.refused) {
            PsxRbFollowNack n{};
            ASSERT_EQ(psx_netplay_rb_last_follow_nack(&n), 1);
            if (r.seats == 3) { EXPECT_EQ(n.frontier, 120u) << "the leader reopens from our agreed tip"; }
        }
        stop();
    }
}

// A hop's begin that says its load is the leader's machine at the tip
// (flag 0x08) is followed only where this side stands at that tip too: one
// that ran on past it (its tip snapshot taken at the next safe point, a
// later state than the leader's) or committed the tip by a tip hold refuses
// it, and its NACK offers a snapshot for the joint retry. Without the flag
// the ring's snapshot of the tip is the load, as before.
TEST_F(Follow, AHopLoadingTheLeadersLiveTipIsFollowedOnlyWhereThisSideStandsAtIt) {
    struct Row {
        const char* what;
        bool hop;  // 120 committed as a hop of the chain, not by a tip hold
        bool ran_past;  // the owed save of 120 was taken: the machine left the tip
        uint8_t flags;
        bool refused;
    } rows[] = {
        {"standing at the live tip", true, false, 0x08, false},
        {"ran past the tip", true, true, 0x08, true},
        {"ran past the tip, a begin without the flag", true, true, 0, false},
        {"the tip committed by a hold", false, false, 0x08, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        start();
        for (uint32_t t : {96u, 112u}) store(t);
        if (!r.hop) store(120);
        confirm(0, 121);
        sim(125);
        ASSERT_EQ(psx_netplay_rb_follow_begin(8, 120, 112, 120, 0), 1);
        testing::internal::CaptureStdout();
        if (r.hop) {
            for (uint32_t t = 100; t <= 140; ++t)
                for (int seat = 0; seat < 2; ++seat) {
                    MNetInputFrame f{};
                    f.tick = t;
                    f.buttons = 0xFFFF;
                    f.present = 1;
                    mnet_ih_put(&history, seat, &f);
                }
            ASSERT_TRUE(mnet_rb_set_phase(psx_netplay_rb_bookkeeping(), MNET_RB_VERIFY));
            psx_netplay_rb_request_snap(120);
            ASSERT_EQ(psx_netplay_rb_ownership_on_post_match(120), kRbOwnWaitFollow);
            if (r.ran_past) {
                uint32_t owed = 0;
                ASSERT_EQ(psx_netplay_rb_take_save_request(&owed), 1);
                ASSERT_EQ(owed, 120u);
                store(120);
            }
        } else {
            hold_at_target(120);
            psx_netplay_rb_finalize_tip_hold();
        }
        const int took = psx_netplay_rb_follow_begin(16, 121, 120, 124, 0, r.flags);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(took, r.refused ? 0 : 1) << out;
        EXPECT_EQ(psx_netplay_rb_active(), r.refused ? 0 : 1) << out;
        EXPECT_EQ(nacked(16), r.refused) << out;
        EXPECT_EQ(count_follow_lines(out,
                                     "psxmorvek: rb follow REFUSED epoch=16 load=120 — leader loads its live tip (not "
                                     "standing here)\n"),
                  r.refused ? 1u : 0u)
            << out;
        if (r.refused) {
            PsxRbFollowNack n{};
            ASSERT_EQ(psx_netplay_rb_last_follow_nack(&n), 1);
            EXPECT_EQ(n.flags, 0x10) << "a joint offer";
            EXPECT_EQ(n.frontier, 120u) << "the tip's snapshot held here";
        }
        stop();
    }
}

// A begin of another epoch while an episode runs here: a tip hold yields to
// it (committing where it holds); an episode still replaying keeps it until
// it ends, then follows it.
TEST_F(Follow, ABeginOfANewEpochEndsATipHoldOrWaitsForTheRunningEpisode) {
    start();
    for (uint32_t t : {96u, 112u, 120u}) store(t);
    confirm(0, 121);
    sim(125);
    ASSERT_EQ(psx_netplay_rb_follow_begin(8, 120, 112, 120, 0), 1);
    hold_at_target(120);
    testing::internal::CaptureStdout();
    EXPECT_EQ(psx_netplay_rb_follow_begin(16, 124, 120, 124, 0), 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(
        count_follow_lines(out, "psxmorvek: rb tip-hold yield FOLLOW new epoch=16 (was epoch=8) — tip-hold commit\n"),
        1u)
        << out;
    EXPECT_EQ(count_follow_lines(out, "psxmorvek: rb episode commit through=120 (tip-hold)\n"), 1u) << out;
    EXPECT_EQ(psx_netplay_rb_episode_epoch(), 16u);
    EXPECT_EQ(psx_netplay_rb_episode_load(), 120u);
    stop();

    start();
    for (uint32_t t : {96u, 112u, 120u}) store(t);
    confirm(0, 121);
    sim(125);
    ASSERT_EQ(psx_netplay_rb_follow_begin(8, 120, 112, 120, 0), 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(psx_netplay_rb_follow_begin(16, 122, 112, 122, 0), 0);
    EXPECT_EQ(psx_netplay_rb_follow_begin(16, 122, 112, 122, 0), 0) << "the leader's repeat";
    psx_netplay_rb_episode_pump();
    EXPECT_EQ(psx_netplay_rb_episode_epoch(), 8u) << "the running episode goes on";
    psx_netplay_rb_abort_realign(RbAbortReason{RbAbortKind::kOther, 0, 0}, "ready timeout (initiator never sent GO)");
    ASSERT_EQ(psx_netplay_rb_active(), 0);
    psx_netplay_rb_episode_pump();
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count_follow_lines(
                  out,
                  "psxmorvek: rb BEGIN stashed epoch=16 load=112 target=122 (local episode still active — apply "
                  "when idle)\n"),
              1u)
        << out;
    EXPECT_EQ(count_follow_lines(out, "psxmorvek: rb BEGIN unstash epoch=16 load=112 target=122\n"), 1u) << out;
    EXPECT_EQ(psx_netplay_rb_active(), 1) << out;
    EXPECT_EQ(psx_netplay_rb_episode_epoch(), 16u);
    testing::internal::CaptureStdout();
    psx_netplay_rb_episode_pump();
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count_follow_lines(out, "unstash"), 0u) << "taken once: " << out;
}

}  // namespace
