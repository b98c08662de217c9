// The capture handler and the controller page's model operations on a PS1
// model with its stores in a case folder, fed host events built in code and
// stand-in pads: what each press stores, what it is refused for, and how
// Map All, hotkey, camera and assist captures end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "launcher_binds.h"
#include "launcher_capture.h"
#include "../../launcher/shell/launcher_page_controls.h"
#include "psx_host_input.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

// These two strings differ, and the tests rely on that: a pad is recognised again by its GUID, as
// when the same pad leaves seat 2 or is listed as held by another player.
constexpr const char* kPadA = "030000005e0400008e02000010010000";
constexpr const char* kPadB = "03000000de280000ff11000001000000";
// Positions in kNames and also row numbers in the model's cell tables, so kNames[19] "L-Stick
// Right" is the target that kLsRight captures. Reordering the names without changing these would
// test other buttons.
constexpr int kUp = 0, kDown = 1, kCross = 6, kLsRight = 19;

// The length is repeated as 24 in the psx profile, which makes 0 to 23 the valid capture targets;
// SourcesCaptureStartsAndTheModelsLimits counts on 24 being refused.
const char* const kNames[24] = {"Up",         "Down",         "Left",         "Right",        "Triangle",
                                "Circle",     "Cross",        "Square",       "L1",           "L2",
                                "R1",         "R2",           "L3",           "R3",           "Start",
                                "Select",     "L-Stick Up",   "L-Stick Down", "L-Stick Left", "L-Stick Right",
                                "R-Stick Up", "R-Stick Down", "R-Stick Left", "R-Stick Right"};

// The stand-in pads: at rest or not, and the buttons they hold.
bool g_rest = true;
// One bit per button number: 1u << 4 means button 4 is held. These are globals because the capture
// code takes plain function pointers, which cannot carry a fixture. SetUp resets both so no test
// inherits another's pad state.
uint32_t g_held = 0;
int32_t at_rest(uint32_t) { return g_rest; }
uint32_t held(uint32_t) { return g_held; }

// With only a scancode given, the key code stays 0. The Escape and Backspace events are sent that
// way, so those two have to be recognised by scancode alone.
PsxHostEvent key(int scancode, int keycode = 0, int mods = 0, bool repeat = false) {
    PsxHostEvent e{};
    e.type = PSX_HOST_EVENT_KEY_DOWN;
    e.scancode = scancode;
    e.key = keycode;
    e.mods = mods;
    e.repeat = repeat;
    return e;
}
// The default instance 3 matches both the connected snapshot and the source that on_pad gives
// player 1. An event with any other instance, such as 9, comes from a pad the player does not use.
PsxHostEvent pad_button(int b, int which = 3, bool down = true) {
    PsxHostEvent e{};
    e.type = down ? PSX_HOST_EVENT_GAMEPAD_BUTTON_DOWN : PSX_HOST_EVENT_GAMEPAD_BUTTON_UP;
    e.which = which;
    e.button = b;
    return e;
}
PsxHostEvent pad_axis(int axis, int value, int which = 3) {
    PsxHostEvent e{};
    e.type = PSX_HOST_EVENT_GAMEPAD_AXIS_MOTION;
    e.which = which;
    // The axis number travels in the same field that carries the button number for button events;
    // the event type tells them apart.
    e.button = axis;
    e.axis_value = value;
    return e;
}
PsxHostEvent mouse(int b) {
    PsxHostEvent e{};
    e.type = PSX_HOST_EVENT_MOUSE_BUTTON_DOWN;
    e.button = b;
    return e;
}

LauncherPadSnapshot snap(int instance, const char* name, const char* guid) {
    LauncherPadSnapshot p{};
    p.instance = instance;
    std::snprintf(p.name, sizeof p.name, "%s", name);
    std::snprintf(p.guid, sizeof p.guid, "%s", guid);
    return p;
}

