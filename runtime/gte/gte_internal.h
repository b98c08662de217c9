// Module state shared by the GTE's source files.
#pragma once

#include <cstdint>

#include "psx_gte.h"
#include "psx_gte_projection.h"

namespace PSXMorvek::GTE::detail {

extern GteHooks g_hooks;
extern uint32_t s_gte_replay_sandbox;
extern uint32_t s_gte_caller_ra;

inline bool sandbox_on() { return s_gte_replay_sandbox != 0; }

inline uint32_t sext16(uint32_t v) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(v))); }
inline uint32_t zext16(uint32_t v) { return v & 0xFFFFu; }

inline void clear_nclip_zero_safe() {
    if (g_hooks.nclip_clear_zero_safe) g_hooks.nclip_clear_zero_safe();
}

// Projection layers, called once per vertex by RTPS/RTPT.
struct ProjectionVertex {
    // Inputs from the command.
    int64_t xs, ys, zs;  // sums as finally used (after any pose replacement)
    uint32_t shift;
    bool lm;
    uint32_t h;
    uint32_t q;
    // Results.
    int64_t x, y;  // projected, 16.16 with offsets
    int32_t frac_num, frac_den;
    bool pose_projection_used;
};

// Field-of-view, aspect and render-pose state read on the hot path.
struct LayerState {
    int32_t h_scale_num, h_scale_den;
    int32_t ws_xnum, ws_xden;
    int32_t ws_dome_on;
    int32_t ws_dome_num, ws_dome_den;
    uint32_t ws_dome_sites_n;
    uint32_t dome_probe_on;
    bool render_rotate;
    bool presentation_capture;
    GTERenderPose pose;
    GTERenderView view;
};
extern LayerState g_layers;

// Render pose on the sums: true when they must be replaced after forming
// (integer rotation or precise pose); otherwise the view offset joins TR.
bool layer_pose_replaces_sums(bool* precise_pose);
void layer_pose_replace_sums(int64_t sums[3], bool precise_pose);

// X/Y projection with the aspect, dome and pose layers (steps 6-7 before the
// overflow tests), and the per-vertex bookkeeping that needs SZ3.
void layer_project(const GTEState* s, ProjectionVertex* pv);
// After the SXY push: capture, widescreen note, precision hooks.
void layer_after_push(const GTEState* s, const ProjectionVertex* pv, int32_t sx2, int32_t sy2);

}  // namespace PSXMorvek::GTE::detail
