// Function overrides and the BIOS registry.
#include "dispatch_env.h"

namespace {

int g_calls = 0;
int handled(CPUState*) {
    ++g_calls;
    return 1;
}
// Returning 0 tells the hook that the override did not take the call, so the hook itself returns 0
// and adds no cycle credit.
int declined(CPUState*) {
    ++g_calls;
    return 0;
}
// Runs the handler itself and passes its result on, so the wrapper decides whether the handler
// runs at all. The scope pointer must refer to an int that is still alive whenever the hook fires.
int wrapped(CPUState* c, PsxOverrideFn fn, void* scope) {
    ++*static_cast<int*>(scope);
    return fn(c);
}

class OverrideTest : public DispatchEnv {
  protected:
    void SetUp() override {
        DispatchEnv::SetUp();
        g_calls = 0;
    }
};

}  // namespace

// The result codes are 0 for accepted, 1 for a full table, 2 for a bad argument and 3 for an
// address that is already taken.
TEST_F(OverrideTest, RegistrationResults) {
    const uint32_t guard[2] = {1, 2};
    int scope = 0;
    EXPECT_EQ(func_override_add("a", 0x80012345u, nullptr, 0), 2);
    // A credit of -2 is refused, although -1 is a valid value, as the "self" entry of the next
    // test shows.
    EXPECT_EQ(func_override_add("a", 0x80012345u, handled, -2), 2);
    // The segment bits are dropped, so this is physical address 0, which cannot be overridden.
    EXPECT_EQ(func_override_add("zero", 0x80000000u, handled, 0), 2);
    EXPECT_EQ(func_override_add("a", 0x80012345u, handled, 0), 0);
    // Both 0x80012345 and 0x00012345 reduce to physical 0x12345, so this is a duplicate even
    // though the name differs.
    EXPECT_EQ(func_override_add("b", 0x00012345u, handled, 0), 3);
    // A guard pointer with a length of 0 is refused, and so is a length of 5. The array holds only
    // two words, so the length has to be rejected before any guard word is read.
    EXPECT_EQ(func_override_add_guarded("g", 0x80020000u, handled, guard, 0, 0), 2);
    EXPECT_EQ(func_override_add_guarded("g", 0x80020000u, handled, guard, 5, 0), 2);
    EXPECT_EQ(func_override_add_package("p", 0x80030000u, handled, nullptr, 0, 0), 0);
    // No guard with length 0 is a valid unguarded entry, but a length of 1 without an array is
    // not.
    EXPECT_EQ(func_override_add_package("p", 0x80030004u, handled, nullptr, 1, 0), 2);
    // A wrapper needs a scope to work on; the same call with a scope is accepted on the next line.
    EXPECT_EQ(func_override_add_package_scoped("s", 0x80040000u, handled, nullptr, 0, 0, wrapped, nullptr), 2);
    EXPECT_EQ(func_override_add_package_scoped("s", 0x80040000u, handled, nullptr, 0, 0, wrapped, &scope), 0);
    // Only "a", "p" and "s" were accepted; a refused registration takes up no slot.
    EXPECT_EQ(func_override_count(), 3);

    // Starts at the current count, 3, and steps the address by 4, so each entry is distinct and
    // none is turned away as a duplicate before the table is full.
    for (uint32_t i = func_override_count(); i < PSX_FUNC_OVERRIDE_MAX; ++i)
        ASSERT_EQ(func_override_add("fill", 0x80100000u + 4 * i, handled, 0), 0);
    EXPECT_EQ(func_override_add("129th", 0x80200000u, handled, 0), 1);
    EXPECT_EQ(func_override_count(), (int)PSX_FUNC_OVERRIDE_MAX);

    char name[8];
    uint32_t addr = 0;
    EXPECT_EQ(func_override_get(0, name, sizeof name, &addr, nullptr), 1);
    EXPECT_STREQ(name, "a");
    // The registry reports the physical address, not the KSEG0 address given at registration.
    EXPECT_EQ(addr, 0x12345u);
    EXPECT_EQ(func_override_get(PSX_FUNC_OVERRIDE_MAX, name, sizeof name, &addr, nullptr), 0);
}

