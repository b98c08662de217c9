// The dispatcher's resolution order, vector stubs, key mapping, return test
// and bails, driven by BIOS rows that are host functions.
#include <cstdlib>

#include "dispatch_env.h"
#include "psx_debug_traces.h"
#include "psx_host_options.h"

namespace {

std::vector<uint32_t> g_trail;
CPUState* g_ctx = nullptr;

// Row behaviours (key → what the "translated" function does).
void row_end(CPUState* c) {
    g_trail.push_back(0xE0);
    c->pc = 0;
}
void row_note_r8(CPUState* c) {
    g_trail.push_back(c->r[8]);
    c->pc = 0;
}
void row_return(CPUState* c) {
    g_trail.push_back(0x1);
    c->pc = c->r[31];
}
// Moves the stack to the scratchpad and returns.
void row_return_on_scratch(CPUState* c) {
    c->r[29] = 0x1F800300u;
    c->pc = c->r[31];
}
// Abandons its call: pc 0 with a different stack pointer.
void row_abandon(CPUState* c) {
    g_trail.push_back(0xAB);
    c->r[29] -= 64;
    c->pc = 0;
}
// Calls row_abandon as a subroutine, then leaves whatever pc it got.
void row_calls_abandoner(CPUState* c) {
    g_trail.push_back(0xCA);
    c->r[31] = 0xBFC00400u;  // where the outer run continues after the bail
    psx_dispatch_call(c, 0xBFC00300u, 0xBFC00400u);
    g_trail.push_back(g_psx_call_bail ? 0xB1 : 0xB0);
}

const PsxBiosDispatchEntry k_bios_rows[] = {
    {0x00000548u, 0, row_end},
    {0x000005C4u, 0, row_note_r8},
    {0x1FC00100u, 0, row_end},
    {0x1FC00200u, 0, row_return},
    {0x1FC00280u, 0, row_return_on_scratch},
    {0x1FC00300u, 0, row_abandon},
    {0x1FC00380u, 0, row_calls_abandoner},
    {0x1FC00400u, 0, row_end},
};

PsxGeneratedTables bios_tables(uint32_t count) {
    PsxGeneratedTables t = {};
    t.bios_dispatch = k_bios_rows;
    t.bios_dispatch_count = count;
    // Copy maps of the OpenBIOS image layout.
    t.kernel_ram_lo = 0x500;
    t.kernel_ram_hi = 0x4BA0;
    t.kernel_rom_lo = 0x1FC1E4D4;
    t.shell_ram_lo = 0x30000;
    t.shell_ram_hi = 0x43D44;
    t.shell_rom_lo = 0x1FC0A500;
    return t;
}

class DispatcherTest : public DispatchEnv {
  protected:
    PsxGeneratedTables tables;
    void SetUp() override {
        DispatchEnv::SetUp();
        tables = bios_tables(sizeof k_bios_rows / sizeof k_bios_rows[0]);
        psx_generated_tables_install(&tables);
        g_trail.clear();
        g_ctx = &ctx;
        psx_host_option_set("PSX_FAIL_FAST_UNKNOWN_DISPATCH", "0");
        ctx.r[29] = 0x801FFF00u;
    }
    void TearDown() override {
        psx_host_option_set("PSX_FAIL_FAST_UNKNOWN_DISPATCH", nullptr);
        DispatchEnv::TearDown();
    }
};

}  // namespace

TEST_F(DispatcherTest, RomRowsRunAndOtherSegmentsAreRecorded) {
    uint64_t hits = g_dispatch_static_hits, misses = g_segment_miss_seq;
    psx_dispatch(&ctx, 0xBFC00100u);  // the expected KSEG1 form
    EXPECT_EQ(g_trail, std::vector<uint32_t>{0xE0});
    EXPECT_EQ(g_dispatch_static_hits, hits + 1);
    EXPECT_EQ(g_segment_miss_seq, misses);
    EXPECT_EQ(g_debug_current_func_addr, 0x1FC00100u);

    psx_dispatch(&ctx, 0x9FC00100u);  // KSEG0 view of ROM code
    EXPECT_EQ(g_segment_miss_seq, misses + 1);
    EXPECT_EQ(g_segment_miss_ring[misses & 4095].expected, 0xBFC00100u);
}

