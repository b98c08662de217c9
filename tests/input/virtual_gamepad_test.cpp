// Seats and sampling against SDL's virtual gamepads (dummy video driver):
// a seat takes a pad, its buttons reach the console port by position,
// unplugging moves the seat to the next pad by rank, per-device mappings
// follow the pad's GUID, and the keyboard seam drives a keyboard seat.
#include <gtest/gtest.h>

#include <cstring>

#include "clock_test_device.h"
#include "input/host_hotkeys.h"
#include "input/keybinds.h"
#include "input/pad_mapping.h"
#include "input/player_seats.h"
#include "input/port_sampling.h"
#include "psx_input_services.h"
#include "psx_io.h"
#include "psx_irq.h"
#include "psx_sio.h"
#include "startup_globals.h"
#include "virtual_gamepad.h"

namespace {

using kvtest::VirtualPad;

constexpr int kSouth = 0, kEast = 1;
constexpr uint16_t kMsVendor = 0x045E, kValve = 0x28DE;

class SeatsOnVirtualPads : public kvtest::VirtualPadTest {
  protected:
    void SetUp() override {
        kvtest::VirtualPadTest::SetUp();
        clock_test_reset();
        interrupts_init();
        sio_init();
        input_config_parse_text("");
        psx_keybinds_reset_all();
        for (PlayerInput& p : g_seats.players) p = PlayerInput{};
        g_seats.deadzone = 3277;
        g_startup.offline_pad_count = 2;
    }
    void TearDown() override {
        player_seats_reset();
        for (PlayerInput& p : g_seats.players) p = PlayerInput{};
        input_config_parse_text("");
        psx_host_keyboard_override(nullptr);
        psx_io_attach_sio(nullptr);
        clock_test_reset();
        kvtest::VirtualPadTest::TearDown();
    }
    uint32_t port_word(int port) {
        host_input_sample_frame(-1, -1);
        return sio_get_pad_buttons_slot(port);
    }
};

TEST_F(SeatsOnVirtualPads, SeatOneTakesThePadAndSouthPressesCross) {
    set_player_device(0, "gamepad", 1);
    set_player_device(1, "gamepad", 1);
    VirtualPad a = VirtualPad::attach(kMsVendor, 0x028E, "Pad A");
    refresh_player_devices();
    ASSERT_NE(g_seats.players[0].gamepad, nullptr);
    EXPECT_EQ(g_seats.players[0].instance_id, a.id);
    EXPECT_EQ(g_seats.players[1].gamepad, nullptr);  // one pad: seat 2 stays empty
    char guid[PSX_HOST_GUID_TEXT];
    ASSERT_TRUE(psx_host_joystick_guid(a.id, guid));
    EXPECT_STREQ(g_seats.players[0].controller_guid, guid);
    EXPECT_EQ(sio_get_pad_connected(0), 1);

    EXPECT_EQ(port_word(0), 0xFFFFu);
    a.button(kSouth, true);
    EXPECT_EQ(port_word(0), 0xFFFFu & ~0x4000u);
    a.button(kSouth, false);
    a.button(kEast, true);
    EXPECT_EQ(port_word(0), 0xFFFFu & ~0x2000u);
    a.button(kEast, false);

    // A second pad goes to seat 2.
    VirtualPad b = VirtualPad::attach(kMsVendor, 0x0B12, "Pad B");
    refresh_player_devices();
    EXPECT_EQ(g_seats.players[1].instance_id, b.id);
    b.button(kSouth, true);
    EXPECT_EQ(port_word(1), 0xFFFFu & ~0x4000u);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFFu);
    b.detach();
    a.detach();
}

TEST_F(SeatsOnVirtualPads, UnpluggingMovesTheSeatToTheNextPadByRank) {
    set_player_device(0, "gamepad", 1);
    VirtualPad valve = VirtualPad::attach(kValve, 0x1102, "Steam Virtual Gamepad");
    VirtualPad pad = VirtualPad::attach(kMsVendor, 0x028E, "Xbox Pad");
    VirtualPad generic = VirtualPad::attach(kValve, 0x11FF, "Generic Virtual Pad");
    refresh_player_devices();
    EXPECT_EQ(g_seats.players[0].instance_id, pad.id);  // Valve's mirror ranks last
    pad.detach();
    refresh_player_devices();
    EXPECT_EQ(g_seats.players[0].instance_id, generic.id);  // product 0x11FF ranks like any pad
    generic.button(kSouth, true);
    EXPECT_EQ(port_word(0), 0xFFFFu & ~0x4000u);
    generic.detach();
    refresh_player_devices();
    EXPECT_EQ(g_seats.players[0].instance_id, valve.id);
    valve.detach();
    refresh_player_devices();
    EXPECT_EQ(g_seats.players[0].gamepad, nullptr);
    EXPECT_EQ(port_word(0), 0xFFFFu);
}

