// The headroom counter ring.
#include "psx_headroom.h"

#include <cstring>

#include "psx_clock.h"
#include "psx_bus_diag.h"
#include "psx_code_tracking.h"
#include "psx_debug.h"
#include "psx_debug_traces.h"
#include "psx_dma.h"
#include "psx_game_tables.h"
#include "psx_irq_delivery.h"
#include "psx_irq_events.h"
#include "psx_pgxp.h"
#include "psx_translated.h"
#include "psx_interp.h"
#include "psx_spu.h"

// Gathers running totals from the interrupt, device service, memory, PGXP, DMA, static call and
// SPU code into one flat record, and keeps a ring of them with one record per call of
// psx_headroom_record_frame. That call takes the totals, then turns each into its growth since the
// previous record. The names here are matched to counters by position alone: name i belongs to w[5
// + i], so a name added, removed or moved needs the same change to the indices in
// psx_headroom_totals.
const char* const psx_headroom_field_names[HEADROOM_COUNTERS] = {
    "dispatch",
    "block_edges",
    "slow_edges",
    "check_irq",
    "check_irq_at",
    "irq_fast_sr",
    "irq_fast_none",
    "irq_mid",
    "irq_eval",
    "irq_deliver",
    "dev_svc",
    "service_request_other",
    "service_request_gpu_hold",
    "service_request_mmio",
    "service_request_observation",
    "deadline_vblank",
    "deadline_timer",
    "deadline_cd",
    "deadline_dma",
    "deadline_sio",
    "deadline_spu",
    "deadline_cap",
    "deadline_cycle_sample",
    "deadline_unknown",
    "service_before_deadline",
    "load_inline_ram",
    "load_inline_scratch",
    "load_helper_ram",
    "load_helper_scratch",
    "load_helper_mmio",
    "load_helper_other",
    "store_inline_ram",
    "store_inline_scratch",
    "store_helper_ram",
    "store_helper_scratch",
    "store_helper_mmio",
    "store_helper_other",
    "pgxp_alu",
    "pgxp_load",
    "pgxp_store",
    "pgxp_cop2",
    "pgxp_muldiv",
    "pgxp_plain_batches",
    "pgxp_plain_registers",
    "pgxp_native_words_captured",
    "pgxp_native_words_published",
    "pgxp_native_sxy_imports",
    "pgxp_native_clobbers",
    "pgxp_native_gpr_imports",
    "dma_holds",
    "dma_hold_cycles",
    "dma_hold_host_us",
    "dma_hold_words",
    "dma_hold_steps",
    "dma_exc_holds",
    "dma_exc_hold_cycles",
    "dma_exc_hold_host_us",
    "native_lists",
    "native_nodes",
    "native_words",
    "native_direct_words",
    "native_observed_words",
    "native_service_requests",
    "native_fallbacks",
    "validity_queries",
    "validity_hits",
    "validity_verifies",
    "static_fast_entries",
    "static_fast_misses",
    "text_memcmp_calls",
    "spu_render_blocks",
    "spu_sample_queries",
    "spu_sample_checks",
    "spu_sample_pumps",
    "mem_inline_load_ram_u8",
    "mem_inline_load_ram_u16",
    "mem_inline_load_ram_u32",
    "mem_inline_load_scratch_u8",
    "mem_inline_load_scratch_u16",
    "mem_inline_load_scratch_u32",
    "mem_inline_store_ram_u8",
    "mem_inline_store_ram_u16",
    "mem_inline_store_ram_u32",
    "mem_inline_store_scratch_u8",
    "mem_inline_store_scratch_u16",
    "mem_inline_store_scratch_u32",
    "mem_helper_load_ram_u8",
    "mem_helper_load_ram_u16",
    "mem_helper_load_ram_u32",
    "mem_helper_load_scratch_u8",
    "mem_helper_load_scratch_u16",
    "mem_helper_load_scratch_u32",
    "mem_helper_load_mmio_u8",
    "mem_helper_load_mmio_u16",
    "mem_helper_load_mmio_u32",
    "mem_helper_load_other_u8",
    "mem_helper_load_other_u16",
    "mem_helper_load_other_u32",
    "mem_helper_store_ram_u8",
    "mem_helper_store_ram_u16",
    "mem_helper_store_ram_u32",
    "mem_helper_store_scratch_u8",
    "mem_helper_store_scratch_u16",
    "mem_helper_store_scratch_u32",
    "mem_helper_store_mmio_u8",
    "mem_helper_store_mmio_u16",
    "mem_helper_store_mmio_u32",
    "mem_helper_store_other_u8",
    "mem_helper_store_other_u16",
    "mem_helper_store_other_u32",
    "mem_runtime_fast_load_ram_u8",
    "mem_runtime_fast_load_ram_u16",
    "mem_runtime_fast_load_ram_u32",
    "service_gpu_hold_implicit",
    "mem_callback_load_u8",
    "mem_callback_load_u16",
    "mem_callback_load_u32",
    "mem_callback_store_u8",
    "mem_callback_store_u16",
    "mem_callback_store_u32",
};

