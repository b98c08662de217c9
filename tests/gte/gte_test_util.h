// Shared set-up for the GTE tests: a zeroed context and the GTE module back
// at its defaults.
#pragma once

#include <cstring>

#include "psx_gte.h"
#include "psx_gte_projection.h"

namespace gte_test {

inline void reset_gte_module() {
    PSXMorvek::GTE::gte_set_hooks(nullptr);
    gte_set_fov_scale(1, 1);
    gte_set_display_aspect(0, 0);
    gte_ws_set_suppress(0);
    gte_ws_set_far_threshold(900);
    gte_ws_set_dome_expand(0, 0, 0);
    gte_ws_configure_dome_sites(nullptr, 0);
    gte_dome_probe(0, 4000);
    PSXMorvek::GTE::GTERenderPose pose{};
    gte_render_pose_set(&pose);
    gte_presentation_capture(0);
    gte_postfx_projection_enable(0);
    gte_ws_get_sz_stats(nullptr, nullptr, nullptr, nullptr);
    while (gte_replay_sandbox_active()) gte_replay_side_effects_end();
    gte_set_caller_ra(0);
}

inline CPUState zero_cpu() {
    CPUState c;
    std::memset(&c, 0, sizeof c);
    return c;
}

// Command words.
constexpr uint32_t SF = 1u << 19;
constexpr uint32_t LM = 1u << 10;
constexpr uint32_t mvmva(uint32_t sf, uint32_t mx, uint32_t v, uint32_t cv, uint32_t lm) {
    return 0x12u | (sf << 19) | (mx << 17) | (v << 15) | (cv << 13) | (lm << 10);
}

inline uint32_t xy(int16_t x, int16_t y) {
    return static_cast<uint16_t>(x) | (static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16);
}

}  // namespace gte_test
