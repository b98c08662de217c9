// Rollback input: the history's prediction and lookups, the contract's
// replace codes and classes, and the pad converters.
#include <gtest/gtest.h>

#include "mnet_input.h"

namespace {

// The right stick sits at 0x90/0x70, off the 0x80 centre, so a test can tell a copied right stick
// from a recentred one. The present and predicted flags stay 0 here, so a 1 read back later was
// set by the history itself.
MNetInputFrame frame(uint32_t tick, uint16_t buttons, int8_t lx = 0, int8_t ly = 0, uint8_t type = 1) {
    MNetInputFrame f{};
    f.tick = tick;
    f.buttons = buttons;
    f.lx = lx;
    f.ly = ly;
    f.pad_type = type;
    f.rx = 0x90;
    f.ry = 0x70;
    return f;
}

// The axes are taken as int and narrowed to int8_t, so rows can hold plain literals, which must
// stay within -128..127. Buttons are active low: 0xFFFF is nothing pressed.
MNetContractInput in(int lx, int ly, uint16_t buttons = 0xFFFF, uint8_t predicted = 0, uint32_t tick = 10) {
    return MNetContractInput{tick, buttons, int8_t(lx), int8_t(ly), predicted};
}

}  // namespace

TEST(InputHistory, ResetClampsSeatsAndMakesNeutralFramesReleased) {
    static MNetInputHistory h;
    // Pairs of requested and expected seat count: 0 and -3 rise to 1, 3 is kept, 12 falls to 8.
    // The order matters, because the last pair leaves h with 8 seats for the put after the loop.
    for (const auto& c : {std::pair{0, 1u}, {-3, 1u}, {3, 3u}, {12, 8u}}) {
        ASSERT_EQ(mnet_ih_reset(&h, c.first), 1);
        EXPECT_EQ(h.seat_count, c.second) << c.first;
        // This walks the whole neutral array, not just the seats in use, so a reset to one seat
        // must fill the other entries too.
        for (const MNetInputFrame& n : h.neutral) {
            EXPECT_EQ(n.buttons, 0xFFFF);
            EXPECT_EQ(n.lx, 0);
            EXPECT_EQ(n.ly, 0);
            EXPECT_EQ(n.rx, 0x80) << "a released pad's right stick is centred";
            EXPECT_EQ(n.ry, 0x80);
        }
    }
    EXPECT_EQ(mnet_ih_reset(nullptr, 2), 0);
    MNetInputFrame f = frame(1, 0);
    // Seats count from 0, so with 8 seats the first index out of range is 8.
    EXPECT_EQ(mnet_ih_put(&h, 8, &f), 0) << "seat outside the count";
}

TEST(InputHistory, AnEntryOverwrittenByATick128LaterIsGone) {
    static MNetInputHistory h;
    mnet_ih_reset(&h, 2);
    // 133 is 5 + 128, so both ticks land in the same slot of seat 1.
    MNetInputFrame a = frame(5, 0xFFFE), b = frame(133, 0xFFFD), out{};
    ASSERT_EQ(mnet_ih_put(&h, 1, &a), 1);
    ASSERT_EQ(mnet_ih_get(&h, 1, 5, &out), 1);
    EXPECT_EQ(out.buttons, 0xFFFE);
    ASSERT_EQ(mnet_ih_put(&h, 1, &b), 1);
    // The lookup has to compare the stored tick with the one asked for. Without that, asking for 5
    // would hand back tick 133's buttons.
    EXPECT_EQ(mnet_ih_get(&h, 1, 5, &out), 0);
    ASSERT_EQ(mnet_ih_get(&h, 1, 133, &out), 1);
    EXPECT_EQ(out.present, 1);
}

