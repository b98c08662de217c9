// Latches in which title-specific code notes the guest addresses of ordering
// tables a renderer extension may treat specially: the ordering table of a
// "wood" batch (optionally tagged by the kind of draw) and a "sibling"
// ordering-table hint. Only word-aligned addresses in 0x800F0000..0x800F7FFF
// are taken; anything else is ignored. The latches only grow more recent.
#pragma once

#include <cstdint>

// Tags: their little-endian bytes spell the name.
constexpr uint32_t PSX_ND_TAG_CODE = 0x45444F43u;  // "CODE"
constexpr uint32_t PSX_ND_TAG_GLOW = 0x574F4C47u;  // "GLOW"
constexpr uint32_t PSX_ND_TAG_BOX = 0x5F584F42u;  // "BOX_"

void psx_nd_note_wood_batch_ot(uint32_t address);
// As above; a known tag also sets its own latch, other tags only the plain one.
void psx_nd_note_wood_batch_ot_tagged(uint32_t address, uint32_t tag);
// The "CODE" latch, else "GLOW", else "BOX_", else the latest note (0: none).
uint32_t psx_nd_wood_batch_ot();
void psx_nd_note_sibling_ot_hint(uint32_t address);
uint32_t psx_nd_sibling_ot_hint();
