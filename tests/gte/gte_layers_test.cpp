// Projection layers: field-of-view scale, aspect squash, far depth and sky
// dome, render pose, presentation capture and post-effect publication.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "gte/gte_internal.h"
#include "gte_test_util.h"

using namespace gte_test;
using namespace PSXMorvek::GTE;

namespace {

class GteLayers : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_gte_module();
        cpu = zero_cpu();
        // Identity rotation, vertex straight ahead; H = SZ3 gives q = 1.0.
        gte_write_ctrl(&cpu, 0, 0x1000);
        gte_write_ctrl(&cpu, 2, 0x1000);
        gte_write_ctrl(&cpu, 4, 0x1000);
    }
    void TearDown() override { reset_gte_module(); }

    // RTPS of (ir1, 0, z) with H = hreg; returns SX2.
    int16_t project_x(int16_t ir1, int16_t z, uint32_t hreg) {
        gte_write_data(&cpu, 0, xy(ir1, 0));
        gte_write_data(&cpu, 1, static_cast<uint16_t>(z));
        gte_write_ctrl(&cpu, 26, hreg);
        psx_hle_gte_execute(&cpu, 0x01 | SF);
        return static_cast<int16_t>(gte_read_data(&cpu, 14));
    }
    CPUState cpu;
};

TEST_F(GteLayers, DisplayAspectSquashesX) {
    gte_set_display_aspect(16, 9);
    // IR1 * q = 0x100 * 0x10000 = 0x1000000 becomes 0xC00000.
    EXPECT_EQ(project_x(0x100, 0x100, 0x100), 0xC0);
    for (auto wh : {std::pair{4, 3}, std::pair{0, 5}, std::pair{-16, 9}}) {
        gte_set_display_aspect(wh.first, wh.second);
        EXPECT_EQ(project_x(0x100, 0x100, 0x100), 0x100) << wh.first << "x" << wh.second;
    }
    gte_set_display_aspect(21, 9);  // 4*9 / (3*21) = 36/63 = 4/7
    EXPECT_EQ(project_x(0x380, 0x800, 0x800), 0x200);
}

TEST_F(GteLayers, FieldOfViewScalesH) {
    GTEState s{};
    s.H = 0x100;
    gte_set_fov_scale(1000, 1250);
    EXPECT_EQ(gte_h_scaled(&s), 204u);
    s.H = 0;
    EXPECT_EQ(gte_h_scaled(&s), 0u);
    s.H = 0xFFFF;
    gte_set_fov_scale(2, 1);
    EXPECT_EQ(gte_h_scaled(&s), 0xFFFFu);
    s.H = 1;
    gte_set_fov_scale(1, 3);
    EXPECT_EQ(gte_h_scaled(&s), 1u);
    // RTPS divides with the scaled h: 0x100 * (204 / 256) = 204.
    gte_set_fov_scale(1000, 1250);
    EXPECT_EQ(project_x(0x100, 0x100, 0x100), 204);
    // Invalid fractions fall back to 1/1.
    gte_set_fov_scale(0, 5);
    EXPECT_EQ(project_x(0x100, 0x100, 0x100), 0x100);
}

TEST_F(GteLayers, SkyDomeWidensFarVerticesOnly) {
    gte_ws_set_dome_expand(1, 16, 9);  // 48/36
    EXPECT_EQ(project_x(0x180, 1000, 1000), 0x200);
    EXPECT_EQ(project_x(0x300, 800, 800), 0x300);
    for (auto wh : {std::pair{4, 3}, std::pair{3, 4}}) {
        gte_ws_set_dome_expand(1, wh.first, wh.second);
        EXPECT_EQ(project_x(0x300, 1000, 1000), 0x300);
    }
    // Dome off: no widening even far away.
    gte_ws_set_dome_expand(0, 16, 9);
    EXPECT_EQ(project_x(0x300, 1000, 1000), 0x300);
}

