// A title's rumble reaches a host gamepad: a scripted DualShock session on
// the port (configuration mode, motor mapping, then polls with motor bytes)
// drives a virtual pad's rumble callback through the per-frame transfer;
// JogCon motor bytes become wheel force values.
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "input/controller_rumble.h"
#include "input/pad_mapping.h"
#include "input/player_seats.h"
#include "psx_host_options.h"
#include "sio_driver.h"
#include "startup_globals.h"
#include "virtual_gamepad.h"

namespace {

using namespace siotest;

// Shared by the whole program because the SDL callback is a plain function; SetUp empties it for
// each test.
std::vector<std::pair<uint16_t, uint16_t>> s_rumbles;

int record_rumble(void*, Uint16 low, Uint16 high) {
    s_rumbles.emplace_back(low, high);
    return 0;
}

// Parameters start at byte 3 and zeros fill the rest, so cmd9(0x43, {0x01}) is 01 43 00 01 00 00
// 00 00 00. More than six parameters would be cut off by the resize.
std::vector<uint8_t> cmd9(uint8_t c, std::vector<uint8_t> params) {
    std::vector<uint8_t> v = {0x01, c, 0x00};
    for (uint8_t b : params) v.push_back(b);
    v.resize(9, 0x00);
    return v;
}

// The motor values sit at bytes 3 and 4, matching the order that the tests' 0x4D command maps:
// small first, then large.
std::vector<uint8_t> poll(uint8_t small, uint8_t large) { return {0x01, 0x42, 0x00, small, large, 0, 0, 0, 0}; }

class ControllerRumble : public SioDriverTest {
  protected:
    void SetUp() override {
        ASSERT_EQ(kvtest::virtual_pads_start(), 1);
        SioDriverTest::SetUp();
        input_config_parse_text("");
        // Seats and rumble state are globals that outlive a test, so both go back to their
        // defaults before the next one counts changes.
        for (PlayerInput& p : g_seats.players) p = PlayerInput{};
        controller_rumble_reset();
        // Cleared last, so that nothing sent during the setup above is counted.
        s_rumbles.clear();
    }
    void TearDown() override {
        player_seats_reset();
        for (PlayerInput& p : g_seats.players) p = PlayerInput{};
        // `joy` is null in tests that attached no pad. The pad is looked up by instance id because
        // SDL device indexes shift as devices come and go.
        if (joy) {
            for (int i = 0; i < SDL_NumJoysticks(); ++i)
                if (SDL_JoystickGetDeviceInstanceID(i) == id) SDL_JoystickDetachVirtual(i);
            SDL_JoystickClose(joy);
        }
        SioDriverTest::TearDown();
        psx_host_input_quit();
    }
    // A failed ASSERT returns from this helper only, not from the test; `joy` then stays null and
    // TearDown has nothing to detach.
    void attach_rumble_pad() {
        SDL_VirtualJoystickDesc d{};
        d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        d.naxes = SDL_CONTROLLER_AXIS_MAX;
        d.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        d.vendor_id = 0x045E;
        d.product_id = 0x028E;
        d.name = "Rumble Pad";
        // SDL calls this when the pad is told to rumble, which is how the test sees what a real
        // gamepad would get.
        d.Rumble = record_rumble;
        const int index = SDL_JoystickAttachVirtualEx(&d);
        ASSERT_GE(index, 0) << SDL_GetError();
        id = SDL_JoystickGetDeviceInstanceID(index);
        joy = SDL_JoystickOpen(index);
    }
    SDL_Joystick* joy = nullptr;
    int32_t id = -1;
};

TEST_F(ControllerRumble, ScriptedMotorsReachTheVirtualPadThenOneStop) {
    attach_rumble_pad();
    set_player_device(0, "gamepad", 1);
    refresh_player_devices();
    ASSERT_EQ(g_seats.players[0].instance_id, id);
    ASSERT_NE(psx_input_haptics(), nullptr);
    sio_set_pad_connected(0, 1);
    sio_set_pad_analog(0, 1, 0x80, 0x80, 0x80, 0x80);

    transfer(cmd9(0x43, {0x01}));  // configuration mode
    transfer(cmd9(0x4D, {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}));  // byte 3 small, byte 4 large
    // Leaving configuration mode makes the 0x42 transfers that follow ordinary polls, whose motor
    // bytes use the mapping just set.
    transfer(cmd9(0x43, {0x00}));
    update_controller_rumble();
    EXPECT_TRUE(s_rumbles.empty()) << "motors idle: nothing sent";

    for (int frame = 0; frame < 3; ++frame) {
        transfer(poll(0x01, 0xC0));
        update_controller_rumble();
    }
    ASSERT_FALSE(s_rumbles.empty());
    // Repeats are allowed while the motors run, so the number of calls is not checked, only that
    // each carries the same pair.
    for (const auto& r : s_rumbles) {
        // Multiplying by 257 repeats the byte in both halves of 16 bits: 0xC0 becomes 0xC0C0, or
        // 49344, and 0xFF would become 65535.
        EXPECT_EQ(r.first, 0xC0 * 257);  // large motor: low frequency
        EXPECT_EQ(r.second, 65535);  // small motor on: high frequency full
    }
    // The seat remembers the motor bytes as the title sent them, before scaling.
    EXPECT_EQ(g_seats.players[0].rumble_small_last, 1);
    EXPECT_EQ(g_seats.players[0].rumble_large_last, 0xC0);

    const size_t before = s_rumbles.size();
    for (int frame = 0; frame < 4; ++frame) {
        transfer(poll(0x00, 0x00));
        update_controller_rumble();
    }
    // The first zero poll adds the (0, 0) call; the other three frames must add none.
    ASSERT_EQ(s_rumbles.size(), before + 1) << "one stop, then silence";
    EXPECT_EQ(s_rumbles.back(), std::make_pair(uint16_t(0), uint16_t(0)));
}

// No pad is attached here, hence host=none. The three idle updates print one line for each slot,
// and the change to 0x80 adds one line for slot 1 (port index 0) with large=128.
TEST_F(ControllerRumble, TraceSaysEachChangeOnce) {
    psx_host_option_set("PSX_RUMBLE_TRACE", "1");
    sio_set_pad_connected(0, 1);
    sio_set_pad_analog(0, 1, 0x80, 0x80, 0x80, 0x80);
    transfer(cmd9(0x43, {0x01}));
    transfer(cmd9(0x4D, {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}));
    transfer(cmd9(0x43, {0x00}));
    testing::internal::CaptureStdout();
    for (int frame = 0; frame < 3; ++frame) update_controller_rumble();
    transfer(poll(0x00, 0x80));
    for (int frame = 0; frame < 2; ++frame) update_controller_rumble();
    const std::string out = testing::internal::GetCapturedStdout();
    // Switched off before the comparison so that later tests do not print trace lines.
    psx_host_option_set("PSX_RUMBLE_TRACE", nullptr);
    EXPECT_EQ(out,
              "psxmorvek rumble: slot=1 small=0 large=0 host=none\n"
              "psxmorvek rumble: slot=2 small=0 large=0 host=none\n"
              "psxmorvek rumble: slot=1 small=0 large=128 host=none\n");
}

// Only the low four bits of each byte count, and strength scales as n * 32767 / 15, rounded down:
// 8 gives 17475, and 0xF1 counts as 1 and gives 2184. Inverting flips the sign of the constant
// force but leaves the spring alone.
TEST(JogconFfb, MotorBytesToWheelValues) {
    struct Case {
        uint8_t command, strength;
        bool invert;
        int32_t constant, spring;
    } cases[] = {
        {0x01, 0x0F, false, 32767, 0}, {0x01, 0x0F, true, -32767, 0}, {0x02, 0x0F, false, -32767, 0},
        {0x02, 0x0F, true, 32767, 0},  {0x03, 0x08, false, 0, 17475}, {0x00, 0x0F, false, 0, 0},
        {0x01, 0x00, false, 0, 0},     {0x31, 0xF1, false, 2184, 0},  {0x0E, 0x0F, true, 0, 32767},
    };
    for (const Case& c : cases) {
        const PsxJogconFfb v = jogcon_ffb_values(c.command, c.strength, c.invert);
        // The casts make a failure print numbers; a uint8_t would be streamed as a character.
        EXPECT_EQ(v.constant_level, c.constant) << int(c.command) << "/" << int(c.strength);
        EXPECT_EQ(v.spring_coefficient, c.spring) << int(c.command) << "/" << int(c.strength);
    }
}

TEST(JogconFfb, PlayerSettingAnnouncesOnlyChanges) {
    // Starts from off, so the first call is a real change; the second repeats it and must print
    // nothing.
    g_rumble.jogcon_ffb = false;
    testing::internal::CaptureStdout();
    psx_jogcon_ffb_set_player_enabled(true);
    psx_jogcon_ffb_set_player_enabled(true);
    psx_jogcon_ffb_set_player_enabled(false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "psxmorvek: EXPERIMENTAL JogCon wheel force feedback on (player setting)\n"
              "psxmorvek: EXPERIMENTAL JogCon wheel force feedback off (player setting)\n");
    EXPECT_FALSE(psx_jogcon_ffb_player_enabled());
}

}  // namespace
