// The host table's cycle charge, as compiled code calls it: scaled by the
// guest cycle scale with its fraction carried from call to call, and the
// interpreter's open batch committed first.
#include <gtest/gtest.h>

#include "interp_harness.h"
#include "psx_clock.h"
#include "psx_clock_scale.h"
#include "psx_overlay_loader.h"

TEST(OverlayLoaderHost, TheChargeIsScaledWithItsFractionAndFoldsTheOpenBatch) {
    CPUState ctx;
    ASSERT_TRUE(kvtest::machine_reset(&ctx));
    const PsxOverlayHost* h = overlay_loader_host();
    const struct {
        uint32_t divisor;
        uint32_t batch;  // cycles the interpreter holds open
        uint32_t first, second;  // what charging 3 twice commits to the clock
    } rows[] = {
        {2, 0, 1, 2},  // 0.5: 1.5 then 1.5, the half carried
        {1, 0, 3, 3},
        {1, 5, 8, 3},  // the batch goes with the first charge
        {3, 0, 0, 1},  // a third: 0.99996 carried, then 1.99994
    };
    for (const auto& r : rows) {
        psx_guest_cycle_scale_set(r.divisor);
        g_psx_gcs_frac = 0;
        g_psx_cyc_batch = r.batch;
        g_psx_cyc_batch_limit = r.batch ? 64 : 0;
        const uint64_t c0 = psx_cycle_count;
        h->charge(3);
        const uint64_t c1 = psx_cycle_count;
        h->charge(3);
        const uint64_t c2 = psx_cycle_count;
        EXPECT_EQ(c1 - c0, r.first) << "divisor " << r.divisor << " batch " << r.batch;
        EXPECT_EQ(c2 - c1, r.second) << "divisor " << r.divisor << " batch " << r.batch;
        EXPECT_EQ(g_psx_cyc_batch, 0u);
    }
    psx_guest_cycle_scale_set(1);
}
