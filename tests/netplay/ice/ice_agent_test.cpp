// The ICE agent over the scripted library: signalling, the relay-only strip,
// the queues and the restarts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ice_fake.h"
#include "mnet_ice.h"

namespace {

// Drives the ICE agent through a fake library, so no network is needed. Inside an ice_fake::Scope
// a test creates agents with Emitted::emit as their callback, pushes remote signals in and raises
// library events on the fake. Emitted keeps the outgoing signals in order, and mnet_ice_agent_poll
// passes queued candidates on to it. Library agents appear in ice_fake::all() in order of
// creation, and a restart adds another, so last() changes meaning after one.
struct Emitted {
    std::vector<MNetIceSignal> signals;
    // The signal is copied, so it stays readable after the callback returns. user must point to an
    // Emitted that lives as long as the agent may still emit.
    static void emit(const MNetIceSignal* s, void* user) { static_cast<Emitted*>(user)->signals.push_back(*s); }
};

// Types as used in these tests: 1 is the agent's own description, 2 the peer's, 3 a local
// candidate, 4 a remote one, 5 the end of candidates and 6 a role with its value in flag. Text
// that is too long is cut to the array.
MNetIceSignal signal_of(int type, const std::string& text, uint8_t flag = 0) {
    MNetIceSignal s{};
    s.type = type;
    s.flag = flag;
    s.slot = 255;
    std::snprintf(s.text, sizeof s.text, "%s", text.c_str());
    return s;
}

int push(MNetIceAgent* a, int type, const std::string& text, uint8_t flag = 0) {
    const MNetIceSignal s = signal_of(type, text, flag);
    return mnet_ice_agent_push_signal(a, &s);
}

// A null turn_host means the agent has no TURN server, and then it cannot fall back to relay.
MNetIceConfig config(bool controlling, bool turn, bool relay = false) {
    MNetIceConfig c{};
    c.stun_host = "127.0.0.1";
    c.turn_host = turn ? "127.0.0.1" : nullptr;
    c.turn_user = turn ? "u" : nullptr;
    c.turn_password = turn ? "p" : nullptr;
    c.controlling = controlling;
    c.force_relay = relay;
    return c;
}

const char* const kHost = "a=candidate:1 1 UDP 2130706431 192.168.1.5 5000 typ host";
const char* const kSrflx = "a=candidate:2 1 UDP 1694498815 203.0.113.7 6000 typ srflx raddr 192.168.1.5 rport 5000";
const char* const kRelay = "a=candidate:3 1 UDP 16777215 198.51.100.9 7000 typ relay raddr 203.0.113.7 rport 6000";

}  // namespace

TEST(IceAgent, RelayOnlyStripKeepsEveryLineButNonRelayCandidates) {
    struct Row {
        std::string in, out;
        int result;
    };
    const std::string big(4090, 'x');
    // Line ends come out as one newline: a carriage return is dropped, and a last line without an
    // end gains one, so "end" becomes "end\n". Leading blanks are kept and do not stop a line from
    // being seen as a candidate.
    const Row rows[] = {
        {"v=0\r\na=ice-ufrag:u\r\n" + std::string(kHost) + "\r\n" + kSrflx + "\n" + kRelay + "\n",
         "v=0\na=ice-ufrag:u\n" + std::string(kRelay) + "\n", 0},
        {"  candidate:1 1 UDP 1 10.0.0.1 1 typ host\n\tcandidate:2 1 UDP 1 1.2.3.4 1 typ relay\nend",
         "\tcandidate:2 1 UDP 1 1.2.3.4 1 typ relay\nend\n", 0},
        {"", "", 0},
        {big + "\n", big + "\n", 0},
        {big + "\n" + kHost + "\n", big + "\n", 0},  // what is stripped does not count
    };
    for (const Row& r : rows) {
        char out[8192];
        const int got = mnet_ice_strip_non_relay(r.in.c_str(), out, sizeof out);
        EXPECT_EQ(got, r.result) << r.in.substr(0, 40);
        if (got == 0) { EXPECT_EQ(std::string(out), r.out); }
    }
    char out[8192];  // the kept text stays below 4,095 bytes
    // 4,094 characters plus the newline make 4,095 and fail; one fewer passes. The buffer holds
    // 8,192, so the limit is the function's own and not the caller's size.
    EXPECT_EQ(mnet_ice_strip_non_relay((std::string(4094, 'z') + "\n").c_str(), out, sizeof out), -1);
    EXPECT_EQ(mnet_ice_strip_non_relay((std::string(4093, 'z') + "\n").c_str(), out, sizeof out), 0);
}

