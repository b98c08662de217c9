// Projection layers: the field-of-view scale of H.
#include <gtest/gtest.h>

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

}  // namespace
