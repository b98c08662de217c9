// The local mouse policy's state machine against fake capture, suppress and
// notice recorders on a synthetic clock: the edge list as one table.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "input/local_mouse_policy.h"

namespace {

// Plays short scripts of clicks, keys, motion and frames to the mouse policy and compares what it
// told the host and the mod. Time is in nanoseconds and moves only in Rig::tick, which also runs
// the policy's frame update. ops and policy turn the policy's calls into entries in the rig; ready
// installs a policy in a state where a click may capture, and captured adds that click. The rows
// in kCases begin from one of these two, and EdgeCases gives a row a fresh rig.
constexpr uint64_t kMs = 1000000;

struct Rig {
    LocalMousePolicy m;
    LocalMouseHost host;
    // As the rows show, 1 is a capture, 0 a reset or release, 2 motion, 3 and 4 a hold starting
    // and ending, and 5 the wheel. "134" thus reads as captured, hold down, hold up.
    std::string kinds;  // one digit per event sent to the mod
    std::vector<bool> captures;
    std::vector<int> suppressed;
    std::vector<std::string> notices;
    bool capture_ok = true;
    bool allow = true;
    PSXModMouseSample reply{16, 1, 200, 50};
    // Starts well above zero because rows stamp events up to 300 ms in the past, and an unsigned
    // time would wrap round.
    uint64_t now = 1000 * kMs;

