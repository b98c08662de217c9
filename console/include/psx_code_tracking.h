// Code-change tracking of translated text: per-page dirty bits of low RAM,
// the registered image of the title's text with modified, diverged and
// foreign page bits, overlay page write generations and validation revisions.
// Pages are 4 KiB; every bitmap has 64 words (one bit per page of 8 MiB).
#pragma once

#include <array>
#include <cstdint>

extern uint32_t dirty_ram_bitmap[64];
extern uint32_t g_dirty_ram_code_gen;  // starts at 1
extern uint64_t text_validation_revision;  // starts at 1
extern uint32_t g_psx_text_write_lo;
extern uint32_t g_psx_text_write_hi;
extern uint32_t g_psx_overlay_watch_bitmap[64];
extern uint32_t overlay_page_gen[2048];
extern uint32_t g_text_foreign_pages;
extern uint32_t g_text_diverged_pages;
extern uint64_t g_text_native_blocked;
extern uint64_t g_text_exact_mismatches;

// Bookkeeping of interpreted and dispatched code pages (filled by the
// interpreter and the dirty-RAM dispatch; cleared here when a page is written).
extern uint32_t g_dirty_ram_exec_page_bitmap[64];
extern uint8_t g_dirty_ram_exec_pc_bitmap[2048][128];
extern uint8_t g_dirty_ram_dispatch_pc_bitmap[2048][128];
extern uint8_t g_dirty_ram_dispatch_seg_bitmap[3][2048][128];
// Moves on whenever executed rows are cleared (a bit once set stays set
// until then), so a marking already made can be known to hold.
extern uint32_t g_dirty_ram_exec_clear_gen;
// The guest store count (g_guest_store_count) at the last drop of executed
// rows by a store: whether the latest store dropped them.
extern uint64_t g_dirty_ram_exec_drop_store;

// Each RAM page's write generation (index PSX_RAM_PAGES: none, never
// moves; never 0): moves on at every drop of the page's executed rows and
// at every write that bypasses the bus's stores (the EXE loader, a state
// restore, the render pass, a shadow store, host pokes), and on every page
// when the marks are reset or RAM changes size. A word that has run keeps
// its value while its page's generation stays, so a cache of code may
// trust what it compared then (the block path's runs).
extern std::array<uint32_t, 2049> g_dirty_ram_write_gen;
// Moves on (from 1) whenever either of the generations a cached run's words
// holding is read from moves: a page's write generation, the executed-row
// clear (g_dirty_ram_exec_clear_gen). A run found holding by both at one
// value of it holds while it stays (its icache tags are looked at apart:
// their stretches' generations move on every refill).
extern uint64_t g_code_holds_gen;
inline void code_holds_moved() { ++g_code_holds_gen; }
// A write of `length` bytes at RAM offset `offset` (masked) made past the
// bus's stores; every such writer calls it.
void dirty_ram_note_write(uint32_t offset, uint32_t length);
void dirty_ram_note_write_all();
// Forgets every word of RAM pages first..last that has run or been
// dispatched to (their code is about to be replaced).
void dirty_ram_drop_executed_pages(uint32_t first, uint32_t last);

// Whether the word at RAM offset a has run or been dispatched to (its page
// bit must be set).
__attribute__((always_inline)) inline bool dirty_ram_word_executed(uint32_t a) {
    const uint32_t page = a >> 12, byte = (a >> 5) & 127u, bit = 1u << ((a >> 2) & 7u);
    return ((g_dirty_ram_exec_pc_bitmap[page][byte] | g_dirty_ram_dispatch_pc_bitmap[page][byte]) & bit) != 0;
}

// Whether a RAM store at offset a (masked) needs dirty_ram_note_store: low
// RAM, the registered text, a watched page, or a word that has run. Answered
// by page first, so that most stores pay one load and test:
// PSX_STORE_PAGE_FREE where no store needs the bookkeeping, _TRACKED where
// every store does (low RAM, a watched page, a page wholly inside the
// text), _EXACT where it depends on the word (a page with words that have
// run, a page the text's ends cut). Every writer of those sources keeps the
// table (dirty_ram_store_page_refresh, dirty_ram_exec_page_mark).
enum : uint8_t { PSX_STORE_PAGE_FREE = 0, PSX_STORE_PAGE_TRACKED = 1, PSX_STORE_PAGE_EXACT = 2 };
extern uint8_t g_dirty_ram_store_page[2048];
void dirty_ram_store_page_refresh(uint32_t first_page, uint32_t last_page);

__attribute__((always_inline)) inline bool dirty_ram_store_tracked(uint32_t a) {
    const uint32_t page = (a >> 12) & 2047u;
    const uint8_t t = g_dirty_ram_store_page[page];
    if (__builtin_expect(t == PSX_STORE_PAGE_FREE, 1)) return false;
    if (t == PSX_STORE_PAGE_TRACKED) return true;
    // Neither low RAM nor watched: the text's cut ends, the words that ran.
    return (a - g_psx_text_write_lo) < (g_psx_text_write_hi - g_psx_text_write_lo) ||
           ((g_dirty_ram_exec_page_bitmap[page >> 5] >> (page & 31u)) & 1u && dirty_ram_word_executed(a));
}

