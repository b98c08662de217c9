// Plug-ins calling interpreted guest code and replacing guest functions:
// a guest call gives back only v0, an uncharged one leaves the clock and the
// instruction timing alone within its limit, and a replacement answers for
// its function when the guest calls it (until it is removed).
#include <gtest/gtest.h>

#include "interp_harness.h"
#include "psx_bios.h"
#include "psx_clock.h"
#include "psx_code_tracking.h"
#include "psx_mod_hooks.h"
#include "psx_mod_services.h"

using namespace mips;

namespace {

// The pieces are spaced so that they do not overlap: outer takes 14 words (0x38 bytes) below
// kInner at +0x40, and inner's two words end at +0x48. kReturn lies outside both routines, and
// kBlock is a single data word. Outer has room for 16 words before it would run into inner.
constexpr uint32_t kOuter = 0x80100000u, kInner = 0x80100040u, kBlock = 0x80100080u, kReturn = 0x80100070u;
constexpr uint32_t kLoop = 0x80100100u;  // counts a0 down to 0

// Returning 1 says the call was answered, so the guest's inner does not run; outer then stores
// 0x1234 and returns 0x1334.
int host_inner(CPUState* cpu, uint32_t) {
    cpu->r[v0] = 0x1234;
    return 1;
}
int declines(CPUState*, uint32_t) { return 0; }
uint32_t s_depth_seen = 0;
// The depth has to be sampled from inside the replacement, because it is back at 0 once the call
// has returned.
int notes_depth(CPUState* cpu, uint32_t) {
    s_depth_seen = psx_mod_function_replacement_depth();
    cpu->r[v0] = 9;
    return 1;
}

// outer: saves ra, calls inner, stores its v0, clobbers t0-t2, hi and lo,
// returns v0 + 0x100. inner: answers 1.
void write_fixture() {
    // Nothing reads hi and lo back, so after the mult they hold 77 * 77 = 5929 (hi 0), and a call
    // that did not restore them would show it. The addiu on sp fills the load delay slot of lw ra,
    // so jr sees the loaded value. The low half of kBlock is below 0x8000, so the sign-extended
    // store offset needs no carry in the lui.
    const std::vector<uint32_t> outer = {addiu(sp, sp, -8),
                                         sw(ra, 4, sp),
                                         jal(kInner),
                                         nop(),
                                         lui(t0, kBlock >> 16),
                                         sw(v0, int32_t(kBlock & 0xFFFF), t0),
                                         addiu(t1, zero, 77),
                                         mult(t1, t1),
                                         addiu(t2, zero, 5),
                                         addiu(v0, v0, 0x100),
                                         lw(ra, 4, sp),
                                         addiu(sp, sp, 8),
                                         jr(ra),
                                         nop()};
    for (uint32_t i = 0; i < outer.size(); ++i) psx_mod_write_code_word(kOuter + 4 * i, outer[i]);
    psx_mod_write_code_word(kInner, jr(ra));
    psx_mod_write_code_word(kInner + 4, addiu(v0, zero, 1));
    // The branch offset counts from the delay slot: from word 1, -2 leads back to word 0. a0 must
    // start at 1 or more, since 0 would wrap to 0xFFFFFFFF and loop some four thousand million
    // times.
    const std::vector<uint32_t> loop = {addiu(a0, a0, -1), bne(a0, zero, -2), nop(), jr(ra), addiu(v0, zero, 3)};
    for (uint32_t i = 0; i < loop.size(); ++i) psx_mod_write_code_word(kLoop + 4 * i, loop[i]);
}

class ModGuestCall : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(kvtest::machine_reset(&ctx));
        const char* err = nullptr;
        ASSERT_TRUE(interp_bios_backend_activate(&err)) << (err ? err : "");
        // Only function_replacement does any work; the other hooks decline, do nothing or pass the
        // address through, so the results depend on the replacement table alone. The struct is
        // static because the hooks stay attached after SetUp returns.
        static const PsxModHookOps kOps = {
            .guest_function = [](CPUState*, uint32_t) { return 0; },
            .function_entry = [](CPUState*, uint32_t) { return 0; },
            .function_replacement = mod_run_function_replacement,
            .instruction = [](CPUState*, uint32_t, uint32_t) {},
            .memory_address = [](CPUState*, uint32_t, uint32_t, uint32_t a) { return a; },
            .has_hook = [](uint32_t) { return 0; },
            .on_dispatch = [](uint32_t) {}};
        psx_mod_attach_hooks(&kOps);
        psx_mod_clear_function_replacements();
        write_fixture();
        // Each register gets its own value (r5 holds 0x5000), so one that is lost or swapped shows
        // up. sp is then pointed at RAM, because outer pushes its frame there.
        for (uint32_t i = 1; i < 32; ++i) ctx.r[i] = 0x1000u * i;
        ctx.r[sp] = 0x801FF000u;
        ctx.hi = 0xAAAA;
        ctx.lo = 0xBBBB;
        ctx.pc = 0x80123450u;
    }
    void TearDown() override {
        psx_mod_clear_function_replacements();
        psx_mod_attach_hooks(nullptr);
    }
    CPUState ctx;
};

}  // namespace