    void tick(uint64_t ms) {
        now += ms * kMs;
        lmp_update(m, now, host);
    }
    // age_ms backdates the event but not its arrival, which is how a row makes a stale click. The
    // result says whether the policy consumed the click.
    bool click(bool down, uint64_t age_ms = 0) {
        return lmp_control(m, now - age_ms * kMs, now, MOUSE_CONTROL_LEFT, down, false);
    }
    bool key(int control, bool down) { return lmp_control(m, now, now, control, down, false); }
};
// The mod callbacks carry no user pointer, so they find the current rig here. It is set only while
// a row runs.
Rig* s_rig;

LocalMouseHostOps ops(Rig* r) {
    LocalMouseHostOps o{};
    o.user = r;
    o.capture = [](void* u, bool on) {
        Rig* r = static_cast<Rig*>(u);
        r->captures.push_back(on);
        // Only taking the mouse can be made to fail; giving it back succeeds. The request is
        // recorded in both cases.
        return on ? r->capture_ok : true;
    };
    o.suppress = [](void* u, int c) { static_cast<Rig*>(u)->suppressed.push_back(c); };
    o.notice = [](void* u, const char* t) { static_cast<Rig*>(u)->notices.push_back(t); };
    return o;
}

PSXModMousePolicy policy(uint32_t mode) {
    PSXModMousePolicy p{};
    // The record size that lmp_install accepts; the last row shows 28 being refused.
    p.struct_size = 32;
    p.mode = mode;
    p.allow = [](uint32_t) { return s_rig->allow ? 1 : 0; };
    p.event = [](const PSXModMouseEvent* e) { s_rig->kinds += char('0' + e->kind); };
    p.sample = [](uint64_t, PSXModMouseSample* s) { *s = s_rig->reply; };
    return p;
}

// Installed, live, focused, analog pad valid: a click captures.
void ready(Rig& r, uint32_t mode = 0) {
    r.m.ops = ops(&r);
    r.host.live = r.host.focused = r.host.pad_valid = r.host.analog = true;
    const PSXModMousePolicy p = policy(mode);
    ASSERT_TRUE(lmp_install(r.m, &p));
    // One frame lets the policy take in the host state before the first click. The events of this
    // setup are then dropped, so a row's expected string starts at its own first action.
    r.tick(16);
    r.kinds.clear();
}

void captured(Rig& r, uint32_t mode = 0) {
    ready(r, mode);
    // A fatal assertion in a helper ends only the helper, not the row that called it.
    ASSERT_TRUE(r.click(true));
    ASSERT_TRUE(r.m.captured);
}

struct Case {
    const char* name;
    std::function<void(Rig&)> run;
};

const Case kCases[] = {
    {"click captures; its release releases again",
     [](Rig& r) {
         captured(r);
         EXPECT_EQ(r.suppressed, std::vector<int>{MOUSE_CONTROL_LEFT}) << "the click never reaches a binding";
         // The release ends the capture, yet it is not consumed.
         EXPECT_FALSE(r.click(false));
         EXPECT_FALSE(r.m.captured);
         EXPECT_EQ(r.kinds, "10");
         EXPECT_EQ(r.captures, (std::vector<bool>{true, false}));
     }},
    {"persistent capture stays after the release",
     [](Rig& r) {
         ready(r);
         lmp_set_persistent(r.m, true);
         r.kinds.clear();
         r.click(true);
         r.click(false);
         EXPECT_TRUE(r.m.captured);
         EXPECT_EQ(r.kinds, "1");
     }},
    {"a click that is not allowed does nothing",
     [](Rig& r) {
         ready(r);
         r.allow = false;
         EXPECT_FALSE(r.click(true));
         EXPECT_FALSE(r.m.captured);
         // Permission is asked before the host is touched, so a refused click leaves no capture
         // request at all.
         EXPECT_TRUE(r.captures.empty());
     }},
    {"a stale click is refused and resets",
     [](Rig& r) {
         ready(r);
         EXPECT_FALSE(r.click(true, 300));
         EXPECT_FALSE(r.m.captured);
         EXPECT_EQ(r.kinds, "0");
     }},
    {"a failed capture is consumed and noted once",
     [](Rig& r) {
         ready(r);
         r.capture_ok = false;
         // The click is consumed although the capture failed. The second failed attempt must add
         // no further notice.
         EXPECT_TRUE(r.click(true));
         r.click(false);
         r.tick(16);
         EXPECT_TRUE(r.click(true));
         EXPECT_FALSE(r.m.captured);
         EXPECT_EQ(r.notices, std::vector<std::string>{"Mouse capture failed; native controls remain active"});
     }},
    {"Escape releases and is kept from the bindings",
     [](Rig& r) {
         ready(r);
         lmp_set_persistent(r.m, true);
         r.click(true);
         r.click(false);
         EXPECT_TRUE(r.key(MOUSE_CONTROL_ESCAPE, true));
         EXPECT_FALSE(r.m.captured);
         EXPECT_EQ(r.suppressed.back(), MOUSE_CONTROL_ESCAPE);
         EXPECT_FALSE(r.key(MOUSE_CONTROL_ESCAPE, true)) << "not captured any more";
     }},
    {"mode 1: the right button holds",
     [](Rig& r) {
         captured(r, 1);
         // A hold sends its event to the mod but is not consumed, so the control is not kept from
         // the host.
         EXPECT_FALSE(r.key(MOUSE_CONTROL_RIGHT, true));
         EXPECT_FALSE(r.key(MOUSE_CONTROL_RIGHT, false));
         EXPECT_EQ(r.kinds, "134");
     }},
    {"a hold control bound to player 1 gives the notice and no hold",
     [](Rig& r) {
         captured(r, 1);
         r.host.hold_bound = true;
         // Two frames with the conflict present, but the notice list must hold one entry.
         r.tick(16);
         r.tick(16);
         r.key(MOUSE_CONTROL_RIGHT, true);
         EXPECT_EQ(r.kinds, "1");
         EXPECT_EQ(r.notices, std::vector<std::string>{"Mouse hold disabled: control is bound to P1"});
     }},
    {"a right button held from before capture must be pressed again",
     [](Rig& r) {
         ready(r, 1);
         r.key(MOUSE_CONTROL_RIGHT, true);
         r.click(true);
         // The button has been down since before the capture, so this repeated press is no new
         // edge. Only the release and press that follow start a hold, giving "13".
         r.key(MOUSE_CONTROL_RIGHT, true);
         EXPECT_EQ(r.kinds, "1");
         r.key(MOUSE_CONTROL_RIGHT, false);
         r.key(MOUSE_CONTROL_RIGHT, true);
         EXPECT_EQ(r.kinds, "13");
     }},
    {"deflecting the right stick releases, with keep-across too",
     [](Rig& r) {
         ready(r);
         lmp_set_persistent(r.m, true);
         lmp_set_across(r.m, true);
         r.click(true);
         r.host.right_stick_busy = true;
         r.tick(16);
         EXPECT_FALSE(r.m.captured);
     }},
    {"START releases without keep-across",
     [](Rig& r) {
         captured(r);
         r.host.start_held = true;
         r.tick(16);
         EXPECT_FALSE(r.m.captured);
     }},
    {"START suspends with keep-across (one reset) and resumes",
     [](Rig& r) {
         ready(r);
         lmp_set_persistent(r.m, true);
         lmp_set_across(r.m, true);
         r.kinds.clear();
         r.click(true);
         r.click(false);
         r.host.start_held = true;
         r.tick(16);
         r.tick(16);
         EXPECT_TRUE(r.m.captured);
         EXPECT_TRUE(r.m.suspended);
         r.host.start_held = false;
         r.tick(16);
         EXPECT_FALSE(r.m.suspended);
         lmp_motion(r.m, r.now, r.now, 3, 4);
         // 1 for the capture, a single 0 although START was held for two frames, then 2 for the
         // motion after the resume.
         EXPECT_EQ(r.kinds, "102");
     }},
    {"motion older than 250 ms releases",
     [](Rig& r) {
         captured(r);
         // One millisecond past the 250 ms limit.
         lmp_motion(r.m, r.now - 251 * kMs, r.now, 1, 1);
         EXPECT_FALSE(r.m.captured);
     }},
    {"non-finite motion releases; zero motion sends nothing",
     [](Rig& r) {
         captured(r);
         lmp_motion(r.m, r.now, r.now, 0, 0);
         EXPECT_EQ(r.kinds, "1");
         lmp_motion(r.m, r.now, r.now, std::numeric_limits<double>::quiet_NaN(), 0);
         EXPECT_FALSE(r.m.captured);
     }},
    {"a stalled frame releases",
     [](Rig& r) {
         captured(r);
         r.tick(300);
         EXPECT_FALSE(r.m.captured);
     }},
    {"a stalled frame suspends with keep-across",
     [](Rig& r) {
         ready(r);
         lmp_set_persistent(r.m, true);
         lmp_set_across(r.m, true);
         r.click(true);
         // The same 300 ms gap that releases a plain capture; with keep-across it only suspends.
         r.tick(300);
         EXPECT_TRUE(r.m.captured);
         EXPECT_TRUE(r.m.suspended);
     }},
    {"a sample of size 12 releases",
     [](Rig& r) {
         captured(r);
         // The first field is the record's size. A wrong one ends the capture, and the zero stick
         // values in the record must not reach rx or ry.
         r.reply = {12, 1, 0, 0};
         uint8_t rx = 128, ry = 128;
         lmp_sample(r.m, r.now, &rx, &ry);
         EXPECT_FALSE(r.m.captured);
         EXPECT_EQ(rx, 128);
     }},
    {"an active sample sets the stick; inactive leaves it",
     [](Rig& r) {
         captured(r);
         uint8_t rx = 128, ry = 128;
         lmp_sample(r.m, r.now, &rx, &ry);
         EXPECT_EQ(rx, 200);
         EXPECT_EQ(ry, 50);
         // Right size but inactive: its stick values are ignored, and the capture goes on.
         r.reply = {16, 0, 1, 1};
         rx = ry = 128;
         lmp_sample(r.m, r.now, &rx, &ry);
         EXPECT_EQ(rx, 128);
         EXPECT_TRUE(r.m.captured);
     }},
    {"a (0, 0) wheel is not consumed and changes nothing",
     [](Rig& r) {
         captured(r);
         EXPECT_FALSE(lmp_wheel(r.m, r.now, r.now, 0, 0));
         EXPECT_TRUE(lmp_wheel(r.m, r.now, r.now, 0, -1));
         EXPECT_EQ(r.kinds, "15");
     }},
    {"a reset (focus lost) sends kind 0",
     [](Rig& r) {
         captured(r);
         lmp_reset(r.m);
         EXPECT_FALSE(r.m.captured);
         EXPECT_EQ(r.kinds, "10");
     }},
    {"a missed left release is synchronised",
     [](Rig& r) {
         captured(r);
         // Tells the policy that the button is up when no release event ever came, so a capture
         // tied to the click does not stay stuck.
         lmp_sync_left(r.m, r.now, false);
         EXPECT_FALSE(r.m.captured);
     }},
    {"install refuses a second policy and bad records",
     [](Rig& r) {
         ready(r);
         PSXModMousePolicy p = policy(0);
         EXPECT_FALSE(lmp_install(r.m, &p));
         // Clears the installed policy first. Otherwise the refusals below could come from the
         // slot being taken and not from the bad records.
         lmp_clear(r.m);
         p.struct_size = 28;
         EXPECT_FALSE(lmp_install(r.m, &p));
         p = policy(3);
         EXPECT_FALSE(lmp_install(r.m, &p));
         p = policy(0);
         p.sample = nullptr;
         EXPECT_FALSE(lmp_install(r.m, &p));
         EXPECT_FALSE(lmp_install(r.m, nullptr));
         EXPECT_FALSE(lmp_installed(r.m));
     }},
};

TEST(LocalMousePolicy, EdgeCases) {
    for (const Case& c : kCases) {
        // Names the row in a failure message, since the rows share one test.
        SCOPED_TRACE(c.name);
        Rig rig;
        s_rig = &rig;
        c.run(rig);
        s_rig = nullptr;
    }
}

TEST(LocalMousePolicy, BindingCodes) {
    EXPECT_EQ(mouse_control_binding_code(MOUSE_CONTROL_LEFT), 513u);
    // Mouse codes are 512 plus the button number, as in the keybinds; Escape and Left Alt give
    // their SDL scancodes, and an unknown control gives 0.
    EXPECT_EQ(mouse_control_binding_code(MOUSE_CONTROL_X2), 517u);
    EXPECT_EQ(mouse_control_binding_code(MOUSE_CONTROL_ESCAPE), 41u);
    EXPECT_EQ(mouse_control_binding_code(MOUSE_CONTROL_LEFT_ALT), 226u);
    EXPECT_EQ(mouse_control_binding_code(0), 0u);
}

}  // namespace
