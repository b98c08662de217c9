// The two records that cross the border of texture replacement: what one
// textured draw samples (handed to the packs) and the replacement found for
// it (handed to the renderer, which releases it after the draw).
#pragma once

#include <cstdint>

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

// Image kinds: where a replacement came from.
enum : int32_t {
    HD_IMAGE_HASHES_PALETTED = 1,  // key: texture hash << 32 | palette hash
    HD_IMAGE_SINGLE = 2,
    HD_IMAGE_SINGLE_SEMI = 3,
    HD_IMAGE_COMPOSED = 4,
    HD_IMAGE_HASHES_INDEX = 5,  // palette hash 0xFFFFFFFF
};

struct GpuHdTextureOwner;

struct GpuHdTextureImage {
    const uint8_t* pixels;  // RGBA8 rows top to bottom; null when the renderer holds the image
    uint32_t width;
    uint32_t height;
    uint32_t stride;  // bytes a row
    uint64_t key;
    uint64_t key_generation;  // the session generation at acquisition
    int32_t origin_u, origin_v;  // draw texel of the image's top-left corner
    uint32_t span_u, span_v;  // draw texels the whole image covers
    int32_t kind;
    GpuHdTextureOwner* owner;  // keeps the pixels alive; null after release
};
