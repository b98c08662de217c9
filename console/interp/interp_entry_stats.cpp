// The entered-PC statistics: per physical address the dispatches into it,
// the entries (dispatches not chained from the block before) and the
// instructions interpreted, with the bitmaps of entered words per segment,
// and the split of the table at the title's entry (the preload record).
#include "interp_block.h"
#include "psx_code_tracking.h"
#include "psx_debug.h"
#include "psx_interp.h"
#include "psx_interp_probes.h"
#include "psx_memory.h"

using namespace interp_detail;

namespace {

PsxDirtyPcRow* row_for(uint32_t p) {
    if (p == 0 || p >= PSX_RAM_MAX_BYTES) return nullptr;
    uint32_t h = p * 0x9E3779B1u;
    for (uint32_t i = 0; i < 128; ++i) {
        PsxDirtyPcRow& row = g_dirty_ram.pc_table[(h + i) & (PSX_DIRTY_PC_ROWS - 1)];
        if (row.pc == p) return &row;
        if (row.pc == 0) {
            row.pc = p;
            return &row;
        }
    }
    return nullptr;
}

inline void set_bit(uint8_t (*bm)[128], uint32_t p) {
    bm[p >> 12][(p >> 5) & 127u] |= (uint8_t)(1u << ((p >> 2) & 7u));
}

void note_entry(CPUState* ctx, uint32_t target, PsxDirtyPcRow* row) {
    uint32_t p = target & 0x1FFFFFFFu;
    if (p >= PSX_RAM_MAX_BYTES) return;
    set_bit(g_dirty_ram_dispatch_pc_bitmap, p);
    uint32_t seg = target >> 29;
    int plane = seg == 0 ? 0 : seg == 4 ? 1 : seg == 5 ? 2 : -1;
    if (plane >= 0) set_bit(g_dirty_ram_dispatch_seg_bitmap[plane], p);
    if (row) {
        ++row->hits;
        if (target != g_dirty_ram.chain_target) {
            ++row->entries;
            // Without an overlay loader there is no resident unit to name.
            row->unit_crc = 0;
            row->unit_valid = 0;
            row->last_caller_ra = ctx->r[31];
        }
    }
}

}  // namespace

PsxDirtyPcRow* interp_detail::interp_note_block_entry(CPUState* ctx, uint32_t target) {
    uint32_t p = target & 0x1FFFFFFFu;
    PsxDirtyPcRow* row = (target & 0x1F800000u) == 0 ? row_for(p & g_psx_ram_mask) : nullptr;
    note_entry(ctx, target, row);
    return row;
}

void dirty_ram_pc_table_game_load(void) {
    // What ran before the title's entry goes into the preload record; the
    // table then counts only what runs after it. No overlay loader exists,
    // so its miss counters are zero.
    const uint64_t counters[PSX_INTERP_COUNTERS] = {g_dirty_ram.blocks_run, g_dirty_ram_insns_run, g_dirty_ram_aborts,
                                                    g_dirty_ram.guard_yields, g_dirty_ram.native_handoffs};
    const uint64_t misses[2 * PSX_MISS_REASONS] = {};
    psx_interp_preload_counters(&s_pc_table_preload, counters, misses);
    psx_interp_preload_close(g_dirty_ram.pc_table, PSX_DIRTY_PC_ROWS, 0x10000u, g_text_image_lo, g_overlay_region_floor,
                             s_frame_count, &s_pc_table_preload);
}

const PsxDirtyPcRow* dirty_ram_pc_table_find(uint32_t phys) {
    if (phys == 0) return nullptr;
    uint32_t h = phys * 0x9E3779B1u;
    for (uint32_t i = 0; i < 128; ++i) {
        const PsxDirtyPcRow& row = g_dirty_ram.pc_table[(h + i) & (PSX_DIRTY_PC_ROWS - 1)];
        if (row.pc == phys) return &row;
        if (row.pc == 0) return nullptr;
    }
    return nullptr;
}