TEST(IceAgent, RemoteCandidatesArePublicPrivateOrNeither) {
    struct Row {
        const char* line;
        int want;
    } rows[] = {
        {"a=candidate:1 1 UDP 1 172.31.0.1 9 typ host", 0},       {"a=candidate:1 1 UDP 1 172.32.0.1 9 typ host", 1},
        {"candidate:1 1 UDP 1 172.15.255.255 9 typ host", 1},     {"a=candidate:1 1 UDP 1 10.1.2.3 9 typ host", 0},
        {"a=candidate:1 1 UDP 1 127.0.0.1 9 typ host", 0},        {"a=candidate:1 1 UDP 1 169.254.9.9 9 typ host", 0},
        {"a=candidate:1 1 UDP 1 192.168.0.1 9 typ host", 0},      {"a=candidate:1 1 UDP 1 fe80::1 9 typ host", -1},
        {"a=candidate:1 1 UDP 1 3c1f-4d2a.local 9 typ host", -1}, {"a=candidate:1 1 UDP", -1},
    };
    // 1 is public, 0 private and -1 neither. The 172 rows sit at the edges of the private block:
    // second octet 31 is inside, 15 and 32 are outside. Loopback and link-local count as private.
    for (const Row& r : rows) EXPECT_EQ(mnet_ice_candidate_is_public_ipv4(r.line), r.want) << r.line;

    ice_fake::Scope fake;
    Emitted e;
    MNetIceConfig c = config(true, false);
    MNetIceAgent* a = mnet_ice_agent_create(&c, Emitted::emit, &e);
    ASSERT_NE(a, nullptr);
    // Rows are picked by index here and below, so a new row must go at the end of the table.
    push(a, 4, rows[7].line);  // IPv6
    push(a, 4, rows[8].line);  // mDNS
    EXPECT_TRUE(mnet_ice_agent_remote_only_private(a)) << "added, yet neither public";
    EXPECT_EQ(ice_fake::last()->remote_candidates.size(), 2u);
    push(a, 4, rows[1].line);
    // One public candidate is enough to end the private-only state, whatever came before it.
    EXPECT_FALSE(mnet_ice_agent_remote_only_private(a));
    mnet_ice_agent_destroy(a);
}

TEST(IceAgent, ControllingGathersAtOnceTheOtherWaitsForTheDescription) {
    ice_fake::Scope fake;
    Emitted ce, ge;
    MNetIceConfig cc = config(true, false), gc = config(false, false);
    // Host first, guest second: below, all()[0] is the host's library agent and all()[1] the
    // guest's.
    MNetIceAgent* host = mnet_ice_agent_create(&cc, Emitted::emit, &ce);
    MNetIceAgent* guest = mnet_ice_agent_create(&gc, Emitted::emit, &ge);
    ASSERT_TRUE(host && guest);
    EXPECT_EQ(ice_fake::all()[0]->stun, "127.0.0.1");
    EXPECT_EQ(ice_fake::all()[0]->config.stun_port, 3478);

    // Deferring is a success, so the caller gets 0 and has to look at the signals to see that
    // nothing went out.
    EXPECT_EQ(mnet_ice_agent_start_gathering(guest), 0);
    EXPECT_TRUE(ge.signals.empty()) << "the guest defers";
    EXPECT_EQ(mnet_ice_agent_start_gathering(host), 0);
    ASSERT_EQ(ce.signals.size(), 1u);
    EXPECT_EQ(ce.signals[0].type, 1);
    EXPECT_EQ(ce.signals[0].slot, 255);
    EXPECT_EQ(mnet_ice_agent_start_gathering(host), 0);
    EXPECT_EQ(ce.signals.size(), 1u) << "once per agent life";

    ice_fake::all()[0]->candidate(kHost);
    ice_fake::all()[0]->done();
    // Poll sends on what the library reported, the candidate first and the end mark last, so the
    // peer does not hear the end too early.
    mnet_ice_agent_poll(host);
    ASSERT_EQ(ce.signals.size(), 3u);
    EXPECT_EQ(ce.signals[1].type, 3);
    EXPECT_STREQ(ce.signals[1].text, kHost);
    EXPECT_EQ(ce.signals[2].type, 5);

    // The guest first stores the host's description and then gathers, which sends its own
    // description as the answer.
    push(guest, 2, ce.signals[0].text);
    EXPECT_EQ(ice_fake::all()[1]->remote_description, ce.signals[0].text);
    ASSERT_EQ(ge.signals.size(), 1u) << "the description makes the guest answer";
    EXPECT_EQ(ge.signals[0].type, 1);
    push(guest, 5, "");
    EXPECT_EQ(ice_fake::all()[1]->remote_done, 1);

    // A role signal makes a waiting agent gather.
    Emitted re;
    MNetIceAgent* role = mnet_ice_agent_create(&gc, Emitted::emit, &re);
    mnet_ice_agent_start_gathering(role);
    // This agent has no remote description yet, so the role signal alone releases the deferred
    // gathering.
    push(role, 6, "", 1);
    EXPECT_EQ(re.signals.size(), 1u);

    // A frozen agent takes no more signalling.
    mnet_ice_agent_freeze(guest);
    push(guest, 4, kHost);
    EXPECT_TRUE(ice_fake::all()[1]->remote_candidates.empty());
    mnet_ice_agent_destroy(host);
    mnet_ice_agent_destroy(guest);
    mnet_ice_agent_destroy(role);
}

