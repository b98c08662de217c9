// Ordering-table latches: the accepted window and the tag order.
#include <gtest/gtest.h>

#include "psx_draw_hints.h"

// The window runs from 0x800F0000 to 0x800F7FFC in steps of four. The segment counts too:
// 0x000F0000 and 0xA00F0000 name the same RAM but are refused.
TEST(TitleDrawHints, OnlyAlignedAddressesInTheWindowAreNoted) {
    struct Case {
        uint32_t address;
        bool accepted;
    } cases[] = {
        {0x800F0000u, true},  {0x800F7FFCu, true},  {0x800F8000u, false}, {0x800F0002u, false},
        {0x800EFFFCu, false}, {0x000F0000u, false}, {0xA00F0000u, false},
    };
    for (const Case& c : cases) {
        // The latch keeps its value from row to row, so a refused address must leave the previous
        // one standing.
        const uint32_t before = psx_nd_sibling_ot_hint();
        psx_nd_note_sibling_ot_hint(c.address);
        EXPECT_EQ(psx_nd_sibling_ot_hint(), c.accepted ? c.address : before) << std::hex << c.address;
    }
}

TEST(TitleDrawHints, TaggedNotesOutrankLaterPlainOnes) {
    // Had this been latched, CODE would outrank every note up to the next CODE one and the checks
    // below would fail.
    psx_nd_note_wood_batch_ot_tagged(0x800F8000u, PSX_ND_TAG_CODE);  // refused: latches nothing
    psx_nd_note_wood_batch_ot(0x800F0100u);
    EXPECT_EQ(psx_nd_wood_batch_ot(), 0x800F0100u);
    psx_nd_note_wood_batch_ot_tagged(0x800F0200u, PSX_ND_TAG_BOX);
    EXPECT_EQ(psx_nd_wood_batch_ot(), 0x800F0200u);
    psx_nd_note_wood_batch_ot_tagged(0x800F0300u, PSX_ND_TAG_GLOW);
    psx_nd_note_wood_batch_ot(0x800F0400u);
    psx_nd_note_wood_batch_ot_tagged(0x800F0500u, 0x12345678u);  // unknown tag: plain latch only
    EXPECT_EQ(psx_nd_wood_batch_ot(), 0x800F0300u);  // GLOW over BOX_ and the later plain notes
    // Rank decides before age: CODE replaces GLOW here, and the later GLOW cannot take it back.
    psx_nd_note_wood_batch_ot_tagged(0x800F0600u, PSX_ND_TAG_CODE);
    EXPECT_EQ(psx_nd_wood_batch_ot(), 0x800F0600u);
    psx_nd_note_wood_batch_ot_tagged(0x800F0700u, PSX_ND_TAG_GLOW);
    EXPECT_EQ(psx_nd_wood_batch_ot(), 0x800F0600u);  // CODE first
}
