// State shared by the DMA controller's source files.
#pragma once

#include "psx_mod_memory.h"

#include <cstdint>

#include "psx_dma.h"

namespace psx_dma {

enum : uint32_t {
    CHCR_TO_DEVICE = 1u << 0,
    CHCR_STEP_BACK = 1u << 1,
    CHCR_START = 1u << 24,
    CHCR_TRIGGER = 1u << 28,
    kOtcWritable = CHCR_START | CHCR_TRIGGER | (1u << 30),
};

struct Channel {
    uint32_t madr, bcr, chcr;
};
struct AsyncTransfer {
    uint8_t active, started;
    uint32_t total, remaining, budget, start;
};
struct Delayed {
    uint8_t active;
    uint32_t words, countdown;
};

// The controller's state (dma_init sets it up; the snapshot carries the
// registers, transfers, delays and the walker).
struct DmaController {
    Channel channels[7];
    uint32_t dpcr = 0x07654321u;
    uint32_t dicr;
    AsyncTransfer mdec_in, mdec_out, cdrom;
    Delayed delayed_complete[7];
    uint32_t ch_initiator_pc[7];  // guest PC of each channel's start
    PsxGpuLinkedList gpu_linked_list;
    uint64_t chcr2_reads_walk;  // CHCR 2 reads during the current walk
};
extern DmaController g_dma;

inline bool channel_enabled(uint32_t ch) { return (g_dma.dpcr >> (4 * ch + 3)) & 1; }
inline uint32_t dicr_reported() {
    const uint32_t dicr = g_dma.dicr;
    bool flag = (dicr & 0x8000u) || ((dicr & 0x800000u) && (dicr & 0x7F000000u));
    return (dicr & 0x7FFFFFFFu) | (flag ? 0x80000000u : 0);
}

// A linked-list header whose next address has bit 23 set ends the list: 0xFFFFFF
// is the usual marker, any other such address is past RAM and ends it with the
// bus error flag. Addresses a mod maps for GPU lists are followed instead.
inline bool ll_end_marker(uint32_t next) {
    return (next & 0x800000u) && (next == 0xFFFFFFu || !psx_mod_gpu_dma_read_view(next & 0xFFFFFCu, 4));
}

void complete_transfer(uint32_t ch);
void trace(uint32_t kind, uint32_t ch, uint32_t words, uint32_t dicr_before, uint32_t istat_before);
void device_event(uint32_t kind, uint32_t value, uint32_t aux);

// GPU linked-list side.
void gpu_ll_start_transfer();
void gpu_ll_advance(uint32_t cycles);
void gpu_ll_cancel_transfer();
void gpu_ll_reset();

}  // namespace psx_dma
