// The OpenXR layer compiled out: its records, the debug overrides and the
// VR geometry, as tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "psx_openxr.h"
#include "psx_vr_geometry.h"

namespace {

// Runs named lambdas from two tables: a TEST loops over its table, puts the case name in the trace
// and calls run. The first table drives the psx_openxr functions, whose overrides and sequence
// counters live in the process, so the order of calls inside a case matters and the test ends with
// a shutdown. The second feeds numbers to the geometry functions and checks what comes back. The
// small builders give records that are accepted, and a case then changes fields to show what is
// refused or masked. A failed ASSERT leaves its lambda only, so later cases still run.
struct Case {
    const char* name;
    std::function<void()> run;
};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kIdQ[4] = {0, 0, 0, 1};
const double kZero[3] = {0, 0, 0};
const double kId[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

// The size has to be set before a read: the same zeroed record with a size of 95 is refused.
PsxOpenXrInput input() {
    PsxOpenXrInput in{};
    in.size = sizeof in;
    return in;
}

// The w of 1 gives the origin and each pose a unit quaternion; the zero initialisation alone would
// leave them at length 0.
PsxOpenXrHands hands() {
    PsxOpenXrHands h{};
    h.size = sizeof h;
    h.focused = 1;
    h.origin_valid = 1;
    h.origin_orientation_xyzw[3] = 1;
    for (PsxOpenXrPose& p : h.pose) {
        p.active = 1;
        p.flags = 3;
        p.orientation_xyzw[3] = 1;
        p.position_m[1] = 0.5f;
    }
    return h;
}

// Holds only the pointer to the pixels, so the caller's array, four values for 2x2, must outlive
// the record.
PsxOpenXrSurface surface(const uint32_t* px) {
    PsxOpenXrSurface s{};
    s.size = sizeof s;
    s.width = s.height = 2;
    s.orientation_xyzw[3] = 1;
    s.width_m = s.height_m = 1;
    s.pixels = px;
    return s;
}

const Case kRecordCases[] = {
    {"enabling is refused with not_compiled; disabling succeeds",
     [] {
         EXPECT_EQ(psx_openxr_enable(1), 0);
         PsxOpenXrStats s{};
         psx_openxr_stats(&s);
         EXPECT_STREQ(s.stage, "not_compiled");
         EXPECT_EQ(s.running, 0u);
         EXPECT_EQ(psx_openxr_enable(0), 1);
         EXPECT_EQ(psx_openxr_session_active(), 0);
     }},
    {"without an override every read is a new sequence and neutral hands",
     [] {
         psx_openxr_enable(0);
         PsxOpenXrInput a = input(), b = input();
         PsxOpenXrHands h1{}, h2{};
         h1.size = h2.size = sizeof(PsxOpenXrHands);
         ASSERT_EQ(psx_openxr_input(&a), 1);
         psx_openxr_hands(&h1);
         ASSERT_EQ(psx_openxr_input(&b), 1);
         psx_openxr_hands(&h2);
         // Exactly one more, although hands were read in between: the two records count their
         // sequences separately.
         EXPECT_EQ(b.sequence, a.sequence + 1);
         EXPECT_GT(h2.sequence, h1.sequence);
         EXPECT_EQ(h2.age_ms, -1);
         PsxOpenXrInput wrong{};
         wrong.size = 95;
         EXPECT_EQ(psx_openxr_input(&wrong), 0);
         EXPECT_EQ(psx_openxr_input(nullptr), 0);
     }},
    {"input override: refused out of range, masked by activity, cleared by null",
     [] {
         psx_openxr_enable(0);
         PsxOpenXrInput in = input();
         in.focused = 1;
         in.active[0] = 1;
         in.stick[0][0] = 1.5f;
         EXPECT_EQ(psx_openxr_input_override(&in), 0) << "a stick of 1.5";
         in.stick[0][0] = 0.5f;
         in.stick[1][0] = -0.75f;  // hand 1 is inactive
         in.trigger[0] = 0.25f;  // its trigger is not active
         // Hand 1 is inactive, yet this trigger reads back as 1: a trigger is masked by its own
         // trigger_active flag, not by the hand's active flag as the stick is.
         in.trigger[1] = 1;
         in.trigger_active[1] = 1;
         // Buttons are masked bit by bit: 15 & 5 leaves 5.
         in.buttons[0] = 15;
         in.buttons_active[0] = 5;
         ASSERT_EQ(psx_openxr_input_override(&in), 1);
         PsxOpenXrInput out = input();
         ASSERT_EQ(psx_openxr_input(&out), 1);
         EXPECT_EQ(out.synthetic, 1u);
         EXPECT_FLOAT_EQ(out.stick[0][0], 0.5f);
         EXPECT_EQ(out.stick[1][0], 0) << "an inactive hand's stick";
         EXPECT_EQ(out.trigger[0], 0);
         EXPECT_EQ(out.trigger[1], 1);
         EXPECT_EQ(out.buttons[0], 5u);
         // The snapshot reports the sequence of the last read instead of starting a new one.
         PsxOpenXrInput snap = input();
         ASSERT_EQ(psx_openxr_input_snapshot(&snap), 1);
         EXPECT_EQ(snap.sequence, out.sequence);
         // Losing focus is no error: the override is accepted, but its stick and buttons read as
         // released.
         in.focused = 0;
         ASSERT_EQ(psx_openxr_input_override(&in), 1);
         psx_openxr_input(&out);
         EXPECT_EQ(out.stick[0][0], 0) << "not focused: nothing held";
         EXPECT_EQ(out.buttons[0], 0u);
         in.buttons[1] = 16;
         EXPECT_EQ(psx_openxr_input_override(&in), 0) << "a button mask above 15";
         // Back in range, so that the NaN is the one thing left to refuse.
         in.buttons[1] = 0;
         in.squeeze[1] = kNaN;
         EXPECT_EQ(psx_openxr_input_override(&in), 0) << "not finite";
         EXPECT_EQ(psx_openxr_input_override(nullptr), 1);
         psx_openxr_input(&out);
         EXPECT_EQ(out.synthetic, 0u);
     }},
    {"hands override: poses checked, inactive ones zeroed, shutdown clears it",
     [] {
         psx_openxr_enable(0);
         PsxOpenXrHands h = hands();
         h.pose[1].orientation_xyzw[3] = 0.5f;  // squared length 0.25
         EXPECT_EQ(psx_openxr_hands_override(&h), 0);
         h = hands();
         h.pose[2].active = 0;
         ASSERT_EQ(psx_openxr_hands_override(&h), 1);
         PsxOpenXrHands out{};
         out.size = sizeof out;
         ASSERT_EQ(psx_openxr_hands(&out), 1);
         EXPECT_EQ(out.synthetic, 1u);
         EXPECT_FLOAT_EQ(out.pose[0].position_m[1], 0.5f);
         EXPECT_EQ(out.pose[2].flags, 0u) << "an inactive pose is zeroed";
         h = hands();
         h.origin_valid = 0;
         ASSERT_EQ(psx_openxr_hands_override(&h), 1);
         psx_openxr_hands(&out);
         EXPECT_EQ(out.pose[0].active, 0u) << "no valid origin: no poses";
         // The origin is still marked invalid here, and its position is range-checked all the
         // same.
         h.origin_position_m[0] = 101;
         EXPECT_EQ(psx_openxr_hands_override(&h), 0);
         psx_openxr_shutdown();
         psx_openxr_hands(&out);
         EXPECT_EQ(out.synthetic, 0u);
         EXPECT_EQ(out.age_ms, -1);
     }},
    {"surfaces are validated but never kept without a session",
     [] {
         const uint32_t px[4] = {1, 2, 3, 4};
         PsxOpenXrSurface s = surface(px);
         EXPECT_EQ(psx_openxr_surface_valid(&s), 1);
         // A valid surface still returns 0 here, and nothing can be fetched afterwards.
         EXPECT_EQ(psx_openxr_surface(&s), 0);
         PsxOpenXrSurface got{};
         EXPECT_EQ(psx_openxr_surface_get(0, &got), 0);
         struct Bad {
             const char* what;
             std::function<void(PsxOpenXrSurface&)> spoil;
         };
         // Each row breaks one field. The unit check is stricter than that of vr_pose_matrix,
         // which takes a w of 1.1 and normalises it.
         const Bad bad[] = {
             {"eye 2", [](PsxOpenXrSurface& b) { b.eye = 2; }},
             {"width 1025", [](PsxOpenXrSurface& b) { b.width = 1025; }},
             {"no pixels", [](PsxOpenXrSurface& b) { b.pixels = nullptr; }},
             {"not unit", [](PsxOpenXrSurface& b) { b.orientation_xyzw[3] = 1.1f; }},
             {"too small", [](PsxOpenXrSurface& b) { b.width_m = 0.0005f; }},
             {"too far", [](PsxOpenXrSurface& b) { b.position_m[2] = -101; }},
         };
         for (const Bad& b : bad) {
             // A fresh copy for each row; otherwise the first fault would stay and hide whether
             // the later ones are caught.
             PsxOpenXrSurface t = s;
             b.spoil(t);
             EXPECT_EQ(psx_openxr_surface_valid(&t), 0) << b.what;
         }
     }},
    {"head offset and pitch bob both eyes; out of range refused; gate",
     [] {
         EXPECT_EQ(psx_openxr_pose_override(0, 11, 0), 0);
         EXPECT_EQ(psx_openxr_pose_pitch_override(91), 0);
         double q[2][4] = {{0, 0, 0, 1}, {0, 0, 0, 1}}, p[2][3] = {};
         psx_openxr_pose_bob(q, p);
         EXPECT_EQ(p[0][1], 0) << "not armed";
         ASSERT_EQ(psx_openxr_pose_override(0, 0.25, 0), 1);
         ASSERT_EQ(psx_openxr_pose_pitch_override(90), 1);
         psx_openxr_pose_bob(q, p);
         EXPECT_DOUBLE_EQ(p[1][1], 0.25);
         // A pitch of 90 degrees is a quaternion with sin 45 in x and cos 45 in w, both the square
         // root of 0.5.
         EXPECT_NEAR(q[0][0], std::sqrt(0.5), 1e-12);
         EXPECT_NEAR(q[1][3], std::sqrt(0.5), 1e-12);
         psx_openxr_pose_clear();
         // The arrays keep what the first call wrote: once cleared, a further call adds no second
         // 0.25.
         psx_openxr_pose_bob(q, p);
         EXPECT_DOUBLE_EQ(p[1][1], 0.25);
         EXPECT_EQ(psx_openxr_interp_gate(1, 2, 3, 4), 1);
         EXPECT_EQ(psx_openxr_interp_gate(1, 2, 0, 4), 0);
     }},
};

TEST(OpenXrRecords, Cases) {
    for (const Case& c : kRecordCases) {
        SCOPED_TRACE(c.name);
        c.run();
    }
    // A case that stopped early may have left an override in place; this keeps it from later tests
    // in the process.
    psx_openxr_shutdown();
}

// Lowest corner first, then the highest: a cube of 20 units about the origin.
const int16_t kBox[2][3] = {{-10, -10, -10}, {10, 10, 10}};

const Case kGeometryCases[] = {
    {"quaternion matrices: refused off the unit range, normalised within it",
     [] {
         double m[9] = {};
         const double big[4] = {0, 0, 0, 2}, near_unit[4] = {0, 0, 0, 1.1}, nan_q[4] = {kNaN, 0, 0, 1};
         EXPECT_EQ(vr_pose_matrix(big, m), 0);
         EXPECT_EQ(vr_pose_matrix(nan_q, m), 0);
         ASSERT_EQ(vr_pose_matrix(near_unit, m), 1);
         for (int i = 0; i < 9; ++i) EXPECT_NEAR(m[i], kId[i], 1e-12) << i;
         // Shows that the matrix is stored by rows: m[1] is 2(xy - wz) = -2 * 0.5 = -1, and m[3]
         // is its opposite.
         const double quarter[4] = {0, 0, std::sqrt(0.5), std::sqrt(0.5)};  // 90 degrees about z
         ASSERT_EQ(vr_pose_matrix(quarter, m), 1);
         EXPECT_NEAR(m[1], -1, 1e-12);
         EXPECT_NEAR(m[3], 1, 1e-12);
     }},
    {"a pose relative to a reference flips y and z into game units",
     [] {
         double rot[9], t[3];
         const double p[3] = {0.5, 1, 2};
         // At 100 units per metre, (0.5, 1, 2) becomes (50, -100, -200). The rotation stays the
         // identity because the flip acts on both of its sides and cancels.
         ASSERT_EQ(vr_pose_to_transform(kIdQ, p, kIdQ, kZero, 100, rot, t), 1);
         EXPECT_DOUBLE_EQ(t[0], 50);
         EXPECT_DOUBLE_EQ(t[1], -100);
         EXPECT_DOUBLE_EQ(t[2], -200);
         for (int i = 0; i < 9; ++i) EXPECT_DOUBLE_EQ(rot[i], kId[i]);
         EXPECT_EQ(vr_pose_to_transform(kIdQ, p, kIdQ, kZero, 0.5, rot, t), 0) << "units below 1";
         const double far[3] = {1000, 0, 0};
         EXPECT_EQ(vr_pose_to_transform(kIdQ, far, kIdQ, kZero, 100, rot, t), 0) << "beyond 65,536 units";
     }},
    {"views: the field of view's limits and the fixed-point record",
     [] {
         PsxVrView v{};
         const double fov[4] = {-0.785398163, 0.785398163, 0.785398163, -0.785398163};
         ASSERT_EQ(vr_pose_to_view(kIdQ, kZero, kIdQ, kZero, fov, 100, 640, 480, &v), 1);
         EXPECT_EQ(v.size, 176u);
         EXPECT_EQ(v.rotation_q12[0], 4096);
         EXPECT_EQ(v.rotation_q12[4], 4096) << "both axes flipped: the identity";
         // The tangents of 45 degrees left and right span 2, so the focal length is 640 / 2 = 320
         // pixels, stored times 65536; the height gives 480 / 2 = 240.
         EXPECT_EQ(v.projection_q16[0], 320 * 65536);
         EXPECT_EQ(v.projection_q16[1], 240 * 65536);
         EXPECT_EQ(v.projection_q16[2], 0);
         EXPECT_EQ(v.rotation_valid, 1u);
         EXPECT_EQ(v.projection_valid, 1u);
         const double wide[4] = {-1.56, 0.5, 0.5, -0.5}, flat[4] = {0.3, 0.3, 0.5, -0.5};
         EXPECT_EQ(vr_pose_to_view(kIdQ, kZero, kIdQ, kZero, wide, 100, 640, 480, &v), 0) << "1.56 radians";
         EXPECT_EQ(vr_pose_to_view(kIdQ, kZero, kIdQ, kZero, flat, 100, 640, 480, &v), 0) << "no spread";
         EXPECT_EQ(vr_pose_to_view(kIdQ, kZero, kIdQ, kZero, fov, 100, 640, 513, &v), 0) << "height 513";
     }},
    {"inverse within limits",
     [] {
         double out[9] = {};
         const double ok[3] = {0.5, 2, 1}, tight[3] = {2, 3, 1};
         ASSERT_EQ(psx_vr_inverse3x3(kId, ok, out), 1);
         for (int i = 0; i < 9; ++i) EXPECT_DOUBLE_EQ(out[i], kId[i]);
         EXPECT_EQ(psx_vr_inverse3x3(kId, tight, out), 0);
         // The determinant is 8. In the inverse the last row is (-0.5, 0, 1): against the first
         // column of m it gives -0.5 * 2 + 1 * 1 = 0.
         const double m[9] = {2, 0, 0, 0, 4, 0, 1, 0, 1}, loose[3] = {0, 100, 10};
         ASSERT_EQ(psx_vr_inverse3x3(m, loose, out), 1);
         EXPECT_DOUBLE_EQ(out[0], 0.5);
         EXPECT_DOUBLE_EQ(out[4], 0.25);
         EXPECT_DOUBLE_EQ(out[6], -0.5);
     }},
    {"box culling: behind the viewer, straddling the edge, invalid",
     [] {
         const double t_front[3] = {0, 0, 100}, t_behind[3] = {0, 0, -100}, t_edge[3] = {100, 0, 100},
                      t_right[3] = {300, 0, 100};
         EXPECT_EQ(psx_vr_box_visible(kBox, kId, t_behind, kId, kZero, 1, 1, 0, 0, 320, 240), 0);
         EXPECT_EQ(psx_vr_box_visible(kBox, kId, t_front, kId, kZero, 1, 1, 0, 0, 320, 240), 1);
         // At focal length 320 the near and far corners reach from 320 * 90 / 110, about 262, to
         // 320 * 110 / 90, about 391, so the box crosses 320. With x at 300 the lowest value is
         // 320 * 290 / 110, about 844.
         EXPECT_EQ(psx_vr_box_visible(kBox, kId, t_edge, kId, kZero, 320, 320, 0, 0, 320, 240), 1) << "across the edge";
         EXPECT_EQ(psx_vr_box_visible(kBox, kId, t_right, kId, kZero, 320, 320, 0, 0, 320, 240), 0) << "beyond it";
         // The lowest x, 5, is above the highest, 4. Invalid input gives -1, not 0, so a caller
         // that only tests for non-zero would take it for visible.
         const int16_t bad[2][3] = {{5, 0, 0}, {4, 1, 1}};
         EXPECT_EQ(psx_vr_box_visible(bad, kId, t_front, kId, kZero, 1, 1, 0, 0, 320, 240), -1);
         EXPECT_EQ(psx_vr_box_visible(kBox, kId, t_front, kId, kZero, 0, 1, 0, 0, 320, 240), -1);
         const double t_huge[3] = {0, 0, 70000};
         EXPECT_EQ(psx_vr_box_visible(kBox, kId, t_huge, kId, kZero, 1, 1, 0, 0, 320, 240), -1);
     }},
    {"rays: a hit, a parallel miss, an inverted interval",
     [] {
         double t = -1;
         const double o[3] = {-50, 0, 0}, d[3] = {1, 0, 0};
         // From x = -50 along +x the near face at -10 is 40 away, so an interval ending at 30
         // misses it.
         ASSERT_EQ(psx_vr_ray_box(o, d, kBox, 0, 1000, &t), 1);
         EXPECT_DOUBLE_EQ(t, 40);
         // With no movement in y there is no crossing to compute; 20 lies outside -10..10, so it
         // is a miss at every distance.
         const double o2[3] = {-50, 20, 0};
         EXPECT_EQ(psx_vr_ray_box(o2, d, kBox, 0, 1000, &t), 0) << "parallel to y, outside its slab";
         EXPECT_EQ(psx_vr_ray_box(o, d, kBox, 10, 5, &t), 0);
         EXPECT_EQ(psx_vr_ray_box(o, d, kBox, 0, 30, &t), 0) << "ends before the box";
     }},
};

TEST(VrGeometry, Cases) {
    for (const Case& c : kGeometryCases) {
        SCOPED_TRACE(c.name);
        c.run();
    }
}

}  // namespace
