// "PSXSWS1" state blob: drawing state, VRAM and the scaled surface.
#include <bit>
#include <cstdlib>
#include <cstring>

#include "psx_snapshot.h"
#include "sw_internal.h"
#include "sw_renderer.h"

namespace swr {
namespace {

constexpr char k_sw_state_magic[8] = {'P', 'S', 'X', 'S', 'W', 'S', '1', 0};
constexpr size_t kHeader = 152;
constexpr size_t kVramBytes = 1024 * 512 * 2;
constexpr size_t kBase = kHeader + kVramBytes;  // 1,048,728

size_t scaled_bytes(int32_t s) { return s > 1 ? static_cast<size_t>(2) * 1024 * s * 512 * s : 0; }

// The field forms of the blob on the shared snapshot cursor. Pixels are
// little-endian 16-bit words, the host's own order: one copy each way. Sizes
// are checked before either runs, so no move can fail.
struct Out {
    PsxSnapCursor c;
    void u8(uint8_t v) { pst_w_u8(&c, v); }
    void i32(int32_t v) { pst_w_u32(&c, static_cast<uint32_t>(v)); }
    void f32(float f) { pst_w_u32(&c, std::bit_cast<uint32_t>(f)); }
    void bytes(const void* src, size_t n) { pst_w_bytes(&c, src, n); }
    void pixels(const uint16_t* src, size_t n) { pst_w_bytes(&c, src, n * 2); }
};

struct In {
    PsxSnapCursor c;
    uint8_t u8() { return pst_r_u8_value(&c); }
    int32_t i32() { return static_cast<int32_t>(pst_r_u32_value(&c)); }
    float f32() { return std::bit_cast<float>(static_cast<uint32_t>(i32())); }
    void bytes(void* dst, size_t n) { pst_r_bytes(&c, dst, n); }
    void pixels(uint16_t* dst, size_t n) { pst_r_bytes(&c, dst, n * 2); }
};

}  // namespace
}  // namespace swr

using namespace swr;

size_t sw_state_size() { return kBase + (g_sw.hr ? static_cast<size_t>(2) * g_sw.hr_w * g_sw.hr_h : 0); }

int sw_state_save(void* buffer, size_t size) {
    if (g_sw.wide_w != 0 || !buffer || !g_sw.vram) return 0;
    if (size < sw_state_size()) return 0;
    Out o{psx_snap_writer(static_cast<uint8_t*>(buffer), size)};
    o.bytes(k_sw_state_magic, 8);
    o.i32(g_sw.scale);
    o.i32(g_sw.clip_x1);
    o.i32(g_sw.clip_y1);
    o.i32(g_sw.clip_x2);
    o.i32(g_sw.clip_y2);
    o.i32(g_sw.offset_x);
    o.i32(g_sw.offset_y);
    o.i32(g_sw.semi_trans_enabled);
    o.i32(g_sw.semi_trans_mode);
    o.i32(g_sw.mask_set_bit);
    o.i32(g_sw.mask_check_bit);
    o.u8(g_sw.tw_mask_x);
    o.u8(g_sw.tw_mask_y);
    o.u8(g_sw.tw_off_x);
    o.u8(g_sw.tw_off_y);
    o.u8(g_sw.mod_r);
    o.u8(g_sw.mod_g);
    o.u8(g_sw.mod_b);
    o.u8(0);
    o.i32(g_sw.raw_texture);
    o.i32(g_sw.texture_filter);
    o.i32(g_sw.texture_filter_req);
    o.i32(g_sw.faithful_authority);
    o.i32(g_sw.precise_valid);
    for (int32_t v : g_sw.precise_x16) o.i32(v);
    for (int32_t v : g_sw.precise_y16) o.i32(v);
    o.i32(g_sw.perspective_valid);
    for (float q : g_sw.perspective_q) o.f32(q);
    for (int32_t v : g_sw.uv_lim) o.i32(v);
    o.i32(g_sw.view_enabled);
    o.i32(g_sw.view_shift);
    o.i32(g_sw.view_pad_left);
    o.i32(g_sw.view_pad_right);
    o.pixels(g_sw.vram, 1024 * 512);
    if (g_sw.hr) o.pixels(g_sw.hr, static_cast<size_t>(g_sw.hr_w) * g_sw.hr_h);
    return o.c.failed ? 0 : 1;
}

