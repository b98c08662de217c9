// The host's ICE hub, its held signals and the ICE round-trip probe on the
// scripted library and an injected clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ice_fake.h"
#include "mnet_ice.h"
#include "mnet_services.h"

namespace {

// Time moves only when a test changes this, so each limit can be tested at its exact millisecond.
// It is a global because the clock hook is a plain function without a user argument.
uint64_t g_now = 0;
uint64_t fake_now() { return g_now; }

// Records what the hub sends. The two static functions are its callbacks and find the object
// through the user pointer that Fixture::update sets.
struct Lobby {
    struct Sent {
        std::string to;
        int type, generation;
        std::string text;
    };
    std::vector<Sent> signals;
    std::vector<std::string> json;
    int json_result = 0;
    static void signal(const char* to, int type, int gen, const char* text, void* u) {
        static_cast<Lobby*>(u)->signals.push_back({to, type, gen, text});
    }
    static int send_json(const char* text, void* u) {
        auto* l = static_cast<Lobby*>(u);
        l->json.push_back(text);
        return l->json_result;
    }
};

// The fake is declared before the hub, so the backend is attached by the time the hub is created.
// The destructor body destroys the hub before the fake's scope ends and frees the library objects
// behind its agents.
struct Fixture {
    ice_fake::Scope fake;
    Lobby lobby;
    MNetHostIce* hub = mnet_host_ice_create();
    std::vector<MNetHostIcePeerEntry> peers;
    bool host = true;
    bool turn = false;
    Fixture() {
        // Every fixture sets the shared clock back to 100000, also for another fixture that is
        // still alive.
        g_now = 100000;
        mnet_svc_set_clock(fake_now);
    }
    ~Fixture() {
        mnet_host_ice_destroy(&hub);
        mnet_svc_set_clock(nullptr);
    }
    // Builds the whole configuration anew from the fixture's fields, so a test changes peers, host
    // or turn and calls this to let the hub see it. It is also the hub's periodic step: after
    // moving the clock, nothing that depends on time is expected until it has run.
    void update() {
        MNetHostIceConfig c{};
        c.enabled = 1;
        c.host = host;
        c.own_seat = host ? 0 : 1;
        c.peers = peers.data();
        c.peer_count = int(peers.size());
        c.stun_host = "127.0.0.1";
        c.turn_host = turn ? "127.0.0.1" : nullptr;
        c.turn_user = turn ? "u" : nullptr;
        c.turn_password = turn ? "p" : nullptr;
        c.send_signal = Lobby::signal;
        c.send_json = Lobby::send_json;
        c.user = &lobby;
        mnet_host_ice_update(hub, &c);
    }
};

MNetIceSignal sig(int type, const char* text) {
    MNetIceSignal s{};
    s.type = type;
    std::snprintf(s.text, sizeof s.text, "%s", text);
    return s;
}

}  // namespace

TEST(SigHold, HoldsTwentyFourFromEightSendersForThirtySeconds) {
    MNetSigHold* h = mnet_sig_hold_create();
    const MNetIceSignal s = sig(4, "a=candidate:1");
    for (int i = 0; i < 24; ++i) EXPECT_EQ(mnet_sig_hold_push(h, "a", 1, &s, 1000), 0);
    EXPECT_EQ(mnet_sig_hold_push(h, "a", 1, &s, 1000), -1) << "a 25th";
    // Sender "a" and s1 to s7 fill the eight sender slots. Their later time, 20000, lets them
    // outlive the expiry of a's signals below.
    for (int i = 1; i < 8; ++i) EXPECT_EQ(mnet_sig_hold_push(h, ("s" + std::to_string(i)).c_str(), 1, &s, 20000), 0);
    EXPECT_EQ(mnet_sig_hold_push(h, "ninth", 1, &s, 20000), -1);
    // The 25th signal of one sender and the ninth sender are the two refusals.
    EXPECT_EQ(mnet_sig_hold_rejects(h), 2);
    int seat = -1;
    ASSERT_NE(mnet_sig_hold_get(h, "a", 23, &seat), nullptr);
    EXPECT_EQ(seat, 1);
    // The signals of "a" came at 1000, so their age is exactly 30000 here and 30001 at the next
    // call; those of s1 are then only 11001 old.
    mnet_sig_hold_expire(h, 31000, 30000);
    EXPECT_EQ(mnet_sig_hold_count(h, "a"), 24) << "30 s is not over 30 s";
    mnet_sig_hold_expire(h, 31001, 30000);
    EXPECT_EQ(mnet_sig_hold_count(h, "a"), 0) << "held for over 30 s";
    EXPECT_EQ(mnet_sig_hold_count(h, "s1"), 1);
    EXPECT_EQ(mnet_sig_hold_push(h, "ninth", 1, &s, 31001), 0) << "its slot is free again";
    mnet_sig_hold_destroy(h);
}

