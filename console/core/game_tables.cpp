// Lookups on the compiled-title tables: whether an address lies in the
// translated text, whether its translation may run now (its source bytes are
// unchanged in RAM), the entry into compiled code, and the cached validity of
// static call sites.
#include <cstdio>

#include "psx_code_tracking.h"
#include "psx_game_tables.h"
#include "psx_irq_delivery.h"
#include "psx_memory.h"
#include "psx_translated.h"

// Finds the translated function for a guest address, checks that its source bytes in RAM still
// permit running it, and enters it. A lookup goes through a word index to a row, and from the row
// to its code ranges; a failed step gives 0 or null so that the caller can run the address another
// way. Static call sites use psx_static_code_valid instead, which keeps its last answer in a cache
// owned by the caller. The lookups share one installed table set, held by pointer, so an installed
// set must stay alive while in use.
uint64_t g_psx_game_compiled_entries = 0;
uint64_t g_psx_game_text_refused = 0;

namespace {

// The installed tables and the counts of their use.
struct GameTablesState {
    const PsxGeneratedTables* tables = &k_psx_generated_tables;
    uint64_t stats[5];  // validity queries, hits, verifies, fast entries, fast misses
};
GameTablesState s_gt;

// The text check over a row's ranges. Ranges are stored as (address, length)
// pairs, the layout the code-tracking check takes.
static_assert(sizeof(PsxGameCodeRange) == 8, "ranges are {start, length} word pairs");

inline const uint32_t* range_pairs(const PsxGameCodeRange* r) { return reinterpret_cast<const uint32_t*>(r); }

inline bool row_ranges(const PsxGameDispatchEntry* row, const PsxGameCodeRange** first) {
    const PsxGeneratedTables* t = s_gt.tables;
    if (row->range_count == 0 || t->game_code_ranges == nullptr) return false;
    // A row naming ranges outside the table is a broken table; refuse it
    // rather than read past the end.
    if (row->first_range >= t->game_code_range_count || row->range_count > t->game_code_range_count - row->first_range)
        return false;
    *first = t->game_code_ranges + row->first_range;
    return true;
}

}  // namespace

const PsxGeneratedTables* psx_generated_tables() { return s_gt.tables; }

void psx_generated_tables_install(const PsxGeneratedTables* tables) {
    s_gt.tables = tables ? tables : &k_psx_generated_tables;
}

const PsxGameDispatchEntry* psx_game_lookup_row(uint32_t a) {
    const PsxGeneratedTables* t = s_gt.tables;
    if ((a & 3u) != 0 || t->game_dispatch_index == nullptr) return nullptr;
    // Below the base the subtraction wraps: with base 0x10000, address 0xFFFC gives 0xFFFFFFFC,
    // which is larger than the address itself and is refused below.
    uint32_t o = (a & 0x1FFFFFFFu) - t->game_index_base;
    uint32_t w = o >> 2;
    if (o > (a & 0x1FFFFFFFu) || w >= t->game_index_count)  // below the base or past the end
        return nullptr;
    // The index stores row number plus one, so 0 marks a word without a function and 1 means
    // game_dispatch[0].
    uint32_t v = t->game_dispatch_index[w];
    if (v == 0 || v > t->game_dispatch_count) return nullptr;
    const PsxGameDispatchEntry* row = &t->game_dispatch[v - 1];
    // The whole address has to match, segment bits included: a row for 0x80010000 is not found
    // through 0xA0010000.
    if (row->address != a) return nullptr;
    return row;
}

int psx_game_address_in_text(uint32_t a) {
    const PsxGeneratedTables* t = s_gt.tables;
    return ((a & 0x1FFFFFFFu) - t->game_text_base) < t->game_text_size ? 1 : 0;
}

int psx_game_is_function_entry(uint32_t a) { return psx_game_lookup_row(a) != nullptr ? 1 : 0; }

int psx_game_text_native_ok(uint32_t a) {
    const PsxGameDispatchEntry* row = psx_game_lookup_row(a);
    const PsxGameCodeRange* r;
    if (!row || !row_ranges(row, &r)) return 0;
    // This is the range check that psx_dispatch_game_compiled makes before entry; the _full
    // variant below uses the one behind psx_static_code_valid.
    return dirty_ram_text_native_ok_ranges_from(range_pairs(r), row->range_count) ? 1 : 0;
}

