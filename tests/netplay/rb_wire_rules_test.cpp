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

// The movie windows and the input contract's verdict a row is decided under.
struct Windows {
    bool contract, fmv_defer, grace;
};
constexpr Windows kPlain{false, false, false}, kContract{true, false, false}, kDefer{false, true, false},
    kGrace{false, false, true};

struct Row {
    const char* name;
    PsxNetPad guess, wire;
    bool completed, confirmed;
    const char* promote_only;
    bool hc_silent;
    Windows w;
    RbWireAct act;
    bool recommit, scrub;
    const char* reason;
};

TEST(RbWireRules, EachRowFindsItsFirstMatchingRule) {
    using A = RbWireAct;
    const PsxNetPad stick = pad(kIdle, 0xC0), typed = pad(kIdle, 0x80, 1);
    const Row rows[] = {
        // Equal rows stand, also at a completed tick.
        {"equal", pad(kCross), pad(kCross), true, false, nullptr, true, kPlain, A::kPromote, false, false, nullptr},
        // A row no tick ran on: corrected in place, counted as the mode's
        // rule says; one the rules would rewind is only corrected.
        {"ahead", pad(kCross), pad(kIdle), false, false, nullptr, true, kPlain, A::kPromote, false, true, nullptr},
        {"ahead in cooldown", pad(kCross), pad(kIdle), false, false, "cooldown", true, kPlain, A::kNoResim, false, true,
         "cooldown"},
        {"ahead contract", pad(kIdle, 0xA0), pad(kIdle, 0xA4), false, false, nullptr, true, kContract, A::kContract,
         false, false, nullptr},
        {"ahead in the defer", pad(kCross), pad(kIdle), false, false, nullptr, true, kDefer, A::kSoftPromote, false,
         true, nullptr},
        {"ahead in the grace", pad(kCross), pad(kIdle), false, false, nullptr, true, kGrace, A::kSoftPromote, false,
         true, "unlock-grace-release"},
        {"ahead press in the grace", pad(kIdle), pad(kCross), false, false, nullptr, true, kGrace, A::kPromote, false,
         false, nullptr},
        {"ahead stick", pad(kIdle), stick, false, false, nullptr, true, kPlain, A::kNoResim, false, false,
         "fmv-nopress"},
        {"ahead stick and press", pad(kIdle), pad(kCross, 0xC0), false, false, nullptr, true, kPlain, A::kPromote,
         false, false, nullptr},
        // Confirmed digests: the history only; a release carries on into later guesses.
        {"hc-silent release", pad(kCross), pad(kIdle), true, true, nullptr, true, kPlain, A::kHcSilent, false, true,
         nullptr},
        {"hc-silent press", pad(kIdle), pad(kCross), true, true, nullptr, true, kPlain, A::kHcSilent, false, false,
         nullptr},
        // The switch off: a button the rules below rewind for.
        {"hc-silent off", pad(kCross), pad(kIdle), true, true, nullptr, false, kPlain, A::kRewind, false, true,
         nullptr},
        {"hc-silent off, in the grace", pad(kCross), pad(kIdle), true, true, nullptr, false, kGrace, A::kSoftPromote,
         false, true, "unlock-grace-release"},
        // Confirmed sticks or format: promoted as the rules say.
        {"confirmed sticks", pad(kIdle), stick, true, true, nullptr, true, kPlain, A::kNoResim, false, false,
         "fmv-nopress"},
        {"confirmed format", pad(kCross), typed, true, true, nullptr, true, kPlain, A::kNoResim, false, true,
         "fmv-nopress"},
        {"confirmed format, pressed", pad(kIdle), pad(kCross, 0x80, 1), true, true, nullptr, true, kPlain, A::kRewind,
         false, false, nullptr},
        {"confirmed contract", pad(kIdle, 0xA0), pad(kIdle, 0xA4), true, true, nullptr, true, kContract, A::kContract,
         false, false, nullptr},
        {"confirmed contract, format", pad(kIdle, 0xA0), pad(kIdle, 0xA4, 1), true, true, nullptr, true, kContract,
         A::kNoResim, false, false, "fmv-nopress"},
        {"confirmed in sweep", stick, pad(kIdle, 0x10), true, true, "sweep", true, kPlain, A::kNoResim, false, false,
         "sweep"},
        // A tick that ran on the guess, not confirmed: digests taken again,
        // and whatever the rules would promote is run again (promote-only
        // mode begins no episode: this side rewinds alone).
        {"cooldown", pad(kCross), pad(kIdle), true, false, "cooldown", true, kPlain, A::kRewindAlone, true, true,
         nullptr},
        {"fmv-lockstep", pad(kIdle), stick, true, false, "fmv-lockstep", true, kPlain, A::kRewindAlone, true, false,
         nullptr},
        {"run contract", pad(kIdle, 0xA0), pad(kIdle, 0xA4), true, false, nullptr, true, kContract, A::kRewind, true,
         false, nullptr},
        {"run in the defer", pad(kCross), pad(kIdle), true, false, nullptr, true, kDefer, A::kRewind, true, true,
         nullptr},
        {"run in the grace", pad(kCross), pad(kIdle), true, false, nullptr, true, kGrace, A::kRewind, true, true,
         nullptr},
        {"run stick", pad(kIdle), stick, true, false, nullptr, true, kPlain, A::kRewind, true, false, nullptr},
        {"rewind", pad(kIdle), pad(kCross), true, false, nullptr, true, kPlain, A::kRewind, true, false, nullptr},
        // One button let go and another pressed is no release.
        {"swap", pad(kCross), pad(0xDFFF), true, false, nullptr, true, kPlain, A::kRewind, true, false, nullptr},
        {"swap in the grace", pad(kCross), pad(0xDFFF), true, true, nullptr, false, kGrace, A::kRewind, false, false,
         nullptr},
        {"partial release", pad(kCrossCircle), pad(kCross), true, false, nullptr, true, kPlain, A::kRewind, true, true,
         nullptr},
        {"release, sticks moved", pad(kCross, 0x80), pad(kIdle, 0xFF), true, false, nullptr, true, kPlain, A::kRewind,
         true, false, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const RbWireDecision d = rb_wire_decide({r.guess, r.wire, r.completed, r.confirmed, r.promote_only, r.hc_silent,
                                                 r.w.contract, r.w.fmv_defer, r.w.grace});
        EXPECT_EQ(int(d.act), int(r.act));
        EXPECT_EQ(d.recommit, r.recommit);
        if (!(d.act == RbWireAct::kPromote && !std::memcmp(&r.guess, &r.wire, sizeof r.guess))) {
            EXPECT_EQ(d.scrub, r.scrub);
        }
        EXPECT_STREQ(d.reason ? d.reason : "", r.reason ? r.reason : "");
    }
}

// The report's suppression: a pump at the tick last reported that opened no
// episode and promoted nothing hc-silent is counted, and the count said
// with the next report.
TEST(RbWireRules, APumpAtTheTickLastReportedIsCountedAndSaidWithTheNext) {
    RbWireReportState st{};
    uint32_t flush = 9;
    EXPECT_TRUE(rb_wire_report_due(&st, 300, false, false, &flush));
    EXPECT_EQ(flush, 0u);
    EXPECT_FALSE(rb_wire_report_due(&st, 300, false, false, &flush));
    EXPECT_FALSE(rb_wire_report_due(&st, 300, false, false, &flush));
    EXPECT_EQ(st.suppressed, 2u);
    // An episode or an hc-silent promotion is always said, the count first.
    EXPECT_TRUE(rb_wire_report_due(&st, 300, true, false, &flush));
    EXPECT_EQ(flush, 2u);
    EXPECT_FALSE(rb_wire_report_due(&st, 300, false, false, &flush));
    EXPECT_TRUE(rb_wire_report_due(&st, 300, false, true, &flush));
    EXPECT_EQ(flush, 1u);
    // Another tick is said; the first report at tick 0 is said too.
    EXPECT_TRUE(rb_wire_report_due(&st, 301, false, false, &flush));
    EXPECT_EQ(flush, 0u);
    RbWireReportState zero{};
    EXPECT_TRUE(rb_wire_report_due(&zero, 0, false, false, &flush));
    EXPECT_FALSE(rb_wire_report_due(&zero, 0, false, false, &flush));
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
    EXPECT_TRUE(rb_wire_presses_none(kCross, kIdle));
    EXPECT_TRUE(rb_wire_presses_none(kCross, kCross));
    EXPECT_FALSE(rb_wire_presses_none(kCross, kCrossCircle));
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
