// Episodes on the toy console with a scripted peer: the engine of seat 0 is
// bound to a session linked over loopback with a bare session of seat 1,
// whose socket the case reads itself. Every rollback message the engine
// sends is recorded as it went over the wire, and the peer's answers (its
// seal rows, its baseline, its miss of a key frame) are written by the case.
// The clock is the case's. Each scenario compares what went out and the
// engine's lines.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "mnet_hash_check.h"
#include "mnet_input.h"
#include "psx_cpu.h"
#include "psx_mnet.h"
#include "psx_netplay_digest.h"
#include "psx_netplay_rb.h"
#include "psx_snap_ring.h"
#include "rb_test_session.h"
#include "toy_console.h"

namespace {

uint64_t s_now = 1000;
constexpr uint8_t kSyncBegin = 1, kSyncAbort = 2;

struct Sent {
    uint64_t ms;
    rbtest::Wire w;
};

struct RbPeerScripted : ::testing::Test {
    MNetSession* session = nullptr;
    MNetSession* peer = nullptr;
    CPUState* cpu = nullptr;
    MNetInputHistory history{};
    MNetHashCheck hc{};
    uint32_t bios = 0x70790001, entry = 0x80010000, peers = 0x2;
    int32_t seats = 2, slot = 0, delay = 2;
    PsxNetplayRbBinding b{};
    uint32_t next = 0;  // the next tick to run
    // Ticks from this one on are not confirmed by the peer (0: all are).
    uint32_t unconfirmed_from = 0;
    std::vector<Sent> sent;
    std::string log;
    std::string run_log;  // the lines of the live ticks
    std::vector<uint32_t> cores;  // each tick's core digest
    // The case reads the peer's socket itself; off, the peer's session does.
    bool recording = true;

