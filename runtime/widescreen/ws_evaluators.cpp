// The value-form evaluators: the title's screen-edge test evaluated again
// with the edge moved out by the X margin M (0 while the gate says widening
// is not in force, which gives the title's own result). Interpreted code
// reaches them through its site hooks, compiled overlay code calls them
// directly. Every sum with the margin is taken in 64 bits, so no margin the
// setters accept (a negative one included) wraps.
#include <algorithm>
#include <cstdint>

#include "psx_widescreen.h"
#include "psx_ws_engine.h"
#include "ws_internal.h"

namespace {

int64_t lo16s(uint32_t v) { return int16_t(uint16_t(v)); }
int64_t pos(int64_t m) { return m > 0 ? m : 0; }

// a * mul / div rounded half away from zero (div > 0).
int64_t scale_round(int64_t a, int64_t mul, int64_t div) {
    const int64_t p = a * mul;
    return p >= 0 ? (p + div / 2) / div : -((-p + div / 2) / div);
}

}  // namespace

int32_t psx_ws_cull_slti(int32_t s, uint32_t imm) { return int64_t(s) < int64_t(int32_t(imm)) + psx_ws_x_margin(); }

int32_t psx_ws_cull_slti_lower(int32_t s, uint32_t imm) { return int64_t(s) < lo16s(imm) - psx_ws_x_margin(); }

int32_t psx_ws_cull_sltiu(uint32_t s, uint32_t imm) {
    const int64_t m = psx_ws_x_margin();
    return uint32_t(lo16s(s) + m) < uint32_t(int64_t(imm & 0xFFFFu) + 2 * m);
}

int32_t psx_ws_cull_vxrange(uint32_t s, uint32_t imm) {
    const int64_t m = psx_ws_x_margin();
    return uint32_t((int64_t(s) + m) & 0xFFFF) < uint32_t(lo16s(imm) + 2 * m);
}

int32_t psx_ws_cull_sltu_band(uint32_t s, uint32_t t) {
    const int64_t m = psx_ws_x_margin();
    if (m < 1) return s < t;
    const int64_t lo = lo16s(s);
    return lo < int64_t(int32_t(t)) && lo >= -4 * m;
}

int psx_ws_cull_bltz(int32_t s) { return int64_t(s) < -int64_t(psx_ws_x_margin()); }
int psx_ws_cull_bgez(int32_t s) { return int64_t(s) >= -pos(psx_ws_x_margin()); }
int psx_ws_cull_bltz_hi(int32_t s) { return int64_t(s) < -(pos(psx_ws_x_margin()) * 65536); }
int psx_ws_cull_bgez_hi(int32_t s) { return int64_t(s) >= -(pos(psx_ws_x_margin()) * 65536); }

uint32_t psx_ws_cull_lui_hi(uint32_t imm) {
    const int64_t m = psx_ws_x_margin();
    const int64_t v = lo16s(imm);
    if (m < 1) return (imm & 0xFFFFu) << 16;
    if (v > 0) return uint32_t((v + m) * 65536);
    if (v < 0) return uint32_t((v - m) * 65536);
    return 0;
}

uint32_t psx_ws_cull_sxy_and(uint32_t mask, uint32_t sxy) {
    const int64_t m = psx_ws_x_margin();
    uint32_t r = mask & sxy;
    if (m >= 1 && (r & 0x8000u) && lo16s(sxy) >= -m) r &= ~0x8000u;
    return r;
}

int32_t psx_ws_screen_x_bound(int32_t v) {
    const int64_t m = psx_ws_x_margin();
    return int32_t(v > 0 ? v + m : v < 0 ? v - m : 0);
}

int32_t psx_ws_player_x_bound(int32_t v) {
    const int64_t m = psx_ws_x_margin_320();
    return m >= 1 ? int32_t(uint32_t(int64_t(v) * (320 + 2 * m) / 320)) : v;
}

int32_t psx_ws_depth_bound(int32_t b) {
    if (psx_ws_x_margin() < 1 || ws_cfg_den() <= 0) return b;
    return int32_t(scale_round(b, 3 * int64_t(ws_cfg_num()), 4 * int64_t(ws_cfg_den())));
}

int32_t psx_ws_clip_edge_x(int32_t v, int32_t width) {
    const int64_t m = psx_ws_x_margin();
    if (m < 1) return v;
    if (v == 0) return int32_t(-m);
    if (v == width) return int32_t(width + m);
    return v;
}

uint32_t psx_ws_xclip_bound(uint32_t v) { return psx_ws_x_margin() >= 1 ? 0x7FFFFFFFu : v; }

uint32_t psx_ws_plane_nx(uint32_t v) {
    if (psx_ws_x_margin() < 1 || ws_cfg_num() <= 0) return v;
    return uint32_t(scale_round(int32_t(v), 4 * int64_t(ws_cfg_den()), 3 * int64_t(ws_cfg_num())));
}

int32_t psx_ws_masked_reject(uint32_t v, uint32_t mask) { return psx_ws_x_margin() >= 1 ? (v & mask) != 0 : v != 0; }

int32_t psx_ws_cull_keep_result(int32_t r, int32_t keep) { return psx_ws_x_margin() >= 1 ? keep != 0 : r; }

int32_t psx_ws_cull_scale(int32_t v, int32_t he) {
    const int64_t m = psx_ws_x_margin_320();
    if (m < 1 || he < 1) return v;
    return int32_t(std::clamp<int64_t>(int64_t(v) * (he + m) / he, INT32_MIN, INT32_MAX));
}

// No split screen in this build: the local viewport is the whole display.
uint32_t psx_ws_local_viewport_width(uint32_t width) { return width; }
