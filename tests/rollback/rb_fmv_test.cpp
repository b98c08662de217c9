// The media windows of rollback play: a 24-bit display (the GPU's own mode
// bit) stands for a movie; the live tick is the unstarted session's sim
// tick and the hash check's confirmations are noted by hand.
#include <gtest/gtest.h>

#include <string>

#include "mnet_hash_check.h"
#include "mnet_input.h"
#include "psx_cpu.h"
#include "psx_gpu.h"
#include "psx_host_options.h"
#include "psx_irq_delivery.h"
#include "psx_netplay_rb.h"
#include "psx_snap_ring.h"
#include "rb_test_session.h"

namespace {

// Captureless lambdas can read this because it has static storage, so the one installed in SetUp
// converts to a plain function pointer. No test advances it: time here moves in sim ticks alone.
uint64_t s_fmv_now = 5000;

// Each test gets a started two-seat session whose inputs are all fixture members. Tests switch the
// display mode with movie(), step to a chosen tick with at(), add matching hashes with confirm(),
// then query the windows. Ticks are jumped to, not simulated, so only the boundary ticks need
// visiting.
struct Fmv : ::testing::Test {
    MNetSession* session = nullptr;
    CPUState cpu{};
    CPUState* cpu_ptr = &cpu;
    MNetInputHistory history{};
    MNetHashCheck hc{};
    uint32_t bios = 0x1234, entry = 0x80010000;
    int32_t seats = 2, slot = 0, delay = 2;
    uint32_t peers = 0x2;
    // Holds addresses of the fixture members rather than their values, so those members have to
    // stay alive until TearDown unbinds it.
    PsxNetplayRbBinding b{};

