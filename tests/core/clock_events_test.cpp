// The clock services devices exactly on their event cycles, whatever the
// sizes of the charges that carry the count there.
#include <gtest/gtest.h>

#include <random>

#include "clock_test_device.h"
#include "psx_clock.h"

namespace {

class ClockEvents : public ::testing::Test {
protected:
    void SetUp() override { clock_test_reset(); }
    void TearDown() override { clock_test_reset(); }
};

constexpr uint64_t kTenSeconds = 338688000;  // 10 guest seconds
constexpr uint64_t kPeriod = 564480;         // 60 Hz

void expect_periodic(const ClockTestDevice& d, uint64_t period, size_t n)
{
    ASSERT_EQ(d.fired.size(), n);
    for (size_t i = 0; i < n; ++i)
        ASSERT_EQ(d.fired[i], (i + 1) * period) << "event " << i;
    EXPECT_EQ(d.count_mismatches, 0u);
}

TEST_F(ClockEvents, TenGuestSecondsOfInterpreterChargesFire600EventsOnTheirCycles)
{
    ClockTestDevice* d = clock_test_device_attach(PSX_CLOCK_SRC_TIMERS);
    d->record_advances = false;
    d->set_period(kPeriod);
    std::mt19937 rng(1234);
    std::uniform_int_distribution<uint32_t> step(1, 40);
    uint64_t charged = 0;
    while (charged < kTenSeconds) {
        uint32_t n = (uint32_t)std::min<uint64_t>(step(rng), kTenSeconds - charged);
        psx_cyc_charge(n);
        charged += n;
    }
    psx_cyc_batch_flush();
    psx_devices_mmio_sync();
    EXPECT_EQ(psx_cycle_count, kTenSeconds);
    EXPECT_EQ(d->advanced_total, kTenSeconds);
    expect_periodic(*d, kPeriod, 600);
}

TEST_F(ClockEvents, TenGuestSecondsOfBlockChargesFire600EventsOnTheirCycles)
{
    ClockTestDevice* d = clock_test_device_attach(PSX_CLOCK_SRC_VBLANK);
    d->record_advances = false;
    d->set_period(kPeriod);
    std::mt19937 rng(99);
    std::uniform_int_distribution<uint32_t> step(1, 40);
    uint64_t charged = 0;
    while (charged < kTenSeconds) {
        uint32_t n = (uint32_t)std::min<uint64_t>(step(rng), kTenSeconds - charged);
        psx_cpu_charge(n);
        charged += n;
    }
    psx_devices_mmio_sync();
    EXPECT_EQ(psx_cycle_count, kTenSeconds);
    expect_periodic(*d, kPeriod, 600);
}

}  // namespace
