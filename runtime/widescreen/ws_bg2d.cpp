// Background layers in native wide: the streaming hooks, the layer views and
// the sibling title's ring refill and check. No title of this build calls
// the hooks; start-up configures the layout and the debug server drives the
// refill switch and the check.
#include <algorithm>
#include <cstdint>

#include "gr_backend.h"
#include "psx_gpu.h"
#include "psx_memory.h"
#include "psx_ws_bg2d.h"
#include "psx_ws_engine.h"
#include "ws_internal.h"

namespace {

constexpr int kLayers = 8;

struct LayerView {
    uint32_t start = 0, end = 0, stamp = 0;
    WsView view{};
};

struct Bg2d {
    uint32_t layer_base = 0x800971F8u, ring_base = 0x800A21B8u;
    uint32_t map_size_addr = 0x800CD338u, layer_stride_addr = 0x8008EC10u;
    uint32_t ring_cols = 64, layer_count = 3, layer_struct_stride = 84, packet_cap = 1000;
    uint32_t native_cols = 21;
    // A layer adds its parent's scroll (nothing in this build switches it off).
    int32_t parent_links = 1, freshfix = 1, clear_reveal = 0;
    LayerView layers[kLayers];
    int32_t view_layer = -1;
    uint32_t independent_mask = 0;
    int64_t refill_cols = 0;
    uint32_t refill_frame = 0xFFFFFFFFu, stage_frame = 0xFFFFFFFFu, void_generation = 0;
};
Bg2d s_bg;

int32_t ceil16(int32_t v) { return v > 0 ? (v + 15) / 16 : 0; }

// Widening in force for background layers (no host arena in this build).
bool widening() {
    WsEngineView v;
    gpu_ws_engine_view(&v);
    return v.mode == 2 && ws_native_wide_active() && ws_disp_w() <= 384;
}

// No title pans the view window in this build (no manual pan or camera
// anchor), so no layer view is ever sampled.
bool view_enabled() { return false; }

void layer_view(int32_t layer, WsView* out) {
    const int32_t o = ws_nw_offset();
    *out = {o, o, 0, {0, 0}};
    if (!view_enabled() || !widening() || layer < 0 || layer >= kLayers) return;
    const LayerView& l = s_bg.layers[layer];
    if (ws_frame() - l.stamp <= 1) *out = l.view;
}

// The view the hooks use: the layer being drawn, else the default window.
WsView current_view() {
    WsView v;
    if (s_bg.view_layer >= 0) layer_view(s_bg.view_layer, &v);
    else ws_view_current(&v);
    return v;
}

int32_t hook_startx(int32_t x) {
    if (!widening()) return x;
    const WsView v = current_view();
    return v.left > 0 ? x - 16 * ceil16(v.left) : x;
}
int32_t hook_stream_right(int32_t x) {
    if (!widening()) return x;
    const WsView v = current_view();
    return x + (v.right + 15) / 16 * 16;
}
int32_t hook_startcol(int32_t col, int32_t mask) {
    if (!widening()) return col;
    const WsView v = current_view();
    return (v.left > 0 ? col - ceil16(v.left) : col) & mask;
}
int32_t hook_cols(int32_t n) {
    s_bg.native_cols = uint32_t(n);
    if (!widening()) return n;
    const WsView v = current_view();
    return n + ceil16(v.left) + ceil16(v.right);
}
bool view_widens() {
    if (!widening()) return false;
    const WsView v = current_view();
    return v.left > 0 || v.right > 0;
}

struct Layer {
    uint32_t rec;
    int32_t sx, sy;
    uint32_t first_col, last_col;
};

Layer read_layer(uint32_t i) {
    const uint32_t rec = s_bg.layer_base + i * s_bg.layer_struct_stride;
    Layer l{rec, int16_t(psx_read_half(rec + 10)), int16_t(psx_read_half(rec + 14)), psx_read_byte(rec + 77),
            psx_read_byte(rec + 78)};
    const uint8_t flags = psx_read_byte(rec + 82);
    const uint32_t parent = flags & 0x7Fu;
    if (s_bg.parent_links && !(flags & 0x80) && parent < s_bg.layer_count && parent != i) {
        const uint32_t prec = s_bg.layer_base + parent * s_bg.layer_struct_stride;
        l.sx += int16_t(psx_read_half(prec + 10));
        l.sy += int16_t(psx_read_half(prec + 14));
    }
    return l;
}

// Walks every ring cell the widened window shows; `cell(address, tile)`
// gets each with the map's tile (0 left of the map). Returns the columns.
template <typename Cell>
int64_t walk_rings(Cell cell) {
    const uint32_t blockmap = psx_read_word(0x1F800004u), tiles = psx_read_word(0x1F800008u);
    const uint32_t map_h = psx_read_byte(s_bg.map_size_addr), stride = psx_read_half(s_bg.layer_stride_addr);
    const uint32_t cols = s_bg.ring_cols ? s_bg.ring_cols : 64, ring_w = cols * 16;
    int64_t walked = 0;
    for (uint32_t i = 0; i < s_bg.layer_count && i < kLayers; ++i) {
        const Layer l = read_layer(i);
        WsView v;
        layer_view(int32_t(i), &v);
        const uint32_t ring = s_bg.ring_base + i * cols * 64;
        const int32_t y0 = std::max(l.sy - 16, 0), rows = l.sy - 16 < 0 ? 17 : 18;
        const int32_t x_base = l.sx & ~15;
        for (int32_t c = -ceil16(v.left); c < int32_t(s_bg.native_cols) + ceil16(v.right); ++c) {
            walked++;
            const int32_t x = x_base + 16 * c;
            const uint32_t ring_col =
                (uint32_t(((x % int32_t(ring_w)) + int32_t(ring_w)) % int32_t(ring_w)) / 16) % cols;
            const auto at = [&](int32_t y) { return ring + uint32_t((y & 0x1FF) / 16) * cols * 2 + ring_col * 2; };
            if (x < 0) {
                for (int32_t r = 0; r < rows; ++r) cell(at(y0 + 16 * r), uint16_t(0));
                continue;
            }
            if (blockmap == 0 || tiles == 0 || map_h == 0) continue;
            int32_t bx = x / 256;
            const int32_t first = int32_t(l.first_col), last = int32_t(l.last_col);
            if (bx > last && last >= first) bx -= last - first + 1;
            if (bx < first || bx > last) continue;
            for (int32_t r = 0; r < rows; ++r) {
                const int32_t y = y0 + 16 * r, by = y / 256;
                const uint32_t k = psx_read_byte(blockmap + map_h * uint32_t(by) + stride * i + uint32_t(bx));
                const uint32_t t = tiles + k * 512 + uint32_t((y / 16) % 16) * 32 + uint32_t((x / 16) % 16) * 2;
                cell(at(y), psx_read_half(t));
            }
        }
    }
    return walked;
}

void refill() {
    s_bg.refill_cols = walk_rings([](uint32_t a, uint16_t t) { psx_host_write_half(a, t); });
}

void refill_once_a_frame() {
    if (!s_bg.freshfix || !widening() || ws_nw_offset() < 1 || s_bg.refill_frame == ws_frame()) return;
    s_bg.refill_frame = ws_frame();
    refill();
}

}  // namespace