TEST(HostIce, TheHostHoldsEarlySignalsAndFollowsTheGuestsGenerations) {
    Fixture f;
    EXPECT_EQ(mnet_host_ice_push_signal(f.hub, "g", 1, 131, 1, "v=0\n"), -1) << "off until updated";
    f.peers = {{"g", 1}};
    f.update();
    ASSERT_EQ(ice_fake::all().size(), 1u);
    EXPECT_FALSE(ice_fake::all()[0]->config.controlling) << "the host's agents wait for the guest";
    // A new hub starts with no rejects, so the refused push above is not part of the count checked
    // later. The fake still lists the old hub's agent, which is why the checks below use last() or
    // a difference in size.
    mnet_host_ice_destroy(&f.hub);
    f.hub = mnet_host_ice_create();

    // Early: a description and a candidate before the guest is listed.
    f.peers.clear();
    f.update();
    EXPECT_EQ(mnet_host_ice_push_signal(f.hub, "g", 1, 131, 1, "v=0 gen1\n"), 0);
    EXPECT_EQ(mnet_host_ice_push_signal(f.hub, "g", 1, 133, 1, "a=candidate:1 1 UDP 1 10.0.0.2 5 typ host"), 0);
    EXPECT_EQ(mnet_host_ice_held_count(f.hub, "g"), 2);
    // A host takes descriptions as 131 and candidates as 133; the other types are refused. So are
    // generation 256, which is past the highest, 255, and an empty sender.
    for (int t : {132, 134, 136, 130}) EXPECT_EQ(mnet_host_ice_push_signal(f.hub, "g", 1, t, 1, "x"), -1) << t;
    EXPECT_EQ(mnet_host_ice_push_signal(f.hub, "g", 1, 131, 256, "x"), -1);
    EXPECT_EQ(mnet_host_ice_push_signal(f.hub, "", 1, 131, 1, "x"), -1);
    f.peers = {{"g", 1}};
    f.update();
    // One update both creates the agent for the newly listed guest and hands it the held signals.
    ice_fake::Impl* a = ice_fake::last();
    EXPECT_EQ(a->remote_description, "v=0 gen1\n");
    ASSERT_EQ(a->remote_candidates.size(), 1u) << "delivered in arrival order";
    EXPECT_EQ(mnet_host_ice_held_count(f.hub, "g"), 0);
    // The lobby's record was not cleared when the hub was replaced, so a count of 1 also shows
    // that the first hub's agent sent no description before hearing from its guest.
    ASSERT_EQ(f.lobby.signals.size(), 1u) << "the answer, under the guest's generation";
    EXPECT_EQ(f.lobby.signals[0].type, 131);
    EXPECT_EQ(f.lobby.signals[0].generation, 1);
    EXPECT_EQ(f.lobby.signals[0].to, "g");

    const size_t made = ice_fake::all().size();
    // The rebuild happens inside the push; no update is needed in between.
    mnet_host_ice_push_signal(f.hub, "g", 1, 131, 2, "v=0 gen2\n");
    ASSERT_EQ(ice_fake::all().size(), made + 1) << "generation 2 rebuilds";
    EXPECT_EQ(ice_fake::last()->remote_description, "v=0 gen2\n");
    mnet_host_ice_push_signal(f.hub, "g", 1, 131, 2, "v=0 again\n");
    EXPECT_EQ(ice_fake::all().size(), made + 1) << "a repeated generation is ignored";
    EXPECT_EQ(ice_fake::last()->remote_description, "v=0 gen2\n");
    // A candidate of generation 1 describes the agent that was replaced, so it must not reach the
    // new one.
    mnet_host_ice_push_signal(f.hub, "g", 1, 133, 1, "a=candidate:old");
    EXPECT_TRUE(ice_fake::last()->remote_candidates.empty()) << "old candidates are ignored";
    mnet_host_ice_push_signal(f.hub, "g", 1, 133, 2, "a=candidate:new");
    EXPECT_EQ(ice_fake::last()->remote_candidates.size(), 1u);
    // The guest is listed on seat 1, so the same name with seat 2 does not match its entry and the
    // signal waits in the hold.
    mnet_host_ice_push_signal(f.hub, "g", 2, 133, 2, "a=candidate:seat2");
    EXPECT_EQ(mnet_host_ice_held_count(f.hub, "g"), 1) << "another seat is held";

    MNetHostIceStatus st;
    mnet_host_ice_status(f.hub, &st);
    EXPECT_EQ(st.mode, 1);
    EXPECT_EQ(st.peers, 1);
    EXPECT_EQ(st.entry[0].generation, 2);
    // Four wrong types, one generation out of range and one empty sender make 6; the ignored
    // repeats and the held signal are not rejects.
    EXPECT_EQ(st.signal_rejects, 6);

    EXPECT_EQ(mnet_host_ice_take_completed(f.hub, "g"), nullptr) << "not completed";
    ice_fake::last()->state(4);
    // The hub must run once after the agent completes before the agent can be taken.
    f.update();
    // Taking the agent removes its peer from the hub and passes ownership on, so the test has to
    // destroy it.
    MNetIceAgent* taken = mnet_host_ice_take_completed(f.hub, "g");
    ASSERT_NE(taken, nullptr);
    EXPECT_TRUE(mnet_ice_agent_is_frozen(taken));
    mnet_host_ice_status(f.hub, &st);
    EXPECT_EQ(st.peers, 0);
    mnet_host_ice_destroy_agent(taken);
}

