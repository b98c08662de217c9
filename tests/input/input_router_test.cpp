// The player-input router: binding codes, axis scaling, labels, links across
// reconnects, assignment, vetoes and bind capture.
#include <gtest/gtest.h>

#include <cstring>

#include "input/input_router.h"

namespace {

// Drives the input router with hand-built device records and checks the state it keeps between
// calls. Devices enter through mi_update, whose list replaces the one before it; mi_assign then
// links a player to a listed id, and sampling, labels and capture read the result, so an update
// comes before an assignment. The binding and axis checks are plain calls that need no router.
// Records start zeroed, so a device rests until a test sets buttons or axes, and the strings given
// must fit the record's arrays.
InputRouterDevice dev(int32_t id, const char* name, const char* guid, const char* path = "") {
    InputRouterDevice d{};
    d.id = id;
    std::strcpy(d.name, name);
    std::strcpy(d.guid, guid);
    std::strcpy(d.path, path);
    return d;
}

TEST(InputRouter, BindingCodes) {
    InputRouterDevice d{};
    // Bits 0 and 2 are down. Button code n reads bit n - 1, so codes 1 and 3 are held and 2 and 32
    // are not.
    d.buttons = 0b101;
    // Axis codes are 100 + 2 * axis, plus 1 for the positive direction, so this is 103. The test
    // is strictly greater: 8192 passes a threshold of 8191 but not one of 8192.
    d.axes[1] = 8192;
    d.axes[4] = -9000;
    struct Case {
        uint32_t code;
        int32_t threshold;
        bool held;
    } cases[] = {
        {0, 0, false},   {1, 0, true},      {2, 0, false},    {3, 0, true},      {32, 0, false},
        {1005, 0, true}, {1007, 0, false},  {1000, 0, false}, {103, 8191, true}, {103, 8192, false},
        {102, 0, false}, {108, 8191, true}, {109, 0, false},  {50, 0, false},    {500, 0, false},
    };
    for (const Case& c : cases) EXPECT_EQ(mi_binding_held(&d, c.code, c.threshold), c.held) << c.code;
    EXPECT_FALSE(mi_binding_held(nullptr, 1, 0));
}

TEST(InputRouter, AxisScaling) {
    struct Case {
        int32_t value;
        uint32_t pct;
        // Mode 0 stretches what lies past the dead zone, so 8192 at 25 percent starts again from
        // the centre, 128. Mode 1 keeps the plain scale: 3276 at 10 percent gives (3276 + 32768) /
        // 256, cut down to 140.
        int mode, out;
    } u8[] = {
        {-32768, 0, 0, 0},   {32767, 0, 0, 255}, {100, 0, 0, 128},     {8192, 25, 0, 128},   {-8192, 25, 0, 127},
        {32767, 25, 0, 255}, {-32768, 25, 0, 0}, {32767, 100, 0, 128}, {32767, 150, 0, 128}, {1000, 10, 1, 128},
        {3276, 10, 1, 140},  {-32768, 0, 1, 0},  {32767, 0, 1, 255},
    };
    for (const Case& c : u8) EXPECT_EQ(mi_axis_u8(c.value, c.pct, c.mode), c.out) << c.value << " " << c.pct;
    struct Half {
        int32_t value;
        uint32_t pct;
        // The last row shows the cap: 95 percent must give the same result as 90.
        int out;
    } half[] = {{16384, 50, 0}, {32767, 50, 32766}, {1234, 0, 1234}, {32767, 95, mi_axis_half(32767, 90)}};
    for (const Half& c : half) EXPECT_EQ(mi_axis_half(c.value, c.pct), c.out) << c.value;
}

TEST(InputRouter, SampleHonoursFlagsDeadZoneAndBlocking) {
    InputRouter* r = mi_create(2, 24, nullptr, nullptr);
    ASSERT_NE(r, nullptr);
    InputRouterDevice pads[1] = {dev(7, "Pad", "g1")};
    pads[0].buttons = 1;
    pads[0].axes[0] = 8192;
    uint8_t keys[512] = {};
    keys[44] = 1;
    mi_update(r, pads, 1, keys, sizeof keys);
    ASSERT_TRUE(mi_assign(r, 0, 3, 7));
    InputRouterPlayer p{};
    ASSERT_TRUE(mi_get_player(r, 0, &p));
    p.pad_codes[0] = 1;
    p.pad_codes[1] = 101;
    p.keys[2] = 44;
    ASSERT_TRUE(mi_configure(r, 0, &p));
    EXPECT_EQ(mi_sample(r, 0), 0b111u);  // dead zone 25: 8192 is past 8191
    p.deadzone = 26;
    ASSERT_TRUE(mi_configure(r, 0, &p));
    // 26 percent of 32767 is about 8519, so the axis at 8192 drops out and bit 1 clears; the
    // button and the key remain.
    EXPECT_EQ(mi_sample(r, 0), 0b101u);
    mi_gameplay_blocked(r, 1);
    EXPECT_EQ(mi_sample(r, 0), 0u);
    mi_gameplay_blocked(r, 0);
    // Blocking hid the inputs without releasing them, so the player is still not at rest.
    EXPECT_FALSE(mi_at_rest(r, 0));
    p.pad_codes[3] = 50;  // invalid codes are refused whole
    EXPECT_FALSE(mi_configure(r, 0, &p));
    EXPECT_EQ(mi_sample(nullptr, 0), 0u);
    EXPECT_EQ(mi_create(9, 24, nullptr, nullptr), nullptr);
    mi_destroy(r);
}

TEST(InputRouter, LabelsLinksAndAssignment) {
    InputRouter* r = mi_create(3, 24, nullptr, nullptr);
    InputRouterDevice pads[3] = {dev(1, "Pad", "same"), dev(2, "Pad", "same"), dev(3, "", "other")};
    mi_update(r, pads, 3, nullptr, 0);
    char buf[64];
    ASSERT_TRUE(mi_device_label(r, 1, buf, sizeof buf));
    EXPECT_STREQ(buf, "Pad (1)");
    ASSERT_TRUE(mi_device_label(r, 2, buf, sizeof buf));
    EXPECT_STREQ(buf, "Pad (2)");
    ASSERT_TRUE(mi_device_label(r, 3, buf, sizeof buf));
    EXPECT_STREQ(buf, "Gamepad");
    // A failed lookup also empties the buffer, so the label from the previous call cannot linger.
    EXPECT_FALSE(mi_device_label(r, 9, buf, sizeof buf));
    EXPECT_STREQ(buf, "");

    ASSERT_TRUE(mi_assign(r, 0, MI_FLAG_GAMEPAD, 1));
    EXPECT_STREQ(mi_player_label(r, 0), "Pad");
    // Another player takes the device: the first loses gamepad, identity, label.
    ASSERT_TRUE(mi_assign(r, 1, MI_FLAG_GAMEPAD, 1));
    InputRouterPlayer p0{};
    mi_get_player(r, 0, &p0);
    EXPECT_EQ(p0.flags & MI_FLAG_GAMEPAD, 0u);
    EXPECT_STREQ(p0.guid, "");
    EXPECT_STREQ(mi_player_label(r, 0), "None");
    // Reconnect: two devices share the guid and the player has no path, so
    // the player stays unlinked after its device leaves and returns.
    mi_update(r, pads + 2, 1, nullptr, 0);
    EXPECT_FALSE(mi_connected(r, 1));
    EXPECT_STREQ(mi_player_label(r, 1), "Pad");  // label kept
    mi_update(r, pads, 3, nullptr, 0);
    EXPECT_FALSE(mi_connected(r, 1));
    // A unique identity relinks.
    ASSERT_TRUE(mi_assign(r, 2, MI_FLAG_GAMEPAD, 3));
    // Id and name both change; only the guid still matches, and that is enough to relink player 2
    // and refresh its label without a new assignment.
    InputRouterDevice renamed = dev(30, "Renamed", "other");
    mi_update(r, &renamed, 1, nullptr, 0);
    EXPECT_TRUE(mi_connected(r, 2));
    EXPECT_STREQ(mi_player_label(r, 2), "Renamed");
    EXPECT_FALSE(mi_assign(r, 2, MI_FLAG_GAMEPAD, 99));  // unlisted device
    EXPECT_FALSE(mi_assign(r, 2, 4, 30));
    ASSERT_TRUE(mi_assign(r, 2, MI_FLAG_KEYBOARD, 0));
    EXPECT_STREQ(mi_player_label(r, 2), "Keyboard");
    mi_destroy(r);
}

TEST(InputRouter, VetoKeepsTheOldConfiguration) {
    int calls = 0;
    // A lambda that captures nothing converts to a plain function pointer, so the counter has to
    // travel through the user pointer. Returning 0 refuses the change.
    auto veto = [](void* user, const InputRouterPlayer*, uint32_t) {
        ++*static_cast<int*>(user);
        return 0;
    };
    InputRouter* r = mi_create(1, 24, veto, &calls);
    InputRouterDevice d = dev(5, "Pad", "g");
    mi_update(r, &d, 1, nullptr, 0);
    EXPECT_FALSE(mi_assign(r, 0, MI_FLAG_GAMEPAD, 5));
    EXPECT_EQ(calls, 1);
    EXPECT_STREQ(mi_player_label(r, 0), "None");
    InputRouterPlayer all{};
    all.deadzone = 10;
    EXPECT_TRUE(mi_restore(r, &all, 1));  // restore does not ask
    EXPECT_EQ(calls, 1);
    mi_destroy(r);
}

TEST(InputRouter, CaptureWaitsForReleaseThenReportsTheNextInput) {
    InputRouter* r = mi_create(1, 24, nullptr, nullptr);
    InputRouterDevice d = dev(5, "Pad", "g");
    d.buttons = 1u << 3;
    mi_update(r, &d, 1, nullptr, 0);
    ASSERT_TRUE(mi_assign(r, 0, MI_FLAG_GAMEPAD, 5));
    // Button 3 is already down here. Capture must first see a poll with nothing held, or the press
    // that opened it would be reported as the new binding.
    ASSERT_TRUE(mi_capture_begin(r, 0));
    EXPECT_EQ(mi_capture_poll(r, 0), 0u);
    EXPECT_EQ(mi_capture_poll(r, 0), 0u);  // still held
    d.buttons = 0;
    mi_update(r, &d, 1, nullptr, 0);
    EXPECT_EQ(mi_capture_poll(r, 0), 0u);  // now listening
    // Axis 3 in the negative direction is 100 + 2 * 3 = 106.
    d.axes[3] = -25000;
    mi_update(r, &d, 1, nullptr, 0);
    EXPECT_EQ(mi_capture_poll(r, 0), 106u);
    EXPECT_EQ(mi_capture_poll(r, 0), 0u);  // idle again
    mi_destroy(r);
}

}  // namespace
