// The session's ICE paths on the scripted library: a match over one agent a
// side, the host's star of seat agents, and the relay fallback's timing on
// an injected clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ice_fake.h"
#include "mnet_ice.h"
#include "netplay_test_support.h"
#include "transport/mnet_session_internal.h"

namespace {

// Drives MNetSession's ICE calls against a fake ICE library, with the test acting as the network
// and moving the clock by hand. Each IceSessionSide owns one session and passes itself as the
// callback user pointer, so an instance must stay at one address while its session lives. A test
// starts ICE, sets agent states through the fake's Impl records, then pumps the session and reads
// its state, stats or agent count. Time moves only between pumps, so a timeout can be checked to
// the millisecond. Impl records are found by creation order, which makes the order of the start
// calls matter.
struct IceSessionSide {
    MNetSession* s = nullptr;
    std::vector<MNetIceSignal> signals;
    uint32_t published = 0;
    static void sample(uint32_t tick, MNetInputRecord* r, void*) {
        r->tick = tick;
        r->len = 1;
        // The payload is the low byte of the tick, so it wraps: tick 256 sends 0 again.
        r->payload[0] = uint8_t(tick);
    }
    static void publish(uint32_t, const MNetInputRecord*, int, void* user) {
        ++static_cast<IceSessionSide*>(user)->published;
    }
    static void signal(const MNetIceSignal* sig, void* user) {
        static_cast<IceSessionSide*>(user)->signals.push_back(*sig);
    }
    IceSessionSide(uint8_t local, uint8_t slots = 2) {
        MNetSessionConfig cfg{};
        cfg.slot_count = slots;
        cfg.local_slot = local;
        cfg.input_delay = 2;
        cfg.resend_depth = 3;
        cfg.session_id = 0x1CE;
        cfg.magic = kMNetMagic;
        MNetSessionCallbacks cb{};
        cb.sample_local = sample;
        cb.publish = publish;
        cb.clock = nptest::session_clock;
        cb.on_ice_signal = signal;
        cb.user = this;
        s = mnet_session_create(&cfg, &cb);
    }
    ~IceSessionSide() { mnet_session_destroy(s); }
};

// Without turn all three TURN fields stay null, which is how the fallback test describes a guest
// that has no relay to fall back to. The hosts here pass controlling as true and the guests as
// false.
MNetIceConfig turn_config(bool turn, bool controlling) {
    MNetIceConfig c{};
    c.turn_host = turn ? "127.0.0.1" : nullptr;
    c.turn_user = turn ? "u" : nullptr;
    c.turn_password = turn ? "p" : nullptr;
    c.controlling = controlling;
    return c;
}

}  // namespace

TEST(IceSession, AMatchRunsOverOneAgentASide) {
    // The clock and the fake are declared before the sessions, so they are destroyed after them,
    // and a session being torn down can still reach both.
    nptest::FakeClock clock;
    ice_fake::Scope fake;
    IceSessionSide host(0), guest(1);
    MNetIceConfig hc = turn_config(false, true), gc = turn_config(false, false);
    ASSERT_EQ(mnet_session_start_ice(host.s, &hc), 0);
    ASSERT_EQ(mnet_session_start_ice(guest.s, &gc), 0);
    // The host started first, so its agent is index 0 and the guest's is index 1. Swapping the two
    // start calls would swap h and g.
    ice_fake::Impl* h = ice_fake::all()[0];
    ice_fake::Impl* g = ice_fake::all()[1];
    ASSERT_EQ(host.signals.size(), 1u);
    EXPECT_EQ(host.signals[0].type, 1);
    // The host emitted its description as type 1. The guest must receive the same text as type 2,
    // so a copy is relabelled by hand here.
    MNetIceSignal d = host.signals[0];
    d.type = 2;
    EXPECT_EQ(mnet_session_push_signal(guest.s, &d), 0);
    EXPECT_EQ(guest.signals.size(), 1u) << "the guest answers the description";
    EXPECT_EQ(mnet_session_push_signal_from(guest.s, 1, &d), -1) << "no seats on a guest";

    // Each fake agent points at the other, which gives traffic a way across in both directions.
    // Nothing has connected yet, so the session still reports state 0 until the fakes announce
    // state 4.
    h->link = g;
    g->link = h;
    h->sel_local = g->sel_local = "a=candidate:1 1 UDP 1 127.0.0.1 1 typ host";
    h->sel_remote = g->sel_remote = "a=candidate:2 1 UDP 1 127.0.0.1 2 typ host";
    EXPECT_EQ(mnet_session_ice_state(host.s), 0);
    h->state(4);
    g->state(4);
    // The bound of 200 rounds at 5 ms gives the match one second of fake time, so a stalled match
    // fails the checks below instead of hanging.
    for (int i = 0; i < 200 && host.published < 20; ++i) {
        for (IceSessionSide* p : {&host, &guest}) {
            mnet_session_pump(p->s);
            // A tick advances only once the session is running and has admitted that very tick.
            // Without the admit check a side could step past input it does not have yet.
            if (mnet_session_is_running(p->s) && mnet_session_try_admit(p->s, mnet_session_sim_tick(p->s)))
                mnet_session_advance(p->s);
        }
        clock.advance(5);
    }
    EXPECT_GE(host.published, 20u);
    // The loop watches only the host's count, so the guest may be one tick behind when it stops.
    EXPECT_GE(guest.published, 19u);
    MNetSessionStats st;
    mnet_session_get_stats(guest.s, &st);
    EXPECT_EQ(st.ice_state, 4);
    EXPECT_STREQ(st.path_kind, "host");
    // The port expected here is 2000, while the selected candidate lines carry 1 and 2, so the
    // reported address does not take its port from those lines.
    EXPECT_STREQ(st.remote_addr, "127.0.0.1:2000");
}

