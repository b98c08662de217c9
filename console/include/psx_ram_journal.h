// The RAM page journal of a render pass: each 4 KiB page of guest RAM is
// saved before the pass's first store to it, and the restore writes back
// only those pages. Every RAM store a pass makes (processor, DMA, host)
// passes the bus's pass store path, which notes it here first.
#pragma once

#include <cstdint>

constexpr uint32_t PSX_RAM_JOURNAL_PAGE = 4096;

// Opens the journal over the current RAM (empty). False when the page store
// cannot be had; the store is sized to all of RAM once and kept.
bool psx_ram_journal_open();
// Saves the pages of [offset, offset + length) not yet saved; the caller
// stores after. Does nothing while the journal is closed.
void psx_ram_journal_note(uint32_t offset, uint32_t length);
// Puts every saved page back (a page the pass changed is written and noted
// for code tracking), closes the journal and returns the pages it held.
uint32_t psx_ram_journal_rollback();
