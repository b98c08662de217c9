// The host keymap file and matching, pad hotkey codes and fast-forward
// speed and latch rules.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <unistd.h>

#include "frame/host_keymap.h"
#include "input/host_hotkeys.h"
#include "psx_host_input.h"
#include "psx_host_options.h"
#include "psx_input_services.h"

namespace {

namespace fs = std::filesystem;

// These are SDL's modifier bits for the left-hand keys, and Caps Lock. The right-hand Shift and
// Alt appear in the table below as 0x0002 and 0x0200.
constexpr int kShift = 0x0001, kCtrl = 0x0040, kAlt = 0x0100, kCaps = 0x2000;
// SDL builds the keycode of a key without a character from its scancode with bit 30 set, so F5,
// scancode 62, becomes 0x4000003E.
constexpr int sk(int sc) { return sc | (1 << 30); }
constexpr int kF5 = sk(62), kF5Sc = 62;

// Gives each test a directory named after the process id, so that test programs running side by
// side do not share a config file. TearDown goes back to the default keymap, because the loaded
// one is global and would carry over into later tests.
class HostKeymap : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("kv_hostkeymap_" + std::to_string(getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override {
        host_keymap_load(nullptr);
        fs::remove_all(dir);
    }
    void load(const std::string& text) {
        const fs::path p = dir / "config.ini";
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the keymap reads the file.
        std::ofstream(p) << text;
        host_keymap_load(p.string().c_str());
    }
    std::string label(int action) {
        char buf[32];
        return host_keymap_label(action, buf, sizeof buf);
    }
    fs::path dir;
};

TEST_F(HostKeymap, DefaultsAndModifierGroups) {
    host_keymap_load(nullptr);
    // Modifiers have to match as whole groups: either Shift will do, but an extra Ctrl spoils the
    // match. A scancode other than 0 is preferred to the keycode, so 'u' with scancode 9 acts as
    // the F key, and with scancode 0 it does not.
    struct Case {
        const char* what;
        int action, key, scancode, mods, want;
    } cases[] = {
        {"F5 quick saves", HOST_KEY_QUICK_SAVE, kF5, kF5Sc, 0, 1},
        {"Shift+F5 is not quick save", HOST_KEY_QUICK_SAVE, kF5, kF5Sc, kShift, 0},
        {"Shift+F5 quick loads", HOST_KEY_QUICK_LOAD, kF5, kF5Sc, kShift, 1},
        {"right Shift is the same group", HOST_KEY_QUICK_LOAD, kF5, kF5Sc, 0x0002, 1},
        {"Ctrl+Shift+F5 loads nothing", HOST_KEY_QUICK_LOAD, kF5, kF5Sc, kShift | kCtrl, 0},
        {"Ctrl+Shift+F5 saves nothing", HOST_KEY_QUICK_SAVE, kF5, kF5Sc, kShift | kCtrl, 0},
        {"Caps Lock is ignored", HOST_KEY_QUICK_SAVE, kF5, kF5Sc, kCaps, 1},
        {"Alt+Return is fullscreen", HOST_KEY_FULLSCREEN, '\r', 40, kAlt, 1},
        {"right Alt too", HOST_KEY_FULLSCREEN, '\r', 40, 0x0200, 1},
        {"Ctrl+F is fullscreen", HOST_KEY_FULLSCREEN, 'f', 9, kCtrl, 1},
        {"plain F is the readout", HOST_KEY_DISPLAY_PERF, 'f', 9, 0, 1},
        {"plain F is not fullscreen", HOST_KEY_FULLSCREEN, 'f', 9, 0, 0},
        {"a remapped layout hits the physical key", HOST_KEY_DISPLAY_PERF, 'u', 9, 0, 1},
        {"without a scancode the keycode decides", HOST_KEY_DISPLAY_PERF, 'u', 0, 0, 0},
        {"Ctrl+F6 swaps ports", HOST_KEY_SWAP_PORTS, sk(63), 63, kCtrl, 1},
        {"an action above 15", 16, kF5, kF5Sc, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(host_keymap_match_event(c.action, c.key, c.scancode, c.mods), c.want) << c.what;
    EXPECT_EQ(host_keymap_match(HOST_KEY_TURBO, '\t', 0), 1);
}

TEST_F(HostKeymap, FileReplacesUnbindsAndKeepsFour) {
    // Capturing only around the load shows that the bad key name is the one thing reported. The
    // unknown action, the line without an equals sign and the bare "Alt+" pass silently.
    testing::internal::CaptureStderr();
    load(
        "# comment\n"
        "[Other]\nQuickLoad = F1\n"
        "[keymap]\n"
        "  QuickSave = None\n"
        "Fullscreen = F1, F2, F3, F4, F11\n"
        "Rewind = F2\n"
        "rewind = ctrl+shift+F12\n"
        "Turbo = Nosuchkey, Alt+\n"
        "NoSuchAction = F1\n"
        "no equals sign\n"
        "[KeyMapExtra]\nScanlines = F1\n");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "host_keymap: unknown key 'Nosuchkey'\n");

    EXPECT_EQ(host_keymap_action(HOST_KEY_QUICK_SAVE)->count, 0);
    // The flag tells an action unbound on purpose from one the file does not mention, which keeps
    // its default keys.
    EXPECT_EQ(host_keymap_action(HOST_KEY_QUICK_SAVE)->explicit_unbound, 1);
    EXPECT_EQ(host_keymap_match_event(HOST_KEY_QUICK_SAVE, kF5, kF5Sc, 0), 0);
    EXPECT_EQ(host_keymap_match_event(HOST_KEY_QUICK_LOAD, kF5, kF5Sc, kShift), 1) << "outside the section";
    EXPECT_EQ(host_keymap_action(HOST_KEY_FULLSCREEN)->count, 4);
    EXPECT_EQ(host_keymap_match_event(HOST_KEY_FULLSCREEN, sk(68), 68, 0), 0) << "F11 is the fifth";
    // Scancode 61 is F4, the last of the four bindings that are kept.
    EXPECT_EQ(host_keymap_match_event(HOST_KEY_FULLSCREEN, sk(61), 61, 0), 1);
    EXPECT_EQ(host_keymap_match_event(HOST_KEY_REWIND, sk(59), 59, 0), 0) << "the later line replaced F2";
    EXPECT_EQ(host_keymap_match_event(HOST_KEY_REWIND, sk(69), 69, kCtrl | kShift), 1);
    // Neither entry on the Turbo line gives a usable key, and the action then counts as unbound
    // instead of falling back to Tab.
    EXPECT_EQ(host_keymap_action(HOST_KEY_TURBO)->explicit_unbound, 1);
    EXPECT_EQ(host_keymap_match_event(HOST_KEY_SCANLINES, sk(63), 63, 0), 1) << "KeyMapExtra is another section";
    EXPECT_STREQ(host_keymap_loaded_path(), (dir / "config.ini").string().c_str());

    // A reload starts afresh: actions missing from the new file get defaults.
    load("[KeyMap]\nTurbo = T\n");
    EXPECT_EQ(host_keymap_match_event(HOST_KEY_QUICK_SAVE, kF5, kF5Sc, 0), 1);
    EXPECT_EQ(host_keymap_match_event(HOST_KEY_TURBO, 't', 23, 0), 1);
}

TEST_F(HostKeymap, DownReadsTheKeyState) {
    host_keymap_load(nullptr);
    uint8_t keys[512] = {};
    EXPECT_EQ(host_keymap_down(HOST_KEY_TURBO, keys, 0), 0);
    // The array is indexed by scancode, and 43 is Tab. Holding Ctrl as well makes the next check
    // fail, so the modifier rule covers held keys too.
    keys[43] = 1;
    EXPECT_EQ(host_keymap_down(HOST_KEY_TURBO, keys, 0), 1);
    EXPECT_EQ(host_keymap_down(HOST_KEY_TURBO, keys, kCtrl), 0);
    EXPECT_EQ(host_keymap_down(HOST_KEY_TURBO, nullptr, 0), 0);
    EXPECT_EQ(host_keymap_down(17, keys, 0), 0);
}

TEST_F(HostKeymap, Labels) {
    // Covers keys whose names are punctuation. In "Keypad +" the plus belongs to the key's name
    // and must not be taken for the separator after a modifier.
    load(
        "[KeyMap]\nTurbo = -\nCaptureMark = Ctrl+Alt+M\nScanlines = Keypad +\nRewind = None\n"
        "VolumeUp = ;\nVolumeDown = [\n");
    EXPECT_EQ(label(HOST_KEY_TURBO), "MINUS");
    EXPECT_EQ(label(HOST_KEY_CAPTURE_MARK), "Ctrl+Alt+M");
    EXPECT_EQ(label(HOST_KEY_SCANLINES), "KEYPAD +");
    EXPECT_EQ(label(HOST_KEY_VOLUME_UP), "SEMI");
    EXPECT_EQ(label(HOST_KEY_VOLUME_DOWN), "LBRK");
    EXPECT_EQ(label(HOST_KEY_QUICK_LOAD), "Shift+F5");
    EXPECT_EQ(label(HOST_KEY_REWIND), "") << "explicitly unbound";
    char small[4];
    // A short buffer gets a cut but terminated label: three characters and the end.
    EXPECT_STREQ(host_keymap_label(HOST_KEY_QUICK_LOAD, small, sizeof small), "Shi");
    EXPECT_EQ(host_keymap_label(HOST_KEY_QUICK_LOAD, nullptr, 0), nullptr);
}

// ---- Pad hotkey codes ------------------------------------------------------

struct FakePad {
    uint32_t buttons;
    int16_t axes[6];
};
// The range check comes first, since shifting a 32-bit value by 32 or more is undefined. The axis
// reader checks its index for the same reason, to stay inside its six values.
bool fake_button(void* ctx, int b) { return b >= 0 && b < 32 && ((static_cast<FakePad*>(ctx)->buttons >> b) & 1u); }
int16_t fake_axis(void* ctx, int a) { return a >= 0 && a < 6 ? static_cast<FakePad*>(ctx)->axes[a] : 0; }

constexpr uint32_t kBackBit = 1u << 4, kLShoulder = 1u << 9, kRShoulder = 1u << 10, kRStick = 1u << 8;

TEST(PadHotkeys, Codes) {
    // A code above 1000 is 1000 plus a button mask: 1528 is 1000 + 0x210, bits 4 and 9, Back and
    // L1. A small code is a button number plus one, so 10 means button 9. A one-button chord needs
    // Back as well unless it is direct, but direct does not excuse a small code from Back. Code
    // 1000 has an empty mask, which a plain mask test would find held on every pad.
    struct Case {
        const char* what;
        int32_t code;
        bool direct;
        uint32_t buttons;
        int axis;
        int16_t value;
        bool want;
    } cases[] = {
        {"default fast forward: Back + L1", 1528, false, kBackBit | kLShoulder, -1, 0, true},
        {"L1 alone does nothing", 1528, false, kLShoulder, -1, 0, false},
        {"default rewind: Back + right stick", 1272, false, kBackBit | kRStick, -1, 0, true},
        {"save-state menu: Back + R1", 2040, false, kBackBit | kRShoulder, -1, 0, true},
        {"one-button chord needs Back", 1000 + 0x0200, false, kLShoulder, -1, 0, false},
        {"one-button chord with Back", 1000 + 0x0200, false, kLShoulder | kBackBit, -1, 0, true},
        {"a direct one-button chord", 1000 + 0x0200, true, kLShoulder, -1, 0, true},
        {"two buttons without Back", 1000 + 0x0300, false, kLShoulder | kRStick, -1, 0, true},
        {"two buttons, one missing", 1000 + 0x0300, false, kLShoulder | kBackBit, -1, 0, false},
        {"code 1000 never fires", 1000, true, 0xFFFFFFFFu, -1, 0, false},
        {"code 0 never fires", 0, true, 0xFFFFFFFFu, -1, 0, false},
        {"negative never fires", -5, true, 0xFFFFFFFFu, -1, 0, false},
        {"button code with Back", 10, false, kBackBit | kLShoulder, -1, 0, true},
        {"button code without Back", 10, true, kLShoulder, -1, 0, false},
        {"105: axis 2 positive", 105, false, kBackBit, 2, 16001, true},
        {"105: not beyond 16000", 105, false, kBackBit, 2, 16000, false},
        {"105: needs Back", 105, false, 0, 2, 20000, false},
        {"104: axis 2 negative", 104, false, kBackBit, 2, -16001, true},
        {"104: positive does not count", 104, false, kBackBit, 2, 20000, false},
    };
    for (const Case& c : cases) {
        FakePad pad{c.buttons, {}};
        // An axis of -1 marks a row that uses none, and all six axes then stay at 0.
        if (c.axis >= 0) pad.axes[c.axis] = c.value;
        EXPECT_EQ(hotkey_code_held(c.code, c.direct, fake_button, fake_axis, &pad), c.want) << c.what;
    }
}

TEST(PadHotkeys, TitleDefaultAndNoPad) {
    g_hotkeys.title_direct_button = 9;
    // Button 9 gives the mask 1 << 9, which is 0x0200, so the default is a one-button chord with
    // code 1512.
    EXPECT_EQ(title_pad_default(HOTKEY_FAST_FORWARD), 1000 + 0x0200);
    g_hotkeys.title_direct_button = -1;
    EXPECT_FALSE(hotkey_shortcut_down(HOTKEY_FAST_FORWARD, 1528)) << "no gamepad on player 1";
}

// ---- Fast forward ----------------------------------------------------------

TEST(FastForward, Speed) {
    // A usable setting beats the preference and is rounded to a tenth: 2.26 gives 2.3. "max",
    // "MAX" and "0" give -1, which stands for no limit, but "Max" is not recognized. Settings
    // outside the range, such as 20 or 0.5, fall back to the preference. The preference has a
    // narrower range of its own, so 7.5 becomes 5.0 and 0.25 becomes 1.0, while a setting may go
    // up to 16.
    struct Case {
        const char* env;
        double pref, want;
    } cases[] = {
        {"2.26", 4.0, 2.3},   {"20", 4.0, 4.0},     {"max", 4.0, -1},  {"MAX", 4.0, -1},    {"0", 4.0, -1},
        {"Max", 4.0, 4.0},    {"3x", 3.0, 3.0},     {"", 2.0, 2.0},    {nullptr, 7.5, 5.0}, {nullptr, 0.25, 1.0},
        {"1", 4.0, 1.0},      {"16", 4.0, 16.0},    {"0.5", 4.0, 4.0}, {"nan", 2.0, 2.0},   {"inf", 2.0, 2.0},
        {nullptr, 2.04, 2.0}, {nullptr, 2.05, 2.1},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(fast_forward_speed(c.env, c.pref), c.want) << (c.env ? c.env : "(unset)") << " " << c.pref;
    }
    // An infinite preference is replaced by 4.0 and not clamped to 5.0 like a large finite one.
    EXPECT_DOUBLE_EQ(fast_forward_speed(nullptr, std::numeric_limits<double>::infinity()), 4.0);
    EXPECT_DOUBLE_EQ(fast_forward_speed(nullptr, std::numeric_limits<double>::quiet_NaN()), 4.0);
}

TEST(FastForward, LatchNotes) {
    // The test counts flips, so it has to start unlatched: the first turns the latch on, the
    // second off and the third on again.
    host_hotkeys_reset();
    psx_host_option_set("PSX_FAST_FORWARD_SPEED", nullptr);
    g_hotkeys.fast_forward_preference = 3.0;
    fast_forward_toggle_flip();
    EXPECT_TRUE(g_hotkeys.manual_turbo_latched);
    EXPECT_STREQ(host_osd_last_text(), "Fast forward: 3.0x (locked)");
    EXPECT_EQ(host_osd_last_ms(), 900u);
    fast_forward_toggle_flip();
    EXPECT_STREQ(host_osd_last_text(), "Fast forward: off");
    // The preference is still 3.0, so the "max" in the next message shows that the option wins
    // over it.
    psx_host_option_set("PSX_FAST_FORWARD_SPEED", "max");
    fast_forward_toggle_flip();
    EXPECT_STREQ(host_osd_last_text(), "Fast forward: max (locked)");
    psx_host_option_set("PSX_FAST_FORWARD_SPEED", nullptr);
    // The preference is set back by hand for the tests that follow.
    g_hotkeys.fast_forward_preference = 4.0;
    host_hotkeys_reset();
}

TEST(FastForward, ToggleModeLatchesOnEachPress) {
    host_keymap_load(nullptr);
    host_hotkeys_reset();
    uint8_t keys[512] = {};
    // The poll reads this array in place of the real keyboard, and it sees later changes, so each
    // step only has to write into it.
    psx_host_keyboard_override(keys);
    // The latch flips when the key goes down, not while it is held. Counting from 0, step 2
    // latches, step 3 is the same press still held, step 4 releases without effect and step 5
    // unlatches.
    struct Step {
        bool tab, toggle_mode, latched;
    } steps[] = {
        {true, false, false},  // holding without toggle mode never latches
        {false, true, false}, {true, true, true},  {true, true, true},  // held on: no second flip
        {false, true, true},  {true, true, false}, {false, true, false},
    };
    int i = 0;
    for (const Step& s : steps) {
        keys[43] = s.tab;
        g_hotkeys.fast_forward_toggle_mode = s.toggle_mode;
        fast_forward_toggle_poll_buttons();
        EXPECT_EQ(g_hotkeys.manual_turbo_latched, s.latched) << "step " << i;
        ++i;
    }
    // The override is dropped before the local array goes out of scope, or later polls would read
    // dead memory.
    psx_host_keyboard_override(nullptr);
    g_hotkeys.fast_forward_toggle_mode = false;
    host_hotkeys_reset();
}

}  // namespace