TEST_F(DispatcherTest, SearchStaysWithinTheTablesOwnCount) {
    // A table shorter than the rows behind its pointer: keys past the count
    // are not found (and nothing past it is read).
    tables.bios_dispatch_count = 2;
    psx_dispatch(&ctx, 0xBFC00100u);
    EXPECT_TRUE(g_trail.empty());
    tables.bios_dispatch_count = 0;
    psx_dispatch(&ctx, 0x800005C4u);
    EXPECT_TRUE(g_trail.empty());
}

TEST_F(DispatcherTest, KernelRomAddressesMapToTheirRamKeyAndNeedBlessing) {
    // 0xBFC1E51C is the ROM image of kernel code at 0x548. With no kernel
    // body blessed the row is not run and the target goes to the unknown path.
    uint64_t unknown = g_unknown_dispatch_seq;
    psx_dispatch(&ctx, 0xBFC1E51Cu);
    EXPECT_TRUE(g_trail.empty());
    EXPECT_EQ(g_unknown_dispatch_seq, unknown + 1);
    EXPECT_EQ(g_unknown_dispatch_ring[unknown & 65535].phys, 0x548u);
}

TEST_F(DispatcherTest, ShortVectorStubIsEmulated) {
    tables.kernel_ram_lo = tables.kernel_ram_hi = 0;  // 0x5C4 as plain RAM code
    poke(0xA0, 0x240805C4u);  // ADDIU t0, zero, 0x5C4
    poke(0xA4, 0x01000008u);  // JR t0
    poke(0xA8, 0);
    poke(0xAC, 0);
    uint64_t c0 = psx_get_cycle_count();
    psx_dispatch(&ctx, 0xA0);
    EXPECT_EQ(g_trail, std::vector<uint32_t>{0x5C4});  // ran at 0x5C4 with r8 set
    EXPECT_EQ(ctx.r[8], 0x5C4u);
    EXPECT_EQ(psx_get_cycle_count() - c0, 3u);
}

TEST_F(DispatcherTest, LongVectorStubIsEmulated) {
    tables.kernel_ram_lo = tables.kernel_ram_hi = 0;  // 0x5C4 as plain RAM code
    poke(0xB0, 0x3C080000u);  // LUI t0, 0
    poke(0xB4, 0x250805C4u);  // ADDIU t0, t0, 0x5C4
    poke(0xB8, 0x01000008u);  // JR t0
    poke(0xBC, 0);
    uint64_t c0 = psx_get_cycle_count();
    psx_dispatch(&ctx, 0xB0);
    EXPECT_EQ(g_trail, std::vector<uint32_t>{0x5C4});
    EXPECT_EQ(psx_get_cycle_count() - c0, 4u);
}

namespace {
int g_override_calls = 0;
int override_seen(CPUState* c) {
    ++g_override_calls;
    c->r[31] = 0xBFC00100u;  // continue at a row that ends the run
    return 1;
}
}  // namespace

TEST_F(DispatcherTest, StubWithAnotherShapeGoesOnToOverrides) {
    poke(0xA0, 0x240805C4u);
    poke(0xA4, 0x01000008u);
    poke(0xA8, 0);
    poke(0xAC, 0x12345678u);  // fourth word not zero
    g_override_calls = 0;
    ASSERT_EQ(func_override_add("stub", 0xA0, override_seen, 0), 0);
    func_override_install();
    uint64_t c0 = psx_get_cycle_count();
    psx_dispatch(&ctx, 0xA0);
    EXPECT_EQ(g_override_calls, 1);
    EXPECT_EQ(g_trail, std::vector<uint32_t>{0xE0});
    EXPECT_EQ(psx_get_cycle_count() - c0, 0u);
}