namespace {

// previous holds the totals of the last record, not its differences. It starts at zero, so the
// first record carries everything counted up to then. Nothing here is atomic, so recording and
// reading must not overlap.
struct HeadroomState {
    HeadroomRecord ring[HEADROOM_RING];
    uint64_t previous[HEADROOM_COUNTERS];
    uint64_t sequence;
};
HeadroomState s_hr;

}  // namespace

// Fills a record with totals since the start, not differences. The layout is w[0] sequence, w[1]
// frame, w[2] guest cycle, w[3] and w[4] a bit mask, and the counters from w[5]. The sequence and
// the mask stay zero here; psx_headroom_record_frame sets them.
void psx_headroom_totals(HeadroomRecord* out) {
    if (!out) return;
    // Needed for ring slots that are reused: the mask bits are later ORed in, so bits from the
    // slot's former record would otherwise remain.
    std::memset(out, 0, sizeof *out);
    out->w[1] = s_frame_count;
    out->w[2] = psx_get_cycle_count();
    uint64_t* c = out->w + 5;
    c[0] = g_disp_tail_seq;
    uint64_t entries = 0, fast_sr = 0, fast_none = 0, mid = 0, eval = 0, deliver = 0;
    psx_interrupt_check_path_diag(&entries, &fast_sr, &fast_none, &mid, &eval, &deliver);
    // block_edges, slow_edges and check_irq all report the one entry count.
    c[1] = c[2] = c[3] = entries;
    c[5] = fast_sr;
    c[6] = fast_none;
    c[7] = mid;
    c[8] = eval;
    c[9] = deliver;
    c[4] = psx_hr_interrupt_at_calls;
    c[10] = psx_device_service_calls;
    for (int i = 0; i < 4; ++i) c[11 + i] = psx_hr_service_requests[i];
    // Nine deadline causes at 15 to 23, then service_before_deadline at 24.
    for (int i = 0; i < 10; ++i) c[15 + i] = psx_hr_service_deadlines[i];
    // Index 113 lies between the runtime fast loads (110 to 112) and the bus callbacks (114 to
    // 119), away from the other service counters.
    c[113] = psx_hr_gpu_hold_implicit_services;
    // c + 25 is load_inline_ram, the first of twelve names ending with store_helper_other at 36.
    psx_direct_memory_get_stats(c + 25);
    PGXPHookStats pg{};
    pgxp_get_hook_stats(&pg);
    // Copied as a block to 37 to 48, so the order here must follow the names from pgxp_alu to
    // pgxp_native_gpr_imports.
    const uint64_t pgxp[12] = {pg.alu,
                               pg.load,
                               pg.store,
                               pg.cop2,
                               pg.muldiv,
                               pg.plain_batches,
                               pg.plain_registers,
                               pg.native_words_captured,
                               pg.native_words_published,
                               pg.native_sxy_imports,
                               pg.native_clobbers,
                               pg.native_gpr_imports};
    std::memcpy(c + 37, pgxp, sizeof pgxp);
    // The GPU DMA's holds and native lists, in dma_hold_stats' order.
    PsxGpuHoldTotals t{};
    dma_debug_get_gpu_hold(&t, nullptr);
    // The field names differ from the labels: t.steps is shown as dma_hold_words and t.iterations
    // as dma_hold_steps.
    const uint64_t hold[8] = {t.holds,      t.cycles,    t.host_us,    t.steps,
                              t.iterations, t.exc_holds, t.exc_cycles, t.exc_host_us};
    std::memcpy(c + 49, hold, sizeof hold);
    PsxGpuNativeCounters n{};
    dma_debug_get_gpu_native(&n);
    // The last value, native_fallbacks, is walks less completions, held at 0 so that the unsigned
    // subtraction cannot wrap. It can fall between frames: 5 walks and 4 completions give 1, and
    // one more completion gives 0.
    const uint64_t native[7] = {n.walks,
                                n.nodes,
                                n.steps,
                                n.steps_direct,
                                n.steps_bus,
                                n.stepped_walks,
                                n.walks > n.completions ? n.walks - n.completions : 0};
    std::memcpy(c + 57, native, sizeof native);
    // Starts at validity_queries; the five names up to static_fast_misses (68) belong to this
    // group.
    psx_static_call_get_stats(c + 64);
    c[69] = dirty_ram_text_compare_calls();
    c[70] = spu_render_blocks();
    c[71] = g_spu_sample_deadline_queries;
    c[72] = g_spu_sample_service_checks;
    c[73] = g_spu_sample_pumps;
    // Starts at mem_inline_load_ram_u8 and covers 36 names, up to 109: a u8, u16 and u32 count for
    // each kind of access.
    psx_memory_get_width_stats(c + 74);
    for (int i = 0; i < 3; ++i) c[110 + i] = psx_hr_runtime_fast_loads[i];
    for (int i = 0; i < 6; ++i) c[114 + i] = psx_hr_bus_callbacks[i];
}

