// The native 4:3 decision: whether this frame is presented and treated as
// the title drew it (menus, 2D screens, movies), from the title's gameplay
// gate, its switches and the frame's own evidence. A title plug-in may
// install a native-scene veto and a world-scene callback (no retained-scene
// callback exists in this build). HUD tags and backdrop coverage are not
// recorded yet: their stamps stay far in the past.
#include <cstdint>
#include <cstdlib>

#include "psx_host_options.h"
#include "psx_memory.h"
#include "psx_debug.h"
#include "psx_gpu.h"
#include "psx_mdec.h"
#include "psx_ws_engine.h"
#include "psx_ws_tags.h"
#include "ws_internal.h"

namespace {

constexpr int32_t kFar = -1000;

struct WsNative43 {
    // Configuration.
    uint32_t gate_addr = 0;
    uint32_t gate_values[16] = {};
    int32_t gate_count = 0;
    int32_t gte_game_mode = 0;
    int32_t full_2d = 0;
    int32_t force_2d = -1;  // PSX_WS_FORCE_2D, read once
    // Projection evidence.
    uint32_t gte_frame = uint32_t(kFar);
    uint32_t gte_count = 0, gte_prev_verts = 0;
    uint32_t last_gte_stamp = uint32_t(kFar);
    uint32_t last_world3d_stamp = uint32_t(kFar), sust_world3d_stamp = uint32_t(kFar);
    uint32_t world_scale[2] = {uint32_t(kFar), uint32_t(kFar)};
    // Overhang evidence from the GP0 executor.
    uint32_t ovh_frame = uint32_t(kFar), ovh_count = 0, ovh_prev = 0;
    uint32_t last_ovh_stamp = uint32_t(kFar), sust_ovh_stamp = uint32_t(kFar);
    // The scene latch.
    uint32_t latch_last = 0, latch_confirmed = 0;
    int latch_init = 0, latch_3d = 0;
    // The video check, once a frame.
    uint32_t fmv_frame = 0xFFFFFFFFu;
    int fmv_cached = 0;
};
WsNative43 s_n43;
// The plug-ins' callbacks outlive the frame evidence's resets; the mod
// runtime clears them at every session start.
int (*s_native_scene)() = nullptr;
int (*s_world_scene)() = nullptr;

bool world_scene_wide() {
    if (!s_world_scene) return false;
    WsEngineView v;
    gpu_ws_engine_view(&v);
    return v.mode == 2 && s_world_scene() != 0;
}

uint32_t age(uint32_t stamp) { return ws_frame() - stamp; }

bool force_2d() {
    if (s_n43.force_2d < 0) {
        const char* v = psx_host_option("PSX_WS_FORCE_2D");
        s_n43.force_2d = v && v[0] == '1';
    }
    return s_n43.force_2d != 0;
}

bool video_frame() {
    const uint32_t f = ws_frame();
    if (s_n43.fmv_frame != f) {
        s_n43.fmv_frame = f;
        s_n43.fmv_cached = gpu_display_is_depth24() || mdec_recently_active(30);
    }
    return s_n43.fmv_cached != 0;
}

bool scene_is_3d() {
    if (world_scene_wide()) return true;
    if (force_2d() || s_n43.gte_game_mode || s_n43.full_2d) return true;
    WsNative43& n = s_n43;
    const uint32_t f = ws_frame();
    // A 2D backdrop that falls short of the bands: 3D only with overhang and
    // a sustained world.
    if (ws_bdx_veto()) {
        const bool world = age(n.sust_ovh_stamp) <= 6 && age(n.world_scale[1]) <= 2;
        n.latch_3d = world;
        if (world) n.latch_last = n.latch_confirmed = f;
        return world;
    }
    if (n.latch_init && int32_t(n.latch_last - f) > 0) n.latch_3d = 0;
    n.latch_init = 1;
    if (age(n.sust_ovh_stamp) <= 6) {
        n.latch_3d = 1;
        n.latch_last = n.latch_confirmed = f;
        return true;
    }
    n.latch_last = f;
    if (age(n.last_world3d_stamp) > 2) {
        if (n.latch_3d && f - n.latch_confirmed <= 6) return true;
        n.latch_3d = 0;
        return false;
    }
    if (n.latch_3d) n.latch_confirmed = f;
    return n.latch_3d != 0;
}

}  // namespace

uint32_t ws_frame() { return uint32_t(s_frame_count); }

void ws_native43_reset() {
    const int32_t force = s_n43.force_2d;
    s_n43 = WsNative43{};
    s_n43.force_2d = force;
}

