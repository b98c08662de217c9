// A texture replacement drawn by the software rasteriser: the replacement's
// pixels are staged, for one draw, as direct texels over the page the draw
// samples, and the draw reads them in place of VRAM. Pixels under alpha 128
// are transparent; a staged texel keeps the title texel's semi-transparency
// bit, so blending follows the title's own choice.
#include <algorithm>
#include <vector>

#include "psx_hd_textures.h"
#include "sw_internal.h"
#include "sw_renderer.h"

namespace {

struct StageState {
    std::vector<uint16_t> texels;  // 1024 x 512, allocated on first use
};
StageState s_stage;

uint16_t title_texel(const uint16_t* vram, int mode, int page_x, int page_y, int clut_x, int clut_y, int u, int v) {
    const uint32_t row = static_cast<uint32_t>((page_y + v) & 511) << 10;
    if (mode == 2) return vram[row | ((page_x + u) & 1023)];
    const int shift = mode == 0 ? 2 : 1, bits = mode == 0 ? 4 : 8, mask = mode == 0 ? 15 : 255;
    const uint16_t w = vram[row | ((page_x + (u >> shift)) & 1023)];
    const int index = (w >> ((u & ((1 << shift) - 1)) * bits)) & mask;
    return vram[(static_cast<uint32_t>(clut_y & 511) << 10) | ((clut_x + index) & 1023)];
}

}  // namespace

uint16_t sw_stage_replacement(const GpuHdTextureImage* image, uint16_t texpage, uint16_t clut_x, uint16_t clut_y) {
    const int mode = (texpage >> 7) & 3;
    if (!image || !image->pixels || !image->width || !image->height || !image->span_u || !image->span_v || mode == 3 ||
        !swr::g_sw.vram)
        return texpage;
    if (s_stage.texels.empty()) s_stage.texels.assign(1024 * 512, 0);
    const int page_x = (texpage & 15) * 64, page_y = texpage & 16 ? 256 : 0;
    const int u0 = std::max(0, image->origin_u),
              u1 = std::min<int64_t>(255, image->origin_u + int64_t(image->span_u) - 1);
    const int v0 = std::max(0, image->origin_v),
              v1 = std::min<int64_t>(255, image->origin_v + int64_t(image->span_v) - 1);
    for (int v = v0; v <= v1; ++v) {
        const uint32_t sy = std::min<uint64_t>(
            image->height - 1, (uint64_t(v - image->origin_v) * 2 + 1) * image->height / (2 * uint64_t(image->span_v)));
        const uint8_t* src_row = image->pixels + size_t(sy) * image->stride;
        uint16_t* dst_row = &s_stage.texels[static_cast<size_t>((page_y + v) & 511) << 10];
        for (int u = u0; u <= u1; ++u) {
            const uint32_t sx = std::min<uint64_t>(image->width - 1, (uint64_t(u - image->origin_u) * 2 + 1) *
                                                                         image->width / (2 * uint64_t(image->span_u)));
            const uint8_t* p = src_row + size_t(sx) * 4;
            uint16_t texel = 0;
            if (p[3] >= 128) {
                const uint16_t title = title_texel(swr::g_sw.vram, mode, page_x, page_y, clut_x, clut_y, u, v);
                texel = static_cast<uint16_t>((p[0] >> 3) | (p[1] >> 3) << 5 | (p[2] >> 3) << 10);
                if (texel == 0) texel = 0x0421;  // opaque black must not read as transparent
                texel |= title & 0x8000;
            }
            dst_row[(page_x + u) & 1023] = texel;
        }
    }
    swr::g_sw.tex_staged = s_stage.texels.data();
    return static_cast<uint16_t>((texpage & ~0x180) | 0x100);
}

void sw_unstage_replacement() { swr::g_sw.tex_staged = nullptr; }
