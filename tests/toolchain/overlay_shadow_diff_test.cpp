// The shadow diff against hand-made native functions: the interpreter's
// result stays, the first difference is named, device accesses are
// compared like RAM accesses, one candidate keeps at most 16 records, a thread switch the
// native run tries blacklists it, and the dispatches after a native run are
// bounded.
#include <gtest/gtest.h>

#include <csetjmp>
#include <nlohmann/json.hpp>

#include "interp_harness.h"
#include "psx_overlay_shadow_diff.h"
#include "psx_bios.h"
#include "psx_dispatch.h"
#include "psx_irq_delivery.h"
#include "psx_overlay_loader.h"
#include "psx_overlay_native.h"
#include "psx_scheduler.h"

using namespace mips;

namespace {

constexpr uint32_t kShadowFn = 0x80100000u;  // above the overlay floor
constexpr uint32_t kRet = 0x80100100u;

// s0 = a0 + a1, one off: the compiled code got it wrong.
void wrong_s0(CPUState* c) {
    c->r[s0] = c->r[a0] + c->r[a1] + 1;
    c->pc = c->r[ra];
}

// A native run the scheduler escapes from: its host frames are abandoned.
std::jmp_buf g_escape;
void escapes(CPUState*) {
    overlay_shadow_escape_cleanup();
    std::longjmp(g_escape, 1);
}

// s0 right, but the run tries to switch guest threads on the way (a shard
// whose SYSCALL reached ChangeThread): the switch path asks the loader first.
int g_switch_answer = -1;
void switches(CPUState* c) {
    // addu s0,a0,a1; jr ra; nop, each charged as the interpreter charges it.
    if (!psx_overlay_native_step(c, kShadowFn, addu(s0, a0, a1))) c->r[s0] = c->r[a0] + c->r[a1];
    g_switch_answer = psx_overlay_native_thread_switch_bail();
    psx_overlay_native_step(c, kShadowFn + 4, jr(ra));
    psx_overlay_native_step(c, kShadowFn + 8, nop());
    c->pc = c->r[ra];
}

// s0 right, each step charged as the interpreter charges it.
void right_s0(CPUState* c) {
    if (!psx_overlay_native_step(c, kShadowFn, addu(s0, a0, a1))) c->r[s0] = c->r[a0] + c->r[a1];
    psx_overlay_native_step(c, kShadowFn + 4, jr(ra));
    psx_overlay_native_step(c, kShadowFn + 8, nop());
    c->pc = c->r[ra];
}

// s0 right, then a jump away the dispatcher must follow; the stand-in
// dispatcher never comes back to the return address.
constexpr uint32_t kAway = 0x80100200u;
int g_follows = 0;
void (*g_dispatch_call)(CPUState*, uint32_t, uint32_t) = nullptr;
void follow_away(CPUState* c, uint32_t, uint32_t) {
    ++g_follows;
    c->pc = kAway;
}
void jumps_away(CPUState* c) {
    c->r[s0] = c->r[a0] + c->r[a1];
    g_dispatch_call = psx_bios_active->dispatch_call;
    psx_bios_active->dispatch_call = follow_away;
    c->pc = kAway;
}

// A long jump back to an exception delivery: only a diff that began inside
// that delivery's run is over.
uint64_t g_epoch_before = 0;
int g_escapes_after_older = -1;
void escapes_to_delivery(CPUState*) {
    overlay_shadow_escape_fixup(g_epoch_before + 1);  // a delivery nested in the diff
    g_escapes_after_older = overlay_shadow_active();
    overlay_shadow_escape_fixup(g_epoch_before);  // the delivery the diff began in
    std::longjmp(g_escape, 1);
}

int no_dispatch(CPUState*, uint32_t, uint32_t) { return 0; }
int no_call(CPUState*, uint32_t) { return 0; }
int no_entry(uint32_t) { return 0; }
void no_write(uint32_t, uint32_t) {}
// The loader's table as the console sees it, with no shard behind it.
const PsxOverlayNativeOps kOps = {no_dispatch,
                                  no_call,
                                  no_entry,
                                  overlay_shadow_escape_cleanup,
                                  overlay_shadow_escape_fixup,
                                  overlay_shadow_thread_switch_bail,
                                  no_write};

class OverlayShadowDiff : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(kvtest::machine_reset(&ctx));
        const char* err = nullptr;
        ASSERT_TRUE(interp_bios_backend_activate(&err)) << (err ? err : "");
        overlay_shadow_reset();
        overlay_shadow_set_mode(1);
        cand.addr = kShadowFn;
        cand.fn = wrong_s0;
    }
    void TearDown() override {
        psx_overlay_native_attach(nullptr);
        overlay_shadow_set_mode(0);
        overlay_shadow_reset();
    }
    // One shadowed call of kFn; the interpreter's s0.
    uint32_t call(uint32_t x, uint32_t y) {
        ctx.r[a0] = x;
        ctx.r[a1] = y;
        ctx.r[ra] = kRet;
        EXPECT_EQ(overlay_shadow_run(&ctx, &cand, kShadowFn), 1);
        EXPECT_EQ(ctx.pc, 0u) << "a plain return";
        return ctx.r[s0];
    }
    nlohmann::json dump() const {
        std::vector<char> b(262144);
        const int n = overlay_shadow_dump(b.data(), b.size());
        return nlohmann::json::parse(std::string(b.data(), size_t(n)), nullptr, false);
    }
    CPUState ctx;
    OverlayShadowCand cand;
};

}  // namespace