    void boot(const toy::Switches& sw) {
        s_now = 1000;
        psx_netplay_rb_set_clock([] { return s_now; });
        toy::boot(sw);
        cpu = toy::cpu();
        session = rbtest::session_create(0);
        ASSERT_NE(session, nullptr);
        mnet_ih_reset(&history, 2);
        mnet_hc_reset(&hc);
        b.session = &session;
        b.cpu = &cpu;
        b.history = &history;
        b.hash_check = &hc;
        b.bios_identity = &bios;
        b.entry_pc = &entry;
        b.seat_count = &seats;
        b.local_slot = &slot;
        b.input_delay = &delay;
        b.peer_seats = &peers;
        psx_netplay_rb_bind(&b);
        psx_netplay_rb_start();
        ASSERT_TRUE(psx_netplay_rb_running());
        peer = rbtest::peer_link(session);
        ASSERT_NE(peer, nullptr);
    }
    void TearDown() override {
        toy::arm_resume(false);
        psx_netplay_rb_shutdown();
        psx_netplay_rb_bind(nullptr);
        rbtest::session_destroy(peer);
        rbtest::session_destroy(session);
        psx_netplay_rb_set_clock(nullptr);
    }
    // Runs the ticks up to `to` as the match does at each tick's end: the
    // snapshot and its save, the peer's digest into the hash check (equal,
    // unless unconfirmed), the watermark; the live tick stands after it.
    void run_to(uint32_t to) {
        const PsxNetPad pads[2] = {kEmptyNetPad, kEmptyNetPad};
        testing::internal::CaptureStdout();
        for (; next < to; ++next) {
            const uint32_t t = next;
            rbtest::session_set_sim_tick(session, t);
            toy::set_ports(pads);
            toy::step(t);
            const uint32_t core = netplay_core_digest(cpu);
            if (cores.size() <= t) cores.resize(t + 1);
            cores[t] = core;
            psx_netplay_rb_lockstep_no_invent();
            psx_netplay_rb_request_snap(t);
            psx_netplay_rb_take_pending_save();
            mnet_hc_note_local(&hc, t, core);
            if (!unconfirmed_from || t < unconfirmed_from) mnet_hc_note_peer(&hc, t, core);
            if (t == 0) {
                psx_netplay_rb_boot_dig0_note_local(core);
                psx_netplay_rb_boot_dig0_note_peer(core);
            }
            psx_netplay_rb_heal_agreed_watermark_if_aged_out();
            psx_netplay_rb_advance_agreed_watermark_from_hc();
            rbtest::session_set_sim_tick(session, t + 1);
            // What the live ticks sent (resolved marks) is not the scenario's,
            // and must not fill the peer's socket.
            if (t % 32 == 0) rbtest::peer_read(peer);
        }
        rbtest::peer_read(peer);
        run_log += testing::internal::GetCapturedStdout();
    }
    // What reached the peer since the last read, stamped with the clock.
    void record() {
        if (!recording) return;
        for (const rbtest::Wire& w : rbtest::peer_read(peer)) sent.push_back({s_now, w});
    }
    // The engine's pump as each host frame runs it, its lines kept.
    void pump() {
        testing::internal::CaptureStdout();
        rbtest::deliver(session);
        psx_netplay_rb_episode_pump();
        log += testing::internal::GetCapturedStdout();
        record();
    }
    template <class F>
    void said(F&& f) {
        testing::internal::CaptureStdout();
        f();
        log += testing::internal::GetCapturedStdout();
        record();
    }
    std::vector<Sent> of(rbtest::Wire::Kind kind, int sync_kind = -1) const {
        std::vector<Sent> out;
        for (const Sent& s : sent)
            if (s.w.kind == kind && (sync_kind < 0 || s.w.sync_kind == sync_kind)) out.push_back(s);
        return out;
    }
    // The peer's sealed rows of the episode, every row present, in chunks of 24.
    void peer_seals(uint32_t epoch, uint32_t load, uint32_t target) {
        MNetSealRow rows[24] = {};
        for (uint32_t first = 0; first <= target - load; first += 24) {
            const uint32_t n = std::min<uint32_t>(24, target - load + 1 - first);
            for (uint32_t i = 0; i < n; ++i) rows[i] = {load + first + i, 0xFFFF, 0, 1, 0, 0, 0x80, 0x80};
            mnet_session_send_rb_seal_rows(peer, epoch, load, target, 1, first, rows, int(n));
        }
    }
    // The last baseline the engine sent, as the peer would answer it.
    bool last_baseline(uint32_t w[6]) const {
        const std::vector<Sent> bl = of(rbtest::Wire::kBaseline);
        if (bl.empty()) return false;
        for (int i = 0; i < 6; ++i) w[i] = bl.back().w.w[i];
        return true;
    }
    // The lines of `text` that hold `word`, for a failure's message.
    static std::string lines_with(const std::string& text, const std::string& word) {
        std::string out;
        for (size_t at = 0; at < text.size();) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            const std::string line = text.substr(at, end - at);
            if (line.find(word) != std::string::npos) out += line + "\n";
            at = end + 1;
        }
        return out;
    }
    static size_t count(const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }
    // Begins the episode for a mismatch at `mismatch`, the clock stepping
    // 10 ms a pump for 100 ms before the peer's seals come: the begin line's
    // load and target.
    void begin_and_wait(uint32_t mismatch, uint32_t* load, uint32_t* target) {
        int begun = 0;
        said([&] { begun = psx_netplay_rb_begin_rewind(mismatch, 1); });
        ASSERT_EQ(begun, 1) << log;
        std::smatch m;
        const std::regex line("psxmorvek: rb begin epoch=8 mismatch=" + std::to_string(mismatch) +
                              " load=(\\d+) target=(\\d+) slot=1 ");
        ASSERT_TRUE(std::regex_search(log, m, line)) << log;
        *load = uint32_t(std::stoul(m[1]));
        *target = uint32_t(std::stoul(m[2]));
        for (int i = 0; i < 10; ++i) {
            s_now += 10;
            pump();
        }
    }
    // The episode at 5,000 begun from tick 5,010, the peer's rows sealed and
    // its snapshot loaded: where the baseline exchange starts.
    void loaded_at_five_thousand(uint32_t* load, uint32_t* target) {
        boot(toy::Switches{});
        run_to(5010);
        begin_and_wait(5000, load, target);
        peer_seals(8, *load, *target);
        pump();
        said([] { EXPECT_EQ(psx_netplay_rb_try_apply_pending_load(), 1); });
        pump();
    }
};

