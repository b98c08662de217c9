// Sessions over loopback on an injected clock: the stall codes, the host's
// delay, observers, partly occupied matches, BYE, old epochs, delay changes
// and a long run through a bad link on both sides.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "netplay_test_support.h"
#include "transport/mnet_session_internal.h"

namespace {

using nptest::FakeClock;
using nptest::LoopSocket;
using nptest::pad_for;
using nptest::Player;
using nptest::StderrCapture;

constexpr uint32_t kSid = 0x5E55;

uint16_t port_of(const MNetSession* s) {
    sockaddr_in sa{};
    socklen_t sl = sizeof sa;
    getsockname(int(s->transport.socket), reinterpret_cast<sockaddr*>(&sa), &sl);
    return ntohs(sa.sin_port);
}

// A peer played by hand from a raw socket.
struct Raw {
    LoopSocket sock;
    uint16_t to = 0;
    uint8_t b[kMNetMaxDatagram];
    void send(int n) { sock.send_to(to, b, n); }
    void hello(uint8_t slot, uint8_t count, uint8_t delay) {
        send(mnet_proto_encode_hello(b, sizeof b, kMNetMagic, kSid, slot, count, delay));
    }
    void hello_caps(uint8_t slot, uint8_t count, uint8_t delay, uint32_t caps) {
        send(mnet_proto_encode_hello_caps(b, sizeof b, kMNetMagic, kSid, slot, count, delay, caps));
    }
    void ready(uint8_t slot) { send(mnet_proto_encode_ready(b, sizeof b, kMNetMagic, kSid, slot)); }
    void start() { send(mnet_proto_encode_start(b, sizeof b, kMNetMagic, kSid, 0)); }
    void input(uint8_t slot, uint16_t epoch, uint32_t from, uint32_t to_tick) {
        MNetInputRecord r[kMNetMaxInputEntries];
        int n = 0;
        for (uint32_t t = from; t <= to_tick; ++t) {
            r[n] = pad_for(slot, t);
            r[n].tick = t;
            ++n;
        }
        send(mnet_proto_encode_input(b, sizeof b, kMNetMagic, kSid, slot, epoch, 0, r, n));
    }
    // One entry and a tail that confirms `tick`.
    void input_tail(uint8_t slot, uint32_t tip, uint32_t tick, uint32_t digest) {
        MNetInputRecord r = pad_for(slot, tip);
        r.tick = tip;
        MNetInputTail tail{};
        tail.confirm_count = 1;
        tail.confirms[0][0] = tick;
        tail.confirms[0][1] = digest;
        send(mnet_proto_encode_input_tail(b, sizeof b, kMNetMagic, kSid, slot, 0, 0, &r, 1, nullptr, 0, &tail));
    }
    void confirm(uint8_t slot, uint16_t epoch, uint32_t tick, uint32_t digest) {
        send(mnet_proto_encode_input_confirm(b, sizeof b, kMNetMagic, kSid, slot, epoch, tick, digest));
    }
    void tagged(int n, uint16_t epoch = 0) { send(mnet_proto_tag_rb_epoch(b, n, sizeof b, epoch)); }
    // Waits for one datagram of `kind` and decodes it.
    bool expect(uint16_t kind, MNetMessage* m, int tries = 50) {
        uint8_t in[kMNetMaxDatagram];
        for (int i = 0; i < tries; ++i) {
            const int n = sock.recv(in, sizeof in, 20);
            if (n > 0 && mnet_proto_decode(in, n, kMNetMagic, m) == 0 && m->kind == kind) return true;
        }
        return false;
    }
    void drain() {
        uint8_t in[kMNetMaxDatagram];
        while (sock.recv(in, sizeof in, 0) > 0) {}
    }
};

void pump(MNetSession* s) {
    mnet_os_poll_recv(s->transport.socket, 20);
    mnet_session_pump(s);
}

MNetInputRecord neutral() { return MNetInputRecord{}; }

// A host started against a raw guest, linked and running.
struct HostAndRaw {
    FakeClock clock;
    Player host{2, 0, 2};
    Raw guest;
    HostAndRaw() {
        guest.to = 0;
        const std::string peer = guest.sock.endpoint();
        EXPECT_EQ(mnet_session_start_lan(host.s, "127.0.0.1:0", peer.c_str()), 0);
        guest.to = port_of(host.s);
    }
    // `caps`: the capability word the guest's HELLO announces (0: the plain HELLO).
    void link(uint32_t caps = 0) {
        if (caps) guest.hello_caps(1, 2, 2, caps);
        else guest.hello(1, 2, 2);
        guest.ready(1);
        pump(host.s);
        ASSERT_TRUE(mnet_session_is_running(host.s));
    }
    uint32_t digest(uint32_t tick) {
        MNetInputRecord row[2];
        row[0] = pad_for(0, tick);
        if (tick < 2) row[0] = neutral();
        row[1] = pad_for(1, tick);
        return nptest::row_digest(tick, row, 2);
    }
};

const char* const kStallNames[] = {"ok",     "not_running",      "state_xfer",        "sim_mismatch",
                                   "desync", "wait_local_input", "wait_remote_input", "wait_confirm"};

TEST(NetplaySession, EachStallCodeHasItsCause) {
    HostAndRaw t;
    EXPECT_EQ(mnet_session_try_admit(t.host.s, 0), 0);
    EXPECT_EQ(t.host.s->st.code, 1u);
    t.link();
    MNetMessage m;
    EXPECT_TRUE(t.guest.expect(MNET_START, &m));

    struct Step {
        const char* what;
        std::function<void()> act;
        uint32_t tick;
        int admitted;
        uint32_t code;
    };
    const Step steps[] = {
        {"no remote input", [] {}, 0, 0, 6},
        {"inputs in, no confirm", [&] { t.guest.input(1, 0, 0, 4); }, 0, 0, 7},
        {"confirmed", [&] { t.guest.confirm(1, 0, 0, t.digest(0)); }, 0, 1, 0},
        {"a tick that is not the sim tick", [] {}, 5, 0, 3},
        {"a wrong digest", [&] { t.guest.confirm(1, 0, 1, t.digest(1) ^ 1); }, 1, 0, 4},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.act();
        pump(t.host.s);
        t.clock.advance(5);
        const int got = mnet_session_try_admit(t.host.s, s.tick);
        EXPECT_EQ(got, s.admitted);
        EXPECT_EQ(t.host.s->st.code, s.code);
        EXPECT_STREQ(mnet_admit_stall_name(int(t.host.s->st.code)), kStallNames[s.code]);
        if (got) mnet_session_advance(t.host.s);
    }
    uint32_t tick = 0, local = 0, remote = 0;
    ASSERT_EQ(mnet_session_input_desync(t.host.s, &tick, &local, &remote), 1);
    EXPECT_EQ(tick, 1u);
    EXPECT_EQ(remote, t.digest(1) ^ 1);

    // A hard resync clears the desync and raises the epoch; input of the old
    // epoch is ignored even for a wanted tick, and the local tip is empty.
    mnet_session_hard_resync(t.host.s);
    EXPECT_EQ(t.host.s->epoch, 1);
    t.guest.input(1, 0, 0, 4);
    pump(t.host.s);
    MNetInputRecord r;
    EXPECT_EQ(mnet_session_peek_remote_input(t.host.s, 1, 0, &r), 0);
    EXPECT_EQ(mnet_session_try_admit(t.host.s, 0), 0);
    EXPECT_EQ(t.host.s->st.code, 5u);
    t.guest.input(1, 1, 0, 4);
    pump(t.host.s);
    EXPECT_EQ(mnet_session_peek_remote_input(t.host.s, 1, 0, &r), 1);

    // A transfer in flight holds admission.
    const uint8_t blob[10] = {1};
    ASSERT_EQ(mnet_session_state_begin(t.host.s, 0, 0, blob, sizeof blob), 0);
    EXPECT_EQ(mnet_session_try_admit(t.host.s, 0), 0);
    EXPECT_EQ(t.host.s->st.code, 2u);
    EXPECT_GE(t.host.s->st.episodes, 2u);
    EXPECT_STREQ(mnet_admit_stall_name(8), "unknown");
}

// One pump reads at most 64 datagrams, so a flood cannot hold a frame; while
// a transfer runs it reads more (up to 512), so bursts of chunks keep up.
TEST(NetplaySession, APumpReadsAtMostSixtyFourDatagramsAndMoreWhileATransferRuns) {
    HostAndRaw t;
    t.link();
    t.guest.drain();
    auto flood_and_pump = [&](int n) {
        const uint32_t before = t.host.s->st.datagrams;
        for (int i = 0; i < n; ++i) t.guest.ready(1);
        usleep(20000);
        mnet_session_pump(t.host.s);
        t.guest.drain();
        return t.host.s->st.datagrams - before;
    };
    EXPECT_EQ(flood_and_pump(100), 64u);
    EXPECT_EQ(flood_and_pump(0), 36u);
    const uint8_t blob[10] = {1};
    ASSERT_EQ(mnet_session_state_begin(t.host.s, 0, 0, blob, sizeof blob), 0);
    EXPECT_EQ(flood_and_pump(300), 300u);
}

// Our confirms go out again only from the tick the peer's INPUT last asked
// for (its tip less the delay); an ask that stops moving for 40 ms brings the
// whole window back, so a confirm lost under a wrong guess is still repaired.
TEST(NetplaySession, ConfirmsAreResentFromTheTickThePeerAsksFor) {
    HostAndRaw t;
    t.link();
    auto resent = [&] {
        t.guest.drain();
        t.clock.advance(4);
        t.host.frame();
        std::string ticks;
        MNetMessage m;
        uint8_t in[kMNetMaxDatagram];
        for (int n; (n = t.guest.sock.recv(in, sizeof in, 20)) > 0;)
            if (mnet_proto_decode(in, n, kMNetMagic, &m) == 0 && m.kind == MNET_INPUT_CONFIRM)
                ticks += std::to_string(m.confirm_tick) + " ";
        return ticks;
    };
    struct Step {
        const char* what;
        uint32_t tip;  // the guest's INPUT tip, 0: none sent
        uint64_t idle_ms;
        const char* ticks;
    };
    const Step steps[] = {
        {"the guest asks for tick 0", 2, 0, "0 1 2 "},
        {"again, a few ms on", 0, 0, "0 1 2 "},
        {"the guest asks for tick 2", 4, 0, "2 "},
        {"its ask held 40 ms", 0, 40, "0 1 2 "},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        if (s.tip) {
            t.guest.input(1, 0, 0, s.tip);
            pump(t.host.s);
        }
        t.clock.advance(s.idle_ms);
        EXPECT_EQ(resent(), s.ticks);
    }
    EXPECT_EQ(mnet_session_sim_tick(t.host.s), 0u);
}

// The INPUT acknowledges the highest tick up to which every tick came: a
// bundle split over two datagrams whose first was lost must be sent again,
// not taken as held because a later tick was.
TEST(NetplaySession, TheInputAcknowledgesTheHighestTickWithNoneMissingBelowIt) {
    HostAndRaw t;
    t.link();
    auto acked = [&] {
        t.guest.drain();
        t.clock.advance(8);
        t.host.frame();
        MNetMessage m;
        int64_t ack = -1;
        uint8_t in[kMNetMaxDatagram];
        for (int n; (n = t.guest.sock.recv(in, sizeof in, 20)) > 0;)
            if (mnet_proto_decode(in, n, kMNetMagic, &m) == 0 && m.kind == MNET_INPUT) ack = m.ack_tick;
        return ack;
    };
    struct Step {
        const char* what;
        uint32_t from, to;  // the guest's ticks sent
        int64_t ack;
    };
    const Step steps[] = {
        {"ticks 0..3", 0, 3, 3},
        {"6..9 with 4 and 5 lost", 6, 9, 3},
        {"the lost ones come", 4, 5, 9},
        {"and on", 10, 11, 11},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        t.guest.input(1, 0, s.from, s.to);
        pump(t.host.s);
        EXPECT_EQ(acked(), s.ack);
    }
}

// Row confirms and frame commits ride the INPUT only to a peer whose HELLO
// announced the tail; a peer of the plain form gets them as datagrams of
// their own, and a peer's tail confirms as INPUT_CONFIRM would.
TEST(NetplaySession, ConfirmsAndCommitsRideTheInputOnlyForAPeerThatTakesTheTail) {
    for (const bool takes : {false, true}) {
        SCOPED_TRACE(takes ? "a peer that takes the tail" : "a peer of the plain form");
        HostAndRaw t;
        t.link(takes ? kMNetCapInputTail : 0);
        t.guest.input(1, 0, 0, 4);
        pump(t.host.s);
        t.guest.drain();
        // What the host's next try sends, and what rode its INPUT.
        struct Seen {
            std::string confirms, commits, tail_confirms, tail_commits;
        };
        auto sent = [&](bool commit) {
            if (commit) { EXPECT_EQ(mnet_session_queue_rb_frame_commit(t.host.s, 0, 0xC0DE), 0); }
            t.clock.advance(10);
            mnet_session_pump(t.host.s);
            EXPECT_EQ(mnet_session_try_admit(t.host.s, 0), 0);
            Seen seen;
            MNetMessage m;
            uint8_t in[kMNetMaxDatagram];
            for (int n; (n = t.guest.sock.recv(in, sizeof in, 20)) > 0;) {
                if (mnet_proto_decode(in, n, kMNetMagic, &m) != 0) continue;
                if (m.kind == MNET_INPUT_CONFIRM) seen.confirms += std::to_string(m.confirm_tick) + " ";
                if (m.kind == MNET_RB_FRAME_COMMIT) seen.commits += std::to_string(m.rb_words[0]) + " ";
                for (int i = 0; m.kind == MNET_INPUT && i < m.tail.confirm_count; ++i)
                    seen.tail_confirms += std::to_string(m.tail.confirms[i][0]) + " ";
                for (int i = 0; m.kind == MNET_INPUT && i < m.tail.commit_count; ++i)
                    seen.tail_commits += std::to_string(m.tail.commits[i][0]) + " ";
            }
            return seen;
        };
        const Seen first = sent(false);
        EXPECT_EQ(first.confirms, takes ? "" : "2 0 ");
        EXPECT_EQ(first.tail_confirms, takes ? "2 0 " : "");
        const Seen second = sent(true);
        EXPECT_EQ(second.commits, takes ? "" : "0 ");
        EXPECT_EQ(second.tail_commits, takes ? "0 " : "");
        EXPECT_EQ(t.host.s->tail_ok, takes ? 1 : 0);
        // The guest's own confirm of tick 0, in a tail or on its own.
        if (takes) t.guest.input_tail(1, 5, 0, t.digest(0));
        else t.guest.confirm(1, 0, 0, t.digest(0));
        pump(t.host.s);
        EXPECT_EQ(mnet_session_try_admit(t.host.s, 0), 1);
        MNetSessionStats st;
        mnet_session_get_stats(t.host.s, &st);
        EXPECT_EQ(st.input_tail, takes ? 1 : 0);
        EXPECT_EQ(st.tails_received, takes ? 1u : 0u);
        EXPECT_EQ(st.tails_sent > 0, takes);
    }
}

TEST(NetplaySession, AGuestTakesTheHostsDelayUntilItRunsPastTickZero) {
    FakeClock clock;
    Player guest(2, 1, 2);
    Raw host;
    ASSERT_EQ(mnet_session_start_lan(guest.s, "127.0.0.1:0", host.sock.endpoint().c_str()), 0);
    host.to = port_of(guest.s);
    StderrCapture err;
    host.hello(0, 2, 5);
    pump(guest.s);
    EXPECT_EQ(mnet_session_committed_delay(guest.s), 5);
    MNetInputRecord r;
    EXPECT_EQ(mnet_session_peek_input(guest.s, 1, 4, &r), 1);
    EXPECT_EQ(r.len, 0);
    host.hello(0, 3, 9);  // another slot count: not for this match
    pump(guest.s);
    EXPECT_EQ(mnet_session_committed_delay(guest.s), 5);
    host.start();
    pump(guest.s);
    ASSERT_TRUE(mnet_session_is_running(guest.s));
    host.hello(0, 2, 7);
    pump(guest.s);
    EXPECT_EQ(mnet_session_committed_delay(guest.s), 7);
    mnet_session_set_sim_tick(guest.s, 10);
    host.hello(0, 2, 9);
    pump(guest.s);
    host.hello(0, 2, 9);
    pump(guest.s);
    EXPECT_EQ(mnet_session_committed_delay(guest.s), 7);
    const std::string text = err.text();
    const std::string line = "morvek-net: HELLO delay mismatch local=7 peer=9 after RUNNING — not adopting\n";
    ASSERT_NE(text.find(line), std::string::npos);
    EXPECT_EQ(text.find(line, text.find(line) + 1), std::string::npos);
}

TEST(NetplaySession, AnotherWireVersionNeverLinks) {
    FakeClock clock;
    Player guest(2, 1, 2);
    Raw host;
    ASSERT_EQ(mnet_session_start_lan(guest.s, "127.0.0.1:0", host.sock.endpoint().c_str()), 0);
    host.to = port_of(guest.s);
    StderrCapture err;
    const int n = mnet_proto_encode_hello(host.b, sizeof host.b, kMNetMagic, kSid, 0, 2, 2);
    host.b[13] = 4;
    const uint32_t h = mnet_proto_checksum(host.b, 14);
    std::memcpy(host.b + 14, &h, 4);
    host.send(n);
    pump(guest.s);
    EXPECT_EQ(guest.s->state, 1);
    EXPECT_EQ(mnet_session_peer_wire_version_mismatch(guest.s), 4);
    EXPECT_NE(err.text().find("morvek-net: peer slot 0 speaks wire version 4, this build 3 — not linking"),
              std::string::npos);
}

// The session id keeps strangers out: a guest of another match, though it
// came first, neither links nor takes the host's learnt peer, and the guest
// of this match links after it.
TEST(NetplaySession, AGuestOfAnotherSessionIdNeverLinks) {
    FakeClock clock;
    Player host(2, 0, 2), stranger(2, 1, 2, 0, kSid + 1), guest(2, 1, 2);
    ASSERT_EQ(mnet_session_start_lan(host.s, "127.0.0.1:0", nullptr), 0);
    const std::string at = "127.0.0.1:" + std::to_string(port_of(host.s));
    ASSERT_EQ(mnet_session_start_lan(stranger.s, "127.0.0.1:0", at.c_str()), 0);
    for (int i = 0; i < 300; ++i) {
        mnet_os_poll_recv(host.s->transport.socket, 1);
        host.frame();
        stranger.frame();
        clock.advance(5);
    }
    EXPECT_FALSE(mnet_session_is_running(host.s));
    EXPECT_FALSE(mnet_session_is_running(stranger.s));
    EXPECT_EQ(stranger.published, 0u);
    ASSERT_EQ(mnet_session_start_lan(guest.s, "127.0.0.1:0", at.c_str()), 0);
    for (int i = 0; i < 2000 && guest.published < 20; ++i) {
        mnet_os_poll_recv(host.s->transport.socket, 1);
        host.frame();
        guest.frame();
        stranger.frame();
        clock.advance(1);
    }
    EXPECT_GE(guest.published, 20u);
    EXPECT_GE(host.published, 20u);
    EXPECT_FALSE(mnet_session_is_running(stranger.s));
}

// Runs every player's frame until each has published `ticks` rows.
void run(std::initializer_list<Player*> players, FakeClock& clock, uint32_t ticks, uint64_t step_ms = 1,
         int limit = 200000) {
    for (int i = 0; i < limit; ++i) {
        bool all = true;
        for (Player* p : players) {
            p->frame();
            if (p->published < ticks) all = false;
        }
        if (all) return;
        clock.advance(step_ms);
    }
    ADD_FAILURE() << "ran out of frames";
}

TEST(NetplaySession, AnObserverWatchesWithoutBeingWaitedFor) {
    FakeClock clock;
    Player host(2, 0, 2), guest(2, 1, 2), watcher(2, 2, 2);
    ASSERT_EQ(mnet_session_start_lan_hub(host.s, "127.0.0.1:0"), 0);
    const std::string hub = "127.0.0.1:" + std::to_string(port_of(host.s));
    ASSERT_EQ(mnet_session_start_lan(guest.s, "127.0.0.1:0", hub.c_str()), 0);
    ASSERT_EQ(mnet_session_start_lan(watcher.s, "127.0.0.1:0", hub.c_str()), 0);
    EXPECT_EQ(mnet_session_is_observer(watcher.s), 1);
    run({&host, &guest, &watcher}, clock, 50);
    EXPECT_EQ(watcher.samples, 0);
    EXPECT_EQ(watcher.s->st.bundles, 0u);
    EXPECT_GE(watcher.published, 50u);
    // The watcher saw what the players played, row for row.
    Player* both[] = {&host, &guest};
    for (Player* p : both) EXPECT_GE(p->published, 50u);
    EXPECT_EQ(host.last_count, 2);
}

// A watcher that stood still while the players ran on takes what they sent
// meanwhile (sent a few times each, never again) and follows them; its BYE
// ends neither seat's match.
TEST(NetplaySession, AWatcherLeftBehindCatchesUpAndItsLeavingEndsNoSeat) {
    FakeClock clock;
    Player host(2, 0, 2), guest(2, 1, 2), watcher(2, 2, 2);
    ASSERT_EQ(mnet_session_start_lan_hub(host.s, "127.0.0.1:0"), 0);
    const std::string hub = "127.0.0.1:" + std::to_string(port_of(host.s));
    ASSERT_EQ(mnet_session_start_lan(guest.s, "127.0.0.1:0", hub.c_str()), 0);
    ASSERT_EQ(mnet_session_start_lan(watcher.s, "127.0.0.1:0", hub.c_str()), 0);
    run({&host, &guest, &watcher}, clock, 10);
    const uint32_t stood = watcher.published;
    run({&host, &guest}, clock, stood + 60);
    const uint32_t players = std::min(host.published, guest.published);
    run({&watcher}, clock, players - 2, 1, 20000);
    EXPECT_GE(watcher.published, players - 2) << "stood at " << stood;
    ASSERT_EQ(mnet_session_send_bye(watcher.s), 0);
    run({&host, &guest}, clock, players + 20);
    EXPECT_EQ(mnet_session_peer_disconnected(host.s, 0), 0);
    EXPECT_EQ(mnet_session_peer_disconnected(guest.s, 0), 0);
    EXPECT_EQ(host.digest_hex(), guest.digest_hex());
}

// A watcher counts as following while it gets the match's start: one first
// heard in the seats' first ticks (its HELLO came just after they began) for
// a while from then, like one heard before them; one first heard far into
// the match only while it is heard lately.
TEST(NetplaySession, AWatcherHeardInTheFirstTicksCountsAsFollowingThroughTheStart) {
    struct Case {
        const char* name;
        uint32_t ticks_before;  // the seats' ticks before the watcher starts
        int at_3s, at_6s;  // following 3 s and 6 s after it was heard
    } const cases[] = {{"heard_in_the_first_ticks", 3, 1, 0}, {"heard_far_into_the_match", 100, 0, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        FakeClock clock;
        Player host(2, 0, 2), guest(2, 1, 2), watcher(2, 2, 2);
        ASSERT_EQ(mnet_session_start_lan_hub(host.s, "127.0.0.1:0"), 0);
        const std::string hub = "127.0.0.1:" + std::to_string(port_of(host.s));
        ASSERT_EQ(mnet_session_start_lan(guest.s, "127.0.0.1:0", hub.c_str()), 0);
        run({&host, &guest}, clock, k.ticks_before);
        ASSERT_EQ(mnet_session_watcher_following(host.s), 0);
        ASSERT_EQ(mnet_session_start_lan(watcher.s, "127.0.0.1:0", hub.c_str()), 0);
        for (int i = 0; i < 200 && !mnet_session_watcher_following(host.s) && !host.s->watcher_at; ++i) {
            mnet_os_poll_recv(host.s->transport.socket, 1);
            for (Player* p : {&host, &guest, &watcher}) p->frame();
            clock.advance(1);
        }
        ASSERT_NE(host.s->watcher_at, 0u) << "the host never heard the watcher";
        const uint64_t heard = host.s->watcher_at;
        auto following_at = [&](uint64_t ms) {
            while (nptest::now() < heard + ms) {
                for (Player* p : {&host, &guest, &watcher}) p->frame();
                clock.advance(10);
            }
            return mnet_session_watcher_following(host.s);
        };
        EXPECT_EQ(following_at(3000), k.at_3s);
        EXPECT_EQ(following_at(6000), k.at_6s);
    }
}

TEST(NetplaySession, AnUnoccupiedSlotIsNeutralAndNotWaitedFor) {
    FakeClock clock;
    Player host(3, 0, 2, 0b101), guest(3, 2, 2, 0b101);
    ASSERT_EQ(mnet_session_start_lan_hub(host.s, "127.0.0.1:0"), 0);
    const std::string hub = "127.0.0.1:" + std::to_string(port_of(host.s));
    ASSERT_EQ(mnet_session_start_lan(guest.s, "127.0.0.1:0", hub.c_str()), 0);
    run({&host, &guest}, clock, 40);
    EXPECT_EQ(host.digest_hex(), guest.digest_hex());
    EXPECT_EQ(host.last_count, 3);
    EXPECT_EQ(host.last_row[1].len, 0);
    EXPECT_EQ(host.last_row[2].len, 8);
    EXPECT_EQ(std::memcmp(host.last_row[2].payload, pad_for(2, host.last_published - 2).payload, 8), 0);
    // The three-slot ack block told the host what the guest holds of it.
    EXPECT_EQ(host.s->peer_ack_known[2], 1);
    EXPECT_EQ(host.s->peer_ack_known[1], 0);

    // Three BYEs, one gone bit.
    EXPECT_EQ(mnet_session_peer_disconnected(host.s, 0), 0);
    ASSERT_EQ(mnet_session_send_bye(guest.s), 0);
    pump(host.s);
    EXPECT_EQ(mnet_session_peer_gone_mask(host.s), 0b100u);
    EXPECT_EQ(mnet_session_peer_disconnected(host.s, 0), 1);
    EXPECT_EQ(mnet_session_peer_gone(host.s, 2), 1);
}

TEST(NetplaySession, DelayChangesAreClampedAndScheduled) {
    FakeClock clock;
    Player host(2, 0, 3), guest(2, 1, 3);
    ASSERT_EQ(mnet_session_start_lan(host.s, "127.0.0.1:0", nullptr), 0);
    const std::string to = "127.0.0.1:" + std::to_string(port_of(host.s));
    ASSERT_EQ(mnet_session_start_lan(guest.s, "127.0.0.1:0", to.c_str()), 0);
    run({&host, &guest}, clock, 10);
    EXPECT_EQ(mnet_session_request_delay_change(host.s, 3), 0);
    const uint32_t sim = mnet_session_sim_tick(host.s);
    ASSERT_EQ(mnet_session_request_delay_change(host.s, 25), 1);
    EXPECT_EQ(host.s->delay_change.delay, 20);
    EXPECT_EQ(host.s->delay_change.tick, sim + 2 * 3 + 8);
    pump(guest.s);
    EXPECT_EQ(guest.s->delay_change.pending, 1);
    EXPECT_EQ(guest.s->delay_change.delay, 20);
    run({&host, &guest}, clock, sim + 40);
    EXPECT_EQ(mnet_session_committed_delay(host.s), 20);
    EXPECT_EQ(mnet_session_committed_delay(guest.s), 20);
    EXPECT_EQ(host.digest_hex(), guest.digest_hex());
}

// A delay change whose every sync before its tick was lost arrives late: a
// longer delay still gives the ticks it opens their pad, so admission does
// not wait on its own input for good.
TEST(NetplaySession, ALateLongerDelayFillsTheTicksItOpens) {
    HostAndRaw t;
    t.link();
    ASSERT_EQ(t.host.s->delay, 2);
    ASSERT_EQ(mnet_session_sim_tick(t.host.s), 0u);
    t.guest.send(mnet_proto_encode_delay_sync(t.guest.b, sizeof t.guest.b, kMNetMagic, kSid, 5, 0));
    pump(t.host.s);
    EXPECT_EQ(t.host.s->delay, 5);
    EXPECT_EQ(t.host.s->delay_change.pending, 0);
    for (uint32_t k = 0; k < 5; ++k) EXPECT_NE(mnet_ring_get(&t.host.s->local, k, nullptr), 0) << "tick " << k;
}

TEST(NetplaySession, TwentyThousandTicksThroughABadLinkPublishTheSameRows) {
    // Both sides with the tail, and a guest of the plain form.
    for (const bool plain_guest : {false, true}) {
        SCOPED_TRACE(plain_guest ? "plain guest" : "both take the tail");
        FakeClock clock;
        nptest::sim_settings("60", nullptr, "20", "7");
        StderrCapture err;
        {
            Player host(2, 0, 12), guest(2, 1, 12);
            guest.s->plain = plain_guest ? 1 : 0;
            ASSERT_EQ(mnet_session_start_lan(host.s, "127.0.0.1:0", nullptr), 0);
            const std::string to = "127.0.0.1:" + std::to_string(port_of(host.s));
            ASSERT_EQ(mnet_session_start_lan(guest.s, "127.0.0.1:0", to.c_str()), 0);
            // A 60 Hz host's frames: each resends what the link lost.
            run({&host, &guest}, clock, 20000, 16, 2000000);
            // Compare the same span: the one ahead may have published a few more.
            while (host.published > guest.published) guest.frame(), clock.advance(2);
            while (guest.published > host.published) host.frame(), clock.advance(2);
            EXPECT_EQ(host.published, guest.published);
            EXPECT_EQ(host.digest_hex(), guest.digest_hex());
            EXPECT_EQ(mnet_session_input_desync(host.s, nullptr, nullptr, nullptr), 0);
            ASSERT_NE(host.s->transport.sim, nullptr);
            ASSERT_NE(guest.s->transport.sim, nullptr);
            EXPECT_EQ(host.s->tails_sent > 0, !plain_guest);
            EXPECT_EQ(guest.s->tails_sent > 0, !plain_guest);
        }
        nptest::sim_settings(nullptr, nullptr, nullptr, nullptr);
        const std::string text = err.text();
        EXPECT_NE(text.find("+60ms recv delay, +/-0ms jitter, 20% loss"), std::string::npos);
        EXPECT_NE(text.find("mnet: link simulator released — held="), std::string::npos);
    }
}

}  // namespace

// A session moved past ticks it never sampled (its tick set while admission
// failed before the sample) samples each of them at its next admission, as
// of the tick each was due, and sends them: otherwise neither machine could
// ever admit them.
TEST(NetplaySession, TicksTheSessionPassedUnsampledAreSampledAndSent) {
    HostAndRaw t;
    t.link();
    ASSERT_EQ(t.host.s->delay, 2);
    StderrCapture err;
    mnet_session_set_sim_tick(t.host.s, 10);
    t.guest.drain();
    EXPECT_EQ(mnet_session_try_admit(t.host.s, 10), 0);
    for (uint32_t k = 10; k <= 12; ++k) {
        MNetInputRecord r{};
        ASSERT_NE(mnet_ring_get(&t.host.s->local, k, &r), 0) << "tick " << k;
        const MNetInputRecord due = pad_for(0, k - 2);
        EXPECT_EQ(r.len, due.len);
        EXPECT_EQ(std::memcmp(r.payload, due.payload, due.len), 0) << "tick " << k;
    }
    EXPECT_NE(err.text().find("morvek-net: 2 local input tick(s) from 10 had no sample at tick 10 — sampled now\n"),
              std::string::npos);
    MNetMessage m;
    ASSERT_TRUE(t.guest.expect(MNET_INPUT, &m));
    bool sent[3] = {};
    for (int i = 0; i < m.record_count; ++i)
        if (m.records[i].tick >= 10 && m.records[i].tick <= 12) sent[m.records[i].tick - 10] = true;
    EXPECT_TRUE(sent[0] && sent[1] && sent[2]);
    // Once sampled, nothing is sampled again.
    StderrCapture again;
    mnet_session_try_admit(t.host.s, 10);
    EXPECT_EQ(again.text().find("had no sample"), std::string::npos);
}
