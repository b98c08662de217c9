// The host side of the pads: press history, type requests and the analog
// button, the per-frame setters' limits, read-backs and the netplay state.
#include "sio_driver.h"

namespace {

using namespace siotest;

class PadHost : public SioDriverTest {};

constexpr uint16_t kCross = 1u << 14, kCircle = 1u << 13;

uint16_t held(uint16_t mask) { return (uint16_t)~mask; }

TEST_F(PadHost, PressHistoryCountsNewPressesOnly) {
    sio_set_pad_connected(0, 1);
    PadInputHistory h0{};
    ASSERT_EQ(sio_get_resolved_digital_pad(0, &h0), 1);
    sio_set_pad_state_slot(0, held(kCross));
    sio_set_pad_state_slot(0, held(kCross));  // still held: no new press
    PadInputHistory h{};
    ASSERT_EQ(sio_get_resolved_digital_pad(0, &h), 1);
    EXPECT_EQ(h.presses[14], 1u);
    sio_set_pad_state_slot(0, held(kCross | kCircle));
    sio_set_pad_state_slot(0, 0xFFFF);
    sio_set_pad_state_slot(0, held(kCross));
    ASSERT_EQ(sio_get_resolved_digital_pad(0, &h), 1);
    EXPECT_EQ(h.presses[14], 2u);
    EXPECT_EQ(h.presses[13], 1u);
    EXPECT_EQ(h.last_pressed, kCross);
    EXPECT_EQ(h.generation, h0.generation);

    // A type change resets the record; an analog pad has no resolved history.
    sio_set_pad_analog(0, 1, 0x80, 0x80, 0x80, 0x80);
    EXPECT_EQ(sio_get_resolved_digital_pad(0, &h), 0);
    sio_set_pad_analog(0, 0, 0x80, 0x80, 0x80, 0x80);
    ASSERT_EQ(sio_get_resolved_digital_pad(0, &h), 1);
    EXPECT_EQ(h.presses[14], 0u);
    EXPECT_EQ(h.generation, h0.generation + 2);
    EXPECT_EQ(h.last_pressed, kCross);  // taken from the buttons held at the reset
    EXPECT_EQ(sio_get_resolved_digital_pad(0, nullptr), 0);
    EXPECT_EQ(sio_get_resolved_digital_pad(1, &h), 0);  // not connected
}

TEST_F(PadHost, AnalogButtonRules) {
    sio_set_pad_connected(0, 1);
    const uint64_t g0 = sio_pad_host_type_generation();
    // Twice before the next poll: cancelled.
    EXPECT_EQ(sio_toggle_pad_mode(0), 1);
    EXPECT_EQ(sio_toggle_pad_mode(0), 1);
    EXPECT_EQ(sio_pad_host_type_generation(), g0 + 2);
    transfer({0x01, 0x42});
    EXPECT_EQ(sio_get_pad_analog(0), SIO_PAD_DIGITAL);

    // A JogCon, an unconnected port and a pad without configuration refuse it.
    sio_set_pad_type(0, SIO_PAD_JOGCON, 0x80, 0x80, 0x80, 0x80);
    EXPECT_EQ(sio_toggle_pad_mode(0), 0);
    EXPECT_EQ(sio_toggle_pad_mode(1), 0);
    sio_reset_dualshock(0);
    sio_set_pad_config_capable(0, 0);
    EXPECT_EQ(sio_toggle_pad_mode(0), 0);
    EXPECT_EQ(sio_toggle_pad_mode(5), 0);
}

TEST_F(PadHost, TypeRequestsWaitForConfigurationModeToEnd) {
    sio_set_pad_connected(0, 1);
    transfer({0x01, 0x43, 0x00, 0x01, 0x00});  // guest enters configuration mode
    ASSERT_EQ(sio_get_pad_config_mode(0), 1);
    sio_request_pad_type(0, SIO_PAD_DUALSHOCK);
    transfer({0x01, 0x42});
    EXPECT_EQ(sio_get_pad_analog(0), SIO_PAD_DIGITAL);
    transfer({0x01, 0x43, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    transfer({0x01, 0x42});
    EXPECT_EQ(sio_get_pad_analog(0), SIO_PAD_DUALSHOCK);
    // A request for the current type withdraws a pending one.
    sio_request_pad_type(0, SIO_PAD_NEGCON);
    sio_request_pad_type(0, SIO_PAD_DUALSHOCK);
    transfer({0x01, 0x42});
    EXPECT_EQ(sio_get_pad_analog(0), SIO_PAD_DUALSHOCK);
    // Out-of-range types mean digital.
    sio_request_pad_type(0, 9);
    transfer({0x01, 0x42});
    EXPECT_EQ(sio_get_pad_analog(0), SIO_PAD_DIGITAL);
}

TEST_F(PadHost, SetterLimitsAndNeutralGetters) {
    sio_set_pad_connected(1, 1);
    sio_set_port_device(1, SIO_DEVICE_MOUSE);
    sio_mouse_add_motion(1, 1000, -1000);
    sio_mouse_add_motion(1, 1000, -1000);
    // Saturated at +-1,024: eight polls of 127/-128 and a rest.
    TransferSeen t = transfer({0x01, 0x42, 0, 0, 0, 0, 0}, kSlot2);
    EXPECT_EQ(t.reply[5], 0x7F);
    EXPECT_EQ(t.reply[6], 0x80);
    int sum_x = 127, sum_y = -128;
    for (int i = 0; i < 8; ++i) {
        TransferSeen u = transfer({0x01, 0x42, 0, 0, 0, 0, 0}, kSlot2);
        sum_x += (int8_t)u.reply[5];
        sum_y += (int8_t)u.reply[6];
    }
    EXPECT_EQ(sum_x, 1024);
    EXPECT_EQ(sum_y, -1024);

    // A press latched too long before the poll is not reported.
    sio_mouse_latch_press(1, 0, 1);
    psx_advance_cycles(PSX_SIO_MOUSE_LATCH_CYCLES + 1);
    EXPECT_EQ(transfer({0x01, 0x42, 0, 0, 0}, kSlot2).reply[4], 0xFC);

    sio_set_port_device(1, SIO_DEVICE_GUNCON);
    sio_set_guncon_state(1, 0x0000, 5, 6);
    EXPECT_EQ(transfer({0x01, 0x42, 0, 0, 0}, kSlot2).reply, (std::vector<uint8_t>{0xFF, 0x63, 0x5A, 0xF7, 0x9F}));
    sio_set_guncon_state(0, 0x0000, 5, 6);  // not a GunCon port: ignored

    EXPECT_EQ(sio_get_pad_buttons_slot(2), 0xFFFFFFFFu);
    uint8_t sticks[4] = {}, negcon[3] = {1, 1, 1}, small = 9, large = 9;
    sio_get_pad_sticks(-1, sticks);
    EXPECT_EQ(sticks[0], 0x80);
    sio_get_pad_negcon(2, negcon);
    EXPECT_EQ(negcon[0], 0);
    EXPECT_EQ(sio_get_pad_rumble(0, &small, &large), 0);  // not connected
    EXPECT_EQ(small, 0);
    EXPECT_EQ(sio_get_pad_jogcon_motor(3, nullptr, nullptr), 0);
    sio_set_pad_state_slot(7, 0);
    sio_set_pad_connected(-1, 1);
    EXPECT_EQ(sio_get_pad_connected(-1), 0);
}

TEST_F(PadHost, NetplayCanonicalStateIsTheSameFromAnyStart) {
    sio_set_pad_connected(0, 1);
    sio_set_port_device(0, SIO_DEVICE_MOUSE);
    sio_mouse_add_motion(0, 50, 50);
    sio_set_pad_analog(1, 1, 1, 2, 3, 4);
    sio_set_pad_state_slot(1, 0x0F0F);
    sio_set_pads_swapped(1);
    sio_request_pad_type(1, SIO_PAD_NEGCON);
    const uint64_t g0 = sio_pad_host_type_generation();
    sio_netplay_canonicalize_session_pads();
    EXPECT_GT(sio_pad_host_type_generation(), g0);
    EXPECT_EQ(sio_get_pads_swapped(), 0);
    for (int p = 0; p < 2; ++p) {
        SCOPED_TRACE(p);
        EXPECT_EQ(sio_get_pad_connected(p), 1);
        EXPECT_EQ(sio_get_port_device(p), SIO_DEVICE_STANDARD);
        EXPECT_EQ(sio_get_pad_analog(p), SIO_PAD_DIGITAL);
        EXPECT_EQ(sio_get_pad_buttons_slot(p), 0xFFFFu);
        PadInputHistory h{};
        ASSERT_EQ(sio_get_resolved_digital_pad(p, &h), 1);
        EXPECT_EQ(h.last_pressed, 0u);
    }
    // The pending NeGcon request is gone: port 1 polls as a digital pad.
    EXPECT_EQ(transfer({0x01, 0x42, 0, 0, 0}, kSlot2).reply, (std::vector<uint8_t>{0xFF, 0x41, 0x5A, 0xFF, 0xFF}));
}

}  // namespace