// A forced mismatch at 5,000: the begin with its epoch and the seal rows in
// chunks of 24, the begin again every 40 ms while the peer is silent, the
// load queued once the peer's rows came and applied at the pending-load
// step, the baseline sent; the peer's ready baseline answered by the ready
// line, then no begin goes out again, and the flush resumes the loaded
// machine in the frame loop.
TEST_F(RbPeerScripted, AForcedMismatchAtFiveThousandLoadsProvesItsBaselineAndResumes) {
    boot(toy::Switches{});
    run_to(5030);
    uint32_t load = 0, target = 0;
    begin_and_wait(5000, &load, &target);
    EXPECT_LT(load, 5000u);
    EXPECT_GE(load + 40, 5000u) << "a snapshot the ring still holds";
    // The live tick lies further: the span is capped at 24 ticks.
    EXPECT_EQ(target, load + 24) << log;
    EXPECT_EQ(count(log, "psxmorvek: rb begin SPAN CAP mismatch=5000 load=" + std::to_string(load) + " target "), 1u)
        << log;

    // The begin at 1,000 ms with the seals right after it, then again every
    // 40 ms while the peer says nothing (pumps 10 ms apart), the same words.
    const std::vector<Sent> begins = of(rbtest::Wire::kSync, kSyncBegin);
    std::vector<uint64_t> at;
    for (const Sent& s : begins) {
        at.push_back(s.ms);
        EXPECT_EQ(s.w.w[0], 8u);
        EXPECT_EQ(s.w.w[1], 5000u);
        EXPECT_EQ(s.w.w[2], load);
        EXPECT_EQ(s.w.w[3], target);
        EXPECT_EQ(s.w.seat, 1u);
    }
    EXPECT_EQ(at, (std::vector<uint64_t>{1000, 1040, 1080})) << log;
    EXPECT_EQ(count(log, "psxmorvek: rb BEGIN rexmit epoch=8 load=" + std::to_string(load) +
                             " target=" + std::to_string(target) + "\n"),
              1u)
        << log;
    const std::vector<Sent> seals = of(rbtest::Wire::kSeal);
    const uint32_t rows = target - load + 1;
    ASSERT_GE(seals.size(), 1u);
    uint32_t first = 0, got = 0;
    for (const Sent& s : seals) {
        if (s.w.first == 0) got = 0;  // the export again
        EXPECT_EQ(s.w.first, got) << "chunks follow each other";
        EXPECT_EQ(s.w.rows, std::min<uint32_t>(24, rows - got));
        got += s.w.rows;
        first = std::max(first, s.w.first);
    }
    EXPECT_EQ(got, rows);
    EXPECT_EQ(first, 24u) << "25 rows: 24 from row 0, 1 from row 24";
    EXPECT_EQ(count(log, "(snap pending)"), 0u) << "no load before the peer's rows";

    // The peer's rows: the load is queued, then applied by the pending-load step.
    peer_seals(8, load, target);
    pump();
    EXPECT_EQ(count(log, "psxmorvek: rb episode load_tick=" + std::to_string(load) + " (snap pending)\n"), 1u) << log;
    said([] { EXPECT_EQ(psx_netplay_rb_try_apply_pending_load(), 1); });
    EXPECT_TRUE(std::regex_search(log, std::regex("psxmorvek: rb snap applied tick=" + std::to_string(load) +
                                                  " pc=0x[0-9a-f]{8} \\(resume deferred\\)\n")))
        << log;
    pump();
    EXPECT_EQ(count(log, "psxmorvek: rb baseline sent load=" + std::to_string(load) + " core="), 1u) << log;
    uint32_t bl[6] = {};
    ASSERT_TRUE(last_baseline(bl)) << log;
    EXPECT_EQ(bl[0], 8u);
    EXPECT_EQ(bl[1], load);
    EXPECT_EQ(bl[2], netplay_core_digest(cpu)) << "the loaded machine's digest";
    EXPECT_FALSE(psx_netplay_rb_baseline_proven());

    // The peer's ready baseline, equal.
    bl[3] = 1;
    rbtest::peer_send_baseline(peer, bl);
    pump();
    EXPECT_EQ(
        count(log, "psxmorvek: rb peer baseline ready-ACK received load=" + std::to_string(load) + " (every seat)\n"),
        1u)
        << log;
    const size_t begins_then = of(rbtest::Wire::kSync, kSyncBegin).size();
    for (int i = 0; i < 10; ++i) {
        s_now += 10;
        pump();
    }
    EXPECT_EQ(of(rbtest::Wire::kSync, kSyncBegin).size(), begins_then) << "no begin after the peer's baseline";
    ASSERT_TRUE(psx_netplay_rb_baseline_proven()) << log;

    // The replay's resume jumps back into the frame loop with the loaded pc.
    uint32_t from = 0, verify = 0;
    said([&] { ASSERT_EQ(psx_netplay_rb_enter_replay(&from, &verify), 1); });
    EXPECT_EQ(from, load + 1);
    EXPECT_EQ(verify, target);
    const uint32_t resumes = toy::resumes();
    testing::internal::CaptureStdout();
    if (setjmp(toy::frame_loop()) == 0) {
        toy::arm_resume(true);
        psx_netplay_rb_flush_resume();
        toy::arm_resume(false);
        log += testing::internal::GetCapturedStdout();
        FAIL() << "the resume returned: " << log;
    }
    toy::arm_resume(false);
    log += testing::internal::GetCapturedStdout();
    EXPECT_EQ(toy::resumes(), resumes + 1);
    EXPECT_TRUE(std::regex_search(log, std::regex("psxmorvek: rb flush_resume pc=0x[0-9a-f]{8} depth24=0 "))) << log;
}

