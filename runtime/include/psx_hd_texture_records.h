// The two records that cross the border of texture replacement: what one
// textured draw samples (handed to the packs) and the replacement found for
// it (GpuHdTextureImage, the GPU's, in psx_hd_textures.h).
#pragma once

#include <cstdint>

#include "psx_hd_textures.h"

struct HdTextureDrawQuery {
    uint16_t page_x;  // texture page X in VRAM words
    uint16_t page_y;  // 0 or 256
    uint8_t colour_mode;  // 0 4-bit, 1 8-bit, 2 15-bit direct
    uint8_t min_u, max_u, min_v, max_v;  // inclusive, after the texture window
    uint16_t clut_x;
    uint16_t clut_y;
    const uint16_t* vram;
    uint64_t vram_words;  // always 524,288
};
