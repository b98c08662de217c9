// Translated and interpreted code mixed: the dispatcher's fixture title with
// one function's text changed in RAM (to an equivalent instruction), which is
// then interpreted while the rest runs natively; and an interpreted caller
// whose JAL bridges into a translated callee.
#include "../dispatch/dispatch_env.h"
#include "psx_host_options.h"
#include "psx_interp.h"

namespace {

// The bus keeps the registered text image by pointer for the rest of the
// process; give it one that outlives the fixture's own copy.
void keep_text_image(const std::vector<uint8_t>& text) {
    static std::vector<uint8_t> kept;
    kept = text;
    dirty_ram_register_text_image(FT_TEXT_PHYS, kept.data(), (uint32_t)kept.size());
}

}  // namespace

TEST_F(FixtureTitleEnv, ChangedFunctionRunsInTheInterpreterWithTheSameResult) {
    keep_text_image(text);
    interp_install();
    // jt_sum's jump-table delay slot: NOP (sll) becomes the equivalent
    // OR r0, r0, r0. (fib is not used here: its "lw ra; jr ra" reads the old
    // ra on the R3000A, which the interpreter's load delay reproduces.)
    ASSERT_EQ(peek(FT_JT_SUM + 0x1C), 0u);
    psx_write_word(FT_JT_SUM + 0x1C, 0x00000025u);
    ASSERT_FALSE(psx_game_text_native_ok(FT_JT_SUM));

    uint64_t insns = g_dirty_ram_insns_run;
    uint64_t bails = g_psx_bail_first;
    guest_call(FT_ENTRY);
    EXPECT_EQ(ctx.pc, 0u);
    EXPECT_EQ(g_psx_call_bail, 0);
    EXPECT_EQ(g_psx_bail_first, bails);
    EXPECT_EQ(ctx.r[29], 0x801FFF00u);

    uint32_t want[6];
    fixture_title_expected(want);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(peek(FT_RESULTS + 4 * i), want[i]) << "result " << i;
    EXPECT_EQ(g_fixture_entries.jt_sum, 0u);  // never entered natively
    EXPECT_EQ(g_fixture_entries.entry, 1u);
    EXPECT_EQ(g_fixture_entries.fib, (uint64_t)(177 + 67 + 41));
    EXPECT_GT(g_dirty_ram_insns_run - insns, 50u);
    EXPECT_EQ(g_mixed_depth, 0);
}

TEST_F(FixtureTitleEnv, InterpretedCallerBridgesIntoTranslatedCallee) {
    keep_text_image(text);
    interp_install();
    // A caller in rewritten RAM (above the text) that calls the translated
    // jt_sum and then stores its result.
    const uint32_t caller = 0x80100000u;
    const uint32_t words[] = {
        0x27BDFFE8u,  // addiu sp, sp, -24
        0xAFBF0014u,  // sw ra, 20(sp)
        0x0C000000u | ((FT_JT_SUM >> 2) & 0x03FFFFFFu),  // jal jt_sum
        0x24040006u,  // addiu a0, zero, 6
        0x3C018010u,  // lui at, 0x8010
        0xAC220100u,  // sw v0, 0x100(at)
        0x8FBF0014u,  // lw ra, 20(sp)
        0x27BD0018u,  // addiu sp, sp, 24
        0x03E00008u,  // jr ra
        0x00000000u,  // nop
    };
    for (uint32_t i = 0; i < 10; ++i) psx_write_word(caller + 4 * i, words[i]);
    guest_call(caller);
    EXPECT_EQ(ctx.pc, 0u);
    EXPECT_EQ(peek(caller + 0x100), 1222u);
    EXPECT_EQ(g_fixture_entries.jt_sum, 1u);  // the bridge ran it natively
    EXPECT_EQ(ctx.r[29], 0x801FFF00u);
    EXPECT_EQ(g_psx_call_bail, 0);
}

namespace {

// Host recursion with a large frame, then an entry into translated code.
__attribute__((noinline)) uint32_t enter_deep(CPUState* ctx, int depth) {
    volatile char pad[16384];
    pad[0] = (char)depth;
    if (depth == 0) return interp_enter_compiled(ctx, FT_FIB);
    uint32_t r = enter_deep(ctx, depth - 1);
    pad[1] = pad[0];
    return r;
}

}  // namespace

