// Heals by a media key frame: after a movie (the GPU's 24-bit mode bit) a
// requested heal makes the next begin an apply-only key-frame episode whose
// load waits for its image; the guest's probe answer records the image in
// the checksum table; an image that fails its check is refused; the fourth
// heal at one fork is a storm.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "mnet_hash_check.h"
#include "mnet_input.h"
#include "psx_cpu.h"
#include "psx_gpu.h"
#include "psx_host_options.h"
#include "psx_irq_delivery.h"
#include "psx_mnet.h"
#include "psx_netplay_rb.h"
#include "psx_snap_ring.h"
#include "rb_abort_driver.h"
#include "rb_test_session.h"
#include "rollback/rb_episode_state.h"

namespace {

uint64_t s_now = 5000;

struct MediaKf : ::testing::Test {
    MNetSession* session = nullptr;
    CPUState cpu{};
    CPUState* cpu_ptr = &cpu;
    MNetInputHistory history{};
    MNetHashCheck hc{};
    uint32_t bios = 0x1234, entry = 0x80010000;
    int32_t seats = 2, slot = 0, delay = 2;
    uint32_t peers = 0x2;
    bool no_hash_check = false;  // nothing is confirmed and no watermark starts
    PsxNetplayRbBinding b{};

    void SetUp() override {
        psx_netplay_rb_set_clock([] { return s_now; });
        session = rbtest::session_create(0);
        ASSERT_NE(session, nullptr);
        mnet_ih_reset(&history, 2);
        mnet_hc_reset(&hc);
        b.session = &session;
        b.cpu = &cpu_ptr;
        b.history = &history;
        b.hash_check = no_hash_check ? nullptr : &hc;
        b.bios_identity = &bios;
        b.entry_pc = &entry;
        b.seat_count = &seats;
        b.local_slot = &slot;
        b.input_delay = &delay;
        b.peer_seats = &peers;
        psx_irq_clear_resume_latches();
        gpu_write_gp1(0x08000000);
        psx_netplay_rb_bind(&b);
        psx_netplay_rb_start();
        ASSERT_TRUE(psx_netplay_rb_running());
        // A movie over ticks 900-999, its end seen at 1,000; the ring holds
        // 1,040-1,079 and the live tick is 1,080 (lockstep, heal eligible).
        gpu_write_gp1(0x08000010);
        at(900);
        gpu_write_gp1(0x08000000);
        at(1000);
        for (uint32_t t = 1040; t < 1080; ++t) store(t);
        rbtest::session_set_sim_tick(session, 1080);
    }
    void TearDown() override {
        gpu_write_gp1(0x08000000);
        psx_netplay_rb_shutdown();
        psx_netplay_rb_bind(nullptr);
        rbtest::session_destroy(session);
        psx_netplay_rb_set_clock(nullptr);
    }
    void at(uint32_t tick) {
        rbtest::session_set_sim_tick(session, tick);
        psx_netplay_rb_request_snap(tick);
    }
    static void store(uint32_t tick) {
        auto* img = static_cast<uint8_t*>(std::malloc(16));
        std::memset(img, int(tick & 0xFF), 16);
        ASSERT_TRUE(mbe_snap_ring_store(psx_netplay_rb_snap_ring(), tick, img, 16));
    }
    // An abort as the match's driver meets it (rbtest::abort_as_driver); the
    // ticks run again come out as they did, so both sides' digests of them
    // stand as before.
    void abort_here(RbAbortKind kind, const char* why) {
        const MNetHashCheck before = hc;
        if (rbtest::abort_as_driver(session, RbAbortReason{kind, 0, 0}, why, store)) hc = before;
    }
    // Requests the heal and begins at `mismatch`: the log.
    static std::string heal_begin(uint32_t mismatch, int* begun) {
        testing::internal::CaptureStdout();
        psx_netplay_rb_request_post_fmv_heal_kf();
        *begun = psx_netplay_rb_begin_rewind(mismatch, -1);
        return testing::internal::GetCapturedStdout();
    }
};

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST_F(MediaKf, AHealIsAnApplyOnlyKeyFrameEpisodeWhoseLoadWaitsForItsImage) {
    ASSERT_EQ(psx_netplay_rb_post_fmv_heal_eligible(), 1);
    int begun = 0;
    const std::string out = heal_begin(1070, &begun);
    ASSERT_EQ(begun, 1) << out;
    EXPECT_EQ(count(out,
                    "psxmorvek: rb post-FMV heal KF requested (hc-fork / silent core fork; sticky_until=0 loop=0 "
                    "platform=0)\n"),
              1u)
        << out;
    // Media involved: the walk starts just below the mismatch.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m,
                                  std::regex("psxmorvek: rb begin epoch=8 mismatch=1070 load=(\\d+) target=(\\d+) "
                                             "slot=-1 light=\\d media_kf=1 heal=1 ")))
        << out;
    // The newest tick at the media cadence (2) below the mismatch.
    EXPECT_EQ(m[1].str(), "1068");
    EXPECT_EQ(m[2].str(), "1068") << "apply-only";
    EXPECT_NE(out.find("psxmorvek: rb begin post-FMV heal KF CAP target "), std::string::npos) << out;
    EXPECT_EQ(psx_netplay_rb_media_kf_busy(), 1);
    // The peer's sealed row of the span queues the load.
    MNetInputFrame row[1] = {};
    row[0].present = 1;
    ASSERT_EQ(psx_netplay_rb_on_peer_seal_rows(1, 8, 1068, 1068, 0, row, 1), 1);
    // Without its key frame the load stays queued.
    EXPECT_EQ(psx_netplay_rb_try_apply_pending_load(), 0);
    EXPECT_EQ(psx_netplay_rb_load_pending(), 1);
    // The probe of another image is a miss and records nothing.
    EXPECT_EQ(psx_netplay_rb_media_kf_probe_match(16, 0x1234), 0);
    EXPECT_EQ(psx_netplay_rb_media_crc_count(), 0u);
    // The probe of the ring's own image seals it and records it.
    size_t len = 0;
    const uint8_t* img = mbe_snap_ring_peek(psx_netplay_rb_snap_ring(), 1068, &len);
    ASSERT_NE(img, nullptr);
    const uint32_t sum = mnet_checksum(img, len);
    EXPECT_EQ(psx_netplay_rb_media_kf_probe_match(uint32_t(len), sum), 1);
    EXPECT_EQ(psx_netplay_rb_media_kf_busy(), 0);
    uint32_t size = 0, crc = 0;
    ASSERT_EQ(psx_netplay_rb_media_crc_find(1068, &size, &crc), 1);
    EXPECT_EQ(size, 16u);
    EXPECT_EQ(crc, sum);
    EXPECT_EQ(psx_netplay_rb_media_kf_probe_match(uint32_t(len), sum), 1);
    EXPECT_EQ(psx_netplay_rb_media_crc_count(), 1u) << "the same tick's entry is updated";
}