    void SetUp() override {
        psx_netplay_rb_set_clock([] { return s_fmv_now; });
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
        // Start from a 15-bit display, so a mode left in the GPU by earlier code can't look like a
        // movie on the first tick.
        gpu_write_gp1(0x08000000);
        psx_netplay_rb_bind(&b);
        psx_netplay_rb_start();
        ASSERT_TRUE(psx_netplay_rb_running());
    }
    void TearDown() override {
        gpu_write_gp1(0x08000000);
        // Reverse of SetUp: stop, drop the binding, and only then destroy the session the binding
        // points at.
        psx_netplay_rb_shutdown();
        psx_netplay_rb_bind(nullptr);
        rbtest::session_destroy(session);
        psx_netplay_rb_set_clock(nullptr);
        // One test turns this option off. Clearing it and relatching keeps that choice from
        // reaching the next test.
        psx_host_option_set("PSX_NET_FMV_MEDIA_KF", nullptr);
        psx_netplay_rb_relatch_settings();
    }
    // The end of `tick`'s first run, where the windows look at the machine.
    void at(uint32_t tick) {
        // The tick has to be set before the snap request, because the request is what makes the
        // windows look at the current tick and display mode. A movie() call therefore shows in the
        // results only after the next at().
        rbtest::session_set_sim_tick(session, tick);
        psx_netplay_rb_request_snap(tick);
    }
    // GP1 command 0x08 sets the display mode, and its bit 4 (0x10) selects 24-bit colour.
    static void movie(bool on) { gpu_write_gp1(on ? 0x08000010 : 0x08000000); }
    // A movie over ticks 900-999: its end seen at 1,000.
    void movie_ends_at_1000() {
        movie(true);
        at(900);
        EXPECT_EQ(psx_netplay_rb_lockstep_no_invent(), 1);
        movie(false);
        at(1000);
        EXPECT_EQ(psx_netplay_rb_lockstep_no_invent(), 1);
    }
    // Notes the same hash for both sides on each tick of the inclusive range, so every tick counts
    // as matched. For tick 1001 both get 0xB3E9. The value depends on the tick alone, not on any
    // machine state.
    void confirm(uint32_t from, uint32_t to) {
        for (uint32_t t = from; t <= to; ++t) {
            mnet_hc_note_local(&hc, t, 0xB000 + t);
            mnet_hc_note_peer(&hc, t, 0xB000 + t);
        }
    }
};

// Counts occurrences, so a test can prove a message was printed exactly once and not repeated at
// later ticks.
size_t count_fmv_lines(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST_F(Fmv, AMovieHoldsInventionAndItsEndOpensTheSettleAndLockstepWindows) {
    testing::internal::CaptureStdout();
    movie(true);
    at(900);
    EXPECT_EQ(psx_netplay_rb_fmv_media_active(), 1);
    EXPECT_EQ(psx_netplay_rb_lockstep_no_invent(), 1);
    EXPECT_STREQ(np_gate_lockstep_stall_tag(nullptr), "fmv_media") << "what an admission held by lockstep says";
    EXPECT_EQ(psx_netplay_rb_fmv_defer_rewind(), 0) << "with key frames on, rewinds go on under media";
    movie(false);
    at(1000);
    EXPECT_EQ(psx_netplay_rb_fmv_media_active(), 0);
    EXPECT_EQ(psx_netplay_rb_lockstep_no_invent(), 1);
    // A replayed tick of the movie is not a new start.
    movie(true);
    // Were this taken as a new movie, its end would be seen at 1023 and settling would run to
    // 1047. The checks at 1024 and the single ON line below show that it isn't.
    at(995);
    movie(false);
    at(1023);
    EXPECT_EQ(psx_netplay_rb_fmv_settle_active(), 1);
    EXPECT_EQ(psx_netplay_rb_fmv_defer_rewind(), 1);
    // Both windows are open at 1023, and the settle tag wins over the lockstep one.
    EXPECT_STREQ(np_gate_lockstep_stall_tag(nullptr), "fmv_settle");
    // Windows exclude their end tick: settling covers 1000 + 24, so 1023 is inside and 1024 is
    // out.
    at(1024);
    EXPECT_EQ(psx_netplay_rb_fmv_settle_active(), 0);
    EXPECT_EQ(psx_netplay_rb_fmv_defer_rewind(), 0);
    EXPECT_STREQ(np_gate_lockstep_stall_tag(nullptr), "fmv_lockstep");
    // Last tick of the minimum lockstep, 1000 + 180 = 1180. The cap in the message is 1000 + 300 =
    // 1300.
    at(1179);
    EXPECT_EQ(psx_netplay_rb_lockstep_no_invent(), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count_fmv_lines(out, "psxmorvek: rb FMV rewind-defer ON (depth24/mdec; no invent)\n"), 1u) << out;
    EXPECT_NE(out.find("psxmorvek: rb FMV settle until sim=1024 invent_hold=1180 dense_lockstep min=1180 max=1300 "
                       "confirm=16"),
              std::string::npos)
        << out;
}

TEST_F(Fmv, SixteenConfirmedTicksReleaseTheLockstepWithItsUnlockGrace) {
    testing::internal::CaptureStdout();
    movie_ends_at_1000();
    // Past the minimum of 1180 but with a streak of 0, so the window grows to just one tick ahead,
    // 1191, and is judged again at the next tick.
    at(1190);
    EXPECT_EQ(psx_netplay_rb_lockstep_no_invent(), 1) << "extended while no core was confirmed";
    // Exactly the 16 ticks the release asks for, starting right after the movie's end.
    confirm(1001, 1016);
    at(1200);
    // Release doesn't free invention at once: the grace holds it for 64 more ticks, 1200 + 64 =
    // 1264, so 1263 is still held.
    EXPECT_EQ(psx_netplay_rb_lockstep_no_invent(), 1);
    EXPECT_EQ(psx_netplay_rb_fmv_unlock_grace_active(), 1);
    EXPECT_EQ(psx_netplay_rb_take_promote_sweep(), 1);
    at(1263);
    EXPECT_EQ(psx_netplay_rb_lockstep_no_invent(), 1);
    at(1264);
    EXPECT_EQ(psx_netplay_rb_lockstep_no_invent(), 0);
    EXPECT_EQ(psx_netplay_rb_fmv_desync_hold(), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("psxmorvek: rb FMV lockstep EXTEND until=1191 sim=1190 streak=0 (waiting core confirm)\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("psxmorvek: rb FMV lockstep RELEASE sim=1200 streak=16 cap=1300 dense_until=1264 "
                       "(unlock_grace=64; promote_sweep; cores matched; invent off through unlock_grace)\n"),
              std::string::npos)
        << out;
}

TEST_F(Fmv, CoresNeverConfirmedArmADesyncHoldThatExpiresAfterSixHundredTicks) {
    testing::internal::CaptureStdout();
    movie_ends_at_1000();
    confirm(1001, 1010);  // ten: short of the streak
    // The cap is reached with a streak of 10, so lockstep ends unmatched. The hold and the rewind
    // cooldown both run 600 ticks, to 1900.
    at(1300);
    EXPECT_EQ(psx_netplay_rb_lockstep_no_invent(), 1);
    EXPECT_EQ(psx_netplay_rb_fmv_desync_hold(), 1);
    at(1899);
    EXPECT_EQ(psx_netplay_rb_rewind_suppressed(), 1);
    EXPECT_EQ(psx_netplay_rb_fmv_desync_hold(), 1);
    // A rewind asked for during the hold is refused with 0, and the refusal is logged once.
    EXPECT_EQ(psx_netplay_rb_begin_rewind(1890, 1), 0);
    at(1900);
    EXPECT_EQ(psx_netplay_rb_fmv_desync_hold(), 0);
    EXPECT_EQ(psx_netplay_rb_rewind_suppressed(), 0);
    EXPECT_EQ(psx_netplay_rb_lockstep_no_invent(), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("psxmorvek: rb rewind cooldown until sim=1900 (FMV lockstep MAX unmatched (cores never "
                       "confirmed))\n"),
              std::string::npos)
        << out;
    // The search stops before the middle of this message; its ending is checked separately below.
    EXPECT_NE(out.find("psxmorvek: rb DESYNC — FMV lockstep MAX unmatched sim=1300 streak=10 cap=1300"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("; MAX unmatched; DESYNC hold — invent off until rematch)\n"), std::string::npos) << out;
    EXPECT_EQ(
        count_fmv_lines(out,
                        "psxmorvek: rb begin REFUSED mismatch=1890 — FMV lockstep (no tip episode; admit waits for "
                        "wire) [DESYNC hold]\n"),
        1u)
        << out;
    EXPECT_EQ(count_fmv_lines(out, "psxmorvek: rb FMV DESYNC invent-hold cleared (invent-hold expired (no rematch))\n"),
              1u)
        << out;
}

TEST_F(Fmv, ARematchClearsTheDesyncHoldBeforeItExpires) {
    testing::internal::CaptureStdout();
    movie_ends_at_1000();
    at(1300);
    EXPECT_EQ(psx_netplay_rb_lockstep_no_invent(), 1);
    ASSERT_EQ(psx_netplay_rb_fmv_desync_hold(), 1);
    // Twenty matched ticks arrive after the cap, and the next at() finds the streak of 20 and
    // clears the hold, well before 1900.
    confirm(1001, 1020);
    at(1400);
    // The grant runs from the cap, 1300 + 128 = 1428, so invention stays off at 1400 although the
    // hold itself is gone.
    EXPECT_EQ(psx_netplay_rb_lockstep_no_invent(), 1) << "inside the 128 ticks the unmatched release grants";
    EXPECT_EQ(psx_netplay_rb_fmv_desync_hold(), 0);
    EXPECT_EQ(psx_netplay_rb_rewind_suppressed(), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(
        count_fmv_lines(out, "psxmorvek: rb FMV DESYNC invent-hold cleared (cores rematched streak=20 sim=1400)\n"), 1u)
        << out;
}

TEST_F(Fmv, WithKeyFramesOffMediaDefersRewindsAndItsSpanRefusesEpisodes) {
    psx_host_option_set("PSX_NET_FMV_MEDIA_KF", "0");
    // The session already started in SetUp, so the changed option needs a relatch to take effect.
    psx_netplay_rb_relatch_settings();
    EXPECT_EQ(psx_netplay_rb_fmv_snap_interval(), 4u);
    movie(true);
    at(500);
    EXPECT_EQ(psx_netplay_rb_fmv_defer_rewind(), 1);
    EXPECT_EQ(psx_netplay_rb_fmv_episode_unsafe(400), 1) << "anything while media plays";
    movie(false);
    // The end is seen here, so settling lasts to 540 + 24 = 564.
    at(540);
    EXPECT_EQ(psx_netplay_rb_fmv_defer_rewind(), 1) << "settling";
    at(564);
    EXPECT_EQ(psx_netplay_rb_fmv_defer_rewind(), 0);
    // The unsafe span is remembered after the deferral ends. It starts at the movie's first tick,
    // 500, so 499 and 565 fall on either side of it.
    EXPECT_EQ(psx_netplay_rb_fmv_episode_unsafe(530), 1) << "the span runs to the end + 24";
    EXPECT_EQ(psx_netplay_rb_fmv_episode_unsafe(499), 0);
    EXPECT_EQ(psx_netplay_rb_fmv_episode_unsafe(565), 0);
    EXPECT_EQ(psx_netplay_rb_post_fmv_heal_eligible(), 0) << "no heal without key frames";
}

TEST_F(Fmv, ShutdownForgetsTheWindows) {
    movie_ends_at_1000();
    psx_netplay_rb_shutdown();
    psx_netplay_rb_start();
    // Tick 1010 would lie inside both the settle window (to 1024) and the lockstep window (to
    // 1180) had they survived the restart. The same binding is used again without a new bind call.
    at(1010);
    EXPECT_EQ(psx_netplay_rb_lockstep_no_invent(), 0);
    EXPECT_EQ(psx_netplay_rb_fmv_settle_active(), 0);
}

}  // namespace
