// The OpenXR presentation layer, compiled out: no headset runtime is linked,
// so enabling fails with the stage "not_compiled", no session ever runs and
// the records stay neutral. The records keep their full shapes for the debug
// server and the renderer. Every record starts with its own size, which the
// caller fills in and the layer checks.
#pragma once

#include <cstdint>

struct PsxOpenXrInput {
    uint32_t size;  // 96
    uint32_t focused, active[2], synthetic;
    float stick[2][2];
    uint64_t sequence;  // one more at every read
    float trigger[2], squeeze[2];
    uint32_t trigger_active[2], squeeze_active[2], buttons[2], buttons_active[2];
};
static_assert(sizeof(PsxOpenXrInput) == 96);

struct PsxOpenXrPose {
    uint32_t active, flags;
    float position_m[3], orientation_xyzw[4];
};
struct PsxOpenXrHands {
    uint32_t size;  // 240
    uint32_t focused, synthetic, origin_valid;
    uint64_t sequence, predicted_time;
    int32_t age_ms;  // -1 unknown
    double origin_position_m[3], origin_orientation_xyzw[4];
    PsxOpenXrPose pose[4];  // left hand (two poses), then the right
};
static_assert(sizeof(PsxOpenXrHands) == 240);

// One eye's view as the headset predicted it.
struct PsxOpenXrEye {
    float position_m[3], orientation_xyzw[4], fov_lrud[4];
    int32_t rotation_q12[9], translation[3], projection_q16[4];
};

// The status record the debug server reports; all zero here but the stage.
struct PsxOpenXrStats {
    uint32_t compiled, enabled, initialized, running, state, tracking, frame_open;
    int32_t result;
    const char* stage;  // null: "off"
    const char* runtime;
    const char* last_failure;
    int32_t last_failure_result;
    uint64_t view_flags, waits, submitted, empty, failures, session_generation, submitted_session_generation;
    uint64_t predicted_time, submitted_pair_id, submitted_guest_cycle, submitted_predicted_time;
    double ipd_m, origin_up_dot;
    uint32_t origin_inversion_streak, origin_ambiguous;
    double units_per_meter;
    uint64_t gl_version, min_gl_version, max_gl_version;
    int64_t swapchain_format;
    uint32_t submitted_layer, submitted_source;
    uint64_t quad_submitted, native_submitted, submitted_native_frame;
    double quad_distance_m, quad_width_m, quad_height_m;
    uint64_t losses;
    uint32_t submitted_surfaces;
    uint64_t surface_uploads, surface_failures;
    PsxOpenXrEye eye[2];
};

// Switching off always succeeds (1); switching on is refused (0). Both end
// whatever ran and leave the stage "not_compiled".
int psx_openxr_enable(int on);
void psx_openxr_shutdown();
int psx_openxr_session_active();  // 0: no session runs
void psx_openxr_stats(PsxOpenXrStats* out);
// Resets the hands record to neutral; its new sequence.
uint64_t psx_openxr_recenter();
// A fresh input record (neutral, a new sequence; the hands record is reset
// with it) and the hands record; 0 for null or a wrong size.
int psx_openxr_input(PsxOpenXrInput* out);
int psx_openxr_hands(PsxOpenXrHands* out);
// The last record psx_openxr_input built; 0 for null or a wrong size.
int psx_openxr_input_snapshot(PsxOpenXrInput* out);

// Injected input and hands, so the VR paths run without a headset. Null
// switches an override off (1); an invalid record is refused (0) and the
// old state stays. While injected, psx_openxr_input masks what the hands
// may not hold (an inactive hand's stick, an inactive trigger or squeeze,
// buttons outside their active mask; everything when not focused).
int psx_openxr_input_override(const PsxOpenXrInput* in);
int psx_openxr_hands_override(const PsxOpenXrHands* in);

// An eye image to show as a quad in the headset.
struct PsxOpenXrSurface {
    uint32_t size;  // 64
    uint32_t eye;  // 0 or 1
    uint32_t width, height;  // 1..1024
    uint32_t opaque;  // 0 or 1
    float position_m[3];  // |v| <= 100
    float orientation_xyzw[4];  // squared length within 0.01 of 1
    float width_m, height_m;  // 0.001..2
    const uint32_t* pixels;  // width x height
};
static_assert(sizeof(PsxOpenXrSurface) == 64);
int psx_openxr_surface_valid(const PsxOpenXrSurface* s);
// Kept only while a session accepts surfaces, which never happens here (0).
int psx_openxr_surface(const PsxOpenXrSurface* s);
int psx_openxr_surface_get(int eye, PsxOpenXrSurface* out);

// The debug head offset (metres, |v| <= 10; pitch |p| <= 90 degrees): 1 when
// taken. psx_openxr_pose_bob applies an armed one to both eyes.
int psx_openxr_pose_override(double x, double y, double z);
int psx_openxr_pose_pitch_override(double degrees);
void psx_openxr_pose_clear();
void psx_openxr_pose_bob(double eye_orientations[2][4], double eye_positions[2][3]);
// Nonzero when all four are.
int psx_openxr_interp_gate(int a, int b, int c, int d);