TEST(IceAgent, ForceRelaySignalsAndTakesOnlyRelayCandidates) {
    ice_fake::Scope fake;
    ice_fake::local_sdp() = std::string("v=0\na=ice-ufrag:u\n") + kHost + "\n" + kSrflx + "\n" + kRelay + "\n";
    Emitted e;
    MNetIceConfig c = config(true, true, true);
    MNetIceAgent* a = mnet_ice_agent_create(&c, Emitted::emit, &e);
    ASSERT_NE(a, nullptr);
    // The config does name a STUN host, but relay-only mode leaves it out.
    EXPECT_TRUE(ice_fake::last()->stun.empty()) << "no STUN when relay-only";
    EXPECT_EQ(ice_fake::last()->config.force_relay, 1);
    mnet_ice_agent_start_gathering(a);
    ASSERT_EQ(e.signals.size(), 1u);
    // The strip also covers candidates inside the description; filtering only the separate
    // candidate signals would still reveal the host and srflx addresses.
    EXPECT_EQ(std::string(e.signals[0].text), std::string("v=0\na=ice-ufrag:u\n") + kRelay + "\n");
    ice_fake::last()->candidate(kHost);
    ice_fake::last()->candidate(kRelay);
    mnet_ice_agent_poll(a);
    // The description and the relay candidate make two; the host candidate was dropped without a
    // signal.
    ASSERT_EQ(e.signals.size(), 2u);
    EXPECT_STREQ(e.signals[1].text, kRelay);
    push(a, 4, kHost);
    push(a, 4, kRelay);
    // The same filter works inward, so of the two pushed candidates only the relay one reaches the
    // library.
    ASSERT_EQ(ice_fake::last()->remote_candidates.size(), 1u);
    EXPECT_EQ(ice_fake::last()->remote_candidates[0], kRelay);
    mnet_ice_agent_destroy(a);
    ice_fake::local_sdp() = "v=0\nm=- 9 ICE/SDP\na=ice-ufrag:abcd\na=ice-pwd:0123456789abcdef01234567\n";
}

TEST(IceAgent, ASecondRemoteDescriptionTurnsItRelayOnlyOnce) {
    ice_fake::Scope fake;
    Emitted e;
    MNetIceConfig c = config(false, true);
    MNetIceAgent* a = mnet_ice_agent_create(&c, Emitted::emit, &e);
    push(a, 2, "v=0\n");
    EXPECT_FALSE(mnet_ice_agent_is_force_relay(a));
    testing::internal::CaptureStderr();
    // A second description means the peer started over. As TURN is configured, the agent makes a
    // new library agent in relay-only mode and strips this text before handing it over.
    push(a, 2, std::string("v=0\n") + kHost + "\n" + kRelay + "\n");
    push(a, 2, "v=0\n");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(mnet_ice_agent_is_force_relay(a));
    EXPECT_TRUE(mnet_ice_agent_relay_fallback_done(a));
    size_t lines = 0;
    // Counts the log lines. Two restarts happen but only the first turns the agent relay-only, so
    // one line is expected.
    for (size_t at = 0; (at = err.find("peer ICE restart", at)) != std::string::npos; ++at) ++lines;
    EXPECT_EQ(lines, 1u);
    // One agent for the first description and one more for each of the two that follow.
    ASSERT_EQ(ice_fake::all().size(), 3u) << "a fresh library agent per restart";
    EXPECT_FALSE(ice_fake::all()[0]->alive);
    EXPECT_EQ(ice_fake::all()[1]->remote_description, std::string("v=0\n") + kRelay + "\n");
    EXPECT_EQ(e.signals.size(), 3u) << "each life answers once";

    // Without TURN a restart stays direct.
    Emitted e2;
    MNetIceConfig d = config(false, false);
    MNetIceAgent* b = mnet_ice_agent_create(&d, Emitted::emit, &e2);
    push(b, 2, "v=0\n");
    push(b, 2, "v=0\n");
    EXPECT_FALSE(mnet_ice_agent_is_force_relay(b));
    mnet_ice_agent_destroy(a);
    mnet_ice_agent_destroy(b);
}

