// The 8x8 bitmap font of the program's own on-screen texts (messages, the
// rewind view, the slot menu): ASCII 32..126, eight bytes a glyph, one a row
// from the top, bit 0 the leftmost pixel.
#pragma once

#include <cstdint>

// The glyph of `ch`, or null outside 32..126.
const uint8_t* host_font8x8_glyph(int ch);