// With the room's TURN server a road that failed, or is not up within the
// relay fallback time, goes over the relay on both sides: the guest reports
// the failure and rebuilds relay-only at once under the next generation, the
// host's agent for that generation is relay-only too, and later rebuilds
// stay on the relay.
TEST(HostIce, WithTheRoomsTurnServerAFailedRoadIsRebuiltRelayOnlyOnBothSides) {
    for (const bool failed : {true, false}) {
        SCOPED_TRACE(failed ? "failed" : "not up in time");
        Fixture guest;
        guest.host = false;
        guest.turn = true;
        guest.peers = {{"h", 0}};
        guest.update();
        ASSERT_EQ(ice_fake::all().size(), 1u);
        EXPECT_FALSE(ice_fake::last()->config.force_relay) << "the direct road first";
        if (failed) {
            ice_fake::last()->state(5);
        } else {
            // The direct road has 5000 ms with TURN: at 4999 there is still one agent, and one
            // millisecond more brings the second.
            g_now += 4999;
            guest.update();
            EXPECT_EQ(ice_fake::all().size(), 1u);
            g_now += 1;
        }
        guest.update();
        ASSERT_EQ(ice_fake::all().size(), 2u) << "rebuilt at once";
        EXPECT_TRUE(ice_fake::last()->config.force_relay);
        EXPECT_TRUE(ice_fake::last()->stun.empty()) << "no STUN on the relay";
        ASSERT_EQ(guest.lobby.json.size(), 1u);
        EXPECT_EQ(guest.lobby.json[0], "{\"op\":\"path_report\",\"path\":\"fail\"}");
        EXPECT_EQ(guest.lobby.signals.back().generation, 2);
        // A relay road that fails too is rebuilt 20 s later, still relay-only.
        ice_fake::last()->state(5);
        // Lets the hub notice the failure at the present time, so the 20000 ms wait counts from
        // here.
        guest.update();
        g_now += 20000;
        guest.update();
        ASSERT_EQ(ice_fake::all().size(), 3u);
        EXPECT_TRUE(ice_fake::last()->config.force_relay);
    }

    Fixture host;
    host.turn = true;
    host.peers = {{"g", 1}};
    host.update();
    EXPECT_EQ(mnet_host_ice_push_signal(host.hub, "g", 1, 131, 1, "v=0 gen1\n"), 0);
    EXPECT_FALSE(ice_fake::last()->config.force_relay);
    EXPECT_EQ(mnet_host_ice_push_signal(host.hub, "g", 1, 131, 2, "v=0 gen2\n"), 0);
    EXPECT_TRUE(ice_fake::last()->config.force_relay) << "the guest's rebuild is answered relay-only";
    // The push still returns 0: a host candidate for a relay-only agent is accepted and dropped,
    // not rejected.
    EXPECT_EQ(mnet_host_ice_push_signal(host.hub, "g", 1, 133, 2, "a=candidate:1 1 UDP 1 10.0.0.2 5 typ host"), 0);
    EXPECT_TRUE(ice_fake::last()->remote_candidates.empty()) << "the guest's host candidates are not tried";

    // Without TURN the rebuild is unchanged (the case above).
    Fixture plain;
    plain.peers = {{"g", 1}};
    plain.update();
    mnet_host_ice_push_signal(plain.hub, "g", 1, 131, 1, "v=0 gen1\n");
    mnet_host_ice_push_signal(plain.hub, "g", 1, 131, 2, "v=0 gen2\n");
    EXPECT_FALSE(ice_fake::last()->config.force_relay);
}

