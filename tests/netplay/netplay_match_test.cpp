// A host and a guest match in one process over loopback, on an injected
// clock: each tick admitted on both pads, the frame commits compared, and
// every end of a match at its limit.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "netplay_test_support.h"
#include "psx_netplay_config.h"
#include "psx_netplay_match.h"

namespace {

using nptest::FakeClock;

// Buttons are active low: a clear bit is a held button, so 0xFFFF is a pad with nothing pressed
// and 0xFFFE holds bit 0 alone. The other fields keep kEmptyNetPad's values.
PsxNetPad pad(uint16_t buttons) {
    PsxNetPad p = kEmptyNetPad;
    p.buttons = buttons;
    p.valid = 1;
    return p;
}

// Host on a free port, guest joining it; both started, neither running yet.
struct MatchPair {
    NetplayMatch host{}, guest{};
    // Start is given a pointer to the limits, so the pair keeps its own copy, which lives as long
    // as both matches do.
    NetplayMatchLimits limits{};
    // The tests that compare pads count on the default delay of 2: they look for the buttons held
    // at tick t - 2. A test that passes another delay has to shift its expectations by the same
    // amount.
    explicit MatchPair(const NetplayMatchLimits& l, int delay = 2) : limits(l) {
        PsxNetplayConfig h, g;
        psx_netplay_config_defaults(&h);
        psx_netplay_config_defaults(&g);
        // The host's port has to be known before either side starts, because the same string
        // becomes the host's bind address and the guest's peer address.
        const std::string host_ep = "127.0.0.1:" + std::to_string(nptest::free_port());
        psx_netplay_copy_addr(h.bind, host_ep.c_str());
        // Port 0 lets the system pick the guest's own port. Nobody has to know it beforehand,
        // since the guest is the side that dials.
        psx_netplay_copy_addr(g.bind, "127.0.0.1:0");
        psx_netplay_copy_addr(g.peer, host_ep.c_str());
        g.local_slot = 1;
        h.input_delay = g.input_delay = delay;
        // Both sides carry the same session id and the same delay, so they describe one match.
        h.session_id = g.session_id = 0x119;
        char why[256];
        // These are EXPECT and not ASSERT because gtest's fatal assertions return from the
        // function they stand in and cannot be used in a constructor. A failed start therefore
        // shows its reason and the test body still runs.
        EXPECT_EQ(netplay_match_start(&host, &h, &limits, why, sizeof why), 0) << why;
        EXPECT_EQ(netplay_match_start(&guest, &g, &limits, why, sizeof why), 0) << why;
    }
    // Runs on early returns from a failed ASSERT as well. A test may already have shut one side
    // down by then, which is fine because a second shutdown of a match does nothing more.
    ~MatchPair() {
        netplay_match_shutdown(&host);
        netplay_match_shutdown(&guest);
    }
};

// The first three values are milliseconds on the injected clock: how long a peer may be quiet, how
// long an admission may wait, and how long the link may take to come up. The fourth is a count of
// ticks, during which a quiet peer does not yet end the match.
NetplayMatchLimits limits(uint32_t liveness, uint32_t stall, uint32_t link, uint32_t free_ticks) {
    return {liveness, stall, link, free_ticks};
}

// Tries one side until it admits or ends, the clock standing still; the
// other side is tried alongside when given, so its inputs keep coming.
int admit(NetplayMatch* m, uint16_t buttons, PsxNetPad ports[2], NetplayMatch* other = nullptr,
          uint16_t other_buttons = 0xFFFF) {
    // Takes the pads the other side admits here. They are not lost to the caller, which can still
    // read them from that side's `admitted`.
    PsxNetPad scratch[2];
    const PsxNetPad mine = pad(buttons), theirs = pad(other_buttons);
    // The answer is 1 for an admitted tick, -1 for an ended match and 0 when the tries run out. As
    // the injected clock does not move in this loop, none of the match's time limits can expire
    // because of it.
    for (int i = 0; i < 2000; ++i) {
        const int r = netplay_match_try_admit(m, &mine, ports, nptest::now());
        if (r != 0) return r;
        // The other side is tried only while it is not ahead, so it ends at most one tick past
        // this side. With both at tick 5 it may admit tick 5 and reach 6, then it is left alone
        // until this side catches up.
        if (other && other->active && other->tick <= m->tick)
            netplay_match_try_admit(other, &theirs, scratch, nptest::now());
        // Gives the loopback socket real time to deliver, since the fake clock does not pass time
        // by itself.
        mnet_session_wait_recv(m->session, 1);
    }
    return 0;
}

// Every tick holds a different button on each pad, so a swapped port, a wrong delay or a stale row
// shows up as a wrong bit. The second half feeds in one pair of differing digests and follows it
// to the end of the match.
TEST(NetplayMatch, EachTickIsAdmittedOnBothPadsInTheSameOrderOnBothSides) {
    FakeClock clock;
    MatchPair p(limits(5000, 20000, 60000, 48));
    const int kTicks = 24;
    for (int t = 0; t < kTicks; ++t) {
        PsxNetPad hp[2], gp[2];
        // The host clears bit t and the guest bit t + 5, both modulo 16. At tick 0 that gives
        // 0xFFFE and 0xFFDF; at tick 11 the guest's bit wraps round to 0. The two pads therefore
        // never hold the same button in one tick.
        const uint16_t hb = uint16_t(0xFFFF ^ (1u << (t % 16))), gb = uint16_t(0xFFFF ^ (1u << ((t + 5) % 16)));
        ASSERT_EQ(admit(&p.host, hb, hp, &p.guest, gb), 1) << "host tick " << t;
        // The guest may already have admitted this tick while it was tried alongside the host. Its
        // tick is then t + 1, and trying again would admit the next one, so the pads are read from
        // its last admitted row instead.
        if (p.guest.tick == uint32_t(t)) {
            ASSERT_EQ(admit(&p.guest, gb, gp, &p.host, hb), 1) << "guest tick " << t;
        } else {
            gp[0] = p.guest.admitted[0];
            gp[1] = p.guest.admitted[1];
        }
        // The two sides see one pad row; a pad plays `delay` ticks after it was held.
        EXPECT_EQ(hp[0].buttons, gp[0].buttons) << t;
        EXPECT_EQ(hp[1].buttons, gp[1].buttons) << t;
        // With a delay of 2, ticks 0 and 1 play released pads. Tick 2 plays what was held at tick
        // 0, 0xFFFE for the host and 0xFFDF for the guest, and tick 7 plays bit 5 and bit 10.
        const uint16_t host_then = t < 2 ? 0xFFFF : uint16_t(0xFFFF ^ (1u << ((t - 2) % 16)));
        const uint16_t guest_then = t < 2 ? 0xFFFF : uint16_t(0xFFFF ^ (1u << ((t - 2 + 5) % 16)));
        EXPECT_EQ(hp[0].buttons, host_then) << "port 1 holds the host's pad at tick " << t;
        EXPECT_EQ(hp[1].buttons, guest_then) << "port 2 holds the guest's pad at tick " << t;
        // Equal frame digests agree.
        EXPECT_EQ(netplay_match_commit(&p.host, uint32_t(t), 0xC0DE0000u + uint32_t(t)), 0);
        EXPECT_EQ(netplay_match_commit(&p.guest, uint32_t(t), 0xC0DE0000u + uint32_t(t)), 0);
    }
    EXPECT_FALSE(p.host.diverged || p.guest.diverged);
    // One differing commit: both sides find it, once, and the match ends.
    EXPECT_EQ(netplay_match_commit(&p.host, kTicks, 1), 0) << "the peer's commit is not in yet";
    // The result is not checked, because it depends on whether the host's commit has already
    // reached the guest when this call compares the two.
    netplay_match_commit(&p.guest, kTicks, 2);
    // Each round waits for data, pumps the session and then takes the commits out of it. Both
    // sides are driven because each has to receive the other's digest to find the difference
    // itself.
    for (int i = 0; i < 200 && !(p.host.diverged && p.guest.diverged); ++i) {
        for (NetplayMatch* m : {&p.host, &p.guest}) {
            mnet_session_wait_recv(m->session, 1);
            mnet_session_pump(m->session);
            netplay_match_take_commits(m);
        }
    }
    EXPECT_TRUE(p.guest.diverged);
    PsxNetPad ports[2];
    // Finding the divergence only marks the match. It is the next try to admit that answers -1 and
    // sets the end reason, so this call has to come before the check of `end`.
    EXPECT_EQ(admit(&p.host, 0xFFFF, ports), -1);
    EXPECT_EQ(p.host.end, NETPLAY_END_DESYNC);
    EXPECT_TRUE(p.host.diverged);
    EXPECT_EQ(p.host.diverge_tick, uint32_t(kTicks));
    // Each side stores the pair from its own point of view: the host committed 1 and received 2.
    EXPECT_EQ(p.host.diverge_local, 1u);
    EXPECT_EQ(p.host.diverge_remote, 2u);
    // Committing the same differing tick again does not report it a second time, so a caller can
    // act on the return value without keeping a flag of its own.
    EXPECT_EQ(netplay_match_commit(&p.host, kTicks, 1), 0) << "the divergence is found once";
}

// Runs both sides to `ticks`, then lets only the host wait while the clock
// moves by `step` ms at a time; the host's answer after `wait` ms.
struct EndCase {
    const char* name;
    NetplayMatchLimits limits;
    int ticks;  // run together first (0: the guest never joins)
    bool guest_leaves;  // the guest says BYE instead of going quiet
    uint32_t wait_ms;
    int expect;  // try_admit's answer after the wait
    NetplayEnd end;
    // Zero stands for no divergence, so a case cannot use tick 0 as the diverging tick.
    uint32_t guest_diverged_at = 0;  // the guest's BYE says it ended for a divergence at this tick
};

TEST(NetplayMatch, EveryEndComesAtItsLimit) {
    // Cases come in pairs around a limit: 2999 ms leaves a 3000 ms link limit open and 3000 ms
    // ends it, so a limit is reached when the elapsed time equals it. The quiet cases share a 500
    // ms liveness limit: with 48 free ticks 1500 ms of silence passes, with 2 free ticks 500 ms
    // ends the match.
    const EndCase cases[] = {
        {"link_just_inside", limits(5000, 20000, 3000, 48), 0, false, 2999, 0, NETPLAY_END_NONE},
        {"link_stall", limits(5000, 20000, 3000, 48), 0, false, 3000, -1, NETPLAY_END_LINK_STALL},
        {"admit_just_inside", limits(5000, 2000, 60000, 48), 4, false, 1999, 0, NETPLAY_END_NONE},
        {"admit_stall", limits(5000, 2000, 60000, 48), 4, false, 2000, -1, NETPLAY_END_ADMIT_STALL},
        {"quiet_inside_the_free_ticks", limits(500, 600000, 60000, 48), 4, false, 1500, 0, NETPLAY_END_NONE},
        {"quiet_after_the_free_ticks", limits(500, 600000, 60000, 2), 4, false, 500, -1, NETPLAY_END_PEER_LEFT},
        {"liveness_just_inside", limits(1500, 600000, 60000, 2), 4, false, 1499, 0, NETPLAY_END_NONE},
        {"bye", limits(5000, 600000, 60000, 48), 4, true, 0, -1, NETPLAY_END_PEER_LEFT},
        {"bye_for_a_divergence", limits(5000, 600000, 60000, 48), 4, true, 0, -1, NETPLAY_END_DESYNC, 3},
    };
    for (const EndCase& c : cases) {
        FakeClock clock;
        MatchPair p(c.limits);
        PsxNetPad ports[2];
        // With the guest gone before any exchange the link never comes up, so the host's wait is
        // measured against the link limit and not the admit limit.
        if (c.ticks == 0) netplay_match_shutdown(&p.guest);
        for (int t = 0; t < c.ticks; ++t) {
            // Both sides run the same ticks, so when the loop ends each has admitted at least
            // `ticks` of them and the link is up.
            ASSERT_EQ(admit(&p.host, 0xFFFF, ports, &p.guest), 1) << c.name;
            if (p.guest.tick == uint32_t(t)) { ASSERT_EQ(admit(&p.guest, 0xFFFF, ports, &p.host), 1) << c.name; }
        }
        // The guest's inputs run `delay` ticks ahead: the host admits what it
        // can alone, and its wait begins after that.
        for (int i = 0; i < 50 && c.ticks; ++i) {
            // The clock stands still during these tries. Without them the host could still admit a
            // buffered tick after the clock is moved, and its wait would then start late and miss
            // the limit under test.
            netplay_match_try_admit(&p.host, &kEmptyNetPad, ports, nptest::now());
            mnet_session_wait_recv(p.host.session, 1);
        }
        // Puts the guest into the state a found divergence leaves behind. This has to happen
        // before its shutdown, because the goodbye takes its reason and tick from these fields.
        if (c.guest_diverged_at) {
            p.guest.active = 0;
            p.guest.end = NETPLAY_END_DESYNC;
            p.guest.diverged = 1;
            p.guest.diverge_tick = c.guest_diverged_at;
        }
        if (c.guest_leaves) netplay_match_shutdown(&p.guest);
        // The first wait stamps the stall's start; then the clock moves.
        int r = netplay_match_try_admit(&p.host, &kEmptyNetPad, ports, nptest::now());
        clock.advance(c.wait_ms);
        // The clock has already jumped, so repeating does not add to the wait. The extra tries
        // only give a goodbye time to arrive, and stop as soon as the host admits or ends.
        for (int i = 0; i < 20 && r == 0; ++i) {
            r = netplay_match_try_admit(&p.host, &kEmptyNetPad, ports, nptest::now());
            mnet_session_wait_recv(p.host.session, 1);
        }
        EXPECT_EQ(r, c.expect) << c.name;
        EXPECT_EQ(p.host.end, c.end) << c.name << " ended " << netplay_end_tag(p.host.end);
        uint32_t tick = 0;
        // The goodbye's reason tells a plain leave from a divergence. For a plain leave the reason
        // is 0 and `tick` stays 0, so in the last case tick 3 can only have come over the wire.
        EXPECT_EQ(mnet_session_bye_reason(p.host.session, &tick), c.guest_diverged_at ? MNET_BYE_DIVERGED : 0);
        EXPECT_EQ(tick, c.guest_diverged_at) << c.name;
    }
}

// A wait says what it waits for every two seconds (with the link's state
// while the link is not up), and a wait that runs out says its limit.
TEST(NetplayMatch, AWaitSaysWhatItWaitsForAndWhyItEnded) {
    // The steps add up, because the clock is not reset between them: 2000, 1000, 1000 tries the
    // host at 2000, 3000 and 4000 ms of one wait.
    struct Case {
        const char* name;
        int ticks;  // 0: the guest never joins
        std::vector<uint32_t> steps;  // clock moves, a try after each
        std::vector<std::string> lines;  // in order
        std::vector<std::string> absent;
    } const cases[] = {
        {"before_two_seconds", 4, {1999}, {}, {"admit waiting"}},
        {"running",
         4,
         {2000, 1000, 1000},
         {"psxmorvek: netplay admit waiting sim=", "(2000ms)", "psxmorvek: netplay admit waiting sim=", "(4000ms)"},
         {"linking", "link not up"}},
        {"linking",
         0,
         {2000},
         {"psxmorvek: netplay admit waiting sim=0 stall=", "(2000ms, linking)",
          "psxmorvek: netplay link not up: ice=idle path=lan local=", " rx_age_ms="},
         {}},
        {"admit_stall",
         4,
         {2000, 3000},
         {"(2000ms)", "psxmorvek: netplay admit stall timeout sim="},
         {"state barrier"}},
        {"link_stall",
         0,
         {2000, 1000},
         {"(2000ms, linking)", "psxmorvek: netplay link stall timeout sim=0 stall="},
         {}},
    };
    for (const Case& c : cases) {
        FakeClock clock;
        // The steps are chosen against these limits. 2000 + 3000 reaches the 5000 ms admit limit,
        // 2000 + 1000 reaches the 3000 ms link limit, and the 4000 ms of the running case stays
        // inside. Liveness is set to 60000 so that the quiet guest does not end the match first.
        MatchPair p(limits(60000, 5000, 3000, 48));
        PsxNetPad ports[2];
        if (c.ticks == 0) netplay_match_shutdown(&p.guest);
        for (int t = 0; t < c.ticks; ++t) {
            ASSERT_EQ(admit(&p.host, 0xFFFF, ports, &p.guest), 1) << c.name;
            if (p.guest.tick == uint32_t(t)) { ASSERT_EQ(admit(&p.guest, 0xFFFF, ports, &p.host), 1) << c.name; }
        }
        for (int i = 0; i < 50 && c.ticks; ++i) {
            netplay_match_try_admit(&p.host, &kEmptyNetPad, ports, nptest::now());
            mnet_session_wait_recv(p.host.session, 1);
        }
        // Capturing starts after the buffered ticks are used up, so the output holds this one wait
        // only. The first try below stamps its start at the current clock.
        testing::internal::CaptureStdout();
        netplay_match_try_admit(&p.host, &kEmptyNetPad, ports, nptest::now());
        for (const uint32_t step : c.steps) {
            clock.advance(step);
            netplay_match_try_admit(&p.host, &kEmptyNetPad, ports, nptest::now());
        }
        const std::string out = testing::internal::GetCapturedStdout();
        // Each search starts behind the previous hit. This checks the order, and it makes a text
        // listed twice appear twice: the second "admit waiting" cannot be satisfied by the first
        // one.
        size_t at = 0;
        for (const std::string& line : c.lines) {
            const size_t found = out.find(line, at);
            EXPECT_NE(found, std::string::npos) << c.name << ": " << line << " after " << at << " in\n" << out;
            // A missing line leaves the position where it was, so the lines after it are still
            // looked for and one failure does not hide the others.
            if (found != std::string::npos) at = found + line.size();
        }
        for (const std::string& line : c.absent) EXPECT_EQ(out.find(line), std::string::npos) << c.name << "\n" << out;
    }
}

// The room's line after each end: the exit text where the end has one, the
// match's own line for the others (a host profile's with its refusal), and
// nothing without an end.
TEST(NetplayMatch, EveryEndGivesTheRoomALine) {
    const std::string left = "The match ended: the other player left or stopped responding.";
    const std::string profile = "The match ended: the machines settled on no common host profile";
    // No full stop at the end, since the refusal may follow in brackets. Null and an empty refusal
    // both give the plain sentence; a refusal that is itself a sentence loses its capital and its
    // full stop to fit inside the brackets.
    struct Case {
        NetplayEnd end;
        const char* refusal;
        std::string line;
    } const cases[] = {
        {NETPLAY_END_NONE, nullptr, ""},
        {NETPLAY_END_PEER_LEFT, nullptr, left},
        {NETPLAY_END_LINK_STALL, nullptr, "The match ended: could not connect to the other player in time."},
        {NETPLAY_END_ADMIT_STALL, nullptr, "The match ended: the players' games stopped running in step."},
        {NETPLAY_END_DESYNC, nullptr, "The match ended: the players' games no longer agree (their frames differ)."},
        {NETPLAY_END_LOCAL_QUIT, nullptr, "The match ended: you left."},
        {NETPLAY_END_CARDS_FAILED, nullptr, "The match ended: a player could not load the shared save state."},
        {NETPLAY_END_LOAD_FAILED, "host_profile_no_common",
         "The match ended: a player could not load the shared save state."},
        {NETPLAY_END_HOST_PROFILE, nullptr, profile + "."},
        {NETPLAY_END_HOST_PROFILE, "", profile + "."},
        {NETPLAY_END_HOST_PROFILE, "host_profile_remote_rejected", profile + " (host_profile_remote_rejected)."},
        {NETPLAY_END_HOST_PROFILE, "The host simulation agreement did not settle before gameplay.",
         profile + " (the host simulation agreement did not settle before gameplay)."},
        {NETPLAY_END_CONTENT, nullptr,
         "The match ended: the players run different content; choose matching mods, options and media before "
         "starting again."},
        {NETPLAY_END_WINDOW_CLOSE, nullptr, "The match ended: the window was closed."},
        {NETPLAY_END_BARRIER_ESCAPE, nullptr, "The match ended: you left while it waited for the other player."},
        {NETPLAY_END_BOOT_MISMATCH, nullptr,
         "The match ended: the players' consoles started differently (different BIOS image or boot settings)."},
        {NETPLAY_END_LOAD_STALL, nullptr, "The match ended: loading the shared save state timed out."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(netplay_end_tag(c.end));
        // The buffer starts with text in it, so the case without an end passes only when the
        // function writes an empty string, not when it leaves the buffer alone.
        char buf[192] = "x";
        netplay_end_room_text(c.end, c.refusal, buf, sizeof buf);
        EXPECT_EQ(buf, c.line);
    }
}

// Tick 0's digests differ: the machines booted differently. Admission holds
// (later ticks differing are no divergence of their own) until the boot
// mismatch has lasted its limit, and a peer lost meanwhile is the same end.
TEST(NetplayMatch, ABootMismatchHoldsTheMatchUntilItsLimit) {
    // The 3000 ms here is the mismatch's own limit and none of those given to the pair: liveness
    // is 5000 and the admit limit 600000, both too long to end the match in these cases.
    struct Case {
        const char* name;
        bool guest_leaves;
        uint32_t wait_ms;
        int expect;
        NetplayEnd end;
    } const cases[] = {
        {"just_inside", false, 2999, 0, NETPLAY_END_NONE},
        {"at_the_limit", false, 3000, -1, NETPLAY_END_BOOT_MISMATCH},
        {"peer_lost_meanwhile", true, 0, -1, NETPLAY_END_BOOT_MISMATCH},
    };
    for (const Case& c : cases) {
        FakeClock clock;
        MatchPair p(limits(5000, 600000, 60000, 48));
        PsxNetPad ports[2];
        // One admitted tick on each side is enough: it brings the link up, so the commits below
        // can travel.
        ASSERT_EQ(admit(&p.host, 0xFFFF, ports, &p.guest), 1) << c.name;
        if (p.guest.tick == 0) { ASSERT_EQ(admit(&p.guest, 0xFFFF, ports, &p.host), 1) << c.name; }
        // Tick 1 differs too, and its commits may come before tick 0's.
        for (uint32_t t : {1u, 0u}) {
            netplay_match_commit(&p.host, t, 0xB0070000u + t);
            netplay_match_commit(&p.guest, t, 0xB0071000u + t);
        }
        // Waits for both sides, because each compares its own tick 0 with the digest it received.
        // The clock stands still, so the mismatch has not aged when the host is next tried.
        for (int i = 0; i < 200 && !(p.host.boot_mismatch && p.guest.boot_mismatch); ++i)
            for (NetplayMatch* m : {&p.host, &p.guest}) {
                mnet_session_wait_recv(m->session, 1);
                mnet_session_pump(m->session);
                netplay_match_take_commits(m);
            }
        ASSERT_TRUE(p.host.boot_mismatch && p.guest.boot_mismatch) << c.name;
        EXPECT_EQ(p.host.boot_local, 0xB0070000u) << c.name;
        EXPECT_EQ(p.host.boot_remote, 0xB0071000u) << c.name;
        // Here the peer is lost with no time elapsed. The end is still the boot mismatch and not a
        // peer that left, so the known cause is what gets reported.
        if (c.guest_leaves) netplay_match_shutdown(&p.guest);
        // Remembered so the check below can show that neither the tries before the clock moves nor
        // those after it let a tick through.
        const uint32_t tick = p.host.tick;
        int r = netplay_match_try_admit(&p.host, &kEmptyNetPad, ports, nptest::now());
        clock.advance(c.wait_ms);
        for (int i = 0; i < 20 && r == 0; ++i) {
            r = netplay_match_try_admit(&p.host, &kEmptyNetPad, ports, nptest::now());
            mnet_session_wait_recv(p.host.session, 1);
        }
        EXPECT_EQ(r, c.expect) << c.name;
        EXPECT_EQ(p.host.end, c.end) << c.name << " ended " << netplay_end_tag(p.host.end);
        EXPECT_EQ(p.host.tick, tick) << c.name << ": no tick admitted while the boots disagree";
        EXPECT_FALSE(p.host.diverged || p.guest.diverged) << c.name;
    }
}

// Two sides' cards as the agreement sees them.
struct Cards {
    // Parentheses and not braces around the size and the value: with braces the vector would hold
    // two elements instead of kNetplayCardBlob zero bytes.
    std::vector<uint8_t> blob = std::vector<uint8_t>(kNetplayCardBlob, 0);
    // Counts the blobs applied to this side, which is how the tests tell cards that were already
    // equal from cards that were transferred.
    int imports = 0;
};
// Index 0 is the host and 1 the guest. They are global because the card callbacks are plain
// functions without a context argument, so each side gets its own pair with the index built in. A
// test resets both before use.
Cards g_cards[2];
int export_of(int side, uint8_t* out) {
    std::memcpy(out, g_cards[side].blob.data(), kNetplayCardBlob);
    return 0;
}
// Copies exactly kNetplayCardBlob bytes, so the caller has to have checked the blob's size before
// it gets here.
int import_to(int side, const uint8_t* blob) {
    g_cards[side].blob.assign(blob, blob + kNetplayCardBlob);
    ++g_cards[side].imports;
    return 0;
}
const NetplayCardOps kHostCards = {.export_blob = [](uint8_t* o) { return export_of(0, o); },
                                   .import_blob = [](const uint8_t* b) { return import_to(0, b); }};
const NetplayCardOps kGuestCards = {.export_blob = [](uint8_t* o) { return export_of(1, o); },
                                    .import_blob = [](const uint8_t* b) { return import_to(1, b); }};

// Admission itself carries the agreement: the test calls nothing but try_admit, and by the time
// tick 0 comes out both sides have reached the agreed step.
TEST(NetplayMatch, CardsAreAgreedBeforeTheFirstTick) {
    const struct {
        const char* name;
        bool differ;
        int guest_imports;
    } cases[] = {{"identical_cards_need_no_transfer", false, 0}, {"the_guest_takes_the_hosts_cards", true, 1}};
    for (const auto& c : cases) {
        FakeClock clock;
        for (Cards& k : g_cards) k = Cards{};
        // Both sides get the same first byte, so in the second case the two blobs differ in one
        // place only, the byte at 4 + 0x2000 = 8196 that is set below.
        g_cards[0].blob[0] = 3;  // both cards present
        g_cards[1].blob[0] = 3;
        if (c.differ) g_cards[0].blob[4 + 0x2000] = 0x5A;
        MatchPair p(limits(5000, 20000, 60000, 48));
        // The callbacks go in after the start and before the first try, because the first tick is
        // what waits for the cards.
        netplay_match_set_cards(&p.host, &kHostCards);
        netplay_match_set_cards(&p.guest, &kGuestCards);
        PsxNetPad ports[2];
        ASSERT_EQ(admit(&p.host, 0xFFFF, ports, &p.guest), 1) << c.name;
        if (p.guest.tick == 0) { ASSERT_EQ(admit(&p.guest, 0xFFFF, ports, &p.host), 1) << c.name; }
        EXPECT_EQ(p.host.card_step, NETPLAY_CARDS_AGREED) << c.name;
        EXPECT_EQ(p.guest.card_step, NETPLAY_CARDS_AGREED) << c.name;
        EXPECT_EQ(g_cards[1].imports, c.guest_imports) << c.name;
        // The transfer goes one way: the host's blob replaces the guest's, and nothing is imported
        // on the host in either case.
        EXPECT_EQ(g_cards[0].imports, 0) << c.name << ": the host keeps its cards";
        EXPECT_EQ(g_cards[0].blob, g_cards[1].blob) << c.name;
    }
}

// Only the guest has card callbacks. The test plays the host's part by hand, message by message,
// which lets it send a blob a real host would not export.
TEST(NetplayMatch, ABlobThatIsNotTwoCardsIsRefusedAndNothingApplied) {
    FakeClock clock;
    for (Cards& k : g_cards) k = Cards{};
    MatchPair p(limits(5000, 20000, 60000, 48));
    netplay_match_set_cards(&p.guest, &kGuestCards);
    PsxNetPad ports[2];
    // Link both (the host agrees nothing itself), then ask as a host would.
    for (int i = 0; i < 200 && !(mnet_session_is_running(p.host.session) && p.guest.running_seen); ++i) {
        netplay_match_try_admit(&p.guest, &kEmptyNetPad, ports, nptest::now());
        mnet_session_pump(p.host.session);
        mnet_session_wait_recv(p.guest.session, 1);
    }
    // Announces a full-sized card blob with a made-up digest. It does not match the guest's cards,
    // so the guest gets ready to receive instead of agreeing.
    ASSERT_EQ(mnet_session_state_probe(p.host.session, 2, 0, kNetplayCardBlob, 0x1234), 0);
    for (int i = 0; i < 200 && p.guest.card_step != NETPLAY_CARDS_RECEIVING; ++i) {
        netplay_match_try_admit(&p.guest, &kEmptyNetPad, ports, nptest::now());
        mnet_session_pump(p.host.session);
        mnet_session_wait_recv(p.guest.session, 1);
    }
    ASSERT_EQ(p.guest.card_step, NETPLAY_CARDS_RECEIVING);
    // Starts at 1 so that the 0 checked below can only come from the guest's reply, which says it
    // does not hold the announced blob.
    int all = 1;
    for (int i = 0; i < 200 && !mnet_session_state_probe_take_reply(p.host.session, &all); ++i) {
        mnet_session_pump(p.host.session);
        mnet_session_wait_recv(p.host.session, 1);
    }
    EXPECT_EQ(all, 0);
    // The question is closed before the transfer that follows from its answer begins.
    mnet_session_state_probe_finish(p.host.session);
    // The blob really sent holds 131076 bytes, all of them 7, while the probe announced
    // kNetplayCardBlob.
    const std::vector<uint8_t> short_blob(131076, 7);
    ASSERT_EQ(mnet_session_state_begin(p.host.session, 2, 0, short_blob.data(), uint32_t(short_blob.size())), 0);
    int r = 0;
    // Up to 500 tries here, since the blob is much larger than one datagram and arrives over many
    // rounds.
    for (int i = 0; i < 500 && r == 0; ++i) {
        r = netplay_match_try_admit(&p.guest, &kEmptyNetPad, ports, nptest::now());
        mnet_session_pump(p.host.session);
        mnet_session_wait_recv(p.guest.session, 1);
    }
    EXPECT_EQ(r, -1);
    EXPECT_EQ(p.guest.end, NETPLAY_END_CARDS_FAILED);
    // The refusal comes before the import callback is called, so the guest's own cards are
    // untouched when the match ends.
    EXPECT_EQ(g_cards[1].imports, 0);
}

// Both bounds belong to the range: 500 and 600000 are taken as they are. A value outside is not
// clamped to the nearest bound but dropped for the default, so 499 gives 1500 and not 500. Text
// that is not wholly a number, such as 12a, falls back in the same way.
TEST(NetplayMatch, LimitsOutsideTheirRangeReadAsTheDefault) {
    const struct {
        const char* text;
        uint32_t lo, hi, dflt, want;
    } rows[] = {
        {"499", 500, 600000, 1500, 1500},       {"500", 500, 600000, 1500, 500},
        {"1999", 2000, 600000, 20000, 20000},   {"2000", 2000, 600000, 20000, 2000},
        {"600001", 2000, 600000, 20000, 20000}, {"600000", 2000, 600000, 20000, 600000},
        {"", 500, 600000, 1500, 1500},          {nullptr, 500, 600000, 1500, 1500},
        {"12a", 500, 600000, 1500, 1500},       {"-600", 500, 600000, 1500, 1500},
    };
    for (const auto& r : rows)
        EXPECT_EQ(netplay_match_limit(r.text, r.lo, r.hi, r.dflt), r.want) << (r.text ? r.text : "(null)");
}

TEST(NetplayMatch, ATakenPortIsSaidWithItsSystemError) {
    // Holds the port for the whole test, so the match's own bind to it has to fail.
    nptest::LoopSocket held;
    PsxNetplayConfig cfg;
    psx_netplay_config_defaults(&cfg);
    const std::string ep = "127.0.0.1:" + std::to_string(held.port);
    psx_netplay_copy_addr(cfg.bind, ep.c_str());
    NetplayMatch m{};
    const NetplayMatchLimits l = limits(1500, 20000, 60000, 48);
    char why[512];
    // The system error 98 in the text is Linux's "address already in use". The message names port
    // and address separately, so a player can see which setting to change.
    EXPECT_EQ(netplay_match_start(&m, &cfg, &l, why, sizeof why), -3);
    EXPECT_NE(std::string(why).find("Netplay could not open UDP port " + std::to_string(held.port) +
                                    " on 127.0.0.1 (system error 98)."),
              std::string::npos)
        << why;
    // A failed start leaves no session and an inactive match, so the struct can be tried or
    // dropped without a special case.
    EXPECT_EQ(m.session, nullptr);
    EXPECT_EQ(m.active, 0);
    PsxNetPad ports[2];
    EXPECT_EQ(netplay_match_try_admit(&m, &kEmptyNetPad, ports, 0), -1) << "a match that never started admits nothing";
}

}  // namespace

namespace {

// Sixty-four hex digits make eight 32-bit words, sent as four pieces of two words each. The first
// half is written in lower case and the second in upper case, so both spellings pass through the
// parser.
const char kIdentity[] = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";

// Each row is one piece from seat 1 to seat 0 of two seats, after seat 1's
// pieces 0..2 already arrived equal.
TEST(NetplayContent, APieceCountsOnlyFromAnotherSeatOfTheMatchWithOurWords) {
    // `word3` is the sender's mask of the seats it has matched: 3 holds seats 0 and 1, while 2
    // lacks our own seat 0. The top bit of `index` flags a mismatch, so 0x83 is piece 3 with the
    // flag set.
    struct Row {
        const char* name;
        uint8_t seat, index;
        bool own_words;
        uint32_t word3;
        bool matched, done, mismatch;
    } const rows[] = {
        {"the last piece with a full mask", 1, 3, true, 3, true, true, false},
        {"its mask lacks a seat", 1, 3, true, 2, true, false, false},
        {"a mismatch flag with our words", 1, 0x83, true, 3, false, false, true},
        {"other words", 1, 3, false, 3, false, false, true},
        {"a seat outside the match", 2, 3, false, 3, false, false, false},
        {"our own seat", 0, 3, false, 3, false, false, false},
    };
    for (const Row& r : rows) {
        NetplayContent c;
        // The 3 is the mask of the two seats in the match and the 0 is our own seat.
        ASSERT_TRUE(netplay_content_init(&c, kIdentity, 3, 0));
        EXPECT_EQ(c.words[7], 0xCCDDEEFFu) << "upper-case digits read as lower";
        // Piece i carries words 2i and 2i + 1. Three equal pieces leave seat 1 one short of
        // matched, so the row's piece decides the outcome.
        for (uint8_t i = 0; i < 3; ++i)
            ASSERT_TRUE(netplay_content_note(&c, kNetplayContentPiece, c.words[2 * i], c.words[2 * i + 1], 1, 1, i));
        // The last piece holds words 6 and 7. The values 1 and 2 stand for another identity, whose
        // words are not ours.
        const uint32_t w1 = r.own_words ? c.words[6] : 1, w2 = r.own_words ? c.words[7] : 2;
        // True means the message was a content piece and has been consumed, not that it counted.
        // Pieces from our own seat or from outside the match return true too and change nothing.
        EXPECT_TRUE(netplay_content_note(&c, kNetplayContentPiece, w1, w2, r.word3, r.seat, r.index)) << r.name;
        // Bit 1 is seat 1. Matched says its words equal ours, done says it has matched us as well;
        // agreement needs both, so a side does not go ahead while its peer is still missing
        // pieces.
        EXPECT_EQ((c.matched >> 1 & 1) != 0, r.matched) << r.name;
        EXPECT_EQ((c.done >> 1 & 1) != 0, r.done) << r.name;
        EXPECT_EQ(c.mismatch != 0, r.mismatch) << r.name;
        EXPECT_EQ(netplay_content_agreed(&c), r.matched && r.done) << r.name;
    }
    NetplayContent c;
    EXPECT_FALSE(netplay_content_note(&c, 0x12345678u, 0, 0, 0, 1, 0)) << "not a content piece";
    EXPECT_FALSE(netplay_content_init(&c, "0011", 3, 0));
    // The right length but a last character outside the hex digits, so it is the digit check that
    // refuses it; the line above fails on length.
    EXPECT_FALSE(netplay_content_init(&c, std::string(63, 'a').append("g").c_str(), 3, 0));
    EXPECT_TRUE(netplay_content_init(&c, "", 3, 0));
    EXPECT_TRUE(netplay_content_agreed(&c)) << "no identity: nothing to agree";
}

// Over the pair: equal identities open tick 0; different ones end both
// matches before any tick, with the content reason.
TEST(NetplayContent, TheFirstTickWaitsForBothIdentities) {
    FakeClock clock;
    for (const bool equal : {true, false}) {
        MatchPair p(limits(5000, 20000, 60000, 48));
        std::string other = kIdentity;
        // Digit 10 is a 5 in the identity and becomes 0, which turns the second word from
        // 0x44556677 into 0x44056677. One differing digit in the first piece is enough to end the
        // match.
        if (!equal) other[10] = other[10] == '0' ? '1' : '0';
        ASSERT_TRUE(netplay_match_set_agreement(&p.host, kIdentity, nullptr, nullptr, nullptr));
        ASSERT_TRUE(netplay_match_set_agreement(&p.guest, other.c_str(), nullptr, nullptr, nullptr));
        PsxNetPad ports[2];
        int host = 0, guest = 0;
        for (int i = 0; i < 3000 && (host == 0 || guest == 0); ++i) {
            // Time moves here, unlike in the other admission loops, so pieces that are repeated by
            // the clock go out again. The 3000 rounds add up to 3000 ms, inside the 5000 ms
            // liveness limit.
            clock.advance(1);
            // A side is tried until its first answer and then left alone, so the results stay
            // those of tick 0. The other side has to reach its own answer from what has been
            // received.
            if (host == 0) host = netplay_match_try_admit(&p.host, nullptr, ports, nptest::now());
            if (guest == 0) guest = netplay_match_try_admit(&p.guest, nullptr, ports, nptest::now());
            mnet_session_wait_recv(p.host.session, 0);
        }
        if (equal) {
            EXPECT_EQ(host, 1);
            EXPECT_EQ(guest, 1);
        } else {
            EXPECT_EQ(host, -1);
            EXPECT_EQ(guest, -1);
            EXPECT_EQ(p.host.end, NETPLAY_END_CONTENT);
            EXPECT_EQ(p.guest.end, NETPLAY_END_CONTENT);
            EXPECT_EQ(p.host.tick, 0u);
        }
    }
}

// The content agreement reads its pieces from the channel a rollback
// episode's begins, NACKs and aborts share: those it leaves for the engine,
// in order and with their sender, however often admission is tried.
TEST(NetplayContent, TheAgreementLeavesARollbackEpisodesMessagesInTheQueue) {
    FakeClock clock;
    MatchPair p(limits(5000, 20000, 60000, 48));
    ASSERT_TRUE(netplay_match_set_agreement(&p.host, kIdentity, nullptr, nullptr, nullptr));
    ASSERT_TRUE(netplay_match_set_agreement(&p.guest, kIdentity, nullptr, nullptr, nullptr));
    PsxNetPad ports[2];
    int host = 0, guest = 0;
    for (int i = 0; i < 3000 && (host == 0 || guest == 0); ++i) {
        clock.advance(1);
        if (host == 0) host = netplay_match_try_admit(&p.host, nullptr, ports, nptest::now());
        if (guest == 0) guest = netplay_match_try_admit(&p.guest, nullptr, ports, nptest::now());
        mnet_session_wait_recv(p.host.session, 0);
    }
    // Past tick 0 the agreement is complete on the guest, but the host's repeated pieces may still
    // be in the channel between the two messages sent next.
    ASSERT_EQ(guest, 1);
    // The arguments are the epoch, three words, the seat, the kind and the flags. The first
    // message is kind 1 with flags 4, the second kind 2 with one word set, and these are the
    // values the strings below spell out.
    ASSERT_EQ(mnet_session_send_rb_sync(p.host.session, 8, 120, 112, 130, 0, 1, 0x04), 0);
    ASSERT_EQ(mnet_session_send_rb_sync(p.host.session, 8, 1, 0, 0, 0, 2, 0), 0);
    // Fifty tries give the agreement plenty of chances to read the shared queue. A message it took
    // by mistake would be missing from the list afterwards.
    for (int i = 0; i < 50; ++i) {
        clock.advance(1);
        netplay_match_try_admit(&p.guest, nullptr, ports, nptest::now());
        mnet_session_wait_recv(p.guest.session, 1);
    }
    uint32_t e = 0, w1 = 0, w2 = 0, w3 = 0;
    // The 9s are values that neither message uses, so a field the take does not fill in would
    // stand out.
    uint8_t seat = 9, kind = 9, flags = 0;
    std::vector<std::string> got;
    while (mnet_session_take_rb_sync(p.guest.session, &e, &w1, &w2, &w3, &seat, &kind, &flags)) {
        if (kind == 4) continue;  // the host's content pieces, repeated
        // Written as kind:epoch:w1:w2:w3:flags, with the sender asked for right after the take it
        // belongs to. Comparing whole lists checks content, order and number at once.
        got.push_back(std::to_string(kind) + ":" + std::to_string(e) + ":" + std::to_string(w1) + ":" +
                      std::to_string(w2) + ":" + std::to_string(w3) + ":" + std::to_string(flags) + " from " +
                      std::to_string(mnet_session_rb_last_take_from(p.guest.session)));
    }
    const std::vector<std::string> want = {"1:8:120:112:130:4 from 0", "2:8:1:0:0:0 from 0"};
    EXPECT_EQ(got, want);
}

}  // namespace

namespace {

// Save-state calls of one side, in memory: a save writes the side's
// "machine" into the slot, a load takes a slot or a blob as the machine.
struct FakeStates {
    std::string machine;
    std::map<int, std::string> slots;
    // `writes` counts blobs written into a slot from outside, `blob_loads` machines taken from
    // received bytes and `loads` those taken from the side's own slot. An ordinary save fills the
    // slot without touching these counters.
    int writes = 0, blob_loads = 0, loads = 0;
    bool load_done = false;
    bool hold = false;  // a load stays applying while set
};
// One entry each for the host, the guest and the spectator.
FakeStates g_match_fake[3];
// The state callbacks have no context argument, so this index tells them whose machine they act
// on. It has to be set before each call that can reach them; the run helpers leave it at the last
// side they tried.
int g_side = 0;

// Saves and loads take effect at once, and a load is then reported complete one time only, by the
// exchange that clears `load_done`. The `hold` flag makes a side look busy for longer. A blob
// counts as loadable when it begins with S, as the machines in these tests do.
const NetplayStateOps kFakeOps = {
    .queue_save = [](int slot) { return g_match_fake[g_side].slots[slot] = g_match_fake[g_side].machine, true; },
    .queue_load =
        [](int slot) {
            FakeStates& f = g_match_fake[g_side];
            // An empty slot refuses the load and leaves the machine, the counter and the
            // completion flag as they were.
            if (!f.slots.count(slot)) return false;
            f.machine = f.slots[slot];
            ++f.loads;
            return f.load_done = true;
        },
    .queue_load_blob =
        [](const uint8_t* data, size_t size) {
            FakeStates& f = g_match_fake[g_side];
            f.machine.assign(reinterpret_cast<const char*>(data), size);
            ++f.blob_loads;
            return f.load_done = true;
        },
    .pending = [] { return g_match_fake[g_side].hold; },
    .take_save_failed = [] { return false; },
    .take_load_completed = [] { return std::exchange(g_match_fake[g_side].load_done, false); },
    .take_load_failed = [] { return false; },
    .read_slot =
        [](int slot, uint8_t** data, size_t* size) {
            FakeStates& f = g_match_fake[g_side];
            if (!f.slots.count(slot)) return false;
            const std::string& s = f.slots[slot];
            *data = static_cast<uint8_t*>(std::malloc(s.size()));
            // The bytes are copied into memory from malloc, so what the caller gets does not
            // change when the slot is written again.
            std::memcpy(*data, s.data(), s.size());
            *size = s.size();
            return true;
        },
    .write_slot =
        [](int slot, const uint8_t* data, size_t size) {
            FakeStates& f = g_match_fake[g_side];
            f.slots[slot].assign(reinterpret_cast<const char*>(data), size);
            ++f.writes;
            return true;
        },
    .slot_compatible = [](int slot, char*, size_t) { return g_match_fake[g_side].slots.count(slot) != 0; },
    .blob_loadable = [](const uint8_t* data, size_t size, char*, size_t) { return size > 0 && data[0] == 'S'; },
};

// Both sides try to admit until each has run `ticks` more ticks or `done`
// holds; the frame a load applies in counts as none.
template <class Done>
void run(FakeClock& clock, MatchPair& p, int ticks, Done done) {
    const uint32_t start[2] = {p.host.tick, p.guest.tick};
    // Counted here and not taken from the matches' tick numbers, because a load sets those back to
    // 0.
    int admitted[2] = {0, 0};
    NetplayMatch* sides[2] = {&p.host, &p.guest};
    for (int i = 0; i < 20000 && !done() && (admitted[0] < ticks || admitted[1] < ticks); ++i) {
        for (int side = 0; side < 2; ++side) {
            g_side = side;
            // A side that has its ticks is passed over so that the other can catch up and the two
            // end level.
            if (admitted[side] >= ticks && !done()) continue;
            PsxNetPad ports[2];
            const int r = netplay_match_try_admit(sides[side], nullptr, ports, nptest::now());
            // A fatal assertion in a helper leaves only the helper. The caller goes on, which is
            // why the tests check the state they need again after the call.
            ASSERT_GE(r, 0) << "side " << side << " ended: " << netplay_end_tag(sides[side]->end);
            if (r == 1) ++admitted[side];
        }
        mnet_session_wait_recv(p.host.session, 0);
        clock.advance(1);  // resends after a load's resync go by the clock
    }
    (void)start;
}

// Equal data is not sent: the guest then saves or loads from what it has. Only when the digests
// differ does the host's blob travel, to be written to the guest's slot once and, for a load, to
// be loaded from those bytes instead of the slot.
TEST(NetplayTransfers, TheHostsSaveAndLoadEndEqualOnBothSides) {
    FakeClock clock;
    struct Case {
        const char* name;
        bool load;
        bool guest_differs;  // the guest's machine (save) or slot (load) is not the host's
        int guest_writes, guest_blob_loads, guest_loads;
    } const cases[] = {
        {"save, equal machines", false, false, 0, 0, 0},
        {"save, the guest's machine differs", false, true, 1, 0, 0},
        {"load, equal slots", true, false, 0, 0, 1},
        {"load, the guest's slot differs", true, true, 1, 1, 0},
    };
    for (const Case& c : cases) {
        MatchPair p(limits(5000, 20000, 60000, 48));
        netplay_match_set_states(&p.host, &kFakeOps);
        netplay_match_set_states(&p.guest, &kFakeOps);
        g_match_fake[0] = FakeStates{"S-host", {}};
        g_match_fake[1] = FakeStates{c.load || !c.guest_differs ? "S-host" : "S-guest", {}};
        // Only the save case needs differing machines. In a load the machines are equal and it is
        // the slots that differ.
        if (c.load) {
            g_match_fake[0].slots[3] = "S-saved";
            g_match_fake[1].slots[3] = c.guest_differs ? "S-other" : "S-saved";
        }
        run(clock, p, 6, [] { return false; });
        ASSERT_GE(p.host.tick, 6u) << c.name;
        g_side = 1;
        // True tells the caller that the request has been dealt with and that it should not save
        // or load by itself. In a match only the host starts a transfer, so the guest's stage
        // stays idle.
        EXPECT_TRUE(c.load ? netplay_match_request_load(&p.guest, 3) : netplay_match_request_save(&p.guest, 3));
        EXPECT_EQ(p.guest.xfer_stage, NETPLAY_XFER_IDLE) << c.name << ": a guest's request arms nothing";
        g_side = 0;
        ASSERT_TRUE(c.load ? netplay_match_request_load(&p.host, 3) : netplay_match_request_save(&p.host, 3));
        ASSERT_NE(p.host.xfer_stage, NETPLAY_XFER_IDLE) << c.name;
        // For a load an idle stage is not enough: both sides also have to have counted the load as
        // synced, which is when they start again from tick 0.
        auto idle = [&] {
            return p.host.xfer_stage == NETPLAY_XFER_IDLE && p.guest.xfer_stage == NETPLAY_XFER_IDLE &&
                   (!c.load || (p.host.loads_synced && p.guest.loads_synced));
        };
        // `done` is tested before each round, so the run stops as soon as both are through and the
        // tick checks below still read 0.
        run(clock, p, 1000, idle);
        ASSERT_TRUE(idle()) << c.name << ": host stage " << p.host.xfer_stage << ", guest " << p.guest.xfer_stage;
        EXPECT_EQ(g_match_fake[1].slots[3], g_match_fake[0].slots[3]) << c.name;
        EXPECT_EQ(g_match_fake[1].writes, c.guest_writes) << c.name;
        EXPECT_EQ(g_match_fake[1].blob_loads, c.guest_blob_loads) << c.name;
        EXPECT_EQ(g_match_fake[1].loads, c.guest_loads) << c.name;
        if (c.load) {
            EXPECT_EQ(g_match_fake[0].machine, "S-saved") << c.name;
            EXPECT_EQ(g_match_fake[1].machine, "S-saved") << c.name;
            EXPECT_EQ(p.host.tick, 0u) << c.name << ": both restart from tick 0";
            EXPECT_EQ(p.guest.tick, 0u) << c.name;
        }
        // The match goes on in step after it.
        run(clock, p, 8, [] { return false; });
        EXPECT_GE(p.host.tick, 8u) << c.name;
        EXPECT_GE(p.guest.tick, 8u) << c.name;
    }
}

// A load the guest never answers waits past the admit limit up to the
// state barrier's own, then ends as a load stall with its line.
TEST(NetplayTransfers, ALoadTheGuestNeverAnswersEndsAtTheStateBarrierLimit) {
    for (const uint32_t wait : {89999u, 90000u}) {
        FakeClock clock;
        // The admit limit of 2000 ms is far below both waits. At tick 4 the match is still inside
        // its 48 free ticks, so the 5000 ms liveness limit does not end it on the silent guest
        // either.
        MatchPair p(limits(5000, 2000, 60000, 48));
        netplay_match_set_states(&p.host, &kFakeOps);
        netplay_match_set_states(&p.guest, &kFakeOps);
        g_match_fake[0] = FakeStates{"S-host", {{3, "S-saved"}}};
        g_match_fake[1] = FakeStates{"S-host", {{3, "S-saved"}}};
        run(clock, p, 4, [] { return false; });
        g_side = 0;
        ASSERT_TRUE(netplay_match_request_load(&p.host, 3));
        PsxNetPad ports[2];
        testing::internal::CaptureStdout();
        // Only the host is tried from here on, so its question about the slot stays unanswered.
        // This try starts the wait, and the jump that follows puts it 1 ms short of the 90000 ms
        // limit or exactly on it.
        int r = netplay_match_try_admit(&p.host, nullptr, ports, nptest::now());
        clock.advance(wait);
        for (int i = 0; i < 5 && r >= 0; ++i) r = netplay_match_try_admit(&p.host, nullptr, ports, nptest::now());
        const std::string out = testing::internal::GetCapturedStdout();
        if (wait < 90000) {
            EXPECT_GE(r, 0) << "the admit limit does not end a transfer's wait";
            EXPECT_EQ(p.host.end, NETPLAY_END_NONE);
            EXPECT_NE(out.find("psxmorvek: netplay admit waiting sim=4 stall=load_probe"), std::string::npos) << out;
        } else {
            EXPECT_EQ(r, -1);
            EXPECT_STREQ(netplay_end_tag(p.host.end), "netplay_load_stall");
            // The four ticks run above give sim=4, and load_probe names the step the host was
            // waiting in when the time ran out.
            EXPECT_NE(out.find("psxmorvek: netplay state barrier timeout sim=4 stall=load_probe lead="),
                      std::string::npos)
                << out;
        }
    }
}

TEST(NetplayTransfers, RequestsClampTheirSlot) {
    FakeClock clock;
    MatchPair p(limits(5000, 20000, 60000, 48));
    netplay_match_set_states(&p.host, &kFakeOps);
    netplay_match_set_states(&p.guest, &kFakeOps);
    // Slot 11 is filled on the host alone, so the clamped load at the end finds something there to
    // start from.
    g_match_fake[0] = FakeStates{"S-host", {{11, "S-eleven"}}};
    g_match_fake[1] = FakeStates{"S-host", {}};
    g_side = 0;
    // False hands the request back to the caller, as there is no running match yet to share the
    // save with.
    EXPECT_FALSE(netplay_match_request_save(&p.host, 1)) << "not running yet: the caller saves as usual";
    run(clock, p, 4, [] { return false; });
    // The run above left the index on the guest, and the host's request goes to the callbacks of
    // the side it names.
    g_side = 0;
    ASSERT_TRUE(netplay_match_request_save(&p.host, -5));
    // The slots run from 0 to 11: -5 becomes 0 here and 40 becomes 11 further down.
    EXPECT_EQ(p.host.xfer_slot, 0);
    // While a save is under way a second request reports true and is dropped. The slot stays 0, so
    // it cannot redirect the transfer already running.
    EXPECT_TRUE(netplay_match_request_load(&p.host, 40)) << "busy: taken and ignored";
    EXPECT_EQ(p.host.xfer_slot, 0);
    // The save has to be finished on both sides before the same load request can be taken up.
    run(clock, p, 1000,
        [&] { return p.host.xfer_stage == NETPLAY_XFER_IDLE && p.guest.xfer_stage == NETPLAY_XFER_IDLE; });
    g_side = 0;
    ASSERT_TRUE(netplay_match_request_load(&p.host, 40));
    EXPECT_EQ(p.host.xfer_slot, 11);
}

// The server's input relay in small: every datagram goes to every other
// endpoint it came from.
struct Relay {
    // Declared ahead of everything that dials it, so its port is open and known before a match
    // starts.
    nptest::LoopSocket sock;
    std::vector<sockaddr_in> heard;
    void pump() {
        uint8_t b[kMNetMaxDatagram];
        // Takes what is waiting and returns: with MSG_DONTWAIT an empty queue makes recvfrom fail
        // instead of blocking the test's single thread.
        for (;;) {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n =
                recvfrom(int(sock.sock), b, sizeof b, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
            if (n <= 0) return;
            bool known = false;
            // Endpoints are told apart by port alone, which is enough because they all live on the
            // loopback address.
            for (const sockaddr_in& a : heard) known = known || a.sin_port == from.sin_port;
            // The sender is learned before its datagram is passed on. The very first datagram goes
            // nowhere, as nobody else has been heard yet.
            if (!known) heard.push_back(from);
            for (const sockaddr_in& a : heard)
                if (a.sin_port != from.sin_port)
                    sendto(int(sock.sock), b, size_t(n), 0, reinterpret_cast<const sockaddr*>(&a), sizeof a);
        }
    }
};

// Host, guest and a spectator on relay slot 2, each talking to the relay alone.
struct Watched {
    // First member, so it is built before the matches are started and outlives their shutdown in
    // the destructor.
    Relay relay;
    NetplayMatch side[3]{};  // host, guest, spectator
    NetplayMatchLimits limits{};
    explicit Watched(const NetplayMatchLimits& l) : limits(l) {
        for (int i = 0; i < 3; ++i) {
            PsxNetplayConfig c;
            psx_netplay_config_defaults(&c);
            psx_netplay_copy_addr(c.bind, "127.0.0.1:0");
            psx_netplay_copy_addr(c.peer, relay.sock.endpoint().c_str());
            // The spectator holds no seat. Its place comes from relay slot 2, the first one past
            // the two seats; the local slot given here is just a filler.
            c.local_slot = i < 2 ? i : 0;
            c.spectator = i == 2;
            c.relay_slot = i == 2 ? 2 : 0;
            // Keeps the sides from talking directly, so each input and commit passes through the
            // relay.
            c.force_input_relay = 1;
            c.input_delay = 2;
            c.session_id = 0x119;
            char why[256];
            EXPECT_EQ(netplay_match_start(&side[i], &c, &limits, why, sizeof why), 0) << why;
            netplay_match_set_states(&side[i], &kFakeOps);
        }
    }
    ~Watched() {
        for (NetplayMatch& m : side) netplay_match_shutdown(&m);
    }
};

// Each side's frame digest: the machine before the load, or after it.
uint32_t frame_digest(bool loaded, uint32_t tick) { return (loaded ? 0x10AD0000u : 0xB0070000u) + tick; }

// Every side still in the match tries to admit, and commits each tick it
// admits with `digest`, until `done` holds or `rounds` ran out.
template <class Digest, class Done>
bool run_watched(FakeClock& clock, Watched& w, Digest digest, Done done, int rounds = 20000) {
    // Sides that have ended are skipped without stopping the others. The relay is pumped once a
    // round, after all three have had their turn, and the clock moves 1 ms.
    for (int i = 0; i < rounds && !done(); ++i) {
        for (int k = 0; k < 3; ++k) {
            g_side = k;
            NetplayMatch& m = w.side[k];
            PsxNetPad ports[2];
            // Admitting has already moved the match on, so the tick just admitted is `tick` - 1.
            // The digest is worked out after the try, when a load that completed in it is already
            // counted.
            if (m.active && netplay_match_try_admit(&m, nullptr, ports, nptest::now()) == 1)
                netplay_match_commit(&m, m.tick - 1, digest(k, m.tick - 1));
        }
        w.relay.pump();
        mnet_session_wait_recv(w.side[0].session, 0);
        clock.advance(1);
    }
    // Asks once more, so a condition met in the very last round still counts.
    return done();
}

// All of a tick's digests are in and agree.
bool agreed(const NetplayMatch& m, uint32_t tick, uint32_t digest) {
    // Commits sit in a ring indexed by tick modulo its size, so an entry may belong to an older or
    // a newer tick. Comparing the stored tick comes first for that reason.
    const NetplayCommit& c = m.commits[tick % kNetplayCommitRing];
    return c.tick == tick && c.has_local && c.has_remote && c.has_other && c.local == digest && c.remote == digest &&
           c.other == digest;
}

// The spectator enters the players' new epoch when it takes the load, and
// its own load applies later: the players' commits of the loaded machine
// that come meanwhile are kept for its own ticks after the load, never
// compared with its ticks before it. A tick that really differs after the
// load is still found.
TEST(NetplayTransfers, ASpectatorWhoseLoadAppliesLateComparesOnlyTheLoadedMachine) {
    const struct {
        const char* name;
        int differs;  // the spectator's tick after the load whose digest differs, -1 none
    } cases[] = {{"in step", -1}, {"parts at tick 3", 3}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        FakeClock clock;
        Watched w(limits(5000, 20000, 60000, 48));
        NetplayMatch& spectator = w.side[2];
        // All three hold the same slot 3, so no data has to travel and the only thing out of step
        // is when each load applies.
        for (FakeStates& f : g_match_fake) f = FakeStates{"S-host", {{3, "S-saved"}}};
        // Before a side's load tick 3 digests to 0xB0070003 and after it to 0x10AD0003, so
        // comparing ticks from the two epochs shows at once. The flipped low bit makes the
        // spectator's 0x10AD0002 in the second case.
        auto digest = [&](int side, uint32_t tick) {
            const bool loaded = w.side[side].loads_synced > 0;
            const uint32_t d = frame_digest(loaded, tick);
            return side == 2 && loaded && int(tick) == k.differs ? d ^ 1u : d;
        };
        ASSERT_TRUE(run_watched(clock, w, digest, [&] { return agreed(spectator, 8, frame_digest(false, 8)); }))
            << "the spectator follows the boot";
        // The spectator's load is held applying while the players load and run on.
        g_match_fake[2].hold = true;
        g_side = 0;
        ASSERT_TRUE(netplay_match_request_load(&w.side[0], 3));
        // Requiring both a synced load and a tick above 8 means the players have already run ticks
        // 0 to 8 of the new epoch, with their commits on the way to a spectator still in the old
        // one.
        ASSERT_TRUE(run_watched(clock, w, digest, [&] {
            return w.side[0].loads_synced && w.side[1].loads_synced && w.side[0].tick > 8 && w.side[1].tick > 8;
        }));
        ASSERT_EQ(spectator.xfer_stage, NETPLAY_XFER_LOAD_APPLYING) << "the spectator's load still applies";
        // Until the players' commit of the loaded tick 0 reached it.
        run_watched(clock, w, digest, [&] {
            const NetplayCommit& c = spectator.commits[0];
            return spectator.boot_mismatch || (c.has_remote && c.has_other && c.remote == frame_digest(true, 0));
        });
        EXPECT_EQ(spectator.boot_mismatch, 0)
            << "local " << std::hex << spectator.boot_local << ", remote " << spectator.boot_remote;
        g_match_fake[2].hold = false;
        ASSERT_TRUE(run_watched(clock, w, digest, [&] { return !spectator.active || spectator.tick > 8; }));
        // The result is ignored, since this condition is never met. The 200 rounds are there for
        // the commits still in flight, so late comparisons happen before the checks.
        run_watched(
            clock, w, digest, [] { return false; }, 200);
        EXPECT_EQ(spectator.boot_mismatch, 0);
        // The players sent these digests once, while the spectator was still loading, so this
        // passes only if they were kept for it.
        EXPECT_TRUE(agreed(spectator, 0, frame_digest(true, 0))) << "the loaded tick 0, the players' of the window";
        if (k.differs < 0) {
            EXPECT_EQ(spectator.diverged, 0) << "tick " << spectator.diverge_tick;
            EXPECT_TRUE(agreed(spectator, 8, frame_digest(true, 8)));
            EXPECT_EQ(spectator.end, NETPLAY_END_NONE) << netplay_end_tag(spectator.end);
        } else {
            EXPECT_EQ(spectator.diverged, 1);
            EXPECT_EQ(spectator.diverge_tick, uint32_t(k.differs));
            EXPECT_STREQ(netplay_end_tag(spectator.end), "netplay_desync");
        }
        // A spectator that parts from the match ends only its own. The players go on in both
        // cases.
        for (int s = 0; s < 2; ++s) EXPECT_EQ(w.side[s].end, NETPLAY_END_NONE) << netplay_end_tag(w.side[s].end);
    }
}

}  // namespace

namespace {

// The budget is the lead minus the delay, held between 0 and the cap: a lead of 12 with delay 2
// asks for 10 and gets 8, a lead of 7 gets 5, and 3 with delay 5 gets nothing. The cap has to be a
// whole number from 1 to 64; 65, 0 and 8x turn catch-up off instead of being clamped.
TEST(NetplayMatch, CatchUpRunsOnlyUnderAValidCapAndOnlyWhileBehind) {
    const struct {
        const char* cap;
        int32_t lead, delay;
        uint32_t budget;
    } rows[] = {
        {"65", 40, 2, 0}, {"0", 40, 2, 0}, {"8x", 40, 2, 0},   {"", 40, 2, 0}, {nullptr, 40, 2, 0}, {"-3", 40, 2, 0},
        {"8", 12, 2, 8},  {"8", 3, 5, 0},  {"64", 100, 0, 64}, {"8", 7, 2, 5}, {"8", 2, 2, 0},
    };
    for (const auto& r : rows)
        EXPECT_EQ(netplay_catchup_budget_for(r.cap, r.lead, r.delay), r.budget)
            << (r.cap ? r.cap : "(unset)") << " lead " << r.lead << " delay " << r.delay;
    EXPECT_EQ(psx_netplay_catchup_budget(), 0u) << "no match, no catch-up";
}

}  // namespace

namespace {

// What a start takes of its configuration, and what is left after shutdown.
TEST(NetplayMatch, TheStartClampsItsDelayAndSeatsAndShutdownLeavesNoMatch) {
    // The delay is clamped to 0..20, so 25 becomes 20 and -3 becomes 0. Seats run from 2 to 3, the
    // third only when the host spectates: 5 becomes 3 with it, and 3 becomes 2 without it. The
    // local slot is clamped after the seats, since slot 4 of two seats has to become 1.
    const struct {
        int delay, slots, host_spectates, local_slot;
        int want_delay, want_seats, want_slot;
    } rows[] = {
        {0, 2, 0, 0, 0, 2, 0},  {25, 2, 0, 0, 20, 2, 0},
        {-3, 2, 0, 0, 0, 2, 0}, {2, 3, 0, 0, 2, 2, 0},  // three seats without the host spectating: two
        {2, 3, 1, 0, 2, 3, 0},  {2, 5, 1, 2, 2, 3, 2},
        {2, 1, 1, 0, 2, 2, 0},  {2, 2, 0, 4, 2, 2, 1},  // a slot past the seats is the last seat
    };
    for (const auto& r : rows) {
        PsxNetplayConfig c;
        psx_netplay_config_defaults(&c);
        const std::string ep = "127.0.0.1:" + std::to_string(nptest::free_port());
        psx_netplay_copy_addr(c.bind, ep.c_str());
        c.input_delay = r.delay;
        c.slot_count = r.slots;
        c.host_spectates = r.host_spectates;
        c.local_slot = r.local_slot;
        NetplayMatch m{};
        const NetplayMatchLimits l = limits(1500, 20000, 60000, 48);
        char why[256];
        ASSERT_EQ(netplay_match_start(&m, &c, &l, why, sizeof why), 0) << why;
        // The clamped values are read from the match, which is where callers find what they really
        // got; the configuration only says what was asked.
        EXPECT_EQ(m.delay, r.want_delay) << r.delay;
        EXPECT_EQ(m.slot_count, r.want_seats) << r.slots << " asked, host spectates " << r.host_spectates;
        EXPECT_EQ(m.local_slot, r.want_slot) << r.local_slot;
        EXPECT_EQ(m.active, 1);
        netplay_match_shutdown(&m);
        EXPECT_EQ(m.session, nullptr);
        EXPECT_EQ(m.active, 0);
        netplay_match_shutdown(&m);  // twice is harmless
        PsxNetPad ports[2];
        const PsxNetPad local = pad(0xFFFF);
        EXPECT_EQ(netplay_match_try_admit(&m, &local, ports, 0), -1) << "no match to admit a tick of";
    }
}

// A spectator watches from its relay slot, which no seat may hold.
TEST(NetplayMatch, ASpectatorStartsOnlyFromARelaySlotNoSeatHolds) {
    // With two seats, slots 0 and 1 belong to players, so the first usable one is 2. The last is
    // 255, and 256 is refused.
    const struct { int relay_slot, want; } rows[] = {{2, 0}, {1, -1}, {0, -1}, {256, -1}, {255, 0}};
    for (const auto& r : rows) {
        PsxNetplayConfig c;
        psx_netplay_config_defaults(&c);
        const std::string ep = "127.0.0.1:" + std::to_string(nptest::free_port());
        psx_netplay_copy_addr(c.bind, ep.c_str());
        c.spectator = 1;
        c.relay_slot = r.relay_slot;
        NetplayMatch m{};
        const NetplayMatchLimits l = limits(1500, 20000, 60000, 48);
        char why[256];
        // The refusal goes to stderr, while the waiting and timeout messages checked above go to
        // stdout, so the capture has to match.
        testing::internal::CaptureStderr();
        EXPECT_EQ(netplay_match_start(&m, &c, &l, why, sizeof why), r.want) << r.relay_slot;
        const std::string err = testing::internal::GetCapturedStderr();
        if (r.want == 0) {
            EXPECT_EQ(m.local_slot, 2) << "a spectator's slot is the seat count";
            EXPECT_EQ(m.spectator, 1);
            EXPECT_TRUE(mnet_session_is_observer(m.session));
            EXPECT_EQ(netplay_match_local_port(&m), -1) << "a spectator plays no port";
        } else {
            EXPECT_EQ(m.session, nullptr);
            const std::string line = "psxmorvek: spectator without a usable relay slot (" +
                                     std::to_string(r.relay_slot) + ", seats=2) \u2014 refusing to start\n";
            EXPECT_NE(err.find(line), std::string::npos) << err;
        }
        // Called after a refused start as well, where there is no session to close.
        netplay_match_shutdown(&m);
    }
}

// The port each slot's pad goes on.
TEST(NetplayMatch, EachSlotsPadGoesOnThePortItDrives) {
    // Without a map slot N drives port N; when the host spectates, slot 0 drives none and the
    // others move down by one. A valid map replaces this rule but not the host's -1: with map {0,
    // 1, 0} the host still gets -1 and slots 1 and 2 get ports 1 and 0. A slot past the seats has
    // no port.
    const struct {
        const char* name;
        int seats, host_spectates, map_valid;
        int map[3];
        int want[3];
    } rows[] = {
        {"two_seats", 2, 0, 0, {0, 0, 0}, {0, 1, -1}},
        {"host_spectates_two_seats", 2, 1, 0, {0, 0, 0}, {-1, 0, -1}},
        {"host_spectates_three_seats", 3, 1, 0, {0, 0, 0}, {-1, 0, 1}},
        {"seat_map", 3, 1, 1, {0, 1, 0}, {-1, 1, 0}},
        {"seat_map_two_seats", 2, 0, 1, {1, 0, 0}, {1, 0, -1}},
    };
    for (const auto& r : rows) {
        // Filled in by hand and not started: the port lookup reads only these fields, so no socket
        // is needed and nothing has to be shut down.
        NetplayMatch m{};
        m.slot_count = r.seats;
        m.host_spectates = r.host_spectates;
        m.port_map_valid = r.map_valid;
        for (int i = 0; i < 3; ++i) m.port_of_slot[i] = r.map[i];
        for (int slot = 0; slot < 3; ++slot) EXPECT_EQ(netplay_match_port_of(&m, slot), r.want[slot]) << r.name;
        EXPECT_EQ(netplay_match_port_of(&m, 3), -1) << r.name;
        m.local_slot = 0;
        EXPECT_EQ(netplay_match_local_port(&m), r.want[0]) << r.name;
    }
}

// A start keeps a seat map only where it seats each player on a port of
// its own among the two, and never in rollback play.
TEST(NetplayMatch, AStartKeepsASeatMapOnlyWhenItFitsTheTwoPorts) {
    // In the three-seat row slots 0 and 2 both name port 0 and the map is still kept, because a
    // spectating host plays no port and only the players have to differ. The rollback row uses the
    // map that is kept in the first row, so it is the mode alone that drops it.
    const struct {
        const char* name;
        int host_spectates, slots, rollback;
        int map[3];
        int kept;
        const char* line;
    } rows[] = {
        {"two_seats_swapped", 0, 2, 0, {1, 0, 0}, 1, "psxmorvek: netplay slot->port map: 0->1 1->0\n"},
        {"three_seats", 1, 3, 0, {0, 1, 0}, 1, "psxmorvek: netplay slot->port map: 0->0 1->1 2->0\n"},
        {"a_player_past_the_ports",
         1,
         3,
         0,
         {0, 1, 2},
         0,
         "psxmorvek: netplay slot->port map not used: it puts a player past the two ports or two on one\n"},
        {"two_on_one_port", 0, 2, 0, {0, 0, 0}, 0, "map not used: it puts a player past"},
        {"rollback",
         0,
         2,
         1,
         {1, 0, 0},
         0,
         "psxmorvek: netplay slot->port map not used: a rollback match plays slot N on port N\n"},
    };
    for (const auto& r : rows) {
        PsxNetplayConfig c;
        psx_netplay_config_defaults(&c);
        const std::string ep = "127.0.0.1:" + std::to_string(nptest::free_port());
        psx_netplay_copy_addr(c.bind, ep.c_str());
        c.host_spectates = r.host_spectates;
        c.slot_count = r.slots;
        c.rollback = r.rollback;
        c.seat_map_valid = 1;
        for (int i = 0; i < 3; ++i) c.seat_of_slot[i] = r.map[i];
        NetplayMatch m{};
        const NetplayMatchLimits l = limits(1500, 20000, 60000, 48);
        char why[256];
        testing::internal::CaptureStderr();
        ASSERT_EQ(netplay_match_start(&m, &c, &l, why, sizeof why), 0) << why;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(m.port_map_valid, r.kept) << r.name;
        EXPECT_NE(err.find(r.line), std::string::npos) << r.name << "\n" << err;
        if (r.kept) {
            EXPECT_EQ(netplay_match_port_of(&m, 1), r.map[1]) << r.name;
        } else {
            // A dropped map does not stop the match. Slot 1 goes back to port 1, or to port 0 when
            // the host spectates.
            EXPECT_EQ(netplay_match_port_of(&m, 1), r.host_spectates ? 0 : 1) << r.name << ": the plain rule";
        }
        netplay_match_shutdown(&m);
    }
}

// The host spectating on its own port, two players dialling it: the host
// relays each player's datagrams to the other.
struct Trio {
    NetplayMatch seat[3]{};
    NetplayMatchLimits limits{};
    explicit Trio(const NetplayMatchLimits& l) : limits(l) {
        PsxNetplayConfig c[3];
        const std::string host_ep = "127.0.0.1:" + std::to_string(nptest::free_port());
        // The host comes first in the loop, so its port is open before the two players dial it.
        for (int i = 0; i < 3; ++i) {
            psx_netplay_config_defaults(&c[i]);
            c[i].local_slot = i;
            c[i].host_spectates = 1;
            c[i].slot_count = 3;
            c[i].session_id = 0x119;
            // Only the host needs a known port. It gets no peer address, as it learns the players'
            // from their datagrams.
            psx_netplay_copy_addr(c[i].bind, i ? "127.0.0.1:0" : host_ep.c_str());
            if (i) psx_netplay_copy_addr(c[i].peer, host_ep.c_str());
            char why[256];
            EXPECT_EQ(netplay_match_start(&seat[i], &c[i], &limits, why, sizeof why), 0) << why;
        }
    }
    ~Trio() {
        for (NetplayMatch& m : seat) netplay_match_shutdown(&m);
    }
    // Every seat to tick t + 1, each holding its buttons; each seat's ports.
    bool admit_all(uint32_t t, const uint16_t buttons[3], PsxNetPad ports[3][2]) {
        for (int i = 0; i < 4000; ++i) {
            bool all = true;
            for (int k = 0; k < 3; ++k) {
                // A seat that has admitted tick t is not tried again. This keeps the seats from
                // running ahead, and it keeps the pads of tick t in `ports` from being overwritten
                // by those of the next.
                if (seat[k].tick > t) continue;
                const PsxNetPad mine = pad(buttons[k]);
                const int r = netplay_match_try_admit(&seat[k], &mine, ports[k], nptest::now());
                if (r < 0) return false;
                // Waiting is only worth it when a seat that was tried is still short of input. If
                // all admitted, the loop can go straight on.
                all = all && r == 1;
            }
            if (seat[0].tick > t && seat[1].tick > t && seat[2].tick > t) return true;
            if (!all) mnet_session_wait_recv(seat[0].session, 1);
        }
        return false;
    }
    void pump() {
        // Several rounds are needed because the two players reach each other only through the
        // host: a commit goes from one player to the host and is passed on when the host is
        // pumped.
        for (int i = 0; i < 20; ++i)
            for (NetplayMatch& m : seat) {
                mnet_session_wait_recv(m.session, 1);
                mnet_session_pump(m.session);
                netplay_match_take_commits(&m);
            }
    }
};

TEST(NetplayMatch, AHostThatSpectatesSeatsTwoPlayersOnTheTwoPorts) {
    FakeClock clock;
    Trio trio(limits(5000, 20000, 60000, 48));
    for (const NetplayMatch& m : trio.seat) {
        EXPECT_EQ(m.slot_count, 3);
        // A peer index below zero marks an unused entry. With three seats the second one has to be
        // filled, or the two guests would not be compared with each other.
        EXPECT_EQ(m.peers[1] >= 0, true) << "each seat compares with both others";
    }
    const int kTicks = 12;
    for (int t = 0; t < kTicks; ++t) {
        // Slot 1 clears bit t and slot 2 bit t + 7, so at tick 2 the ports should show 0xFFFE and
        // 0xFF7F, the buttons of tick 0. The host holds 0xBFFF throughout, and that must turn up
        // on neither port.
        const uint16_t buttons[3] = {uint16_t(0xFFFF ^ 0x4000), uint16_t(0xFFFF ^ (1u << (t % 16))),
                                     uint16_t(0xFFFF ^ (1u << ((t + 7) % 16)))};
        PsxNetPad ports[3][2];
        ASSERT_TRUE(trio.admit_all(uint32_t(t), buttons, ports)) << "tick " << t;
        const uint16_t p1 = t < 2 ? 0xFFFF : uint16_t(0xFFFF ^ (1u << ((t - 2) % 16)));
        const uint16_t p2 = t < 2 ? 0xFFFF : uint16_t(0xFFFF ^ (1u << ((t - 2 + 7) % 16)));
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(ports[k][0].buttons, p1) << "seat " << k << " tick " << t << ": slot 1 drives port 1";
            EXPECT_EQ(ports[k][1].buttons, p2) << "seat " << k << " tick " << t << ": slot 2 drives port 2";
        }
        // The host held Cross throughout: past the delay's empty ticks the
        // wire carries its pad released.
        MNetInputRecord row{};
        // Reads the host's input record as a player received it. This shows that the button is
        // removed before sending and not merely ignored by the receivers.
        ASSERT_TRUE(mnet_session_peek_input(trio.seat[1].session, 0, uint32_t(t), &row)) << t;
        PsxNetPad host_pad{};
        std::memcpy(&host_pad, row.payload, sizeof host_pad);
        if (t >= 2) { EXPECT_EQ(host_pad.buttons, 0xFFFF) << "tick " << t; }
        for (NetplayMatch& m : trio.seat) EXPECT_EQ(netplay_match_commit(&m, uint32_t(t), 0xC0DE0000u + t), 0);
    }
    trio.pump();
    for (const NetplayMatch& m : trio.seat) EXPECT_FALSE(m.diverged);
    // Only the second guest's frame differs: every seat finds it, the
    // first guest against the second too.
    for (int k = 0; k < 3; ++k) netplay_match_commit(&trio.seat[k], kTicks, k == 2 ? 2u : 1u);
    trio.pump();
    for (int k = 0; k < 3; ++k) {
        EXPECT_TRUE(trio.seat[k].diverged) << "seat " << k;
        EXPECT_EQ(trio.seat[k].diverge_tick, uint32_t(kTicks)) << "seat " << k;
        EXPECT_EQ(trio.seat[k].diverge_remote, k == 2 ? 1u : 2u) << "seat " << k;
    }
    // The second guest ends first: its goodbye names another player's
    // divergence, not the host's.
    trio.seat[2].end = NETPLAY_END_DESYNC;
    // Set by hand before the shutdown, so that the goodbye carries the divergence and its tick.
    trio.seat[2].active = 0;
    netplay_match_shutdown(&trio.seat[2]);
    // The goodbye reaches the first guest through the host, so all seats are pumped until it has
    // come in.
    for (int i = 0; i < 50 && !mnet_session_bye_reason(trio.seat[1].session, nullptr); ++i) trio.pump();
    testing::internal::CaptureStdout();
    // The guest's own match had found the divergence too; the printed line comes from the peer's
    // goodbye, whose tick 12 is kTicks.
    EXPECT_EQ(netplay_match_peer_end(&trio.seat[1]), NETPLAY_END_DESYNC);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("psxmorvek: netplay the other player ended the match for a divergence at tick 12 that it could "
                       "not heal"),
              std::string::npos)
        << out;
}

// The program's start: a spectator without a usable relay slot or in a
// rollback match is refused, one with a relay slot goes on to the content
// identity (refused here), and a rollback match whose host spectates runs in
// delay-sync, said before anything else is checked.
TEST(NetplayMatch, TheProgramStartsOnlyASpectatorItCanCarryAndPlaysAHostThatSpectatesInDelaySync) {
    // The codes show how far a start came: -1 is a refused spectator and -5 a refused identity. A
    // row that expects -5 has therefore passed the spectator check, and the malformed identity
    // makes sure it goes no further than that.
    const struct {
        const char* name;
        int spectator, relay_slot, rollback, host_spectates;
        int want;
        const char* line;
    } rows[] = {
        {"spectator_on_a_seat", 1, 1, 0, 0, -1,
         "psxmorvek: spectator without a usable relay slot (1, seats=2) \u2014 refusing to start\n"},
        {"spectator_past_the_wire", 1, 256, 0, 0, -1,
         "psxmorvek: spectator without a usable relay slot (256, seats=2) \u2014 refusing to start\n"},
        {"spectator_of_a_rollback_match", 1, 2, 1, 0, -1,
         "psxmorvek: netplay refused: a spectator watches a delay-sync match only (the rollback engine plays two "
         "seats)\n"},
        {"spectator", 1, 2, 0, 0, -5,
         "psxmorvek: netplay refused: the match's content identity could not be agreed on\n"},
        {"rollback_with_the_host_spectating", 0, 0, 1, 1, -5,
         "psxmorvek: a match whose host spectates runs in delay-sync (rollback seats two)\n"},
    };
    for (const auto& r : rows) {
        PsxNetplayConfig c;
        psx_netplay_config_defaults(&c);
        c.enabled = 1;
        const std::string ep = "127.0.0.1:" + std::to_string(nptest::free_port());
        psx_netplay_copy_addr(c.bind, ep.c_str());
        c.spectator = r.spectator;
        c.relay_slot = r.relay_slot;
        c.rollback = r.rollback;
        c.host_spectates = r.host_spectates;
        // Bounded by the field's size and ended with a zero, so the fixed array holds a complete
        // string whatever its length.
        std::snprintf(c.content_identity, sizeof c.content_identity, "%s", "not an identity");
        testing::internal::CaptureStderr();
        EXPECT_EQ(psx_netplay_start(&c), r.want) << r.name;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(r.line), std::string::npos) << r.name << "\n" << err;
        // A refused start leaves no active match, and the shutdown below lets the next row begin
        // from the same state.
        EXPECT_EQ(psx_netplay_active(), 0) << r.name;
        psx_netplay_shutdown();
    }
}