TEST_F(OverlayShadowDiff, ARegisterTheNativeRunGotWrongIsNamedAndTheInterpretersValueStays) {
    kvtest::poke_words(kShadowFn, {addu(s0, a0, a1), jr(ra), nop()});
    EXPECT_EQ(call(3, 4), 7u);
    const nlohmann::json d = dump();
    ASSERT_TRUE(d.is_object());
    EXPECT_EQ(d.value("shadow_calls", 0), 1);
    EXPECT_EQ(d.value("divergences", 0), 1);
    EXPECT_EQ(d.value("in_shadow", -1), 0);
    ASSERT_EQ(d["records"].size(), 1u) << d.dump();
    const nlohmann::json& r = d["records"][0];
    EXPECT_EQ(r.value("addr", ""), "0x80100000");
    EXPECT_EQ(r.value("kind", 0), 2);
    EXPECT_EQ(r.value("index", 0), 16);
    EXPECT_EQ(r.value("reg", 0), 16);
    EXPECT_EQ(r.value("reg_native", ""), "0x00000008");
    EXPECT_EQ(r.value("reg_interp", ""), "0x00000007");
    EXPECT_EQ(r.value("ram_off", 0), -1);
    EXPECT_GT(r.value("cycle_interp", 0), 0);
    EXPECT_EQ(cand.device_touch, 1u);
    EXPECT_EQ(cand.diff_passes, 0u);

    char detail[8192];
    const int n = overlay_shadow_dump_detail(detail, sizeof detail);
    EXPECT_EQ(std::string(detail, size_t(n)),
              "{\"captured\":1,\"addr\":\"0x80100000\",\"regs\":[{\"r\":16,\"name\":\"s0\",\"native\":\"0x00000008\","
              "\"interp\":\"0x00000007\"}],\"hi\":{\"native\":\"0x00000000\",\"interp\":\"0x00000000\"},\"lo\":{"
              "\"native\":\"0x00000000\",\"interp\":\"0x00000000\"}}");
    uint64_t calls = 0, divs = 0;
    uint32_t at = 0;
    overlay_shadow_summary(&calls, &divs, &at);
    EXPECT_EQ(calls, 1u);
    EXPECT_EQ(divs, 1u);
    EXPECT_EQ(at, kShadowFn);
}

