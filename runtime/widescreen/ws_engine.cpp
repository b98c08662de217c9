// The widescreen engine's state, its one configuration call, the widening
// gate and the display figures the margins are measured against.
#include <cstdint>
#include <cstdio>

#include "gr_backend.h"
#include "psx_gpu.h"
#include "psx_widescreen.h"
#include "psx_ws_engine.h"
#include "psx_ws_tags.h"
#include "psx_ws_ui.h"
#include "ws_internal.h"

namespace {

// One static record holds the configuration, and the margin queries derive their answer from it
// and the current display width at each call, so nothing has to be refreshed when the display mode
// changes. gpu_ws_configure reduces the aspect to a squash scale in mode 1 and leaves it at 1/1 in
// other modes. ws_widening_in_force turns that scale, or the native wide offset in mode 2, into
// the X margin, and the activation and 320-wide margins are built on its answer. The configured
// offset depends on settings alone, while the active one also falls to 0 when the picture is
// presented at 4:3.
struct WsEngine {
    int32_t mode = 0;
    int32_t cfg_num = 4, cfg_den = 3;
    int32_t xnum = 1, xden = 1;
    uint32_t anchor_addr = 0;
    int32_t hud_sprt = 0;
    int32_t margin_override = -1;
    int32_t cull_guard = 0, activation_guard = 0;
    int32_t clip_edge_width = 320;
};
WsEngine s_eng;

int32_t clamp_guard(int32_t n) { return n < 0 ? 0 : n > 256 ? 256 : n; }

int64_t gcd64(int64_t a, int64_t b) {
    while (b != 0) {
        const int64_t r = a % b;
        a = b;
        b = r;
    }
    return a;
}

bool wider_than_43() { return 3 * int64_t(s_eng.cfg_num) > 4 * int64_t(s_eng.cfg_den); }

// m160: a margin expressed for a 320-wide screen.
int32_t normalise_160(int32_t m) {
    // Rounds to the nearest pixel: on a 640-wide display hw is 320, and a margin of 120 becomes
    // 60.
    const int32_t hw = ws_cull_half_width();
    if (hw == 160 || hw <= 0) return m;
    return int32_t((int64_t(m) * 160 + hw / 2) / hw);
}

}  // namespace

void gpu_ws_configure(int32_t num, int32_t den, uint32_t anchor_addr, int32_t hud_sprt, int32_t mode) {
    // This runs on each configuration call; psx_ws_init returns at once when the tables are
    // already attached.
    psx_ws_init();
    s_eng.mode = mode;
    s_eng.cfg_num = num <= 0 ? 4 : num;
    s_eng.cfg_den = den <= 0 ? 3 : den;
    s_eng.xnum = s_eng.xden = 1;
    if (mode == 1) {
        // The squash is 4:3 divided by the target aspect. For 16:9 that is 36/48, reduced to 3/4.
        // Both inputs were made positive above, so g is never zero.
        const int64_t a = 4 * int64_t(s_eng.cfg_den), b = 3 * int64_t(s_eng.cfg_num), g = gcd64(a, b);
        s_eng.xnum = int32_t(a / g);
        s_eng.xden = int32_t(b / g);
    }
    s_eng.anchor_addr = anchor_addr;
    s_eng.hud_sprt = hud_sprt;
    std::printf("[widescreen] configured mode %d aspect %d:%d scale %d/%d\n", s_eng.mode, s_eng.cfg_num, s_eng.cfg_den,
                s_eng.xnum, s_eng.xden);
    std::fflush(stdout);
    // Comes last, once the mode and aspect it follows are stored.
    ws_nw_sync_target();
}

void gpu_ws_set_margin_override(int32_t pixels) { s_eng.margin_override = pixels; }
void gpu_ws_set_cull_guard_pixels(int32_t n) { s_eng.cull_guard = clamp_guard(n); }
void gpu_ws_set_activation_guard_pixels(int32_t n) { s_eng.activation_guard = clamp_guard(n); }

void gpu_ws_engine_view(WsEngineView* out) {
    *out = {s_eng.mode,        s_eng.cfg_num,  s_eng.cfg_den,         s_eng.xnum,       s_eng.xden,
            s_eng.anchor_addr, s_eng.hud_sprt, s_eng.margin_override, s_eng.cull_guard, s_eng.activation_guard};
}

void gpu_ws_engine_reset() {
    s_eng = WsEngine{};
    psx_ws_sites_reset();
    ws_keyed_reset();
    ws_native43_reset();
    ws_layout_reset();
    ws_frame_records_reset();
    ws_ui_reset();
}