TEST_F(MediaKf, AnImageThatFailsItsCheckIsRefusedAndAbortsTheEpisode) {
    int begun = 0;
    heal_begin(1070, &begun);
    ASSERT_EQ(begun, 1);
    const uint8_t junk[64] = {1, 2, 3};
    testing::internal::CaptureStdout();
    EXPECT_EQ(psx_netplay_rb_media_kf_on_ready(junk, sizeof junk), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("psxmorvek: rb MEDIA-KF install reject load=1068 bytes=64 — "), std::string::npos) << out;
    EXPECT_NE(out.find("psxmorvek: rb episode ABORT — MEDIA-KF install integrity reject\n"), std::string::npos);
    EXPECT_EQ(psx_netplay_rb_active(), 0);
    // No key-frame episode: an image is not taken.
    EXPECT_EQ(psx_netplay_rb_media_kf_on_ready(junk, sizeof junk), 0);
    // Without the integrity words nothing can be checked: refused too, as the
    // host refuses to send one.
    bios = 0;
    heal_begin(1072, &begun);
    ASSERT_EQ(begun, 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(psx_netplay_rb_media_kf_on_ready(junk, sizeof junk), 1);
    const std::string unset = testing::internal::GetCapturedStdout();
    EXPECT_NE(unset.find("psxmorvek: rb MEDIA-KF install reject load="), std::string::npos) << unset;
    EXPECT_NE(unset.find(" bytes=64 — integrity unset\n"), std::string::npos) << unset;
    EXPECT_EQ(count(unset, "MEDIA-KF installed"), 0u) << unset;
    EXPECT_EQ(psx_netplay_rb_active(), 0);
}

// A first resimulation that parts while a post-movie heal is eligible asks
// for the heal's key frame: no cooldown, and the host begins the heal's
// episode at the tick that parted, for the other seat (the lockstep after
// the movie refuses any other begin).
TEST_F(MediaKf, AResimulationThatPartsWhileAHealIsEligibleEscalatesToTheHeal) {
    ASSERT_EQ(psx_netplay_rb_post_fmv_heal_eligible(), 1);
    testing::internal::CaptureStdout();
    psx_netplay_rb_abort_realign(RbAbortReason{RbAbortKind::kResimCore, 0, 1072}, "resim core diverge sim=1072");
    const int active = psx_netplay_rb_active();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(std::regex_search(out, std::regex("psxmorvek: rb post-FMV heal escalate \\(resim diverge sim=1072 "
                                                  "load=\\d+ — next begin apply-only KF\\)\n")))
        << out;
    EXPECT_EQ(count(out, "psxmorvek: rb rewind cooldown cleared (post-FMV heal escalate)\n"), 1u) << out;
    EXPECT_EQ(count(out, "resim diverge storm"), 0u) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("psxmorvek: rb begin epoch=\\d+ mismatch=1072 load=\\d+ "
                                                  "target=\\d+ slot=1 light=\\d media_kf=1 heal=1 ")))
        << out;
    EXPECT_EQ(active, 1) << "the heal's episode runs";
}