// A device access is compared like a RAM access: the replay feeds the
// recorded read and compares the write (address, width, value, order)
// without reaching the device. The native runs step each word, the device
// access through the exec slot; the wrong one stores another register.
uint32_t g_device_store = 0;
void device_run(CPUState* c) {
    const uint32_t words[] = {lui(t0, 0x1F80), ori(t0, t0, 0x1000), lw(v0, 0x70, t0), g_device_store, addu(s0, a0, a1)};
    for (uint32_t k = 0; k < 5; ++k) {
        const uint32_t pc = kShadowFn + 4 * k, w = words[k];
        if (k == 2 || k == 3) {
            psx_overlay_native_exec(c, pc, w);
        } else if (!psx_overlay_native_step(c, pc, w)) {
            if (k == 0) c->r[t0] = 0x1F800000u;
            if (k == 1) c->r[t0] |= 0x1000u;
            if (k == 4) c->r[s0] = c->r[a0] + c->r[a1];
        }
    }
    psx_overlay_native_step(c, kShadowFn + 20, jr(ra));
    psx_overlay_native_step(c, kShadowFn + 24, nop());
    c->pc = c->r[ra];
}

TEST_F(OverlayShadowDiff, DeviceAccessesAreComparedLikeRamAccesses) {
    const struct {
        const char* what;
        uint32_t native_store;
        int divergences;
    } rows[] = {
        {"the same read and write", sw(a0, 0x74, t0), 0},
        {"a write of another value", sw(a1, 0x74, t0), 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        overlay_shadow_reset();
        overlay_shadow_set_mode(1);
        cand = OverlayShadowCand{};
        cand.addr = kShadowFn;
        cand.fn = device_run;
        g_device_store = row.native_store;
        // t0 = I/O base; v0 = I_STAT; I_MASK = a0; s0 = a0 + a1.
        kvtest::poke_words(kShadowFn, {lui(t0, 0x1F80), ori(t0, t0, 0x1000), lw(v0, 0x70, t0), sw(a0, 0x74, t0),
                                       addu(s0, a0, a1), jr(ra), nop()});
        EXPECT_EQ(call(0, 4), 4u);
        const nlohmann::json d = dump();
        EXPECT_EQ(d.value("shadow_calls", 0), 1);
        EXPECT_EQ(d.value("skipped_device", -1), 0) << d.dump();
        EXPECT_EQ(d.value("divergences", -1), row.divergences) << d.dump();
        EXPECT_EQ(cand.diff_passes, row.divergences ? 0u : 1u);
    }
}

// The interpreter's read and write, then a wait for a device bit: reads the
// record never saw, which the replay cannot feed. The run is asked to stop
// (the bail native code tests) at the first one.
uint32_t g_wait_rounds = 0;
void waits_on_a_device(CPUState* c) {
    device_run(c);
    c->pc = 0;
    for (g_wait_rounds = 0; g_wait_rounds < 100000 && !g_psx_call_bail; ++g_wait_rounds)
        psx_overlay_native_exec(c, kShadowFn + 28, lw(v1, 0x70, t0));
    c->pc = c->r[ra];
}

TEST_F(OverlayShadowDiff, AReplayThatLeavesItsRecordStopsTheNativeRunAndDiverges) {
    cand.fn = waits_on_a_device;
    g_device_store = sw(a0, 0x74, t0);
    kvtest::poke_words(kShadowFn, {lui(t0, 0x1F80), ori(t0, t0, 0x1000), lw(v0, 0x70, t0), sw(a0, 0x74, t0),
                                   addu(s0, a0, a1), jr(ra), nop()});
    EXPECT_EQ(call(0, 4), 4u);
    EXPECT_EQ(g_wait_rounds, 1u) << "the wait ends at the first read past the record";
    EXPECT_EQ(g_psx_call_bail, 0) << "the caller's bail is put back";
    const nlohmann::json d = dump();
    EXPECT_EQ(d.value("divergences", -1), 1) << d.dump();
    ASSERT_EQ(d["records"].size(), 1u) << d.dump();
    EXPECT_EQ(d["records"][0].value("kind", 0), 16) << "the replay could not be kept";
    EXPECT_EQ(cand.diff_passes, 0u);
}

TEST_F(OverlayShadowDiff, TheSeventeenthDivergenceOfOneCandidateIsCountedButNotRecorded) {
    kvtest::poke_words(kShadowFn, {addu(s0, a0, a1), jr(ra), nop()});
    for (uint32_t i = 0; i < 17; ++i) { EXPECT_EQ(call(i, 1), i + 1); }
    const nlohmann::json d = dump();
    EXPECT_EQ(d.value("divergences", 0), 17);
    ASSERT_EQ(d["records"].size(), 16u);
    EXPECT_EQ(d["records"][15].value("seq", 0), 16);
    // Another candidate still has room.
    OverlayShadowCand other = cand;
    other.records = 0;
    other.addr = kShadowFn | 0x20000000u;
    ctx.r[ra] = kRet;
    EXPECT_EQ(overlay_shadow_run(&ctx, &other, kShadowFn), 1);
    EXPECT_EQ(dump()["records"].size(), 17u);
}

TEST_F(OverlayShadowDiff, AnEscapeFromTheNativeRunEndsTheDiffAndTheNextOneStillRuns) {
    kvtest::poke_words(kShadowFn, {addu(s0, a0, a1), jr(ra), nop()});
    cand.fn = escapes;
    ctx.r[a0] = 3;
    ctx.r[a1] = 4;
    ctx.r[ra] = kRet;
    if (setjmp(g_escape) == 0) {
        overlay_shadow_run(&ctx, &cand, kShadowFn);
        FAIL() << "the native run did not escape";
    }
    nlohmann::json d = dump();
    EXPECT_EQ(d.value("escapes", 0), 1) << d.dump();
    EXPECT_EQ(d.value("escapes_native", 0), 1);
    EXPECT_EQ(d.value("in_shadow", -1), 0);
    EXPECT_EQ(d.value("native_exec", -1), 0);
    EXPECT_EQ(cand.device_touch, 1u);
    EXPECT_EQ(ctx.r[s0], 7u) << "the interpreted run stands";
    // The recorder and the clock are free again: the next diff compares.
    cand.fn = wrong_s0;
    EXPECT_EQ(call(1, 2), 3u);
    d = dump();
    EXPECT_EQ(d.value("divergences", 0), 1) << d.dump();
    EXPECT_EQ(d["records"].size(), 1u);
}

TEST_F(OverlayShadowDiff, AThreadSwitchInsideTheNativeRunIsRefusedAndBlacklistsTheCandidate) {
    ASSERT_TRUE(psx_overlay_native_attach(&kOps));
    kvtest::poke_words(kShadowFn, {addu(s0, a0, a1), jr(ra), nop()});
    cand.fn = switches;
    EXPECT_EQ(psx_overlay_native_thread_switch_bail(), 0) << "no native run: switches go on";
    EXPECT_EQ(call(3, 4), 7u);
    EXPECT_EQ(g_switch_answer, 1) << "the switch inside the native run is refused";
    EXPECT_EQ(psx_overlay_native_thread_switch_bail(), 0) << "and after it switches go on again";
    const nlohmann::json d = dump();
    EXPECT_EQ(d.value("divergences", 0), 1) << d.dump();
    ASSERT_EQ(d["records"].size(), 1u);
    EXPECT_EQ(d["records"][0].value("kind", 0), 18) << "all else equal: the switch is the divergence";
    EXPECT_TRUE(cand.blacklisted);
    EXPECT_EQ(cand.device_touch, 1u);
    EXPECT_EQ(g_psx_call_bail, 0) << "the bail ends with the native run";
}

TEST_F(OverlayShadowDiff, ChangeThreadAskedWhileNativeCodeMustNotSwitchLeavesTheThread) {
    // Two valid TCBs in a table at 0x1000, the first current.
    const uint32_t pcb = 0x800, base = 0x1000, tcb0 = base, tcb1 = base + PSX_TCB_SIZE;
    kvtest::poke_words(0x80000108u, {pcb, 0, base, 2 * PSX_TCB_SIZE});
    kvtest::poke_words(0x80000000u | pcb, {tcb0});
    kvtest::poke_words(0x80000000u | tcb1, {PSX_TCB_STATUS_IN_USE});
    static int asked = 0;
    static const PsxOverlayNativeOps refusing = {no_dispatch,
                                                 no_call,
                                                 no_entry,
                                                 overlay_shadow_escape_cleanup,
                                                 overlay_shadow_escape_fixup,
                                                 [] { return ++asked, 1; },
                                                 no_write};
    ASSERT_TRUE(psx_overlay_native_attach(&refusing));
    ctx.r[a1] = tcb1;
    ctx.r[ra] = kRet;
    ctx.pc = kShadowFn;
    EXPECT_EQ(psx_change_thread(&ctx), 0);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(psx_sched_current_tcb(&ctx), tcb0) << "no switch";
    EXPECT_EQ(ctx.pc, 0u);
}

TEST_F(OverlayShadowDiff, TheDispatchesAfterANativeRunStopAt8192AndTheStateReachedIsCompared) {
    kvtest::poke_words(kShadowFn, {addu(s0, a0, a1), jr(ra), nop()});
    cand.fn = jumps_away;
    g_follows = 0;
    EXPECT_EQ(call(3, 4), 7u);
    psx_bios_active->dispatch_call = g_dispatch_call;
    EXPECT_EQ(g_follows, 8192);
    const nlohmann::json d = dump();
    ASSERT_EQ(d["records"].size(), 1u) << d.dump();
    EXPECT_EQ(d["records"][0].value("kind", 0), 1) << "the native side stopped away from the return";
    EXPECT_FALSE(cand.blacklisted);
}

TEST_F(OverlayShadowDiff, ALongJumpToADeliveryEndsOnlyADiffThatBeganInsideIt) {
    kvtest::poke_words(kShadowFn, {addu(s0, a0, a1), jr(ra), nop()});
    cand.fn = escapes_to_delivery;
    g_epoch_before = psx_exception_setjmp_epoch();
    ctx.r[a0] = 3;
    ctx.r[a1] = 4;
    ctx.r[ra] = kRet;
    if (setjmp(g_escape) == 0) {
        overlay_shadow_run(&ctx, &cand, kShadowFn);
        FAIL() << "the native run did not escape";
    }
    EXPECT_EQ(g_escapes_after_older, 1) << "a delivery that began inside the diff leaves it running";
    const nlohmann::json d = dump();
    EXPECT_EQ(d.value("escapes", 0), 1) << d.dump();
    EXPECT_EQ(d.value("escapes_native", 0), 1);
    EXPECT_EQ(d.value("in_shadow", -1), 0);
    EXPECT_EQ(cand.device_touch, 1u);
}

// A candidate compiled during the run is shadowed with diff mode off until
// its 32nd clean comparison, then runs natively; one that cannot be
// shadowed where it is called (kernel RAM) is interpreted, never run
// natively unproven. Without the mark, diff mode off runs it natively.
TEST_F(OverlayShadowDiff, ACandidateAdoptedDuringTheRunIsShadowedUntilItHasPassed) {
    overlay_shadow_set_mode(0);
    kvtest::poke_words(kShadowFn, {addu(s0, a0, a1), jr(ra), nop()});
    cand.fn = right_s0;
    EXPECT_EQ(overlay_shadow_gate(cand, kShadowFn), 0) << "not marked: native";
    cand.prove = true;
    EXPECT_EQ(overlay_shadow_gate(cand, 0x8000F000u), 2) << "kernel RAM: interpreted";
    for (uint32_t n = 1; n <= 32; ++n) {
        ASSERT_EQ(overlay_shadow_gate(cand, kShadowFn), 1) << n;
        EXPECT_EQ(call(n, 2), n + 2);
        EXPECT_EQ(cand.diff_passes, n);
    }
    EXPECT_FALSE(cand.prove);
    EXPECT_EQ(overlay_shadow_gate(cand, kShadowFn), 0) << "proven: native";
    const nlohmann::json d = dump();
    EXPECT_EQ(d.value("diff_mode", -1), 0);
    EXPECT_EQ(d.value("shadow_calls", 0), 32);
    EXPECT_EQ(d.value("divergences", -1), 0) << d.dump();
    // One that gives another result is left to the interpreter.
    OverlayShadowCand wrong;
    wrong.addr = kShadowFn;
    wrong.fn = wrong_s0;
    wrong.prove = true;
    ASSERT_EQ(overlay_shadow_gate(wrong, kShadowFn), 1);
    ASSERT_EQ(overlay_shadow_run(&ctx, &wrong, kShadowFn), 1);
    EXPECT_EQ(wrong.device_touch, 1u);
    EXPECT_EQ(overlay_shadow_gate(wrong, kShadowFn), 0) << "the loader keeps it interpreted by its device touch";
}
