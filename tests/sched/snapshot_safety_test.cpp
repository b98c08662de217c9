// Where a snapshot may be taken: the safe-point site kinds, the resume PC
// checks and the host-call depth (which never goes below zero).
#include <gtest/gtest.h>

#include "psx_dispatch.h"
#include "psx_interp.h"
#include "psx_irq_delivery.h"

namespace {

// Drives the snapshot safety check with values written straight into the interpreter and
// dispatcher globals. The fixture links the interrupt delivery code to fields of g_dirty_ram, so a
// table row can set a site kind, a latched PC and the nesting depths and then ask whether a
// snapshot at a given PC is allowed. The second test works the host-call counter through its
// begin, end and depth calls. This state is global to the process, so it is cleared both before
// and after a test.
struct SnapshotSafety : ::testing::Test {
    void SetUp() override {
        // Static storage keeps the link alive after SetUp returns, so the pointer handed over
        // below stays valid while the test body runs.
        static const PsxIrqInterpLink link = {
            .safe_resume_pc = &g_dirty_ram.safe_resume_pc,
            .resume_site_kind = &g_dirty_ram.pump_site,
            .dirty_interp_active = &g_dirty_ram.interp_active,
            .exec_phase = &g_dirty_ram.exec_phase,
            .ld_delay_flush = dirty_ram_ld_delay_flush,
        };
        psx_irq_set_interp_link(&link);
        psx_snapshot_host_call_reset();
        g_psx_dispatch_depth = 0;
        g_psx_call_unit_depth = 0;
    }
    void TearDown() override {
        g_dirty_ram.safe_resume_pc = 0;
        g_dirty_ram.pump_site = 0;
        psx_snapshot_host_call_reset();
        g_psx_dispatch_depth = 0;
        g_psx_call_unit_depth = 0;
    }
};

TEST_F(SnapshotSafety, SiteKindsAndResumePc) {
    struct Row {
        const char* name;
        uint32_t kind, safe_pc, pc;
        int32_t dispatch_depth;
        uint32_t call_units, host_calls;
        int expected;
    };
    // From "another PC" down to the call unit row, the rows spoil one condition of the accepted
    // kind 1 row. The segment row passes because 0x80010000 and 0x00010000 differ only in their
    // top bits.
    const Row rows[] = {
        {"no site: anywhere", 0, 0, 0, 0, 0, 0, 1},
        {"no site, nested dispatch", 0, 0, 0x80010000u, 3, 0, 0, 1},
        {"kind 1 at its PC", 1, 0x80010000u, 0x80010000u, 0, 0, 0, 1},
        {"kind 2", 2, 0x80010000u, 0x80010000u, 0, 0, 0, 1},
        {"kind 3", 3, 0x80010000u, 0x80010000u, 0, 0, 0, 1},
        {"kind 4", 4, 0x80010000u, 0x80010000u, 0, 0, 0, 1},
        {"kind 5 is never safe", 5, 0x80010000u, 0x80010000u, 0, 0, 0, 0},
        {"kind 6", 6, 0x80010000u, 0x80010000u, 0, 0, 0, 1},
        {"kind 7 is never safe", 7, 0x80010000u, 0x80010000u, 0, 0, 0, 0},
        {"same PC through another segment", 1, 0x80010000u, 0x00010000u, 0, 0, 0, 1},
        {"another PC", 1, 0x80010000u, 0x80010004u, 0, 0, 0, 0},
        {"no latched PC", 1, 0, 0x80010000u, 0, 0, 0, 0},
        {"PC zero", 1, 0x80010000u, 0, 0, 0, 0, 0},
        {"misaligned PC", 1, 0x80010002u, 0x80010002u, 0, 0, 0, 0},
        {"nested dispatch", 1, 0x80010000u, 0x80010000u, 2, 0, 0, 0},
        {"inside an overlay call unit", 1, 0x80010000u, 0x80010000u, 0, 1, 0, 0},
        {"inside a host call, even without a site", 0, 0, 0x80010000u, 0, 0, 1, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        g_dirty_ram.pump_site = r.kind;
        g_dirty_ram.safe_resume_pc = r.safe_pc;
        g_psx_dispatch_depth = r.dispatch_depth;
        g_psx_call_unit_depth = r.call_units;
        psx_snapshot_host_call_restore(r.host_calls);
        EXPECT_EQ(psx_irq_resume_context_snapshot_safe_at(r.pc), r.expected);
    }
}

TEST_F(SnapshotSafety, HostCallDepthHasAFloorOfZero) {
    psx_snapshot_host_call_begin();
    EXPECT_EQ(psx_snapshot_host_call_depth(), 1u);
    psx_snapshot_host_call_end();
    psx_snapshot_host_call_end();  // one end too many
    EXPECT_EQ(psx_snapshot_host_call_depth(), 0u);
    EXPECT_EQ(psx_irq_resume_context_snapshot_safe_at(0), 1);
    // The surplus end must leave no debt. If the counter had gone below zero, this begin would
    // only bring it back to 0, and a running host call would look like none.
    psx_snapshot_host_call_begin();
    EXPECT_EQ(psx_snapshot_host_call_depth(), 1u);  // not wrapped round
}

}  // namespace