TEST_F(GteLayers, SuppressKeepsFarVerticesUnsquashedAndCountsThem) {
    gte_set_display_aspect(16, 9);
    gte_ws_set_suppress(1);
    gte_ws_set_far_threshold(900);
    EXPECT_EQ(gte_ws_get_far_threshold(), 900);
    EXPECT_EQ(project_x(0x100, 899, 899), 0xC0);  // near: squashed
    EXPECT_EQ(project_x(0x100, 900, 900), 0x100);  // far: left
    // Far with the dome on continues with the dome widening.
    gte_ws_set_dome_expand(1, 16, 9);
    EXPECT_EQ(project_x(0x180, 1000, 1000), 0x200);

    int32_t mn, mx;
    uint32_t n, far;
    gte_ws_get_sz_stats(&mn, &mx, &n, &far);
    EXPECT_EQ(mn, 899);
    EXPECT_EQ(mx, 1000);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(far, 2u);
    gte_ws_get_sz_stats(&mn, &mx, &n, &far);
    EXPECT_EQ(mn, 0);
    EXPECT_EQ(mx, 0);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(far, 0u);
}

TEST_F(GteLayers, DomeCallSitesBypassTheSquash) {
    gte_set_display_aspect(16, 9);
    const uint32_t sites[] = {0x00012340, 0x00055550};
    gte_ws_configure_dome_sites(sites, 2);
    cpu.r[31] = 0x80012348;  // a call from 0x80012340 returns here
    gte_write_data(&cpu, 0, xy(0x100, 0));
    gte_write_data(&cpu, 1, 0x100);
    gte_write_ctrl(&cpu, 26, 0x100);
    psx_hle_gte_execute(&cpu, 0x01 | SF);
    EXPECT_EQ(static_cast<int16_t>(gte_read_data(&cpu, 14)), 0x100);
    cpu.r[31] = 0x80012350;
    psx_hle_gte_execute(&cpu, 0x01 | SF);
    EXPECT_EQ(static_cast<int16_t>(gte_read_data(&cpu, 14)), 0xC0);
}

TEST_F(GteLayers, DomeProbeRecordsFarCallers) {
    gte_dome_probe(1, 500);
    cpu.r[31] = 0x80010008;
    project_x(0x10, 600, 600);
    project_x(0x10, 700, 700);
    project_x(0x10, 400, 400);  // below the threshold
    cpu.r[31] = 0x80020008;
    project_x(0x10, 550, 550);
    uint32_t addr[4], hits[4];
    int32_t maxz[4];
    ASSERT_EQ(gte_dome_probe_dump(addr, hits, maxz, 4), 2);
    EXPECT_EQ(addr[0], 0x80010008u);
    EXPECT_EQ(hits[0], 2u);
    EXPECT_EQ(maxz[0], 700);
    EXPECT_EQ(addr[1], 0x80020008u);
    EXPECT_EQ(gte_dome_probe_dump(addr, hits, maxz, 1), 1);
    EXPECT_EQ(gte_dome_probe_dump(addr, hits, maxz, 0), 0);
    gte_dome_probe(0, 0);
    project_x(0x10, 900, 900);
    EXPECT_EQ(gte_dome_probe_dump(addr, hits, maxz, 4), 2);
    gte_dome_probe(1, 0);
    EXPECT_EQ(gte_dome_probe_dump(addr, hits, maxz, 4), 0);
}