// A page holds words that have run (the executed rows' page bit).
inline void dirty_ram_exec_page_mark(uint32_t page) {
    g_dirty_ram_exec_page_bitmap[page >> 5] |= 1u << (page & 31u);
    if (g_dirty_ram_store_page[page] == PSX_STORE_PAGE_FREE) g_dirty_ram_store_page[page] = PSX_STORE_PAGE_EXACT;
}

// Start of the title's translated text in RAM (0x10000 at start) and of the
// overlay region (0x98000 at start); start-up sets both.
extern uint32_t g_text_image_lo;
extern uint32_t g_overlay_region_floor;

void dirty_ram_reset_for_boot();
void dirty_ram_mark_executable_range(uint32_t offset, uint32_t length);
int dirty_ram_is_dirty(uint32_t guest_addr);
void dirty_ram_clear_image_baseline();
uint32_t dirty_ram_get_bitmap();
uint32_t dirty_ram_get_bitmap_word(uint32_t index);
uint32_t dirty_ram_get_bitmap_word_count();
void dirty_ram_set_bitmap_words(const uint32_t* words, uint32_t count);

void dirty_ram_register_text_image(uint32_t offset, const uint8_t* bytes, uint32_t size);
int dirty_ram_text_image_registered();
// Drops the registration (the caller is about to free the image).
void dirty_ram_clear_text_image();
int dirty_ram_text_image_range(uint32_t* lo, uint32_t* hi);
uint32_t dirty_ram_text_note_source_image(const uint8_t* image, uint32_t offset, uint32_t length,
                                          const uint32_t* page_crcs, uint32_t crc_count, uint32_t source_offset,
                                          uint32_t source_length, uint32_t* first_foreign_page);
uint32_t psx_text_source_mismatch(const uint8_t* image, uint32_t offset, uint32_t length, const uint32_t* page_crcs,
                                  uint32_t crc_count, uint32_t source_offset, uint32_t source_length,
                                  uint32_t* first_foreign_page, uint32_t* bitmap, uint32_t bitmap_words);
int dirty_ram_text_native_ok(uint32_t offset);
int dirty_ram_text_native_ok_ranges(const uint32_t* pairs, uint32_t count);
int dirty_ram_text_native_ok_ranges_from(const uint32_t* pairs, uint32_t count);
int dirty_ram_text_bless(uint32_t offset, const uint8_t* bytes, uint32_t length);
void dirty_ram_text_guard_resync_after_restore();

void overlay_watch_set_range(uint32_t offset, uint32_t length);
void overlay_watch_clear_range(uint32_t offset, uint32_t length);
uint32_t overlay_watch_pagegen_sum(uint32_t offset, uint32_t length);
uint64_t overlay_watch_pagegen_sum64(uint32_t offset, uint32_t length);
// Each watched page's generation (4 KiB pages), moved by every store into it.
extern uint32_t overlay_page_gen[2048];
// Moves on with every page generation and whenever pages stop being watched:
// a comparison of watched code made at one value holds while it stays.
extern uint64_t g_overlay_watch_epoch;
// Each watched 256-byte line's generation, moved with its page's: code that
// shares a page with data is known unchanged by its own lines.
constexpr uint32_t kOverlayLineShift = 8;
extern uint32_t overlay_line_gen[2048u << (12 - kOverlayLineShift)];
void overlay_watch_invalidate_after_ram_restore();

uint64_t dirty_ram_text_validation_revision();
uint64_t dirty_ram_text_compare_calls();
uint64_t dirty_ram_text_native_blocked();
uint32_t dirty_ram_text_diverged_pages();
uint32_t dirty_ram_text_foreign_pages();
uint32_t dirty_ram_text_modified_bitmap_word(uint32_t index);
uint32_t dirty_ram_text_diverged_bitmap_word(uint32_t index);
uint32_t dirty_ram_text_foreign_bitmap_word(uint32_t index);

// Last failed range comparison: range lo, range length, first differing
// address, RAM byte there, image byte there.
struct PsxTextMismatchRecord {
    uint32_t range_lo;
    uint32_t range_len;
    uint32_t mismatch;
    uint32_t live;
    uint32_t ref;
};
void dirty_ram_text_exact_mismatch_stats(uint64_t* count, PsxTextMismatchRecord* last);

// Store-side bookkeeping of one RAM store (a = RAM offset, w = width, value
// the stored bits); the bus calls it for every RAM store past the guards.
void dirty_ram_note_store(uint32_t a, uint32_t w, uint32_t value);
// Its part for the executed marks alone: a store at RAM offset a over a word
// that has run drops the page's rows.
void dirty_ram_note_executed_store(uint32_t a);