int psx_game_text_native_ok_full(uint32_t a) {
    const PsxGameDispatchEntry* row = psx_game_lookup_row(a);
    const PsxGameCodeRange* r;
    if (!row || !row_ranges(row, &r)) return 0;
    return dirty_ram_text_native_ok_ranges(range_pairs(r), row->range_count) ? 1 : 0;
}

int psx_dispatch_game_compiled(CPUState* ctx, uint32_t a) {
    const PsxGameDispatchEntry* row = psx_game_lookup_row(a);
    const PsxGameCodeRange* r;
    if (!row || !row_ranges(row, &r) || row->function == nullptr) return 0;
    if (!dirty_ram_text_native_ok_ranges_from(range_pairs(r), row->range_count)) {
        ++g_psx_game_text_refused;
        return 0;
    }
    // Every refusal comes before this line, so a return of 0 has neither checked interrupts here
    // nor changed pc.
    psx_check_interrupts_dispatch_entry(ctx, a);
    ctx->pc = row->resume_pc;
    ++g_psx_game_compiled_entries;
    // When the VSync attempt takes the call, the compiled body is skipped, but the entry is still
    // counted and reported as handled.
    if (!psx_vsync_query_hle_try(ctx, a)) row->function(ctx);
    return 1;
}

const uint32_t* psx_game_source_page_crc32(uint32_t* count, uint32_t* base, uint32_t* size) {
    const PsxGeneratedTables* t = s_gt.tables;
    if (count) *count = t->game_source_page_count;
    if (base) *base = t->game_text_base;
    if (size) *size = t->game_text_size;
    return t->game_source_page_crc32;
}

int psx_static_code_valid(PsxStaticCallCache* cache, const PsxGameCodeRange* ranges, uint32_t count, uint32_t a) {
    (void)a;
    ++s_gt.stats[0];
    // Without a cache, or with more than 4096 ranges, the full check runs on each call; a null or
    // empty list is simply not valid.
    if (!cache || !ranges || count < 1 || count > 4096) {
        ++s_gt.stats[2];
        if (!ranges || count == 0) return 0;
        return dirty_ram_text_native_ok_ranges(range_pairs(ranges), count) ? 1 : 0;
    }
    uint64_t rev = dirty_ram_text_validation_revision();
    bool same_list = cache->ranges == ranges && cache->count == count;
    bool same_key = same_list && cache->revision == rev && cache->ram_mask == g_psx_ram_mask;
    uint64_t sum = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t addr = ranges[i].address, len = ranges[i].length;
        uint32_t off = addr & g_psx_ram_mask & 0x1FFFFFFFu;
        // Such a range cannot be tracked by RAM page, so the full check decides and the cache
        // stays as it was. Comparing with the space left avoids overflow in off + len: in 0x200000
        // bytes, offset 0x1FFFF0 leaves 0x10, so length 0x20 fails.
        if ((addr & 0x1F800000u) != 0 || len == 0 || g_psx_ram_size - off < len) {
            ++s_gt.stats[2];
            return dirty_ram_text_native_ok_ranges(range_pairs(ranges), count) ? 1 : 0;
        }
        // Watches are set only for a new key, and before the sum is read, so that the stored sum
        // belongs to pages already being watched.
        if (!same_key) overlay_watch_set_range(off, len);
        sum += overlay_watch_pagegen_sum64(off, len);
    }
    // A hit repeats a cached 0 just as it does a 1, so refused code is not checked again until the
    // key or the sum changes.
    if (same_key && cache->pagegen_sum == sum) {
        ++s_gt.stats[1];
        return (int)cache->answer;
    }
    ++s_gt.stats[2];
    int ok = dirty_ram_text_native_ok_ranges(range_pairs(ranges), count) ? 1 : 0;
    cache->ranges = ranges;
    cache->count = count;
    cache->ram_mask = g_psx_ram_mask;
    // Read again after the check: if the check itself moved the revision, storing the older rev
    // would make the next call miss.
    cache->revision = dirty_ram_text_validation_revision();
    cache->pagegen_sum = sum;
    cache->answer = (uint32_t)ok;
    return ok;
}

// Fills slots 3 and 4 of the counts; psx_static_code_valid fills the first three.
void psx_static_call_note_entry(int fast) { ++s_gt.stats[fast ? 3 : 4]; }

void psx_static_call_get_stats(uint64_t out[5]) {
    if (!out) return;
    for (int i = 0; i < 5; ++i) out[i] = s_gt.stats[i];
}