TEST(IceSession, TheHostStarTagsEachSeatAndReportsTheWorstState) {
    nptest::FakeClock clock;
    ice_fake::Scope fake;
    IceSessionSide host(0, 3);
    MNetIceConfig c = turn_config(false, true);
    // The last argument is a mask with one bit per seat. Bit 0 and an empty mask are both refused,
    // while 0x6 sets bits 1 and 2 and so makes agents for seats 1 and 2. The count of two agents
    // below also shows that the refused calls made none.
    EXPECT_EQ(mnet_session_start_ice_hub(host.s, &c, 1), -1) << "bit 0 is the host";
    EXPECT_EQ(mnet_session_start_ice_hub(host.s, &c, 0), -1);
    ASSERT_EQ(mnet_session_start_ice_hub(host.s, &c, 0x6), 0);
    ASSERT_EQ(ice_fake::all().size(), 2u);
    ASSERT_EQ(host.signals.size(), 2u);
    EXPECT_EQ(host.signals[0].slot, 1);
    EXPECT_EQ(host.signals[1].slot, 2);
    MNetIceSignal cand{};
    cand.type = 4;
    std::snprintf(cand.text, sizeof cand.text, "a=candidate:1 1 UDP 1 10.0.0.2 5 typ host");
    EXPECT_EQ(mnet_session_push_signal_from(host.s, 2, &cand), 0);
    EXPECT_EQ(ice_fake::all()[1]->remote_candidates.size(), 1u);
    // Seat 3 has no agent in this star, so its signal is refused.
    EXPECT_EQ(mnet_session_push_signal_from(host.s, 3, &cand), -1);

    ice_fake::all()[0]->state(4);
    ice_fake::all()[1]->state(2);
    mnet_session_pump(host.s);
    // The combined state is neither the lowest nor the highest number: 4 with 2 reads as 2, and 4
    // with 5 reads as 5. One seat still connecting or failed outweighs a connected one.
    EXPECT_EQ(mnet_session_ice_state(host.s), 2);
    ice_fake::all()[1]->state(5);
    EXPECT_EQ(mnet_session_ice_state(host.s), 5);

    // Adopting connected agents from elsewhere: each must be connected.
    ice_fake::Impl* a0 = ice_fake::all()[0];
    MNetIceConfig gc = turn_config(false, true);
    MNetIceAgent* ready = mnet_ice_agent_create(&gc, nullptr, nullptr);
    // last() means the newest agent, so `ready` has to be connected before `idle` is created.
    ice_fake::last()->state(4);
    MNetIceAgent* idle = mnet_ice_agent_create(&gc, nullptr, nullptr);
    MNetIceSeat seats[2] = {{1, ready}, {2, idle}};
    // One unconnected agent refuses the whole list, and the old agents stay in place. The call
    // with a count of 1 offers only `ready` and succeeds, replacing the old star.
    EXPECT_EQ(mnet_session_start_ice_hub_adopt(host.s, seats, 2), -1);
    EXPECT_TRUE(a0->alive) << "a refused hand-over leaves the star as it was";
    EXPECT_EQ(mnet_session_start_ice_hub_adopt(host.s, seats, 1), 0);
    EXPECT_FALSE(a0->alive);
    EXPECT_TRUE(mnet_ice_agent_is_frozen(ready));
    mnet_session_pump(host.s);
    // Only the adopted agent counts now. The state 5 left on the old seat 2 agent no longer shows.
    EXPECT_EQ(mnet_session_ice_state(host.s), 4);
    // `idle` was never accepted, so it still belongs to the test. `ready` went to the session and
    // must not be destroyed here.
    mnet_ice_agent_destroy(idle);
}

