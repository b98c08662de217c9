// Display colour table: every 15-bit console colour mapped to a 24-bit colour
// through a model of a television screen (phosphor primaries, gamma, gain and
// black lift), converted into the host display's colour space.
//
// Screen kinds: 0 "raw" (pass-through), 1 "crt", 2 "composite", 3 "trinitron".
// The GPU's display readers build a table lazily for the kind in force and
// drop it when it turns out to be the identity.
#pragma once

#include <cstdint>

struct ColorLutSettings {
    int32_t kind;
    double strength;  // negative: the kind's default
    int32_t mode;  // 1: Display P3 target, anything else sRGB
};

// 32,768 entries of (r, g, b) indexed by the 15-bit colour, then one byte that
// is 1 for a pass-through table.
enum : uint32_t { COLOR_LUT_ENTRIES = 32768, COLOR_LUT_BYTES = COLOR_LUT_ENTRIES * 3 + 1 };

uint8_t* color_lut_create(const ColorLutSettings* settings);  // null when memory runs out
void color_lut_destroy(uint8_t* table);
int color_lut_is_passthrough(const uint8_t* table);  // 0 for a null table
inline void color_lut_map555(const uint8_t* table, unsigned pixel, uint8_t* r, uint8_t* g, uint8_t* b) {
    const uint8_t* e = table + 3u * (pixel & 0x7FFFu);
    *r = e[0];
    *g = e[1];
    *b = e[2];
}
// Case-sensitive; false (kind untouched) for null arguments or another text.
bool screen_kind_from_name(const char* name, int* kind);

struct ColorPrimaries {
    double rx, ry, gx, gy, bx, by, wx, wy;
};
// Row-major 3 x 3 matrices.
void rgb_to_xyz(const ColorPrimaries* p, double out[9]);
void mat_inverse(const double m[9], double out[9]);