class Capture : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id in the name keeps test processes that run at the same time out of each
        // other's stores.
        dir = kvtest::fresh_dir("kv_capture_" + std::to_string(getpid()));
        keybinds = (dir / "keybinds.ini").string();
        config = (dir / "config.ini").string();
        model = std::make_unique<LauncherModel>();
        *model = LauncherModel{};
        model->system = &psx;
        model->player_count = 2;
        // Loading may print to standard output; the text is captured and dropped to keep the test
        // log readable. Each capture has to be closed by GetCapturedStdout before another can
        // start.
        testing::internal::CaptureStdout();
        launcher_binds_load(model.get(), config.c_str(), keybinds.c_str());
        testing::internal::GetCapturedStdout();
        g_rest = true;
        g_held = 0;
    }
    void TearDown() override {
        // The two paths are globals and outlive the fixture, while the strings and the folder
        // belong to this case, so they are cleared before the folder goes.
        g_launcher_keybinds_path = g_launcher_config_path = nullptr;
        fs::remove_all(dir);
    }
    // Player 1 on pad A, connected as instance 3.
    void on_pad() {
        // The model call takes the player as an index from 0 and the display reload takes a number
        // from 1; both lines mean player 1.
        launcher_model_set_source(model.get(), 0, LAUNCHER_SOURCE_GAMEPAD, 3, "Pad A", kPadA);
        reload_player_display(model.get(), 1);
    }
    // The result says whether the capture took the event away from the launcher, not whether
    // anything was bound. The pad view is built anew for each event, so a change to g_rest, g_held
    // or pad_count counts from the next send.
    bool send(const PsxHostEvent& e) { return launcher_try_capture(model.get(), e, pads_view()); }
    LauncherCapturePads pads_view() { return {pads, pad_count, at_rest, held}; }
    std::string pad_cell(int b) const { return model->pad_cell[0][b]; }
    std::string key_cell(int b) const { return model->key_cell[0][b]; }
    const LauncherCaptureState& cap() const { return model->capture; }

    // The model keeps a pointer to this profile. Members are destroyed in reverse order, so
    // declaring it before the model lets it outlive the model.
    LauncherSystemProfile psx{"psx", kNames, 24};
    // The second slot is zero-filled and stays hidden from the code under test while pad_count is
    // at most 1.
    LauncherPadSnapshot pads[2] = {snap(3, "Pad A", kPadA)};
    int pad_count = 1;
    fs::path dir;
    std::string keybinds, config;
    std::unique_ptr<LauncherModel> model;
};