void gpu_ws_bg2d_configure(uint32_t layer_base, uint32_t ring_base, uint32_t map_size_addr, uint32_t layer_stride_addr,
                           uint32_t ring_cols, uint32_t layer_count, uint32_t layer_struct_stride,
                           uint32_t packet_cap) {
    s_bg.layer_base = layer_base;
    s_bg.ring_base = ring_base;
    s_bg.map_size_addr = map_size_addr;
    s_bg.layer_stride_addr = layer_stride_addr;
    s_bg.ring_cols = ring_cols;
    s_bg.layer_count = layer_count;
    s_bg.layer_struct_stride = layer_struct_stride;
    s_bg.packet_cap = packet_cap;
}

int32_t gpu_ws_zavra6_set_freshfix(int32_t on) { return s_bg.freshfix = on != 0; }
int32_t gpu_ws_zavra6_freshfix_get() { return s_bg.freshfix; }
int64_t gpu_ws_zavra6_refill_cols() { return s_bg.refill_cols; }
uint32_t gpu_ws_bg2d_host_generation() { return 0; }
void gpu_ws_set_clear_reveal(int32_t on) { s_bg.clear_reveal = on != 0; }

void gpu_ws_display_switched_off(const uint32_t* bases, uint32_t n) {
    WsEngineView v;
    gpu_ws_engine_view(&v);
    if (!s_bg.clear_reveal || v.mode != 2) return;
    for (uint32_t i = 0; i < n && i < 4; ++i) gr_wide_clear_margins(int(bases[i]), 0, 512, 0, 3);
}

void gpu_ws_bg2d_begin_view_layer(int32_t layer, uint32_t start, uint32_t independent_mask) {
    if (!view_enabled() || !widening() || layer < 0 || layer >= kLayers) return;
    s_bg.view_layer = layer;
    s_bg.independent_mask = independent_mask;
    LayerView& l = s_bg.layers[layer];
    l.start = l.end = start & 0x1FFFFFFFu;
    l.stamp = ws_frame();
}

