// The clock services devices exactly on their event cycles, whatever the
// sizes of the charges that carry the count there.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "clock_test_device.h"
#include "psx_clock.h"
#include "psx_clock_scale.h"

namespace {

// Clock state is global, so each test starts from a reset clock and leaves one behind.
class ClockEvents : public ::testing::Test {
  protected:
    void SetUp() override { clock_test_reset(); }
    void TearDown() override { clock_test_reset(); }
};

// At 33,868,800 cycles a second, ten seconds hold exactly 600 periods of 564,480, so the last
// event falls on the final cycle.
constexpr uint64_t kTenSeconds = 338688000;  // 10 guest seconds
constexpr uint64_t kPeriod = 564480;  // 60 Hz

// The size is asserted first because the loop indexes up to n. Events are expected at period, 2 *
// period and so on, with no drift allowed.
void expect_periodic(const ClockTestDevice& d, uint64_t period, size_t n) {
    ASSERT_EQ(d.fired.size(), n);
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(d.fired[i], (i + 1) * period) << "event " << i;
    EXPECT_EQ(d.count_mismatches, 0u);
}

TEST_F(ClockEvents, TenGuestSecondsOfInterpreterChargesFire600EventsOnTheirCycles) {
    ClockTestDevice* d = clock_test_device_attach(PSX_CLOCK_SRC_TIMERS);
    // Recording is turned off so that the device does not store every step of a run of several
    // hundred million cycles.
    d->record_advances = false;
    d->set_period(kPeriod);
    std::mt19937 rng(1234);
    std::uniform_int_distribution<uint32_t> step(1, 40);
    uint64_t charged = 0;
    while (charged < kTenSeconds) {
        // The last charge is cut to what is left, so the total is exact. The random sizes make
        // most events fall inside a charge and not at its end.
        uint32_t n = (uint32_t)std::min<uint64_t>(step(rng), kTenSeconds - charged);
        psx_cyc_charge(n);
        charged += n;
    }
    // Commits the last charges if they are still below the batch limit, before the sync brings the
    // device to the end.
    psx_cyc_batch_flush();
    psx_devices_mmio_sync();
    EXPECT_EQ(psx_cycle_count, kTenSeconds);
    EXPECT_EQ(d->advanced_total, kTenSeconds);
    expect_periodic(*d, kPeriod, 600);
}

TEST_F(ClockEvents, TenGuestSecondsOfBlockChargesFire600EventsOnTheirCycles) {
    ClockTestDevice* d = clock_test_device_attach(PSX_CLOCK_SRC_VBLANK);
    d->record_advances = false;
    d->set_period(kPeriod);
    std::mt19937 rng(99);
    std::uniform_int_distribution<uint32_t> step(1, 40);
    uint64_t charged = 0;
    while (charged < kTenSeconds) {
        uint32_t n = (uint32_t)std::min<uint64_t>(step(rng), kTenSeconds - charged);
        // The same run through the block charge, which commits each call and does not gather in
        // the batch.
        psx_cpu_charge(n);
        charged += n;
    }
    psx_devices_mmio_sync();
    EXPECT_EQ(psx_cycle_count, kTenSeconds);
    expect_periodic(*d, kPeriod, 600);
}

// Three devices with irregular events; one re-arms itself after each event
// at a distance drawn from its own generator, so answers change at events.
struct Scenario {
    // The cycles on which each device fired, so that two runs can be compared as whole lists.
    std::vector<uint64_t> timers, cdrom, sio;
};

// Charges total cycles in pieces from next_charge and returns where the events fell. A kind_seed
// of 0 uses psx_cyc_charge alone; another value also mixes the ways of charging and servicing.
Scenario run_scenario(uint64_t total, const std::function<uint32_t()>& next_charge, int kind_seed) {
    // The test runs several scenarios inside one fixture, so each must reset the clock itself.
    clock_test_reset();
    ClockTestDevice* tm = clock_test_device_attach(PSX_CLOCK_SRC_TIMERS);
    ClockTestDevice* cd = clock_test_device_attach(PSX_CLOCK_SRC_CDROM);
    ClockTestDevice* sio = clock_test_device_attach(PSX_CLOCK_SRC_SIO);
    for (ClockTestDevice* d : {tm, cd, sio}) d->record_advances = false;
    tm->set_period(1237);
    // Neighbouring events such as 5, 6, 7 check that a step never swallows two of them.
    cd->one_shots = {5, 6, 7, 40000, 40001, 123457, 999999};
    static std::mt19937 s_rearm;
    // Reseeded on every run, so the n-th re-arm draws the same gap. An event on a wrong cycle
    // would shift all later ones, which makes this device sensitive to a single error.
    s_rearm.seed(7);
    sio->one_shots = {3};
    sio->on_event = [sio](uint64_t at) {
        std::uniform_int_distribution<uint32_t> gap(1, 30000);
        sio->one_shots.push_back(at + gap(s_rearm));
    };

    std::mt19937 kinds(kind_seed);
    std::uniform_int_distribution<int> kind(0, 9);
    uint64_t charged = 0;
    while (charged < total) {
        uint32_t n = (uint32_t)std::min<uint64_t>(next_charge(), total - charged);
        // Of ten equal draws, five batch the charge, two use the block charge, one advances
        // directly, one adds an I/O access after the charge and one services the devices before
        // it.
        switch (kind_seed ? kind(kinds) : 0) {
            case 0:
            case 1:
            case 2:
            case 3:
            case 4: psx_cyc_charge(n); break;
            case 5:
            case 6: psx_cpu_charge(n); break;
            case 7: psx_advance_cycles(n); break;
            case 8:
                psx_cyc_charge(n);
                psx_devices_mmio_sync();
                break;
            default:
                psx_devices_service_to_now_cause(PSX_CLOCK_SERVICE_DMA);
                psx_cyc_charge(n);
                break;
        }
        charged += n;
    }
    psx_devices_mmio_sync();
    EXPECT_EQ(psx_cycle_count, total);
    for (ClockTestDevice* d : {tm, cd, sio}) {
        EXPECT_EQ(d->position, total);
        EXPECT_EQ(d->count_mismatches, 0u);
    }
    return Scenario{tm->fired, cd->fired, sio->fired};
}

TEST_F(ClockEvents, RandomChargeSequencesFireOnTheSameCyclesAsSingleCycleSteps) {
    constexpr uint64_t kTotal = 1500000;
    // The reference run moves one cycle at a time. 1,500,000 / 1237 gives 1212 whole timer
    // periods.
    Scenario single = run_scenario(
        kTotal, [] { return 1u; }, 0);
    ASSERT_EQ(single.timers.size(), kTotal / 1237);
    for (size_t i = 0; i < single.timers.size(); ++i) ASSERT_EQ(single.timers[i], (i + 1) * 1237);
    EXPECT_EQ(single.cdrom, (std::vector<uint64_t>{5, 6, 7, 40000, 40001, 123457, 999999}));
    // Guards against comparing nearly empty lists; gaps average about 15,000 cycles, so about 100
    // events are likely.
    EXPECT_GT(single.sio.size(), 50u);

    for (int seed = 1; seed <= 4; ++seed) {
        std::mt19937 rng(seed);
        // The largest charge is 40, 80, 120 and then 5000 cycles. In the last run one charge can
        // span several timer periods of 1237.
        uint32_t hi = seed == 4 ? 5000 : 40 * seed;
        std::uniform_int_distribution<uint32_t> step(1, hi);
        Scenario random = run_scenario(
            kTotal, [&] { return step(rng); }, seed);
        EXPECT_EQ(random.timers, single.timers) << "seed " << seed;
        EXPECT_EQ(random.cdrom, single.cdrom) << "seed " << seed;
        EXPECT_EQ(random.sio, single.sio) << "seed " << seed;
    }
}

TEST_F(ClockEvents, ScaleFourCommitsAQuarterWhileDevicesKeepRealTime) {
    psx_guest_cycle_scale_set(4);
    // One quarter in 16.16 fixed point is 65536 / 4 = 16384.
    ASSERT_EQ(g_psx_gcs_recip_q16, 16384u);
    ClockTestDevice* d = clock_test_device_attach(PSX_CLOCK_SRC_VBLANK);
    d->record_advances = false;
    d->set_period(100000);
    std::mt19937 rng(5);
    std::uniform_int_distribution<uint32_t> step(1, 40);
    uint64_t charged = 0;
    int i = 0;
    while (charged < 4000000) {
        uint32_t n = (uint32_t)std::min<uint64_t>(step(rng), 4000000 - charged);
        // Alternates both charging paths, which must share one carried fraction; 4,000,000 / 4
        // then comes out at exactly 1,000,000, and ten periods of 100,000 fit.
        if (++i & 1) psx_cpu_charge(n);
        else psx_cyc_charge(n);
        charged += n;
    }
    psx_devices_mmio_sync();
    EXPECT_EQ(psx_cycle_count, 1000000u);  // exact: the fraction carries
    EXPECT_EQ(g_psx_gcs_frac, 0u);
    EXPECT_EQ(d->advanced_total, 1000000u);
    expect_periodic(*d, 100000, 10);
}

TEST_F(ClockEvents, ScaledChargesCanPassThroughTheBatch) {
    psx_guest_cycle_scale_set(4);
    g_psx_gcs_batch = 1;
    ClockTestDevice* d = clock_test_device_attach(PSX_CLOCK_SRC_VBLANK);
    d->answer = [](uint32_t) { return 1000u; };
    psx_devices_mmio_sync();
    psx_cyc_charge(40);  // 10 cycles, batched
    EXPECT_EQ(psx_cycle_count, 0u);
    EXPECT_EQ(g_psx_cyc_batch, 10u);
    g_psx_gcs_batch = 0;
    // With the batch switched off, the scaled 10 cycles commit directly and take the 10 already
    // waiting with them.
    psx_cyc_charge(40);  // 10 more, folded and committed
    EXPECT_EQ(psx_cycle_count, 20u);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
}

}  // namespace
