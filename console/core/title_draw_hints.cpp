// Ordering-table latches noted by title hooks (psx_draw_hints.h).
#include "psx_draw_hints.h"

namespace {

// Remembers the last accepted address per kind of note in one static struct and returns it on
// request. A rejected address changes nothing, so an earlier latch survives it. Zero can't pass
// the window check, which lets it stand for "nothing noted yet".
struct DrawHints {
    uint32_t wood_batch_ot;  // latest note, tagged or not
    uint32_t wood_batch_ot_code, wood_batch_ot_glow, wood_batch_ot_box;
    uint32_t sibling_ot_hint;
};
DrawHints s_hints;

// Word-aligned and inside the 32 KiB window at 0x800F0000.
bool accepted(uint32_t a) { return (a & 3u) == 0 && a + 0x7FF10000u <= 0x7FFFu; }

}  // namespace

void psx_nd_note_wood_batch_ot(uint32_t a) {
    if (accepted(a)) s_hints.wood_batch_ot = a;
}

void psx_nd_note_wood_batch_ot_tagged(uint32_t a, uint32_t tag) {
    if (!accepted(a)) return;
    s_hints.wood_batch_ot = a;
    if (tag == PSX_ND_TAG_CODE) s_hints.wood_batch_ot_code = a;
    else if (tag == PSX_ND_TAG_GLOW) s_hints.wood_batch_ot_glow = a;
    else if (tag == PSX_ND_TAG_BOX) s_hints.wood_batch_ot_box = a;
}

// A tagged latch wins even over a newer untagged note, because nothing here clears it. The plain
// latest note is returned only while the three tagged latches are zero.
uint32_t psx_nd_wood_batch_ot() {
    if (s_hints.wood_batch_ot_code) return s_hints.wood_batch_ot_code;
    if (s_hints.wood_batch_ot_glow) return s_hints.wood_batch_ot_glow;
    if (s_hints.wood_batch_ot_box) return s_hints.wood_batch_ot_box;
    return s_hints.wood_batch_ot;
}

void psx_nd_note_sibling_ot_hint(uint32_t a) {
    if (accepted(a)) s_hints.sibling_ot_hint = a;
}

uint32_t psx_nd_sibling_ot_hint() { return s_hints.sibling_ot_hint; }