TEST(HostIce, AGuestReportsItsPathFailsOnceAndRebuildsWithTheNextGeneration) {
    Fixture f;
    f.host = false;
    f.peers = {{"h", 0}};
    f.update();
    ASSERT_EQ(ice_fake::all().size(), 1u);
    EXPECT_TRUE(ice_fake::all()[0]->config.controlling);
    ASSERT_EQ(f.lobby.signals.size(), 1u);
    EXPECT_EQ(f.lobby.signals[0].generation, 1);
    EXPECT_EQ(mnet_host_ice_push_signal(f.hub, "x", 0, 131, 1, "v=0\n"), -1) << "a guest hears only its host";

    // Without TURN the guest waits 25000 ms before it reports a failure. The second update at that
    // same time shows that the report is not repeated.
    g_now += 24999;
    f.update();
    EXPECT_TRUE(f.lobby.json.empty());
    g_now += 1;
    f.update();
    f.update();
    ASSERT_EQ(f.lobby.json.size(), 1u);
    EXPECT_EQ(f.lobby.json[0], "{\"op\":\"path_report\",\"path\":\"fail\"}");
    g_now += 19999;
    f.update();
    EXPECT_EQ(ice_fake::all().size(), 1u);
    g_now += 1;
    f.update();
    ASSERT_EQ(ice_fake::all().size(), 2u) << "rebuilt 20 s later";
    EXPECT_EQ(f.lobby.signals.back().generation, 2);
    EXPECT_EQ(f.lobby.json.size(), 1u);

    // Through 255 generations the next after 255 is 1.
    for (int gen = 3; gen <= 256; ++gen) {
        g_now += 25000;
        f.update();
        g_now += 20000;
        f.update();
    }
    EXPECT_EQ(f.lobby.signals.back().generation, 1);

    // Completed over host: "direct" with its type, again after 45 s.
    ice_fake::Impl* a = ice_fake::last();
    // The selected pair is set before the agent completes, because the report takes its path and
    // type from it.
    a->sel_local = "a=candidate:1 1 UDP 1 10.0.0.1 1 typ host";
    a->sel_remote = "a=candidate:2 1 UDP 1 10.0.0.2 2 typ host";
    a->state(4);
    f.lobby.json.clear();
    f.update();
    f.update();
    ASSERT_EQ(f.lobby.json.size(), 1u);
    EXPECT_EQ(f.lobby.json[0], "{\"op\":\"path_report\",\"path\":\"direct\",\"ice\":\"host\"}");
    // An unchanged path is reported again once 45000 ms have passed; the two updates before this
    // gave a single report.
    g_now += 45000;
    f.update();
    EXPECT_EQ(f.lobby.json.size(), 2u);

    // Round trips: answers of 100 and 60 ms make 90.
    a->sent.clear();
    g_now += 1000;
    f.update();
    ASSERT_FALSE(a->sent.empty());
    // rfind with position 0 tests only the start of the string, so this checks the ping's prefix
    // and leaves its stamp open.
    EXPECT_EQ(a->sent.back().rfind("MNETHP1P", 0), 0u);
    a->receive("MNETHP1Q" + std::to_string(g_now - 100) + " 0");
    f.update();
    EXPECT_EQ(mnet_host_ice_peer_rtt_ms(f.hub, 0), 100);
    // The second number is taken off the round trip: a stamp 70 ms old with 10 gives 60. The
    // result of 90 fits three parts old value and one part new, (3 * 100 + 60) / 4.
    a->receive("MNETHP1Q" + std::to_string(g_now - 70) + " 10");
    a->receive("MNETHP1Q" + std::to_string(g_now + 5) + " 0");  // from the future
    a->receive("MNETHP1Q" + std::to_string(g_now - 60000) + " 0");  // too old
    // The future stamp and the one 60000 ms old are ignored; had either counted, the value would
    // not be 90.
    f.update();
    EXPECT_EQ(mnet_host_ice_peer_rtt_ms(f.hub, 0), 90);
    a->sent.clear();
    a->receive("MNETHP1P12345 0");
    f.update();
    ASSERT_FALSE(a->sent.empty());
    EXPECT_EQ(a->sent[0], "MNETHP1Q12345 0") << "a ping is answered with its own stamp";
}

