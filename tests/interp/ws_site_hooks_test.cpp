// Widescreen site hooks of the interpreter: each rule asked at its site with
// a margin, the BLTZ screen-cull cache and
// its revalidation, and nothing asked while no site is configured.
#include <functional>

#include <gtest/gtest.h>

#include "interp_harness.h"
#include "interp_session.h"
#include "psx_code_tracking.h"
#include "psx_interp.h"
#include "psx_widescreen.h"
#include "psx_ws_engine.h"
#include "psx_ws_hooks.h"

using namespace mips;
using kvtest::kCodeBase;

namespace {

// A fixed margin and the activation guard together, as a title would set them.
void set_margin(int32_t margin, int32_t guard) {
    gpu_ws_set_margin_override(margin);
    gpu_ws_set_activation_guard_pixels(guard);
}

constexpr uint32_t kHookData = 0x80020000u;
constexpr uint32_t reg_t4 = 12;

// The helpers take the destination first, as assembly does, while R() takes it last: subu(v0,
// zero, t0) is v0 = 0 - t0.
constexpr uint32_t subu(uint32_t d, uint32_t s, uint32_t t) { return R(0x23, s, t, d); }
constexpr uint32_t sltu(uint32_t d, uint32_t s, uint32_t t) { return R(0x2B, s, t, d); }
constexpr uint32_t slti(uint32_t t, uint32_t s, int32_t i) { return I(0x0A, s, t, uint32_t(i)); }
constexpr uint32_t sltiu(uint32_t t, uint32_t s, int32_t i) { return I(0x0B, s, t, uint32_t(i)); }
// The zero in the third place selects BLTZ within opcode 1; 0x10 there makes it BLTZAL, which one
// case below encodes by hand. The offset counts words from the delay slot, so an offset of 2 at
// index 0 lands on index 3.
constexpr uint32_t bltz(uint32_t s, int32_t o) { return I(0x01, s, 0, uint32_t(o)); }

struct Site {
    PsxWsSiteKind kind;
    uint32_t index;  // instruction index in the snippet
};

// One snippet with the sites placed on it. The setup may be null; it runs after the machine reset
// and before the first step, and check sees the registers once the snippet has run to its end.
struct Case {
    const char* name;
    std::vector<uint32_t> code;
    std::vector<Site> sites;
    int32_t margin;
    std::function<void(CPUState&)> setup;
    std::function<void(const CPUState&)> check;
};

// Sites, margin and clip-edge width are global, so TearDown() clears them and then checks that no
// hook bit stayed set. A test that leaks a site therefore fails itself and does not disturb the
// next one.
class WsSiteHooks : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(kvtest::machine_reset(&ctx)); }
    void TearDown() override {
        psx_ws_sites_reset();
        set_margin(-1, 0);
        psx_ws_set_clip_edge_width(0);
        EXPECT_EQ(g_interp_site_hooks, 0u);
    }
    // Stepping stops at the first address after the snippet, so each path through a snippet has to
    // arrive there, and the last instruction must not be a taken branch to somewhere else.
    void run(const std::vector<uint32_t>& code) {
        kvtest::poke_words(kCodeBase, code);
        kvtest::step_until(&ctx, kCodeBase, kCodeBase + 4 * uint32_t(code.size()));
    }
    void place(const std::vector<Site>& sites) {
        // Every kind is set, those without a site to an empty list, so the lists given here fully
        // replace whatever was placed before.
        for (int k = 0; k < PSX_WS_SITE_KINDS; ++k) {
            std::vector<uint32_t> pcs;
            for (const Site& s : sites)
                if (s.kind == k) pcs.push_back(kCodeBase + 4 * s.index);
            psx_ws_set_sites(PsxWsSiteKind(k), pcs.data(), int(pcs.size()));
        }
    }
    CPUState ctx;
};

}  // namespace

