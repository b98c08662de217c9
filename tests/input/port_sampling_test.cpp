// The per-frame port step's pieces that need no host devices: debug and
// hold overrides, GunCon aim through the letterbox, the liveness record.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "clock_test_device.h"
#include "input/pad_ext.h"
#include "input/player_seats.h"
#include "input/port_sampling.h"
#include "psx_host_options.h"
#include "psx_io.h"
#include "psx_irq.h"
#include "psx_sio.h"

namespace {

// Seats, the serial port and the hold option are process-wide, so each test starts from default
// seats and a fresh port and leaves no override behind.
class PortSampling : public ::testing::Test {
  protected:
    void SetUp() override {
        clock_test_reset();
        interrupts_init();
        sio_init();
        for (PlayerInput& p : g_seats.players) p = PlayerInput{};
    }
    void TearDown() override {
        psx_host_option_set("PSX_HOLD_PADS", nullptr);
        env_pad_hold_reset();
        apply_input_override_port2(-1);
        for (PlayerInput& p : g_seats.players) p = PlayerInput{};
        psx_io_attach_sio(nullptr);
        clock_test_reset();
    }
};

TEST_F(PortSampling, DebugOverridesDrivePortsAndReleasePortTwo) {
    g_seats.players[0].pad_mode = 1;
    g_seats.mode_locked = 1;  // not live: the override asks for the type
    sio_set_pad_connected(0, 1);
    // Arguments are the active-low words for port 1 and port 2. Port 1 holds Right (0x0020) and
    // Cross (0x4000).
    host_input_sample_frame(0xFFFF & ~0x0020 & ~0x4000, 0xFFFE);
    g_seats.mode_locked = 0;
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFFu & ~0x0020u & ~0x4000u);
    uint8_t st[4];
    sio_get_pad_sticks(0, st);
    EXPECT_EQ(st[0], 0xFF);  // analog: the left stick mirrors Right
    EXPECT_EQ(st[1], 0x80);
    EXPECT_EQ(sio_get_pad_connected(1), 1);
    EXPECT_EQ(sio_get_pad_buttons_slot(1), 0xFFFEu);
    apply_input_override_port2(-1);
    EXPECT_EQ(sio_get_pad_buttons_slot(1), 0xFFFFu);
}

// The value is hex, with a comma between the ports. A single word leaves port 2 released, and text
// that isn't hex holds nothing.
TEST_F(PortSampling, HeldPadsOverrideAfterSampling) {
    struct Case {
        const char* value;
        uint32_t port1, port2;
    } cases[] = {{"BFFF", 0xBFFF, 0xFFFF}, {"bfff,7fff", 0xBFFF, 0x7FFF}, {"zz", 0xFFFF, 0xFFFF}};
    for (const Case& c : cases) {
        // A fresh port for each case, so a word held by the previous one can't pass for this one's
        // result.
        sio_init();
        psx_host_option_set("PSX_HOLD_PADS", c.value);
        env_pad_hold_reset();
        // -1 means no debug override for that port, which leaves the hold option as the source
        // under test.
        host_input_sample_frame(-1, -1);
        EXPECT_EQ(sio_get_pad_buttons_slot(0), c.port1) << c.value;
        EXPECT_EQ(sio_get_pad_buttons_slot(1), c.port2) << c.value;
    }
}

// The pointer's share of the picture is mapped onto the displayed area. At the centre, y is 16 +
// 0.5 * 240 = 136, and x is 600 + 0.5 * 2560 = 1880 video clocks, which scale to 280, less 11 =
// 269. Outside the picture, the result is the same (1, 10) as with no light.
TEST(GunconAim, LetterboxAndDisplayedArea) {
    // 800x600 window, 16:9 picture: 450 lines high from y = 75.
    GunconView v{800, 600, 16, 9, 400, 300, 600, 3160, 16, 256, false};
    struct Case {
        const char* name;
        double x, y;
        bool no_light;
        uint16_t gx, gy;
    } cases[] = {
        {"centre", 400, 300, false, 269, 136},
        {"bar above the picture", 400, 40, false, 1, 10},
        {"bottom edge is the last line", 400, 525, false, 269, 255},
        {"left edge", 0, 300, false, 78, 136},
        {"no light", 400, 300, true, 1, 10},
    };
    for (const Case& c : cases) {
        v.pointer_x = c.x;
        v.pointer_y = c.y;
        uint16_t x = 0, y = 0;
        guncon_position(v, c.no_light, &x, &y);
        EXPECT_EQ(x, c.gx) << c.name;
        EXPECT_EQ(y, c.gy) << c.name;
    }
    // No displayed area reported: the standard's defaults.
    GunconView pal{640, 480, 0, 0, 320, 0, 0, 0, 0, 0, true};
    uint16_t x = 0, y = 0;
    guncon_position(pal, false, &x, &y);
    // With the area fields zero, the range starts at 624 and spans 2560 clocks: the middle is
    // 1904, which gives 286 - 11 = 275.
    EXPECT_EQ(x, uint16_t(std::lround((624 + 0.5 * 2560) * 8 / 53.203425) - 11));
    EXPECT_EQ(y, 20);
}

}  // namespace