TEST_F(MediaKf, TheFourthHealAtOneForkIsAStormWithASixHundredTickCooldown) {
    for (int i = 1; i <= 3; ++i) {
        int begun = 0;
        const std::string out = heal_begin(1070, &begun);
        ASSERT_EQ(begun, 1) << out;
        EXPECT_NE(out.find("loop=" + std::to_string(i) + ")"), std::string::npos) << out;
        testing::internal::CaptureStdout();
        abort_here(RbAbortKind::kOther, "test reason");
        testing::internal::GetCapturedStdout();
    }
    int begun = 1;
    const std::string out = heal_begin(1070, &begun);
    EXPECT_EQ(begun, 0) << out;
    EXPECT_NE(out.find("psxmorvek: rb DESYNC — post-FMV heal loop storm fork=1070 (4×)"), std::string::npos) << out;
    EXPECT_NE(out.find("psxmorvek: rb rewind cooldown until sim=1680 (DESYNC post-FMV heal loop storm)\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("(heal loop storm)"), std::string::npos) << "platform nondeterminism entered";
    EXPECT_EQ(psx_netplay_rb_active(), 0);
}

// After the storm the fork is held as the platform's: a fork the hash check
// still holds right after the kept tick rides to the tip and is healed again every
// 16 ticks, and the seventh ride accepts it as the platform's.
TEST_F(MediaKf, TheHostsKeyFrameStreamRidesAStandingForkAndAcceptsItAfterSixRides) {
    for (int i = 0; i < 4; ++i) {
        int begun = 0;
        heal_begin(1070, &begun);
        testing::internal::CaptureStdout();
        abort_here(RbAbortKind::kOther, "test reason");
        testing::internal::GetCapturedStdout();
    }
    ASSERT_EQ(psx_netplay_rb_fmv_desync_hold(), 1);
    // The storm kept its load (1,068): the fork stands right after it.
    for (uint32_t t = 1001; t < 1069; ++t) {
        mnet_hc_note_local(&hc, t, t);
        mnet_hc_note_peer(&hc, t, t);
    }
    mnet_hc_note_local(&hc, 1069, 1);
    mnet_hc_note_peer(&hc, 1069, 2);
    ASSERT_EQ(mnet_hc_peek_mismatch(&hc, nullptr, nullptr, nullptr), 1);
    std::string out;
    for (uint32_t sim = 1100, i = 0; i < 7; ++i, sim += 16) {
        rbtest::session_set_sim_tick(session, sim);
        testing::internal::CaptureStdout();
        psx_netplay_rb_episode_pump();
        if (psx_netplay_rb_active()) abort_here(RbAbortKind::kOther, "test");
        out += testing::internal::GetCapturedStdout();
    }
    EXPECT_EQ(count(out, "psxmorvek: rb KF stream ride host tip fork=1069→1100 sim=1100 (stale tip+1)\n"), 1u) << out;
    EXPECT_EQ(
        count(out, "psxmorvek: rb KF stream begin fork=1100 stream_mm=1100 sim=1100 (platform nondet; stream=1)\n"), 1u)
        << out;
    EXPECT_EQ(count(out, "psxmorvek: rb KF stream begin "), 6u) << out;
    EXPECT_EQ(count(out, "psxmorvek: rb KF stream CAP fork=1196 count=7 sim=1196 — accept platform tip+1\n"), 1u)
        << out;
    EXPECT_EQ(
        count(out, "psxmorvek: rb platform fork accepted through=1195 fork=1196 (KF stream limit at stale tip+1)"), 1u)
        << out;
    EXPECT_EQ(psx_netplay_rb_fmv_desync_hold(), 0);
    EXPECT_EQ(psx_netplay_rb_platform_fork_accepted(1196), 1);
    // A begin at the accepted fork is refused, said once, a requested heal too.
    rbtest::session_set_sim_tick(session, 1300);
    int begun = 1;
    out = heal_begin(1196, &begun);
    EXPECT_EQ(begun, 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(psx_netplay_rb_begin_rewind(1196, -1), 0);
    out += testing::internal::GetCapturedStdout();
    EXPECT_EQ(count(out, "psxmorvek: rb begin REFUSED mismatch=1196 — platform fork already accepted\n"), 1u) << out;
    EXPECT_EQ(psx_netplay_rb_active(), 0);
    // The refusal dropped the heal it was asked for: the next fork's begin
    // meets the lockstep window a heal would pass.
    testing::internal::CaptureStdout();
    EXPECT_EQ(psx_netplay_rb_begin_rewind(1210, -1), 0);
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count(out,
                    "psxmorvek: rb begin REFUSED mismatch=1210 — FMV lockstep (no tip episode; admit waits for "
                    "wire)\n"),
              1u)
        << out;
}

// With nothing agreed, confirmed or resolved, a heal's load is the newest
// tick at the media cadence below the mismatch, unless a tick the peers were
// found to hold (the media table, the peers' match) lies below it.
TEST_F(MediaKf, AHealWithNothingAgreedPrefersATickThePeersHoldOverTheNewest) {
    TearDown();
    no_hash_check = true;
    SetUp();
    int begun = 0;
    std::string out = heal_begin(1061, &begun);
    ASSERT_EQ(begun, 1) << out;
    ASSERT_EQ(psx_netplay_rb_episode_load(), 1060u) << out;
    size_t len = 0;
    const uint8_t* img = mbe_snap_ring_peek(psx_netplay_rb_snap_ring(), 1060, &len);
    ASSERT_NE(img, nullptr);
    ASSERT_EQ(psx_netplay_rb_media_kf_probe_match(uint32_t(len), mnet_checksum(img, len)), 1);
    testing::internal::CaptureStdout();
    abort_here(RbAbortKind::kOther, "test reason");
    testing::internal::GetCapturedStdout();
    out = heal_begin(1070, &begun);
    ASSERT_EQ(begun, 1) << out;
    EXPECT_EQ(psx_netplay_rb_episode_load(), 1060u) << "not the newest even tick, 1068: " << out;
}

// With nothing agreed a heal's load walks the even ticks below its mismatch
// (1,068 down for 1,070) and takes, tick by tick, one the media table
// records, else one at or below the tick the peers hold, and only after the
// walk the newest even tick. Each row fails with the newest taken first, and
// the last two with either source walked whole before the other.
TEST_F(MediaKf, AHealsFallbackTakesTheMediaTableThenThePeersTickThenTheNewest) {
    struct Row {
        const char* what;
        uint32_t table;  // a media-table tick no peer confirmed (a movie's save), 0 none
        uint32_t peers;  // a heal whose key frame the peer held, its load then gone from the ring; 0 none
        uint32_t load;
    };
    const Row rows[] = {
        {"nothing recorded: the newest even tick", 0, 0, 1068},
        {"the media table alone", 1064, 0, 1064},
        {"the peers' tick alone", 0, 1062, 1060},
        {"a table tick above the peers' tick", 1066, 1062, 1066},
        {"a table tick below the peers' tick", 1056, 1062, 1060},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        TearDown();
        no_hash_check = true;
        SetUp();
        int begun = 0;
        std::string out;
        if (r.peers) {
            out = heal_begin(r.peers + 1, &begun);
            ASSERT_EQ(begun, 1) << out;
            ASSERT_EQ(psx_netplay_rb_episode_load(), r.peers) << out;
            size_t len = 0;
            const uint8_t* img = mbe_snap_ring_peek(psx_netplay_rb_snap_ring(), r.peers, &len);
            ASSERT_NE(img, nullptr);
            ASSERT_EQ(psx_netplay_rb_media_kf_probe_match(uint32_t(len), mnet_checksum(img, len)), 1);
            testing::internal::CaptureStdout();
            abort_here(RbAbortKind::kOther, "test reason");
            testing::internal::GetCapturedStdout();
            mbe_snap_ring_drop_tick(psx_netplay_rb_snap_ring(), r.peers);
        }
        if (r.table) rb_media_crc_note(r.table, 16, 0x5EED0000u + r.table);
        out = heal_begin(1070, &begun);
        ASSERT_EQ(begun, 1) << out;
        EXPECT_EQ(psx_netplay_rb_episode_load(), r.load) << out;
    }
}

// The media table keeps the last 32 load ticks the peers were found to hold:
// a 33rd forgets the oldest.
TEST_F(MediaKf, TheMediaTableKeepsTheLast32LoadTicks) {
    for (uint32_t t = 1001; t < 1080; ++t) {
        mnet_hc_note_local(&hc, t, t);
        mnet_hc_note_peer(&hc, t, t);
    }
    std::vector<uint32_t> loads;
    for (uint32_t M = 1046; M <= 1078; ++M) {
        rbtest::session_set_sim_tick(session, 1080);
        int begun = 0;
        const std::string out = heal_begin(M, &begun);
        ASSERT_EQ(begun, 1) << out;
        const uint32_t L = psx_netplay_rb_episode_load();
        size_t len = 0;
        const uint8_t* img = mbe_snap_ring_peek(psx_netplay_rb_snap_ring(), L, &len);
        ASSERT_NE(img, nullptr) << L;
        ASSERT_EQ(psx_netplay_rb_media_kf_probe_match(uint32_t(len), mnet_checksum(img, len)), 1) << L;
        loads.push_back(L);
        testing::internal::CaptureStdout();
        abort_here(RbAbortKind::kOther, "test reason");
        testing::internal::GetCapturedStdout();
    }
    ASSERT_EQ(loads.size(), 33u);
    ASSERT_EQ(std::set<uint32_t>(loads.begin(), loads.end()).size(), 33u) << "33 load ticks apart";
    EXPECT_EQ(psx_netplay_rb_media_crc_count(), 32u);
    EXPECT_EQ(psx_netplay_rb_media_crc_find(loads[0], nullptr, nullptr), 0) << "the oldest is gone";
    for (size_t i = 1; i < loads.size(); ++i)
        EXPECT_EQ(psx_netplay_rb_media_crc_find(loads[i], nullptr, nullptr), 1) << loads[i];
}

// After a heal that did not converge (the storm's platform hold), cores that
// match again release the lockstep but not a heal hold whose fork lies at or
// ahead of the tick: that says so at each tick until the ticks pass the fork.
TEST_F(MediaKf, AHealHoldWhoseForkLiesAheadOutlastsTheCoresMatching) {
    for (int i = 0; i < 4; ++i) {
        int begun = 0;
        heal_begin(1070, &begun);
        testing::internal::CaptureStdout();
        if (psx_netplay_rb_active()) abort_here(RbAbortKind::kOther, "test reason");
        testing::internal::GetCapturedStdout();
    }
    ASSERT_EQ(psx_netplay_rb_post_fmv_heal_sticky(), 1);
    for (uint32_t t = 1001; t <= 1020; ++t) {
        mnet_hc_note_local(&hc, t, t);
        mnet_hc_note_peer(&hc, t, t);
    }
    testing::internal::CaptureStdout();
    at(1180);
    // A heal for a fork ahead: its fork is the one the hold waits past.
    int begun = 0;
    rbtest::session_set_sim_tick(session, 1200);
    psx_netplay_rb_request_post_fmv_heal_kf();
    begun = psx_netplay_rb_begin_rewind(1250, -1);
    if (psx_netplay_rb_active()) abort_here(RbAbortKind::kOther, "test");
    for (const uint32_t t : {1201u, 1202u, 1251u}) at(t);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(begun, 1) << out;
    EXPECT_NE(out.find("psxmorvek: rb FMV lockstep RELEASE sim=1180 "), std::string::npos) << out;
    for (const uint32_t t : {1201u, 1202u})
        EXPECT_EQ(count(out, "psxmorvek: rb post-FMV heal sticky hold (tip rematch sim=" + std::to_string(t) +
                                 " fork=1250 — need walk past fork before clear)\n"),
                  1u)
            << out;
    EXPECT_EQ(count(out, "post-FMV heal sticky hold"), 2u) << out;
    EXPECT_EQ(count(out, "psxmorvek: rb post-FMV heal sticky cleared (tip rematch)\n"), 1u) << out;
}

// A heal under a fork cap with nothing left below it takes its load past
// the cap: the key frame replaces the state the cap distrusts.
TEST_F(MediaKf, AHealPassesAForkCapWhoseWindowIsEmpty) {
    int begun = 0;
    std::string out = heal_begin(1041, &begun);
    ASSERT_EQ(begun, 1) << out;
    ASSERT_EQ(psx_netplay_rb_episode_load(), 1040u) << out;
    testing::internal::CaptureStdout();
    abort_here(RbAbortKind::kBaseline, "test reason");
    out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(psx_netplay_rb_baseline_fork_cap(), 1040u) << out;
    out = heal_begin(1070, &begun);
    EXPECT_EQ(begun, 1) << out;
    EXPECT_EQ(count(out,
                    "psxmorvek: rb choose_load fork cap 1040 bypass load=1068 (bisect window empty; MEDIA_KF heal "
                    "transfers the pin)\n"),
              1u)
        << out;
    EXPECT_EQ(count(out, "bisect load="), 0u) << out;
    EXPECT_EQ(psx_netplay_rb_episode_load(), 1068u);
    EXPECT_EQ(psx_netplay_rb_media_kf_busy(), 1);
}

// Only the host (slot 0) sends a key frame: it checks its image first and
// refuses one that fails; a guest's pump never looks at it.
TEST_F(MediaKf, OnlyTheHostDrivesAKeyFrame) {
    for (const int local : {0, 1}) {
        SCOPED_TRACE(local);
        slot = local;
        int begun = 0;
        heal_begin(1070, &begun);
        ASSERT_EQ(begun, 1);
        testing::internal::CaptureStdout();
        psx_netplay_rb_episode_pump();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(count(out, "psxmorvek: rb MEDIA-KF host — snap reject load=1068 — "), local == 0 ? 1u : 0u) << out;
        EXPECT_EQ(count(out, "MEDIA-KF probe"), 0u) << out;
        EXPECT_EQ(psx_netplay_rb_active(), local == 0 ? 0 : 1) << out;
        TearDown();
        SetUp();
    }
}

}  // namespace
