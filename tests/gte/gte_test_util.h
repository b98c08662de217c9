// Shared set-up for the GTE tests: a zeroed context and the GTE module back
// at its defaults.
#pragma once

#include <cstring>

#include "psx_gte.h"
#include "psx_gte_projection.h"

namespace gte_test {

// Complete operation tables that do nothing and answer 0; a test replaces
// the slots it watches.
namespace quiet {
inline void reg_written(uint32_t, uint32_t) {}
inline void mvmva(const PSXMorvek::GTE::PGXPMvmva*) {}
inline void push_sxy(int32_t, int32_t, uint32_t, uint32_t) {}
inline void mark_unclamped(uint32_t) {}
inline void set_projection(const float*) {}
inline int none() { return 0; }
// Returns 0 without writing through the two output pointers.
inline int project_precise(int64_t, int64_t, int64_t, uint32_t, int32_t, int32_t, uint32_t, uint32_t, int32_t, int32_t,
                           int32_t, int32_t, int32_t*, int32_t*) {
    return 0;
}
inline int ppp_accept(int32_t, int32_t, uint32_t) { return 0; }
inline void nothing() {}
inline void geometry_record(int32_t, int32_t, int64_t, int64_t) {}
inline void op_end(uint32_t) {}
// Unlike the other stubs that return a value, this one hands back the mac0 it was given, so
// attaching the quiet table leaves that result unchanged.
inline int32_t nclip_exact(const PSXMorvek::GTE::GTEState*, int32_t mac0) { return mac0; }
}  // namespace quiet

// Returned by value, so a test can replace slots without affecting others. A slot added to the
// structure needs a stub here too, because a member left out of the initialiser is null.
inline PSXMorvek::GTE::GtePrecisionOps quiet_precision_ops() {
    return {
        .pgxp_gte_reg_written = quiet::reg_written,
        .pgxp_gte_mvmva = quiet::mvmva,
        .pgxp_gte_push_sxy = quiet::push_sxy,
        .pgxp_gte_mark_unclamped = quiet::mark_unclamped,
        .pgxp_gte_set_projection = quiet::set_projection,
        .pgxp_preserve_projection = quiet::none,
        .pgxp_active = quiet::none,
        .pgxp_projection_tracking = quiet::none,
        .pgxp_project_precise = quiet::project_precise,
        .pgxp_ppp_accept = quiet::ppp_accept,
        .pgxp_suppress_begin = quiet::none,
        .pgxp_suppress_end = quiet::none,
        .precision_timeline_invalidate = quiet::nothing,
        .geometry_record = quiet::geometry_record,
    };
}

inline PSXMorvek::GTE::GteTrackingOps quiet_tracking_ops() {
    return {
        .pgxp_gte_op_end = quiet::op_end,
        .nclip_exact = quiet::nclip_exact,
    };
}

// Detaches both operation tables, sets the scale to 1:1 and closes sandbox levels until none is
// active. The loop matters when a test stopped at a fatal assertion between begin and end.
inline void reset_gte_module() {
    PSXMorvek::GTE::gte_attach_precision(nullptr);
    PSXMorvek::GTE::gte_attach_tracking(nullptr);
    gte_set_fov_scale(1, 1);
    while (gte_replay_sandbox_active()) gte_replay_side_effects_end();
}

inline CPUState zero_cpu() {
    CPUState c;
    std::memset(&c, 0, sizeof c);
    return c;
}

// Command words.
constexpr uint32_t SF = 1u << 19;
constexpr uint32_t LM = 1u << 10;
// Arguments are not masked: sf and lm must be 0 or 1 and the others 0 to 3, or they spill into the
// next field. mvmva(1, 0, 0, 3, 0) is 0x86012.
constexpr uint32_t mvmva(uint32_t sf, uint32_t mx, uint32_t v, uint32_t cv, uint32_t lm) {
    return 0x12u | (sf << 19) | (mx << 17) | (v << 15) | (cv << 13) | (lm << 10);
}

// Both halves pass through uint16_t first, so a negative x cannot sign-extend over y: xy(-1, 2) is
// 0x0002FFFF.
inline uint32_t xy(int16_t x, int16_t y) {
    return static_cast<uint16_t>(x) | (static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16);
}

}  // namespace gte_test
