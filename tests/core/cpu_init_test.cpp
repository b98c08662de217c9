/*
 * Checks that psx_cpu_init sets the start values, fills the bus function pointers and registers
 * the context's SR, cause register and address with the memory, interrupt and debug code.
 */
#include <gtest/gtest.h>

#include "psx_cpu.h"
#include "psx_debug.h"
#include "psx_irq.h"
#include "psx_memory.h"

TEST(CpuInit, InstallsTheBusAndRegistersSrAndCause) {
    static CPUState ctx;
    psx_cpu_init(&ctx);
    EXPECT_EQ(ctx.pc, 0xBFC00000u);
    EXPECT_EQ(ctx.cop0[PSX_COP0_SR], 0x00400000u);
    EXPECT_EQ(ctx.load_pending, 32u);
    EXPECT_EQ(ctx.read_word, &psx_read_word);
    EXPECT_EQ(ctx.write_word, &psx_write_word);
    EXPECT_EQ(ctx.read_half, &psx_read_half);
    EXPECT_EQ(ctx.write_half, &psx_write_half);
    EXPECT_EQ(ctx.read_byte, &psx_read_byte);
    EXPECT_EQ(ctx.write_byte, &psx_write_byte);
    EXPECT_EQ(psx_irq_get_cause_ptr(), &ctx.cop0[PSX_COP0_CAUSE]);
    EXPECT_EQ(memory_get_sr(), 0x00400000u);
    // A direct write shows through memory_get_sr, so a pointer was registered and not a copy.
    ctx.cop0[PSX_COP0_SR] = 0x401;
    EXPECT_EQ(memory_get_sr(), 0x401u);
    EXPECT_EQ(debug_cpu_ptr, &ctx);
    // Unregisters the context for later tests.
    memory_set_sr_ptr(nullptr);
    psx_irq_set_cause_ptr(nullptr);
    debug_cpu_ptr = nullptr;
}
