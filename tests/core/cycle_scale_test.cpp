/*
 * Exercises the divisor that reduces the cycles charged for instructions. It is kept as a 16.16
 * reciprocal, and the part of a cycle that a charge leaves over waits in a shared fraction for the
 * next charge. The configured divisor is in force only while its gate is open, either a mod gate
 * or RAM predicates evaluated at vblank; a closed gate means 1. The later tests follow the same
 * state through a snapshot, a clock freeze and start-up configuration.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "clock_test_device.h"
#include "psx_clock.h"
#include "psx_clock_scale.h"
#include "psx_host_options.h"

namespace {

class CycleScale : public ::testing::Test {
  protected:
    // The counts expected below are absolute, so a test has to begin at cycle 0 with no divisor,
    // gate or fraction left over. The second reset does the same for whatever test runs next.
    void SetUp() override { clock_test_reset(); }
    void TearDown() override { clock_test_reset(); }
};

// The fixture does not clear this buffer, so a test that relies on its contents has to fill it
// first.
uint8_t g_ram[64];
uint32_t ram_reads;
// Assembles the value low byte first and wraps addresses modulo 64: 0x80000008 reads g_ram[8],
// 0x00010000 reads g_ram[0]. The call counter reveals how many predicates a vblank evaluated.
uint32_t read_ram(uint32_t address, uint32_t size) {
    ++ram_reads;
    uint32_t v = 0;
    for (uint32_t i = 0; i < size; ++i) v |= (uint32_t)g_ram[(address + i) % sizeof g_ram] << (8 * i);
    return v;
}

TEST_F(CycleScale, FactorIsTheRoundedReciprocal) {
    const struct {
        uint32_t d, q16;
    } rows[] = {
        {0, 0x10000}, {1, 0x10000}, {2, 32768}, {3, 21845}, {4, 16384},
        {5, 13107},   {6, 10923},   {7, 9362},  {10, 6554}, {64, 1024},
    };
    for (auto r : rows) EXPECT_EQ(psx_guest_cycle_scale_factor(r.d), r.q16) << r.d;
}

TEST_F(CycleScale, DivisorIsClamped) {
    psx_guest_cycle_scale_set(0);
    EXPECT_EQ(psx_guest_cycle_scale_config(), 1u);
    EXPECT_EQ(g_psx_gcs_recip_q16, 0x10000u);
    // The reciprocal has to follow the clamped divisor, not the requested one: 65536 / 64 is 1024.
    psx_guest_cycle_scale_set(100);
    EXPECT_EQ(psx_guest_cycle_scale_config(), 64u);
    EXPECT_EQ(psx_guest_cycle_scale(), 64u);
    EXPECT_EQ(g_psx_gcs_recip_q16, 1024u);
}

TEST_F(CycleScale, FractionCarriesAcrossCharges) {
    psx_guest_cycle_scale_set(4);
    // 10 * 16384 is 0x28000: two whole cycles, with 0x8000 left over. The second charge adds that
    // half to another 0x28000 and gets 0x30000, so three cycles are counted and nothing remains.
    psx_cpu_charge(10);
    EXPECT_EQ(psx_cycle_count, 2u);
    EXPECT_EQ(g_psx_gcs_frac, 0x8000u);
    psx_cpu_charge(10);
    EXPECT_EQ(psx_cycle_count, 5u);
    EXPECT_EQ(g_psx_gcs_frac, 0u);

    psx_guest_cycle_scale_set(3);
    EXPECT_EQ(g_psx_gcs_frac, 0u);
    // 3 * 21845 is 65535, one unit short of a cycle because the reciprocal was rounded down. The
    // fourth charge takes the sum to 0x15554, and only then does the count move.
    psx_cpu_charge(1);
    psx_cpu_charge(1);
    psx_cpu_charge(1);
    EXPECT_EQ(psx_cycle_count, 5u);
    EXPECT_EQ(g_psx_gcs_frac, 0xFFFFu);
    psx_cpu_charge(1);
    EXPECT_EQ(psx_cycle_count, 6u);
}

TEST_F(CycleScale, ModGateHoldsTheScaleAtOneUntilOpened) {
    psx_guest_cycle_scale_set_gated(1);
    // The 4 is remembered behind the closed gate, so opening it later needs no second call to set
    // the divisor.
    psx_guest_cycle_scale_set(4);
    EXPECT_EQ(psx_guest_cycle_scale(), 1u);
    EXPECT_EQ(g_psx_gcs_recip_q16, 0x10000u);
    psx_mod_set_guest_cycle_scale_gate(1);
    EXPECT_EQ(psx_guest_cycle_scale(), 4u);
    EXPECT_EQ(psx_mod_guest_cycle_scale(), 4u);
    psx_mod_set_guest_cycle_scale_gate(0);
    EXPECT_EQ(psx_guest_cycle_scale(), 1u);
}

TEST_F(CycleScale, GateFlagChangeWithoutScaleChangeKeepsTheFraction) {
    psx_guest_cycle_scale_set(4);
    psx_cpu_charge(10);
    ASSERT_EQ(g_psx_gcs_frac, 0x8000u);
    psx_guest_cycle_scale_gate_open(1);  // not gated: divisor stays 4
    EXPECT_EQ(g_psx_gcs_frac, 0x8000u);
    psx_guest_cycle_scale_set_gated(1);  // gate open: still 4
    EXPECT_EQ(g_psx_gcs_frac, 0x8000u);
    psx_guest_cycle_scale_gate_open(0);  // closes: 1, fraction dropped
    EXPECT_EQ(g_psx_gcs_frac, 0u);
}

TEST_F(CycleScale, RamPredicatesAreValidatedAndNormalised) {
    EXPECT_EQ(psx_guest_cycle_scale_ram_gate_add(0x80010002, 4, 1, 1), 0);  // misaligned
    EXPECT_EQ(psx_guest_cycle_scale_ram_gate_add(0x1F800000, 4, 1, 1), 0);  // scratchpad
    EXPECT_EQ(psx_guest_cycle_scale_ram_gate_add(0x00010000, 3, 1, 1), 0);  // size
    EXPECT_EQ(psx_guest_cycle_scale_ram_gate_add(0x00800000, 1, 1, 1), 0);  // past 8 MiB
    EXPECT_EQ(psx_guest_cycle_scale_ram_gate_add(0xA0010000, 2, 0xFFFF, 0x1234), 1);
    // Mask and value are cut to the width of the predicate: 0x1FF becomes 0xFF and 0x1F3 becomes
    // 0xF3. Uncut, no single byte could ever match and the scale would stay closed.
    EXPECT_EQ(psx_guest_cycle_scale_ram_gate_add(0x00000005, 1, 0x1FF, 0x1F3), 1);
    // Six more fill the table of eight. With mask 0 and value 0 they hold for any RAM contents, so
    // the result below depends on the first two.
    for (int i = 2; i < 8; ++i) EXPECT_EQ(psx_guest_cycle_scale_ram_gate_add(0x100 + 4 * i, 4, 0, 0), 1);
    EXPECT_EQ(psx_guest_cycle_scale_ram_gate_add(0x200, 4, 0, 0), 0);  // ninth

    // The stored forms show in evaluation: physical 0x00010000, mask 0xFF / value 0xF3.
    std::memset(g_ram, 0, sizeof g_ram);
    psx_guest_cycle_scale_set(2);
    psx_guest_cycle_scale_set_ram_reader(read_ram);
    g_ram[0x10000 % sizeof g_ram] = 0x34;
    g_ram[(0x10000 + 1) % sizeof g_ram] = 0x12;
    g_ram[5] = 0xF3;
    psx_guest_cycle_scale_vblank();
    EXPECT_EQ(psx_guest_cycle_scale(), 2u);
}

TEST_F(CycleScale, RamGatesOpenAtVblankAndStopAtTheFirstFalsePredicate) {
    std::memset(g_ram, 0, sizeof g_ram);
    psx_guest_cycle_scale_set(4);
    psx_cpu_charge(10);
    ASSERT_EQ(g_psx_gcs_frac, 0x8000u);
    ASSERT_EQ(psx_guest_cycle_scale_ram_gate_add(0x10, 1, 0xFF, 0x01), 1);
    // A new predicate closes the scale at once.
    EXPECT_EQ(psx_guest_cycle_scale(), 1u);
    EXPECT_EQ(g_psx_gcs_frac, 0u);
    // This one already holds on zeroed RAM, so the first predicate alone keeps the scale closed.
    ASSERT_EQ(psx_guest_cycle_scale_ram_gate_add(0x14, 4, 0xFFFFFFFF, 0), 1);

    psx_guest_cycle_scale_vblank();  // no reader: nothing happens
    EXPECT_EQ(psx_guest_cycle_scale(), 1u);

    psx_guest_cycle_scale_set_ram_reader(read_ram);
    ram_reads = 0;
    psx_guest_cycle_scale_vblank();  // first false: second not read
    EXPECT_EQ(ram_reads, 1u);
    EXPECT_EQ(psx_guest_cycle_scale(), 1u);

    // Now both predicates are read and both hold, which takes the counter from 1 to 3.
    g_ram[0x10] = 0x01;
    psx_guest_cycle_scale_vblank();
    EXPECT_EQ(ram_reads, 3u);
    EXPECT_EQ(psx_guest_cycle_scale(), 4u);

    psx_guest_cycle_scale_ram_gate_clear();  // no predicates: gates do not apply
    EXPECT_EQ(psx_guest_cycle_scale(), 4u);
}

TEST_F(CycleScale, SnapshotAndRestore) {
    psx_guest_cycle_scale_set_gated(1);
    psx_guest_cycle_scale_set(3);
    psx_guest_cycle_scale_gate_open(1);
    // One cycle at divisor 3 leaves 21845, or 0x5555, the blob's first little-endian word. The
    // next word is the gate flag. The divisor itself is not stored, so a restore combines the flag
    // with the configured 3.
    psx_cpu_charge(1);
    uint8_t blob[12];
    psx_guest_cycle_scale_snapshot(blob);
    const uint8_t expect[12] = {0x55, 0x55, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(blob, expect, 12), 0);

    // Fraction 0x12345 restored with the gate open: divisor 3, fraction 0x2345.
    const uint8_t in_open[12] = {0x45, 0x23, 0x01, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    psx_guest_cycle_scale_gate_open(0);
    psx_guest_cycle_scale_restore(in_open);
    EXPECT_EQ(psx_guest_cycle_scale(), 3u);
    EXPECT_EQ(g_psx_gcs_recip_q16, 21845u);
    EXPECT_EQ(g_psx_gcs_frac, 0x2345u);

    // Restored with the gate closed: divisor 1, fraction 0.
    const uint8_t in_closed[12] = {0x45, 0x23, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    psx_guest_cycle_scale_restore(in_closed);
    EXPECT_EQ(psx_guest_cycle_scale(), 1u);
    EXPECT_EQ(g_psx_gcs_frac, 0u);
}

TEST_F(CycleScale, FreezeEndRestoresTheScaleState) {
    psx_guest_cycle_scale_set_gated(1);
    psx_guest_cycle_scale_set(4);
    psx_guest_cycle_scale_gate_open(1);
    psx_cpu_charge(10);
    PsxClockSaveRecord rec;
    ASSERT_EQ(psx_cycle_freeze_begin(&rec, 0, nullptr), 1);
    EXPECT_EQ(rec.gcs_frac, 0x8000u);
    EXPECT_EQ(rec.gcs_mod_open, 1u);
    // Nothing done inside the freeze may survive it: closing the gate drops the fraction, and 100
    // cycles then pass unscaled.
    psx_guest_cycle_scale_gate_open(0);
    psx_cpu_charge(100);
    psx_cycle_freeze_end(&rec);
    EXPECT_EQ(psx_guest_cycle_scale(), 4u);
    EXPECT_EQ(g_psx_gcs_frac, 0x8000u);
    EXPECT_EQ(psx_cycle_count, 2u);
}

}  // namespace

namespace {

TEST_F(CycleScale, StartUpConfigurationAppliesTheTimingTable) {
    std::memset(g_ram, 0, sizeof g_ram);
    g_ram[8] = 0x40;
    // The first predicate holds because 0x40 & 0xF0 is 0x40. The second is a word at an odd
    // address; it is refused and counted in the return value, while the rest of the configuration
    // still applies.
    const PsxGcsRamGateCfg gates[] = {{0x80000008, 1, 0xF0, 0x40}, {0x80000009, 4, 1, 1}};
    PsxGcsConfig cfg{};
    cfg.guest_cycle_scale = 3;
    cfg.guest_cycle_scale_gated = 0;
    cfg.guest_cycle_scale_batch = 1;
    cfg.gates = gates;
    cfg.gate_count = 2;
    cfg.ram_reader = read_ram;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(psx_guest_cycle_scale_configure(&cfg), 1u);  // the misaligned one
    std::string err = ::testing::internal::GetCapturedStderr();
    // With either host option set, the configured values need not be the ones in force, so they
    // are checked only without them.
    if (!psx_host_option("PSX_GUEST_CYCLE_SCALE") && !psx_host_option("PSX_GCS_BATCH")) {
        EXPECT_EQ(psx_guest_cycle_scale_config(), 3u);
        EXPECT_EQ(g_psx_gcs_batch, 1);
        EXPECT_NE(err.find("[timing] guest_cycle_scale 3, RAM gate (instructions charge 1/3 of their guest "
                           "cycles; VBlank/timers/CD/SPU/DMA unchanged)\n"),
                  std::string::npos)
            << err;
        EXPECT_EQ(psx_guest_cycle_scale(), 1u);  // closed until the first vblank
        psx_guest_cycle_scale_vblank();
        EXPECT_EQ(psx_guest_cycle_scale(), 3u);
    }
}

}  // namespace