TEST_F(Capture, APadPressIsTakenOnlyWhereItsTargetAcceptsIt) {
    struct Case {
        const char* name;
        int target;
        PsxHostEvent event;
        const char* stored;  // the target's label after; its default when refused
        bool still_waiting;
    };
    // Each target has its own idea of a fitting press. The row with -20000 on Cross is past the
    // stick threshold, so its refusal comes from the target and not from the size; 19999 on a
    // stick target fails on size alone.
    const Case cases[] = {
        {"stick below 20,000 is ignored", kLsRight, pad_axis(0, 19999), "leftx+", true},
        {"stick at 20,000 binds a stick target", kLsRight, pad_axis(2, 20000), "rightx+", false},
        {"a stick does not bind Cross", kCross, pad_axis(0, -20000), "a", true},
        {"a trigger binds Cross", kCross, pad_axis(5, 30000), "righttrigger+", false},
        {"d-pad Down is not Up's", kUp, pad_button(12), "dpup", true},
        {"d-pad Up binds Up", kUp, pad_button(11), "dpup", false},
        {"a face button does not bind Up", kUp, pad_button(0), "dpup", true},
        {"the d-pad does not bind Cross", kCross, pad_button(13), "a", true},
        {"a face button binds Cross", kCross, pad_button(3), "y", false},
        {"another pad is not heard", kCross, pad_button(3, 9), "a", true},
        {"a key is swallowed", kCross, key(20, 'q'), "a", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        on_pad();
        // The rows share one model. Without the reset, "righttrigger+" stored on Cross by one row
        // would still be there when a later row expects the default "a".
        launcher_binds_reset_player(model.get(), 1);
        launcher_model_begin_pad_capture(model.get(), c.target);
        // True for refused rows as well: while a capture waits, a press that does not fit is still
        // kept from the launcher, where it could move the focus or activate something.
        EXPECT_TRUE(send(c.event));
        EXPECT_EQ(pad_cell(c.target), c.stored);
        EXPECT_EQ(bool(cap().active), c.still_waiting);
        // Refused rows leave the capture waiting, so it is ended here to give the next row a clean
        // start.
        launcher_model_cancel_capture(model.get());
    }
}

TEST_F(Capture, KeysMouseButtonsAndBackspaceOnTheKeyboardTable) {
    EXPECT_FALSE(send(key(20))) << "no capture: the launcher keeps the key";
    // The last argument picks the slot: 0 fills key_cell and 1 fills key2_cell, so a button can
    // hold a key and a mouse button at once.
    launcher_model_begin_capture_slot(model.get(), kCross, 0);
    EXPECT_TRUE(send(key(20, 'q')));
    EXPECT_EQ(key_cell(kCross), "Q");
    EXPECT_FALSE(cap().active);
    launcher_model_begin_capture_slot(model.get(), kCross, 1);
    EXPECT_TRUE(send(mouse(3)));
    EXPECT_EQ(std::string(model->key2_cell[0][kCross]), "Mouse3");
    launcher_model_begin_capture_slot(model.get(), kCross, 0);
    // Escape ends the capture and leaves the binding as it was, hence the "Q" below. It cannot
    // itself be bound this way.
    EXPECT_TRUE(send(key(41)));  // Escape
    EXPECT_FALSE(cap().active);
    EXPECT_EQ(key_cell(kCross), "Q");
    launcher_model_begin_capture_slot(model.get(), kCross, 0);
    // Outside Map All, Backspace empties the slot and then ends the capture, since there is no
    // next row to go to.
    EXPECT_TRUE(send(key(42)));  // Backspace
    EXPECT_EQ(key_cell(kCross), "(unbound)");
    // Backspace during Map All clears this row and moves on to the next.
    launcher_model_begin_map_all(model.get());
    ASSERT_TRUE(cap().active);
    EXPECT_TRUE(send(key(42)));
    EXPECT_EQ(key_cell(kUp), "(unbound)");
    EXPECT_TRUE(cap().active);
    EXPECT_EQ(cap().button, kDown);
    // Key repeat comes from a key that is still down from the row before. If it counted, one long
    // press would fill several rows, so the walk has to stay on Down.
    EXPECT_TRUE(send(key(22, 's', 0, true))) << "a repeat during Map All is swallowed";
    EXPECT_EQ(cap().button, kDown);
}

TEST_F(Capture, HotkeysWaitPastModifiersAndCamerasEndOnEscape) {
    launcher_model_begin_hk_capture(model.get(), 18);  // Quick save
    // A modifier by itself may be the start of a combination, so the capture goes on waiting. The
    // next key arrives with the Shift bit set in mods, and the two are stored together as one
    // hotkey.
    EXPECT_TRUE(send(key(225, 0x400000E1, 0x0001)));  // Left Shift alone
    EXPECT_TRUE(cap().hotkey_active);
    EXPECT_TRUE(send(key(62, 0x4000003E, 0x0001)));  // Shift+F5
    EXPECT_FALSE(cap().hotkey_active);
    EXPECT_EQ(std::string(model->hotkey_text[18]), "Shift+F5");
    // The capture writes the hotkey to the config file at once; no separate save call is made
    // here.
    EXPECT_NE(kvtest::text_of(dir / "config.ini").find("Shift+F5"), std::string::npos);
    // Out of range either way: nothing starts.
    for (int i : {-1, 21}) {
        // Hotkey rows run from 0 to 20, so -1 and 21 are the nearest values outside the range on
        // each side.
        launcher_model_begin_hk_capture(model.get(), i);
        EXPECT_FALSE(cap().hotkey_active) << i;
    }
    launcher_model_begin_camera_capture(model.get(), 3);
    // The pad press is taken from the launcher but changes nothing, so the capture is still active
    // afterwards.
    EXPECT_TRUE(send(pad_button(0))) << "a camera capture takes keys only";
    EXPECT_TRUE(cap().camera_active);
    EXPECT_TRUE(send(key(41)));
    EXPECT_FALSE(cap().camera_active);
    launcher_model_begin_camera_capture(model.get(), -1);
    EXPECT_FALSE(cap().camera_active);
}

TEST_F(Capture, AssistPadCapturesTakeChordsAndRefuseSelectAlone) {
    model->assist_count = 2;
    // Binding 1 becomes the one whose pad code is a button mask; binding 0 keeps the ordinary code
    // for a single button.
    model->assist_mask_binding = 1;
    // A mask code is 1000 plus one bit per button: button 3 gives 1000 + (1 << 3) = 1008. An
    // ordinary code is the button number plus one, so button 3 gives 4, and a button out of range
    // gives 0, which reads as unbound.
    EXPECT_EQ(launcher_model_assist_pad_button_capture_binding(model.get(), 1, 3), 1008);
    EXPECT_EQ(launcher_model_assist_pad_button_capture_binding(model.get(), 0, 3), 4);
    EXPECT_EQ(launcher_model_assist_pad_button_capture_binding(model.get(), 0, 40), 0);
    launcher_model_begin_assist_capture(model.get(), 0, 1);
    // On an ordinary binding Select is the first half of a chord, so pressing it alone must not
    // finish the capture; otherwise no chord with Select could be entered.
    EXPECT_TRUE(send(pad_button(4)));  // Select alone
    EXPECT_TRUE(cap().active);
    // The chord is made from the held mask and the button just pressed: 1000 + (1 << 4) + (1 << 9)
    // = 1000 + 16 + 512 = 1528.
    g_held = 1u << 4;  // Select held, L1 pressed
    EXPECT_TRUE(send(pad_button(9)));
    EXPECT_FALSE(cap().active);
    EXPECT_EQ(model->settings.assist_pads[0], 1528);
    g_held = 0;
    launcher_model_begin_assist_capture(model.get(), 1, 1);  // the mask binding takes Select alone
    EXPECT_TRUE(send(pad_button(4)));
    // Select alone as a mask is 1000 + (1 << 4) = 1016.
    EXPECT_EQ(model->settings.assist_pads[1], 1016);
    launcher_model_begin_assist_capture(model.get(), 0, 1);
    // Half axes are coded as 100 plus twice the axis number, plus one for the positive side: axis
    // 5 pushed positive gives 100 + 10 + 1 = 111.
    EXPECT_TRUE(send(pad_axis(5, 25000)));
    EXPECT_EQ(model->settings.assist_pads[0], 111);
    launcher_model_begin_assist_capture(model.get(), 2, 1);
    EXPECT_FALSE(cap().active) << "past the assist count";
}

TEST_F(Capture, MapAllOnThePadWaitsForRestBetweenSteps) {
    on_pad();
    launcher_model_begin_map_all(model.get());
    ASSERT_TRUE(cap().pad);
    // Up is the first step. Storing it moves the walk to Down and sets the wait for rest, so the
    // press that bound Up cannot also bind Down.
    EXPECT_TRUE(send(pad_button(11)));
    EXPECT_EQ(cap().button, kDown);
    EXPECT_TRUE(cap().map_all_wait_rest);
    // With the pad not at rest, the release and even a fresh, fitting press of d-pad Down are
    // swallowed without being stored.
    g_rest = false;
    EXPECT_TRUE(send(pad_button(12, 3, false)));
    EXPECT_TRUE(send(pad_button(12)));
    EXPECT_EQ(pad_cell(kDown), "dpdown") << "still waiting: the default stays";
    EXPECT_TRUE(cap().map_all_wait_rest);
    g_rest = true;
    // An event that finds the pad at rest ends the wait, but is not bound itself. The next one, a
    // full trigger pull, is what Down receives, which also shows that a trigger may stand in for a
    // d-pad direction.
    EXPECT_TRUE(send(pad_axis(4, 0)));
    EXPECT_FALSE(cap().map_all_wait_rest);
    EXPECT_TRUE(send(pad_axis(4, 30000)));
    EXPECT_EQ(pad_cell(kDown), "lefttrigger+");
    // The walk's order to its end, then every flag is clear.
    for (int step = 2; step < 24; ++step) {
        // Steps 0 and 1, Up and Down, were done by the presses above. The advance call skips each
        // remaining step without storing, and the call made at step 23 ends the walk.
        EXPECT_EQ(cap().button, kPsxGamepadBindOrder[step]);
        launcher_model_map_all_advance(model.get());
    }
    EXPECT_FALSE(cap().active || cap().pad || cap().map_all_active || cap().map_all_wait_rest);
    EXPECT_EQ(cap().map_all_step, 0);
}

TEST_F(Capture, SourcesCaptureStartsAndTheModelsLimits) {
    LauncherModel& m = *model;
    const int cycle[] = {LAUNCHER_SOURCE_KEYBOARD, LAUNCHER_SOURCE_GAMEPAD, LAUNCHER_SOURCE_NONE};
    for (int want : cycle) {
        launcher_model_cycle_player_src(&m, 0);
        EXPECT_EQ(m.players[0].source_kind, want);
    }
    // The loop above ended on no source, so three more steps pass the keyboard and the gamepad and
    // reach the mouse, which joins the cycle once this flag is set.
    m.ps1_mouse = 1;
    launcher_model_cycle_player_src(&m, 0);
    launcher_model_cycle_player_src(&m, 0);
    launcher_model_cycle_player_src(&m, 0);
    EXPECT_EQ(m.players[0].source_kind, LAUNCHER_SOURCE_PS1_MOUSE);
    launcher_model_cycle_player_src(&m, 0);
    EXPECT_EQ(m.players[0].source_kind, LAUNCHER_SOURCE_NONE) << "no GunCon offered";

    // A refused start must leave a running capture alone: target 24 is out of range and the hotkey
    // capture survives. A valid target then replaces it, so the two kinds are not active together.
    launcher_model_begin_hk_capture(&m, 2);
    launcher_model_begin_capture(&m, 24);
    EXPECT_FALSE(m.capture.active);
    EXPECT_TRUE(m.capture.hotkey_active);
    launcher_model_begin_capture(&m, 5);
    EXPECT_TRUE(m.capture.active);
    EXPECT_FALSE(m.capture.hotkey_active);
    // The refused start also leaves the current target in place, still 5.
    launcher_model_begin_capture(&m, -1);
    EXPECT_EQ(m.capture.button, 5);

    struct Sens {
        float in, out;
    };
    // Values are held between 0.01 and 0.5, and the call returns what was kept. NaN comes back as
    // 0.2, which is also the value the row before it set.
    for (const Sens& s : {Sens{2.0f, 0.5f}, Sens{0.0f, 0.01f}, Sens{0.2f, 0.2f}, Sens{NAN, 0.2f}})
        EXPECT_FLOAT_EQ(launcher_model_set_mouse_sensitivity(&m, s.in), s.out) << s.in;
    // The dead zone is held between 0 and 100: -5 gives 0, 51 stays and 130 gives 100. The player
    // entry and the settings hold separate copies that must agree.
    for (int v : {-5, 51, 130}) {
        launcher_model_set_deadzone(&m, 1, v);
        EXPECT_EQ(m.players[1].deadzone, v < 0 ? 0 : v > 100 ? 100 : v);
        EXPECT_EQ(m.settings.deadzone_pct[1], m.players[1].deadzone);
    }
}

TEST_F(Capture, TheMouseOfAOnePlayerTitleSharesTheFirstTwoSeatsWithThePad) {
    LauncherModel& m = *model;
    m.player_count = 1;
    m.ps1_mouse = 1;
    launcher_model_set_primary_source(&m, LAUNCHER_SOURCE_GAMEPAD, 3, "Pad A", kPadA);
    // The port counts from 1, with 0 for no mouse in play; the pad's seat is an index from 0, with
    // -1 for none. Port 1 for the mouse thus goes with seat 1, the second player, for the pad.
    EXPECT_EQ(launcher_model_mouse_pair_port(&m), 0);
    EXPECT_EQ(launcher_model_mouse_pair_pad_seat(&m), -1);
    // Choosing the mouse does not drop the pad: it moves to the second seat with its GUID, and two
    // seats are shown although the title has one player.
    launcher_model_set_primary_source(&m, LAUNCHER_SOURCE_PS1_MOUSE, 0, nullptr, nullptr);
    EXPECT_EQ(m.players[0].source_kind, LAUNCHER_SOURCE_PS1_MOUSE);
    EXPECT_EQ(m.players[1].source_kind, LAUNCHER_SOURCE_GAMEPAD);
    EXPECT_STREQ(m.players[1].source_guid, kPadA);
    EXPECT_EQ(launcher_model_mouse_pair_port(&m), 1);
    EXPECT_EQ(launcher_model_mouse_pair_pad_seat(&m), 1);
    EXPECT_EQ(launcher_model_visible_player_count(&m), 2);
    // Moving the mouse to port 2 swaps the seats, so the pad becomes player 1.
    launcher_model_set_mouse_pair_port(&m, 2);
    EXPECT_EQ(launcher_model_mouse_pair_port(&m), 2);
    EXPECT_STREQ(m.players[0].source_guid, kPadA);
    launcher_model_set_mouse_pair_port(&m, 1);
    EXPECT_EQ(launcher_model_mouse_pair_port(&m), 1);
    // Choosing the keyboard takes the mouse away; the pad keeps seat 2.
    launcher_model_set_primary_source(&m, LAUNCHER_SOURCE_KEYBOARD, 0, nullptr, nullptr);
    EXPECT_EQ(launcher_model_mouse_pair_port(&m), 0);
    EXPECT_EQ(m.players[1].source_kind, LAUNCHER_SOURCE_GAMEPAD);
    // The same pad chosen for player 1 leaves seat 2.
    launcher_model_set_primary_source(&m, LAUNCHER_SOURCE_GAMEPAD, 3, "Pad A", kPadA);
    EXPECT_EQ(m.players[1].source_kind, LAUNCHER_SOURCE_NONE);
}

TEST_F(Capture, PadModesFollowTheSourceOnlyWhereTheProfileListsNone) {
    LauncherModel& m = *model;
    m.info.pad_modes_shown = m.info.pad_modes_changeable = 1;
    // The PS1 lists "Auto" and, offered, NeGcon: the twist pad is kept.
    m.info.offer_negcon = 1;
    launcher_model_set_pad_mode(&m, 0, 3);
    EXPECT_EQ(m.settings.pad_mode[0], 3);
    // The source changes, but a profile that lists its modes keeps the chosen one, so mode 3 has
    // to survive.
    launcher_model_cycle_player_src(&m, 0);
    EXPECT_EQ(m.settings.pad_mode[0], 3);
    launcher_model_set_pad_mode(&m, 0, 2);
    EXPECT_EQ(m.settings.pad_mode[0], 3) << "not in the PS1 list";
    launcher_model_set_pad_mode(&m, 0, 1);
    EXPECT_EQ(m.settings.pad_mode[0], 1);
    // A profile without a list: a keyboard player stays on the d-pad until
    // a gamepad drives it.
    LauncherSystemProfile snes{"snes", kNames, 12};
    m.system = &snes;
    launcher_model_set_source(&m, 1, LAUNCHER_SOURCE_KEYBOARD, 0, nullptr, nullptr);
    // The mode is brought into line with the new source by this call. With a keyboard it becomes
    // 2, and the request for mode 1 just below is refused for the same reason.
    launcher_model_pad_mode_follow_up(&m, 1);
    EXPECT_EQ(m.settings.pad_mode[1], 2);
    launcher_model_set_pad_mode(&m, 1, 1);
    EXPECT_EQ(m.settings.pad_mode[1], 2);
    // No separate follow-up is needed here: cycling from the keyboard to the gamepad changes the
    // mode to 1 by itself.
    launcher_model_cycle_player_src(&m, 1);
    EXPECT_EQ(m.players[1].source_kind, LAUNCHER_SOURCE_GAMEPAD);
    EXPECT_EQ(m.settings.pad_mode[1], 1);
    m.info.pad_modes_changeable = 0;
    launcher_model_set_pad_mode(&m, 1, 2);
    EXPECT_EQ(m.settings.pad_mode[1], 1) << "not changeable";
}

TEST_F(Capture, TheDeadZoneSliderAndFastForwardKeepTheirRanges) {
    // The slider spans 0 to 50 until the stored value is larger, then 0 to 100, so a value such as
    // 51 still has a place on it.
    EXPECT_EQ(launcher_deadzone_slider_max(50), 50);
    EXPECT_EQ(launcher_deadzone_slider_max(51), 100);
    LauncherModel& m = *model;
    EXPECT_FALSE(launcher_model_set_ff_speed(&m, 3.0)) << "no scale: no fast-forward speed";
    // The stored number is the speed times the scale, and the limits are in that same unit: 10 to
    // 50 stands for 1.0 to 5.0.
    m.ff_speed_scale = 10, m.ff_speed_min = 10, m.ff_speed_max = 50;
    struct Case {
        double speed;
        int32_t stored;
    };
    // 7.3 becomes 73 and is cut to 50; 2.46 becomes 24.6 and rounds to 25; 0.2 becomes 2 and is
    // raised to 10. NaN and infinity both fall to the minimum, so infinity is not treated as a
    // very high speed.
    for (const Case& c : {Case{7.3, 50}, Case{2.46, 25}, Case{0.2, 10}, Case{NAN, 10}, Case{INFINITY, 10}}) {
        launcher_model_set_ff_speed(&m, c.speed);
        EXPECT_EQ(m.settings.ff_speed, c.stored) << c.speed;
    }
}

TEST_F(Capture, TheSourceListDisablesAPadAnotherPlayerHoldsAndNamesUnpluggedOnes) {
    LauncherSourceEntry e[16];
    pad_count = 0;
    int n = launcher_source_entries(model.get(), 0, pads, pad_count, e, 16);
    ASSERT_EQ(n, 3);
    // With no pad to offer, a disabled row stands where the gamepads would be, so the list
    // explains itself but the row cannot be chosen.
    EXPECT_STREQ(e[2].label, "(no gamepad connected)");
    EXPECT_FALSE(e[2].enabled);

    // Pad B has a profile but is unplugged; pad A is connected and player 2's.
    launcher_model_set_source(model.get(), 0, LAUNCHER_SOURCE_GAMEPAD, 0, "Pad B", kPadB);
    // Saving while pad B is player 1's source is what creates its profile. The list can then name
    // the pad after player 1 has gone back to the keyboard.
    launcher_binds_save_psx_gamepad(model.get(), 1);
    launcher_model_set_source(model.get(), 0, LAUNCHER_SOURCE_KEYBOARD, 0, nullptr, nullptr);
    launcher_model_set_source(model.get(), 1, LAUNCHER_SOURCE_GAMEPAD, 3, "Pad A", kPadA);
    pad_count = 1;
    n = launcher_source_entries(model.get(), 0, pads, pad_count, e, 16);
    ASSERT_EQ(n, 4);
    EXPECT_STREQ(e[1].label, "Keyboard");
    EXPECT_TRUE(e[1].selected);
    EXPECT_STREQ(e[2].label, "Pad B (disconnected)");
    EXPECT_TRUE(e[2].enabled);
    EXPECT_STREQ(e[3].label, "Pad A");
    // Pad A is listed but disabled because player 2 holds it, while the unplugged pad B stays open
    // to choose as nobody has it.
    EXPECT_FALSE(e[3].enabled);
    // Player 2's own list offers it.
    n = launcher_source_entries(model.get(), 1, pads, pad_count, e, 16);
    ASSERT_EQ(n, 4);
    EXPECT_TRUE(e[3].enabled);
    EXPECT_TRUE(e[3].selected);
}

}  // namespace

