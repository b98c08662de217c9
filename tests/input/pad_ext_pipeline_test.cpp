// The local capture of one seat for a netplay-style exclusive read.
#include <gtest/gtest.h>

#include "input/pad_ext.h"
#include "input/player_seats.h"

namespace {

TEST(PadExt, ExclusiveCaptureTakesOnlyTheSeatsOwnDevice) {
    struct Case {
        uint32_t device, pad_mode;
        int result, type;
    } cases[] = {
        {PSX_SEAT_NONE, 1, 0, 0},     {PSX_SEAT_MOUSE, 1, 0, 0},    {PSX_SEAT_GUNCON, 1, 0, 0},
        {PSX_SEAT_KEYBOARD, 2, 1, 0}, {PSX_SEAT_KEYBOARD, 1, 1, 1}, {PSX_SEAT_KEYBOARD, 3, 1, 3},
    };
    for (const Case& c : cases) {
        g_seats.players[0].device = c.device;
        g_seats.players[0].pad_mode = c.pad_mode;
        PsxNetPad pad{0, 1, 2, 3, 4, 9, 9};
        EXPECT_EQ(capture_pad_slot_exclusive(0, &pad, 0), c.result) << c.device << "/" << c.pad_mode;
        EXPECT_EQ(pad.type, c.type) << c.device << "/" << c.pad_mode;
        EXPECT_EQ(pad.valid, c.result) << "the empty record when there is no pad";
        EXPECT_EQ(pad.buttons, 0xFFFF);
    }
    g_seats.players[0] = PlayerInput{};
}

}  // namespace
