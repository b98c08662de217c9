// Draw-distance clamp and mod immediate sites: the site tables, the selector
// rules, and a guest program whose results the sites change when it runs
// interpreted.
#include <gtest/gtest.h>

#include <cstring>

#include "interp_harness.h"
#include "interp_session.h"
#include "psx_game_tables.h"
#include "psx_interp.h"
#include "psx_mod_sites.h"

using namespace mips;

namespace {

// Selector n picks values[n - 1], and 0 means the instruction's own immediate, so the 15 slots
// match selectors 1 to 15. Slots without a given value stay 0.
PsxModImmediateSite imm_site(uint32_t address, uint32_t expected, uint32_t group, std::vector<uint16_t> values) {
    PsxModImmediateSite s{address, expected, group, uint32_t(values.size()), {}};
    for (size_t i = 0; i < values.size() && i < 15; ++i) s.values[i] = values[i];
    return s;
}

// Every test leaves the module as a new session finds it.
class PatchSites : public ::testing::Test {
  protected:
    // Both the tables and the switches are cleared, since either one left behind would carry over
    // into the next test. The final check proves that no kind of site still hooks the interpreter.
    void TearDown() override {
        psx_draw_distance_set_clamp_sites(nullptr, 0);
        psx_mod_set_draw_distance_clamp(0);
        psx_mod_immediate_set_sites(nullptr, 0);
        psx_mod_immediate_reset();
        EXPECT_EQ(g_interp_site_hooks, 0u);
    }
    // Sets one selector inside an activation.
    static int select(uint32_t group, uint32_t value) {
        // The setter refuses a selector outside a begin/end pair. The activation is closed even
        // when the value was refused, and the setter's answer is passed on.
        psx_mod_immediate_begin_activation();
        int r = psx_mod_set_immediate_selector(group, value);
        psx_mod_immediate_end_activation();
        return r;
    }
};

}  // namespace

TEST_F(PatchSites, ClampTableIsCutAt256WithOneMessage) {
    std::vector<PsxDrawDistanceClampSite> t;
    // The addresses run downwards, from index 299 to 0, so the first 256 given are indexes 299 to
    // 44. A table that sorted before cutting would keep 0 to 255 instead, and the lookups below
    // would tell the two apart.
    for (uint32_t i = 0; i < 300; ++i) t.push_back({0x80010000u + 4 * (299 - i), addu(v0, a0, a1), a0, 100});
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_draw_distance_set_clamp_sites(t.data(), int(t.size())), 256);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "psxmorvek: [[draw_distance.clamp]] lists 300 sites; keeping the first 256\n");
    EXPECT_EQ(psx_draw_distance_clamp_site_count(), 256u);
    // The first 256 given are kept (sorted): the lowest 44 addresses were cut.
    EXPECT_EQ(psx_draw_distance_clamp_find(0x80010000u + 4 * 43, addu(v0, a0, a1)), nullptr);
    EXPECT_NE(psx_draw_distance_clamp_find(0x80010000u + 4 * 44, addu(v0, a0, a1)), nullptr);
    EXPECT_NE(psx_draw_distance_clamp_find(0x80010000u + 4 * 299, addu(v0, a0, a1)), nullptr);
}

TEST_F(PatchSites, ClampIsLiveOnlyWhenOnWithSites) {
    EXPECT_EQ(psx_mod_set_draw_distance_clamp(1), 0);
    EXPECT_EQ(g_psx_draw_distance_clamp_live, 0u);
    EXPECT_EQ(g_interp_site_hooks, 0u);
    const PsxDrawDistanceClampSite s{0x10000u, addu(v0, a0, a1), a0, 5};
    psx_draw_distance_set_clamp_sites(&s, 1);
    // The switch was turned on while the table was empty; it is remembered, so adding a site makes
    // the clamp live without a second call.
    EXPECT_EQ(g_psx_draw_distance_clamp_live, 1u);
    EXPECT_EQ(g_interp_site_hooks, uint32_t(PSX_INTERP_SITES_CLAMP));
    EXPECT_EQ(psx_mod_set_draw_distance_clamp(0), 1);
    EXPECT_EQ(g_psx_draw_distance_clamp_live, 0u);
}

