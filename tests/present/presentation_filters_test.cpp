// The presentation scene and the frame filters, as tables: timing slots,
// pose mixing, scene building, sampling, clipping and fans; frame blend and
// flash guard frames.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "psx_frame_blend.h"
#include "psx_presentation_scene.h"

namespace {

struct FilterCase {
    const char* name;
    std::function<void()> run;
};

constexpr double kFilterNaN = std::numeric_limits<double>::quiet_NaN();
const double kViewport[4] = {-1, -1, 1, 1};

struct SceneDeleter {
    void operator()(PsxPresentationScene* s) const { psx_presentation_scene_destroy(s); }
};
struct DrawDeleter {
    void operator()(PsxPresentationDraw* d) const { psx_presentation_draw_destroy(d); }
};
using Scene = std::unique_ptr<PsxPresentationScene, SceneDeleter>;
using Draw = std::unique_ptr<PsxPresentationDraw, DrawDeleter>;

PsxPresentationPose identity_pose(double x = 0, double y = 0, double z = 0) {
    return PsxPresentationPose{{x, y, z}, {1, 0, 0, 0}, {1, 1, 1}};
}

PsxPresentationView view(double camera_x = 0) {
    PsxPresentationView v{};
    v.camera = identity_pose(camera_x);
    v.focal_x = v.focal_y = 1;
    v.near = 0.5;
    return v;
}

// One triangle at depth z, spanning x0..x1 (projected units at focal 1).
std::vector<PsxPresentationVertex> triangle(double z, double x0 = -0.5, double x1 = 0.5) {
    return {{{x0 * z, -0.5 * z, z}, 0, 0, 0xFF0000FFu},
            {{x1 * z, -0.5 * z, z}, 1, 0, 0xFF00FF00u},
            {{0, 0.5 * z, z}, 0, 1, 0xFFFF0000u}};
}

Scene scene() { return Scene(psx_presentation_scene_create(8, 64, 4, 64)); }

// A sealed scene of one object `id` at `pose` made of `verts`.
void fill(PsxPresentationScene* s, uint64_t time, const PsxPresentationView& v, const PsxPresentationPose& pose,
          const std::vector<PsxPresentationVertex>& verts, uint32_t flags = 0, uint64_t id = 7) {
    ASSERT_EQ(psx_presentation_scene_begin(s, 1, time, &v), 1);
    const uint8_t texel[4] = {1, 2, 3, 4};
    uint32_t res = 9;
    ASSERT_EQ(psx_presentation_scene_resource(s, texel, 4, &res), 1);
    PsxPresentationObjectDesc d{};
    d.id = id;
    d.pose = pose;
    d.vertices = verts.data();
    d.vertex_count = uint32_t(verts.size());
    d.resource = res;
    d.flags = flags;
    ASSERT_EQ(psx_presentation_scene_append(s, &d), 1);
    ASSERT_EQ(psx_presentation_scene_seal(s), 1);
}

const FilterCase kSceneCases[] = {
    {"extra slots and phases",
     [] {
         PsxPresentationSlot s{};
         ASSERT_EQ(psx_presentation_extra_slot(0, 1000, 300, 1, &s), 1);
         EXPECT_EQ(s.time, 300u);
         EXPECT_EQ(s.deadline, 375u);
         EXPECT_DOUBLE_EQ(s.blend, 0.65);
         ASSERT_EQ(psx_presentation_extra_slot(0, 1000, 300, 2, &s), 1);
         EXPECT_EQ(s.time, 600u);
         EXPECT_DOUBLE_EQ(s.blend, 0.8);
         EXPECT_EQ(psx_presentation_extra_slot(0, 1000, 300, 3, &s), 0) << "100 left is not more than 150";
         EXPECT_EQ(psx_presentation_extra_slot(0, 1000, 0, 1, &s), 0);
         EXPECT_EQ(psx_presentation_extra_slot(5, 5, 1, 1, &s), 0);
         double t = -1;
         ASSERT_EQ(psx_presentation_phase(100, 200, 0, 150, &t), 1);
         EXPECT_DOUBLE_EQ(t, 0.5);
         ASSERT_EQ(psx_presentation_phase(100, 200, 0, 250, &t), 1);
         EXPECT_DOUBLE_EQ(t, 1);
         EXPECT_EQ(psx_presentation_phase(100, 200, 0, 50, &t), 0);
         EXPECT_EQ(psx_presentation_phase(100, 200, 160, 150, &t), 0) << "before the earliest";
     }},
    {"poses from matrices and points through them",
     [] {
         PsxPresentationPose p{};
         const double rot_z[9] = {0, -2, 0, 2, 0, 0, 0, 0, 2}, t[3] = {1, 2, 3};
         ASSERT_EQ(psx_presentation_pose_from_matrix(&p, rot_z, t, 0), 1);
         EXPECT_DOUBLE_EQ(p.scale[0], 2);
         EXPECT_NEAR(p.rotation[0], std::sqrt(0.5), 1e-12);
         EXPECT_NEAR(p.rotation[3], std::sqrt(0.5), 1e-12);
         EXPECT_EQ(psx_presentation_pose_from_matrix(&p, rot_z, t, 1), 0) << "rigid wants unit columns";
         const double mirror[9] = {-1, 0, 0, 0, 1, 0, 0, 0, 1};
         ASSERT_EQ(psx_presentation_pose_from_matrix(&p, mirror, t, 0), 1);
         EXPECT_DOUBLE_EQ(p.scale[0], -1);
         EXPECT_EQ(psx_presentation_pose_from_matrix(&p, mirror, t, 1), 0) << "a rigid mirror";
         const double skew[9] = {1, 0.1, 0, 0, 1, 0, 0, 0, 1};
         EXPECT_EQ(psx_presentation_pose_from_matrix(&p, skew, t, 0), 0);
         const double nan_m[9] = {kFilterNaN, 0, 0, 0, 1, 0, 0, 0, 1};
         EXPECT_EQ(psx_presentation_pose_from_matrix(&p, nan_m, t, 0), 0);
         ASSERT_EQ(psx_presentation_pose_from_matrix(&p, rot_z, t, 0), 1);
         const double in[3] = {1, 0, 0};
         double out[3], back[3];
         ASSERT_EQ(psx_presentation_pose_point(&p, in, 0, out), 1);
         EXPECT_NEAR(out[0], 1, 1e-12);
         EXPECT_NEAR(out[1], 4, 1e-12);
         ASSERT_EQ(psx_presentation_pose_point(&p, out, 1, back), 1);
         EXPECT_NEAR(back[0], 1, 1e-12);
         p.scale[1] = 0;
         EXPECT_EQ(psx_presentation_pose_point(&p, in, 0, out), 0) << "a zero scale";
     }},
    {"scene building fails latch: a repeated id, then sealing fails",
     [] {
         Scene s = scene();
         const PsxPresentationView v = view();
         const std::vector<PsxPresentationVertex> tri = triangle(2);
         ASSERT_EQ(psx_presentation_scene_begin(s.get(), 1, 1, &v), 1);
         uint32_t res = 0;
         const uint8_t texel = 5;
         ASSERT_EQ(psx_presentation_scene_resource(s.get(), &texel, 1, &res), 1);
         PsxPresentationObjectDesc d{1, 0, 0, identity_pose(), tri.data(), 3, 0, 0};
         ASSERT_EQ(psx_presentation_scene_append(s.get(), &d), 1);
         EXPECT_EQ(psx_presentation_scene_append(s.get(), &d), 0);
         EXPECT_EQ(psx_presentation_scene_seal(s.get()), 0);
         EXPECT_EQ(psx_presentation_scene_vertices(s.get()), 0u);
         struct Bad {
             const char* what;
             std::function<void(PsxPresentationObjectDesc&)> spoil;
         };
         std::vector<PsxPresentationVertex> nan_tri = tri;
         nan_tri[1].position[2] = kFilterNaN;
         const Bad bad[] = {
             {"id 0", [](PsxPresentationObjectDesc& o) { o.id = 0; }},
             {"two vertices", [](PsxPresentationObjectDesc& o) { o.vertex_count = 2; }},
             {"resource not added", [](PsxPresentationObjectDesc& o) { o.resource = 1; }},
             {"flags 8", [](PsxPresentationObjectDesc& o) { o.flags = 8; }},
             {"zero scale", [](PsxPresentationObjectDesc& o) { o.pose.scale[2] = 0; }},
             {"no rotation", [](PsxPresentationObjectDesc& o) { o.pose.rotation[0] = 0; }},
             {"a vertex not finite", [&](PsxPresentationObjectDesc& o) { o.vertices = nan_tri.data(); }},
         };
         for (const Bad& b : bad) {
             ASSERT_EQ(psx_presentation_scene_begin(s.get(), 1, 1, &v), 1);
             ASSERT_EQ(psx_presentation_scene_resource(s.get(), &texel, 1, &res), 1);
             PsxPresentationObjectDesc o = d;
             b.spoil(o);
             EXPECT_EQ(psx_presentation_scene_append(s.get(), &o), 0) << b.what;
             EXPECT_EQ(psx_presentation_scene_seal(s.get()), 0) << b.what;
         }
         PsxPresentationView badv = v;
         badv.camera.scale[0] = 2;
         EXPECT_EQ(psx_presentation_scene_begin(s.get(), 1, 1, &badv), 0) << "a scaled camera";
         badv = v;
         badv.flags = 1;  // a zero linear matrix
         EXPECT_EQ(psx_presentation_scene_begin(s.get(), 1, 1, &badv), 0);
         fill(s.get(), 1, v, identity_pose(), tri);
         uint64_t size = 0;
         const void* data = psx_presentation_scene_resource_data(s.get(), 0, &size);
         ASSERT_NE(data, nullptr);
         EXPECT_EQ(size, 4u);
         EXPECT_EQ(psx_presentation_scene_resource_data(s.get(), 1, &size), nullptr);
         EXPECT_EQ(psx_presentation_scene_vertices(s.get()), 3u);
     }},
    {"sampling mixes the camera and matched objects; opposite quaternions do not flip",
     [] {
         Scene a = scene(), b = scene();
         const std::vector<PsxPresentationVertex> tri = triangle(2);
         fill(a.get(), 1, view(0), identity_pose(0, 0, 0), tri);
         PsxPresentationPose turned = identity_pose(2, 0, 0);
         for (double& r : turned.rotation) r = -r;  // the same rotation, opposite sign
         fill(b.get(), 2, view(1), turned, tri);
         PsxPresentationSample out[3];
         PsxPresentationView v{};
         ASSERT_EQ(psx_presentation_scene_sample(a.get(), b.get(), 0.5, &v, out, 3), 1);
         EXPECT_DOUBLE_EQ(v.camera.translation[0], 0.5);
         EXPECT_EQ(out[0].interpolated, 1u);
         // object at x 1, camera at 0.5: the vertex lies 0.5 to the right of where it starts
         EXPECT_NEAR(out[0].position[0], tri[0].position[0] + 0.5, 1e-12);
         EXPECT_NEAR(out[0].position[2], 2, 1e-12) << "no flip through the opposite quaternion";
         EXPECT_EQ(psx_presentation_scene_sample(a.get(), b.get(), 1.5, &v, out, 3), 0);
         EXPECT_EQ(psx_presentation_scene_sample(a.get(), b.get(), kFilterNaN, &v, out, 3), 0);
         EXPECT_EQ(psx_presentation_scene_sample(a.get(), b.get(), 0.5, &v, out, 2), 0) << "too small";
     }},
    {"unmatched: another focal length, snapping flags, an older previous frame",
     [] {
         const std::vector<PsxPresentationVertex> tri = triangle(2);
         struct Row {
             const char* what;
             double focal_b;
             uint32_t flags_b;
             uint64_t time_a;
             double camera_x;  // the sampled camera
             uint32_t interpolated;
         };
         const Row rows[] = {
             {"focal differs: the current view as is", 2, 0, 1, 1, 0},
             {"snap: the camera moves, the object does not mix", 1, PSX_PRESENTATION_SNAP, 1, 0.5, 0},
             {"the previous frame is not older", 1, 0, 5, 1, 0},
         };
         for (const Row& r : rows) {
             Scene a = scene(), b = scene();
             PsxPresentationView vb = view(1);
             vb.focal_x = r.focal_b;
             fill(a.get(), r.time_a, view(0), identity_pose(), tri);
             fill(b.get(), 2, vb, identity_pose(2, 0, 0), tri, r.flags_b);
             PsxPresentationSample out[3];
             PsxPresentationView v{};
             ASSERT_EQ(psx_presentation_scene_sample(a.get(), b.get(), 0.5, &v, out, 3), 1) << r.what;
             EXPECT_DOUBLE_EQ(v.camera.translation[0], r.camera_x) << r.what;
             EXPECT_EQ(out[0].interpolated, r.interpolated) << r.what;
         }
     }},
    {"drawing: behind the near plane, across an edge, inside, invalid samples",
     [] {
         struct Row {
             const char* what;
             std::vector<PsxPresentationVertex> verts;
             uint32_t triangles;
         };
         const Row rows[] = {
             {"wholly inside", triangle(2), 1},
             {"behind the near plane: dropped, not failed", triangle(0.25), 0},
             {"across the right edge: a quadrilateral, two triangles", triangle(2, 0.5, 1.5), 2},
         };
         Draw d(psx_presentation_draw_create(16, 16));
         for (const Row& r : rows) {
             Scene s = scene();
             fill(s.get(), 1, view(), identity_pose(), r.verts);
             ASSERT_EQ(psx_presentation_draw_build(d.get(), nullptr, s.get(), 1, kViewport), 1) << r.what;
             uint32_t n = 99;
             const PsxPresentationTriangle* t = psx_presentation_draw_triangles(d.get(), &n);
             EXPECT_EQ(n, r.triangles) << r.what;
             if (n) {
                 ASSERT_NE(t, nullptr);
                 EXPECT_EQ(t[0].id, 7u);
                 for (uint32_t i = 0; i < n; ++i)
                     for (const PsxPresentationClipVertex& c : t[i].v) EXPECT_LE(c.x, 1 + 1e-9) << r.what;
             }
         }
         Scene s = scene();
         fill(s.get(), 1, view(), identity_pose(), triangle(2));
         PsxPresentationSample sm[3];
         PsxPresentationView v{};
         ASSERT_EQ(psx_presentation_scene_sample(nullptr, s.get(), 0, &v, sm, 3), 1);
         EXPECT_FLOAT_EQ(float(sm[0].colour & 0xFF), 255.0f);
         ASSERT_EQ(psx_presentation_draw_samples(d.get(), sm, 3, &v, kViewport), 1);
         uint32_t n = 0;
         const PsxPresentationTriangle* t = psx_presentation_draw_triangles(d.get(), &n);
         ASSERT_EQ(n, 1u);
         EXPECT_FLOAT_EQ(t[0].v[0].r, 1.0f);
         EXPECT_DOUBLE_EQ(t[0].v[0].inv_w, 0.5);
         sm[1].id = 8;
         EXPECT_EQ(psx_presentation_draw_samples(d.get(), sm, 3, &v, kViewport), 0) << "mixed ids";
         EXPECT_EQ(psx_presentation_draw_triangles(d.get(), &n), nullptr);
         EXPECT_EQ(n, 0u);
         sm[1].id = 7;
         sm[2].position[0] = kFilterNaN;
         EXPECT_EQ(psx_presentation_draw_samples(d.get(), sm, 3, &v, kViewport), 0);
         const double flat[4] = {1, -1, 1, 1};
         EXPECT_EQ(psx_presentation_draw_build(d.get(), nullptr, s.get(), 0, flat), 0) << "an empty viewport";
     }},
};

TEST(PresentationScene, Cases) {
    for (const FilterCase& c : kSceneCases) {
        SCOPED_TRACE(c.name);
        c.run();
    }
}

uint32_t* px(std::vector<uint32_t>& v) { return v.data(); }

// Flash guard frames of one grey level (0xFF, v, v, v).
std::vector<uint32_t> grey(int w, int h, uint32_t v) {
    return std::vector<uint32_t>(size_t(w) * h, 0xFF000000u | v * 0x010101u);
}

const FilterCase kFilterCases[] = {
    {"frame blend: first frame kept, second averaged, black and white",
     [] {
         MorvekFrameBlend* b = morvek_frame_blend_create();
         std::vector<uint32_t> f1 = grey(3, 2, 0), f2 = grey(3, 2, 0xFF);
         EXPECT_EQ(morvek_frame_blend_apply(b, px(f1), 3, 2, 12), 0);
         EXPECT_EQ(f1[0], 0xFF000000u);
         ASSERT_EQ(morvek_frame_blend_apply(b, px(f2), 3, 2, 12), 1);
         EXPECT_EQ(f2[5], 0xFF7F7F7Fu);
         std::vector<uint32_t> odd = {0x01030507u}, odd2 = {0x02040608u};
         MorvekFrameBlend* c = morvek_frame_blend_create();
         morvek_frame_blend_apply(c, px(odd), 1, 1, 4);
         morvek_frame_blend_apply(c, px(odd2), 1, 1, 4);
         EXPECT_EQ(odd2[0], 0x01030507u) << "each byte floored";
         std::vector<uint32_t> other = grey(2, 2, 9);
         EXPECT_EQ(morvek_frame_blend_apply(b, px(other), 2, 2, 8), 0) << "a new size starts again";
         EXPECT_EQ(morvek_frame_blend_apply(b, px(other), 2, 1, 4), 0) << "pitch below the width";
         morvek_frame_blend_destroy(b);
         morvek_frame_blend_destroy(c);
     }},
    {"frame blend holding: twice against the same stored frame",
     [] {
         MorvekFrameBlend* b = morvek_frame_blend_create();
         std::vector<uint32_t> f = grey(2, 2, 0x40);
         EXPECT_EQ(morvek_frame_blend_apply_holding(b, px(f), 2, 2, 8), 0) << "sizes only";
         morvek_frame_blend_apply(b, px(f), 2, 2, 8);
         for (int i = 0; i < 2; ++i) {
             std::vector<uint32_t> g = grey(2, 2, 0xC0);
             ASSERT_EQ(morvek_frame_blend_apply_holding(b, px(g), 2, 2, 8), 1);
             EXPECT_EQ(g[3], 0xFF808080u) << i;
         }
         morvek_frame_blend_reset(b);
         std::vector<uint32_t> g = grey(2, 2, 0xC0);
         EXPECT_EQ(morvek_frame_blend_apply_holding(b, px(g), 2, 2, 8), 0);
         morvek_frame_blend_destroy(b);
     }},
    {"flash guard: a cut is softened two frames, then shown",
     [] {
         MorvekFlashGuard* g = morvek_flash_guard_create();
         EXPECT_EQ(morvek_flash_guard_get_limit(g), 12);
         std::vector<uint32_t> f = grey(8, 8, 20);
         EXPECT_EQ(morvek_flash_guard_apply(g, px(f), 8, 8, 32), 0);
         f = grey(8, 8, 220);
         ASSERT_EQ(morvek_flash_guard_apply(g, px(f), 8, 8, 32), 1);
         // g = 12 x 256 / 200 = 15: 20 + (200 x 15 >> 8) = 31
         EXPECT_EQ(f[0], 0xFF1F1F1Fu);
         f = grey(8, 8, 220);
         EXPECT_EQ(morvek_flash_guard_apply(g, px(f), 8, 8, 32), 1);
         f = grey(8, 8, 220);
         EXPECT_EQ(morvek_flash_guard_apply(g, px(f), 8, 8, 32), 0) << "the third is shown";
         EXPECT_EQ(f[0], 0xFFDCDCDCu);
         MorvekFlashGuardStats st{};
         morvek_flash_guard_get_stats(g, &st);
         EXPECT_EQ(st.frames, 4u);
         EXPECT_EQ(st.attenuated, 2u);
         EXPECT_EQ(st.max_change, 200u);
         EXPECT_EQ(st.flashes, 0u);
         morvek_flash_guard_destroy(g);
     }},
    {"flash guard: alternating frames stay attenuated, one episode",
     [] {
         MorvekFlashGuard* g = morvek_flash_guard_create();
         int attenuated = 0;
         for (int i = 0; i < 40; ++i) {
             std::vector<uint32_t> f = grey(5, 3, (i & 1) ? 255 : 0);
             attenuated += morvek_flash_guard_apply(g, px(f), 5, 3, 20);
         }
         MorvekFlashGuardStats st{};
         morvek_flash_guard_get_stats(g, &st);
         EXPECT_EQ(st.flashes, 1u);
         EXPECT_EQ(st.active, 1u);
         EXPECT_EQ(attenuated, 20) << "every white frame; a black one lies within the limit of the softened reference";
         for (int i = 0; i < 50; ++i) {
             std::vector<uint32_t> f = grey(5, 3, 0);
             morvek_flash_guard_apply(g, px(f), 5, 3, 20);
         }
         morvek_flash_guard_get_stats(g, &st);
         EXPECT_EQ(st.active, 0u) << "44 frames without a reversal end it";
         for (int i = 0; i < 4; ++i) {
             std::vector<uint32_t> f = grey(5, 3, (i & 1) ? 0 : 255);
             morvek_flash_guard_apply(g, px(f), 5, 3, 20);
         }
         morvek_flash_guard_get_stats(g, &st);
         EXPECT_EQ(st.flashes, 2u);
         morvek_flash_guard_destroy(g);
     }},
    {"flash guard: limit 0 and null records change nothing",
     [] {
         MorvekFlashGuard* g = morvek_flash_guard_create();
         morvek_flash_guard_set_limit(g, 0);
         std::vector<uint32_t> f = grey(4, 4, 0);
         morvek_flash_guard_apply(g, px(f), 4, 4, 16);
         f = grey(4, 4, 255);
         EXPECT_EQ(morvek_flash_guard_apply(g, px(f), 4, 4, 16), 0);
         EXPECT_EQ(f[0], 0xFFFFFFFFu);
         MorvekFlashGuardStats st{};
         morvek_flash_guard_get_stats(g, &st);
         EXPECT_EQ(st.frames, 0u);
         morvek_flash_guard_set_limit(g, 900);
         EXPECT_EQ(morvek_flash_guard_get_limit(g), 255);
         EXPECT_EQ(morvek_flash_guard_get_limit(nullptr), 0);
         morvek_flash_guard_get_stats(nullptr, &st);
         EXPECT_EQ(st.frames, 0u);
         morvek_flash_guard_destroy(g);
     }},
};

TEST(FrameFilters, Cases) {
    for (const FilterCase& c : kFilterCases) {
        SCOPED_TRACE(c.name);
        c.run();
    }
}

}  // namespace