TEST(InputHistory, PredictionRepeatsTheLastKnownOrTheNeutralFrame) {
    static MNetInputHistory h;
    mnet_ih_reset(&h, 2);
    MNetInputFrame three = frame(3, 0xBFFF, 40, -20, 1), out{};
    mnet_ih_put(&h, 0, &three);
    // Ticks 4 to 10 are empty, so the search goes back to tick 3 and copies its buttons and both
    // sticks. Only the tick and the predicted flag differ from the source.
    ASSERT_EQ(mnet_ih_invent_hold_last(&h, 0, 10, &out), 1);
    EXPECT_EQ(out.tick, 10u);
    EXPECT_EQ(out.buttons, 0xBFFF);
    EXPECT_EQ(out.lx, 40);
    EXPECT_EQ(out.ly, -20);
    EXPECT_EQ(out.rx, 0x90);
    EXPECT_EQ(out.predicted, 1);
    MNetInputFrame stored{};
    // An invented frame is also written into the history, so a later lookup finds the guess,
    // marked as predicted, and h.invented counts it.
    ASSERT_EQ(mnet_ih_get(&h, 0, 10, &stored), 1);
    EXPECT_EQ(stored.predicted, 1);
    EXPECT_EQ(h.invented, 1u);

    // Idle prediction keeps only the pad type: both sticks centred.
    ASSERT_EQ(mnet_ih_invent_idle(&h, 0, 11, &out), 1);
    EXPECT_EQ(out.buttons, 0xFFFF);
    EXPECT_EQ(out.lx, 0);
    EXPECT_EQ(out.rx, 0x80);
    EXPECT_EQ(out.ry, 0x80);
    EXPECT_EQ(out.pad_type, 1);

    // Nothing within 127 ticks: the neutral frame.
    ASSERT_EQ(mnet_ih_invent_hold_last(&h, 0, 200, &out), 1);
    // The newest entry is tick 11, 189 ticks before 200 and out of reach. The result is the
    // neutral frame made by the reset, hence pad type 0 and not the 1 seen at ticks 3 to 11.
    EXPECT_EQ(out.buttons, 0xFFFF);
    EXPECT_EQ(out.pad_type, 0);
    MNetInputFrame n = frame(0, 0x7FFF, 0, 0, 2);
    mnet_ih_set_neutral(&h, 1, &n);
    // Seat 1 has no entries and tick 0 has nothing before it, so this seat's own neutral frame
    // answers.
    ASSERT_EQ(mnet_ih_invent_hold_last(&h, 1, 0, &out), 1);
    EXPECT_EQ(out.buttons, 0x7FFF);
    EXPECT_EQ(out.pad_type, 2);

    ASSERT_EQ(mnet_ih_promote(&h, 0, &three), 1);
    ASSERT_EQ(mnet_ih_get(&h, 0, 3, &stored), 1);
    EXPECT_EQ(stored.predicted, 0);
    // Only promotion moves this counter: the plain put of the same frame at the start of the test
    // left it alone.
    EXPECT_EQ(h.promoted, 1u);
}

TEST(InputHistory, EarliestPredictedPrefersTheLowerSeatOnATie) {
    static MNetInputHistory h;
    mnet_ih_reset(&h, 3);
    MNetInputFrame out{};
    // Seat 2 is filled before seat 1 at the same tick, so seat 1 winning below comes from its
    // number and not from the order of insertion.
    mnet_ih_invent_idle(&h, 2, 20, &out);
    mnet_ih_invent_idle(&h, 1, 20, &out);
    mnet_ih_invent_idle(&h, 0, 30, &out);
    // Tick 15 is earlier than each guess but confirmed, so the search has to pass over it.
    MNetInputFrame confirmed = frame(15, 0xFFFF);
    mnet_ih_put(&h, 0, &confirmed);
    uint32_t tick = 0;
    int seat = -1;
    ASSERT_EQ(mnet_ih_first_predicted(&h, 0b111, 0, 100, &tick, &seat), 1);
    EXPECT_EQ(tick, 20u);
    EXPECT_EQ(seat, 1);
    // The mask selects seats by bit. With seat 0 alone, the 20s of seats 1 and 2 drop out and its
    // guess at 30 is the answer.
    ASSERT_EQ(mnet_ih_first_predicted(&h, 0b001, 0, 100, &tick, &seat), 1);
    EXPECT_EQ(tick, 30u);
    // The range 21 to 29 misses both guesses: 20 lies before it and 30 is the excluded end.
    EXPECT_EQ(mnet_ih_first_predicted(&h, 0b111, 21, 30, &tick, &seat), 0) << "below is exclusive";
    EXPECT_EQ(mnet_ih_first_predicted(&h, 0b111, 30, 30, &tick, &seat), 0);
}