TEST_F(OverrideTest, GuardsCreditAndWrapper) {
    // Guard words are the guest code expected at the address.
    poke(0x80050000u, 0x11111111u);
    poke(0x80050004u, 0x22222222u);
    // The first word matches memory but the second does not (0x33333333 against 0x22222222), so
    // one wrong word is enough to keep the handler from running.
    const uint32_t guard[2] = {0x11111111u, 0x33333333u};
    ASSERT_EQ(func_override_add_guarded("g", 0x80050000u, handled, guard, 2, 0), 0);
    ASSERT_EQ(func_override_add("credit", 0x80060000u, handled, 40), 0);
    // A credit of -1 makes the hook add no cycles: the clock still reads c0 + 40 after this entry
    // has run.
    ASSERT_EQ(func_override_add("self", 0x80070000u, handled, -1), 0);
    ASSERT_EQ(func_override_add("no", 0x80080000u, declined, 40), 0);
    int scope = 0;
    ASSERT_EQ(func_override_add_package_scoped("w", 0x80090000u, handled, nullptr, 0, 0, wrapped, &scope), 0);
    func_override_install();
    ASSERT_NE(g_psx_func_override_hook, nullptr);

    // The hook is given physical addresses, so 0x80050000 is looked up as 0x50000.
    EXPECT_EQ(g_psx_func_override_hook(&ctx, 0x50000u), 0);
    EXPECT_EQ(g_psx_func_override_hook(&ctx, 0x50000u), 0);
    uint64_t misses = 0, calls = 0;
    // Entries are indexed in registration order, so 0 is the guarded one. A failed guard counts as
    // a miss and not as a call.
    func_override_get_ex(0, nullptr, 0, nullptr, &calls, &misses, nullptr, nullptr);
    EXPECT_EQ(misses, 2u);
    EXPECT_EQ(calls, 0u);

    uint64_t c0 = psx_get_cycle_count();
    EXPECT_EQ(g_psx_func_override_hook(&ctx, 0x60000u), 1);
    EXPECT_EQ(psx_get_cycle_count() - c0, 40u);
    EXPECT_EQ(g_psx_func_override_hook(&ctx, 0x70000u), 1);
    EXPECT_EQ(g_psx_func_override_hook(&ctx, 0x80000u), 0);  // declined: no credit
    EXPECT_EQ(psx_get_cycle_count() - c0, 40u);
    func_override_get_ex(3, nullptr, 0, nullptr, &calls, nullptr, nullptr, nullptr);
    EXPECT_EQ(calls, 1u);  // a declined call still counts

    EXPECT_EQ(g_psx_func_override_hook(&ctx, 0x90000u), 1);
    // One hook call ran the wrapper exactly once.
    EXPECT_EQ(scope, 1);
    EXPECT_EQ(func_override_active(), 0);
}

// Resetting removes the two package entries and returns how many went. "B" moves from index 1 to
// index 0, and the hook stays installed because an entry is left to serve.
TEST_F(OverrideTest, PackageResetKeepsPlainEntriesInOrder) {
    ASSERT_EQ(func_override_add_package("A", 0x80001000u, handled, nullptr, 0, 0), 0);
    ASSERT_EQ(func_override_add("B", 0x80002000u, handled, 0), 0);
    ASSERT_EQ(func_override_add_package("C", 0x80003000u, handled, nullptr, 0, 0), 0);
    func_override_install();
    EXPECT_EQ(func_override_reset_package_armed(), 2);
    ASSERT_EQ(func_override_count(), 1);
    char name[8];
    func_override_get(0, name, sizeof name, nullptr, nullptr);
    EXPECT_STREQ(name, "B");
    EXPECT_NE(g_psx_func_override_hook, nullptr);
}

namespace {
int g_original_runs = 0;
int g_override_runs = 0;
// The "guest function": a BIOS row that counts and returns.
void guest_fn(CPUState* c) {
    ++g_original_runs;
    // Returns as guest code does, by putting the return address in pc, so that the dispatcher sees
    // the call complete.
    c->pc = c->r[31];
}
// Returning 1 marks the call as handled. Returning 0 would let the dispatcher run the guest
// function a second time after the explicit call.
int call_original(CPUState* c) {
    ++g_override_runs;
    func_override_call_original(c);
    return 1;
}
// The row is keyed by physical address, so it is found for a dispatch to 0x80060000.
const PsxBiosDispatchEntry k_override_rows[] = {{0x00060000u, 0, guest_fn}};
}  // namespace

// The original call has to get past the override for the same address, or the handler would call
// itself without end.
TEST_F(OverrideTest, CallOriginalRunsTheGuestCodeOnce) {
    PsxGeneratedTables t = {};
    t.bios_dispatch = k_override_rows;
    t.bios_dispatch_count = 1;
    psx_generated_tables_install(&t);
    g_original_runs = g_override_runs = 0;
    ASSERT_EQ(func_override_add("orig", 0x80060000u, call_original, 0), 0);
    func_override_install();
    ctx.r[29] = 0x801FFF00u;
    ctx.r[31] = 0x80000F00u;
    psx_dispatch_call(&ctx, 0x80060000u, 0x80000F00u);
    EXPECT_EQ(g_override_runs, 1);
    EXPECT_EQ(g_original_runs, 1);
    EXPECT_EQ(ctx.r[31], 0x80000F00u);
    // The next dispatch is overridden again.
    psx_dispatch_call(&ctx, 0x80060000u, 0x80000F00u);
    // The bypass lasts for one original call only; had it stayed on, this count would still be 1.
    EXPECT_EQ(g_override_runs, 2);
    EXPECT_EQ(g_original_runs, 2);
}

