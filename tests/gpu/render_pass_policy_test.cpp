// The render-pass memory policy: which device stores a pass may make, how a
// VRAM write is classified against the pass rectangle and the journal, and
// the journal putting rows back newest first.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "psx_memory.h"
#include "psx_render_pass.h"

namespace {

TEST(RenderPassPolicy, DeviceStoreClasses) {
    // A class of -1 marks a store that the pass may make; the other values tell apart the devices
    // whose stores are not. Value and size count as well as address: a word to GP0 is allowed, a
    // halfword to the same port is not.
    struct Row {
        const char* name;
        uint32_t phys, value, size;
        int cls;
    };
    // GP1 commands are decoded from six bits, so the two top bits of the word are ignored: 0x50 &
    // 0x3F = 0x10 is an information query and 0x44 & 0x3F = 0x04 is a DMA direction.
    const Row rows[] = {
        {"GP0 word", 0x1F801810, 0x02000000, 4, -1},
        {"GP0 half", 0x1F801810, 0x0000, 2, 4},
        {"GP1 info", 0x1F801814, 0x10000000, 4, -1},
        {"GP1 DMA direction", 0x1F801814, 0x04000001, 4, -1},
        {"GP1 info decoded from bits 24-29", 0x1F801814, 0x50000000, 4, -1},
        {"GP1 direction decoded from bits 24-29", 0x1F801814, 0x44000000, 4, -1},
        {"GP1 display area", 0x1F801814, 0x05000000, 4, 4},
        {"interrupt mask", 0x1F801074, 1, 4, -1},
        {"GPU DMA", 0x1F8010A8, 0x01000401, 4, -1},
        {"DMA control", 0x1F8010F0, 0, 4, -1},
        {"CD-ROM DMA", 0x1F8010B0, 0, 4, 3},
        {"SPU", 0x1F801C00, 0, 2, 0},
        {"CD-ROM", 0x1F801800, 0, 1, 1},
        {"root counter", 0x1F801100, 0, 4, 2},
        {"pads", 0x1F801040, 0, 1, 5},
    };
    for (const Row& r : rows) EXPECT_EQ(render_pass_mmio_class(r.phys, r.value, r.size), r.cls) << r.name;
}

TEST(RenderPassPolicy, VramWritesAgainstThePassAndTheJournal) {
    std::vector<uint16_t> vram(1024 * 512);
    RenderPassJournal full{};
    full.count = PSX_RP_JOURNAL_ENTRIES;
    RenderPassJournal one{};
    one.count = 1, one.x[0] = 0, one.y[0] = 0, one.w[0] = 32, one.h[0] = 32;
    RenderPassJournal sixty_three{};
    // One slot is left. The next entry takes it and must cover all of VRAM, because no later write
    // could be journaled.
    sixty_three.count = PSX_RP_JOURNAL_ENTRIES - 1;
    RenderPassJournal empty{};
    struct Row {
        const char* name;
        const RenderPassJournal* j;
        int journaling, x, y, w, h;
        // Policy 0 lets the write through without journaling, 1 journals the rectangle first and 2
        // refuses. The clipped rectangle is compared only for policy 1.
        int policy, cx, cy, cw, ch;
    };
    // The pass covers x 512..575 and y 256..287. The write at (1000, 500) is cut to 1024 - 1000 =
    // 24 by 512 - 500 = 12.
    const Row rows[] = {
        {"inside the pass", &empty, 1, 520, 260, 8, 8, 0, 520, 260, 8, 8},
        {"empty after clipping", &empty, 1, -16, 0, 16, 8, 0, 0, 0, 0, 8},
        {"half inside is journaled, clipped", &empty, 1, 500, 250, 40, 20, 1, 500, 250, 40, 20},
        {"clipped to VRAM", &empty, 1, 1000, 500, 64, 64, 1, 1000, 500, 24, 12},
        {"inside a journaled rectangle", &one, 1, 4, 4, 8, 8, 0, 4, 4, 8, 8},
        {"outside without journaling", &empty, 0, 0, 0, 8, 8, 2, 0, 0, 8, 8},
        {"the 64th entry covers all of VRAM", &sixty_three, 1, 0, 0, 8, 8, 1, 0, 0, 1024, 512},
        {"a full journal refuses", &full, 1, 0, 0, 8, 8, 2, 0, 0, 8, 8},
    };
    for (const Row& r : rows) {
        // The policy function rewrites the rectangle through these pointers, so it works on copies
        // of the row.
        int x = r.x, y = r.y, w = r.w, h = r.h;
        EXPECT_EQ(render_pass_vram_policy(r.j, 512, 256, 64, 32, 1024, 512, r.journaling, &x, &y, &w, &h), r.policy)
            << r.name;
        if (r.policy == 1) {
            EXPECT_EQ((std::vector<int>{x, y, w, h}), (std::vector<int>{r.cx, r.cy, r.cw, r.ch})) << r.name;
        }
    }
}

TEST(RenderPassPolicy, RollbackPutsTheOldestContentsBack) {
    std::vector<uint16_t> vram(1024 * 512, 0x1111);
    RenderPassJournal j{};
    // Adding an entry saves the present contents, so it must come before the pixels are
    // overwritten.
    ASSERT_EQ(render_pass_journal_add(&j, vram.data(), 1024, 10, 10, 8, 8), 0);
    for (int y = 10; y < 18; ++y)
        for (int x = 10; x < 18; ++x) vram[y * 1024 + x] = 0x2222;
    // The overlap, 14..17 in both directions, is saved here as 0x2222. Rollback must therefore
    // undo this entry before the first; in the other order 0x2222 would remain there.
    ASSERT_EQ(render_pass_journal_add(&j, vram.data(), 1024, 14, 14, 8, 8), 1) << "overlaps the first";
    for (int y = 14; y < 22; ++y)
        for (int x = 14; x < 22; ++x) vram[y * 1024 + x] = 0x3333;
    EXPECT_EQ(render_pass_journal_add(&j, vram.data(), 1024, 0, 0, 0, 4), -1) << "an empty rectangle";
    render_pass_journal_rollback(&j, vram.data(), 1024);
    EXPECT_EQ(j.count, 0);
    // The two rectangles span 10..21, so this window also checks untouched pixels around them.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) ASSERT_EQ(vram[y * 1024 + x], 0x1111) << x << "," << y;
    render_pass_journal_free(&j);
}

}  // namespace
