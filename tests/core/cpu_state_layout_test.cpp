/*
 * Holds CPUState to standard layout and trivial copying, which raw byte copies need.
 */
#include <gtest/gtest.h>
#include <type_traits>

#include "psx_cpu.h"

TEST(CpuStateLayout, IsAPlainRecord) {
    EXPECT_TRUE(std::is_standard_layout_v<CPUState>);
    EXPECT_TRUE(std::is_trivially_copyable_v<CPUState>);
}