TEST(IceAgent, QueuesDropTheOldestAndSendWaitsForAPath) {
    ice_fake::Scope fake;
    MNetIceConfig c = config(true, false);
    // Created without a callback; the candidates raised later wait in the queue until one is set.
    MNetIceAgent* a = mnet_ice_agent_create(&c, nullptr, nullptr);
    ice_fake::Impl* f = ice_fake::last();
    const char ping[] = "ping";
    // States 0 to 2 have no path yet, so a send fails at once. States 3 and 4 both accept data.
    for (int st : {0, 1, 2}) {
        f->state(st);
        EXPECT_EQ(mnet_ice_agent_send(a, ping, 4), -1) << st;
    }
    f->state(3);
    EXPECT_EQ(mnet_ice_agent_send(a, ping, 4), 4);
    f->state(9);
    EXPECT_EQ(mnet_ice_agent_state(a), 0) << "unknown states read as idle";
    f->state(4);
    EXPECT_EQ(mnet_ice_agent_send(a, ping, 4), 4);

    for (int i = 0; i < 257; ++i) f->receive("d" + std::to_string(i));
    f->receive("");
    f->receive(std::string(2049, 'x'));
    // The queue holds 256, so 257 datagrams push out d0. The empty and the oversized one are
    // ignored and do not count as drops.
    EXPECT_EQ(mnet_ice_agent_recv_drops(a), 1u);
    char buf[3000];
    int n = 0;
    uint64_t at = 0;
    ASSERT_EQ(mnet_ice_agent_recv_at(a, buf, sizeof buf, &n, &at), 0);
    EXPECT_EQ(std::string(buf, size_t(n)), "d1") << "the 257th pushed out the first";
    EXPECT_GT(at, 0u);
    // This takes d2 and returns only its first byte. The rest is lost with it, as the count of
    // what is left shows.
    ASSERT_EQ(mnet_ice_agent_recv(a, buf, 1, &n), 0);
    EXPECT_EQ(n, 1) << "cut to the capacity";
    int left = 0;
    while (mnet_ice_agent_recv(a, buf, sizeof buf, &n) == 0) ++left;
    // 256 were queued and two have been read, which leaves 254.
    EXPECT_EQ(left, 254);

    for (int i = 0; i < 33; ++i)
        f->candidate(("a=candidate:" + std::to_string(i) + " 1 UDP 1 10.0.0.1 1 typ host").c_str());
    Emitted e;
    mnet_ice_agent_set_emit(a, Emitted::emit, &e);
    mnet_ice_agent_poll(a);
    ASSERT_EQ(e.signals.size(), 32u);
    // The queue holds 32 lines, so the 33rd pushed out number 0. The blank after the 1 matters:
    // without it numbers 10 to 19 would match too.
    EXPECT_EQ(std::string(e.signals[0].text).rfind("a=candidate:1 ", 0), 0u) << "the oldest line went";
    mnet_ice_agent_destroy(a);
}

TEST(IceAgent, RelayRestartNeedsTurnAndHappensOnce) {
    ice_fake::Scope fake;
    MNetIceConfig plain = config(true, false);
    MNetIceAgent* a = mnet_ice_agent_create(&plain, nullptr, nullptr);
    EXPECT_EQ(mnet_ice_agent_restart_force_relay(a), -1);
    EXPECT_FALSE(mnet_ice_agent_is_force_relay(a));
    // The refused restart made no new library agent, so the running one stays in use.
    EXPECT_EQ(ice_fake::all().size(), 1u);

    Emitted e;
    MNetIceConfig turn = config(true, true);
    MNetIceAgent* b = mnet_ice_agent_create(&turn, Emitted::emit, &e);
    ice_fake::last()->state(4);
    // Connected and frozen before the restart, so the checks below show that both are reset: state
    // 0 and signalling open again.
    mnet_ice_agent_freeze(b);
    EXPECT_EQ(mnet_ice_agent_restart_force_relay(b), 0);
    EXPECT_EQ(mnet_ice_agent_state(b), 0);
    EXPECT_FALSE(mnet_ice_agent_is_frozen(b));
    EXPECT_TRUE(ice_fake::last()->stun.empty());
    EXPECT_EQ(ice_fake::last()->turn, "127.0.0.1");
    EXPECT_EQ(e.signals.size(), 1u) << "a controlling agent signals its new description at once";
    const size_t made = ice_fake::all().size();
    EXPECT_EQ(mnet_ice_agent_restart_force_relay(b), -1);
    // The second restart is turned down before anything is created, so the relay agent from the
    // first one is kept.
    EXPECT_EQ(ice_fake::all().size(), made);

    // Without a library the agent cannot be made at all.
    ice_fake::refuse_create() = true;
    // Create returns null when the library gives no agent, so callers have to check the result
    // before using it.
    EXPECT_EQ(mnet_ice_agent_create(&plain, nullptr, nullptr), nullptr);
    mnet_ice_agent_destroy(a);
    mnet_ice_agent_destroy(b);
}