void gpu_ws_bg2d_end_view_layer(int32_t layer, uint32_t end) {
    if (!view_enabled() || !widening() || layer < 0 || layer >= kLayers) return;
    LayerView& l = s_bg.layers[layer];
    l.end = end & 0x1FFFFFFFu;
    const int32_t o = ws_nw_offset();
    WsView v = {o, o, 0, {0, 0}};
    const Layer rec = read_layer(uint32_t(layer));
    if (((s_bg.independent_mask >> layer) & 1) && (psx_read_byte(rec.rec + 82) & 0x80))
        ws_bg2d_independent_view(int32_t(rec.first_col) * 256, (int32_t(rec.last_col) + 1) * 256, rec.sx, ws_disp_w(),
                                 o, 0, &v, &v);
    l.view = v;
    s_bg.view_layer = -1;
}

int gpu_ws_bg2d_get_view(int32_t layer, WsView* out) {
    if (layer < 0 || layer >= kLayers || !out) return 0;
    layer_view(layer, out);
    return 1;
}

void ws_bg2d_independent_view(int32_t L, int32_t R, int32_t sx, int32_t dw, int32_t offset, int host_arena,
                              const WsView* in, WsView* out) {
    WsView v = *in;
    const int32_t ww = dw + 2 * offset;
    if (R - L < ww) {
        if (host_arena) {
            const int32_t rest = ww - (R - L);
            v.pad[0] = rest / 2;
            v.pad[1] = rest - v.pad[0];
            v.left = std::max(sx - L, 0);
            v.right = std::max(R - sx - dw, 0);
            v.shift = v.pad[0] + (sx - L) - offset;
        }
    } else if (sx >= L && sx + dw <= R) {
        v.left = std::max(std::min(sx - L, v.shift + offset), ww - (R - sx));
        v.right = 2 * offset - v.left;
        v.shift = v.left - offset;
    }
    *out = v;
}

int32_t psx_ws_bg2d_startx(int32_t x) { return hook_startx(x); }
int32_t psx_ws_bg2d_stream_left(int32_t x) { return hook_startx(x); }
int32_t psx_ws_bg2d_stream_right(int32_t x) { return hook_stream_right(x); }
int32_t psx_ws_bg2d_startcol(int32_t col, int32_t mask) { return hook_startcol(col, mask); }
int32_t psx_ws_bg2d_cols(int32_t n) { return hook_cols(n); }
int32_t psx_ws_bg2d_undercap(int32_t count, int32_t cap) {
    return view_widens() ? count < int32_t(s_bg.packet_cap) : count < cap;
}

int32_t psx_ws_zavra6_bg_startx(int32_t x) { return hook_startx(x); }
int32_t psx_ws_zavra6_bg_stream_left(int32_t x) { return hook_startx(x); }
int32_t psx_ws_zavra6_bg_stream_right(int32_t x) { return hook_stream_right(x); }
int32_t psx_ws_zavra6_bg_startcol(int32_t col, int32_t mask) {
    refill_once_a_frame();
    return hook_startcol(col, mask);
}
int32_t psx_ws_zavra6_bg_cols(int32_t n) {
    const int32_t r = hook_cols(n);
    refill_once_a_frame();
    return r;
}
int32_t psx_ws_zavra6_bg_undercap(int32_t count) {
    return view_widens() ? count < int32_t(s_bg.packet_cap) : count < 1000;
}

void psx_ws_zavra6_bg_refill_all() {
    if (s_bg.freshfix && ws_nw_offset() > 0) refill();
}

void psx_ws_zavra6_bg_stage_init() {
    WsEngineView v;
    gpu_ws_engine_view(&v);
    if (!s_bg.clear_reveal || v.mode != 2 || s_bg.stage_frame == ws_frame()) return;
    s_bg.stage_frame = ws_frame();
    s_bg.void_generation++;
    GpuDrawState st{};
    gpu_get_draw_state(&st);
    for (uint32_t i = 0; i < st.fb_n; ++i) gr_wide_clear_margins(int(st.fb_base[i]), 0, 512, 0, 3);
}

uint32_t psx_ws_zavra6_bg_bufbase(uint32_t address) { return address; }

int32_t gpu_ws_zavra6_validate(int32_t* mismatches) {
    int32_t checked = 0, bad = 0;
    walk_rings([&](uint32_t a, uint16_t t) {
        checked++;
        bad += psx_read_half(a) != t;
    });
    if (mismatches) *mismatches = bad;
    return checked;
}