TEST_F(SeatsOnVirtualPads, APerDeviceMappingFollowsThePadsGuid) {
    VirtualPad a = VirtualPad::attach(kMsVendor, 0x0AAA, "Remapped");
    VirtualPad b = VirtualPad::attach(kMsVendor, 0x0BBB, "Plain");
    char guid[PSX_HOST_GUID_TEXT];
    ASSERT_TRUE(psx_host_joystick_guid(a.id, guid));
    std::string upper = guid;
    for (char& c : upper) c = char(std::toupper((unsigned char)c));
    input_config_parse_text("[mapping." + upper + "]\ncross = b\ncircle = none\n");
    set_player_device(0, "gamepad", 1);
    set_player_device(1, "gamepad", 1);
    refresh_player_devices();
    ASSERT_EQ(g_seats.players[0].instance_id, a.id);
    ASSERT_EQ(g_seats.players[1].instance_id, b.id);
    a.button(kEast, true);
    b.button(kEast, true);
    host_input_sample_frame(-1, -1);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFFu & ~0x4000u);  // east is Cross on the remapped pad
    EXPECT_EQ(sio_get_pad_buttons_slot(1), 0xFFFFu & ~0x2000u);  // and Circle on the other
    a.button(kEast, false);
    a.button(kSouth, true);
    EXPECT_EQ(port_word(0), 0xFFFFu);
    a.detach();
    b.detach();
}

TEST_F(SeatsOnVirtualPads, SticksReachAnAnalogPortAndPressTheDpadWhenDigital) {
    set_player_device(0, "gamepad", 1);
    VirtualPad a = VirtualPad::attach(kMsVendor, 0x028E, "Pad");
    refresh_player_devices();
    a.axis(0, 32767);
    EXPECT_EQ(port_word(0), 0xFFFFu & ~0x0020u);  // live and digital: the stick presses Right
    sio_set_pad_analog(0, 1, 0x80, 0x80, 0x80, 0x80);  // as a title's DualShock command would
    host_input_sample_frame(-1, -1);
    uint8_t st[4];
    sio_get_pad_sticks(0, st);
    EXPECT_EQ(st[0], 0xFF);
    EXPECT_EQ(st[1], 0x80);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFFu);  // analog: the stick is only the stick
    // Not live (the title locks the mode), digital: the stick presses Right
    // and the port is asked to be digital.
    g_seats.mode_locked = 1;
    g_seats.players[0].pad_mode = 2;
    refresh_player_devices();
    EXPECT_EQ(port_word(0), 0xFFFFu & ~0x0020u);
    EXPECT_EQ(sio_get_pad_analog(0), 0);
    g_seats.mode_locked = 0;
    a.detach();
}

TEST_F(SeatsOnVirtualPads, KeyboardSeatReadsTheKeyboardSeam) {
    set_player_device(0, "keyboard", 2);
    set_player_device(1, "gamepad", 1);  // seat 2 wants pads: no adoption
    refresh_player_devices();
    uint8_t keys[PSX_HOST_KEYS] = {};
    psx_host_keyboard_override(keys);
    EXPECT_EQ(port_word(0), 0xFFFFu);
    keys[27] = 1;  // X
    keys[40] = 1;  // Return
    EXPECT_EQ(port_word(0), 0xFFFFu & ~0x4000u & ~0x0008u);
}

TEST_F(SeatsOnVirtualPads, KeyboardSeatAdoptsAPadAndReturnsWhenItLeaves) {
    set_player_device(0, "keyboard", 1);
    VirtualPad a = VirtualPad::attach(kMsVendor, 0x028E, "Pad");
    refresh_player_devices();
    EXPECT_EQ(g_seats.players[0].device, uint32_t(PSX_SEAT_GAMEPAD));
    EXPECT_EQ(g_seats.players[0].keyboard_adopted, 1);
    uint8_t keys[PSX_HOST_KEYS] = {};
    keys[27] = 1;
    psx_host_keyboard_override(keys);
    EXPECT_EQ(port_word(0), 0xFFFFu & ~0x4000u);  // keyboard binds stay live
    a.detach();
    refresh_player_devices();
    EXPECT_EQ(g_seats.players[0].device, uint32_t(PSX_SEAT_KEYBOARD));
    EXPECT_EQ(g_seats.players[0].keyboard_adopted, 0);
}

TEST_F(SeatsOnVirtualPads, PreferredGuidRememberedIdsAndClaimedButtons) {
    VirtualPad a = VirtualPad::attach(kMsVendor, 0x0A01, "First");
    VirtualPad b = VirtualPad::attach(kMsVendor, 0x0B01, "Second");
    char guid_b[PSX_HOST_GUID_TEXT];
    ASSERT_TRUE(psx_host_joystick_guid(b.id, guid_b));
    // A preferred device is taken over the first one listed.
    set_player_device(0, guid_b, 1);
    refresh_player_devices();
    EXPECT_EQ(g_seats.players[0].instance_id, b.id);
    player_seats_reset();
    // A preference for a device that is not here still opens one, and is
    // overwritten by the opened device's GUID.
    set_player_device(0, "030000005e040000ffff000000000000", 1);
    g_seats.players[0].remembered_instance_id = -1;
    refresh_player_devices();
    EXPECT_EQ(g_seats.players[0].instance_id, a.id);
    char guid_a[PSX_HOST_GUID_TEXT];
    ASSERT_TRUE(psx_host_joystick_guid(a.id, guid_a));
    EXPECT_STREQ(g_seats.players[0].controller_guid, guid_a);
    player_seats_reset();
    // Seat 2 remembers pad A: seat 1 leaves it alone and takes B.
    set_player_device(0, "gamepad", 1);
    set_player_device(1, "gamepad", 1);
    g_seats.players[0].remembered_instance_id = -1;
    g_seats.players[1].remembered_instance_id = a.id;
    refresh_player_devices();
    EXPECT_EQ(g_seats.players[0].instance_id, b.id);
    EXPECT_EQ(g_seats.players[1].instance_id, a.id);
    a.detach();
    b.detach();
}