TEST_F(GteLayers, RenderPoseViewOffsetAndRotation) {
    GTERenderPose pose{};
    pose.view[2] = 0x100;
    gte_render_pose_set(&pose);  // size 0: no rotation, the view still moves TR
    project_x(0, 0x100, 0x100);
    EXPECT_EQ(gte_read_data(&cpu, 19), 0x200u);

    pose.size = 1;
    for (int i = 0; i < 9; ++i) pose.rotation[i] = (i % 4 == 0) ? 0x1000 : 0;
    gte_render_pose_set(&pose);  // identity: still no rotation
    project_x(0, 0x100, 0x100);
    EXPECT_EQ(gte_read_data(&cpu, 19), 0x200u);

    // Swap X and Y after the transform; the view is added after the rotation.
    const int32_t swap[9] = {0, 0x1000, 0, 0x1000, 0, 0, 0, 0, 0x1000};
    std::copy(swap, swap + 9, pose.rotation);
    pose.view[2] = 0x10;
    gte_render_pose_set(&pose);
    gte_write_data(&cpu, 0, xy(0x20, 0x40));
    gte_write_data(&cpu, 1, 0x100);
    gte_write_ctrl(&cpu, 26, 0x100);
    psx_hle_gte_execute(&cpu, 0x01 | SF);
    EXPECT_EQ(static_cast<int32_t>(gte_read_data(&cpu, 25)), 0x40);
    EXPECT_EQ(static_cast<int32_t>(gte_read_data(&cpu, 26)), 0x20);
    EXPECT_EQ(gte_read_data(&cpu, 19), 0x110u);

    GTERenderView view{1, 2, 3};
    gte_render_view_set(&view);
    GTERenderPose back{};
    gte_render_pose_get(&back);
    EXPECT_EQ(back.view[2], 3);
    GTERenderView vback{};
    gte_render_view_get(&vback);
    EXPECT_EQ(vback.y, 2);
}

TEST_F(GteLayers, RenderPoseProjection) {
    GTERenderPose pose{};
    pose.projective = 1;
    pose.fx = 0x200;
    pose.fy = 0x100;
    pose.ox = 10 << 16;
    gte_render_pose_set(&pose);
    gte_write_ctrl(&cpu, 24, 100 << 16);
    // X = OFX + ox + IR1 * fx / SZ3 = 100 + 10 + (0x40 * 0x200 / 0x100) / 65536 px.
    gte_write_data(&cpu, 0, xy(0x40, 0x40));
    gte_write_data(&cpu, 1, 0x100);
    gte_write_ctrl(&cpu, 26, 0x100);
    psx_hle_gte_execute(&cpu, 0x01 | SF);
    EXPECT_EQ(static_cast<int16_t>(gte_read_data(&cpu, 14)), 110);
    pose.fx = 0x1000000;  // 256 px per unit of IR1/SZ3
    pose.href = 0x200;  // times h / href = 1/2
    gte_render_pose_set(&pose);
    psx_hle_gte_execute(&cpu, 0x01 | SF);
    EXPECT_EQ(static_cast<int16_t>(gte_read_data(&cpu, 14)), 110 + 0x40 * 256 / 0x100 / 2);
}

TEST_F(GteLayers, PoseRotationReplacesTheSums) {
    GTERenderPose pose{};
    pose.projective = 1;
    pose.size = 1;
    // The integer rotation: (m * sums) >> 12, plus the view in TR units.
    const int32_t m[9] = {0x800, 0, 0, 0, 0x1000, 0, 0, 0, -0x1000};
    std::copy(m, m + 9, pose.rotation);
    pose.view[0] = 2;
    gte_render_pose_set(&pose);
    int64_t s2[3] = {0x3000, -5, 0x1000};
    PSXMorvek::GTE::detail::layer_pose_replace_sums(s2);
    EXPECT_EQ(s2[0], 0x1800 + 2 * 0x1000);
    EXPECT_EQ(s2[1], -5);
    EXPECT_EQ(s2[2], -0x1000);
}

TEST_F(GteLayers, PresentationCapture) {
    gte_presentation_capture(1);
    gte_write_ctrl(&cpu, 24, 160 << 16);
    project_x(0x10, 0x100, 0x100);
    const uint32_t sxy = gte_read_data(&cpu, 14);
    GTEPresentationProjection p{};
    ASSERT_EQ(gte_presentation_projection(2, sxy, 0x100, &p), 1);
    EXPECT_DOUBLE_EQ(p.h, 256.0);
    EXPECT_DOUBLE_EQ(p.x_focal, 256.0);
    EXPECT_DOUBLE_EQ(p.ofx, 160.0);
    EXPECT_DOUBLE_EQ(p.near_distance, 128.0);
    EXPECT_EQ(gte_presentation_projection(2, sxy, 0x101, &p), 0);
    EXPECT_EQ(gte_presentation_projection(3, sxy, 0x100, &p), 0);
    gte_presentation_capture(0);
    EXPECT_EQ(gte_presentation_projection(2, sxy, 0x100, &p), 0);
}

