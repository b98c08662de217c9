// Rollback bookkeeping: normalisation, sealing, peer rows, authority and
// events.
#include <gtest/gtest.h>

#include <map>

#include "mnet_rollback.h"

namespace {

// The host's rows: (seat, tick) -> frame; missing ones are not given.
std::map<std::pair<int, uint32_t>, MNetInputFrame> s_rows;

// The callback reads s_rows at the moment it is called, so a test must fill the map before it
// seals. The map outlives each test, and the tests that seal clear it first, or rows of an earlier
// test would be taken as the host's. A missing row returns 0 and leaves *out untouched.
int get_row(void*, int seat, uint32_t tick, MNetInputFrame* out) {
    auto it = s_rows.find({seat, tick});
    if (it == s_rows.end()) return 0;
    *out = it->second;
    return 1;
}
// Loading and advancing only report success, since these tests look at the bookkeeping and have no
// simulation to move.
int load_state(void*, uint32_t) { return 1; }
int advance(void*) { return 1; }

MNetRollbackHostCallbacks callbacks() {
    MNetRollbackHostCallbacks cb{};
    cb.load_state = load_state;
    cb.advance_sim = advance;
    cb.get_input_row = get_row;
    return cb;
}

MNetInputFrame row(uint32_t tick, uint16_t buttons, uint8_t predicted = 0) {
    MNetInputFrame f{};
    f.tick = tick;
    f.buttons = buttons;
    f.present = 1;
    f.predicted = predicted;
    return f;
}

// Holds one handle for the scope. Creation may return null for a refused configuration, so tests
// that depend on the handle check rb themselves.
struct Rb {
    MNetRollback* rb;
    explicit Rb(MNetRollbackConfig c) {
        const MNetRollbackHostCallbacks cb = callbacks();
        rb = mnet_rb_create(&c, &cb);
    }
    ~Rb() { mnet_rb_destroy(rb); }
};

// Seat 0 is local, which makes seat 1 the only peer. The window of 64 sets the limits used below:
// a span based at tick b may reach b + 63.
MNetRollbackConfig two_seats() {
    MNetRollbackConfig c{};
    c.local_slot = 0;
    c.history_window = 64;
    c.seat_count = 2;
    return c;
}

}  // namespace

TEST(RollbackRecord, CreationNormalisesTheConfiguration) {
    MNetRollbackConfig c{};
    // Only the runway is set: 40 comes back as 32, and the fields left at zero come back as
    // defaults.
    c.tip_runway = 40;
    {
        Rb r(c);
        ASSERT_NE(r.rb, nullptr);
        MNetRollbackConfig n{};
        ASSERT_EQ(mnet_rb_get_config(r.rb, &n), 1);
        EXPECT_EQ(n.history_window, 64u);
        EXPECT_EQ(n.seat_count, 2u);
        EXPECT_EQ(n.tip_runway, 32u);
        EXPECT_EQ(n.tip_seal_slack, 2u);
        EXPECT_EQ(n.light_tip_max_depth, 16u);
    }
    c.tip_runway = 0;
    {
        Rb r(c);
        EXPECT_EQ(mnet_rb_get_tip_seal_slack(r.rb), 0u) << "no runway keeps no slack";
    }
    c.tip_runway = 4;
    // A zero slack is replaced by 2 when there is a runway, so all bits set is how a caller asks
    // for no slack at all.
    c.tip_seal_slack = 0xFFFFFFFFu;
    {
        Rb r(c);
        EXPECT_EQ(mnet_rb_get_tip_seal_slack(r.rb), 0u);
    }
    MNetRollbackConfig bad = two_seats();
    // With two seats, slots 0 and 1 play, slot 2 (equal to the seat count) is an observer, and 3
    // is refused.
    bad.local_slot = 3;
    const MNetRollbackHostCallbacks cb = callbacks();
    EXPECT_EQ(mnet_rb_create(&bad, &cb), nullptr);
    bad.local_slot = 2;
    EXPECT_TRUE(mnet_rb_is_observer(&bad));
    Rb observer(bad);
    EXPECT_NE(observer.rb, nullptr);
    MNetRollbackHostCallbacks missing = callbacks();
    missing.get_input_row = nullptr;
    const MNetRollbackConfig ok = two_seats();
    EXPECT_EQ(mnet_rb_create(&ok, &missing), nullptr);
    EXPECT_EQ(mnet_rb_get_corrected_slot(nullptr), -1);
    EXPECT_EQ(mnet_rb_get_light_tip_max_depth(nullptr), 16u);
}

