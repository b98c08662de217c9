// The fixture title through the dispatcher: calls and returns through the
// trampoline, resume points, a direct tail call and a multi-entry group, and
// what happens once its text is changed in RAM.
#include "dispatch_env.h"

TEST_F(FixtureTitleEnv, RunsToTheHostResultWithoutBails) {
    uint64_t bails = g_psx_bail_first;
    guest_call(FT_ENTRY);
    EXPECT_EQ(ctx.pc, 0u);
    EXPECT_EQ(g_psx_call_bail, 0);
    EXPECT_EQ(g_psx_bail_first, bails);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
    EXPECT_EQ(ctx.r[29], 0x801FFF00u);  // the guest's stack is balanced

    uint32_t want[6];
    fixture_title_expected(want);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(peek(FT_RESULTS + 4 * i), want[i]) << "result " << i;

    // Every function ran natively: nothing was refused and the group's
    // return came back through its shared body.
    EXPECT_EQ(g_compiled_only_refused, 0u);
    EXPECT_EQ(g_fixture_entries.entry, 1u);
    EXPECT_EQ(g_fixture_entries.ft_a, 1u);
    EXPECT_EQ(g_fixture_entries.ft_b, 2u);  // once through ft_a's fall-through
    EXPECT_EQ(g_fixture_entries.grp_f, 1u);
    EXPECT_GE(g_fixture_entries.body, 3u);  // extra entry + both groups' returns
    // fib(10), fib(8), fib(7) each make 2 fib(n) - 1 calls.
    EXPECT_EQ(g_fixture_entries.fib, (uint64_t)(177 + 67 + 41));
    EXPECT_EQ(g_psx_cyc_bb_defer, 0);
    EXPECT_GT(psx_get_cycle_count(), 0u);
}

TEST_F(FixtureTitleEnv, ResumePointsAndAliasesOfTheTable) {
    EXPECT_TRUE(psx_game_is_function_entry(FT_FIB));
    EXPECT_FALSE(psx_game_is_function_entry(0x00010100u));  // KUSEG alias
    EXPECT_FALSE(psx_game_is_function_entry(0xA0010100u));  // KSEG1 alias
    EXPECT_FALSE(psx_game_is_function_entry(FT_FIB + 4));  // inside, not a resume point
    EXPECT_FALSE(psx_game_is_function_entry(FT_FIB + 2));  // misaligned
    EXPECT_TRUE(psx_game_is_function_entry(0x8001012Cu));
    EXPECT_FALSE(psx_game_is_function_entry(0x80010418u));  // past the last row
    EXPECT_TRUE(psx_game_address_in_text(0x800107FCu));
    EXPECT_FALSE(psx_game_address_in_text(0x80010800u));
    EXPECT_FALSE(psx_game_address_in_text(0x8000FFFCu));

    const PsxGameDispatchEntry* row = psx_game_lookup_row(0x80010238u);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->resume_pc, 0x80010238u);

    // Entering a resume point runs its function from there: jt case 2 adds
    // 100, then the loop ends at once for n = 0 and returns.
    ctx.r[2] = 5;
    ctx.r[4] = 0;
    ctx.r[9] = 0;  // i; after the case i becomes 1 > n
    ctx.r[31] = 0x80000F00u;
    ctx.r[29] = 0x801FFF00u;
    psx_dispatch_call(&ctx, 0x80010238u, 0x80000F00u);
    EXPECT_EQ(ctx.r[2], 105u);
    EXPECT_EQ(g_fixture_entries.jt_sum, 0u);  // resumed, not entered
}

TEST_F(FixtureTitleEnv, AChangedByteStopsNativeEntryOfThatFunctionOnly) {
    ASSERT_TRUE(psx_game_text_native_ok(FT_FIB));
    psx_write_byte(FT_FIB + 0x21, 0x55);  // one byte inside fib's text

    EXPECT_FALSE(psx_game_text_native_ok(FT_FIB));
    EXPECT_FALSE(psx_game_text_native_ok(0x8001012Cu));  // its resume points too
    EXPECT_FALSE(psx_game_text_native_ok_full(FT_FIB));
    EXPECT_TRUE(psx_game_text_native_ok(FT_JT_SUM));
    EXPECT_TRUE(psx_game_text_native_ok(FT_ENTRY));

    // The compiled entry refuses and leaves the context untouched.
    CPUState before = ctx;
    uint64_t refused = g_psx_game_text_refused;
    EXPECT_EQ(psx_dispatch_game_compiled(&ctx, FT_FIB), 0);
    EXPECT_EQ(std::memcmp(&before, &ctx, sizeof ctx), 0);
    EXPECT_EQ(g_psx_game_text_refused, refused + 1);

    // Other functions still run natively through the dispatcher.
    guest_call(FT_JT_SUM, 6);
    EXPECT_EQ(ctx.r[2], 1222u);
    EXPECT_EQ(g_fixture_entries.fib, 0u);
    EXPECT_EQ(g_compiled_only_refused, 0u);
}

