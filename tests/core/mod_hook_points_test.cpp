// The console's mod hook points: each asks the attached table only while its
// count (or the entry watch) says a hook may be there, and the entry watch
// fires once, for any segment of its address.
#include <gtest/gtest.h>

#include <vector>

#include "psx_cpu.h"
#include "psx_debug_traces.h"
#include "psx_interp.h"
#include "psx_mod_hooks.h"

namespace {

// The hooks are captureless lambdas used as plain function pointers, so what they record has to
// live at file scope.
struct Calls {
    int guest = 0, entry = 0, replacement = 0, instruction = 0, address = 0, has = 0;
    std::vector<uint32_t> dispatched;
};
Calls s_calls;

// Each hook counts its call and then returns 1 through the comma operator. The address hook
// returns a + 4 instead, so a changed address proves that its answer was used.
const PsxModHookOps kOps = {
    .guest_function = [](CPUState*, uint32_t) { return ++s_calls.guest, 1; },
    .function_entry = [](CPUState*, uint32_t) { return ++s_calls.entry, 1; },
    .function_replacement = [](CPUState*, uint32_t) { return ++s_calls.replacement, 1; },
    .instruction = [](CPUState*, uint32_t, uint32_t) { ++s_calls.instruction; },
    .memory_address = [](CPUState*, uint32_t, uint32_t, uint32_t a) { return ++s_calls.address, a + 4; },
    .has_hook = [](uint32_t) { return ++s_calls.has, 1; },
    .on_dispatch = [](uint32_t a) { s_calls.dispatched.push_back(a); },
};

struct ModHookPoints : ::testing::Test {
    void SetUp() override {
        s_calls = {};
        // The counts are globals that the hook points test before they look at the table. At zero,
        // the attached table must stay unasked.
        g_psx_mod_guest_functions = g_psx_mod_function_entry_hooks = g_psx_mod_instruction_hooks = 0;
        ASSERT_TRUE(psx_mod_attach_hooks(&kOps));
    }
    // Watch, replacements and counts are cleared before the table is detached, so no hook point is
    // still armed when the table goes.
    void TearDown() override {
        psx_mod_watch_entry(0);
        psx_mod_arm_function_replacements(0);
        g_psx_mod_guest_functions = g_psx_mod_function_entry_hooks = g_psx_mod_instruction_hooks = 0;
        psx_mod_attach_hooks(nullptr);
    }
};

}  // namespace

TEST_F(ModHookPoints, EachPointAsksOnlyWhileItsCountIsSet) {
    CPUState cpu{};
    // With all counts at zero every point gives its neutral answer: 0, or the address unchanged.
    EXPECT_EQ(psx_mod_dispatch_guest_function(&cpu, 0x8F000000u), 0);
    EXPECT_EQ(psx_mod_function_entry(&cpu, 0x80010000u), 0);
    EXPECT_EQ(psx_mod_function_entry_has_hook(0x80010000u), 0);
    psx_mod_instruction(&cpu, 0x80010000u, 0);
    EXPECT_EQ(psx_mod_memory_address(&cpu, 0x80010000u, 0x8C820000u, 0x80020000u), 0x80020000u);
    EXPECT_EQ(psx_mod_try_function_replacement(&cpu, 0x80010000u), 0);
    EXPECT_EQ(s_calls.guest + s_calls.entry + s_calls.has + s_calls.instruction + s_calls.address, 0);
    EXPECT_EQ(s_calls.replacement, 0);

    g_psx_mod_guest_functions = g_psx_mod_function_entry_hooks = g_psx_mod_instruction_hooks = 1;
    psx_mod_arm_function_replacements(1);
    EXPECT_EQ(psx_mod_dispatch_guest_function(&cpu, 0x8F000000u), 1);
    EXPECT_EQ(psx_mod_function_entry(&cpu, 0x80010000u), 1);
    EXPECT_EQ(psx_mod_function_entry(nullptr, 0x80010000u), 0) << "no context, no hook";
    EXPECT_EQ(psx_mod_function_entry_has_hook(0x80010000u), 1);
    psx_mod_instruction(&cpu, 0x80010000u, 0);
    EXPECT_EQ(psx_mod_memory_address(&cpu, 0x80010000u, 0x8C820000u, 0x80020000u), 0x80020004u);
    EXPECT_EQ(psx_mod_try_function_replacement(&cpu, 0x80010000u), 1);
    // One call for each of the five points. The null-context call above must not reach the hook,
    // or the entry counter would make this 6.
    EXPECT_EQ(s_calls.guest + s_calls.entry + s_calls.has + s_calls.instruction + s_calls.address, 5);
    EXPECT_EQ(s_calls.replacement, 1);
    // While guest functions, entry hooks or replacements exist interpreted
    // calls end their block.
    EXPECT_NE(g_interp_transfer_watch & INTERP_WATCH_MOD_CALLS, 0u);
    psx_mod_arm_function_replacements(0);
    EXPECT_NE(g_interp_transfer_watch & INTERP_WATCH_MOD_CALLS, 0u) << "the entry hooks are still there";
    // Storing to the counts does not update the interpreter's watch bits, so the refresh has to
    // follow before the bit can clear.
    g_psx_mod_guest_functions = g_psx_mod_function_entry_hooks = 0;
    psx_mod_refresh_call_watch();
    EXPECT_EQ(g_interp_transfer_watch & INTERP_WATCH_MOD_CALLS, 0u);
}

TEST_F(ModHookPoints, TheEntryWatchFiresOnceAndArmsTheTransferLatch) {
    // The watch keeps the physical address, dropping the segment bits, which lets a transfer
    // through any segment match it.
    psx_mod_watch_entry(0x80010000u);
    EXPECT_EQ(psx_mod_watched_entry(), 0x00010000u);
    EXPECT_NE(g_fntrace_latch_armed, 0) << "transfers are noted while a plan waits";
    CPUState cpu{};
    // One word past the watched entry: a near miss must neither fire the watch nor use it up.
    fntrace_note_transfer(&cpu, 0x00010004u);
    EXPECT_TRUE(s_calls.dispatched.empty());
    fntrace_note_transfer(&cpu, 0xA0010000u);  // KSEG1 of the same address
    // The same entry again, through KSEG0. The watch cleared itself on the first match, so this
    // transfer goes unreported. The hook received the address as the transfer gave it, 0xA0010000,
    // not the stored physical form.
    fntrace_note_transfer(&cpu, 0x80010000u);
    ASSERT_EQ(s_calls.dispatched.size(), 1u);
    EXPECT_EQ(s_calls.dispatched[0], 0xA0010000u);
    EXPECT_EQ(psx_mod_watched_entry(), 0u);
    EXPECT_EQ(g_fntrace_latch_armed, 0) << "no title entry is watched in this test";
}
