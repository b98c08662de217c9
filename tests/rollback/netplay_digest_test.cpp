// The device digests on the demo machine: one byte changed in each covered
// region moves exactly the parts that cover it, and the RAM part kept by
// page equals the plain CRC.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "demo_machine.h"
#include "gpu/gpu_internal.h"
#include "sio/sio_internal.h"
#include "psx_code_tracking.h"
#include "psx_console.h"
#include "psx_cpu.h"
#include "psx_gpu.h"
#include "psx_host_hash.h"
#include "psx_interp.h"
#include "psx_memory.h"
#include "psx_netplay_digest.h"
#include "psx_sio.h"

namespace {

// These names are matched by index to the vector all_digests() returns, so both lists must keep
// the same order and length. Index 3 is the RAM part, which the tests read directly.
constexpr const char* kNames[] = {"cpu",  "clk", "timers", "ram",  "dirty", "core", "av",   "aux", "cd",
                                  "spad", "dma", "sio",    "sioR", "sioP",  "sioM", "sioT", "sioX"};

std::vector<uint32_t> all_digests() {
    NetplayCoreDigestParts c;
    netplay_core_digest_parts(psx_console_cpu(), &c);
    NetplaySioDigestParts s;
    netplay_sio_digest_parts(&s);
    return {c.cpu,
            c.clk,
            c.timers,
            c.ram,
            c.dirty,
            c.core,
            netplay_av_digest(),
            netplay_aux_digest(),
            netplay_cdrom_digest(),
            netplay_spad_digest(),
            netplay_dma_digest(),
            netplay_sio_digest(),
            s.part[0],
            s.part[1],
            s.part[2],
            s.part[3],
            s.part[4]};
}

// Joins the names of the parts that differ, in kNames order, and gives an empty string when none
// does. Both vectors must come from all_digests(), since only a's size bounds the loop.
std::string changed(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    std::string out;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) out += std::string(out.empty() ? "" : ",") + kNames[i];
    return out;
}

// At namespace scope so that the callback, a lambda without captures, can read it.
uint32_t s_mod_value = 0;

// The suite boots one machine and shares it, so each test must put back what it changes.
struct DemoDigests : ::testing::Test {
    // The 300 frames run only after a successful boot, and the comma expression then yields true.
    // A failed boot leaves s_booted false, which skips the tests and the shutdown.
    static void SetUpTestSuite() { s_booted = rbtest::boot_demo() && (rbtest::run_frames(300), true); }
    static void TearDownTestSuite() {
        if (s_booted) rbtest::shutdown_demo();
    }
    void SetUp() override {
        if (!s_booted) GTEST_SKIP() << "fixtures not built";
    }
    static bool s_booted;
};
bool DemoDigests::s_booted = false;

}  // namespace

TEST_F(DemoDigests, EachRegionMovesItsOwnParts) {
    struct Case {
        const char* what;
        void (*flip)(bool on);  // on: change it; off: put it back
        const char* parts;
    };
    // The flips here are XORs, so a second call undoes the first and the flag can be ignored.
    // Expected names must follow kNames order. An empty string marks state that the digests leave
    // out, and RAM, clock and general register changes show up in core as well because it folds
    // those parts.
    const Case cases[] = {
        {"main RAM", [](bool) { memory_get_ram_ptr()[0x1F0123] ^= 0x10; }, "ram,core"},
        {"main RAM's first page", [](bool) { memory_get_ram_ptr()[5] ^= 0x81; }, "ram,core"},
        {"main RAM's last byte", [](bool) { memory_get_ram_ptr()[memory_get_ram_bytes() - 1] ^= 1; }, "ram,core"},
        {"the icache table", [](bool) { g_psx_icache_tv[77] ^= 1u; }, "clk,core"},
        {"VRAM", [](bool) { gpu_get_vram()[1024 * 300 + 17] ^= 0x0400; }, "av"},
        {"the GPU snapshot's last 12 bytes", [](bool) { g_gpu.d24_rows[500] ^= 1u; }, ""},
        {"the GPU registers", [](bool) { g_gpu.dither_enabled ^= 1u; }, "av"},
        {"the scratchpad", [](bool) { memory_get_scratchpad_ptr()[100] ^= 1; }, "spad"},
        {"the last SIO section", [](bool) { g_sio.pad_rumble_small[1] ^= 0x40; }, "sioX"},
        {"the pad machine", [](bool) { g_sio.pad_state ^= 1; }, "sio,sioP"},
        {"COP0 register 8", [](bool) { psx_console_cpu()->cop0[8] ^= 0x100u; }, ""},
        {"a general register", [](bool) { psx_console_cpu()->r[9] ^= 1u; }, "cpu,core"},
    };
    for (const Case& c : cases) {
        // Taking the digests first also fills the page cache, so the next call has to notice a
        // byte written straight through a pointer.
        const std::vector<uint32_t> before = all_digests();
        c.flip(true);
        const std::vector<uint32_t> after = all_digests();
        EXPECT_EQ(changed(before, after), c.parts) << c.what;
        EXPECT_EQ(after[3], netplay_ram_crc_plain()) << "page-kept RAM CRC after " << c.what;
        c.flip(false);
        EXPECT_EQ(changed(before, all_digests()), "") << c.what << " undone";
    }
    // With the pages forgotten, the RAM part is built again from nothing and must still equal the
    // plain CRC.
    netplay_digest_forget_pages();
    EXPECT_EQ(all_digests()[3], netplay_ram_crc_plain()) << "from a cold page cache";
}