TEST(IceRtt, GoesRelayOnlyAtThreeAndAHalfSecondsOnlyWithTurn) {
    for (bool turn : {true, false}) {
        SCOPED_TRACE(turn);
        Fixture f;
        MNetIceConfig c{};
        c.controlling = 1;
        c.turn_host = turn ? "127.0.0.1" : nullptr;
        // The user and password are set in both rounds, so the host name alone decides whether
        // there is a relay to go to.
        c.turn_user = "u";
        c.turn_password = "p";
        MNetIceRtt* p = nullptr;
        ASSERT_EQ(mnet_ice_rtt_open(&p, &c, nullptr, nullptr), 0);
        char path[16];
        mnet_ice_rtt_selected_path(p, path, sizeof path);
        EXPECT_STREQ(path, "pending");
        testing::internal::CaptureStderr();
        // At 3499 ms there is still one agent and at 3500 the relay-only one is added. The 10000
        // ms after that show that the switch happens once, and without TURN not at all.
        g_now += 3499;
        mnet_ice_rtt_pump(p);
        EXPECT_EQ(ice_fake::all().size(), 1u);
        g_now += 1;
        mnet_ice_rtt_pump(p);
        g_now += 10000;
        mnet_ice_rtt_pump(p);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(ice_fake::all().size(), turn ? 2u : 1u);
        ice_fake::Impl* a = ice_fake::last();
        // The relay type is scripted in both rounds, so the path name comes from the selected
        // candidate and not from whether the switch took place.
        a->sel_local = "a=candidate:1 1 UDP 1 1.2.3.4 1 typ relay";
        a->state(4);
        mnet_ice_rtt_pump(p);
        // These answers give 40 and 30 ms; the probe reports the minimum, unlike the hub, which
        // smooths its samples.
        a->receive("MNETIR2Q" + std::to_string(g_now - 40) + " 0");
        a->receive("MNETIR2Q" + std::to_string(g_now - 30) + " 0");
        mnet_ice_rtt_pump(p);
        EXPECT_EQ(mnet_ice_rtt_ms(p), 30) << "the smallest sample";
        EXPECT_EQ(mnet_ice_rtt_samples(p), 2);
        mnet_ice_rtt_selected_path(p, path, sizeof path);
        EXPECT_STREQ(path, "relay");
        // Closed inside the round, while the fixture still keeps the fake's objects alive; closing
        // also sets the caller's pointer to null.
        mnet_ice_rtt_close(&p);
        EXPECT_EQ(p, nullptr);
    }
    EXPECT_STREQ(mnet_ice_state_name(4), "completed");
    EXPECT_STREQ(mnet_ice_state_name(6), "unknown");
}
