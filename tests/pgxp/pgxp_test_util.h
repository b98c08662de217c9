// Shared set-up of the precision-geometry tests: the layer back at its
// defaults with its hooks installed, and the few COP2 encodings the guest
// snippets need.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "interp_harness.h"
#include "psx_gte.h"
#include "psx_gte_precision.h"
#include "psx_host_options.h"
#include "psx_gpu.h"
#include "psx_pgxp.h"

namespace pgxptest {

inline void layer_defaults() {
    PSXMorvek::GTE::gte_attach_tracking(nullptr);
    pgxp_init();
    while (pgxp_checkpoint_depth()) gte_precision_checkpoint_rollback();
    while (pgxp_test_suppress_depth()) pgxp_suppress_end();
    while (gte_precision_speculative_active()) gte_precision_speculative_end();
    gpu_texture_correction_set(0);
    gte_geometry_correction_set(0);  // re-derives: tracking off
    pgxp_set_enabled(0);
    pgxp_set_source_tracking(0);
    pgxp_set_cpu_mode(0);
    pgxp_set_projection_tracking(0);
    pgxp_set_tolerance(0.5f);
    pgxp_set_position_fallback(1);
    pgxp_set_preserve_projection(0);
    pgxp_set_culling(0);
    gte_nclip_exact_set_enabled(1);
    gte_nclip_stats_reset();
    psx_pgxp_session_reset();
    pgxp_invalidate_all();
    gte_precision_timeline_invalidate();
}

// COP2 encodings.
constexpr uint32_t cop2(uint32_t command) { return (0x12u << 26) | (1u << 25) | command; }
constexpr uint32_t kRtps = 0x0180001u;  // sf = 1
constexpr uint32_t kRtpt = 0x0280030u;
constexpr uint32_t kNclip = 0x1400006u;
constexpr uint32_t swc2(uint32_t t, int32_t o, uint32_t s) { return mips::I(0x3A, s, t, (uint32_t)o); }
constexpr uint32_t lwc2(uint32_t t, int32_t o, uint32_t s) { return mips::I(0x32, s, t, (uint32_t)o); }

// Identity rotation, no translation, screen offset (ofx, ofy) pixels, H.
inline void gte_camera(CPUState* c, int32_t ofx, int32_t ofy, uint32_t h) {
    gte_write_ctrl(c, 0, 0x1000);
    gte_write_ctrl(c, 1, 0);
    gte_write_ctrl(c, 2, 0x1000);
    gte_write_ctrl(c, 3, 0);
    gte_write_ctrl(c, 4, 0x1000);
    for (uint8_t n = 5; n <= 7; ++n) gte_write_ctrl(c, n, 0);
    gte_write_ctrl(c, 24, static_cast<uint32_t>(ofx * 65536));
    gte_write_ctrl(c, 25, static_cast<uint32_t>(ofy * 65536));
    gte_write_ctrl(c, 26, h);
}

inline void gte_vertex(CPUState* c, int i, int16_t x, int16_t y, int16_t z) {
    gte_write_data(c, static_cast<uint8_t>(2 * i), static_cast<uint16_t>(x) | (uint32_t(uint16_t(y)) << 16));
    gte_write_data(c, static_cast<uint8_t>(2 * i + 1), static_cast<uint16_t>(z));
}

// Exact projection in 16.16 of the camera above.
inline double exact16(int32_t off, uint32_t h, int v, int z) { return (off + double(h) * v / z) * 65536.0; }

// The console reads its variables from the option store, as the start-up's
// table leaves them there.
inline void set_env(const char* name, const char* value) { psx_host_option_set(name, value); }

}  // namespace pgxptest
