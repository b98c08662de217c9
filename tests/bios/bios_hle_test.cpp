// BIOS call emulation and boot skip: the emulated event functions on a small
// kernel event table (results, table effects, cycle costs), the call ring and
// its folding of polling loops, an interpreted program making the calls, the
// plan start-up takes from settings, and a disc booted past the BIOS shell.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../disc/disc_test_util.h"
#include "interp_harness.h"
#include "interp_session.h"
#include "psx_bios.h"
#include "psx_bus_diag.h"
#include "psx_cdrom.h"
#include "psx_clock.h"
#include "psx_console.h"
#include "psx_interp.h"
#include "psx_memory.h"
#include "psx_scheduler.h"

namespace {

using kvtest::peek_word;
using kvtest::poke_word;

// kTable is a KSEG0 address, so the table lies in RAM at physical 0x8000. kRet lies in the ROM
// segment and is the non-zero deliver anchor without which call emulation stays off.
constexpr uint32_t kTable = 0x80008000u, kRet = 0xBFC00100u;

std::string fixture(const char* name) { return std::string(KV_BINARY_DIR) + "/fixtures/" + name; }

// A machine with the interpreter back end active and the given anchors; the
// kernel's event table at kTable with n entries.
struct HleMachine {
    CPUState ctx{};
    // The order matters. The anchors have to be in place when the back end is activated, and they
    // go back to 0 right after so that they do not carry over to a later activation in this
    // process. Configuring comes after activation because it decides from the active BIOS image
    // whether emulation may be switched on.
    explicit HleMachine(uint32_t n, uint32_t deliver_ret = kRet, uint32_t shell = 0x30000) {
        const std::vector<uint8_t> rom = kvtest::read_file(fixture("bootrom.rom"));
        EXPECT_TRUE(kvtest::machine_reset(&ctx, &rom));
        psx_cpu_install_default_bus(&ctx);
        interp_bios_backend_set_anchors(shell, deliver_ret);
        const char* why = nullptr;
        EXPECT_TRUE(interp_bios_backend_activate(&why)) << (why ? why : "");
        interp_bios_backend_set_anchors(0, 0);
        psx_hle_ring_reset_for_tests();
        psx_bios_hle_configure(1, 1);
        // An entry is seven words (28 bytes), so four entries clear 28 words. A zero status word
        // marks an entry as free.
        for (uint32_t i = 0; i < n * 7; ++i) poke_word(kTable + 4 * i, 0);
        // The emulated functions find the table through these two kernel words: its base address
        // here and its length in bytes, not entries, in the next. Four entries give 112.
        poke_word(0x80000120u, kTable);
        poke_word(0x80000124u, n * 28);
    }
    // The hook is a process-wide pointer, so it has to be taken out before the next test;
    // configuring with both switches off sets it to null.
    ~HleMachine() { psx_bios_hle_configure(0, 0); }
    // One B0 call; returns v0 and the cycles it was charged.
    uint32_t b0(uint32_t fn, uint32_t a0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0, uint64_t* cycles = nullptr,
                int* handled = nullptr) {
        // The call is set up as a guest program would make it: function number in t1 (r9),
        // arguments in a0 to a3 (r4 to r7), return address in ra (r31).
        ctx.r[9] = fn;
        ctx.r[4] = a0, ctx.r[5] = a1, ctx.r[6] = a2, ctx.r[7] = a3;
        ctx.r[31] = 0x80010040u;
        // The marker in v0 shows whether the hook wrote a result. A call passed on to the BIOS
        // leaves 0xDEADBEEF there, which no emulated result in these tests equals.
        ctx.r[2] = 0xDEADBEEFu;
        const uint64_t c0 = psx_get_cycle_count();
        // With no hook installed the call counts as not handled, so callers can use this helper
        // with emulation off too.
        const int h = g_psx_bios_hle_hook ? g_psx_bios_hle_hook(&ctx, 0xB0) : 0;
        if (cycles) *cycles = psx_get_cycle_count() - c0;
        if (handled) *handled = h;
        return ctx.r[2];
    }
    // Reads the second word of entry i. Over these tests it is 0 for free, 0x1000 for disabled,
    // 0x2000 for enabled and 0x4000 for ready.
    uint32_t status(uint32_t i) { return peek_word(kTable + 28 * i + 4); }
};

TEST(BiosHle, EventFunctionsAnswerWithTheirResultsEffectsAndCycles) {
    HleMachine m(4);
    struct Step {
        const char* name;
        uint32_t fn, a0, a1, a2;
        uint32_t v0;
        uint64_t cycles;
        uint32_t index, status;  // status of EvCB index after the call
    };
    // The steps share one table and depend on their order. Opening costs 40 cycles plus 6 for each
    // entry looked at: the first entry gives 46, the second 52, and a full table of four gives 64
    // whether the last entry is taken or none is free. Delivery walks the whole table, 12 * 4 + 36
    // = 84. Testing a ready event returns 1 and sets it back to enabled, so the same test made
    // again returns 0. Enabling a free entry also returns 1 but must leave its status at 0.
    const Step steps[] = {
        {"open the first", 8, 0xF0000001u, 2, 0x2000, 0xF1000000u, 46, 0, 0x1000},
        {"open the second", 8, 0xF0000003u, 4, 0x2000, 0xF1000001u, 52, 1, 0x1000},
        {"enable", 12, 0xF1000000u, 0, 0, 1, 40, 0, 0x2000},
        {"test before delivery", 11, 0xF1000000u, 0, 0, 0, 40, 0, 0x2000},
        {"deliver marks ready", 7, 0xF0000001u, 2, 0, 0, 12 * 4 + 36, 0, 0x4000},
        {"a disabled event is not delivered", 7, 0xF0000003u, 4, 0, 0, 12 * 4 + 36, 1, 0x1000},
        {"test a ready event", 11, 0xF1000000u, 0, 0, 1, 40, 0, 0x2000},
        {"test it again", 11, 0xF1000000u, 0, 0, 0, 40, 0, 0x2000},
        {"enable a free entry", 12, 0xF1000003u, 0, 0, 1, 40, 3, 0},
        {"disable", 13, 0xF1000000u, 0, 0, 1, 40, 0, 0x1000},
        {"close", 9, 0xF1000001u, 0, 0, 1, 36, 1, 0},
        {"reopen takes the lowest free entry", 8, 0xF0000007u, 8, 0x2000, 0xF1000001u, 52, 1, 0x1000},
        {"open the third", 8, 0xF0000007u, 9, 0x2000, 0xF1000002u, 58, 2, 0x1000},
        {"open the fourth", 8, 0xF0000007u, 10, 0x2000, 0xF1000003u, 64, 3, 0x1000},
        {"all entries in use", 8, 0xF0000007u, 11, 0x2000, 0xFFFFFFFFu, 6 * 4 + 40, 3, 0x1000},
    };
    for (const Step& s : steps) {
        uint64_t cycles = 0;
        int handled = 0;
        EXPECT_EQ(m.b0(s.fn, s.a0, s.a1, s.a2, 0, &cycles, &handled), s.v0) << s.name;
        EXPECT_EQ(handled, 1) << s.name;
        EXPECT_EQ(cycles, s.cycles) << s.name;
        EXPECT_EQ(m.status(s.index), s.status) << s.name;
    }
    // OpenEvent wrote class, spec, mode and handler.
    EXPECT_EQ(peek_word(kTable + 28 * 2 + 0), 0xF0000007u);
    // Entry 2 was filled by the step "open the third", so the spec is 9. The failed open after it,
    // with spec 11, must not have changed it.
    EXPECT_EQ(peek_word(kTable + 28 * 2 + 8), 9u);
    EXPECT_EQ(peek_word(kTable + 28 * 2 + 12), 0x2000u);
}

TEST(BiosHle, UnusableTablesAndOtherFunctionsGoToTheBios) {
    struct Case {
        const char* name;
        uint32_t base, bytes, fn, a0;
    };
    // Each row breaks one condition. 27 bytes is one short of a single entry, 4097 entries is over
    // the accepted size, and handle 0xF1000004 has index 4 where a table of four ends at 3.
    const Case cases[] = {
        {"no table", 0, 4 * 28, 8, 0},
        {"empty table", kTable, 27, 8, 0},
        {"huge table", kTable, 4097 * 28, 8, 0},
        {"not an event function", kTable, 4 * 28, 0x3F, 0},
        {"handle past the table", kTable, 4 * 28, 9, 0xF1000004u},
    };
    for (const Case& c : cases) {
        // A new machine for each case empties the ring, so the call under test is record 0 and the
        // sequence number ends at 1. The table words are overwritten after construction, which had
        // filled in good ones.
        HleMachine m(4);
        poke_word(0x80000120u, c.base);
        poke_word(0x80000124u, c.bytes);
        // Both start at 1 so that the zeros expected below must have been written by the call.
        uint64_t cycles = 1;
        int handled = 1;
        EXPECT_EQ(m.b0(c.fn, c.a0, 0, 0, 0, &cycles, &handled), 0xDEADBEEFu) << c.name;
        EXPECT_EQ(handled, 0) << c.name;
        EXPECT_EQ(cycles, 0u) << c.name;
        // This has to be an ASSERT, as the next line dereferences record 0.
        ASSERT_EQ(psx_hle_ring_seq(), 1u) << c.name;
        EXPECT_EQ(psx_hle_ring_entry(0)->route, PSX_HLE_ROUTE_BIOS) << c.name;
    }
    // With call emulation off the call is recorded and passed on.
    HleMachine m(4);
    psx_bios_hle_configure(0, 1);
    EXPECT_EQ(psx_bios_hle_enabled(), 0u);
    int handled = 1;
    m.b0(8, 0xF0000001u, 2, 0x2000, 0, nullptr, &handled);
    EXPECT_EQ(handled, 0);
    // Entry 0 is still free, so the open that was passed on left the table alone.
    EXPECT_EQ(m.status(0), 0u);
}

TEST(BiosHle, DeliverWithoutTheAnchorMarksButCallsNoHandler) {
    HleMachine m(2, /*deliver_ret=*/0);
    // Call emulation needs the anchor: configure refuses it.
    EXPECT_EQ(psx_bios_hle_enabled(), 0u);
    EXPECT_STREQ(psx_bios_hle_backend_name(), "LLE (recompiled BIOS)");
    // Configure looks at the anchor only when it is called. Setting it for that one call and
    // clearing it afterwards gives a state that configure alone would refuse: emulation on with no
    // anchor to run a handler against.
    psx_bios_image.deliver_event_ret = kRet;
    psx_bios_hle_configure(1, 0);
    EXPECT_STREQ(psx_bios_hle_backend_name(), "HLE (LLE fallback)");
    psx_bios_image.deliver_event_ret = 0;
    // Both events have the same class and spec, so the single delivery below matches both and only
    // their modes tell them apart.
    m.b0(8, 0xF0000001u, 2, 0x1000, 0x80010000u);  // handler mode
    m.b0(8, 0xF0000001u, 2, 0x2000, 0);  // mark mode
    m.b0(12, 0xF1000000u);
    m.b0(12, 0xF1000001u);
    // A guest handler would run as interpreted instructions, so an unchanged count proves that
    // none was entered.
    const uint64_t insns = g_dirty_ram_insns_run;
    EXPECT_EQ(m.b0(7, 0xF0000001u, 2), 0u);
    EXPECT_EQ(g_dirty_ram_insns_run, insns);  // no handler ran
    // The handler event stays enabled, as this mode never becomes ready here; the mark event goes
    // from 0x2000 to 0x4000.
    EXPECT_EQ(m.status(0), 0x2000u);
    EXPECT_EQ(m.status(1), 0x4000u);
}

TEST(BiosHle, IdenticalCallsFoldIntoOneRingRecord) {
    HleMachine m(2);
    m.b0(8, 0xF0000001u, 2, 0x2000, 0);
    for (int i = 0; i < 5000; ++i) m.b0(11, 0xF1000000u);
    // The sequence number counts records, not calls: the open is record 0 and all 5,000 polls are
    // record 1.
    ASSERT_EQ(psx_hle_ring_seq(), 2u);
    const PsxHleRingRecord* poll = psx_hle_ring_entry(1);
    ASSERT_NE(poll, nullptr);
    EXPECT_EQ(poll->repeat, 5000u);
    EXPECT_EQ(poll->fn, 11u);
    EXPECT_EQ(poll->route, PSX_HLE_ROUTE_EMULATED);
    EXPECT_GT(poll->cycle_last, poll->cycle);
    // Folding looks back 8 records: two alternating polls still fold.
    for (int i = 0; i < 10; ++i) {
        // The first handle goes on folding into record 1, giving 5000 + 10. The second opens
        // record 2, which ends with 10 repeats although the calls alternate.
        m.b0(11, 0xF1000000u);
        m.b0(11, 0xF1000001u);
    }
    EXPECT_EQ(psx_hle_ring_seq(), 3u);
    EXPECT_EQ(psx_hle_ring_entry(1)->repeat, 5010u);
    EXPECT_EQ(psx_hle_ring_entry(2)->repeat, 10u);
    // A sequence number that has not been written yet gives null.
    EXPECT_EQ(psx_hle_ring_entry(3), nullptr);
    // Distinct calls overwrite the oldest once the ring is full.
    for (uint32_t i = 0; i < PSX_HLE_RING_SIZE; ++i) m.b0(0x40, i);
    // The argument differs in each of these calls, so none fold and a full ring of new records
    // follows the three older ones. Records 0 to 2 are gone and 3 is the oldest still held.
    EXPECT_EQ(psx_hle_ring_entry(2), nullptr);
    EXPECT_NE(psx_hle_ring_entry(3), nullptr);
}

TEST(BiosHle, PlanFollowsSettingsAndAnchors) {
    struct Case {
        const char* name;
        PsxBiosHlePlanInput in;
        PsxBiosHlePlan out;
    };
    // The input columns are, in order: emulation wanted, intro kept, fast boot, deliver anchor,
    // shell anchor, entry PC. Wanting emulation also asks for the boot skip, even when emulation
    // itself is refused, as the third row shows, unless the intro is kept. Fast boot wins over
    // keeping the intro. A missing shell anchor is reported as unavailable, while a missing entry
    // PC just leaves the skip off.
    const Case cases[] = {
        {"nothing wanted", {0, 0, 0, 1, 1, 1}, {0, 0, 0, 0}},
        {"emulation with its anchor", {1, 0, 0, 1, 1, 0}, {1, 0, 0, 0}},
        {"emulation without its anchor", {1, 0, 0, 0, 1, 1}, {0, 1, 1, 0}},
        {"emulation keeps the intro", {1, 1, 0, 1, 1, 1}, {1, 0, 0, 0}},
        {"fast boot overrides keeping the intro", {1, 1, 1, 1, 1, 1}, {1, 1, 0, 0}},
        {"fast boot alone", {0, 0, 1, 0, 1, 1}, {0, 1, 0, 0}},
        {"fast boot without a shell anchor", {0, 0, 1, 0, 0, 1}, {0, 0, 0, 1}},
        {"fast boot without an entry PC", {0, 0, 1, 1, 1, 0}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        // Left uninitialised, so the plan has to fill in all four fields itself.
        PsxBiosHlePlan p;
        psx_bios_hle_plan(&p, &c.in);
        EXPECT_EQ(p.hle_on, c.out.hle_on) << c.name;
        EXPECT_EQ(p.boot_skip_on, c.out.boot_skip_on) << c.name;
        EXPECT_EQ(p.hle_unavailable, c.out.hle_unavailable) << c.name;
        EXPECT_EQ(p.boot_skip_unavailable, c.out.boot_skip_unavailable) << c.name;
    }
    // An unset variable gives -1, which the caller can tell from 0, a variable that is set but
    // empty or "0".
    EXPECT_EQ(psx_bios_hle_env_switch(nullptr), -1);
    EXPECT_EQ(psx_bios_hle_env_switch(""), 0);
    EXPECT_EQ(psx_bios_hle_env_switch("0"), 0);
    EXPECT_EQ(psx_bios_hle_env_switch("yes"), 1);
}

TEST(BiosHle, QuietTargetsAreEveryAddressButTheEntries) {
    HleMachine m(1);
    EXPECT_EQ(psx_bios_hle_dispatch_quiet(0x80010000u), 1);
    // Addresses are compared without their segment bits: 0x800000B0 and 0xA00000C0 are the vectors
    // 0xB0 and 0xC0, and 0x80030000 is the shell anchor 0x30000.
    for (uint32_t t : {0xA0u, 0x800000B0u, 0xA00000C0u, 0x80030000u}) EXPECT_EQ(psx_bios_hle_dispatch_quiet(t), 0) << t;
    psx_bios_hle_configure(0, 0);
    EXPECT_EQ(g_psx_bios_hle_hook, nullptr);
    // With both switches off there is nothing to answer, so even a vector counts as quiet.
    EXPECT_EQ(psx_bios_hle_dispatch_quiet(0xB0u), 1);
}

// The interpreted program of tests/fixtures/bios_events under call emulation.
TEST(BiosHle, InterpretedEventLoopGetsTheEmulatedResults) {
    const std::vector<uint8_t> rom = kvtest::read_file(fixture("bootrom.rom"));
    const std::vector<uint8_t> exe = kvtest::read_file(fixture("bios_events.exe"));
    CPUState ctx{};
    kvtest::SessionOptions opt;
    opt.before_run = [] {
        // The anchor has to be in the image before configure is called, or emulation is refused
        // and the results come from elsewhere.
        psx_bios_image.deliver_event_ret = kRet;
        psx_bios_hle_configure(1, 0);
        psx_hle_ring_reset_for_tests();
    };
    const kvtest::SessionResult r = kvtest::run_session(&ctx, rom, exe, opt);
    ASSERT_TRUE(r.ok) << r.error;
    // One word for each result the program stores from 0x80006000 on. The last, index 18, is at
    // 0x80006048 and holds the number of polls.
    const uint32_t want[] = {
        0xF1000000u, 0xF1000001u, 1,           1,  // opened and enabled
        0,           0,           1,           0,  // tested, delivered, ready once
        0,           1,  // the handler ran once
        0xF1000002u, 0xF1000003u, 0xFFFFFFFFu,  // the table runs out
        1,           1,  // closed, disabled
        0x00B0003Fu, 0x00A00013u, 0x00C00002u,  // the program's own vectors answered these
        1000,  // the poll never saw the event
    };
    for (uint32_t i = 0; i < sizeof want / sizeof want[0]; ++i)
        EXPECT_EQ(peek_word(0x80006000u + 4 * i), want[i]) << "result " << i;
    // One record per call site; the 1,000 polls in a single record.
    const uint64_t total = psx_hle_ring_seq();
    // An ASSERT, because total - 1 is used as a record number next and would wrap if the ring were
    // empty.
    ASSERT_EQ(total, 18u);
    const PsxHleRingRecord* last = psx_hle_ring_entry(total - 1);
    EXPECT_EQ(last->fn, 11u);
    EXPECT_EQ(last->a0, 0xF1000000u);
    EXPECT_EQ(last->repeat, 1000u);
    EXPECT_EQ(last->route, PSX_HLE_ROUTE_EMULATED);
    EXPECT_EQ(last->tcb, 0x80000300u);  // the boot ROM's one thread
    EXPECT_EQ(last->exc, 0);
    uint32_t passed = 0;
    // The three calls passed on are the ones whose results came from the program's own vectors.
    for (uint64_t s = 0; s < total; ++s) passed += psx_hle_ring_entry(s)->route == PSX_HLE_ROUTE_BIOS;
    EXPECT_EQ(passed, 3u);
    psx_bios_hle_configure(0, 0);
}

// Boots a disc with the shell variant of the boot ROM; returns the TTY text
// and the cycles spent.
std::string boot_disc(bool skip, uint64_t* cycles) {
    const std::vector<uint8_t> hello = disc_test::read_bytes(fixture("disc_hello.exe"));
    const std::string cnf = "BOOT = cdrom:\\HELLO.EXE;1\r\n";
    // The folder object stays in scope until the function returns, so the disc files outlive the
    // console run.
    disc_test::TempDir dir;
    disc_fixture::IsoImage iso;
    disc_fixture::DiscSet set;
    std::string why;
    EXPECT_TRUE(disc_fixture::build_iso(
        "KV BOOT", {{"SYSTEM.CNF", std::vector<uint8_t>(cnf.begin(), cnf.end())}, {"HELLO.EXE", hello}}, &iso, &why))
        << why;
    EXPECT_TRUE(disc_fixture::write_disc_set(dir.str(), "disc", iso, {}, &set, &why)) << why;
    const std::string disc = set.cue_path;
    const std::string rom = fixture("bootrom_shell.rom");
    // Only the shell anchor is given. Without the deliver anchor configure refuses call emulation,
    // so the two boots differ in the skip alone.
    interp_bios_backend_set_anchors(0x30000, 0);
    // The config holds plain pointers into rom and disc, which is why both are named locals and
    // not temporaries.
    const PsxConsoleConfig cfg{rom.c_str(), disc.c_str()};
    char err[256] = {};
    EXPECT_TRUE(psx_console_init(&cfg, err, sizeof err)) << err;
    interp_bios_backend_set_anchors(0, 0);
    psx_hle_ring_reset_for_tests();
    psx_bios_hle_configure(1, skip ? 1 : 0);
    return kvtest::run_console_to_end(cycles);
}

TEST(BiosHle, BootSkipStartsTheDiscWithoutTheShell) {
    uint64_t full = 0, skipped = 0;
    const std::string with_shell = boot_disc(false, &full);
    // Checked before the second boot, which resets the ring. A boot that runs the shell leaves no
    // record.
    EXPECT_EQ(psx_hle_ring_seq(), 0u);
    // rfind with position 0 is a starts-with test: the shell's line must be the first thing
    // printed.
    EXPECT_EQ(with_shell.rfind("sh\n", 0), 0u) << with_shell;
    EXPECT_NE(with_shell.find("boot: starting the disc's program"), std::string::npos) << with_shell;

    const std::string without = boot_disc(true, &skipped);
    EXPECT_EQ(without.find("sh\n"), std::string::npos) << without;
    EXPECT_NE(without.find("boot: starting the disc's program"), std::string::npos) << without;
    ASSERT_GE(psx_hle_ring_seq(), 1u);
    const PsxHleRingRecord* e = psx_hle_ring_entry(0);
    EXPECT_EQ(e->route, PSX_HLE_ROUTE_SHELL_SKIPPED);
    EXPECT_EQ(e->vec, 0x30000u);
    EXPECT_EQ(e->fn, 0u);
    // A margin of three million cycles, so that a small timing difference between the two boots
    // cannot pass for a skipped shell.
    EXPECT_LT(skipped + 3000000u, full);  // the shell's wait was skipped
    // The program the disc names ran to its end either way.
    EXPECT_EQ(with_shell.substr(with_shell.find("boot: starting")), without.substr(without.find("boot: starting")));
    psx_bios_hle_configure(0, 0);
}

TEST(BiosHle, TheShellIsSkippedOncePerConfiguration) {
    HleMachine m(1);
    m.ctx.r[31] = 0xBFC00400u;
    // A value other than 0, so that the zero expected after the skip must come from the hook.
    m.ctx.r[2] = 7;
    EXPECT_EQ(psx_bios_hle_may_answer(0x80030000u), 1);
    // The hook takes the physical address, while the may-answer query above takes the segment
    // address of the same place.
    EXPECT_EQ(g_psx_bios_hle_hook(&m.ctx, 0x30000), 1);
    EXPECT_EQ(m.ctx.r[2], 0u);
    EXPECT_EQ(psx_bios_hle_may_answer(0x80030000u), 0);  // the interpreter stops breaking there
    // Only the shell entry is used up by the skip; the call vectors are still answered.
    EXPECT_EQ(psx_bios_hle_may_answer(0xA00000B0u), 1);
    // Turbo outlasts the skip itself and ends only with the configuration that has no skip, below.
    EXPECT_EQ(psx_bios_hle_boot_turbo_active(), 1);
    EXPECT_EQ(g_psx_bios_hle_hook(&m.ctx, 0x30000), 0);  // a second boot runs the shell
    // Configuring again arms the skip for one more boot.
    psx_bios_hle_configure(1, 1);
    EXPECT_EQ(g_psx_bios_hle_hook(&m.ctx, 0x30000), 1);
    psx_bios_hle_configure(1, 0);
    EXPECT_EQ(psx_bios_hle_boot_turbo_active(), 0);
    EXPECT_EQ(g_psx_bios_hle_hook(&m.ctx, 0x30000), 0);
}

}  // namespace
