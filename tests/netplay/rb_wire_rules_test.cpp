// The rollback match's rule table for a guessed row whose real input came:
// each rule's row, in the order the table walks them, and the mode's reasons.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "psx_rb_wire_rules.h"

namespace {

PsxNetPad pad(uint16_t buttons, uint8_t lx = 0x80, uint8_t type = 0) {
    PsxNetPad p = kEmptyNetPad;
    p.buttons = buttons;
    p.lx = lx;
    p.type = type;
    p.valid = 1;
    return p;
}

constexpr uint16_t kIdle = 0xFFFF, kCross = 0xBFFF, kCrossCircle = 0x9FFF;

struct Row {
    const char* name;
    PsxNetPad guess, wire;
    bool completed, confirmed;
    const char* promote_only;
    bool hc_silent;
    RbWireAct act;
    bool recommit, scrub;
};

TEST(RbWireRules, EachRowFindsItsFirstMatchingRule) {
    const Row rows[] = {
        // Equal rows stand, also at a completed tick.
        {"equal", pad(kCross), pad(kCross), true, false, nullptr, true, RbWireAct::kPromote, false, false},
        // A row no tick ran on is corrected in place whatever the mode.
        {"ahead", pad(kCross), pad(kIdle), false, false, "cooldown", true, RbWireAct::kPromote, false, false},
        // Confirmed digests: the history only; a release carries on into later guesses.
        {"hc-silent release", pad(kCross), pad(kIdle), true, true, nullptr, true, RbWireAct::kHcSilent, false, true},
        {"hc-silent press", pad(kIdle), pad(kCross), true, true, nullptr, true, RbWireAct::kHcSilent, false, false},
        // The switch off, or sticks alone differing: the rewind.
        {"hc-silent off", pad(kCross), pad(kIdle), true, true, nullptr, false, RbWireAct::kRewind, false, true},
        {"confirmed sticks", pad(kIdle, 0x80), pad(kIdle, 0xC0), true, true, nullptr, true, RbWireAct::kRewind, false,
         false},
        {"confirmed format", pad(kCross, 0x80, 0), pad(kIdle, 0x80, 1), true, true, nullptr, true, RbWireAct::kRewind,
         false, true},
        // Not confirmed: the digests are taken again; promote-only mode
        // begins no episode, and the tick is rewound on this side alone.
        {"cooldown", pad(kCross), pad(kIdle), true, false, "cooldown", true, RbWireAct::kRewindAlone, true, true},
        {"fmv-lockstep", pad(kIdle, 0x80), pad(kIdle, 0x10), true, false, "fmv-lockstep", true, RbWireAct::kRewindAlone,
         true, false},
        {"confirmed in cooldown", pad(kIdle, 0x80), pad(kIdle, 0x10), true, true, "sweep", true,
         RbWireAct::kRewindAlone, false, false},
        {"rewind", pad(kIdle), pad(kCross), true, false, nullptr, true, RbWireAct::kRewind, true, false},
        // One button let go and another pressed is no release.
        {"swap", pad(kCross), pad(0xDFFF), true, false, nullptr, true, RbWireAct::kRewind, true, false},
        {"partial release", pad(kCrossCircle), pad(kCross), true, false, nullptr, true, RbWireAct::kRewind, true, true},
        {"release, sticks moved", pad(kCross, 0x80), pad(kIdle, 0xFF), true, false, nullptr, true, RbWireAct::kRewind,
         true, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const RbWireDecision d =
            rb_wire_decide({r.guess, r.wire, r.completed, r.confirmed, r.promote_only, r.hc_silent});
        EXPECT_EQ(int(d.act), int(r.act));
        EXPECT_EQ(d.recommit, r.recommit);
        if (d.act != RbWireAct::kPromote) { EXPECT_EQ(d.scrub, r.scrub); }
    }
}

TEST(RbWireRules, TheModesFirstReasonAndTheSwitch) {
    EXPECT_EQ(rb_wire_promote_only_reason(false, false, false, false), nullptr);
    EXPECT_STREQ(rb_wire_promote_only_reason(true, true, true, true), "state-transfer");
    EXPECT_STREQ(rb_wire_promote_only_reason(false, true, true, true), "sweep");
    EXPECT_STREQ(rb_wire_promote_only_reason(false, false, true, true), "cooldown");
    EXPECT_STREQ(rb_wire_promote_only_reason(false, false, false, true), "fmv-lockstep");
    for (const char* on : {static_cast<const char*>(nullptr), "", "1", "yes", "02"})
        EXPECT_TRUE(rb_wire_hc_silent_switch(on)) << (on ? on : "(unset)");
    for (const char* off : {"0", "00"}) EXPECT_FALSE(rb_wire_hc_silent_switch(off)) << off;
    EXPECT_TRUE(rb_wire_release_only(kCross, kIdle));
    EXPECT_FALSE(rb_wire_release_only(kIdle, kCross));
    EXPECT_FALSE(rb_wire_release_only(kCross, kCross));
}

TEST(RbWireRules, ATipHoldCoalescesOnlyWhenItHoldsWithARunwayAndNothingRuns) {
    EXPECT_TRUE(rb_wire_coalesce_due({true, false, false, 300, 4}));
    EXPECT_FALSE(rb_wire_coalesce_due({false, false, false, 300, 4}));
    EXPECT_FALSE(rb_wire_coalesce_due({true, false, false, 0, 4}));
    EXPECT_FALSE(rb_wire_coalesce_due({true, false, false, 300, 0}));
    EXPECT_FALSE(rb_wire_coalesce_due({true, true, false, 300, 4}));
    EXPECT_FALSE(rb_wire_coalesce_due({true, false, true, 300, 4}));
}

TEST(RbWireRules, TheCoalescingEdgeIsTheFirstWireRowPastTheTipThatDiffers) {
    struct Case {
        const char* name;
        PsxNetPad after[4];
        bool present[4];
        uint32_t edge;
    };
    const PsxNetPad tip = pad(kCross);
    PsxNetPad unplugged = pad(kCross);
    unplugged.valid = 0;
    const Case cases[] = {
        {"all equal", {tip, tip, tip, tip}, {true, true, true, true}, 0},
        {"release at +3", {tip, tip, pad(kIdle), pad(kCross)}, {true, true, true, true}, 3},
        {"first row", {pad(kCrossCircle), tip, tip, tip}, {true, true, true, true}, 1},
        {"sticks alone", {tip, pad(kCross, 0x40), tip, tip}, {true, true, true, true}, 2},
        {"type alone", {tip, tip, tip, pad(kCross, 0x80, 1)}, {true, true, true, true}, 4},
        {"valid alone", {unplugged, tip, tip, tip}, {true, true, true, true}, 1},
        // A row not come yet ends the search: the edge after it is not taken.
        {"gap before it", {tip, tip, pad(kIdle), tip}, {true, false, true, true}, 0},
        {"nothing came", {pad(kIdle), tip, tip, tip}, {false, true, true, true}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rb_wire_coalesce_edge(tip, c.after, c.present, 4), c.edge);
    }
    // The runway bounds the search.
    const PsxNetPad late[4] = {tip, tip, tip, pad(kIdle)};
    const bool all[4] = {true, true, true, true};
    EXPECT_EQ(rb_wire_coalesce_edge(tip, late, all, 3), 0u);
}

TEST(RbWireRules, TheCoalesceLineIsSaidOnceATipAndEdgeAndItsRepeatsCounted) {
    RbCoalesceSaid said{};
    uint32_t flush = 7;
    EXPECT_TRUE(rb_wire_coalesce_say(&said, 300, 303, &flush));
    EXPECT_EQ(flush, 0u);
    EXPECT_FALSE(rb_wire_coalesce_say(&said, 300, 303, &flush));
    EXPECT_FALSE(rb_wire_coalesce_say(&said, 300, 303, &flush));
    EXPECT_EQ(said.repeats, 2u);
    // Another edge of the same tip is said, the repeats with it.
    EXPECT_TRUE(rb_wire_coalesce_say(&said, 300, 304, &flush));
    EXPECT_EQ(flush, 2u);
    EXPECT_TRUE(rb_wire_coalesce_say(&said, 304, 304, &flush));
    EXPECT_EQ(flush, 0u);
    EXPECT_EQ(said.repeats, 0u);
}

}  // namespace
