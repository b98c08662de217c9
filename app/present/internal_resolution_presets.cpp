// The named internal-resolution presets and their parser.
#include "psx_internal_resolution.h"

// Keys must stay lowercase, since the match folds only the typed text. The multiples 1x to 32x
// carry -100 minus the factor, so 4x is -104, which keeps them apart from the positive line counts
// such as 720 and from -1 and -2 for the display and auto choices.
const PsxIrPreset k_psx_ir_presets[PSX_IR_PRESET_COUNT] = {
    {"1x", "1x (Native)", -101}, {"2x", "2x", -102},    {"3x", "3x", -103},       {"4x", "4x", -104},
    {"5x", "5x", -105},          {"6x", "6x", -106},    {"7x", "7x", -107},       {"8x", "8x", -108},
    {"9x", "9x", -109},          {"10x", "10x", -110},  {"11x", "11x", -111},     {"12x", "12x", -112},
    {"13x", "13x", -113},        {"14x", "14x", -114},  {"15x", "15x", -115},     {"16x", "16x", -116},
    {"17x", "17x", -117},        {"18x", "18x", -118},  {"19x", "19x", -119},     {"20x", "20x", -120},
    {"21x", "21x", -121},        {"22x", "22x", -122},  {"23x", "23x", -123},     {"24x", "24x", -124},
    {"25x", "25x", -125},        {"26x", "26x", -126},  {"27x", "27x", -127},     {"28x", "28x", -128},
    {"29x", "29x", -129},        {"30x", "30x", -130},  {"31x", "31x", -131},     {"32x", "32x", -132},
    {"native", "Native", 1},     {"720p", "720p", 720}, {"1080p", "1080p", 1080}, {"1440p", "1440p", 1440},
    {"4k", "4K", 2160},          {"5k", "5K", 2880},    {"8k", "8K", 4320},       {"display", "Match display", -1},
    {"auto", "Auto", -2},
};

namespace {

// Both strings must end together, so "4" does not match "4k".
bool key_equals_folded(const char* key, const char* text) {
    for (; *key && *text; ++key, ++text) {
        char c = *text;
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != *key) return false;
    }
    return *key == 0 && *text == 0;
}

}  // namespace

// Returns 1 and writes the code on a match, or 0 with the output untouched. Presets are tried
// before plain numbers, so "4K" gives 2160 while "900" falls through and gives 900.
int psx_ir_parse(const char* text, int32_t* out) {
    if (!text || !*text) return 0;
    for (const PsxIrPreset& p : k_psx_ir_presets) {
        if (key_equals_folded(p.key, text)) {
            if (out) *out = p.code;
            return 1;
        }
    }
    int32_t v = 0;
    const char* s = text;
    for (; *s >= '0' && *s <= '9'; ++s) {
        v = v * 10 + (*s - '0');
        // Checked after each digit, so a long run of digits is refused before the value can
        // overflow.
        if (v > 8640) return 0;
    }
    // Refuses text with no leading digit, the values 0 and 1, and trailing characters as in
    // "720x".
    if (s == text || v < 2 || *s != 0) return 0;
    if (out) *out = v;
    return 1;
}