TEST_F(PatchSites, SitesAreFoundThroughEverySegment) {
    // The clamp site is given by physical address and the immediate site further down by its
    // 0x80000000 address, so both forms are shown to match in the other segments.
    const PsxDrawDistanceClampSite c{0x00010000u, addu(v0, a0, a1), a0, 5};
    psx_draw_distance_set_clamp_sites(&c, 1);
    for (uint32_t a : {0x00010000u, 0x80010000u, 0xA0010000u})
        EXPECT_NE(psx_draw_distance_clamp_find(a, addu(v0, a0, a1)), nullptr) << std::hex << a;
    // The instruction word is part of the key, which keeps a site from applying when other code
    // sits at its address.
    EXPECT_EQ(psx_draw_distance_clamp_find(0x80010000u, addu(v0, a0, a2)), nullptr);  // another word
    EXPECT_EQ(psx_draw_distance_clamp_find(0x80010004u, addu(v0, a0, a1)), nullptr);

    const PsxModImmediateSite i = imm_site(0x80010000u, addiu(v0, a0, 1), 0, {9});
    psx_mod_immediate_set_sites(&i, 1);
    ASSERT_EQ(select(0, 1), 1);
    // Only the low 16 bits change: the 1 becomes 9 while the opcode and registers stay.
    EXPECT_EQ(psx_mod_immediate_patch(0xA0010000u, addiu(v0, a0, 1)), addiu(v0, a0, 9));
    EXPECT_EQ(psx_mod_immediate_patch(0x00010000u, addiu(v0, a0, 1)), addiu(v0, a0, 9));
}

TEST_F(PatchSites, ImmediateSelectorsPickValuesPerInstructionWord) {
    const std::vector<PsxModImmediateSite> t = {
        imm_site(0x80010000u, addiu(v0, a0, 1), 3, {0x10, 0x20}),
        imm_site(0x80010000u, ori(v0, a0, 1), 3, {0x30, 0x40, 0x50}),  // same address, other word
        imm_site(0x80010004u, addiu(v0, a0, 1), 64, {1}),  // group too large: dropped
        imm_site(0x80010008u, addiu(v0, a0, 1), 1, {}),  // no values: dropped
    };
    // The result counts the sites kept, here the first two of four.
    EXPECT_EQ(psx_mod_immediate_set_sites(t.data(), int(t.size())), 2);
    EXPECT_EQ(g_psx_mod_immediate_live, 0u);  // every selector still 0
    EXPECT_EQ(psx_mod_immediate_patch(0x80010000u, addiu(v0, a0, 1)), addiu(v0, a0, 1));

    struct Case {
        uint32_t selector, word, want;
    } cases[] = {
        {2, addiu(v0, a0, 1), addiu(v0, a0, 0x20)},
        {2, ori(v0, a0, 1), ori(v0, a0, 0x40)},
        {3, addiu(v0, a0, 1), addiu(v0, a0, 1)},  // beyond its two values: its own immediate
        {3, ori(v0, a0, 1), ori(v0, a0, 0x50)},
        {3, addiu(v0, a1, 1), addiu(v0, a1, 1)},  // no site expects this word
    };
    for (const Case& c : cases) {
        ASSERT_EQ(select(3, c.selector), 1);
        // Live follows the selector, not the outcome for a single word: it is 1 even in the cases
        // where the word comes back unchanged.
        EXPECT_EQ(g_psx_mod_immediate_live, 1u);
        EXPECT_EQ(psx_mod_immediate_patch(0x80010000u, c.word), c.want) << c.selector << " " << std::hex << c.word;
    }
    ASSERT_EQ(select(3, 0), 1);
    EXPECT_EQ(g_psx_mod_immediate_live, 0u);
}