TEST_F(FixtureTitleEnv, HostStackGuardBailsEntriesFromADeepHostStack) {
    keep_text_image(text);
    interp_install();  // records the host stack base here

    // Shallow: fib runs natively.
    ctx.r[4] = 10;
    ctx.r[29] = 0x801FFF00u;
    ctx.r[31] = 0x80000F00u;
    ctx.pc = 0;
    EXPECT_EQ(interp_enter_compiled(&ctx, FT_FIB), 1u);
    EXPECT_EQ(g_psx_call_bail, 0);
    EXPECT_GT(g_fixture_entries.fib, 0u);

    // About 1 MiB deeper than the base: over the default 700 KiB budget.
    uint64_t entries = g_fixture_entries.fib;
    ctx.pc = 0;
    EXPECT_EQ(enter_deep(&ctx, 64), 1u);
    EXPECT_EQ(g_psx_call_bail, 1);
    EXPECT_EQ(ctx.pc, FT_FIB);
    EXPECT_EQ(g_fixture_entries.fib, entries);  // nothing ran
    g_psx_call_bail = 0;
    ctx.pc = 0;
}

TEST_F(FixtureTitleEnv, OnAHostFiberTranslatedCallsDoNotTripTheStackGuard) {
    keep_text_image(text);
    interp_install();  // the base of the main stack
    psx_host_option_set("PSX_HLE_SCHEDULER", "0");
    psx_scheduler_reset_for_tests();
    ASSERT_EQ(psx_hle_scheduler_enabled(), 0);

    // Thread B's code, interpreted: fib(10) through a JAL into translated code,
    // the result stored, then the thread ends (jr to 0).
    const uint32_t code = 0x80100000u;
    const uint32_t words[] = {
        0x2404000Au,  // addiu a0, zero, 10
        0x0C000000u | ((FT_FIB >> 2) & 0x03FFFFFFu),  // jal fib
        0x00000000u,  // nop
        0x3C018010u,  // lui at, 0x8010
        0xAC220100u,  // sw v0, 0x100(at)
        0x00000008u,  // jr zero
        0x00000000u,  // nop
    };
    for (uint32_t i = 0; i < 7; ++i) psx_write_word(code + 4 * i, words[i]);
    constexpr uint32_t kPcb = 0x80001000u, kTcbA = 0x80002000u, kTcbB = kTcbA + PSX_TCB_SIZE;
    poke(0x108, kPcb);
    poke(0x110, kTcbA);
    poke(0x114, 2 * PSX_TCB_SIZE);
    poke(kPcb, kTcbA);
    poke(kTcbA, PSX_TCB_STATUS_IN_USE);
    poke(kTcbB, PSX_TCB_STATUS_IN_USE);
    poke(kTcbB + 0x88, code);
    poke(kTcbB + 0x8 + 29 * 4, 0x801FE000u);

    uint64_t entries = g_fixture_entries.fib;
    uint64_t flattened = g_psx_bail_flattened, first = g_psx_bail_first;
    ctx.r[29] = 0x801FFF00u;
    ctx.r[31] = 0x80000F00u;
    ctx.r[5] = kTcbB;
    ctx.pc = 0x80000F00u;
    psx_change_thread(&ctx);  // from the main stack onto B's fiber and back

    EXPECT_EQ(peek(code + 0x100), 55u);
    EXPECT_EQ(g_fixture_entries.fib - entries, 177u);  // fib(10) ran natively, all of it
    EXPECT_EQ(g_psx_call_bail, 0);
    EXPECT_EQ(g_psx_bail_flattened, flattened);
    EXPECT_EQ(g_psx_bail_first, first);
    EXPECT_EQ(g_mixed_depth, 0);

    // Back on the main stack its own base holds: a deep host stack still bails.
    ctx.r[4] = 10;
    ctx.pc = 0;
    EXPECT_EQ(enter_deep(&ctx, 64), 1u);
    EXPECT_EQ(g_psx_call_bail, 1);
    g_psx_call_bail = 0;
    ctx.pc = 0;

    psx_host_option_set("PSX_HLE_SCHEDULER", nullptr);
    psx_scheduler_reset_for_tests();
}