namespace {

// The keyboard profile dialogs' name box and notes, as a model without the
// host-binds flag would show them.
TEST(KbProfileRow, TheNameBoxSaysWhetherANameMayBeUsed) {
    // The check gets this table with its count. Names are compared without regard to case, so
    // "pads" meets "Pads" and "DEFAULT" meets the built-in entry.
    const char names[3][MUI_KBP_NAME] = {"Default", "Pads", "My Keys"};
    const char* exists = "A profile of that name exists.";
    struct Case {
        const char* name;
        const char* renaming;  // null: the save dialog
        const char* line;
        // The two flags are independent of the line: an empty name warns without any text, and
        // saving over "pads" shows a text but may go ahead.
        bool warn, usable;
    };
    // The long name has 26 letters and 7 digits, 33 characters, one past the limit. "PADS" is
    // allowed when renaming "Pads" because the only match is the profile being renamed.
    const Case cases[] = {
        {"", nullptr, "", true, false},
        {"default", nullptr, "Default is built in and cannot be replaced.", true, false},
        {"DEFAULT", "Pads", "Default is built in and cannot be replaced.", true, false},
        {"a/b", nullptr, "Use letters, digits, spaces and - _ . ( ) +  (32 at most).", true, false},
        {"..", nullptr, "Use letters, digits, spaces and - _ . ( ) +  (32 at most).", true, false},
        {"abcdefghijklmnopqrstuvwxyz0123456", nullptr, "Use letters, digits, spaces and - _ . ( ) +  (32 at most).",
         true, false},
        {"pads", nullptr, exists, false, true},  // saving over it replaces its keys
        {"pads", "My Keys", exists, true, false},
        {"PADS", "Pads", "", false, true},  // a case-only rename
        {"p1_arcade-2 (alt)", nullptr, "", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.renaming ? " renaming" : " saving"));
        const LauncherKbNameCheck r =
            launcher_kb_profile_name_check(c.name, names, 3, c.renaming, c.renaming == nullptr, exists);
        EXPECT_STREQ(r.line, c.line);
        EXPECT_EQ(r.warn, c.warn);
        EXPECT_EQ(r.usable, c.usable);
    }
    struct Note {
        int code;
        const char* text;
        bool error;
    };
    // Code 0 joins the action text and the profile name; the other codes listed here have a fixed
    // text and use neither.
    const Note notes[] = {
        {0, "Profile saved: Pads", false},
        {1, "Not a profile name.", true},
        {2, "Default is built in. It cannot be replaced, renamed or deleted.", true},
        {3, "A profile of that name exists.", true},
        {4, "That profile is no longer in the folder.", true},
        {6, "The profile could not be read or written.", true},
    };
    for (const Note& n : notes) {
        char out[200];
        // Starts as the opposite of the expected value, so a call that never sets the flag fails
        // the check.
        bool error = !n.error;
        launcher_kb_profile_note_text(n.code, "Profile saved", "Pads", out, sizeof out, &error);
        EXPECT_STREQ(out, n.text);
        EXPECT_EQ(error, n.error);
    }
}