int ws_game_mode() {
    const WsNative43& n = s_n43;
    if (world_scene_wide()) return 1;
    if (n.gate_addr != 0 && n.gate_count > 0) {
        const uint32_t v = psx_read_word(n.gate_addr);
        for (int32_t i = 0; i < n.gate_count; ++i)
            if (n.gate_values[i] == v) return 1;
        return 0;
    }
    if (force_2d() || n.full_2d) return 1;
    if (n.gte_game_mode && age(n.last_gte_stamp) <= 45) return 1;
    return age(ws_last_sprite_tag_frame()) <= 2 ? 1 : 0;
}

int gpu_ws_present_native_43() {
    WsEngineView v;
    gpu_ws_engine_view(&v);
    if (v.mode == 0) return 0;
    if (s_native_scene && s_native_scene()) return 1;
    if (!ws_game_mode()) {
        s_n43.latch_3d = 0;
        return 1;
    }
    if (!scene_is_3d()) return 1;
    return video_frame() ? 1 : 0;
}

void psx_ws_note_gte_project(int32_t n) {
    WsNative43& s = s_n43;
    const uint32_t f = ws_frame();
    if (s.gte_frame != f) {
        s.gte_prev_verts = s.gte_frame == f - 1 ? s.gte_count : 0;
        s.gte_count = 0;
        s.gte_frame = f;
    }
    s.gte_count += uint32_t(n);
    auto stamp_world3d = [&] {
        if (s.last_world3d_stamp == f - 1) s.sust_world3d_stamp = f;
        s.last_world3d_stamp = f;
    };
    if (s.gte_count >= 512) {
        if (s.world_scale[0] != f) {
            if (s.world_scale[0] == f - 1) s.world_scale[1] = f;
            s.world_scale[0] = f;
        }
        if (s.gte_game_mode) s.last_gte_stamp = f;
        stamp_world3d();
        return;
    }
    if (s.gte_game_mode && s.gte_count >= 3) s.last_gte_stamp = f;
    if (s.gte_count >= 48) stamp_world3d();
}

void psx_ws_note_prim_x(const int* xs, int n) {
    WsEngineView v;
    gpu_ws_engine_view(&v);
    if (v.mode == 0) return;
    WsNative43& s = s_n43;
    const uint32_t f = ws_frame();
    if (s.ovh_frame != f) {
        s.ovh_prev = s.ovh_frame == f - 1 ? s.ovh_count : 0;
        s.ovh_frame = f;
        s.ovh_count = 0;
    }
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    const int32_t w = d.width > 0 ? d.width : 320;
    int lo = xs[0], hi = xs[0];
    for (int k = 1; k < n; ++k) lo = xs[k] < lo ? xs[k] : lo, hi = xs[k] > hi ? xs[k] : hi;
    if (lo - d.display_x >= -24 && hi - d.display_x <= w + 24) return;
    if (++s.ovh_count != 4) return;
    if (s.last_ovh_stamp == f - 1) s.sust_ovh_stamp = f;
    s.last_ovh_stamp = f;
}

void gpu_ws_set_gameplay_state_gate(uint32_t address, const uint32_t* values, int32_t n) {
    s_n43.gate_addr = address;
    s_n43.gate_count = 0;
    for (int32_t i = 0; values && i < n && i < 16; ++i) s_n43.gate_values[s_n43.gate_count++] = values[i];
}

void gpu_ws_set_native_scene_predicate(int (*fn)()) { s_native_scene = fn; }
void gpu_ws_set_world_scene_predicate(int (*fn)()) { s_world_scene = fn; }
void gpu_ws_set_gte_game_mode(int32_t flag) { s_n43.gte_game_mode = flag != 0; }
void gpu_ws_set_full_2d(int32_t flag) { s_n43.full_2d = flag != 0; }
int ws_gte_game_mode_configured() { return s_n43.gte_game_mode ? 1 : 0; }

void ws_native43_debug(uint32_t* last_3d, uint32_t* verts, uint32_t* last_world3d, uint32_t* ovh_prims,
                       uint32_t* last_ovh) {
    *last_3d = s_n43.latch_confirmed;
    *verts = s_n43.gte_frame == ws_frame() ? s_n43.gte_count : s_n43.gte_prev_verts;
    *last_world3d = s_n43.sust_world3d_stamp;
    // The previous frame's count, also when no primitive of this frame has
    // been seen yet.
    const uint32_t f = ws_frame();
    *ovh_prims = s_n43.ovh_frame == f ? s_n43.ovh_prev : s_n43.ovh_frame == f - 1 ? s_n43.ovh_count : 0;
    *last_ovh = s_n43.sust_ovh_stamp;
}