// All or nothing: every check and the scaled-surface allocation happen
// before any state changes, so a refused blob leaves the rasteriser as it was.
int sw_state_load(const void* buffer, size_t size) {
    if (!buffer || size < kHeader || !g_sw.vram) return 0;
    In in{psx_snap_reader(static_cast<const uint8_t*>(buffer), size)};
    char magic[8];
    in.bytes(magic, 8);
    if (std::memcmp(magic, k_sw_state_magic, 8) != 0) return 0;
    const int32_t scale = in.i32();
    if (scale < 1 || scale > 4) return 0;
    if (size != kBase + scaled_bytes(scale)) return 0;
    // The surface of the same scale is reused (the blob overwrites all of it).
    uint16_t* hr = scale == g_sw.scale ? g_sw.hr : nullptr;
    if (scale > 1 && !hr) {
        hr = static_cast<uint16_t*>(std::malloc(static_cast<size_t>(1024) * scale * 512 * scale * sizeof(uint16_t)));
        if (!hr) return 0;
    }
    // Commit: a scale change frees the old scaled surface; every wide surface goes.
    if (hr != g_sw.hr) std::free(g_sw.hr);
    wide_free_all();
    g_sw.scale = scale;
    g_sw.hr = hr;
    g_sw.hr_w = 1024 * scale;
    g_sw.hr_h = 512 * scale;
    g_sw.clip_x1 = in.i32();
    g_sw.clip_y1 = in.i32();
    g_sw.clip_x2 = in.i32();
    g_sw.clip_y2 = in.i32();
    g_sw.offset_x = in.i32();
    g_sw.offset_y = in.i32();
    g_sw.semi_trans_enabled = in.i32();
    g_sw.semi_trans_mode = in.i32();
    g_sw.mask_set_bit = in.i32();
    g_sw.mask_check_bit = in.i32();
    g_sw.tw_mask_x = in.u8();
    g_sw.tw_mask_y = in.u8();
    g_sw.tw_off_x = in.u8();
    g_sw.tw_off_y = in.u8();
    g_sw.mod_r = in.u8();
    g_sw.mod_g = in.u8();
    g_sw.mod_b = in.u8();
    g_sw.mod8_r = static_cast<uint8_t>(g_sw.mod_r << 3);
    g_sw.mod8_g = static_cast<uint8_t>(g_sw.mod_g << 3);
    g_sw.mod8_b = static_cast<uint8_t>(g_sw.mod_b << 3);
    (void)in.u8();
    g_sw.raw_texture = in.i32();
    g_sw.texture_filter = in.i32();
    g_sw.texture_filter_req = in.i32();
    g_sw.faithful_authority = in.i32();
    g_sw.precise_valid = in.i32();
    for (int32_t& v : g_sw.precise_x16) v = in.i32();
    for (int32_t& v : g_sw.precise_y16) v = in.i32();
    g_sw.perspective_valid = in.i32();
    for (float& q : g_sw.perspective_q) q = in.f32();
    for (int32_t& v : g_sw.uv_lim) v = in.i32();
    g_sw.view_enabled = in.i32();
    g_sw.view_shift = in.i32();
    g_sw.view_pad_left = in.i32();
    g_sw.view_pad_right = in.i32();
    // Values outside what the setters can produce only come from a damaged
    // blob; keep them in range so scaled sums stay defined.
    for (int32_t* v : {&g_sw.view_shift, &g_sw.view_pad_left, &g_sw.view_pad_right}) *v = std::clamp(*v, -65536, 65536);
    g_sw.clip_x1 = std::clamp(g_sw.clip_x1, 0, 1023);
    g_sw.clip_x2 = std::clamp(g_sw.clip_x2, 0, 1023);
    g_sw.clip_y1 = std::clamp(g_sw.clip_y1, 0, 511);
    g_sw.clip_y2 = std::clamp(g_sw.clip_y2, 0, 511);
    for (int32_t& v : g_sw.uv_lim) v = std::clamp(v, 0, 255);
    in.pixels(g_sw.vram, 1024 * 512);
    if (g_sw.hr) in.pixels(g_sw.hr, static_cast<size_t>(g_sw.hr_w) * g_sw.hr_h);
    clut_drop();
    return 1;
}