// The peer's baseline differs: the episode aborts on the core, announces
// class 1 with a realign tick below the load to the peer, caps later loads
// below the load, cools down for 24 ticks and queues its own realign to that
// tick.
TEST_F(RbPeerScripted, APeerBaselineThatDiffersAbortsWithClassOneAndRealigns) {
    uint32_t load = 0, target = 0;
    loaded_at_five_thousand(&load, &target);
    uint32_t bl[6] = {};
    ASSERT_TRUE(last_baseline(bl)) << log;
    const uint32_t local = bl[2];
    bl[2] ^= 0x00010000u;
    bl[3] = 1;
    rbtest::peer_send_baseline(peer, bl);
    pump();
    pump();
    EXPECT_EQ(psx_netplay_rb_active(), 0) << log;
    char want[160];
    std::snprintf(want, sizeof want,
                  "psxmorvek: rb episode ABORT — baseline core mismatch load=%u local=%08x peer=%08x", load, local,
                  bl[2]);
    EXPECT_EQ(count(log, want), 1u) << log;
    const std::vector<Sent> aborts = of(rbtest::Wire::kSync, kSyncAbort);
    ASSERT_GE(aborts.size(), 1u) << log;
    EXPECT_EQ(aborts[0].w.w[0], 8u);
    EXPECT_EQ(aborts[0].w.w[1], 1u) << "class 1";
    const uint32_t realign = aborts[0].w.w[2];
    EXPECT_LT(realign, load) << "below the load whose baseline differed";
    const RbAbortDecision d = psx_netplay_rb_last_abort();
    EXPECT_EQ(d.wire_class, 1u);
    EXPECT_EQ(d.realign_tick, realign);
    EXPECT_EQ(d.cooldown_until, 5010u + 24) << log;
    // This side goes back to the tick it announced, as the peer does: the
    // abort queues the realign there, which the match's driver takes as it
    // takes a peer's, keeping the live tick its own.
    EXPECT_EQ(count(log, "psxmorvek: rb realign queued tick=" + std::to_string(realign) +
                             " → sim=" + std::to_string(realign + 1) + " "),
              1u)
        << log;
    EXPECT_EQ(psx_netplay_rb_take_told_realign(), realign);
    uint32_t queued = 0;
    EXPECT_EQ(psx_netplay_rb_take_live_realign(&queued), 1);
    EXPECT_EQ(queued, realign);
    rbtest::session_set_sim_tick(session, 5010);
    int again = 1;
    said([&] { again = psx_netplay_rb_begin_rewind(5005, 1); });
    EXPECT_EQ(again, 0) << "cooling down";
    EXPECT_EQ(count(log, "psxmorvek: rb begin COOLDOWN mismatch=5005 sim=5010 until=5034 "), 1u) << log;
}

