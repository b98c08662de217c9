// DMA controller: seven channels (0 MDEC in, 1 MDEC out, 2 GPU, 3 CD-ROM,
// 4 SPU, 5 PIO, 6 ordering-table clear), registers 0x1F801080-0x1F8010F7.
//
// The device ends of the channels are the attached device tables of
// psx_io.h (MDEC, GPU, CD-ROM, SPU); a missing end is never ready, reads 0
// and drops writes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "psx_snapshot.h"

// Bookkeeping read by the bus, tracing and overlay capture.
extern int g_dma_exec_depth;  // positive while DMA code moves words
extern int32_t g_dma_cur_ch;  // channel being executed, -1 for none
extern uint32_t g_dma_cur_madr;
extern uint32_t g_dma_cur_bcr;
extern uint32_t g_dma_initiator_pc;

enum : uint32_t {
    PSX_DMA_MAX_WORDS = 0x80000,  // longer guest transfers are clamped
    PSX_DMA_SNAPSHOT_BYTES = 253,
    PSX_GPU_LL_NATIVE_NODE_LIMIT = 0x40000,
    PSX_GPU_LL_HOLD_NODE_LIMIT = 0x7FFFF,
};

// Resets registers, records, traces and the CD history (DPCR = 0x07654321)
// and registers the controller with the guest clock.
void dma_init();
// After a long jump to the scheduler: the frames that would lower the DMA
// depth, the current channel and the GPU hold depth are gone.
void dma_reset_after_escape();
uint32_t dma_read(uint32_t addr);
void dma_write(uint32_t addr, uint32_t value);
void dma_write_masked(uint32_t addr, uint32_t value, uint32_t lane_mask);
void try_execute(uint32_t ch);
void dma_advance(uint32_t cycles);
uint32_t dma_cycles_to_irq(uint32_t imask);
uint32_t dma_cycles_to_deliverable_irq(uint32_t imask);
uint32_t dma_cycles_to_internal_event();
bool dma_cdrom_transfer_active();
bool dma_gpu_linked_list_active();
uint32_t dma_get_dpcr();
uint32_t dma_get_dicr();
bool dma_host_cdrom_write(uint32_t addr, const void* bytes, uint32_t length, int32_t tag);

// An observer of what the CD-ROM channel brings into RAM (the overlay
// capture store): told a transfer's range before its first word lands and
// handed the block once it is all in RAM. Transfers that step backwards are
// not reported. Attached through psx_attach.h; null detaches.
struct PsxDmaCdromWatchOps {
    void (*before_write)(uint32_t addr, uint32_t length);
    void (*after_write)(uint32_t addr, uint32_t length, const uint8_t* bytes);
};
bool dma_attach_cdrom_watch(const PsxDmaCdromWatchOps* ops);

// ---- GPU linked-list walker ---------------------------------------------------

struct PsxGpuLinkedList {
    uint8_t active;
    uint8_t phase;  // 1 header, 2 begin node, 3 words; 0 idle
    uint8_t emit;
    uint8_t error;
    uint32_t start;
    uint32_t current;
    uint32_t next;
    uint32_t count;
    uint32_t index;
    uint32_t countdown;
    uint32_t nodes;
    uint32_t limit;
    uint32_t steps;
    int32_t rank;
};

struct PsxGpuLlOps {
    uint32_t (*resolve_address)(void* ctx, uint32_t addr);  // optional
    uint32_t (*read_word)(void* ctx, uint32_t addr);  // required
    void (*observe_header)(void* ctx, uint32_t addr, uint32_t header);
    int (*begin_node)(void* ctx, uint32_t addr, uint32_t count);  // 0 = do not send its words
    void (*emit_word)(void* ctx, uint32_t addr, uint32_t word);
    void (*complete)(void* ctx, int error);
};

void dma_gpu_ll_start(PsxGpuLinkedList* w, uint32_t addr, uint32_t limit);
void dma_gpu_ll_cancel(PsxGpuLinkedList* w);
uint32_t dma_gpu_ll_cycles_to_event(const PsxGpuLinkedList* w);
void dma_gpu_ll_advance(PsxGpuLinkedList* w, uint32_t cycles, const PsxGpuLlOps* ops, void* ctx);

// Host draw ranges in the GPU-DMA arena (index 0 or 1; length 0 clears).
bool psx_mod_set_host_gpu_draw_range(uint32_t index, uint32_t addr, uint32_t length);

// ---- snapshot ---------------------------------------------------------------

