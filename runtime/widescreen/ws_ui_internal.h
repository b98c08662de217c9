// Shared by the UI pre-pass and its placement.
#pragma once

#include <cstdint>

struct WsUiItem {
    uint32_t key;  // family key
    int32_t x, w, y, h;  // x display-relative, y in command coordinates
    int32_t anchor;  // group anchor in command x coordinates
    uint32_t root;
    uint32_t pkey;  // packet key of the command's first word
    uint16_t rank;
    int32_t band_y, band_h, shift;
    uint8_t op, full_width, centred, not_axis;
    int32_t vref;  // vertical reference of proportional scaling
    uint32_t words;
    uint64_t hash;
};

// The packet content hash (ws_content_hash), folded word by word for words
// read from guest memory.
constexpr uint64_t kWsUiHashStart = 0x14650FB0739D0383ull, kWsUiHashPrime = 0x100000001B3ull;
constexpr uint64_t kWsUiEmptyHash = 0x44BD2BD473CCF799ull;
inline uint64_t ws_ui_hash_word(uint64_t h, uint32_t w) {
    for (int b = 0; b < 4; ++b) h = (h ^ ((w >> (8 * b)) & 0xFF)) * kWsUiHashPrime;
    return h;
}
inline uint64_t ws_ui_hash_end(uint64_t h, uint32_t n) { return (h ^ n) * kWsUiHashPrime; }
uint64_t ws_ui_words_hash(const uint32_t* words, uint32_t n);

// One command of the list being collected (words as the list holds them,
// `addr` the guest address of the first, `base` the draw-target base).
void ws_ui_prepass_add(const uint32_t* words, uint32_t n, uint32_t addr, uint16_t rank, int full_width,
                       int32_t offset_x, int32_t base);
void ws_ui_prepass_finalize(uint16_t top_rank);
// The activation gate: the squash switch, a squashed projection and not a
// native 4:3 frame.
int ws_ui_active();
int ws_ui_proportional();
void ws_ui_note_transform();
// A finished pre-pass exists (cheap: every primitive asks first).
int ws_ui_ready();
// The display's visible lines (240 when it reports none), and the drawing
// offset less the draw-target base now: command x to display x.
int32_t ws_ui_display_lines();
int32_t ws_ui_display_shift();
