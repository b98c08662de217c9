// Headset poses into the game's views (psx_vr_geometry.h).
#include <algorithm>
#include <cmath>

#include "psx_vr_geometry.h"

namespace {

// Turns headset poses into transforms and projections in the game's axes, and adds a matrix
// inverse, a box culling test and a ray test. Both pose entry points share one helper, which makes
// rotation matrices from two quaternions, takes one pose relative to the other, flips y and z and
// scales to game units. Matrices are row-major and nothing is kept between calls. Unusable input
// gives a failure code, and results are written out only once they have passed the checks.
bool vr_is_finite(double v) { return std::isfinite(v); }

bool all_finite(const double* v, int n) {
    for (int i = 0; i < n; ++i)
        if (!vr_is_finite(v[i])) return false;
    return true;
}

bool units_ok(double u) { return vr_is_finite(u) && u >= 1 && u <= 65536; }

// a^T b for row-major 3x3 matrices.
void mul_at_b(const double a[9], const double b[9], double out[9]) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) out[r * 3 + c] = a[r] * b[c] + a[3 + r] * b[3 + c] + a[6 + r] * b[6 + c];
}

constexpr double kFlip[3] = {1, -1, -1};  // the game's axes: y and z flipped

// The pose relative to the reference: S B^T A S and units S B^T (p - p_ref).
bool relative_pose(const double q_pose[4], const double p_pose[3], const double q_ref[4], const double p_ref[3],
                   double units, double rot[9], double trans[3]) {
    double a[9], b[9];
    if (!q_pose || !p_pose || !q_ref || !p_ref || !rot || !trans) return false;
    if (!vr_pose_matrix(q_pose, a) || !vr_pose_matrix(q_ref, b)) return false;
    if (!units_ok(units) || !all_finite(p_pose, 3) || !all_finite(p_ref, 3)) return false;
    const double d[3] = {p_pose[0] - p_ref[0], p_pose[1] - p_ref[1], p_pose[2] - p_ref[2]};
    double r[9], t[3];
    mul_at_b(b, a, r);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r[i * 3 + j] *= kFlip[i] * kFlip[j];
    for (int i = 0; i < 3; ++i) {
        // With 100 units per metre, an unturned reference and an offset of (0, 0.5, -1) m, this
        // gives (0, -50, 100).
        t[i] = units * kFlip[i] * (b[i] * d[0] + b[3 + i] * d[1] + b[6 + i] * d[2]);
        if (!vr_is_finite(t[i]) || std::fabs(t[i]) > 65536) return false;
    }
    std::copy(r, r + 9, rot);
    std::copy(t, t + 3, trans);
    return true;
}

void apply(const double r[9], const double t[3], const double v[3], double out[3]) {
    for (int i = 0; i < 3; ++i) out[i] = r[i * 3] * v[0] + r[i * 3 + 1] * v[1] + r[i * 3 + 2] * v[2] + t[i];
}

}  // namespace

int vr_pose_matrix(const double q[4], double m[9]) {
    if (!q || !m || !all_finite(q, 4)) return 0;
    const double n2 = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
    // The quaternion, in x, y, z, w order, need only be roughly unit length, as it is normalised
    // next. An all-zero one has n2 = 0 and stops here, before the division.
    if (!(n2 >= 0.5 && n2 <= 1.5)) return 0;
    const double n = std::sqrt(n2), x = q[0] / n, y = q[1] / n, z = q[2] / n, w = q[3] / n;
    const double r[9] = {1 - 2 * (y * y + z * z), 2 * (x * y - w * z),     2 * (x * z + w * y),
                         2 * (x * y + w * z),     1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
                         2 * (x * z - w * y),     2 * (y * z + w * x),     1 - 2 * (x * x + y * y)};
    std::copy(r, r + 9, m);
    return 1;
}

int vr_pose_to_transform(const double q_pose[4], const double p_pose[3], const double q_ref[4], const double p_ref[3],
                         double units_per_m, double rot[9], double trans[3]) {
    return relative_pose(q_pose, p_pose, q_ref, p_ref, units_per_m, rot, trans) ? 1 : 0;
}

int vr_pose_to_view(const double q_ref[4], const double p_ref[3], const double q_eye[4], const double p_eye[3],
                    const double fov[4], double units_per_m, int width, int height, PsxVrView* out) {
    if (!fov || !out || width < 1 || width > 1024 || height < 1 || height > 512) return 0;
    for (int i = 0; i < 4; ++i)
        if (!vr_is_finite(fov[i]) || std::fabs(fov[i]) >= 1.56) return 0;
    double r[9], t[3];
    if (!relative_pose(q_eye, p_eye, q_ref, p_ref, units_per_m, r, t)) return 0;
    const double tl = std::tan(fov[0]), tr = std::tan(fov[1]), tu = std::tan(fov[2]), td = std::tan(fov[3]);
    // Refuses swapped edges as well as a nearly closed view, and caps the focal length: 1024 /
    // 0.05 = 20480, which still fits the Q16 field below.
    if (!(tr - tl > 0.05) || !(tu - td > 0.05)) return 0;
    const double fx = width / (tr - tl), fy = height / (tu - td);
    // The centre is kept as an offset from the middle of the image. With tl = -1.5, tr = 1 and
    // width 320, fx is 128 and cx is 192 - 160 = 32; a symmetric view gives 0.
    const double cx = -tl * fx - width / 2.0, cy = tu * fy - height / 2.0;
    if (!vr_is_finite(cx) || !vr_is_finite(cy) || std::fabs(cx) > 32767 || std::fabs(cy) > 32767) return 0;
    PsxVrView v{};
    v.size = sizeof(PsxVrView);
    for (int i = 0; i < 9; ++i) v.rotation_q12[i] = int32_t(std::lround(r[i] * 4096));
    for (int i = 0; i < 3; ++i) v.translation[i] = int32_t(std::lround(t[i]));
    v.rotation_valid = 1;
    const double proj[4] = {fx, fy, cx, cy};
    for (int i = 0; i < 4; ++i) v.projection_q16[i] = int32_t(std::llround(proj[i] * 65536));
    v.projection_valid = 1;
    std::copy(r, r + 9, v.rotation);
    std::copy(t, t + 3, v.translation_d);
    *out = v;
    return 1;
}

