// The 8-byte pad record that travels between the host's pads, the console
// ports, replays and netplay.
#pragma once

#include <cstdint>

struct PsxNetPad {
    uint16_t buttons;  // active low
    uint8_t lx, ly, rx, ry;  // NeGcon: twist, L, I, II
    uint8_t type;  // 0 digital, 1 DualShock, 2 JogCon, 3 NeGcon
    uint8_t valid;
};
static_assert(sizeof(PsxNetPad) == 8);

constexpr PsxNetPad kEmptyNetPad = {0xFFFF, 0x80, 0x80, 0x80, 0x80, 0, 0};
