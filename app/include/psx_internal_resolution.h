// Internal-resolution codes and their named presets.
//
// A code is: -101 .. -132 a fixed scale of 1 .. 32 times the native picture,
// 1 the native resolution, 2 .. 8640 a target line count, -1 the display's
// height, -2 automatic (dynamic resolution), 0 none given (the title's own).
#pragma once

#include <cstdint>

struct PsxIrPreset {
    const char* key;  // lower case
    const char* label;
    int32_t code;
};

enum : int32_t {
    PSX_IR_NONE = 0,
    PSX_IR_NATIVE = 1,
    PSX_IR_DISPLAY = -1,
    PSX_IR_AUTO = -2,
    PSX_IR_PRESET_COUNT = 41,
};

// "1x" .. "32x" (-101 .. -132), then native, 720p, 1080p, 1440p, 4k, 5k, 8k,
// display, auto.
extern const PsxIrPreset k_psx_ir_presets[PSX_IR_PRESET_COUNT];

// 1 with the code in *out when `text` is a preset key (letters folded to
// lower case) or a bare decimal line count 2 .. 8640; 0, nothing stored, for
// null, empty or anything else.
int psx_ir_parse(const char* text, int32_t* out);
