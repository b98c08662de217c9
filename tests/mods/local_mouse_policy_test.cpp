// The local mouse policy's state machine against a fake host: what the
// plug-in is told and when capture starts and ends.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "runtime/local_mouse_policy.h"

namespace {

using psx::LocalMouseHost;
using psx::LocalMousePolicy;
using psx::MouseControl;

// The policy's times are in nanoseconds.
constexpr uint64_t kMs = 1'000'000;

// Records what the policy asks of its host and tells the plug-in. The plug-in's callbacks are
// plain functions with no user pointer, so their data is static and shared by all tests. The
// host's callbacks get a pointer, so their records belong to one object.
struct Fake {
    static inline std::vector<uint32_t> kinds;
    static inline int allow_answer = 1;
    static inline PSXModMouseSample answer{16, 1, 200, 60};
    bool capture_ok = true;
    std::vector<bool> captures;
    std::vector<MouseControl> suppressed;
    std::vector<std::string> notices;
};
int allow(uint32_t) { return Fake::allow_answer; }
// Only the kind is kept. In the sequences expected below 0 is a reset or release, 1 a capture, 2
// motion, 3 and 4 the start and end of a hold, and 5 the wheel.
void event(const PSXModMouseEvent* e) { Fake::kinds.push_back(e->kind); }
void sample(uint64_t, PSXModMouseSample* s) { *s = Fake::answer; }

// A policy wired to a fake host and a clock that moves only when a test says so. The callbacks
// hold the address of fake, which is declared first so that it exists before the policy and
// outlives it. A Rig must not be copied, or the copy would report to the first one's records.
struct Rig {
    Fake fake;
    LocalMousePolicy p{
        psx::LocalMouseCallbacks{&fake,
                                 [](void* u, bool on) {
                                     auto* f = static_cast<Fake*>(u);
                                     f->captures.push_back(on);
                                     // Only starting a capture can be made to fail. Ending one
                                     // reports success even when capture_ok is false.
                                     return on ? f->capture_ok : true;
                                 },
                                 [](void* u, MouseControl c) { static_cast<Fake*>(u)->suppressed.push_back(c); },
                                 [](void* u, const char* t) { static_cast<Fake*>(u)->notices.push_back(t); }}};
    LocalMouseHost host;
    uint64_t now = 1000 * kMs;

