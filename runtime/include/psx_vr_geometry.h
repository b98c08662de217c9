// Headset poses into the game's fixed-point views, and the small geometry
// the VR paths need. Pure functions: each returns 0 (the box test -1) on any
// invalid input and then writes nothing. Quaternions are (x, y, z, w); the
// game's axes have y and z flipped against the headset's.
#pragma once

#include <cstdint>

// A view for the geometry pipeline.
struct PsxVrView {
    uint32_t size;  // 176
    int32_t rotation_q12[9];  // row-major, x 4096
    int32_t translation[3];  // game units
    uint32_t rotation_valid;  // 1
    uint32_t reserved;  // 0
    int32_t projection_q16[4];  // focal x, focal y, centre x, centre y, x 65536
    uint32_t projection_valid;  // 1
    double rotation[9];
    double translation_d[3];
};
static_assert(sizeof(PsxVrView) == 176);

// A unit quaternion's rotation matrix (row-major); q.q must lie in 0.5..1.5.
int vr_pose_matrix(const double q[4], double m[9]);
// A pose relative to a reference, in game units.
int vr_pose_to_transform(const double q_pose[4], const double p_pose[3], const double q_ref[4], const double p_ref[3],
                         double units_per_m, double rot[9], double trans[3]);
// An eye's view: fov is left, right, up, down in radians; width 1..1024,
// height 1..512.
int vr_pose_to_view(const double q_ref[4], const double p_ref[3], const double q_eye[4], const double p_eye[3],
                    const double fov[4], double units_per_m, int width, int height, PsxVrView* out);
// limits: smallest |det|, largest |det|, largest |entry| of the inverse.
int psx_vr_inverse3x3(const double m[9], const double limits[3], double out[9]);
// 1 when the box may be seen, 0 when it lies wholly beyond one plane.
int psx_vr_box_visible(const int16_t box[2][3], const double r1[9], const double t1[3], const double r2[9],
                       const double t2[3], double fx, double fy, double cx, double cy, int width, int height);
int psx_vr_ray_box(const double origin[3], const double dir[3], const int16_t box[2][3], double t_min, double t_max,
                   double* t_hit);
