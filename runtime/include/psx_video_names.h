// The settings vocabulary for the renderer's size and the display's shape,
// shared by game.toml and settings.toml.
//
// Resolution code (one signed 32-bit value for every internal-resolution
// setting): -101..-132 a whole scale 1x..32x, 1 native, 2..8640 a target
// height in lines, -1 match the display, -2 automatic (dynamic resolution).
#pragma once

#include <cstdint>
#include <string>

struct PsxIrPreset {
    const char* key;  // the text matched, lower case
    const char* label;  // what a menu shows
    int32_t code;
};

// 41 rows: "1x".."32x", "native", "720p", "1080p", "1440p", "4k", "5k", "8k",
// "display", "auto", in that order.
extern const PsxIrPreset k_psx_ir_presets[41];

// A preset key (ASCII case ignored) or a decimal line count 2..8640 (digits
// only, leading zeros allowed). True with *code written; false, *code
// untouched, for null, empty or anything else.
bool psx_ir_parse(const char* text, int32_t* code);

namespace PSXMorvekV4 {

// "W:H" with whole decimal sides 1..99, no narrower than 4:3 and no wider
// than 32:9. True with both sides written as given (not reduced); false,
// outputs untouched, otherwise. Never throws.
bool parse_aspect_ratio(const std::string& text, int32_t* width, int32_t* height);

}  // namespace PSXMorvekV4