TEST_F(ModGuestCall, OnlyV0ComesBackAndAReplacementAnswersForItsFunction) {
    struct Case {
        PsxModReplacementFn fn;
        uint32_t v0, stored;
    } cases[] = {
        {nullptr, 0x101, 1},  // the guest's own callee
        {host_inner, 0x1334, 0x1234},  // replaced
        {declines, 0x101, 1},  // a replacement that declines lets the guest run
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v0);
        psx_mod_clear_function_replacements();
        ASSERT_EQ(psx_mod_set_function_replacement(kInner, c.fn), 1);
        // Cleared each round, so the stored word must come from this call and not from the
        // previous case.
        kvtest::poke_word(kBlock, 0);
        const CPUState before = ctx;
        EXPECT_EQ(psx_mod_call_guest(&ctx, kOuter, kReturn, 1, 2, 3, 4), c.v0);
        EXPECT_EQ(kvtest::peek_word(kBlock), c.stored);
        // v0 is compared as well: the result reaches the caller only as the return value, and the
        // context keeps its old v0.
        for (int i = 0; i < 32; ++i) EXPECT_EQ(ctx.r[i], before.r[i]) << "r" << i;
        EXPECT_EQ(ctx.hi, before.hi);
        EXPECT_EQ(ctx.lo, before.lo);
        EXPECT_EQ(ctx.pc, before.pc);
    }
    EXPECT_EQ(psx_mod_call_guest(nullptr, kOuter, kReturn, 0, 0, 0, 0), 0u);
}

TEST_F(ModGuestCall, AnUnchargedCallWithinItsLimitLeavesTheClockAndTiming) {
    ctx.muldiv_ready_cycle = 123;
    ctx.gte_ready_cycle = 456;
    // Stands for a load still in flight when the plug-in calls; the guest code executed in between
    // must neither complete it nor drop it.
    ctx.load_pending = 7;
    ctx.load_countdown[7] = 1;
    const uint64_t clock = psx_cycle_count;
    // Starts at -1, so the 0 expected below must have been written by the call.
    int charged = -1;
    uint64_t cycles = 0;
    EXPECT_EQ(psx_mod_call_guest_uncharged_counted(&ctx, kOuter, kReturn, 0, 0, 0, 0, 100000, &charged, &cycles),
              0x101u);
    EXPECT_EQ(charged, 0);
    EXPECT_GT(cycles, 0u);
    EXPECT_EQ(psx_cycle_count, clock);
    EXPECT_EQ(ctx.muldiv_ready_cycle, 123u);
    EXPECT_EQ(ctx.gte_ready_cycle, 456u);
    EXPECT_EQ(ctx.load_pending, 7);
    EXPECT_EQ(ctx.load_countdown[7], 1);

    // Past its limit the clock keeps the cycles.
    EXPECT_EQ(psx_mod_call_guest_uncharged(&ctx, kLoop, kReturn, 20000, 0, 0, 0, 1000, &charged), 3u);
    // 20000 rounds of three instructions go far beyond the limit of 1000, yet the call is not cut
    // short: it still returns the loop's 3.
    EXPECT_EQ(charged, 1);
    EXPECT_GT(psx_cycle_count, clock);
}

TEST_F(ModGuestCall, TheReplacementTable) {
    // Refused: address 0 and unaligned addresses; a null function for a new
    // address changes nothing.
    EXPECT_EQ(psx_mod_set_function_replacement(0, host_inner), 0);
    EXPECT_EQ(psx_mod_set_function_replacement(0x80100002u, host_inner), 0);
    EXPECT_EQ(psx_mod_set_function_replacement(0x80100100u, nullptr), 1);
    EXPECT_EQ(g_psx_mod_function_replacements, 0u);

    for (uint32_t i = 0; i < PSX_MOD_REPLACEMENTS_MAX; ++i)
        ASSERT_EQ(psx_mod_set_function_replacement(0x80110000u + 4 * i, host_inner), 1);
    EXPECT_EQ(psx_mod_set_function_replacement(0x80120000u, host_inner), 0) << "65th";
    EXPECT_EQ(psx_mod_set_function_replacement(0xA0110000u, declines), 1) << "same physical address: replaced";
    EXPECT_EQ(g_psx_mod_function_replacements, PSX_MOD_REPLACEMENTS_MAX);

    // Removing one in the middle moves the last into its place.
    ASSERT_EQ(psx_mod_set_function_replacement(0x80110000u + 4 * 10, nullptr), 1);
    uint32_t at = 0;
    ASSERT_EQ(psx_mod_function_replacement_at(10, &at), 1);
    // Entries are kept by physical address, so with 64 slots the moved one reads 0x001100FC, not
    // 0x801100FC.
    EXPECT_EQ(at, 0x00110000u + 4 * (PSX_MOD_REPLACEMENTS_MAX - 1));
    EXPECT_EQ(psx_mod_function_replacement_at(PSX_MOD_REPLACEMENTS_MAX - 1, &at), 0);
    EXPECT_EQ(g_psx_mod_function_replacements, PSX_MOD_REPLACEMENTS_MAX - 1);

    // The depth counts the replacement running, and pc goes to ra.
    psx_mod_clear_function_replacements();
    EXPECT_EQ(g_psx_mod_function_replacements, 0u);
    ASSERT_EQ(psx_mod_set_function_replacement(kInner, notes_depth), 1);
    ctx.r[ra] = 0x80100010u;
    // Asks for inner through its uncached address, 0xA0100040, although it was registered as
    // 0x80100040.
    EXPECT_EQ(psx_mod_try_function_replacement(&ctx, kInner | 0x20000000u), 1);
    EXPECT_EQ(s_depth_seen, 1u);
    EXPECT_EQ(psx_mod_function_replacement_depth(), 0u);
    EXPECT_EQ(ctx.pc, 0x80100010u);
    EXPECT_EQ(ctx.r[v0], 9u);
    EXPECT_EQ(psx_mod_try_function_replacement(&ctx, kOuter), 0);
}