TEST_F(DispatcherTest, DispatchCallReturnsAtItsFrameOnly) {
    ctx.r[31] = 0x80000F00u;
    psx_dispatch_call(&ctx, 0xBFC00200u, 0x80000F00u);
    EXPECT_EQ(ctx.pc, 0u);
    EXPECT_EQ(g_trail, std::vector<uint32_t>{0x1});

    // A stack moved to the scratchpad still returns when r31 is the return.
    ctx.r[29] = 0x801FFF00u;
    ctx.r[31] = 0x80000F00u;
    psx_dispatch_call(&ctx, 0xBFC00280u, 0x80000F00u);
    EXPECT_EQ(ctx.pc, 0u);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
}

TEST_F(DispatcherTest, NestedBailIsFlattenedByTheOutermostRun) {
    uint64_t first = g_psx_bail_first, flat = g_psx_bail_flattened;
    psx_dispatch(&ctx, 0xBFC00380u);
    // The nested call bailed (flag seen set by the caller), the outermost run
    // cleared it and continued at r31.
    EXPECT_EQ(g_trail, (std::vector<uint32_t>{0xCA, 0xAB, 0xB1, 0xE0}));
    EXPECT_EQ(g_psx_call_bail, 0);
    EXPECT_EQ(g_psx_bail_first, first + 1);
    EXPECT_EQ(g_psx_bail_flattened, flat + 1);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
}

TEST_F(DispatcherTest, OutermostRunEndsWithOneInterruptCheck) {
    uint64_t entries0;
    psx_interrupt_check_path_diag(&entries0, nullptr, nullptr, nullptr, nullptr, nullptr);
    psx_dispatch(&ctx, 0xBFC00100u);
    uint64_t entries1;
    psx_interrupt_check_path_diag(&entries1, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(entries1 - entries0, 1u);
}

TEST_F(DispatcherTest, NothingActiveDispatchesNothing) {
    psx_bios_registry_reset_for_tests();
    psx_dispatch(&ctx, 0xBFC00100u);
    psx_dispatch_call(&ctx, 0xBFC00100u, 0x80000F00u);
    EXPECT_TRUE(g_trail.empty());
}

namespace {
void row_abandon_to_nowhere(CPUState* c) {
    c->r[29] -= 64;
    c->r[31] = 0;
    c->pc = 0;
}
}  // namespace

TEST_F(DispatcherTest, AbandonedCallWithNothingAtRaEnds) {
    static const PsxBiosDispatchEntry rows[] = {{0x1FC00300u, 0, row_abandon_to_nowhere}};
    tables.bios_dispatch = rows;
    tables.bios_dispatch_count = 1;
    uint64_t flat = g_psx_bail_flattened;
    ctx.r[31] = 0x80000F00u;
    psx_dispatch_call(&ctx, 0xBFC00300u, 0x80000F00u);
    EXPECT_EQ(ctx.pc, 0u);
    EXPECT_EQ(g_psx_call_bail, 0);
    EXPECT_EQ(g_psx_bail_flattened, flat + 1);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
}

namespace {
// Returns through a clobbered ra to an address nothing can run, away from
// its frame.
void row_return_to_nowhere(CPUState* c) {
    c->r[29] -= 64;
    c->r[31] = 0x1F000000u;  // expansion area: no row, no interpreter
    c->pc = c->r[31];
}
}  // namespace

TEST_F(DispatcherTest, AbandonedCallWhoseRaIsTheDeadTargetEnds) {
    // With fail-fast off the unknown target leaves pc 0; the bail continues at
    // r31, which is that same target: without a stop this spins for ever.
    static const PsxBiosDispatchEntry rows[] = {{0x1FC00300u, 0, row_return_to_nowhere}};
    tables.bios_dispatch = rows;
    tables.bios_dispatch_count = 1;
    uint64_t unknown = g_unknown_dispatch_seq;
    ctx.r[31] = 0x80000F00u;
    psx_dispatch_call(&ctx, 0xBFC00300u, 0x80000F00u);
    EXPECT_EQ(ctx.pc, 0u);
    EXPECT_EQ(g_psx_call_bail, 0);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
    EXPECT_LE(g_unknown_dispatch_seq - unknown, 2u);
}
