// A draw replaced by several config.yaml-format pieces: one image over the
// draw's texel box, the title's own texels underneath and each decoded
// piece painted over the part of the box it covers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "hd_texture_pack.h"
#include "yaml_texture_pack.h"

struct HdComposition {
    std::vector<uint8_t> pixels;  // RGBA8
    uint32_t width = 0, height = 0;
};

// pieces[i] is drawn from decoded[i] when its pixels are set. False when
// the box leaves VRAM or the image would pass 8192 a side or 64 MiB.
bool hd_compose(const HdTextureDrawQuery& q, const YamlTextureMatch* pieces, const HdTexturePixels* decoded,
                size_t count, bool linear_filter, HdComposition* out);