// A direct pad hotkey claims its button: player 1's port does not see it
// while it is held, even once the hotkey is unbound, and sees it again after
// a release. A hotkey that may not be direct and player 2 keep their button.
TEST_F(SeatsOnVirtualPads, DirectHotkeyButtonsAreClaimedForPlayerOne) {
    set_player_device(0, "gamepad", 2);
    set_player_device(1, "gamepad", 2);
    VirtualPad a = VirtualPad::attach(kMsVendor, 0x028E, "Pad A");
    VirtualPad b = VirtualPad::attach(kMsVendor, 0x0B12, "Pad B");
    refresh_player_devices();
    ASSERT_EQ(g_seats.players[0].instance_id, a.id);
    ASSERT_EQ(g_seats.players[1].instance_id, b.id);
    constexpr uint32_t kReleased = 0xFFFF, kCross = 0xFFFF & ~0x4000u;
    const auto frame = [&](int port) {
        host_hotkeys_update_claims();
        return port_word(port);
    };
    host_hotkeys_reset();
    g_hotkeys.pad_fast_forward = 1000 + (1 << kSouth);
    a.button(kSouth, true);
    b.button(kSouth, true);
    EXPECT_EQ(frame(0), kCross) << "not direct: the button alone is the game's";
    EXPECT_FALSE(hotkey_shortcut_down(HOTKEY_FAST_FORWARD, g_hotkeys.pad_fast_forward));
    g_hotkeys.direct_shortcut_allowed = 1u << HOTKEY_FAST_FORWARD;
    EXPECT_EQ(frame(0), kReleased) << "claimed by the direct hotkey";
    EXPECT_TRUE(hotkey_shortcut_down(HOTKEY_FAST_FORWARD, g_hotkeys.pad_fast_forward));
    EXPECT_EQ(frame(1), kCross) << "player 2 keeps its button";
    g_hotkeys.pad_fast_forward = 0;
    EXPECT_EQ(frame(0), kReleased) << "still held since the claim";
    a.button(kSouth, false);
    EXPECT_EQ(frame(0), kReleased);
    a.button(kSouth, true);
    EXPECT_EQ(frame(0), kCross) << "pressed again with no hotkey on it";
    // A chord claims nothing, and code 1000 is no hotkey.
    for (int32_t code : {1000 + (1 << kSouth) + (1 << kEast), 1000}) {
        g_hotkeys.pad_fast_forward = code;
        EXPECT_EQ(frame(0), kCross) << code;
    }
    host_hotkeys_reset();
    a.detach();
    b.detach();
}

TEST_F(SeatsOnVirtualPads, FrameUpkeepRecoversAtOnceAndRetriesEvery500ms) {
    set_player_device(0, "gamepad", 1);
    EXPECT_TRUE(host_input_seat_upkeep(1000));  // no pad yet: retried
    EXPECT_FALSE(host_input_seat_upkeep(1200));
    VirtualPad a = VirtualPad::attach(kMsVendor, 0x028E, "Pad");
    EXPECT_FALSE(host_input_seat_upkeep(1499));
    EXPECT_TRUE(host_input_seat_upkeep(1500));
    EXPECT_EQ(g_seats.players[0].instance_id, a.id);
    EXPECT_FALSE(host_input_seat_upkeep(1600));  // holds its pad: nothing to do
    VirtualPad b = VirtualPad::attach(kMsVendor, 0x0B12, "Spare");
    a.detach();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(host_input_seat_upkeep(1601));  // detached: at once
    EXPECT_NE(testing::internal::GetCapturedStdout().find("detached controller slot=1"), std::string::npos);
    EXPECT_EQ(g_seats.players[0].instance_id, b.id);
    b.detach();
}

TEST(HostClock, StampsWidenAgainstTheFullClock) {
    struct Case {
        uint64_t now;
        uint32_t stamp;
        uint64_t want;
    } cases[] = {
        {5000, 4990, 4990},
        {(1ull << 32) + 10, 0xFFFFFFF0u, 0xFFFFFFF0ull},
        {(3ull << 32) + 500, 400, (3ull << 32) + 400},
        {100, 200, 100},  // a stamp from the future is now
    };
    for (const Case& c : cases) EXPECT_EQ(psx_host_widen_ms(c.now, c.stamp), c.want) << c.now;
    const uint64_t a = psx_host_ticks_ns(), b = psx_host_ticks_ns();
    EXPECT_LE(a, b);
}

}  // namespace