// The peer's own abort comes first, announcing a tick below the load: the
// episode ends on it, the realign is queued at that tick, and the class's
// 24-tick cooldown holds the next begin.
TEST_F(RbPeerScripted, APeersAbortBelowTheLoadEndsTheEpisodeAndQueuesTheRealignThere) {
    uint32_t load = 0, target = 0;
    loaded_at_five_thousand(&load, &target);
    const uint32_t realign = load - 16;
    ASSERT_EQ(mbe_snap_ring_has(psx_netplay_rb_snap_ring(), realign), 1) << "an interval tick the ring holds";
    for (int i = 0; i < 3; ++i) rbtest::peer_send_sync(peer, 8, 1, realign, 0, 0, kSyncAbort, 0);
    pump();
    EXPECT_EQ(psx_netplay_rb_active(), 0) << log;
    const std::string why = "peer abort epoch=8 class=1 realign=" + std::to_string(realign);
    EXPECT_EQ(count(log, "psxmorvek: rb episode ABORT — " + why + "\n"), 1u) << log;
    EXPECT_EQ(count(log, "psxmorvek: rb realign queued tick=" + std::to_string(realign) +
                             " → sim=" + std::to_string(realign + 1) + " "),
              1u)
        << log;
    EXPECT_EQ(count(log, "psxmorvek: rb rewind cooldown until sim=5034 (" + why + " (live=5010 streak=1 class=1))\n"),
              1u)
        << log;
    uint32_t queued = 0;
    EXPECT_EQ(psx_netplay_rb_live_realign_queued(&queued), 1);
    EXPECT_EQ(queued, realign);
    EXPECT_EQ(of(rbtest::Wire::kSync, kSyncAbort).size(), 0u) << "an abort echoing the peer's sends none";
}

struct RbPeerScriptedMedia : RbPeerScripted {
    // A movie over ticks 3,000-3,600 (the toy's 24-bit display); its end is
    // seen at 3,601. The peer confirms nothing from 3,601 on.
    void movie() {
        toy::Switches sw;
        sw.media_from = 3000;
        sw.media_to = 3600;
        boot(sw);
        unconfirmed_from = 3601;
        run_to(3602);
    }
};

