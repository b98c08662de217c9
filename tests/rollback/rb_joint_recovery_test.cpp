// A follower's refusal of a begin (the follow NACK with its joint-recovery
// offer) and the leader's answer to it, over a session that never starts:
// the ring holds stand-in images and the hash check's confirmations are
// noted by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mnet_hash_check.h"
#include "mnet_input.h"
#include "psx_cpu.h"
#include "psx_host_options.h"
#include "psx_irq_delivery.h"
#include "psx_netplay_rb.h"
#include "psx_snap_ring.h"
#include "rb_test_session.h"

namespace {

uint64_t s_joint_now = 5000;

size_t count_joint_lines(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

struct Joint : ::testing::Test {
    MNetSession* session = nullptr;
    CPUState cpu{};
    CPUState* cpu_ptr = &cpu;
    MNetInputHistory history{};
    MNetHashCheck hc{};
    uint32_t bios = 0x1234, entry = 0x80010000;
    int32_t seats = 2, slot = 0, delay = 2;
    uint32_t peers = 0x2;
    PsxNetplayRbBinding b{};
    // More than two: the session is the hub the other slots' sessions dial.
    int session_slots = 2;
    std::vector<MNetSession*> others;

    void SetUp() override {
        s_joint_now = 5000;
        psx_netplay_rb_set_clock([] { return s_joint_now; });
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
    }
    void TearDown() override {
        psx_netplay_rb_shutdown();
        psx_netplay_rb_bind(nullptr);
        if (session) rbtest::session_destroy(session);
        session = nullptr;
        for (MNetSession* o : others) rbtest::session_destroy(o);
        others.clear();
        psx_netplay_rb_set_clock(nullptr);
        psx_host_option_set("PSX_NET_FMV_MEDIA_KF", nullptr);
        psx_netplay_rb_relatch_settings();
    }
    // A table's next row starts from a fresh engine and session.
    void next_row() {
        TearDown();
        SetUp();
    }
    void start() {
        session = rbtest::session_create(slot, session_slots);
        ASSERT_NE(session, nullptr);
        if (session_slots > 2) {
            others = rbtest::peers_link(session);
            ASSERT_EQ(others.size(), size_t(session_slots)) << "the sessions did not link on loopback";
        }
        b.session = &session;
        psx_netplay_rb_bind(&b);
        psx_netplay_rb_start();
        ASSERT_TRUE(psx_netplay_rb_running());
    }
    static void store(uint32_t tick) {
        auto* img = static_cast<uint8_t*>(std::malloc(16));
        std::memset(img, int(tick & 0xFF), 16);
        ASSERT_TRUE(mbe_snap_ring_store(psx_netplay_rb_snap_ring(), tick, img, 16));
    }
    void confirm_through(uint32_t last) {
        for (uint32_t t = 0; t <= last; ++t) {
            mnet_hc_note_local(&hc, t, 0xA000 + t);
            mnet_hc_note_peer(&hc, t, 0xA000 + t);
        }
    }
    // A peer's begin for a mismatch at 160, targeting 200, loading 121: a
    // tick this side holds no snapshot of, so it refuses.
    PsxRbFollowNack refuse_begin(uint32_t epoch = 9) {
        rbtest::session_set_sim_tick(session, 205);
        EXPECT_EQ(psx_netplay_rb_follow_begin(epoch, 160, 121, 200, 1 - slot), 0);
        PsxRbFollowNack n{};
        EXPECT_EQ(psx_netplay_rb_last_follow_nack(&n), 1);
        return n;
    }
};

// The NACK's flags and frontier by seats, seat and key frames; the ring holds
// 112, 120 and 150, agreed through 150 unless the row says otherwise.
TEST_F(Joint, TheNackOffersARetainedAgreedLoadByItsSeat) {
    struct Row {
        const char* what;
        int32_t seats, slot;
        uint32_t peers;
        bool media_kf, agreed;
        uint8_t flags;
        uint32_t frontier;
        bool joint;
    } rows[] = {
        {"three seats: a plain NACK with the confirmed frontier", 3, 0, 0x6, true, true, 0x00, 150, false},
        {"seat 0 with key frames: 120 is 80 below the target, 150 is taken", 2, 0, 0x2, true, true, 0x14, 150, true},
        {"seat 0 without key frames offers the newest below the load", 2, 0, 0x2, false, true, 0x10, 120, true},
        {"seat 1 offers the newest below the load", 2, 1, 0x1, true, true, 0x10, 120, true},
        {"nothing agreed: joint recovery asked with nothing to offer", 2, 1, 0x1, true, false, 0x20, 0, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        seats = r.seats;
        slot = r.slot;
        peers = r.peers;
        psx_host_option_set("PSX_NET_FMV_MEDIA_KF", r.media_kf ? "1" : "0");
        psx_netplay_rb_relatch_settings();
        mnet_hc_reset(&hc);
        start();
        for (uint32_t t : {112u, 120u, 150u}) store(t);
        if (r.agreed) confirm_through(150);
        const PsxRbFollowNack n = refuse_begin();
        EXPECT_EQ(n.epoch, 9u);
        EXPECT_EQ(n.load, 121u);
        EXPECT_EQ(n.flags, r.flags);
        EXPECT_EQ(n.frontier, r.frontier);
        uint32_t m = 0, load = 0, target = 0;
        EXPECT_EQ(psx_netplay_rb_joint_state(&m, &load, &target), r.joint ? 1 : 0);
        if (r.joint) {
            EXPECT_EQ(m, 160u);
            EXPECT_EQ(target, 200u);
            EXPECT_EQ(load, r.frontier);
            EXPECT_EQ(psx_netplay_rb_load_pending(), 1) << "no live realign while the recovery is open";
        }
        psx_netplay_rb_shutdown();
        psx_netplay_rb_bind(nullptr);
        rbtest::session_destroy(session);
        session = nullptr;
    }
}

TEST_F(Joint, RepeatedRefusalsAreSummedAndAPendingNackIsNotSentAgain) {
    start();
    store(120);
    confirm_through(150);
    testing::internal::CaptureStdout();
    refuse_begin();
    EXPECT_EQ(psx_netplay_rb_follow_begin(9, 160, 121, 200, 1), 0) << "a refused begin that comes again is ignored";
    for (int i = 1; i < 65; ++i) psx_netplay_rb_follow_refuse(9, 160, 121, 200, 1, "no snap at load");
    PsxRbFollowNack n{};
    ASSERT_EQ(psx_netplay_rb_last_follow_nack(&n), 1);
    EXPECT_EQ(n.sends, 1u) << "the repeats of a pending NACK send nothing";
    EXPECT_EQ(n.pending, 1);
    refuse_begin(17);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count_joint_lines(
                  out, "psxmorvek: rb follow REFUSED epoch=9 load=121 — snap missing (ring count=1 newest=120)\n"),
              1u)
        << out;
    EXPECT_EQ(count_joint_lines(out, "psxmorvek: rb follow NACK epoch=9 load=121 frontier=120\n"), 1u) << out;
    EXPECT_EQ(count_joint_lines(out, "psxmorvek: rb follow REFUSED (+32 similar epoch=9 load=121) — no snap at load\n"),
              1u);
    EXPECT_EQ(count_joint_lines(out, "psxmorvek: rb follow REFUSED (+64 similar epoch=9 load=121) — no snap at load\n"),
              1u);
    EXPECT_EQ(count_joint_lines(out, "psxmorvek: rb follow REFUSED (+64 similar epoch=9 load=121)\n"), 1u) << out;
    EXPECT_EQ(count_joint_lines(
                  out, "psxmorvek: rb follow REFUSED epoch=17 load=121 — snap missing (ring count=1 newest=120)\n"),
              1u)
        << out;
    EXPECT_EQ(count_joint_lines(out, "REFUSED (+"), 3u) << out;
    ASSERT_EQ(psx_netplay_rb_last_follow_nack(&n), 1);
    EXPECT_EQ(n.epoch, 17u);
    EXPECT_EQ(n.sends, 2u);
}

TEST_F(Joint, ThePumpRepeatsTheNackTwentyFourTimesThenLetsTheRecoveryGo) {
    start();
    store(120);
    confirm_through(150);
    refuse_begin();
    testing::internal::CaptureStdout();
    for (int i = 0; i < 40; ++i) psx_netplay_rb_episode_pump();
    const std::string out = testing::internal::GetCapturedStdout();
    PsxRbFollowNack n{};
    ASSERT_EQ(psx_netplay_rb_last_follow_nack(&n), 1);
    EXPECT_EQ(n.sends, 24u);
    EXPECT_EQ(n.pending, 0);
    EXPECT_EQ(count_joint_lines(out, "psxmorvek: rb follow NACK"), 0u) << "repeats are not logged";
    EXPECT_EQ(psx_netplay_rb_joint_state(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(count_joint_lines(
                  out, "psxmorvek: rb joint recovery closed mismatch=160 load=120 (the follow NACK went unanswered)\n"),
              1u)
        << out;
}

TEST_F(Joint, TheJoinedBeginOfTheOfferedLoadIsFollowed) {
    start();
    for (uint32_t t : {112u, 120u, 150u}) store(t);
    confirm_through(150);
    refuse_begin();
    rbtest::session_set_sim_tick(session, 205);
    ASSERT_EQ(psx_netplay_rb_follow_begin(17, 160, 150, 200, 1, 0x10), 1) << "the leader's joint begin";
    PsxRbFollowNack n{};
    ASSERT_EQ(psx_netplay_rb_last_follow_nack(&n), 1);
    EXPECT_EQ(n.pending, 0) << "following ends the NACK's repeats";
    EXPECT_EQ(psx_netplay_rb_episode_load(), 150u);
}

// The leader of an episode loading 32 for a mismatch at 50.
struct Leader : Joint {
    void open_episode(int corrected = 1) {
        start();
        store(0);
        for (uint32_t t = 1; t < 40; ++t) store(t);
        confirm_through(40);
        psx_netplay_rb_advance_agreed_watermark_from_hc();
        rbtest::session_set_sim_tick(session, 90);
        ASSERT_EQ(psx_netplay_rb_begin_rewind(50, corrected), 1);
        ASSERT_EQ(psx_netplay_rb_episode_load(), 32u);
        ASSERT_EQ(psx_netplay_rb_episode_epoch(), 8u);
    }

    // The same episode on a hub of three seats (both others linked over
    // loopback), with the peers' resolved ticks given (0: none said).
    void open_hub_episode(int corrected, uint32_t resolved1, uint32_t resolved2) {
        seats = 3;
        peers = 0x6;
        session_slots = 3;
        open_episode(corrected);
        if (resolved1) psx_netplay_rb_apply_peer_resolved(1, resolved1);
        if (resolved2) psx_netplay_rb_apply_peer_resolved(2, resolved2);
    }
};

TEST_F(Leader, AnOfferedRetainedLoadBeginsTheJointEpisodeAgainQuietly) {
    open_episode();
    testing::internal::CaptureStdout();
    psx_netplay_rb_on_follow_nack(1, 7, 50, 32, 16, 0x10);
    EXPECT_EQ(psx_netplay_rb_episode_epoch(), 8u) << "a NACK of another epoch is ignored";
    psx_netplay_rb_on_follow_nack(1, 8, 46, 32, 16, 0x10);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count_joint_lines(out, "psxmorvek: rb episode ABORT — joint retained-snapshot retry\n"), 1u) << out;
    EXPECT_EQ(count_joint_lines(out, "psxmorvek: rb begin joint load=16 mismatch=46 target="), 1u) << out;
    EXPECT_EQ(psx_netplay_rb_active(), 1);
    EXPECT_EQ(psx_netplay_rb_episode_epoch(), 16u);
    EXPECT_EQ(psx_netplay_rb_episode_load(), 16u);
    EXPECT_GE(psx_netplay_rb_episode_target(), 46u);
    uint32_t m = 0, load = 0;
    EXPECT_EQ(psx_netplay_rb_joint_state(&m, &load, nullptr), 1);
    EXPECT_EQ(m, 46u);
    EXPECT_EQ(load, 16u);
}

// The joint window replays at most 63 ticks: an offer 64 below the window's
// target parks the recovery before any begin, one at 63 begins from it.
TEST_F(Leader, AJointWindowOf64TicksIsNotBegun) {
    psx_host_option_set("PSX_NET_FMV_MEDIA_KF", "0");
    struct Row {
        uint32_t offer;
        bool begins;
    } rows[] = {{104, false}, {105, true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.offer);
        next_row();
        psx_host_option_set("PSX_NET_FMV_MEDIA_KF", "0");
        psx_netplay_rb_relatch_settings();
        start();
        for (uint32_t t = 0; t <= 96; t += 16) store(t);
        for (uint32_t t : {104u, 105u, 112u, 128u, 144u}) store(t);
        confirm_through(150);
        psx_netplay_rb_advance_agreed_watermark_from_hc();
        rbtest::session_set_sim_tick(session, 200);
        ASSERT_EQ(psx_netplay_rb_begin_rewind(150, 1), 1);
        ASSERT_EQ(psx_netplay_rb_episode_load(), 144u);
        ASSERT_EQ(psx_netplay_rb_episode_target(), 168u);
        testing::internal::CaptureStdout();
        psx_netplay_rb_on_follow_nack(1, 8, 150, 144, r.offer, 0x10);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(count_joint_lines(out, "psxmorvek: rb episode ABORT — joint retained-snapshot retry\n"), 1u) << out;
        if (r.begins) {
            EXPECT_EQ(count_joint_lines(out, "psxmorvek: rb begin joint load=105 mismatch=150 target=168\n"), 1u)
                << out;
            EXPECT_EQ(psx_netplay_rb_episode_load(), 105u);
            EXPECT_EQ(psx_netplay_rb_episode_target(), 168u);
        } else {
            EXPECT_EQ(
                count_joint_lines(out,
                                  "psxmorvek: rb joint recovery PARKED mismatch=150 target=168 offer=104 flags=10 — no "
                                  "retained replayable prefix; reconnect required\n"),
                1u)
                << out;
            EXPECT_EQ(count_joint_lines(out, "psxmorvek: rb begin "), 0u) << out;
            EXPECT_EQ(psx_netplay_rb_active(), 0);
        }
    }
}

TEST_F(Leader, AnOfferThisSideLacksTakesTheNewestRetainedTickBelowIt) {
    open_episode();
    testing::internal::CaptureStdout();
    psx_netplay_rb_on_follow_nack(1, 8, 50, 32, 45, 0x10);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count_joint_lines(out, "psxmorvek: rb begin joint load=39 mismatch=50 target=56\n"), 1u) << out;
    EXPECT_EQ(psx_netplay_rb_episode_load(), 39u);
    EXPECT_EQ(psx_netplay_rb_episode_target(), 56u) << "the joint window, not a new suggestion";
}

TEST_F(Leader, NothingOfferedParksTheRecoveryWithoutKeyFrames) {
    psx_host_option_set("PSX_NET_FMV_MEDIA_KF", "0");
    psx_netplay_rb_relatch_settings();
    open_episode();
    testing::internal::CaptureStdout();
    psx_netplay_rb_on_follow_nack(1, 8, 50, 32, 0, 0x20);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(
        count_joint_lines(out,
                          "psxmorvek: rb joint recovery PARKED mismatch=50 target=56 offer=0 flags=20 — no retained "
                          "replayable prefix; reconnect required\n"),
        1u)
        << out;
    EXPECT_EQ(count_joint_lines(out, "psxmorvek: rb episode ABORT — joint retained-snapshot retry\n"), 1u) << out;
    EXPECT_EQ(psx_netplay_rb_active(), 0);
    EXPECT_EQ(psx_netplay_rb_joint_state(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(psx_netplay_rb_load_pending(), 0) << "a parked recovery holds nothing back";
}

// With key frames the host begins again from its own newest retained load,
// which it sends to the peer.
TEST_F(Leader, NothingOfferedIsRecoveredFromTheHostsOwnLoadAsAKeyFrame) {
    open_episode();
    testing::internal::CaptureStdout();
    psx_netplay_rb_on_follow_nack(1, 8, 50, 32, 0, 0x20);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count_joint_lines(out, "psxmorvek: rb joint host keyframe load=39 mismatch=50 target=56\n"), 1u) << out;
    // Light as the first begin was: the watermark the hash check confirmed
    // (32) is valid and the window lies within the light depth.
    EXPECT_EQ(count_joint_lines(out,
                                "psxmorvek: rb begin epoch=16 mismatch=50 load=39 target=56 slot=1 light=1 media_kf=1 "
                                "heal=0 "),
              1u)
        << out;
    EXPECT_EQ(count_joint_lines(out, "PARKED"), 0u) << out;
    EXPECT_EQ(psx_netplay_rb_media_kf_busy(), 1) << "the load waits for the host's key frame to be sealed";
}

TEST_F(Leader, WithThreeSeatsTheNackAbortsTheEpisode) {
    seats = 3;
    peers = 0x6;
    open_episode();
    testing::internal::CaptureStdout();
    psx_netplay_rb_on_follow_nack(1, 8, 50, 32, 0, 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count_joint_lines(out, "psxmorvek: rb episode ABORT — peer follow NACK load=32\n"), 1u) << out;
    EXPECT_EQ(psx_netplay_rb_active(), 0);
    EXPECT_EQ(psx_netplay_rb_joint_state(nullptr, nullptr, nullptr), 0);
}

// Without a joint recovery (three seats) a peer that already stands past the
// load raises the NACK floor and, the other peer standing past it too,
// reopens a light episode from its frontier, which goes live once proven.
TEST_F(Leader, APeerAheadOfTheLoadReopensALightEpisodeFromItsFrontier) {
    seats = 3;
    peers = 0x6;
    open_episode();
    psx_netplay_rb_apply_peer_resolved(2, 40);
    testing::internal::CaptureStdout();
    psx_netplay_rb_on_follow_nack(1, 8, 50, 32, 36, 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count_joint_lines(out, "psxmorvek: rb peer NACK floor=32 (peer frontier=36 ahead — zombie/evicted)\n"),
              1u)
        << out;
    EXPECT_EQ(count_joint_lines(out, "psxmorvek: rb episode ABORT — peer follow NACK load=32 (peer tip=36 ahead)\n"),
              1u)
        << out;
    EXPECT_EQ(
        count_joint_lines(out, "psxmorvek: rb NACK keep-live peer-ahead load=32 frontier=36 live=90 (no rewind)\n"), 1u)
        << out;
    EXPECT_EQ(count_joint_lines(out, "psxmorvek: rb peer-ahead light reopen mismatch=90 load=36 depth≤4\n"), 1u) << out;
    EXPECT_EQ(count_joint_lines(out, "psxmorvek: rb begin peer-ahead light CAP target "), 1u) << out;
    EXPECT_EQ(count_joint_lines(out, "deferred"), 0u) << out;
    ASSERT_EQ(psx_netplay_rb_active(), 1);
    EXPECT_EQ(psx_netplay_rb_episode_epoch(), 16u);
    EXPECT_EQ(psx_netplay_rb_episode_load(), 36u);
    EXPECT_EQ(psx_netplay_rb_episode_target(), 40u) << "four ticks past the frontier";
    uint32_t through = 0;
    EXPECT_EQ(psx_netplay_rb_agreed(&through), 1);
    EXPECT_EQ(through, 36u) << "both peers stand at or past the frontier";

    testing::internal::CaptureStdout();
    psx_netplay_rb_ownership_on_post_match(40);
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count_joint_lines(out, "psxmorvek: rb peer-ahead light tip=40 frontier="), 1u) << out;
    EXPECT_EQ(count_joint_lines(out, "→ Live (no ownership chain)\n"), 1u) << out;
}

// A NACK whose frontier is the load itself is a peer ahead too: the light
// reopen begins past that frontier, or at the live tick when it lies further.
TEST_F(Leader, ANackFrontierAtTheLoadIsAPeerAhead) {
    for (const uint32_t live : {90u, 34u}) {
        SCOPED_TRACE(live);
        seats = 3;
        peers = 0x6;
        open_episode();
        rbtest::session_set_sim_tick(session, live);
        testing::internal::CaptureStdout();
        psx_netplay_rb_on_follow_nack(1, 8, 50, 32, 32, 0);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(count_joint_lines(out, "(peer tip=32 ahead)\n"), 1u) << out;
        EXPECT_EQ(count_joint_lines(out, "psxmorvek: rb peer-ahead light reopen mismatch=" +
                                             std::to_string(std::max(live, 33u)) + " load="),
                  1u)
            << out;
        next_row();
    }
}

// A peer ahead whose frontier this side cannot load from refuses the reopen.
TEST_F(Leader, APeerAheadReopenThatCannotBeginIsDeferred) {
    seats = 3;
    peers = 0x6;
    open_episode();
    testing::internal::CaptureStdout();
    // The frontier lies past the ring's newest tick and the mismatch is the
    // live tick: every load the ring offers is at or below the new floor.
    psx_netplay_rb_on_follow_nack(1, 8, 50, 39, 95, 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count_joint_lines(out, "psxmorvek: rb peer-ahead light reopen mismatch=96 load=95 depth≤4\n"), 1u) << out;
    EXPECT_EQ(count_joint_lines(out, "psxmorvek: rb peer-ahead light reopen deferred (begin refused)\n"), 1u) << out;
    EXPECT_EQ(psx_netplay_rb_active(), 0);
    // The engine stays live: the pump does not try the reopen again.
    testing::internal::CaptureStdout();
    for (int i = 0; i < 4; ++i) psx_netplay_rb_episode_pump();
    const std::string later = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count_joint_lines(later, "rb begin"), 0u) << later;
    EXPECT_EQ(psx_netplay_rb_active(), 0);
}

// Three seats on the wire: this side (slot 0) leads an episode loading 32
// for a mismatch at 50, and one of the two others refuses it as a peer
// ahead (frontier 36) through the session. The NACK's seat byte echoes the
// episode's corrected seat: the frontier is the sender's, credited to it
// alone (the peers' resolved tick is the lowest of the two); the light
// reopen corrects the refused episode's seat, and with the third seat's
// resolved tick below the frontier (or none) the agreement stays below it
// and the load under the new floor, so the reopen is refused.
TEST_F(Leader, WithThreeSeatsAPeerAheadCreditsItsSenderAndReopensForTheRefusedSeat) {
    const struct Row {
        const char* what;
        int corrected, sender;
        uint32_t resolved1, resolved2;  // each other seat's report before the NACK
        bool reopened;
        int reopen_seat;
        uint32_t peer_resolved;  // the peers' resolved tick after the NACK
    } rows[] = {
        {"the third seat refuses, the corrected one stands past the frontier", 1, 2, 40, 20, true, 1, 36},
        {"the corrected seat refuses", 2, 2, 40, 20, true, 2, 36},
        {"an episode naming no seat reopens naming none", -1, 2, 40, 20, true, -1, 36},
        {"the third seat never reported: the agreement waits for it, the reopen is refused", 1, 2, 0, 0, false, 0, 0},
        {"the third seat resolved below the frontier: the reopen is refused", 1, 2, 30, 20, false, 0, 30},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        open_hub_episode(r.corrected, r.resolved1, r.resolved2);
        for (MNetSession* o : others)
            if (o) rbtest::peer_read(o);  // the first begin
        testing::internal::CaptureStdout();
        rbtest::peer_send_sync(others[size_t(r.sender)], 8, 50, 32, 36, uint8_t(r.corrected < 0 ? 0 : r.corrected), 0,
                               0);
        rbtest::deliver(session);
        psx_netplay_rb_episode_pump();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(
            count_joint_lines(out, "psxmorvek: rb peer NACK floor=32 (peer frontier=36 ahead — zombie/evicted)\n"), 1u)
            << out;
        EXPECT_EQ(count_joint_lines(out, "psxmorvek: rb peer-ahead light reopen mismatch=90 load=36 depth≤4\n"), 1u)
            << out;
        EXPECT_EQ(psx_netplay_rb_peer_resolved_through(), r.peer_resolved) << out;
        EXPECT_EQ(psx_netplay_rb_active(), r.reopened ? 1 : 0) << out;
        EXPECT_EQ(count_joint_lines(out, "psxmorvek: rb peer-ahead light reopen deferred (begin refused)\n"),
                  r.reopened ? 0u : 1u)
            << out;
        if (r.reopened) {
            EXPECT_EQ(count_joint_lines(out, "psxmorvek: rb begin epoch=16 mismatch=90 load=36 target=40 slot=" +
                                                 std::to_string(r.reopen_seat) + " "),
                      1u)
                << out;
            // Both other seats hear the reopen, naming that seat (none goes as 0).
            for (const int seat : {1, 2}) {
                size_t begins = 0;
                for (const rbtest::Wire& w : rbtest::peer_read(others[size_t(seat)]))
                    if (w.kind == rbtest::Wire::kSync && w.sync_kind == 1) {
                        ++begins;
                        EXPECT_EQ(w.w[0], 16u);
                        EXPECT_EQ(w.w[2], 36u);
                        EXPECT_EQ(w.seat, uint8_t(r.reopen_seat < 0 ? 0 : r.reopen_seat));
                    }
                EXPECT_EQ(begins, 1u) << "seat " << seat;
            }
        } else {
            EXPECT_EQ(count_joint_lines(out, "psxmorvek: rb choose_load refuse load=32 ≤ peer NACK floor 32\n"), 1u)
                << out;
        }
        next_row();
    }
}

// Three seats: the third seat's commit of an earlier episode through 40
// credits that seat alone (the peers' resolved tick waits for the other),
// and once the other refuses as a peer ahead (frontier 36) both stand past
// the frontier: the light reopen begins instead of being held below the
// new NACK floor.
TEST_F(Leader, WithThreeSeatsACommitCreditsItsSenderAndLetsAPeerAheadReopen) {
    open_hub_episode(1, 30, 20);
    testing::internal::CaptureStdout();
    rbtest::peer_send_sync(others[1], 1 * 8 + 1, 0, 40, 0, 0, 3, 0);
    rbtest::deliver(session);
    psx_netplay_rb_episode_pump();
    EXPECT_EQ(psx_netplay_rb_peer_resolved_through(), 20u) << "seat 2 said 20";
    EXPECT_EQ(psx_netplay_rb_active(), 1) << "another episode's commit leaves this one";
    rbtest::peer_send_sync(others[2], 8, 50, 32, 36, 1, 0, 0);
    rbtest::deliver(session);
    psx_netplay_rb_episode_pump();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(psx_netplay_rb_peer_resolved_through(), 36u) << out;
    EXPECT_EQ(count_joint_lines(out, "psxmorvek: rb peer-ahead light reopen mismatch=90 load=36 depth≤4\n"), 1u) << out;
    EXPECT_EQ(count_joint_lines(out, "deferred"), 0u) << out;
    EXPECT_EQ(count_joint_lines(out, "psxmorvek: rb begin epoch=16 mismatch=90 load=36 target=40 slot=1 "), 1u) << out;
    EXPECT_EQ(psx_netplay_rb_active(), 1);
}

// Three seats: both others commit one episode (one this side did not take
// part in) through 40, each three times. The second seat's commit is its own
// word, not a repeat of the first's: once both said 40 the peers' resolved
// tick is 40.
TEST_F(Leader, WithThreeSeatsEachSeatsCommitOfOneEpisodeCreditsThatSeat) {
    open_hub_episode(1, 30, 20);
    const struct Step {
        int seat;
        uint32_t through, resolved;
    } steps[] = {{1, 40, 20}, {2, 40, 40}, {2, 38, 40}};
    for (const Step& st : steps) {
        SCOPED_TRACE(st.seat);
        for (int i = 0; i < 3; ++i) rbtest::peer_send_sync(others[size_t(st.seat)], 9, 0, st.through, 0, 0, 3, 0);
        rbtest::deliver(session);
        psx_netplay_rb_episode_pump();
        EXPECT_EQ(psx_netplay_rb_peer_resolved_through(), st.resolved);
    }
    EXPECT_EQ(psx_netplay_rb_active(), 1) << "another episode's commits leave this one";
}

// A peer ahead raises the agreement watermark (32, confirmed) to its
// frontier (36) when it is the only peer seat; with two peer seats, only as
// far as the other has said it resolved too, and this side advertises that
// agreement, not the one peer's word.
TEST_F(Leader, APeerAheadRaisesTheWatermarkToWhatEveryPeerHasSaid) {
    const struct Row {
        const char* what;
        uint32_t peers;
        uint32_t resolved2;  // the third seat's report before the NACK
        uint32_t agreed;
    } rows[] = {
        {"one peer seat: its frontier", 0x2, 0, 36},
        {"the other peer silent: unchanged", 0x6, 0, 32},
        {"the other peer at 34", 0x6, 34, 34},
        {"the other peer past the frontier", 0x6, 40, 36},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        seats = 3;
        peers = r.peers;
        session_slots = 3;
        open_episode(1);
        if (r.resolved2) psx_netplay_rb_apply_peer_resolved(2, r.resolved2);
        for (MNetSession* o : others)
            if (o) rbtest::peer_read(o);  // the first begin
        testing::internal::CaptureStdout();
        rbtest::peer_send_sync(others[1], 8, 50, 32, 36, 1, 0, 0);
        rbtest::deliver(session);
        psx_netplay_rb_episode_pump();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(
            count_joint_lines(out, "psxmorvek: rb peer NACK floor=32 (peer frontier=36 ahead — zombie/evicted)\n"), 1u)
            << out;
        uint32_t through = 0;
        EXPECT_EQ(psx_netplay_rb_agreed(&through), 1);
        EXPECT_EQ(through, r.agreed) << out;
        // What the others heard this side resolved through.
        for (const int seat : {1, 2}) {
            uint32_t advertised = 0;
            for (const rbtest::Wire& w : rbtest::peer_read(others[size_t(seat)]))
                if (w.kind == rbtest::Wire::kResolved) advertised = std::max(advertised, w.w[0]);
            EXPECT_EQ(advertised, r.agreed > 32 ? r.agreed : 0u) << "seat " << seat;
        }
        next_row();
    }
}

// Three seats (no joint recovery): a refused load a few ticks behind the
// live tick realigns past the latest hole in any remote seat's confirmed
// inputs after the demote (31), not only seat 1's: a realign before it
// would stall on that seat.
TEST_F(Leader, TheNackHoleGuardLooksAtEveryRemoteSeat) {
    const struct Row {
        const char* what;
        uint32_t unconfirmed1, unconfirmed2;  // bits of ticks 32..36 each remote seat lacks
        uint32_t hole_lo, hole_end;  // 0: no hole
    } rows[] = {
        {"nothing missing", 0, 0, 0, 0},
        {"seat 1's hole", 0x03, 0, 32, 33},
        {"the third seat's hole", 0, 0x03, 32, 33},
        {"the latest hole of either, the third seat's", 0x01, 0x07, 32, 34},
        {"the latest hole of either, seat 1's", 0x0C, 0x01, 34, 35},
        {"missing ticks at the end are no hole", 0, 0x18, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        open_hub_episode(1, 0, 0);
        rbtest::session_set_sim_tick(session, 36);
        for (uint32_t t = 32; t <= 36; ++t) {
            if (!(r.unconfirmed1 >> (t - 32) & 1u))
                rbtest::session_put_remote_input(session, 1, np_sched_wire_for_sim(t));
            if (!(r.unconfirmed2 >> (t - 32) & 1u))
                rbtest::session_put_remote_input(session, 2, np_sched_wire_for_sim(t));
        }
        testing::internal::CaptureStdout();
        psx_netplay_rb_on_follow_nack(1, 8, 50, 32, 0, 0);
        const std::string out = testing::internal::GetCapturedStdout();
        const uint32_t realign = r.hole_end ? r.hole_end : 31;
        if (r.hole_end) {
            EXPECT_EQ(count_joint_lines(out, "psxmorvek: rb wire hole " + std::to_string(r.hole_lo) + ".." +
                                                 std::to_string(r.hole_end) +
                                                 " after demote=31 — realign there would stall\n"),
                      1u)
                << out;
            EXPECT_EQ(count_joint_lines(out, "psxmorvek: rb NACK hole-guard realign_to=" + std::to_string(realign) +
                                                 " (demote=31 hole_end=" + std::to_string(r.hole_end) + ")\n"),
                      1u)
                << out;
        } else {
            EXPECT_EQ(count_joint_lines(out, "wire hole"), 0u) << out;
        }
        EXPECT_EQ(psx_netplay_rb_last_abort().realign_tick, realign) << out;
        EXPECT_EQ(count_joint_lines(out, "psxmorvek: rb realign queued tick=" + std::to_string(realign) + " "), 1u)
            << out;
        next_row();
    }
}

// A peer that lacks the load: the realign steps back to the snapshot below
// it (or the peer's frontier), by how far this side has gone on.
TEST_F(Leader, ARefusedLoadRealignsBelowItByHowFarThisSideWentOn) {
    struct Row {
        uint32_t live, load, frontier;
        const char* line;
        uint32_t cls, realign, cooldown;
    };
    const Row rows[] = {
        // far ahead of the demote, the snapshot never applied: stay live
        {90, 32, 0,
         "rb NACK keep-live deep frontier=0 soft_agreed=31 live=90 load=32 (no demote Live; sticky peer gate)", 1, 0,
         0},
        {90, 32, 20, "rb NACK keep-live deep frontier=20 soft_agreed=31 live=90 load=32", 1, 0, 0},
        {40, 32, 0,
         "rb NACK keep-live deep frontier=0 soft_agreed=31 live=40 load=32 (no demote Live; sticky peer gate)", 1, 0,
         0},
        // a few ticks past the load (up to 8 past the demote): realign at the snapshot below it
        {39, 32, 0, "rb NACK realign (live past refused load) demote=31 realign=31 live_was=39 load=32", 0, 31, 0},
        {36, 32, 0, "rb NACK realign (live past refused load) demote=31 realign=31 live_was=36 load=32", 0, 31, 0},
        // not yet at the load: the wire realign alone
        {30, 32, 0, "rb NACK keep-live demote=31 realign_wire=31 live=30 (snap never applied — no local rewind)", 0, 31,
         0},
        {30, 32, 20, "rb NACK keep-live demote=20 realign_wire=20 live=30", 0, 20, 0},
        // nothing below the load: class 1 and a cooldown
        {90, 0, 0, "rb NACK keep-live demote=0 realign_wire=0 live=90 (snap never applied — no local rewind)", 1, 0,
         114},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.line);
        seats = 3;
        peers = 0x6;
        open_episode();
        rbtest::session_set_sim_tick(session, r.live);
        testing::internal::CaptureStdout();
        psx_netplay_rb_on_follow_nack(1, 8, 50, r.load, r.frontier, 0);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(count_joint_lines(out, std::string("psxmorvek: ") + r.line), 1u) << out;
        EXPECT_EQ(psx_netplay_rb_active(), 0);
        const RbAbortDecision d = psx_netplay_rb_last_abort();
        EXPECT_EQ(d.wire_class, r.cls) << out;
        EXPECT_EQ(d.realign_tick, r.realign) << out;
        EXPECT_EQ(d.cooldown_until, r.cooldown) << out;
        const bool rewound = r.realign == 31 && r.live > r.load;
        EXPECT_EQ(count_joint_lines(out, "psxmorvek: rb realign queued tick=31 "), rewound ? 1u : 0u) << out;
        next_row();
    }
}

}  // namespace