// limits holds the smallest and largest allowed |det| and the largest allowed |entry| of the
// inverse; out may be m itself.
int psx_vr_inverse3x3(const double m[9], const double limits[3], double out[9]) {
    if (!m || !limits || !out || !all_finite(m, 9) || !all_finite(limits, 3)) return 0;
    if (limits[0] < 0 || limits[1] <= 0 || limits[2] <= 0) return 0;
    const double c0 = m[4] * m[8] - m[5] * m[7], c1 = m[5] * m[6] - m[3] * m[8], c2 = m[3] * m[7] - m[4] * m[6];
    const double det = m[0] * c0 + m[1] * c1 + m[2] * c2;
    if (!vr_is_finite(det) || std::fabs(det) < limits[0] || std::fabs(det) > limits[1]) return 0;
    const double adj[9] = {c0, m[2] * m[7] - m[1] * m[8], m[1] * m[5] - m[2] * m[4],
                           c1, m[0] * m[8] - m[2] * m[6], m[2] * m[3] - m[0] * m[5],
                           c2, m[1] * m[6] - m[0] * m[7], m[0] * m[4] - m[1] * m[3]};
    double inv[9];
    for (int i = 0; i < 9; ++i) {
        // A lower limit of 0 lets a zero determinant through to here; the division then gives
        // infinity or NaN, which the finite check refuses.
        inv[i] = adj[i] / det;
        if (!vr_is_finite(inv[i]) || std::fabs(inv[i]) > limits[2]) return 0;
    }
    std::copy(inv, inv + 9, out);
    return 1;
}

// Returns 1 when the box may be seen, 0 when all eight corners lie outside one same plane, and -1
// when the input or a transformed corner is out of range. A box just off a corner of the view can
// still give 1. cx and cy count from the left and top edges here, not from the middle as in
// vr_pose_to_view.
int psx_vr_box_visible(const int16_t box[2][3], const double r1[9], const double t1[3], const double r2[9],
                       const double t2[3], double fx, double fy, double cx, double cy, int width, int height) {
    if (!box || !r1 || !t1 || !r2 || !t2 || width <= 0 || height <= 0) return -1;
    if (!all_finite(r1, 9) || !all_finite(t1, 3) || !all_finite(r2, 9) || !all_finite(t2, 3)) return -1;
    const double nums[4] = {fx, fy, cx, cy};
    if (!all_finite(nums, 4) || fx <= 0 || fy <= 0) return -1;
    for (int i = 0; i < 3; ++i)
        if (box[0][i] > box[1][i]) return -1;
    bool inside[5] = {};
    for (int k = 0; k < 8; ++k) {
        const double c[3] = {double(box[k & 1][0]), double(box[(k >> 1) & 1][1]), double(box[(k >> 2) & 1][2])};
        double v[3], w[3];
        apply(r1, t1, c, v);
        apply(r2, t2, v, w);
        if (!all_finite(w, 3) || std::fabs(w[0]) >= 32760 || std::fabs(w[1]) >= 32760 || std::fabs(w[2]) >= 65530)
            return -1;
        const double x = fx * w[0], y = fy * w[1], z = w[2];
        inside[0] |= z >= -1;
        // The edge tests are multiplied out by z, so a corner at z = 0 needs no division. The 2
        // widens the image by two pixels: with cx = 160 and z = 100, x may go down to -16202,
        // which is column -2.02.
        inside[1] |= (2 + cx) * z + x >= -2;
        inside[2] |= (width - cx + 2) * z - x >= -2;
        inside[3] |= (2 + cy) * z + y >= -2;
        inside[4] |= (height - cy + 2) * z - y >= -2;
    }
    return std::all_of(inside, inside + 5, [](bool b) { return b; }) ? 1 : 0;
}

// Narrows [t_min, t_max] axis by axis to the part of the ray inside the box. t counts in lengths
// of dir, which need not be a unit vector. A ray already inside at t_min gives t_min back, and
// touching a face is a hit.
int psx_vr_ray_box(const double origin[3], const double dir[3], const int16_t box[2][3], double t_min, double t_max,
                   double* t_hit) {
    if (!origin || !dir || !box || !t_hit || !all_finite(origin, 3) || !all_finite(dir, 3)) return 0;
    if (!vr_is_finite(t_min) || !vr_is_finite(t_max) || t_min > t_max) return 0;
    for (int i = 0; i < 3; ++i) {
        const double lo = box[0][i], hi = box[1][i];
        if (lo > hi) return 0;
        if (std::fabs(dir[i]) < 1e-9) {
            if (origin[i] < lo || origin[i] > hi) return 0;
            continue;
        }
        const double a = (lo - origin[i]) / dir[i], b = (hi - origin[i]) / dir[i];
        // For origin 0, direction 2 and bounds 10 to 20, a = 5 and b = 10. A negative direction
        // swaps the two, so min and max sort them.
        t_min = std::max(t_min, std::min(a, b));
        t_max = std::min(t_max, std::max(a, b));
        if (t_min > t_max) return 0;
    }
    *t_hit = t_min;
    return 1;
}