// The movie defers rewinds and holds invention; its end opens the settle
// window (24 ticks) and the lockstep (180), which sixteen confirmed ticks
// release at its end with 64 ticks of grace.
TEST_F(RbPeerScriptedMedia, AMovieSettlesLocksStepAndReleasesOnSixteenConfirmedTicks) {
    movie();
    EXPECT_EQ(count(run_log, "psxmorvek: rb FMV rewind-defer ON (depth24/mdec; no invent)\n"), 1u)
        << lines_with(run_log, "FMV");
    EXPECT_EQ(count(run_log, "psxmorvek: rb FMV media sim=3008 depth24=1 "), 1u) << lines_with(run_log, "FMV");
    EXPECT_EQ(count(run_log,
                    "psxmorvek: rb FMV settle until sim=3625 invent_hold=3781 dense_lockstep min=3781 max=3901 "
                    "confirm=16 "),
              1u)
        << lines_with(run_log, "FMV");
    EXPECT_EQ(psx_netplay_rb_lockstep_no_invent(), 1);
    EXPECT_EQ(psx_netplay_rb_fmv_settle_active(), 1);
    run_to(3620);
    EXPECT_EQ(count(run_log, "FMV lockstep RELEASE"), 0u) << "nothing confirmed: " << lines_with(run_log, "FMV");
    EXPECT_EQ(psx_netplay_rb_lockstep_no_invent(), 1);
    // The peer's digests after the movie's end come: sixteen ticks
    // confirmed, the lockstep released once its 180 ticks have run.
    for (uint32_t t = 3601; t <= 3601 + 16; ++t) mnet_hc_note_peer(&hc, t, cores[t]);
    run_to(3781);
    EXPECT_EQ(count(run_log, "FMV lockstep RELEASE"), 0u) << "not before 3,781: " << lines_with(run_log, "FMV");
    run_to(3782);
    EXPECT_EQ(count(run_log,
                    "psxmorvek: rb FMV lockstep RELEASE sim=3781 streak=16 cap=3901 dense_until=3845 "
                    "(unlock_grace=64; promote_sweep; cores matched; invent off through unlock_grace)\n"),
              1u)
        << lines_with(run_log, "FMV");
    EXPECT_EQ(psx_netplay_rb_fmv_unlock_grace_active(), 1);
}

// A fork inside the windows after the movie asks for a heal: the episode
// heals by the host's key frame, whose checksum the peer is probed with; the
// scripted peer lacks it, and the host starts the transfer.
TEST_F(RbPeerScriptedMedia, AForkAfterTheMovieProbesItsKeyFrameAndAMissStartsTheTransfer) {
    movie();
    run_to(3640);
    int begun = 0;
    said([&] {
        psx_netplay_rb_request_post_fmv_heal_kf();
        begun = psx_netplay_rb_begin_rewind(3630, 1);
    });
    ASSERT_EQ(begun, 1) << log;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(log, m,
                                  std::regex("psxmorvek: rb begin epoch=8 mismatch=3630 load=(\\d+) target=\\d+ "
                                             "slot=1 light=\\d media_kf=1 heal=1 ")))
        << log;
    const std::string load = m[1];
    EXPECT_LT(std::stoul(load), 3630u);
    recording = false;  // the probe is the peer session's to read
    pump();
    std::smatch p;
    ASSERT_TRUE(std::regex_search(
        log, p, std::regex("psxmorvek: rb MEDIA-KF probe load=" + load + " bytes=(\\d+) crc=[0-9a-f]{8}\n")))
        << log;
    const std::string bytes = p[1];
    // The peer hears the probe and answers a miss.
    int kind = -1, tag = -1;
    uint32_t size = 0, sum = 0;
    bool probed = false;
    for (int i = 0; i < 50 && !probed; ++i) {
        rbtest::deliver(peer);
        probed = mnet_session_state_probe_pending(peer, &kind, &tag, &size, &sum) != 0;
    }
    ASSERT_TRUE(probed);
    EXPECT_EQ(kind, 3);
    EXPECT_EQ(tag, 0);
    EXPECT_EQ(std::to_string(size), bytes);
    ASSERT_EQ(mnet_session_state_probe_reply(peer, 0), 0);
    for (int i = 0; i < 20 && count(log, "MEDIA-KF transfer start") == 0; ++i) {
        s_now += 5;
        pump();
    }
    EXPECT_EQ(count(log, "psxmorvek: rb MEDIA-KF transfer start load=" + load + " bytes=" + bytes + "\n"), 1u) << log;
    EXPECT_EQ(count(log, "MEDIA-KF hash match"), 0u) << log;
}

}  // namespace