TEST_F(WsSiteHooks, RulesApplyAtTheirSites) {
    const Case cases[] = {
        {"SUBU d, r0, t at a negation site gives -(margin + T)",
         {subu(v0, zero, t0)},
         {{PSX_WS_CULL_NEGSUB, 0}},
         40,
         [](CPUState& c) { c.r[t0] = 5; },
         [](const CPUState& c) { EXPECT_EQ(int32_t(c.r[v0]), -45); }},
        {"BEQ at a keep site with a positive margin is never taken",
         {beq(t0, t1, 2), nop(), addiu(v0, zero, 1), addiu(v1, zero, 2)},
         {{PSX_WS_CULL_BRANCH_KEEP, 0}},
         40,
         [](CPUState& c) { c.r[t0] = c.r[t1] = 7; },
         [](const CPUState& c) {
             // The registers are equal, so a plain BEQ would jump from index 0 to index 3 and
             // leave v0 at 0. The 1 shows that the branch fell through.
             EXPECT_EQ(c.r[v0], 1u);
             EXPECT_EQ(c.r[v1], 2u);
         }},
        {"BEQ at a keep site with margin 0 is the plain branch",
         {beq(t0, t1, 2), nop(), addiu(v0, zero, 1), addiu(v1, zero, 2)},
         {{PSX_WS_CULL_BRANCH_KEEP, 0}},
         0,
         [](CPUState& c) { c.r[t0] = c.r[t1] = 7; },
         [](const CPUState& c) {
             EXPECT_EQ(c.r[v0], 0u);
             EXPECT_EQ(c.r[v1], 2u);
         }},
        {"SLTI at a cull-width site compares against the widened width",
         {slti(v0, t0, 320), slti(v1, t0, 320)},
         {{PSX_WS_CULL_SLTI, 0}},
         40,
         [](CPUState& c) { c.r[t0] = 330; },
         [](const CPUState& c) {
             // 330 is not below 320, so only a widened bound can give 1 here.
             EXPECT_EQ(c.r[v0], 1u);
             EXPECT_EQ(c.r[v1], 0u);  // the same instruction off the site
         }},
        {"SLTU at a screen-x site takes the signed band",
         {sltu(v0, t0, t1)},
         {{PSX_WS_CULL_SCREEN_X, 0}},
         40,
         [](CPUState& c) {
             // As a plain unsigned value 0xFFF0 is 65520, not below 100, and SLTU would give 0.
             // Read as -16 it lies within the margin of 40 left of the screen, so the site gives
             // 1.
             c.r[t0] = 0xFFF0u;  // low half -16
             c.r[t1] = 100;
         },
         [](const CPUState& c) { EXPECT_EQ(c.r[v0], 1u); }},
        {"LUI at a screen-x site widens the high half",
         {lui(v0, 0x0140), lui(v1, 0xFEC0)},
         {{PSX_WS_CULL_SCREEN_X, 0}, {PSX_WS_CULL_SCREEN_X, 1}},
         40,
         nullptr,
         [](const CPUState& c) {
             // The immediate is a signed screen coordinate that moves away from zero by the
             // margin: 0x0140 is 320 and becomes 360, or 0x0168; 0xFEC0 is -320 and becomes -360,
             // or 0xFE98.
             EXPECT_EQ(c.r[v0], 0x01680000u);
             EXPECT_EQ(c.r[v1], 0xFE980000u);
         }},
        {"ADDIU at bias sites adds or takes the activation margin",
         {addiu(v0, t0, 10), addiu(v1, t0, 10)},
         {{PSX_WS_CULL_BIAS, 0}, {PSX_WS_CULL_BIAS_LOWER, 1}},
         40,
         [](CPUState& c) { c.r[t0] = 100; },
         [](const CPUState& c) {
             EXPECT_EQ(c.r[v0], 152u);  // 110 + 40 + guard 2
             // The lower bias takes the same 42 away: 100 + 10 - 40 - 2.
             EXPECT_EQ(c.r[v1], 68u);
         }},
        {"BLTZ at a cull site tests against -margin",
         {bltz(t0, 2), nop(), addiu(v0, zero, 1), addiu(v1, zero, 2)},
         {{PSX_WS_CULL_BLTZ, 0}},
         40,
         [](CPUState& c) { c.r[t0] = uint32_t(-10); },
         [](const CPUState& c) { EXPECT_EQ(c.r[v0], 1u); }},
        {"BLTZAL at a keep site branches as the console does",
         {I(0x01, t0, 0x10, 2), nop(), addiu(v0, zero, 1), addiu(v1, zero, 2)},
         {{PSX_WS_CULL_BRANCH_KEEP, 0}},
         40,
         [](CPUState& c) { c.r[t0] = uint32_t(-10); },
         [](const CPUState& c) {
             // The keep rule does not reach this linking branch: -10 is negative, the branch is
             // taken and index 2 is skipped, although the margin is positive.
             EXPECT_EQ(c.r[v0], 0u);
             EXPECT_EQ(c.r[v1], 2u);
         }},
        {"loads at xclip and clip-edge sites transform the loaded value",
         {lw(v0, 0, a0), lh(v1, 4, a0), lhu(t2, 6, a0), nop()},
         {{PSX_WS_CULL_XCLIP_LOAD, 0}, {PSX_WS_CULL_CLIP_EDGE_X_LOAD, 1}, {PSX_WS_CULL_CLIP_EDGE_X_LOAD, 2}},
         40,
         [](CPUState& c) {
             c.r[a0] = kHookData;
             kvtest::poke_word(kHookData, 200);
             kvtest::poke_word(kHookData + 4, 320u << 16);  // half at +4: 0, at +6: 320
         },
         [](const CPUState& c) {
             // The loaded 200 is replaced by the largest signed value, so no signed comparison can
             // find a coordinate beyond it.
             EXPECT_EQ(c.r[v0], 0x7FFFFFFFu);
             // The left edge 0 moves out to -40, and below it the right edge 320, equal to the
             // clip-edge width set for the case, moves out to 360. The closing nop in the snippet
             // gives the last load time to land.
             EXPECT_EQ(int32_t(c.r[v1]), -40);
             EXPECT_EQ(c.r[t2], 360u);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(kvtest::machine_reset(&ctx));
        // The guard of 2 applies to all cases but shows only in some results: the bias sites move
        // by 42, the negation site by 40 alone.
        set_margin(c.margin, 2);
        psx_ws_set_clip_edge_width(320);
        place(c.sites);
        EXPECT_EQ(g_interp_site_hooks, uint32_t(PSX_INTERP_SITES_WIDESCREEN));
        if (c.setup) c.setup(ctx);
        run(c.code);
        c.check(ctx);
        psx_ws_sites_reset();
    }
}

TEST_F(WsSiteHooks, SignedBoundSitesMatchPcAndWord) {
    // Site and word are matched as pairs. The second pair names the right address but expects an
    // immediate of 321, while the code run below holds 320 there.
    const uint32_t pcs[] = {kCodeBase, kCodeBase + 4}, words[] = {ori(v0, zero, 320), ori(v1, zero, 321)};
    set_margin(40, 0);
    gpu_ws_set_signed_x_bound_sites(pcs, words, 2);
    run({ori(v0, zero, 320), ori(v1, zero, 320)});
    EXPECT_EQ(ctx.r[v0], 360u);
    EXPECT_EQ(ctx.r[v1], 320u);  // its pair names another word
}

TEST_F(WsSiteHooks, NothingConfiguredLeavesTheStepPlain) {
    // The flag's value is not assumed, only that neither a margin without sites nor a site list
    // that came and went changes it.
    const int32_t step_only = g_interp_step_only;
    set_margin(40, 2);
    psx_ws_set_clip_edge_width(320);
    EXPECT_EQ(g_interp_site_hooks, 0u);
    EXPECT_EQ(g_interp_step_only, step_only);
    ctx.r[t0] = 5;
    ctx.r[t1] = ctx.r[t2] = 7;
    // The branch at index 1 goes to index 4, so v1 is written only if the branch is wrongly kept
    // from being taken.
    run({subu(v0, zero, t0), beq(t1, t2, 2), nop(), addiu(v1, zero, 1), addiu(a1, zero, 2)});
    EXPECT_EQ(int32_t(ctx.r[v0]), -5);
    EXPECT_EQ(ctx.r[v1], 0u);  // taken
    EXPECT_EQ(ctx.r[a1], 2u);

    // Site lists make the widescreen kind live until they are gone again.
    const uint32_t pc = kCodeBase;
    psx_ws_set_sites(PSX_WS_CULL_NEGSUB, &pc, 1);
    psx_ws_set_sites(PSX_WS_CULL_BIAS, &pc, 1);
    EXPECT_EQ(g_interp_site_hooks, uint32_t(PSX_INTERP_SITES_WIDESCREEN));
    // Both kinds share one hook bit, so emptying one list must not clear it while the other still
    // holds a site.
    psx_ws_set_sites(PSX_WS_CULL_NEGSUB, nullptr, 0);
    EXPECT_EQ(g_interp_site_hooks, uint32_t(PSX_INTERP_SITES_WIDESCREEN));
    psx_ws_set_sites(PSX_WS_CULL_BIAS, nullptr, 0);
    EXPECT_EQ(g_interp_site_hooks, 0u);
    EXPECT_EQ(g_interp_step_only, step_only);
}

// The engine's tables come and go with it: shut down, its sites go quiet and
// the GPU gets the unwidened answers; at init the sites it still holds go live
// again. A table with an empty slot is refused whole.
TEST_F(WsSiteHooks, ShutdownQuietsTheSitesAndInitRaisesThemAgain) {
    const uint32_t pc = kCodeBase;
    set_margin(40, 0);
    psx_ws_set_sites(PSX_WS_CULL_NEGSUB, &pc, 1);
    // The snippet and its input are written anew on each call, so the result depends only on the
    // engine's state: -45 with the site live, -5 without.
    const auto negsub = [&] {
        ctx.r[t0] = 5;
        run({subu(v0, zero, t0)});
        return int32_t(ctx.r[v0]);
    };
    EXPECT_EQ(negsub(), -45);

    psx_ws_shutdown();
    EXPECT_EQ(g_interp_site_hooks, 0u);
    EXPECT_EQ(negsub(), -5);
    int32_t l = 0, r = 0;
    g_psx_ws_draw.nw_x_bounds(16, 335, &l, &r);
    EXPECT_EQ(l, 16);
    EXPECT_EQ(r, 335);
    EXPECT_EQ(g_psx_ws_draw.validate_linked_list_node(0x80010000u, 4), 1);

    psx_ws_init();
    EXPECT_EQ(g_interp_site_hooks, uint32_t(PSX_INTERP_SITES_WIDESCREEN));
    // Neither the site nor the margin was set again after the shutdown, so -45 shows that both
    // survived it.
    EXPECT_EQ(negsub(), -45);

    PsxWsDrawOps half = g_psx_ws_draw;
    // One null slot is enough for a refusal. The table in use must stay as it was, because its
    // entries are called directly, without a null check here.
    half.nw_offset = nullptr;
    EXPECT_FALSE(gpu_attach_ws_draw(&half));
    EXPECT_NE(g_psx_ws_draw.nw_offset, nullptr);
    PsxWsSiteOps none{};
    EXPECT_FALSE(interp_attach_ws_sites(&none));
    EXPECT_EQ(negsub(), -45);
}

TEST_F(WsSiteHooks, ScreenCullVerdictIsCachedUntilCodeOrWordChanges) {
    static const uint16_t widths[] = {320}, seconds[] = {240};
    set_margin(40, 0);
    psx_ws_set_auto_cull(1, widths, 1, seconds, 1);
    // A cull function: a comparison against 240 and a BLTZ whose delay slot
    // compares against the cull width 320.
    const std::vector<uint32_t> code = {slti(t2, t3, 240),  bltz(t0, 3), slti(t1, t0, 320),
                                        addiu(v0, zero, 1), nop(),       addiu(v1, zero, 2)};
    // The branch at index 1 jumps to index 5, so v0 stays 0 exactly when it is taken. v1 is 2 on
    // either path and proves that the run got to the end. Both t0 and t4 hold -10, because the
    // last variant tests t4.
    auto taken = [&](const std::vector<uint32_t>& c) {
        ctx.r[v0] = ctx.r[v1] = 0;
        ctx.r[t0] = ctx.r[reg_t4] = uint32_t(-10);
        run(c);
        EXPECT_EQ(ctx.r[v1], 2u);
        return ctx.r[v0] == 0;
    };
    EXPECT_FALSE(taken(code));  // -10 is inside the widened edge (-40)

    // The window changes but neither the generation nor the word at the
    // BLTZ: the cached verdict stands.
    std::vector<uint32_t> other = code;
    // Without the comparison against 240 the window is no longer a cull function, so a fresh scan
    // would answer differently from the cached verdict.
    other[0] = nop();
    EXPECT_FALSE(taken(other));
    // A new code generation rescans: no cull function any more.
    ++g_dirty_ram_code_gen;
    // With no cull function recognised, the plain test applies: -10 is below 0 and the branch is
    // taken.
    EXPECT_TRUE(taken(other));
    // A new word at the BLTZ rescans too (the cull function is back).
    std::vector<uint32_t> again = code;
    // The generation stays the same here. Only the register field changes, which makes the word
    // differ from the one the cached verdict belongs to.
    again[1] = bltz(reg_t4, 3);
    EXPECT_FALSE(taken(again));
}

TEST_F(WsSiteHooks, SitedStepWithNoMatchingSiteRunsTheSuiteAsThePlainStep) {
    const std::vector<uint8_t> rom = kvtest::read_file(std::string(KV_BINARY_DIR) + "/fixtures/bootrom.rom");
    const std::vector<uint8_t> exe = kvtest::read_file(std::string(KV_BINARY_DIR) + "/fixtures/interp_suite.exe");
    ASSERT_FALSE(rom.empty());
    ASSERT_FALSE(exe.empty());
    kvtest::SessionOptions opt;
    opt.arm_timer = true;
    opt.timer_period = 10000;
    // The result words are copied out at once, since the next session runs on the same memory. The
    // lambda returns a value, so it can only use EXPECT, not ASSERT.
    auto run_suite = [&](std::vector<uint32_t>* results) {
        kvtest::SessionResult r = kvtest::run_session(&ctx, rom, exe, opt);
        EXPECT_TRUE(r.ok) << r.error;
        for (uint32_t i = 0; i < 16; ++i) results->push_back(kvtest::peek_word(0x80001000u + 4 * i));
        return r;
    };
    std::vector<uint32_t> plain, sited;
    // The plain run has to come first, while no automatic recognition is set up.
    const kvtest::SessionResult a = run_suite(&plain);
    // Automatic cull recognition with no immediates puts every page on the
    // sited step; with a margin every transform would show if it were reached.
    set_margin(40, 2);
    psx_ws_set_auto_cull(1, nullptr, 0, nullptr, 0);
    // Without this check a page left on the plain step would make the comparison below pass for
    // nothing.
    ASSERT_EQ(interp_sites_on_page(0x80010000u), 1);
    const kvtest::SessionResult b = run_suite(&sited);
    EXPECT_EQ(sited, plain);
    EXPECT_EQ(b.insns, a.insns);
    EXPECT_EQ(b.cycles, a.cycles);
    EXPECT_EQ(b.irq_count, a.irq_count);
}