TEST(IceSession, TheRelayFallbackComesAtItsTimes) {
    // In the timed rows `quiet` is one millisecond before `fire`, which pins the exact limit: 5000
    // ms normally, 2500 ms when the only remote candidate is private. The failed row shows that
    // state 5 does not wait for either limit, since its fallback comes at 101 ms.
    struct Row {
        const char* name;
        bool turn;
        const char* remote;  // a remote candidate before the wait, or null
        int state;  // the library's state from `quiet` on (2 before)
        uint64_t quiet, fire;  // no fallback at `quiet` ms, a fallback at `fire`
        const char* line;
    } rows[] = {
        {"stall", true, nullptr, 2, 4999, 5000, "after host/STUN stall (5000ms)"},
        {"private_only", true, "a=candidate:1 1 UDP 1 192.168.0.4 9 typ host", 2, 2499, 2500,
         "RFC1918-only remotes so far"},
        {"public_remote", true, "a=candidate:1 1 UDP 1 198.51.100.4 9 typ host", 2, 4999, 5000, "host/STUN stall"},
        {"failed", true, nullptr, 5, 100, 101, "restarting force_relay"},
        {"no_turn", false, nullptr, 5, 60000, 0, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        nptest::FakeClock clock;
        // A new fake for each row starts the agent count from nothing, so 1 means no fallback and
        // 2 means one.
        ice_fake::Scope fake;
        IceSessionSide guest(1);
        MNetIceConfig c = turn_config(r.turn, false);
        ASSERT_EQ(mnet_session_start_ice(guest.s, &c), 0);
        if (r.remote) {
            MNetIceSignal s{};
            s.type = 4;
            std::snprintf(s.text, sizeof s.text, "%s", r.remote);
            mnet_session_push_signal(guest.s, &s);
        }
        ice_fake::Impl* f = ice_fake::last();
        f->state(2);
        testing::internal::CaptureStderr();
        clock.advance(r.quiet);
        mnet_session_pump(guest.s);
        EXPECT_EQ(ice_fake::all().size(), 1u) << "no fallback yet";
        f->state(r.state);
        if (!r.line) {
            // The capture has to be closed on this path too, because gtest allows only one stderr
            // capture at a time.
            testing::internal::GetCapturedStderr();
            continue;
        }
        clock.advance(r.fire - r.quiet);
        mnet_session_pump(guest.s);
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_EQ(ice_fake::all().size(), 2u) << err;
        EXPECT_EQ(ice_fake::last()->config.force_relay, 1);
        EXPECT_NE(err.find(r.line), std::string::npos) << err;
        // Another minute without a connection must not create a third agent.
        clock.advance(60000);
        mnet_session_pump(guest.s);
        EXPECT_EQ(ice_fake::all().size(), 2u) << "at most one fallback";
    }
}

TEST(IceSession, AConnectedPathThatCarriesNothingFallsBackAfterTheDeadTime) {
    nptest::FakeClock clock;
    ice_fake::Scope fake;
    IceSessionSide guest(1);
    MNetIceConfig c = turn_config(true, false);
    ASSERT_EQ(mnet_session_start_ice(guest.s, &c), 0);
    ice_fake::Impl* f = ice_fake::last();
    f->sel_local = "a=candidate:1 1 UDP 1 10.0.0.1 1 typ host";
    f->sel_remote = "a=candidate:2 1 UDP 1 10.0.0.2 2 typ host";
    f->state(4);
    // The dead time runs from the pump that first sees state 4. No link is set, so nothing ever
    // arrives, and the fallback comes at 6000 ms: not at 5999, but one millisecond later.
    mnet_session_pump(guest.s);  // established now
    testing::internal::CaptureStderr();
    clock.advance(5999);
    mnet_session_pump(guest.s);
    EXPECT_EQ(ice_fake::all().size(), 1u);
    clock.advance(1);
    mnet_session_pump(guest.s);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(ice_fake::all().size(), 2u);
    EXPECT_EQ(mnet_session_ice_state(guest.s), 0) << "back to the start, relay-only";
}

// A transfer over ICE starts from the window the last one ended with (at
// first the smallest), grows while the receiver acknowledges every chunk,
// halves on a time-out, and hands what it ended with to the next transfer.
TEST(IceSession, ATransfersWindowStartsSmallAdaptsAndCarriesToTheNext) {
    nptest::FakeClock clock;
    ice_fake::Scope fake;
    IceSessionSide host(0), guest(1);
    MNetIceConfig hc = turn_config(false, true), gc = turn_config(false, false);
    ASSERT_EQ(mnet_session_start_ice(host.s, &hc), 0);
    ASSERT_EQ(mnet_session_start_ice(guest.s, &gc), 0);
    ice_fake::Impl* h = ice_fake::all()[0];
    ice_fake::Impl* g = ice_fake::all()[1];
    h->link = g;
    g->link = h;
    h->state(4);
    g->state(4);
    // Rounds last 1 ms here, fine enough for the transfer's acknowledgements to come back well
    // inside its 80 ms timeout.
    auto pump_both = [&](int rounds) {
        for (int i = 0; i < rounds; ++i) {
            for (IceSessionSide* p : {&host, &guest}) {
                mnet_session_pump(p->s);
                if (mnet_session_is_running(p->s) && mnet_session_try_admit(p->s, mnet_session_sim_tick(p->s)))
                    mnet_session_advance(p->s);
            }
            clock.advance(1);
        }
    };
    pump_both(50);
    ASSERT_TRUE(mnet_session_is_running(host.s));
    ASSERT_TRUE(mnet_session_is_running(guest.s));
    const std::vector<uint8_t> blob(1u << 20, 0x5A);
    // This refers to the host's live transfer record, so the same name shows the current values
    // through both transfers.
    const MNetOutXfer& o = host.s->out;
    auto receive = [&] {
        const uint8_t* got = nullptr;
        uint32_t size = 0;
        for (int i = 0; i < 2000; ++i) {
            if (mnet_session_state_take_ready(guest.s, nullptr, nullptr, &got, &size)) break;
            pump_both(1);
        }
        // The guest can have the whole blob before the host has seen the last acknowledgements, so
        // a few more rounds let the host reach done. If the blob never becomes ready, the returned
        // size is 0 and the caller's check fails.
        for (int i = 0; i < 50 && !o.done; ++i) pump_both(1);
        return size;
    };

    nptest::StderrCapture err;
    ASSERT_EQ(mnet_session_state_begin(host.s, 2, 0, blob.data(), uint32_t(blob.size())), 0);
    EXPECT_NE(err.text().find("cwnd=32768 chunks=16 to=80ms (ice)"), std::string::npos) << err.text();
    EXPECT_EQ(receive(), blob.size());
    ASSERT_TRUE(o.done);
    // From 32768 to 262144 is 28 steps of 8192 bytes.
    EXPECT_EQ(o.window, 262144u) << "grown by 8 KiB an advance";
    EXPECT_EQ(o.budget, 64u);
    EXPECT_EQ(o.timeout_ms, 40u);
    EXPECT_EQ(host.s->ice_window, 262144u);
    mnet_session_state_finish(guest.s, 0);
    mnet_session_state_finish(host.s, 0);

    // The next starts where that one ended; with the path gone quiet for a
    // time-out it backs off, and a clean end carries the smaller window on.
    h->link = nullptr;
    ASSERT_EQ(mnet_session_state_begin(host.s, 2, 1, blob.data(), uint32_t(blob.size())), 0);
    EXPECT_EQ(o.window, 262144u);
    EXPECT_EQ(o.budget, 64u);
    // The window and budget carry over, but the timeout starts again at 80 ms and not at the 40 ms
    // the first transfer ended with.
    EXPECT_EQ(o.timeout_ms, 80u);
    clock.advance(80);
    // Only the host is pumped, so exactly one timeout is seen: window and budget halve and the
    // timeout grows from 80 to 100 ms. The session's stored values change at once, before the
    // transfer ends.
    mnet_session_pump(host.s);
    EXPECT_EQ(o.timeout_ms, 100u);
    EXPECT_EQ(o.window, 131072u);
    EXPECT_EQ(o.budget, 32u);
    EXPECT_EQ(host.s->ice_window, 131072u);
    EXPECT_EQ(host.s->ice_budget, 32u);
    h->link = g;
    EXPECT_EQ(receive(), blob.size());
    EXPECT_TRUE(o.done);
    // Compared with the live window and not a constant, because the window may grow again once the
    // link is back.
    EXPECT_EQ(host.s->ice_window, o.window);
}