    explicit Rig(uint32_t mode = 0, bool persistent = false, bool across = false) {
        // The static answers keep their values from the test before, so each Rig puts them back
        // first.
        Fake::kinds.clear();
        Fake::allow_answer = 1;
        Fake::answer = {16, 1, 200, 60};
        host.live = host.focused = host.pad_valid = host.analog = true;
        const PSXModMousePolicy pol{32, mode, allow, event, sample};
        EXPECT_TRUE(p.install(&pol));
        if (persistent) p.persistent_capture(true);
        if (across) p.capture_across_transitions(true);
        tick();
        // Drops the reset event that the install sends, so tests see only what their own steps
        // cause.
        Fake::kinds.clear();
    }
    // Moves the clock on and gives the policy one frame. A change to host has no effect until this
    // runs. The default step is about one frame at 60 Hz.
    void tick(uint64_t step = 16 * kMs) {
        now += step;
        p.update(now, host);
    }
    // The press is stamped 1 ms before now, recent enough to count as fresh.
    bool click() { return p.control(now - kMs, now, MouseControl::Left, true, false); }
    bool unclick() { return p.control(now, now, MouseControl::Left, false, false); }
};

TEST(LocalMousePolicy, InstallRefusesMalformedPoliciesAndASecondOne) {
    LocalMousePolicy p{psx::LocalMouseCallbacks{}};
    const PSXModMousePolicy good{32, 1, allow, event, sample};
    PSXModMousePolicy bad_size = good, bad_mode = good, no_sample = good;
    bad_size.struct_size = 28;
    // Modes 0 and 1 are the ones installed in these tests, and 3 has to be refused.
    bad_mode.mode = 3;
    no_sample.sample = nullptr;
    EXPECT_FALSE(p.install(nullptr));
    EXPECT_FALSE(p.install(&bad_size));
    EXPECT_FALSE(p.install(&bad_mode));
    EXPECT_FALSE(p.install(&no_sample));
    Fake::kinds.clear();
    EXPECT_TRUE(p.install(&good));
    EXPECT_EQ(Fake::kinds, std::vector<uint32_t>({0})) << "the new policy hears the reset";
    EXPECT_FALSE(p.install(&good));
    p.clear();
    EXPECT_FALSE(p.installed());
    EXPECT_TRUE(p.install(&good));
}

TEST(LocalMousePolicy, AClickCapturesAndItsReleaseEndsCaptureUnlessPersistent) {
    for (const bool persistent : {false, true}) {
        Rig r(0, persistent);
        EXPECT_TRUE(r.click()) << "the capturing click is the policy's";
        EXPECT_TRUE(r.p.captured());
        EXPECT_EQ(r.fake.suppressed, std::vector<MouseControl>({MouseControl::Left}));
        r.unclick();
        EXPECT_EQ(r.p.captured(), persistent);
        // Without persistence the release of the button also ends the capture, so the plug-in
        // hears 1 and then 0. With it the release sends nothing.
        EXPECT_EQ(Fake::kinds, persistent ? std::vector<uint32_t>({1}) : std::vector<uint32_t>({1, 0}));
    }
}

TEST(LocalMousePolicy, NoCaptureWhenTheHostOrThePlugInSaysNo) {
    struct Case {
        const char* name;
        void (*spoil)(LocalMouseHost&);
    };
    const Case cases[] = {
        {"not live", [](LocalMouseHost& h) { h.live = false; }},
        {"unfocused", [](LocalMouseHost& h) { h.focused = false; }},
        {"digital pad", [](LocalMouseHost& h) { h.analog = false; }},
        {"right stick off centre", [](LocalMouseHost& h) { h.right_stick_busy = true; }},
        {"START held", [](LocalMouseHost& h) { h.start_held = true; }},
        {"plug-in veto", [](LocalMouseHost&) { Fake::allow_answer = 0; }},
    };
    // Each case builds a new Rig, which also sets allow_answer back to 1, so the veto case cannot
    // leak into another.
    for (const Case& c : cases) {
        Rig r;
        c.spoil(r.host);
        r.tick();
        EXPECT_FALSE(r.click()) << c.name;
        EXPECT_FALSE(r.p.captured()) << c.name;
    }
}

TEST(LocalMousePolicy, CaptureEndsWhenTheFrameNoLongerSuitsTheMouse) {
    // Without keep-across, START releases; with it START suspends once and
    // resumes, while a deflected right stick releases either way.
    for (const bool across : {false, true}) {
        Rig r(0, true, across);
        r.click();
        r.host.start_held = true;
        // Two frames with START held show that the suspension is reported once and not again each
        // frame.
        r.tick();
        r.tick();
        EXPECT_EQ(r.p.captured(), across);
        EXPECT_EQ(r.p.suspended(), across);
        // Each release tells the plug-in; a suspension tells it once.
        ASSERT_GE(Fake::kinds.size(), 2u);
        EXPECT_EQ(Fake::kinds[1], 0u);
        if (across) { EXPECT_EQ(Fake::kinds, std::vector<uint32_t>({1, 0})); }
        // With START let go a suspended capture resumes, which is needed for the right stick check
        // below to have a capture to end.
        r.host.start_held = false;
        r.tick();
        EXPECT_FALSE(r.p.suspended());
        r.host.right_stick_busy = true;
        r.tick();
        EXPECT_FALSE(r.p.captured());
    }
}

TEST(LocalMousePolicy, StaleTimesAndStalledFramesRelease) {
    Rig r(0, true);
    r.click();
    r.p.motion(r.now - 300 * kMs, r.now, 3, 4);
    EXPECT_FALSE(r.p.captured()) << "motion stamped 300 ms back";
    // The capture ended while the button was still down, so it is let go before a new click can
    // capture again.
    r.unclick();
    r.tick();
    r.click();
    r.unclick();
    ASSERT_TRUE(r.p.captured());
    // The step is 25 times the normal frame of 16 ms. The button is already up, so only the stall
    // can end this capture.
    r.tick(400 * kMs);
    EXPECT_FALSE(r.p.captured()) << "a 400 ms stall";
}

TEST(LocalMousePolicy, MotionWheelAndSampleReachThePlugIn) {
    Rig r(0, true);
    r.click();
    Fake::kinds.clear();
    r.p.motion(r.now, r.now, 5, -2);
    // Motion of zero in both directions sends no event, which is why the list below has a single
    // 2.
    r.p.motion(r.now, r.now, 0, 0);
    EXPECT_FALSE(r.p.wheel(r.now, r.now, 0, 0)) << "no turn, not consumed";
    EXPECT_TRUE(r.p.wheel(r.now, r.now, 0, 1));
    EXPECT_EQ(Fake::kinds, std::vector<uint32_t>({2, 5}));
    uint8_t rx = 128, ry = 128;
    r.p.sample(r.now, &rx, &ry);
    EXPECT_EQ(rx, 200);
    EXPECT_EQ(ry, 60);
    Fake::answer = {16, 0, 1, 1};
    r.p.sample(r.now, &rx, &ry);
    EXPECT_EQ(rx, 200) << "active 0 leaves the stick";
    // A size of 12 instead of 16 marks the answer as malformed. The policy then drops the capture
    // and leaves the stick values from the last good sample.
    Fake::answer = {12, 1, 1, 1};
    r.p.sample(r.now, &rx, &ry);
    EXPECT_FALSE(r.p.captured()) << "a malformed sample";
    EXPECT_EQ(rx, 200);
    r.click();
    r.p.motion(r.now, r.now, NAN, 0);
    EXPECT_FALSE(r.p.captured()) << "non-finite motion";
}

TEST(LocalMousePolicy, EscapeReleasesAndIsKeptFromTheBindings) {
    Rig r(0, true);
    r.click();
    // The key counts as handled only while it ends a capture. Once the mouse is free, the same key
    // is left to the bindings.
    EXPECT_TRUE(r.p.control(r.now, r.now, MouseControl::Escape, true, false));
    EXPECT_FALSE(r.p.captured());
    EXPECT_EQ(r.fake.suppressed.back(), MouseControl::Escape);
    EXPECT_FALSE(r.p.control(r.now, r.now, MouseControl::Escape, true, false)) << "not captured: not ours";
}

TEST(LocalMousePolicy, HoldsRunWhileCapturedUnlessBoundOrLatched) {
    {
        // The first argument is the policy's mode. In mode 1 the right button starts a hold on its
        // press and ends it on its release.
        Rig r(1, true);
        r.click();
        r.tick();
        r.p.control(r.now, r.now, MouseControl::Right, true, false);
        EXPECT_TRUE(r.p.hold_active());
        r.p.control(r.now, r.now, MouseControl::Right, false, false);
        EXPECT_EQ(Fake::kinds, std::vector<uint32_t>({1, 3, 4}));
    }
    {
        Rig r(1, true);
        r.p.control(r.now, r.now, MouseControl::Right, true, false);  // held from before capture
        r.click();
        r.tick();
        r.p.control(r.now, r.now, MouseControl::Right, true, true);
        EXPECT_FALSE(r.p.hold_active()) << "latched until released";
        // Only a release seen by the policy clears the latch, so the next press is the first that
        // may start a hold.
        r.p.control(r.now, r.now, MouseControl::Right, false, false);
        r.p.control(r.now, r.now, MouseControl::Right, true, false);
        EXPECT_TRUE(r.p.hold_active());
    }
    {
        Rig r(1, true);
        r.host.hold_bound = true;
        r.tick();
        // The second frame shows that the notice is given once, not on each frame in which the
        // control stays bound.
        r.tick();
        EXPECT_EQ(r.fake.notices, std::vector<std::string>({"Mouse hold disabled: control is bound to P1"}));
        r.click();
        r.tick();
        r.p.control(r.now, r.now, MouseControl::Right, true, false);
        EXPECT_FALSE(r.p.hold_active());
    }
}

TEST(LocalMousePolicy, AFailedCaptureIsConsumedAndNoticedOnce) {
    Rig r;
    r.fake.capture_ok = false;
    // The click is consumed although the capture failed, so it does not also act as a bound
    // button.
    EXPECT_TRUE(r.click());
    r.unclick();
    r.tick();
    // The second failure is consumed too, but adds no second notice to the list checked below.
    EXPECT_TRUE(r.click());
    EXPECT_FALSE(r.p.captured());
    EXPECT_EQ(r.fake.notices, std::vector<std::string>({"Mouse capture failed; native controls remain active"}));
}

}  // namespace