TEST(InputContract, ReplaceCodesOverPredictedAndConfirmedPairs) {
    MNetInputContractParams p;
    mnet_input_contract_params_init_defaults(&p);
    MNetInputContractParams no_digital = p;
    no_digital.digital_magnitude = 0;
    // Statics, because the hooks are lambdas without captures that convert to plain function
    // pointers; each row sets the answers they give.
    static int s_same = 0, s_promote = 0, s_release = 0;
    MNetInputContractHooks hooks{};
    hooks.same_input = [](void*, const MNetContractInput*, int, const MNetInputContractParams*) { return s_same; };
    hooks.promote = [](void*) { return s_promote; };
    // Only the release hook is set here, the other pointers stay null, so the generic rules are
    // tried with a partly filled table.
    MNetInputContractHooks release_hook{};
    release_hook.release = [](void*, const MNetContractInput*, const MNetContractInput*) { return s_release; };
    struct Case {
        const char* what;
        MNetContractInput pred, conf;
        // Nonzero picks the analog rules, 0 the generic ones.
        int analog;
        const MNetInputContractParams* params;
        const MNetInputContractHooks* hooks;
        int same, promote, release;
        int code;
    };
    // The analog rows step the distance per axis: 40,40 to 42,43 moves 2 and 3 and gives 5, a move
    // of 10 and 12 gives 6, and 13 on one axis gives 0. A predicted input that differs gets 0 even
    // at jitter distance unless the promote hook opens the gate, which gives 7. Under the generic
    // rules a move of 4 gives 9 and one of 20 gives 0, or 8 when the release hook answers 1.
    const Case cases[] = {
        {"identical, confirmed", in(40, 40), in(40, 40), 1, &p, nullptr, 0, 0, 0, 2},
        {"identical, predicted, same_input true", in(40, 40, 0xFFFF, 1), in(40, 40), 1, &p, &hooks, 1, 0, 0, 1},
        {"identical, predicted, same_input false", in(40, 40, 0xFFFF, 1), in(40, 40), 1, &p, &hooks, 0, 0, 0, 2},
        {"buttons differ under analog rules", in(40, 40, 0xFFFE), in(40, 40, 0xFFFD, 0, 11), 1, &p, nullptr, 0, 0, 0,
         0},
        {"synthetic +85 predicted, +60 confirmed", in(85, 20), in(60, 20), 1, &p, nullptr, 0, 0, 0, 0},
        {"dash gate +70 / -70", in(70, 20), in(-70, 20), 1, &p, nullptr, 0, 0, 0, 0},
        {"+30 / -30 fails on direction", in(30, 20), in(-30, 20), 1, &p, nullptr, 0, 0, 0, 0},
        {"jitter 2/3", in(40, 40), in(42, 43), 1, &p, nullptr, 0, 0, 0, 5},
        {"small correction 10/12", in(40, 40), in(50, 52), 1, &p, nullptr, 0, 0, 0, 6},
        {"13 is too far", in(40, 40), in(53, 40), 1, &p, nullptr, 0, 0, 0, 0},
        {"predicted without hooks", in(40, 40, 0xFFFF, 1), in(42, 43), 1, &p, nullptr, 0, 0, 0, 0},
        {"predicted, promote gate open", in(40, 40, 0xFFFF, 1), in(50, 50), 1, &p, &hooks, 0, 1, 0, 7},
        {"predicted, promote gate shut", in(40, 40, 0xFFFF, 1), in(50, 50), 1, &p, &hooks, 0, 0, 0, 0},
        {"85 without a digital magnitude is analog", in(85, 20), in(83, 20), 1, &no_digital, nullptr, 0, 0, 0, 5},
        {"generic: release", in(60, 0), in(2, 0), 0, &p, nullptr, 0, 0, 0, 0},
        {"generic: insignificant", in(40, 40), in(44, 44), 0, &p, nullptr, 0, 0, 0, 9},
        {"generic: significant", in(40, 40), in(60, 40), 0, &p, nullptr, 0, 0, 0, 0},
        {"generic: release hook", in(40, 40), in(60, 40), 0, &p, &release_hook, 0, 0, 1, 8},
    };
    for (const Case& c : cases) {
        // The hook answers must be in place before the call, which reads them through the hooks.
        s_same = c.same;
        s_promote = c.promote;
        s_release = c.release;
        EXPECT_EQ(mnet_input_contract_stick_replace_decide(&c.pred, &c.conf, c.analog, c.params, c.hooks), c.code)
            << c.what;
    }
}