namespace {
// Fields not set here stay zero, including deliver_event_ret, so a test that needs call emulation
// must set that anchor itself.
PsxBiosImage make_image(const char* id, uint32_t bundled) {
    PsxBiosImage i = {};
    i.image_id = id;
    i.bundled = bundled;
    i.size = 0x80000;
    return i;
}
}  // namespace

TEST(BiosRegistry, RegistersOnceRefusesTheNinthAndFindsByImage) {
    psx_bios_registry_reset_for_tests();
    // Static storage, because the registry keeps pointers to the backends: psx_bios_find hands
    // back the address of the array element itself.
    static PsxBiosImage imgs[9];
    static PsxBiosBackend bes[9];
    static const char* ids[9] = {"U0", "U1", "U2", "U3", "U4", "U5", "U6", "U7", "U8"};
    for (int i = 0; i < 9; ++i) {
        imgs[i] = make_image(ids[i], 0);
        bes[i] = {&imgs[i], OpenBIOS_psx_dispatch, OpenBIOS_psx_dispatch_call, nullptr, 0, nullptr, 0};
    }
    EXPECT_EQ(psx_bios_register(nullptr), 0);
    PsxBiosBackend no_image = {};
    EXPECT_EQ(psx_bios_register(&no_image), 0);
    EXPECT_EQ(psx_bios_register(&bes[0]), 1);
    // Registering the same backend again succeeds but takes no second slot, so the count stays at
    // 1.
    EXPECT_EQ(psx_bios_register(&bes[0]), 1);
    EXPECT_EQ(psx_bios_registry_seeded_count(), 1u);
    for (int i = 1; i < 8; ++i) EXPECT_EQ(psx_bios_register(&bes[i]), 1);
    // Eight slots are in use, so the ninth is refused and "U8" cannot be found later.
    EXPECT_EQ(psx_bios_register(&bes[8]), 0);
    EXPECT_EQ(psx_bios_registry_seeded_count(), 8u);
    EXPECT_EQ(psx_bios_find("U3"), &bes[3]);
    EXPECT_EQ(psx_bios_find("U8"), nullptr);
    EXPECT_EQ(psx_bios_find(nullptr), nullptr);
    // No translated BIOS is linked: only user images, none bundled.
    EXPECT_EQ(psx_bios_bundled(), nullptr);
    EXPECT_EQ(psx_bios_has_selectable(), 1);
    // Clears the registry so that the next test does not start with these entries.
    psx_bios_registry_reset_for_tests();
}

TEST(BiosRegistry, ActivationCopiesTheImageAndTurnsCallEmulationOff) {
    psx_bios_registry_reset_for_tests();
    static PsxBiosImage img = make_image("X", 0);
    img.deliver_event_ret = 0x80001234u;
    img.shell_entry_phys = 0x30000;
    static PsxBiosBackend be = {&img, OpenBIOS_psx_dispatch, OpenBIOS_psx_dispatch_call, nullptr, 0, nullptr, 0};
    EXPECT_EQ(psx_bios_activate(nullptr), 0);
    ASSERT_EQ(psx_bios_activate(&be), 1);
    EXPECT_EQ(psx_bios_active, &be);
    EXPECT_STREQ(psx_bios_image.image_id, "X");
    // The first argument asks for call emulation, the second for the boot skip.
    psx_bios_hle_configure(1, 1);
    EXPECT_EQ(psx_bios_hle_enabled(), 1);
    EXPECT_EQ(psx_bios_hle_boot_skip_enabled(), 1);
    // Activating again, even with the same backend, clears both settings, so configuration must
    // come after activation.
    ASSERT_EQ(psx_bios_activate(&be), 1);
    EXPECT_EQ(psx_bios_hle_enabled(), 0);
    EXPECT_EQ(psx_bios_hle_boot_skip_enabled(), 0);
    // An image without the DeliverEvent anchor never enables call emulation.
    img.deliver_event_ret = 0;
    // Activation works from a copy of the image, so the changed anchor takes effect only after
    // activating again.
    ASSERT_EQ(psx_bios_activate(&be), 1);
    psx_bios_hle_configure(1, 1);
    EXPECT_EQ(psx_bios_hle_enabled(), 0);
    // The boot skip does not depend on the DeliverEvent anchor and can still be turned on without
    // it.
    EXPECT_EQ(psx_bios_hle_boot_skip_enabled(), 1);
    psx_bios_registry_reset_for_tests();
}