TEST(RollbackRecord, SealingTakesAtMostTheWindow) {
    s_rows.clear();
    Rb r(two_seats());
    // Both ends count: 10 to 74 is 65 ticks, one more than the window, and the refusal leaves
    // nothing sealed. 10 to 73 is exactly 64.
    EXPECT_EQ(mnet_rb_seal_inputs(r.rb, 10, 74), 0);
    EXPECT_EQ(mnet_rb_inputs_sealed(r.rb), 0);
    ASSERT_EQ(mnet_rb_seal_inputs(r.rb, 10, 73), 1);
    EXPECT_EQ(mnet_rb_get_seal_span(r.rb), 64u);
    EXPECT_EQ(mnet_rb_get_target_tick(r.rb), 73u);
    EXPECT_TRUE(mnet_rb_tick_in_sealed_span(r.rb, 73));
    EXPECT_FALSE(mnet_rb_tick_in_sealed_span(r.rb, 74));
    EXPECT_FALSE(mnet_rb_peer_seal_rows_complete(r.rb, 1)) << "no peer rows yet";
}

TEST(RollbackRecord, PeerRowsMergeWithoutOverwritingConfirmedOnes) {
    s_rows.clear();
    s_rows[{0, 10}] = row(10, 0xAAAA);
    s_rows[{1, 10}] = row(10, 0x1111);  // a confirmed peer row we already hold
    s_rows[{1, 11}] = row(11, 0x2222, 1);  // predicted: not taken
    Rb r(two_seats());
    MNetRollbackEpisode ep{};
    // The epoch and load tick identify this episode; peer rows sent later must match both or they
    // are refused.
    ep.epoch_id = 17;
    ep.load_tick = 10;
    ep.target_tick = 12;
    ASSERT_EQ(mnet_rb_begin_episode(r.rb, &ep), 1);
    EXPECT_EQ(mnet_rb_get_phase(r.rb), uint32_t(MNET_RB_SEAL));
    ASSERT_EQ(mnet_rb_seal_inputs(r.rb, 10, 12), 1);
    // A peer's row has authority only when confirmed, so tick 10 passes and the predicted tick 11
    // does not. For the local seat a present row is enough.
    EXPECT_TRUE(mnet_rb_seat_row_authoritative(r.rb, 1, 10));
    EXPECT_FALSE(mnet_rb_seat_row_authoritative(r.rb, 1, 11));
    EXPECT_TRUE(mnet_rb_seat_row_authoritative(r.rb, 0, 10)) << "the local row is present";
    MNetInputFrame f{};
    EXPECT_EQ(mnet_rb_get_sealed_frame(r.rb, 1, 11, &f), 0) << "the predicted row was left out";

    // The rows carry tick 0 because position decides where they land: index 1 goes to base 10 + 1
    // and reads back as tick 11. Index 0 is predicted and meets the confirmed 0x1111, while
    // indexes 1 and 2 fill the gaps at ticks 11 and 12, completing the seat.
    const MNetInputFrame rows[3] = {row(0, 0x9999, 1), row(0, 0x3333), row(0, 0x4444)};
    EXPECT_EQ(mnet_rb_apply_peer_seal_rows(r.rb, 18, 10, 12, 1, 0, rows, 3), 0) << "another epoch";
    EXPECT_EQ(mnet_rb_apply_peer_seal_rows(r.rb, 17, 11, 12, 1, 0, rows, 3), 0) << "another base";
    ASSERT_EQ(mnet_rb_apply_peer_seal_rows(r.rb, 17, 10, 12, 1, 0, rows, 3), 1);
    ASSERT_EQ(mnet_rb_get_sealed_frame(r.rb, 1, 10, &f), 1);
    EXPECT_EQ(f.buttons, 0x1111) << "a predicted peer row keeps the confirmed copy";
    ASSERT_EQ(mnet_rb_get_sealed_frame(r.rb, 1, 11, &f), 1);
    EXPECT_EQ(f.buttons, 0x3333);
    EXPECT_EQ(f.tick, 11u);
    EXPECT_TRUE(mnet_rb_peer_seal_rows_complete(r.rb, 1));
    EXPECT_TRUE(mnet_rb_all_peer_seal_rows_complete(r.rb));

    // A higher target extends the span first.
    mnet_rb_set_phase(r.rb, MNET_RB_VERIFY);
    // Target 13 lies one past the sealed 12, so the span grows from 3 to 4 and the fourth row
    // lands on tick 13.
    const MNetInputFrame more[4] = {row(0, 1), row(0, 2), row(0, 3), row(0, 0x5555)};
    ASSERT_EQ(mnet_rb_apply_peer_seal_rows(r.rb, 17, 10, 13, 1, 0, more, 4), 1);
    EXPECT_EQ(mnet_rb_get_seal_span(r.rb), 4u);
    EXPECT_EQ(mnet_rb_get_phase(r.rb), uint32_t(MNET_RB_REPLAY)) << "extension returns verify to replay";
    MNetInputFrame chunk[8];
    uint32_t n = 0;
    // Starting at offset 2 of the span 10 to 13 leaves ticks 12 and 13, so a request for 8 rows
    // yields 2.
    ASSERT_EQ(mnet_rb_export_seal_rows_chunk(r.rb, 1, 2, 8, chunk, &n), 1);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(chunk[1].buttons, 0x5555);
}