// The program's one match: a content identity that is not 64 hex digits is
// refused before anything runs, and the accessors answer "no match" after.
TEST(NetplayMatch, AMalformedContentIdentityIsRefusedAtTheStart) {
    // The first is one digit short; the second has the right length but ends in a character that
    // is not a hex digit. Both have to fail in the same way.
    for (const std::string& identity : {std::string(63, 'a'), std::string(63, 'a') + "g"}) {
        PsxNetplayConfig c;
        psx_netplay_config_defaults(&c);
        c.enabled = 1;
        const std::string ep = "127.0.0.1:" + std::to_string(nptest::free_port());
        psx_netplay_copy_addr(c.bind, ep.c_str());
        std::snprintf(c.content_identity, sizeof c.content_identity, "%s", identity.c_str());
        testing::internal::CaptureStderr();
        EXPECT_EQ(psx_netplay_start(&c), -5) << identity;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("content identity could not be agreed on"), std::string::npos) << err;
        EXPECT_EQ(psx_netplay_active(), 0);
        // The accessors take no match argument and answer for the program's single one, so after a
        // refusal they have to report that there is none.
        EXPECT_EQ(psx_netplay_catchup_budget(), 0u);
        psx_netplay_shutdown();
        // The second call finds nothing left to close and must change nothing.
        psx_netplay_shutdown();
        EXPECT_EQ(psx_netplay_active(), 0);
    }
}

}  // namespace