// The gate, first rule that applies.
int ws_widening_in_force(int32_t* margin) {
    *margin = 0;
    // An override of 0 still counts as in force, with a zero margin, so callers that need real
    // widening must test the margin too. The cull guard is not added to an override.
    if (s_eng.margin_override >= 0) return *margin = s_eng.margin_override, 1;
    if (s_eng.mode == 2) {
        // This branch does not ask whether the frame is presented at 4:3, so in native wide the
        // culling margin stays up even while ws_nw_offset returns 0.
        if (!wider_than_43()) return 0;
        *margin = ws_nw_configured_offset() + s_eng.cull_guard;
        return 1;
    }
    if (s_eng.xnum == s_eng.xden) return 0;
    if (s_eng.mode != 0 && gpu_ws_present_native_43()) return 0;
    // The extra half width is hw * (xden - xnum) / xnum, rounded. Scale 3/4 with hw 160 gives (160
    // + 1) / 3 = 53, to which the guard is added.
    const int64_t hw = ws_cull_half_width();
    *margin = int32_t(((int64_t(s_eng.xden) - s_eng.xnum) * hw + s_eng.xnum / 2) / s_eng.xnum) + s_eng.cull_guard;
    return 1;
}

int32_t psx_ws_x_margin() {
    int32_t m;
    ws_widening_in_force(&m);
    return m;
}

int32_t psx_ws_activation_margin() {
    const int32_t m = psx_ws_x_margin();
    // Without a positive margin the activation guard is dropped as well, so the title keeps its
    // own activation range.
    return m < 1 ? 0 : m + s_eng.activation_guard;
}

int32_t psx_ws_x_margin_320() { return normalise_160(psx_ws_x_margin()); }
int32_t ws_guard_160() { return normalise_160(s_eng.cull_guard); }
int32_t ws_normalise_160(int32_t m) { return normalise_160(m); }
int32_t ws_cfg_num() { return s_eng.cfg_num; }
int32_t ws_cfg_den() { return s_eng.cfg_den; }

int32_t psx_ws_clip_edge_width() { return s_eng.clip_edge_width; }
void psx_ws_set_clip_edge_width(int32_t width) { s_eng.clip_edge_width = width == 0 ? 320 : width; }

int32_t ws_disp_w() {
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    return d.width > 0 ? d.width : 320;
}

int32_t gpu_ws_display_width() { return ws_disp_w(); }

// The display width the GPU measured from its horizontal range stands in
// for the range itself.
int32_t ws_cull_half_width() {
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    const int32_t w = d.width;
    // Widths under 64 are taken as a 320-wide screen and widths over 640 as 640, which keeps the
    // result between 32 and 320.
    return w < 64 ? 160 : (w > 640 ? 640 : w) / 2;
}

int32_t ws_nw_configured_offset() {
    if (s_eng.mode != 2 || !wider_than_43()) return 0;
    const int64_t num = s_eng.cfg_num, den = s_eng.cfg_den, dw = ws_disp_w();
    // Half of the added width, rounded: 16:9 at 320 gives (12 * 320 + 36) / 72 = 53 pixels on each
    // side.
    return int32_t(((3 * num - 4 * den) * dw + 4 * den) / (8 * den));
}

int ws_native_wide_active() { return s_eng.mode == 2 && !gpu_ws_present_native_43(); }
int32_t ws_nw_offset() { return ws_native_wide_active() ? ws_nw_configured_offset() : 0; }
int32_t gpu_ws_configured_x_reveal() { return ws_nw_configured_offset(); }

void ws_view_current(WsView* out) {
    const int32_t o = ws_nw_offset();
    *out = {o, o, 0, {0, 0}};
}

void gpu_ws_get_debug(WsDebugRecord* out) {
    if (!out) return;
    *out = {};
    // Configured means the projection is squashed: native wide keeps 1/1.
    const int native_43 = gpu_ws_present_native_43();
    out->configured = s_eng.xnum != s_eng.xden;
    out->active = out->configured && (s_eng.mode == 0 || !native_43);
    out->x_margin = psx_ws_x_margin();
    out->activation_margin = psx_ws_activation_margin();
    out->game_mode = ws_game_mode();
    out->present_native_43 = s_eng.mode != 0 && native_43;
    WsUiStats ui;
    ws_ui_stats(&ui);
    out->ot_rank = ui.rank;
    ws_view_current(&out->view);
    out->squash[0] = s_eng.xnum;
    out->squash[1] = s_eng.xden;
    out->mode = s_eng.mode;
    out->nw_extra = 2 * ws_nw_offset();
    out->cur_frame = ws_frame();
    out->last_tag_frame = ws_last_sprite_tag_frame();
    // Whatever this call stores in last_3d_frame is replaced by the phase record's stamp just
    // below, so the two must stay in this order.
    ws_native43_debug(&out->last_3d_frame, &out->gte_verts, &out->last_world3d_frame, &out->ovh_prims,
                      &out->last_ovh_frame);
    // The last frame that drew a shaded polygon.
    out->last_3d_frame = ws_last_3d_stamp();
    ws_keyed_debug(out->cone, out->cone_highwater, &out->angle_calls, &out->angle_identity_43, &out->angle_max_vanilla,
                   &out->angle_max_widened);
    ws_bdx_debug(&out->backdrop);
}