TEST_F(FixtureTitleEnv, FallThroughIntoRewrittenTextLeavesThroughPc) {
    psx_write_byte(FT_FT_B + 1, 0x12);
    ASSERT_FALSE(psx_game_text_native_ok(FT_FT_B));
    ctx.r[4] = 5;
    ctx.pc = 0;
    g_psx_cyc_bb_defer = 0;
    const PsxGameDispatchEntry* row = psx_game_lookup_row(FT_FT_A);
    ASSERT_NE(row, nullptr);
    row->function(&ctx);
    EXPECT_EQ(ctx.pc, FT_FT_B);  // not called: the dispatcher decides
    EXPECT_EQ(ctx.r[4], 15u);
    EXPECT_EQ(g_fixture_entries.ft_b, 0u);
    EXPECT_EQ(g_psx_cyc_bb_defer, 0);
}

TEST_F(FixtureTitleEnv, EmptyDescriptorSendsTitleAddressesAway) {
    psx_generated_tables_install(nullptr);  // the linked, empty descriptor
    EXPECT_FALSE(psx_game_address_in_text(FT_FIB));
    EXPECT_FALSE(psx_game_is_function_entry(FT_FIB));
    EXPECT_EQ(psx_dispatch_game_compiled(&ctx, FT_FIB), 0);
    uint32_t count = 1, base = 1, size = 1;
    psx_game_source_page_crc32(&count, &base, &size);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(size, 0u);
}

#include "psx_interp.h"

TEST_F(FixtureTitleEnv, WithTheInterpreterAChangedFunctionGivesTheSameResult) {
    interp_install();  // the real dirty-RAM dispatch behind the dispatcher
    // Rewrite fib's "addu v0, a0, zero" as "or v0, a0, zero": one byte, same
    // meaning, so fib must now run interpreted.
    ASSERT_EQ(peek(0x80010110u), 0x00801021u);
    psx_write_byte(0x80010110u, 0x25);
    uint64_t blocked = dirty_ram_text_native_blocked();
    ASSERT_FALSE(psx_game_text_native_ok(FT_FIB));

    guest_call(FT_ENTRY);
    EXPECT_EQ(ctx.pc, 0u);
    uint32_t want[6];
    fixture_title_expected(want);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(peek(FT_RESULTS + 4 * i), want[i]) << "result " << i;
    EXPECT_EQ(g_fixture_entries.fib, 0u);  // never entered natively
    EXPECT_EQ(g_fixture_entries.entry, 1u);  // the others still are
    EXPECT_EQ(g_fixture_entries.jt_sum, 1u);
    EXPECT_GT(dirty_ram_text_native_blocked(), blocked + 1);  // each refusal is counted
    EXPECT_GT(g_dirty_ram_insns_run, 0u);

    psx_dispatch_attach_interp(nullptr);
    psx_irq_set_interp_link(nullptr);
    psx_clock_attach_interp(nullptr);
}

TEST_F(FixtureTitleEnv, StaticCallCacheHitsUntilTheTextChanges) {
    static const PsxGameCodeRange ranges[] = {{FT_FIB, 0x50}};
    PsxStaticCallCache cache = {};
    uint64_t s0[5], s1[5];
    psx_static_call_get_stats(s0);
    EXPECT_EQ(psx_static_code_valid(&cache, ranges, 1, FT_FIB), 1);
    EXPECT_EQ(psx_static_code_valid(&cache, ranges, 1, FT_FIB), 1);
    psx_static_call_get_stats(s1);
    EXPECT_EQ(s1[0] - s0[0], 2u);  // queries
    EXPECT_EQ(s1[1] - s0[1], 1u);  // one hit after the first verify
    psx_write_byte(FT_FIB + 0x10, 0x77);  // a watched page is written
    EXPECT_EQ(psx_static_code_valid(&cache, ranges, 1, FT_FIB), 0);
    EXPECT_EQ(psx_static_code_valid(nullptr, ranges, 1, FT_FIB), 0);  // uncached form
    static const PsxGameCodeRange outside[] = {{0x1F800000u, 4}};
    EXPECT_EQ(psx_static_code_valid(&cache, outside, 1, 0x1F800000u), 0);
    psx_static_call_note_entry(1);
    psx_static_call_note_entry(0);
    psx_static_call_get_stats(s1);
    EXPECT_EQ(s1[3] - s0[3], 1u);
    EXPECT_EQ(s1[4] - s0[4], 1u);
}
