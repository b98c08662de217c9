// Precise slices: an interrupt that falls inside a translated block lands on
// the instruction it falls on when slices are on, at the block's end when
// they are off. The block is a hand translation in the generated-code shape
// with its own dispatch tables; the interrupt is the real vertical blank.
#include "dispatch_env.h"
#include "psx_host_options.h"
#include "psx_interp.h"
#include "psx_irq_events.h"
#include "psx_precise.h"
#include "psx_translated.h"

namespace {

constexpr uint32_t kBlock = 0x80030000u;
constexpr uint32_t kBlockInsns = 200;  // 198 x addiu t0, t0, 1; jr ra; nop
constexpr uint32_t kRet = 0x80000F00u;
constexpr uint32_t kHandler = 0x80000100u;
constexpr uint32_t kEpcOut = 0x80000200u;
constexpr uint32_t kIrqAt = 57;  // the vertical blank is due this many cycles into the block

uint32_t s_due_in = 0;  // 0: leave the vertical blank where it is
uint64_t s_native_runs = 0;

// The vertical blank `cycles` from now: devices brought to the clock, the
// count since the last one set, the clock's deadline recomputed.
void vblank_in(uint32_t cycles) {
    psx_devices_service_to_now();
    interrupts_set_cycles_since_vblank(interrupts_get_cycles_since_vblank() + interrupts_cycles_to_vblank() - cycles);
    psx_devices_recompute_deadline();
}

// The block as the code generator writes a title block: slice test at the
// head, one charge, the work, and the return's flush and poll.
void func_80030000(CPUState* ctx) {
    uint32_t* r = ctx->r;
    ++g_psx_cyc_bb_defer;
    ctx->pc = 0;
    g_psx_last_fn_entry = kBlock;
    if (s_due_in) vblank_in(s_due_in);
    if (g_psx_precise_slice && psx_slice_block_impl(ctx, kBlock, kBlockInsns, 0)) goto leave;
    ++s_native_runs;
    psx_cpu_charge(kBlockInsns);
    r[8] += 198;
    {
        const uint32_t t = r[31];
        psx_cyc_batch_flush();
        psx_check_interrupts_at(ctx, t);
        ctx->pc = t;
    }
leave:
    psx_cyc_bb_defer_end();
}

PSX_TRANSLATED_GAME_SET_CTOR()

const PsxGameCodeRange k_slice_ranges[] = {{kBlock, kBlockInsns * 4}};
const PsxGameDispatchEntry k_slice_rows[] = {{kBlock, 0, 0, 1, func_80030000}, {0, 0, 0, 0, nullptr}};
uint16_t k_slice_index[kBlockInsns] = {1};
uint8_t k_text[kBlockInsns * 4];

const PsxGeneratedTables k_tables = [] {
    PsxGeneratedTables t = {};
    t.game_dispatch = k_slice_rows;
    t.game_dispatch_count = 2;
    t.game_dispatch_index = k_slice_index;
    t.game_index_base = kBlock & 0x1FFFFFFFu;
    t.game_index_count = kBlockInsns;
    t.game_code_ranges = k_slice_ranges;
    t.game_code_range_count = 1;
    t.game_text_base = kBlock & 0x1FFFFFFFu;
    t.game_text_size = kBlockInsns * 4;
    return t;
}();

class PreciseSliceEnv : public DispatchEnv {
  protected:
    void SetUp() override {
        DispatchEnv::SetUp();
        psx_precise_slice_reset_for_tests();
        interp_install();
        g_psx_icache_active = 0;  // one cycle per instruction: the block's charge
        // The block's MIPS text, the same bytes as its translation's image.
        for (uint32_t i = 0; i < kBlockInsns; ++i) {
            const uint32_t w = i < 198 ? 0x25080001u : i == 198 ? 0x03E00008u : 0u;
            std::memcpy(&k_text[4 * i], &w, 4);
            std::memcpy(memory_get_ram_ptr() + (kBlock & 0x1FFFFFu) + 4 * i, &w, 4);
        }
        dirty_ram_register_text_image(kBlock & 0x1FFFFFFFu, k_text, sizeof k_text);
        psx_generated_tables_install(&k_tables);
        // RAM vector (lui/addiu k0 to the handler), and the handler: keep
        // EPC, acknowledge every line, return with jr + rfe.
        const uint32_t vector[] = {0x3C1A8000u, 0x275A0000u | (kHandler & 0xFFFFu), 0x03400008u, 0};
        const uint32_t handler[] = {
            0x3C1B8000u,  // lui k1, 0x8000
            0x401A7000u,  // mfc0 k0, EPC
            0,
            0xAF7A0000u | (kEpcOut & 0xFFFFu),  // sw k0, EPC out(k1)
            0x3C1B1F80u,  // lui k1, 0x1F80
            0xAF601070u,  // sw zero, I_STAT(k1)
            0x401A7000u,  // mfc0 k0, EPC
            0,
            0x03400008u,  // jr k0
            0x42000010u,  // rfe
        };
        for (uint32_t i = 0; i < 4; ++i) poke(0x80000080u + 4 * i, vector[i]);
        for (uint32_t i = 0; i < 10; ++i) poke(kHandler + 4 * i, handler[i]);
        poke(kEpcOut, 0);
        psx_write_word(0x1F801070u, 0);
        psx_write_word(0x1F801074u, 1);  // vertical blank
        ctx.cop0[PSX_COP0_SR] = 0x401u;  // IEc, IM2
        s_due_in = 0;
        s_native_runs = 0;
    }
    void TearDown() override {
        g_psx_precise_slice = 0;
        s_due_in = 0;
        g_psx_icache_active = -1;
        psx_precise_slice_reset_for_tests();
        DispatchEnv::TearDown();
    }