TEST(RollbackRecord, ExtensionAndTipHold) {
    s_rows.clear();
    Rb r(two_seats());
    EXPECT_EQ(mnet_rb_extend_target(r.rb, 5), 0) << "nothing sealed";
    ASSERT_EQ(mnet_rb_seal_inputs(r.rb, 0, 3), 1);
    EXPECT_EQ(mnet_rb_extend_target(r.rb, 4), 0) << "phase 0 refuses";
    mnet_rb_set_phase(r.rb, MNET_RB_VERIFY);
    // Extending to the target already sealed succeeds and keeps the span at 4, yet still sends
    // verify back to replay.
    ASSERT_EQ(mnet_rb_extend_target(r.rb, 3), 1);
    EXPECT_EQ(mnet_rb_get_phase(r.rb), uint32_t(MNET_RB_REPLAY));
    EXPECT_EQ(mnet_rb_get_seal_span(r.rb), 4u);
    // The base is 0, so 63 is the last tick a window of 64 can hold.
    EXPECT_EQ(mnet_rb_extend_target(r.rb, 64), 0) << "past the window";
    EXPECT_EQ(mnet_rb_can_extend_target(r.rb, 63), 1);
    // The extension above left the phase at replay, so verify is set again before the hold is
    // entered.
    mnet_rb_set_phase(r.rb, MNET_RB_VERIFY);
    ASSERT_EQ(mnet_rb_enter_tip_hold(r.rb), 1);
    EXPECT_EQ(mnet_rb_is_tip_holding(r.rb), 1);
    // Entering the hold raises resolved-through to the target, 3. Only the explicit demotion
    // lowers it to 1; a convergence at 0 is behind that and changes nothing.
    EXPECT_EQ(mnet_rb_resolved_through(r.rb), 3u);
    mnet_rb_demote_resolved_through(r.rb, 1);
    EXPECT_EQ(mnet_rb_resolved_through(r.rb), 1u);
    mnet_rb_set_peer_convergence(r.rb, 0);
    EXPECT_EQ(mnet_rb_resolved_through(r.rb), 1u) << "never lowered by a raise";
    mnet_rb_session_reset(r.rb);
    EXPECT_EQ(mnet_rb_get_phase(r.rb), 0u);
    EXPECT_EQ(mnet_rb_get_corrected_slot(r.rb), -1);
    EXPECT_EQ(mnet_rb_resolved_through(r.rb), 1u) << "a reset keeps resolved-through";
}

