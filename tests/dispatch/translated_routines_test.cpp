// The per-object access routines of translated code and the instruction
// helpers with R3000A corner cases.
#include "dispatch_env.h"
#include "psx_dma.h"
#include "psx_translated.h"

namespace {
uint32_t g_slot_reads = 0;
// Gives the same value as psx_read_word but has a different address, which is what makes the
// access routine treat the slot as replaced.
uint32_t counting_read_word(uint32_t a) {
    ++g_slot_reads;
    return psx_read_word(a);
}
}  // namespace

// The counters are compared with values taken at the start, since only the differences matter
// here.
TEST_F(DispatchEnv, WordReadsTakeTheDirectPathOnlyInsideRam) {
    uint64_t* s = g_psx_direct_memory_stats;
    poke(0x80001000u, 0xA1B2C3D4u);
    uint64_t inl = s[PSX_DMS_LOAD_INLINE_RAM], slot_ram = s[PSX_DMS_LOAD_SLOT_RAM];
    uint64_t other = s[PSX_DMS_LOAD_SLOT_RAM + 3];
    EXPECT_EQ(psx_native_span_word(psx_read_word, 0x80001000u), 0xA1B2C3D4u);
    EXPECT_EQ(s[PSX_DMS_LOAD_INLINE_RAM], inl + 1);

    // The last three bytes of RAM: words take the slot, bytes stay direct.
    uint32_t last = 0x80000000u + g_psx_ram_mask - 2;
    // With a 2 MB mask of 0x1FFFFF, last is 0x801FFFFD. A word there would need offsets 0x1FFFFD
    // to 0x200000, one byte past the end, while a byte read fits.
    psx_native_span_word(psx_read_word, last);
    EXPECT_EQ(s[PSX_DMS_LOAD_SLOT_RAM], slot_ram + 1);
    psx_native_span_byte(psx_read_byte, last);
    EXPECT_EQ(s[PSX_DMS_LOAD_INLINE_RAM], inl + 2);

    // KSEG2 is always a slot read of the "other" class.
    psx_native_span_word(psx_read_word, 0xFFFE0130u);
    EXPECT_EQ(s[PSX_DMS_LOAD_SLOT_RAM + 3], other + 1);

    // A running DMA or a replaced slot goes through the slot.
    g_dma_exec_depth = 1;
    // The same address was read inline above; only the DMA depth differs, and it must go back to 0
    // before the next read.
    psx_native_span_word(psx_read_word, 0x80001000u);
    g_dma_exec_depth = 0;
    EXPECT_EQ(s[PSX_DMS_LOAD_SLOT_RAM], slot_ram + 2);
    uint64_t hrb = psx_hr_bus_callbacks[PSX_HRB_READ_WORD];
    g_slot_reads = 0;
    EXPECT_EQ(psx_native_span_word(counting_read_word, 0x80001000u), 0xA1B2C3D4u);
    EXPECT_EQ(g_slot_reads, 1u);
    EXPECT_EQ(psx_hr_bus_callbacks[PSX_HRB_READ_WORD], hrb + 1);
}

// Memory holds the bytes 11 22 33 44 in ascending order. At offset 1, lwl puts 2211 in the upper
// half and keeps CCDD, while lwr puts 443322 in the low three bytes and keeps AA.
TEST_F(DispatchEnv, UnalignedWordMergesFollowTheR3000A) {
    poke(0x80002000u, 0x44332211u);
    const uint32_t old = 0xAABBCCDDu;
    struct Case {
        uint32_t off, lwl, lwr;
    } cases[] = {
        {0, 0x11BBCCDDu, 0x44332211u},
        {1, 0x2211CCDDu, 0xAA443322u},
        {2, 0x332211DDu, 0xAABB4433u},
        {3, 0x44332211u, 0xAABBCC44u},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(psx_lwl(psx_read_word, 0x80002000u + c.off, old), c.lwl) << c.off;
        EXPECT_EQ(psx_lwr(psx_read_word, 0x80002000u + c.off, old), c.lwr) << c.off;
    }
    // At offset 1, swl stores the register's top half AABB into the low half of the word, and swr
    // stores its low bytes BBCCDD above the untouched 11.
    struct SCase {
        uint32_t off, swl, swr;
    } scases[] = {
        {0, 0x443322AAu, 0xAABBCCDDu},
        {1, 0x4433AABBu, 0xBBCCDD11u},
        {2, 0x44AABBCCu, 0xCCDD2211u},
        {3, 0xAABBCCDDu, 0xDD332211u},
    };
    for (const SCase& c : scases) {
        // The stores merge with what is in memory, so the word is restored before each one.
        poke(0x80002000u, 0x44332211u);
        psx_swl(&ctx, 0x80002000u + c.off, old);
        EXPECT_EQ(peek(0x80002000u), c.swl) << c.off;
        poke(0x80002000u, 0x44332211u);
        psx_swr(&ctx, 0x80002000u + c.off, old);
        EXPECT_EQ(peek(0x80002000u), c.swr) << c.off;
    }
}

// Dividing by zero does not trap: hi receives the dividend, and lo becomes 1 for a negative signed
// dividend and all ones otherwise.
TEST_F(DispatchEnv, DivisionCornerCases) {
    psx_div(&ctx, (uint32_t)-5, 0);
    EXPECT_EQ(ctx.lo, 1u);
    EXPECT_EQ(ctx.hi, (uint32_t)-5);
    psx_div(&ctx, 5, 0);
    EXPECT_EQ(ctx.lo, 0xFFFFFFFFu);
    psx_divu(&ctx, 7, 0);
    EXPECT_EQ(ctx.lo, 0xFFFFFFFFu);
    EXPECT_EQ(ctx.hi, 7u);
    // The quotient 2^31 does not fit in 32 bits and the same division is undefined in C++, so the
    // helper has to give this result without dividing directly.
    psx_div(&ctx, 0x80000000u, (uint32_t)-1);
    EXPECT_EQ(ctx.lo, 0x80000000u);
    EXPECT_EQ(ctx.hi, 0u);
    // Division truncates toward zero: -7 / 2 is -3, and the remainder -1 takes the dividend's
    // sign.
    psx_div(&ctx, (uint32_t)-7, 2);
    EXPECT_EQ(ctx.lo, (uint32_t)-3);
    EXPECT_EQ(ctx.hi, (uint32_t)-1);
}

TEST_F(DispatchEnv, ReservedInstructionEntersTheGuestVector) {
    ctx.cop0[PSX_COP0_SR] = 0x0000040Du;
    ctx.cop0[PSX_COP0_CAUSE] = 0x80000400u;
    psx_reserved_instruction(&ctx, 0x80012340u);
    EXPECT_EQ(ctx.cop0[PSX_COP0_EPC], 0x80012340u);
    // The low six bits of SR are a three-level stack of mode and interrupt-enable pairs. Entry
    // shifts it left by two, so 0x0D becomes 0x34 with interrupts off in kernel mode.
    EXPECT_EQ(ctx.cop0[PSX_COP0_SR], 0x00000434u);
    // The branch-delay bit 31 is cleared, the pending bit 0x400 is kept, and exception code 10
    // shifted left by two gives 0x28.
    EXPECT_EQ(ctx.cop0[PSX_COP0_CAUSE], 0x00000428u);
    EXPECT_EQ(ctx.pc, 0x80000080u);
    // Bit 22 is BEV, which selects the vector in ROM instead of the one in RAM.
    ctx.cop0[PSX_COP0_SR] = 0x00400000u;
    psx_reserved_instruction(&ctx, 0x80012340u);
    EXPECT_EQ(ctx.pc, 0xBFC00180u);
}