TEST_F(PatchSites, SelectorRules) {
    const PsxModImmediateSite s = imm_site(0x80010000u, addiu(v0, a0, 1), 0, {5});
    psx_mod_immediate_set_sites(&s, 1);
    EXPECT_EQ(psx_mod_set_immediate_selector(0, 1), 0);  // outside an activation
    // Groups run from 0 to 63 and selectors from 0 to 15, so 64 and 16 are the first values
    // refused.
    EXPECT_EQ(select(64, 1), 0);
    EXPECT_EQ(select(0, 16), 0);
    EXPECT_EQ(psx_mod_immediate_select(0), 0u);
    EXPECT_EQ(psx_mod_immediate_select(64), 0u);

    // Netplay: only the instructions' own immediates.
    EXPECT_EQ(psx_mod_immediate_begin_session(1), 1);
    // Choosing 0 is allowed in a netplay session, as it changes no instruction.
    EXPECT_EQ(select(0, 0), 1);
    EXPECT_EQ(psx_mod_immediate_session_valid(), 1);
    EXPECT_EQ(select(0, 1), 0);
    EXPECT_EQ(psx_mod_immediate_select(0), 0u);
    // The refused attempt itself marks the session invalid, although the selector stayed 0. Only
    // beginning a session again makes it valid, as the lines below show.
    EXPECT_EQ(psx_mod_immediate_session_valid(), 0);
    EXPECT_EQ(psx_mod_immediate_begin_session(0), 0);
    EXPECT_EQ(psx_mod_immediate_session_valid(), 1);
    EXPECT_EQ(select(0, 1), 1);
    EXPECT_EQ(psx_mod_immediate_selector(0), 1u);
}

namespace {

// The patch_sites program run interpreted from the boot ROM.
class PatchSitesGuest : public PatchSites {
  protected:
    void SetUp() override {
        rom = kvtest::read_file(std::string(KV_BINARY_DIR) + "/fixtures/bootrom.rom");
        exe = kvtest::read_file(std::string(KV_BINARY_DIR) + "/fixtures/patch_sites.exe");
        ASSERT_FALSE(rom.empty());
        ASSERT_GT(exe.size(), 0x800u);
    }
    void TearDown() override {
        // The installed tables are a member of this fixture, so they are taken out before the
        // object goes away. The base TearDown must be called by hand, because this one overrides
        // it.
        psx_generated_tables_install(nullptr);
        PatchSites::TearDown();
    }
    // Guest address of the one word `w` in the program.
    uint32_t find(uint32_t w) const {
        uint32_t load, hit = 0;
        // The header holds the load address at 0x18 and the text starts at 0x800, so a word at
        // file offset 0x810 sits at load + 0x10. A hit of 0 means not found.
        std::memcpy(&load, exe.data() + 0x18, 4);
        for (size_t off = 0x800; off + 4 <= exe.size(); off += 4) {
            uint32_t v;
            std::memcpy(&v, exe.data() + off, 4);
            if (v == w) {
                // A word that occurs twice would leave it open which instruction a site patches,
                // so the fixture program must keep each searched word unique.
                EXPECT_EQ(hit, 0u) << "word found twice";
                hit = load + uint32_t(off - 0x800);
            }
        }
        EXPECT_NE(hit, 0u);
        return hit;
    }
    // Runs the program; its four results.
    std::vector<uint32_t> run() {
        kvtest::SessionResult r = kvtest::run_session(&ctx, rom, exe, {});
        EXPECT_TRUE(r.ok) << r.error;
        std::vector<uint32_t> out;
        for (uint32_t i = 0; i < 4; ++i) out.push_back(kvtest::peek_word(0x80001000u + 4 * i));
        return out;
    }
    // The program's text counts as the title's.
    void install_title_text() {
        // Covers physical 0x10000 to 0x1FFFF. The clamp applies only to instructions inside this
        // range, while immediate sites work without it.
        tables = {};
        tables.game_text_base = 0x10000u;
        tables.game_text_size = 0x10000u;
        psx_generated_tables_install(&tables);
    }
    std::vector<uint8_t> rom, exe;
    CPUState ctx;
    PsxGeneratedTables tables;
};

constexpr uint32_t kMinus69 = uint32_t(-69);

}  // namespace