TEST(InputContract, ClassesAndStickTests) {
    MNetInputContractParams p;
    mnet_input_contract_params_init_defaults(&p);
    struct Case {
        const char* what;
        MNetContractInput pred, conf;
        int cls;
    };
    // Earlier tests win over distance: differing buttons give 0 though the sticks are equal, and
    // 85 to 80 gives 5 though a move of 5 would otherwise be small.
    const Case cases[] = {
        {"buttons differ", in(40, 40, 0xFFFE), in(40, 40), 0},
        {"release", in(60, 0), in(3, 0), 1},
        {"press from centre", in(2, 2), in(60, 0), 2},
        {"synthetic", in(85, 30), in(80, 30), 5},
        {"jitter", in(40, 40), in(42, 43), 3},
        {"small", in(40, 40), in(50, 52), 4},
        {"large", in(40, 40), in(40, 60), 5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mnet_input_contract_classify_correction(&c.pred, &c.conf, &p), c.cls) << c.what;
    EXPECT_TRUE(mnet_input_contract_stick_looks_analog(30, 0, &p));
    EXPECT_FALSE(mnet_input_contract_stick_looks_analog(85, 0, &p));
    // Both axes at 12 still count as near the centre, so this is no analog push.
    EXPECT_FALSE(mnet_input_contract_stick_looks_analog(12, -12, &p));
    // The gate lies between 30 and 60. One value past it and one short of it disagree even on the
    // same side, while 30 and -30 are both short of it and agree.
    EXPECT_TRUE(mnet_input_contract_stick_dash_gate_disagree_x(60, 30, &p));
    EXPECT_TRUE(mnet_input_contract_stick_dash_gate_disagree_x(60, -60, &p));
    EXPECT_FALSE(mnet_input_contract_stick_dash_gate_disagree_x(30, -30, &p));
    EXPECT_FALSE(mnet_input_contract_stick_same_analog_intent(30, 20, -30, 20, &p));
    EXPECT_TRUE(mnet_input_contract_stick_same_analog_intent(30, 20, 5 - 10, 40, &p)) << "small X never disagrees";
    const MNetContractInput held = in(60, 60), back = in(20, 20);
    EXPECT_TRUE(mnet_input_contract_stick_replace_is_release(&held, &back, &p)) << "a pull-back";
    // Zero switches the gate test off, so the pair that disagreed above no longer does. This
    // changes p, so checks that need the default gate must come before it.
    p.dash_gate = 0;
    EXPECT_FALSE(mnet_input_contract_stick_dash_gate_disagree_x(60, -60, &p));
}

TEST(InputContract, SignificanceInTheAnalogRules) {
    MNetInputContractParams p;
    mnet_input_contract_params_init_defaults(&p);
    // From synth_y to near, Y falls by 65, yet the default digital magnitude makes the change
    // insignificant.
    const MNetContractInput synth_y = in(3, 85), near = in(5, 20), centre = in(2, 2), pushed = in(30, 0);
    EXPECT_FALSE(mnet_input_contract_correction_is_significant(&synth_y, &near, 1, &p));
    EXPECT_TRUE(mnet_input_contract_correction_is_significant(&centre, &pushed, 1, &p));
    // With no predicted input to compare with, the correction counts as significant.
    EXPECT_TRUE(mnet_input_contract_correction_is_significant(nullptr, &pushed, 1, &p));
    p.digital_magnitude = 0;
    EXPECT_TRUE(mnet_input_contract_correction_is_significant(&synth_y, &near, 1, &p))
        << "without a digital magnitude the synthetic test is skipped";
}

TEST(PadFrames, ConvertersNormaliseBothWays) {
    // Left X is 200 - 128 = 72 in the frame. Left Y 110 and right Y 140 are 18 and 12 off centre
    // and snap, while right X 0x40 is 64 off and stays.
    const PsxNetPad pad = {0xFFF0, 200, 110, 0x40, 140, 1, 0};
    MNetInputFrame f{};
    netplay_ih_pad_to_frame(&pad, 7, 1, &f);
    EXPECT_EQ(f.tick, 7u);
    EXPECT_EQ(f.present, 1);
    EXPECT_EQ(f.predicted, 1);
    EXPECT_EQ(f.buttons, 0xFFF0);
    EXPECT_EQ(f.lx, 72);
    EXPECT_EQ(f.ly, 0) << "near the centre snaps to 128";
    EXPECT_EQ(f.rx, 0x40);
    EXPECT_EQ(f.ry, 128);
    PsxNetPad back{};
    // The way back adds 128 to the left stick, 72 + 128 = 200. The snap is not undone: Y returns
    // as 128, not as the original 110.
    netplay_ih_frame_to_pad(&f, &back);
    EXPECT_EQ(back.buttons, 0xFFF0);
    EXPECT_EQ(back.lx, 200);
    EXPECT_EQ(back.ly, 128);
    EXPECT_EQ(back.type, 1);
    EXPECT_EQ(back.valid, 1);
    // f still holds the first pad's values, so the null pad must overwrite them with a released
    // frame.
    netplay_ih_pad_to_frame(nullptr, 3, 0, &f);
    EXPECT_EQ(f.buttons, 0xFFFF);
    EXPECT_EQ(f.lx, 0);
    // Type 7 is not a known pad: it becomes type 0, and a pad of that type has its sticks centred
    // whatever bytes came in.
    PsxNetPad digital = {0xFFFF, 10, 20, 30, 40, 7, 0};
    psx_netplay_normalize_pad(&digital);
    EXPECT_EQ(digital.type, 0);
    EXPECT_EQ(digital.lx, 0x80);
    EXPECT_EQ(digital.ry, 0x80);
    // All four bytes are 120, near enough to snap, so the results show that left X is centred and
    // left Y is not.
    PsxNetPad negcon = {0xFFFF, 120, 120, 120, 120, 3, 0};
    psx_netplay_normalize_pad(&negcon);
    EXPECT_EQ(negcon.lx, 128);
    EXPECT_EQ(negcon.ly, 120) << "a NeGcon's other bytes are kept";
}