TEST_F(GteLayers, PostfxEnableChangesControlOnce) {
    const uint32_t c0 = gte_postfx_projection_enable(1);
    const uint32_t c1 = gte_postfx_projection_enable(1);
    EXPECT_EQ(c1 & 1u, 1u);
    EXPECT_EQ(gte_postfx_projection_enable(1), c1);
    EXPECT_EQ(c1, ((c0 + 2) & ~1u) | 1u);
    GTEPostfxProjection out{};
    project_x(0, 0x100, 0x123);
    ASSERT_EQ(gte_postfx_projection_read(&out), 1);
    EXPECT_EQ(out.h, 0x123u);
    gte_postfx_projection_enable(0);
    EXPECT_EQ(gte_postfx_projection_read(&out), 0);
}

TEST_F(GteLayers, PostfxPublicationIsConsistentAcrossThreads) {
    gte_postfx_projection_enable(1);
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0}, torn{0};
    std::thread reader([&] {
        GTEPostfxProjection p{};
        while (!stop.load()) {
            if (gte_postfx_projection_read(&p) == 1) {
                reads.fetch_add(1);
                if (p.ofx != static_cast<int32_t>(p.h * 3) || p.ofy != static_cast<int32_t>(p.h * 5)) torn.fetch_add(1);
            }
        }
    });
    for (uint32_t i = 1; i < 20000 || reads.load() < 100; ++i) {
        const uint32_t h = 1 + (i % 0xFFF);
        gte_write_ctrl(&cpu, 24, h * 3);
        gte_write_ctrl(&cpu, 25, h * 5);
        project_x(0, 0x100, h);
        if (i > 10000000) break;
    }
    stop.store(true);
    reader.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(torn.load(), 0);
}

}  // namespace

namespace {

TEST_F(GteLayers, ReplaySandboxMutesTheLayersBookkeepingButNotTheResults) {
    gte_set_display_aspect(16, 9);
    gte_ws_set_suppress(1);
    gte_dome_probe(1, 100);
    gte_presentation_capture(1);
    gte_postfx_projection_enable(1);
    cpu.r[31] = 0x80010008;

    ASSERT_EQ(gte_replay_side_effects_begin(), 1u);
    const int16_t inside_near = project_x(0x100, 899, 899);
    const int16_t inside_far = project_x(0x100, 900, 900);
    const uint32_t sxy = gte_read_data(&cpu, 14);
    gte_replay_side_effects_end();

    // The register results are the console's (plus the squash) either way.
    EXPECT_EQ(inside_near, 0xC0);
    EXPECT_EQ(inside_far, 0x100);
    // Nothing a replay did reaches the statistics, the probe, the capture or
    // the post-effect publication.
    int32_t mn, mx;
    uint32_t n, far;
    gte_ws_get_sz_stats(&mn, &mx, &n, &far);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(far, 0u);
    uint32_t addr[1], hits[1];
    int32_t maxz[1];
    EXPECT_EQ(gte_dome_probe_dump(addr, hits, maxz, 1), 0);
    GTEPresentationProjection p{};
    EXPECT_EQ(gte_presentation_projection(2, sxy, 900, &p), 0);
    GTEPostfxProjection out{};
    EXPECT_EQ(gte_postfx_projection_read(&out), 0);

    // The same vertex outside the sandbox is recorded everywhere.
    EXPECT_EQ(project_x(0x100, 900, 900), inside_far);
    gte_ws_get_sz_stats(&mn, &mx, &n, &far);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(far, 1u);
    EXPECT_EQ(gte_dome_probe_dump(addr, hits, maxz, 1), 1);
    EXPECT_EQ(gte_presentation_projection(2, gte_read_data(&cpu, 14), 900, &p), 1);
    EXPECT_EQ(gte_postfx_projection_read(&out), 1);
}

}  // namespace