    void call_block() {
        ctx.r[8] = 0;
        ctx.r[29] = 0x801FFF00u;
        ctx.r[31] = kRet;
        psx_dispatch_call(&ctx, kBlock, kRet);
    }
};

}  // namespace

TEST_F(PreciseSliceEnv, InterruptInsideABlockLandsOnItsInstructionOnlyUnderSlices) {
    struct Case {
        const char* name;
        int32_t slices;
        uint32_t epc;
        uint64_t native_runs;
    };
    const Case cases[] = {
        {"precise slices", 1, kBlock + 4 * kIrqAt, 0},
        {"whole blocks", 0, kRet, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        g_psx_precise_slice = c.slices;
        s_due_in = kIrqAt;
        const uint64_t deliveries = g_irq_deliver_count;
        call_block();
        EXPECT_EQ(g_irq_deliver_count - deliveries, 1u);
        EXPECT_EQ(peek(kEpcOut), c.epc);
        EXPECT_EQ(ctx.r[8], 198u);  // the block's work is the same either way
        EXPECT_EQ(s_native_runs, c.native_runs);
        EXPECT_EQ(g_precise_stats.deliveries, c.slices ? 1u : 0u);
        EXPECT_EQ(g_psx_call_bail, 0);
        EXPECT_EQ(g_precise_mode, 0);
        TearDown();
    }
}

TEST_F(PreciseSliceEnv, SliceDecision) {
    struct Case {
        const char* name;
        uint32_t due_in;  // vertical blank from the block head (0: leave it)
        uint32_t sr;
        bool pending;  // an enabled line is raised before the block
        int force;
        int sliced;
        uint32_t resume;  // where compiled code takes over again
    };
    // Delivered before the first instruction, the slice ends at once: the
    // block's own entry is dispatchable. Otherwise it steps to the return.
    const Case cases[] = {
        {"next event far off", 1000, 0x401u, false, 0, 0, 0},
        {"next event inside the block", 5, 0x401u, false, 0, 1, kRet},
        {"pending, interrupts off", 100000, 0x400u, true, 0, 0, 0},
        {"pending, interrupts on", 100000, 0x401u, true, 0, 1, kBlock},
        {"forced", 100000, 0x401u, false, 1, 1, kRet},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_psx_precise_slice = 1;
        psx_write_word(0x1F801070u, 0);
        vblank_in(c.due_in);
        if (c.pending) psx_irq_raise(PSX_IRQ_VBLANK, 0);
        ctx.cop0[PSX_COP0_SR] = c.sr;
        ctx.r[31] = kRet;
        const uint64_t slices = g_precise_stats.slices;
        EXPECT_EQ(psx_slice_block_impl(&ctx, kBlock, 10, c.force), c.sliced);
        EXPECT_EQ(g_precise_stats.slices - slices, (uint64_t)c.sliced);
        if (c.sliced) { EXPECT_EQ(ctx.pc, c.resume); }
    }
    // The margin widens the block: a 10-instruction block with the event 50
    // cycles away slices with a margin of 100; a negative margin counts as 0.
    for (const auto& m : {std::pair<const char*, int>{"100", 1}, {"-100", 0}, {"", 0}}) {
        SCOPED_TRACE(m.first);
        psx_host_option_set("PSX_PRECISE_MARGIN", m.first);
        psx_precise_slice_reset_for_tests();
        g_psx_precise_slice = 1;
        ctx.cop0[PSX_COP0_SR] = 0x401u;
        psx_write_word(0x1F801070u, 0);
        vblank_in(50);
        ctx.r[31] = kRet;
        EXPECT_EQ(psx_slice_block_impl(&ctx, kBlock, 10, 0), m.second);
    }
    psx_host_option_set("PSX_PRECISE_MARGIN", nullptr);
    psx_precise_slice_reset_for_tests();

    // Off: never, whatever is due.
    g_psx_precise_slice = 0;
    vblank_in(1);
    EXPECT_EQ(psx_slice_block_impl(&ctx, kBlock, 10, 1), 0);
}

// A handler that leaves its line raised: the delivery's cooldown holds the
// next one back. A slice that then delivers nothing steps the block instead
// of stopping at its entry, where the dispatcher would enter the same block
// at the same cycle for ever.
TEST_F(PreciseSliceEnv, SliceWhoseInterruptIsHeldBackStepsOn) {
    poke(kHandler + 20, 0);  // no acknowledge
    g_psx_precise_slice = 1;
    vblank_in(100000);
    psx_irq_raise(PSX_IRQ_VBLANK, 0);
    ctx.r[31] = kRet;
    ctx.r[8] = 0;
    EXPECT_EQ(psx_slice_block_impl(&ctx, kBlock, kBlockInsns, 0), 1);
    EXPECT_EQ(ctx.pc, kBlock);  // delivered before the first instruction
    EXPECT_EQ(g_precise_stats.deliveries, 1u);
    const uint64_t steps = g_precise_stats.steps;
    EXPECT_EQ(psx_slice_block_impl(&ctx, kBlock, kBlockInsns, 0), 1);
    EXPECT_EQ(g_precise_stats.deliveries, 1u);
    EXPECT_EQ(ctx.pc, kRet);
    EXPECT_EQ(g_precise_stats.steps - steps, (uint64_t)kBlockInsns - 1);  // the slot runs with its jump
    EXPECT_EQ(ctx.r[8], 198u);
}
