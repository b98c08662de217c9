// Store guards, the watched-word ring, the I_MASK write trace, access
// statistics, the last-store tracker, the guest TTY ring and the direct
// memory view handed to compiled overlay shards.
#pragma once

#include <cstdint>

#include "psx_bus_title.h"

// Watched-word ring (32 records).
struct PsxWatchedWordRecord {
    uint64_t sequence;
    uint32_t value;
    uint32_t old;
    uint32_t pc;
    uint32_t dma_depth;
    uint32_t dma_channel;
    uint32_t dma_madr;
    uint32_t dma_bcr;
    uint32_t frame;
};
extern PsxWatchedWordRecord g_d44_ring[32];
extern uint64_t g_d44_seq;

// I_MASK write trace (4096 records).
struct PsxImaskTraceRecord {
    uint32_t old;
    uint32_t new_mask;
    uint32_t function;
    uint32_t pc;
    uint8_t width;
    uint8_t bit7_set;
    uint8_t bit7_cleared;
    uint8_t in_exception;
};
enum : uint32_t { PSX_IMASK_TRACE_SLOTS = 4096 };
const PsxImaskTraceRecord* memory_get_imask_trace(int32_t* next_slot, uint32_t* count);
uint32_t memory_get_imask_bit7_set_count();
uint32_t memory_get_imask_bit7_clear_count();

// Width statistics [kind][region class][width]: reads count in kind 1,
// writes in kind 2; widths 0 byte, 1 half, 2 word.
extern uint64_t g_psx_memory_width_stats[3][4][3];
void psx_memory_get_width_stats(uint64_t* dst36);

// Counters kept by the translated code's direct RAM access routines.
extern uint64_t g_psx_direct_memory_stats[12];
void psx_direct_memory_get_stats(uint64_t* dst12);

// Last-store tracker (idle skip switches it on).
extern int g_psx_track_last_store;
extern uint32_t g_guest_last_store_addr;  // 0xFFFFFFFF at start
extern uint32_t g_guest_last_store_val;

// Guest TTY.
void psx_guest_tty_putchar(int c);
uint64_t psx_guest_tty_snapshot(uint8_t* buffer, uint64_t size, uint64_t* total);
void psx_guest_tty_reset();

// Fixed-layout view of guest memory for compiled overlay shards.
struct PsxDirectMemoryView {
    uint32_t size;  // 216
    uint32_t version;  // 1
    void* reserved;
    uint8_t** ram;
    uint8_t** scratchpad;
    uint32_t* ram_mask;
    uint32_t* text_lo;
    uint32_t* text_hi;
    const uint32_t** sr_ptr;
    int* parity_trace_armed;
    int* card_data_write_armed;
    int* host_store_depth;
    int* dma_exec_depth;
    int* render_pass_active;
    int* ls_mode;
    int* ls_replay_active;
    int* ds_recording;
    int* ram_read_watch_active;
    uint64_t* guest_store_count;
    int* track_last_store;
    uint32_t* last_store_addr;
    uint32_t* last_store_val;
    uint64_t* direct_stats;
    uint32_t* overlay_watch_bitmap;
    uint32_t* exec_page_bitmap;
    void (**overlay_flush_pending_cycles)();
    uint64_t* width_stats;
    void (*trace_write_check)(uint32_t addr, uint32_t old_value, uint32_t new_value, uint32_t width);
};
static_assert(sizeof(void*) != 8 || sizeof(PsxDirectMemoryView) == 216);
const PsxDirectMemoryView* psx_direct_memory_host_view();

// Guard decision for a RAM word store (a = RAM offset): 1 drop, 0 perform.
// Appends the watched-word record when a is the watched word.
int psx_bus_word_store_guard(uint32_t a, uint32_t value);