// Assist pad codes as the shortcut table shows them.
TEST(AssistPadLabel, ButtonsHalfAxesAndChords) {
    struct Case {
        int32_t code;
        const char* text;
    };
    // Codes follow the capture's numbering: 10 is button 9, 100 is the negative side of axis 0,
    // and 1528 is the mask of buttons 4 and 9. An empty mask, 1000, reads as unbound just like 0
    // and a negative code.
    const Case cases[] = {
        {10, "l1"},      {5, "select"},    {1528, "select + l1"}, {111, "righttrigger+"},
        {100, "leftx-"}, {0, "(unbound)"}, {1000, "(unbound)"},   {-3, "(unbound)"},
    };
    for (const Case& c : cases) {
        char out[96];
        launcher_settings_pad_label(c.code, out, sizeof out);
        EXPECT_STREQ(out, c.text) << c.code;
    }
    // On the PS1 the lone L1 reads as the chord with Select does.
    LauncherSystemProfile psx{"psx", nullptr, 0};
    auto model = std::make_unique<LauncherModel>();
    model->system = &psx;
    // The plain label function calls code 10 "l1"; this one also looks at the model's system and
    // so shows both codes as the same chord.
    for (int32_t code : {10, 1528}) {
        char out[112];
        launcher_assist_pad_text(model.get(), code, out, sizeof out);
        EXPECT_STREQ(out, "select + l1") << code;
    }
}

}  // namespace
