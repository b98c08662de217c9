// The widescreen margin patched title code adds to its coordinates, and the
// transforms sites apply with it. Nothing derives a margin from the output
// aspect in this build: without a configured override the margin is 0 and
// every transform gives the plain value.
#include <cstdint>

#include "psx_widescreen.h"

namespace {

struct WsMargin {
    int32_t override_margin = -1;  // < 0: derived (0 here)
    int32_t guard = 0;
    int32_t clip_edge_width = 0;
};
WsMargin s_margin;

int16_t sext16(uint32_t v) { return int16_t(uint16_t(v)); }

}  // namespace

int32_t psx_ws_x_margin() { return s_margin.override_margin >= 0 ? s_margin.override_margin : 0; }

int32_t psx_ws_activation_margin() {
    int32_t m = psx_ws_x_margin();
    return m <= 0 ? 0 : m + s_margin.guard;
}

void psx_ws_set_margin_override(int32_t margin, int32_t guard) {
    s_margin.override_margin = margin;
    s_margin.guard = guard;
}

int32_t psx_ws_clip_edge_width() { return s_margin.clip_edge_width; }
void psx_ws_set_clip_edge_width(int32_t width) { s_margin.clip_edge_width = width; }

// The comparisons are taken in 64 bits so no margin or immediate can wrap.
int32_t psx_ws_cull_slti(int32_t s, uint32_t imm) { return int64_t(s) < int64_t(imm) + psx_ws_x_margin(); }

int32_t psx_ws_cull_slti_lower(int32_t s, uint32_t imm) {
    return int64_t(s) < int64_t(sext16(imm)) - psx_ws_x_margin();
}

int32_t psx_ws_cull_sltiu(uint32_t s, uint32_t imm) {
    const int32_t m = psx_ws_x_margin();
    return uint32_t(int32_t(sext16(s)) + m) < uint32_t(imm + 2u * uint32_t(m));
}

int32_t psx_ws_cull_vxrange(uint32_t s, uint32_t imm) {
    const int32_t m = psx_ws_x_margin();
    return ((s + uint32_t(m)) & 0xFFFFu) < uint32_t(2 * m + sext16(imm));
}

int32_t psx_ws_cull_sltu_band(uint32_t s, uint32_t t) {
    const int32_t m = psx_ws_x_margin();
    if (m <= 0) return s < t;
    const int32_t lo = sext16(s);
    return lo < int32_t(t) && int64_t(lo) >= -4 * int64_t(m);
}

int psx_ws_cull_bltz(int32_t s) { return int64_t(s) < -int64_t(psx_ws_x_margin()); }
int psx_ws_cull_bgez(int32_t s) { return int64_t(s) >= -int64_t(psx_ws_x_margin()); }
int psx_ws_cull_bltz_hi(int32_t s) { return int64_t(s) < -(int64_t(psx_ws_x_margin()) << 16); }
int psx_ws_cull_bgez_hi(int32_t s) { return int64_t(s) >= -(int64_t(psx_ws_x_margin()) << 16); }

uint32_t psx_ws_cull_lui_hi(uint32_t imm) {
    const int32_t m = psx_ws_x_margin();
    const int32_t v = sext16(imm);
    if (m <= 0) return (imm & 0xFFFFu) << 16;
    if (v > 0) return uint32_t(v + m) << 16;
    if (v < 0) return uint32_t(v - m) << 16;
    return 0;
}

uint32_t psx_ws_cull_sxy_and(uint32_t a, uint32_t b) {
    const int32_t m = psx_ws_x_margin();
    uint32_t r = a & b;
    if (m > 0 && (r & 0x8000u) && !(int32_t(sext16(b)) < -m)) r &= ~0x8000u;
    return r;
}

int32_t psx_ws_screen_x_bound(int32_t v) {
    const int32_t m = psx_ws_x_margin();
    return v > 0 ? v + m : v < 0 ? v - m : 0;
}

int32_t psx_ws_player_x_bound(int32_t v) {
    const int32_t m = psx_ws_x_margin();
    return m > 0 ? int32_t(int64_t(v) * (320 + 2 * int64_t(m)) / 320) : v;
}

// The output aspect is 4:3 while nothing presents a wider one: the depth
// bound is then the value itself.
int32_t psx_ws_depth_bound(int32_t v) { return v; }

int32_t psx_ws_clip_edge_x(int32_t v, int32_t width) {
    const int32_t m = psx_ws_x_margin();
    if (m <= 0) return v;
    if (v == 0) return -m;
    if (v == width) return width + m;
    return v;
}

uint32_t psx_ws_xclip_bound(uint32_t v) { return psx_ws_x_margin() >= 1 ? 0x7FFFFFFFu : v; }

// Plane normals, local views and backdrops are rescaled by the presentation's
// view geometry, which no presentation provides yet.
uint32_t psx_ws_plane_nx(uint32_t v) { return v; }
uint32_t psx_ws_local_viewport_width(uint32_t width) { return width; }
int32_t psx_ws_backdrop_x(int32_t x) { return x; }