TEST_F(DemoDigests, ThePlugInWordIsFoldedOnlyWhenRegistered) {
    NetplayCoreDigestParts p;
    netplay_core_digest_parts(psx_console_cpu(), &p);
    EXPECT_EQ(p.mod, 0u);
    // Rebuilds the core digest by hand: each word goes in as four bytes, lowest first, and the CRC
    // runs over them. Five words make 20 bytes.
    auto fold = [](std::vector<uint32_t> w) {
        std::vector<uint8_t> b;
        for (uint32_t v : w)
            for (int k = 0; k < 4; ++k) b.push_back(uint8_t(v >> (8 * k)));
        return crc32_compute(b.data(), b.size());
    };
    EXPECT_EQ(p.core, fold({p.cpu, p.clk, p.timers, p.ram, p.dirty}));
    // A registered word of 0 adds four zero bytes, 24 in all, which gives another CRC than the 20
    // bytes without it. Both machines must therefore agree on whether a word is registered.
    s_mod_value = 0;
    psx_mod_netplay_set_state_digest([] { return s_mod_value; });
    NetplayCoreDigestParts q;
    netplay_core_digest_parts(psx_console_cpu(), &q);
    EXPECT_EQ(q.core, fold({p.cpu, p.clk, p.timers, p.ram, p.dirty, 0})) << "a registered 0 is folded";
    s_mod_value = 0x1234;
    netplay_core_digest_parts(psx_console_cpu(), &q);
    EXPECT_EQ(q.mod, 0x1234u);
    // The callback is global and would otherwise go on changing the core digest in later tests.
    psx_mod_netplay_set_state_digest(nullptr);
    EXPECT_EQ(netplay_core_digest(nullptr), 0u);
    EXPECT_EQ(netplay_master_digest(nullptr), 0u);
    // q still holds the values of the call before, so the zeros show that a null CPU clears the
    // parts.
    netplay_core_digest_parts(nullptr, &q);
    EXPECT_EQ(q.core, 0u);
    EXPECT_EQ(q.ram, 0u);
}

TEST_F(DemoDigests, TheBitmapWordsFollowTheRamSize) {
    // The machine is shared, so its size is put back at the end. The checks in the loop are
    // EXPECTs, which do not return early and skip that.
    const uint32_t saved = g_psx_ram_size;
    // 16 words are 512 bits for 0x200000 bytes, one bit for each 4096 bytes; four times the RAM
    // needs 64 words.
    for (const auto& c : {std::pair{0x200000u, 16u}, {0x800000u, 64u}}) {
        g_psx_ram_size = c.first;
        EXPECT_EQ(dirty_ram_get_bitmap_word_count(), c.second);
        std::vector<uint8_t> words;
        for (uint32_t i = 0; i < c.second; ++i)
            for (int k = 0; k < 4; ++k) words.push_back(uint8_t(dirty_ram_get_bitmap_word(i) >> (8 * k)));
        NetplayCoreDigestParts p;
        netplay_core_digest_parts(psx_console_cpu(), &p);
        // The dirty part covers exactly the words in use at this size, lowest byte first.
        EXPECT_EQ(p.dirty, crc32_compute(words.data(), words.size())) << c.first;
    }
    g_psx_ram_size = saved;
}

TEST(SioDigest, EndsThatDoNotAddUpGiveTheWholeCrcAndNoParts) {
    std::vector<uint8_t> snap(100);
    // 7 is odd, so the 100 bytes all differ and a section cut at the wrong place changes its CRC.
    for (size_t i = 0; i < snap.size(); ++i) snap[i] = uint8_t(i * 7);
    // Each value is where a section ends, so the sections are 16, 28, 16, 20 and 20 bytes long,
    // and the last end must equal the snapshot's size.
    SioSnapshotSections good = {{16, 44, 60, 80, 100}};
    NetplaySioDigestParts parts;
    // The digest stops at the fourth end, 80: the last section has a part of its own but stays out
    // of the whole.
    EXPECT_EQ(netplay_sio_digest_of(snap.data(), 100, &good), crc32_compute(snap.data(), 80));
    netplay_sio_parts_of(snap.data(), 100, &good, &parts);
    EXPECT_EQ(parts.part[0], crc32_compute(snap.data(), 16));
    EXPECT_EQ(parts.part[4], crc32_compute(snap.data() + 80, 20));
    // The first set ends at 99 instead of 100, the second steps back from 90 to 80. parts still
    // holds the good call's values, so the zeros have to be written.
    for (const SioSnapshotSections& bad :
         {SioSnapshotSections{{16, 44, 60, 80, 99}}, SioSnapshotSections{{16, 44, 90, 80, 100}}}) {
        netplay_sio_parts_of(snap.data(), 100, &bad, &parts);
        for (uint32_t w : parts.part) EXPECT_EQ(w, 0u);
    }
    const SioSnapshotSections short_end = {{16, 44, 60, 80, 99}};
    // When the ends cannot be used, the digest falls back to all 100 bytes, last section included.
    EXPECT_EQ(netplay_sio_digest_of(snap.data(), 100, &short_end), crc32_compute(snap.data(), 100));
}