TEST_F(PatchSitesGuest, ConfiguredSitesChangeTheProgramsResults) {
    const std::vector<uint32_t> plain = {0x1235u, 5001u, 0x569u, kMinus69};
    // The baseline fixes the inputs: 1 + 0x1234, 5000 + 1, 2 + 0x567 and -70 + 1.
    ASSERT_EQ(run(), plain);

    const uint32_t scaled = find(addiu(v0, a0, 0x1234));
    const uint32_t distance = find(addu(v0, a0, a1));
    const uint32_t offset = find(addiu(v0, a0, 0x0567));
    // Sites whose expected word is not the one at their address stay off.
    const std::vector<PsxModImmediateSite> imms = {
        imm_site(scaled, addiu(v0, a0, 0x1234), 7, {0x10, 0x20}),
        imm_site(offset, addiu(v0, a0, 0x0568), 7, {0x1, 0x2}),
    };
    const std::vector<PsxDrawDistanceClampSite> clamps = {
        {distance, addu(v0, a0, a1), a0, 300},
        {offset, addiu(v0, a0, 0x0566), a0, 0},
    };
    psx_mod_immediate_set_sites(imms.data(), int(imms.size()));
    psx_draw_distance_set_clamp_sites(clamps.data(), int(clamps.size()));
    // Selector 2 picks 0x20, so the first result becomes 1 + 0x20 = 0x21. Were the mismatched
    // sites at offset applied, the third result would change from 0x569: to 2 + 2 = 4 by the
    // immediate, or to 0 + 0x567 by the clamp's maximum of 0.
    ASSERT_EQ(select(7, 2), 1);
    psx_mod_set_draw_distance_clamp(1);
    EXPECT_EQ(g_interp_site_hooks, uint32_t(PSX_INTERP_SITES_CLAMP | PSX_INTERP_SITES_IMMEDIATE));

    // Outside the title's text the clamp does not apply.
    EXPECT_EQ(run(), (std::vector<uint32_t>{0x21u, 5001u, 0x569u, kMinus69}));
    install_title_text();
    // 5000 is clamped to 300; -70 is below the maximum (signed) and stays.
    EXPECT_EQ(run(), (std::vector<uint32_t>{0x21u, 301u, 0x569u, kMinus69}));

    // Switched off, the program runs as written again.
    psx_mod_set_draw_distance_clamp(0);
    ASSERT_EQ(select(7, 0), 1);
    // Both tables are still loaded here; switching off is enough to unhook the interpreter.
    EXPECT_EQ(g_interp_site_hooks, 0u);
    EXPECT_EQ(run(), plain);
}

TEST_F(PatchSites, OnlyPagesHoldingASiteTakeTheSitedStep) {
    // Pages are 4 KB, so this one address marks 0x80012000 to 0x80012FFF. The cases probe the
    // page's first and last word and the words just outside it.
    const PsxDrawDistanceClampSite c{0x80012344u, addu(v0, a0, a1), a0, 5};
    psx_draw_distance_set_clamp_sites(&c, 1);
    const PsxModImmediateSite i = imm_site(0xA0400000u, addiu(v0, a0, 1), 0, {9});
    // No selector is set in this test, so a page counts as sited because of the table, whether or
    // not its sites are live.
    psx_mod_immediate_set_sites(&i, 1);
    struct Case {
        uint32_t pc;
        int sited;
    } cases[] = {
        {0x80012000u, 1}, {0x00012FFCu, 1}, {0x80013000u, 0},
        {0x80011FFCu, 0}, {0x80400010u, 1}, {0xBFC00000u, 0},  // ROM: no site outside RAM
    };
    for (const Case& k : cases) EXPECT_EQ(interp_sites_on_page(k.pc), k.sited) << std::hex << k.pc;
    psx_draw_distance_set_clamp_sites(nullptr, 0);
    EXPECT_EQ(interp_sites_on_page(0x80012000u), 0);
    EXPECT_EQ(interp_sites_on_page(0x80400000u), 1);  // the other kind's page stays
    // The last argument marks every page, ROM included, without a list; passing 0 there withdraws
    // the mark again.
    interp_set_site_pages(PSX_INTERP_SITES_WIDESCREEN, nullptr, 0, 1);  // sites anywhere
    EXPECT_EQ(interp_sites_on_page(0x80013000u), 1);
    EXPECT_EQ(interp_sites_on_page(0xBFC00000u), 1);
    interp_set_site_pages(PSX_INTERP_SITES_WIDESCREEN, nullptr, 0, 0);
    EXPECT_EQ(interp_sites_on_page(0x80013000u), 0);
}