uint32_t dma_snapshot_bytes();  // 253
void dma_snapshot_write(uint8_t* buffer);
// Restores the whole controller, or changes nothing and answers false.
bool dma_snapshot_read(const uint8_t* blob, size_t size);

// One 18-byte asynchronous transfer record (MDEC in, MDEC out, CD-ROM).
struct PsxDmaAsyncRecord {
    uint8_t active, started;
    uint32_t total, remaining, budget, start;
};
// Field by field (u8, u8, four u32). The writer only counts 18 bytes when the
// cursor has no position; the reader fails when the blob ends early.
int dma_w_async(PsxSnapCursor* c, const PsxDmaAsyncRecord* r);
int dma_r_async(PsxSnapCursor* c, PsxDmaAsyncRecord* r);

// ---- diagnostics ----------------------------------------------------------------

struct PsxDmaDebugChannel {
    uint32_t madr, bcr, chcr, busy, remaining, pending_cycles;
};
struct PsxDmaDebugState {
    uint32_t dpcr, dicr;
    PsxDmaDebugChannel ch[7];
};
PsxDmaDebugState* dma_debug_get_state(PsxDmaDebugState* out);

struct PsxDmaTraceEntry {
    uint64_t count;
    uint32_t frame, kind, channel, words;
    uint32_t madr, bcr, chcr, dpcr;
    uint32_t dicr_before, dicr_after, istat_before, istat_after;
    uint32_t func, last_store_pc;
    uint32_t reg_addr, reg_value, reg_mask;
};
static_assert(sizeof(PsxDmaTraceEntry) == 80);
enum : uint32_t { PSX_DMA_TRACE_SLOTS = 16384, PSX_CD_HISTORY_SLOTS = 8192, PSX_CD_DMA_LOG_SLOTS = 65536 };
const PsxDmaTraceEntry* dma_debug_get_trace(uint64_t* write_count);
void dma_debug_clear_trace();

struct PsxCdDmaHistoryEntry {
    uint64_t seq;
    uint32_t frame_start, frame_end;
    uint32_t start_addr, end_addr;
    uint32_t words_requested, words_moved;
    uint32_t bcr, chcr, dpcr;
    uint32_t dicr_start, dicr_end, istat_start, istat_end;
    uint32_t func, last_store_pc;
    uint32_t drive_start[6], drive_end[6];  // the drive's values (psx_io.h debug_values)
    uint32_t completed;
    uint32_t first_words[16];
    uint32_t last_words[16];
};
static_assert(sizeof(PsxCdDmaHistoryEntry) == 248);
const PsxCdDmaHistoryEntry* dma_debug_get_cdrom_history(uint64_t* write_count);
void dma_debug_clear_cdrom_history();
uint32_t cd_dma_log_get_total();
void cd_dma_log_get_entry(uint32_t index, int32_t* tag, uint32_t* addr, uint32_t* length);

struct PsxGpuOtCancelled {
    uint32_t initiator_pc, chcr, nodes, steps, cycles, chcr_polls;
};
struct PsxGpuOtStats {
    uint64_t walks, restarts, completions, cancellations;
    uint32_t last_nodes, max_nodes, last_steps, max_steps;
    uint64_t last_cycles, max_cycles;
    uint32_t running, chcr_polls;
    uint64_t cancelled_count;
    PsxGpuOtCancelled cancelled[8];
    uint64_t reserved[2];
};
static_assert(sizeof(PsxGpuOtStats) == 288);
void dma_debug_get_gpu_ot_stats(PsxGpuOtStats* out);
// Guest reads of the GPU channel's CHCR since start-up (chcr_polls above
// counts those of the current walk).
uint64_t dma_debug_gpu_chcr_reads();

struct PsxGpuHoldRecord {
    uint64_t seq;
    uint64_t start_cycle;
    uint32_t cycles, steps, iterations, host_us, frame, initiator_pc, madr;
    uint8_t in_exception, still_running;
};
enum : uint32_t { PSX_GPU_HOLD_SLOTS = 4096 };
struct PsxGpuHoldTotals {
    uint64_t holds, cycles, host_us, steps, iterations, exc_holds, exc_cycles, exc_host_us;
};
void dma_debug_get_gpu_hold(PsxGpuHoldTotals* totals, const PsxGpuHoldRecord** ring);

struct PsxGpuNativeCounters {
    uint64_t walks, nodes, steps, steps_direct, steps_bus, completions, stepped_walks;
};
void dma_debug_get_gpu_native(PsxGpuNativeCounters* out);
void dma_debug_host_draw(uint64_t* words, uint64_t* nodes);