void psx_headroom_record_frame() {
    // The mask picks the slot, which works only while HEADROOM_RING is a power of two.
    HeadroomRecord& r = s_hr.ring[s_hr.sequence & (HEADROOM_RING - 1)];
    psx_headroom_totals(&r);
    // Set after the totals call, which clears the whole record. The increment also makes this
    // record visible to psx_headroom_get.
    r.w[0] = s_hr.sequence++;
    for (uint32_t i = 0; i < HEADROOM_COUNTERS; ++i) {
        const uint64_t v = r.w[5 + i], p = s_hr.previous[i];
        // Updated even when the counter fell, so the next difference starts from the new value.
        s_hr.previous[i] = v;
        // A total below the previous one has no meaningful difference, so the raw total stays and
        // its mask bit is set. Counter 63 falling from 1 to 0 leaves 0 and sets bit 63 of w[3];
        // counter 70 would use bit 6 of w[4]. Two mask words allow 128 counters; one more would
        // set its bit in w[5], the first counter.
        if (v >= p) r.w[5 + i] = v - p;
        else r.w[3 + i / 64] |= 1ull << (i % 64);
    }
}

// This is the number the next record will get, so the newest stored one is one less.
uint64_t psx_headroom_sequence() { return s_hr.sequence; }

int psx_headroom_get(uint64_t seq, HeadroomRecord* out) {
    // Accepts only the last HEADROOM_RING records. The first two tests come before the
    // subtraction, which would wrap for a seq beyond the end.
    if (!out || seq >= s_hr.sequence || s_hr.sequence - seq > HEADROOM_RING) return 0;
    *out = s_hr.ring[seq & (HEADROOM_RING - 1)];
    return 1;
}

int psx_headroom_enabled() { return 1; }