TEST(RollbackRecord, LightTipAndTargets) {
    // Depth is target minus load tick. With a last argument of 0, depth 2 passes and 3 does not;
    // with 10, depth 10 passes and 17 does not. A target before the load tick is refused.
    EXPECT_TRUE(mnet_rb_is_light_tip_candidate(10, 12, 0));
    EXPECT_FALSE(mnet_rb_is_light_tip_candidate(10, 13, 0));
    EXPECT_TRUE(mnet_rb_is_light_tip_candidate(10, 20, 10));
    EXPECT_FALSE(mnet_rb_is_light_tip_candidate(10, 27, 10));
    EXPECT_FALSE(mnet_rb_is_light_tip_candidate(12, 10, 0));
    MNetRollbackConfig c = two_seats();
    c.tip_runway = 8;
    Rb r(c);
    EXPECT_EQ(mnet_rb_suggest_target(r.rb, 5, 9), 11u);
    // Unsigned addition would wrap to a small tick far behind the present one, so the suggestion
    // stays at the maximum.
    EXPECT_EQ(mnet_rb_suggest_target(r.rb, 0xFFFFFFFFu, 0), 0xFFFFFFFFu) << "no overflow";
    MNetRollbackEpisode ep{};
    ep.load_tick = 10;
    ep.target_tick = 12;
    mnet_rb_begin_episode(r.rb, &ep);
    EXPECT_EQ(mnet_rb_recommend_light_tip(r.rb), 1);
    // The ticks are unchanged, so this flag alone turns the recommendation off.
    ep.from_peer_notify = 1;
    mnet_rb_begin_episode(r.rb, &ep);
    EXPECT_EQ(mnet_rb_recommend_light_tip(r.rb), 0);
}

TEST(RollbackRecord, ExpectedPeersAndCompleteness) {
    MNetRollbackConfig c = two_seats();
    EXPECT_EQ(mnet_rb_expected_peer_mask(&c), 0b10u);
    c.seat_count = 4;
    c.local_slot = 1;
    // One bit per seat with the local one removed: 0b1111 without bit 1 is 0b1101. A non-zero
    // peer_mask, set next, takes the place of this derived mask.
    EXPECT_EQ(mnet_rb_expected_peer_mask(&c), 0b1101u);
    c.peer_mask = 0b0100;
    EXPECT_EQ(mnet_rb_expected_peer_mask(&c), 0b0100u);
    s_rows.clear();
    // A full window is the edge case for a 64-bit row mask, because shifting a 64-bit one left by
    // 64 is undefined in C++.
    for (uint32_t t = 0; t < 64; ++t) s_rows[{1, t}] = row(t, 0xFFFF);
    Rb r(two_seats());
    ASSERT_EQ(mnet_rb_seal_inputs(r.rb, 0, 63), 1);
    EXPECT_TRUE(mnet_rb_peer_seal_rows_complete(r.rb, 1)) << "filled 64: every bit";
}

TEST(RollbackRecord, TheEighthEventIsDropped) {
    Rb r(two_seats());
    MNetRollbackEvent e{};
    for (int i = 0; i < 7; ++i) {
        e.bytes[0] = uint8_t(i);
        EXPECT_EQ(mnet_rb_enqueue_event(r.rb, &e), 1) << i;
    }
    e.bytes[0] = 7;
    EXPECT_EQ(mnet_rb_enqueue_event(r.rb, &e), 0);
    MNetRollbackEvent out{};
    // Draining gives 0 to 6 in the order queued, which shows that the refused event was the new
    // one and no older event made room for it.
    for (int i = 0; i < 7; ++i) {
        ASSERT_EQ(mnet_rb_drain_next_event(r.rb, &out), 1);
        EXPECT_EQ(out.bytes[0], i);
    }
    EXPECT_EQ(mnet_rb_has_pending_events(r.rb), 0);
}

TEST(RollbackRecord, TheStickDecisionUsesTheHooks) {
    Rb plain(two_seats());
    // Both inputs share tick and buttons; they differ in the 40 and 45 values and in the last
    // flag.
    const MNetContractInput pred = {10, 0xFFFF, 40, 40, 1}, conf = {10, 0xFFFF, 45, 45, 0};
    EXPECT_EQ(mnet_rb_decide_stick_replace(plain.rb, &pred, &conf, 1), 0) << "no promote gate";
    MNetRollbackHostCallbacks cb = callbacks();
    cb.contract.promote = [](void*) { return 1; };
    const MNetRollbackConfig c = two_seats();
    // Rb builds its own callbacks, so a handle with the promote hook is created and destroyed by
    // hand. With the hook returning 1, the same inputs that gave 0 now give 7.
    MNetRollback* rb = mnet_rb_create(&c, &cb);
    EXPECT_EQ(mnet_rb_decide_stick_replace(rb, &pred, &conf, 1), 7);
    mnet_rb_destroy(rb);
    EXPECT_EQ(mnet_rb_decide_stick_replace(nullptr, &pred, &conf, 1), 0);
}
