// Internal-resolution names and the aspect-ratio text.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "psx_video_names.h"

namespace {

// A scale is coded as -(100 + n), so 4x is -104. That keeps scales clear of the positive line
// counts and of -1 and -2, used by "display" and "auto". The key serves as the label too.
constexpr PsxIrPreset scale(const char* key, int n) { return {key, key, -(100 + n)}; }

}  // namespace

// Keys must be lower case, because psx_ir_parse lowers the input but not the key. The bound must
// match the number of entries: a larger one would add entries with a null key, which strlen would
// then read.
const PsxIrPreset k_psx_ir_presets[41] = {
    {"1x", "1x (Native)", -101},
    scale("2x", 2),
    scale("3x", 3),
    scale("4x", 4),
    scale("5x", 5),
    scale("6x", 6),
    scale("7x", 7),
    scale("8x", 8),
    scale("9x", 9),
    scale("10x", 10),
    scale("11x", 11),
    scale("12x", 12),
    scale("13x", 13),
    scale("14x", 14),
    scale("15x", 15),
    scale("16x", 16),
    scale("17x", 17),
    scale("18x", 18),
    scale("19x", 19),
    scale("20x", 20),
    scale("21x", 21),
    scale("22x", 22),
    scale("23x", 23),
    scale("24x", 24),
    scale("25x", 25),
    scale("26x", 26),
    scale("27x", 27),
    scale("28x", 28),
    scale("29x", 29),
    scale("30x", 30),
    scale("31x", 31),
    scale("32x", 32),
    {"native", "Native", 1},
    {"720p", "720p", 720},
    {"1080p", "1080p", 1080},
    {"1440p", "1440p", 1440},
    {"4k", "4K", 2160},
    {"5k", "5K", 2880},
    {"8k", "8K", 4320},
    {"display", "Match display", -1},
    {"auto", "Auto", -2},
};

// Tries the preset names first, ignoring ASCII case, then a plain line count. `code` is written
// only on success; null, empty and unknown texts return false.
bool psx_ir_parse(const char* text, int32_t* code) {
    if (!text || !*text) return false;
    const size_t len = std::strlen(text);
    for (const PsxIrPreset& p : k_psx_ir_presets) {
        if (std::strlen(p.key) != len) continue;
        bool same = true;
        for (size_t i = 0; i < len && same; ++i) {
            char c = text[i];
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
            same = c == p.key[i];
        }
        if (same) {
            *code = p.code;
            return true;
        }
    }
    int32_t lines = 0;
    for (size_t i = 0; i < len; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        lines = lines * 10 + (text[i] - '0');
        // Checking after each digit keeps `lines` at 8640 or less before the next multiplication,
        // so a long run of digits cannot overflow.
        if (lines > 8640) return false;
    }
    if (lines < 2) return false;
    *code = lines;
    return true;
}

namespace PSXMorvekV4 {
namespace {

// The whole side as a base-10 int (leading blanks and a sign as strtol takes
// them); false when it does not convert, overflows or leaves characters.
bool whole_int(const std::string& s, int32_t* out) {
    if (s.empty()) return false;
    // strtol sets errno on overflow but does not clear it, so an older ERANGE would be mistaken
    // for a failure here.
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(s.c_str(), &end, 10);
    if (end == s.c_str() || end != s.c_str() + s.size() || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
    *out = int32_t(v);
    return true;
}

}  // namespace

bool parse_aspect_ratio(const std::string& text, int32_t* width, int32_t* height) {
    const size_t colon = text.find(':');
    // Both sides must be non-empty. A second colon, as in "16:9:1", stays in the right-hand part
    // and makes whole_int fail.
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
    int32_t w = 0, h = 0;
    if (!whole_int(text.substr(0, colon), &w) || !whole_int(text.substr(colon + 1), &h)) return false;
    if (w < 1 || w > 99 || h < 1 || h > 99) return false;
    // The limits are compared by cross-multiplication, without rounding. 16:9 passes with 48 >= 36
    // and 144 <= 288; 5:4 fails with 15 < 16; 32:9 is just allowed with 288 on both sides. The
    // pair is stored as written, not reduced.
    if (3 * w < 4 * h || 9 * w > 32 * h) return false;
    *width = w;
    *height = h;
    return true;
}

}  // namespace PSXMorvekV4
